// Synthesises the built-in key-press samples and the source that embeds them.
//
//   gen_keysounds <output folder>
//
// writes office-00.wav … office-15.wav, tactile-00.wav … tactile-11.wav,
// tactile-enter.wav and tactile-backspace.wav (RIFF/WAVE, PCM 16-bit mono,
// 48 kHz, with a filler chunk before the data chunk, the layout of recorded
// samples) and keysounds.cpp, which pulls them into the program with .incbin
// and lists them for export/samples.cpp.
//
// Every sound is a sum of physically motivated parts: a short broadband
// contact click, a bottom-out hit some milliseconds later, the keycap and
// case resonances it excites (damped sines) and, for the tactile switches, a
// faint spring ping. All randomness comes from one fixed-seed generator per
// file, so every build writes the same bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// splitmix64: small, fast, and identical on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    double noise() { return unit() * 2.0 - 1.0; }

private:
    uint64_t s_;
};

// Noise band-limited by two one-pole low-passes (their difference), shaped by
// an attack and an exponential decay, added at `start`.
void add_noise_burst(std::vector<double>& out, Rng& rng, size_t start, double amp, double lo_hz, double hi_hz,
                     double attack_ms, double tau_ms) {
    const double c_lo = 1.0 - std::exp(-2.0 * kPi * lo_hz / kRate);
    const double c_hi = 1.0 - std::exp(-2.0 * kPi * hi_hz / kRate);
    const double attack = std::max(attack_ms * kRate / 1000.0, 1.0);
    const double tau = tau_ms * kRate / 1000.0;
    double lo = 0, hi = 0;
    for (size_t i = start; i < out.size(); ++i) {
        const double t = double(i - start);
        const double env = std::min(t / attack, 1.0) * std::exp(-t / tau);
        if (t > attack && env < 1e-7) break;
        const double n = rng.noise();
        lo += (n - lo) * c_lo;
        hi += (n - hi) * c_hi;
        out[i] += (hi - lo) * amp * env;
    }
}

// A damped resonance struck at `start`, with a slightly falling pitch as real
// plastic parts have.
void add_mode(std::vector<double>& out, size_t start, double amp, double hz, double tau_ms, double phase) {
    const double tau = tau_ms * kRate / 1000.0;
    double ph = phase;
    for (size_t i = start; i < out.size(); ++i) {
        const double t = double(i - start);
        const double env = std::min(t / 24.0, 1.0) * std::exp(-t / tau);
        if (t > 24 && env < 1e-7) break;
        const double f = hz * (1.0 + 0.03 * std::exp(-t / (tau * 0.5)));
        ph += 2.0 * kPi * f / kRate;
        out[i] += std::sin(ph) * amp * env;
    }
}

enum class Kind { Office, Tactile, Enter, Backspace };

std::vector<double> key_press(Kind kind, size_t length, uint64_t seed) {
    Rng rng(seed);
    std::vector<double> s(length, 0.0);
    // A faint room noise floor, well under the trim thresholds.
    for (double& x : s) x = rng.noise() * 0.00025;
    const size_t onset = 48 + size_t(rng.range(0, 240));
    switch (kind) {
        case Kind::Office: {
            // Scissor switch: soft contact tick, then the cap bottoming out on
            // the membrane with a hollow keycap resonance.
            add_noise_burst(s, rng, onset, rng.range(0.35, 0.5), 1800, 11000, 0.15, rng.range(0.8, 1.4));
            const size_t hit = onset + size_t(rng.range(4.0, 9.0) * kRate / 1000.0);
            add_noise_burst(s, rng, hit, rng.range(0.55, 0.75), 1200, 9000, 0.2, rng.range(1.6, 2.6));
            add_mode(s, hit, rng.range(0.18, 0.26), rng.range(1900, 2700), rng.range(5, 9), rng.range(0, kPi));
            add_mode(s, hit, rng.range(0.10, 0.16), rng.range(3300, 4800), rng.range(3, 6), rng.range(0, kPi));
            add_mode(s, hit, rng.range(0.04, 0.07), rng.range(650, 900), rng.range(6, 10), rng.range(0, kPi));
            break;
        }
        case Kind::Tactile: {
            // Mechanical switch: a crisp leaf contact, a faint spring ping and
            // a louder clack of the stem hitting the housing.
            add_noise_burst(s, rng, onset, rng.range(0.3, 0.45), 3000, 15000, 0.1, rng.range(0.5, 0.9));
            add_mode(s, onset, rng.range(0.02, 0.035), rng.range(5200, 7600), rng.range(14, 22), rng.range(0, kPi));
            const size_t hit = onset + size_t(rng.range(9.0, 16.0) * kRate / 1000.0);
            add_noise_burst(s, rng, hit, rng.range(0.6, 0.8), 1400, 10000, 0.15, rng.range(1.2, 2.2));
            add_mode(s, hit, rng.range(0.16, 0.24), rng.range(1500, 2300), rng.range(6, 11), rng.range(0, kPi));
            add_mode(s, hit, rng.range(0.08, 0.13), rng.range(2900, 4200), rng.range(4, 7), rng.range(0, kPi));
            add_mode(s, hit, rng.range(0.03, 0.05), rng.range(500, 750), rng.range(7, 11), rng.range(0, kPi));
            break;
        }
        case Kind::Enter:
        case Kind::Backspace: {
            // Wide keys: the same switch, a deeper cap and a stabiliser wire
            // that rattles a few milliseconds after the hit.
            const bool enter = kind == Kind::Enter;
            add_noise_burst(s, rng, onset, 0.4, 2500, 14000, 0.1, 0.8);
            add_mode(s, onset, 0.025, enter ? 6100 : 6800, 18, 0.3);
            const size_t hit = onset + size_t((enter ? 14.0 : 12.0) * kRate / 1000.0);
            add_noise_burst(s, rng, hit, 0.8, 1100, 9000, 0.2, 2.4);
            add_mode(s, hit, 0.24, enter ? 1250 : 1420, enter ? 13 : 11, 0.0);
            add_mode(s, hit, 0.12, enter ? 2600 : 2950, 7, 1.1);
            add_mode(s, hit, 0.05, enter ? 520 : 580, 10, 2.0);
            const size_t rattle = hit + size_t((enter ? 6.0 : 5.0) * kRate / 1000.0);
            add_noise_burst(s, rng, rattle, 0.22, 2000, 8000, 0.3, 3.0);
            add_mode(s, rattle, 0.05, enter ? 3700 : 4100, 9, 0.7);
            break;
        }
    }
    // Level each sample to its own peak so the packs sound even.
    double peak = 0;
    for (double x : s) peak = std::max(peak, std::abs(x));
    const double target = kind == Kind::Office || kind == Kind::Tactile ? rng.range(0.6, 0.8) : 0.8;
    if (peak > 0)
        for (double& x : s) x *= target / peak;
    return s;
}

void put_u32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& b, uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
}

// RIFF/WAVE: "fmt ", a "FLLR" chunk that puts the samples at byte 4096, "data".
std::string wav_bytes(const std::vector<double>& s) {
    const uint32_t data_size = uint32_t(s.size() * 2);
    const uint32_t filler = 4096 - 12 - 24 - 8 - 8;
    std::string b;
    b += "RIFF";
    put_u32(b, 4 + 24 + 8 + filler + 8 + data_size);
    b += "WAVE";
    b += "fmt ";
    put_u32(b, 16);
    put_u16(b, 1);       // PCM
    put_u16(b, 1);       // mono
    put_u32(b, 48000);   // rate
    put_u32(b, 96000);   // byte rate
    put_u16(b, 2);       // block align
    put_u16(b, 16);      // bits
    b += "FLLR";
    put_u32(b, filler);
    b.append(filler, '\0');
    b += "data";
    put_u32(b, data_size);
    for (double x : s) {
        const double v = std::round(std::clamp(x, -1.0, 1.0) * 32767.0);
        put_u16(b, uint16_t(int16_t(v)));
    }
    return b;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    f.close();
    if (!f) {
        std::fprintf(stderr, "gen_keysounds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

struct Entry {
    std::string name;    // file stem and symbol suffix
    Kind kind;
    size_t length;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_keysounds <output folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (dir.find_first_of("\"\\\n") != std::string::npos) {
        std::fprintf(stderr, "gen_keysounds: the output folder's path holds a quote or backslash\n");
        return 2;
    }

    std::vector<Entry> entries;
    for (int i = 0; i < 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "office_%02d", i);
        entries.push_back({name, Kind::Office, 12000});
    }
    // Recorded tactile presses were cut to differing lengths; spread ours
    // over the same span, 6,818 to 12,295 samples.
    constexpr std::array<size_t, 12> tactile_len = {6818, 9140, 7702, 11408, 8266, 10021,
                                                    7190, 12295, 8841, 9707, 10880, 7455};
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "tactile_%02d", i);
        entries.push_back({name, Kind::Tactile, tactile_len[size_t(i)]});
    }
    entries.push_back({"tactile_enter", Kind::Enter, 8772});
    entries.push_back({"tactile_backspace", Kind::Backspace, 10592});

    std::string src =
        "// Generated by tools/keysounds/gen_keysounds.cpp; do not edit.\n"
        "#include \"export/samples.h\"\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const auto samples = key_press(e.kind, e.length, 0x5EED0000ull + i * 0x1000193ull);
        const std::string file = dir + "/" + e.name + ".wav";
        if (!write_file(file, wav_bytes(samples))) return 1;
        const std::string sym = "vellamor_keysound_" + e.name;
        src += "asm(\".section .rodata\\n\"\n"
               "    \".balign 16\\n\"\n"
               "    \".global " + sym + "_begin\\n\"\n"
               "    \"" + sym + "_begin:\\n\"\n"
               "    \".incbin \\\"" + file + "\\\"\\n\"\n"
               "    \".global " + sym + "_end\\n\"\n"
               "    \"" + sym + "_end:\\n\"\n"
               "    \".previous\\n\");\n";
    }
    src += "\nextern \"C\" {\n";
    for (const Entry& e : entries)
        src += "extern const unsigned char vellamor_keysound_" + e.name + "_begin[], vellamor_keysound_" + e.name +
               "_end[];\n";
    src += "}\n\nnamespace export_::samples {\n\n#define KS(n) Bytes(vellamor_keysound_##n##_begin, vellamor_keysound_##n##_end)\n";
    src += "const std::array<Bytes, 16> pack_samples::OFFICE = {\n";
    for (int i = 0; i < 16; ++i) src += "    KS(" + entries[size_t(i)].name + "),\n";
    src += "};\nconst std::array<Bytes, 12> pack_samples::TACTILE = {\n";
    for (int i = 16; i < 28; ++i) src += "    KS(" + entries[size_t(i)].name + "),\n";
    src += "};\nconst Bytes tactile_enter = KS(tactile_enter);\nconst Bytes tactile_backspace = KS(tactile_backspace);\n"
           "#undef KS\n\n}  // namespace export_::samples\n";
    return write_file(dir + "/keysounds.cpp", src) ? 0 : 1;
}
