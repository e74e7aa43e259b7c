/*
 * Turns the embedded WAV bytes into trimmed float samples and shapes one of them into the stereo
 * frames of a key press. The key code settles a sample, a playback rate and a gain; linear
 * interpolation then resamples the sample at that rate, and both channels get the same value.
 * Decoded packs live in function-local statics, so the first request pays for the decoding and
 * later calls only read the finished vectors.
 */
#include "export/samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/num.h"

namespace export_::samples {

namespace {

constexpr size_t kMaxSample = 14400;  // 300 ms

// Needs four readable bytes at p. Each byte is widened before its shift, so a top byte of 0x80 or
// more does not reach the sign bit of an int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

template <size_t N>
std::vector<std::vector<float>> decode_all(const std::array<Bytes, N>& files) {
    std::vector<std::vector<float>> out;
    out.reserve(N);
    // A file that fails to decode still takes its place as an empty vector, so indices keep
    // matching the file array.
    for (Bytes b : files) out.push_back(press(b));
    return out;
}

// Decoded on first use; function-local statics give the one-time guard.
const std::vector<std::vector<float>>& office() {
    static const auto pack = decode_all(pack_samples::OFFICE);
    return pack;
}
const std::vector<std::vector<float>>& tactile() {
    static const auto pack = decode_all(pack_samples::TACTILE);
    return pack;
}
const std::vector<float>& enter() {
    static const auto s = press(tactile_enter);
    return s;
}
const std::vector<float>& backspace() {
    static const auto s = press(tactile_backspace);
    return s;
}

}  // namespace

std::vector<float> press(Bytes wav) {
    // Twelve header bytes plus one eight-byte chunk header; a shorter input could make the
    // unsigned subtraction in the loop wrap.
    if (wav.size() < 20) return {};
    std::span<const uint8_t> data;
    bool found = false;
    size_t pos = 12;
    while (wav.size() - pos >= 8) {
        const uint8_t* h = wav.data() + pos;
        const size_t size = le32(h + 4);
        const size_t start = pos + 8;
        if (std::memcmp(h, "data", 4) == 0) {
            // A chunk that claims more bytes than are left is cut to what is there.
            data = wav.subspan(start, std::min(size, wav.size() - start));
            found = true;
            break;
        }
        // Chunks start at even offsets, so one of 5 bytes takes up 6. Testing the padded size
        // against the rest keeps pos within the file.
        const size_t padded = size + (size & 1);
        if (padded > wav.size() - start) break;
        pos = start + padded;
    }
    if (!found) return {};

    const size_t n = data.size() / 2;
    if (n == 0) return {};
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = int16_t(uint16_t(data[2 * i]) | uint16_t(data[2 * i + 1]) << 8);
        x[i] = float(v) * (1.0f / 32768.0f);
    }

    // The start backs off 8 samples to keep the onset. With the first loud value at 100 and the
    // last audible one at 5000, s is 92, e is 5384 and 5292 samples remain. Without a loud value
    // the start stays at 0.
    size_t s = 0;
    for (size_t i = 0; i < n; ++i)
        if (std::abs(x[i]) > 0.02f) {
            s = i >= 8 ? i - 8 : 0;
            break;
        }
    s = std::min(s, n - 1);
    size_t e = n;
    for (size_t i = n; i-- > 0;)
        if (std::abs(x[i]) > 0.001f) {
            e = std::min(n, i + 384);
            break;
        }
    const size_t count = e <= s ? 1 : std::min(e - s, kMaxSample);
    return std::vector<float>(x.begin() + std::ptrdiff_t(s), x.begin() + std::ptrdiff_t(s + count));
}

media::StereoFrames key(project::model::KeySound kind, uint16_t code) {
    const bool is_tactile = kind == project::model::KeySound::Tactile;
    const std::vector<float>* sample;
    float rate = 1.0f, gain;
    switch (code) {
        case 36:  // Return
        case 76:  // keypad Enter
            sample = is_tactile ? &enter() : &office()[3 % office().size()];
            rate = 0.93f;
            gain = 1.15f;
            break;
        case 49:  // Space
            sample = is_tactile ? &enter() : &office()[3 % office().size()];
            rate = 0.86f;
            gain = 1.3f;
            break;
        case 51:   // Delete
        case 117:  // Forward Delete
            sample = is_tactile ? &backspace() : &office()[3 % office().size()];
            rate = 1.06f;
            gain = 1.08f;
            break;
        default: {
            // The hash spreads neighbouring codes over the pack. Its bits from 8 up choose the
            // gain separately: 0.94, 1.00 or 1.06.
            const uint32_t h = lowbias32(code);
            const auto& pack = is_tactile ? tactile() : office();
            sample = &pack[h % pack.size()];
            gain = 0.94f + 0.06f * float((h >> 8) % 3);
        }
    }

    const std::vector<float>& s = *sample;
    if (s.empty()) return {};
    const size_t len = s.size();
    // A rate below 1 lengthens and deepens the sound: 14400 samples at 0.86 become 16744 frames.
    const auto m = util::sat_cast<size_t>(std::floor(float(len) / rate));
    media::StereoFrames out(m);
    for (size_t i = 0; i < m; ++i) {
        const float p = float(i) * rate;
        const auto k = util::sat_cast<size_t>(std::floor(p));
        const float a = s[std::min(k, len - 1)];
        // Past the last sample the value is held, so nothing is read beyond the end. At rate 0.86,
        // frame 3 sits at 2.58 and mixes 42% of s[2] with 58% of s[3].
        const float b = k + 1 < len ? s[k + 1] : a;
        const float v = (a + (b - a) * (p - float(k))) * gain;
        out[i] = {v, v};
    }
    return out;
}

}  // namespace export_::samples
