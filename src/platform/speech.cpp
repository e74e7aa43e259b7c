/*
 * Turns a WAV file into timed words with PocketSphinx and maps the environment's locale to a
 * language tag. Recognition reads the whole file into samples, builds a decoder for this call
 * alone, feeds it everything as one utterance, then walks the resulting segments, dropping fillers
 * and converting frame numbers to milliseconds. A recogniser holds only the model's paths, so
 * calls share no decoder state.
 */
#include "platform/speech.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace platform::speech {

namespace fs = std::filesystem;

namespace {

// Must agree with the "-frate" value given to the decoder, or all word times would be scaled
// wrongly.
constexpr double kMsPerFrame = 10;  // 100 frames per second, PocketSphinx's default

// The decoder's chatter goes nowhere; set once for the process, before any
// configuration is parsed (that logs too).
void quiet() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Frees the decoder on every way out of recognize, including the early error returns.
struct Decoder {
    ps_decoder_t* ps = nullptr;
    ~Decoder() {
        if (ps) ps_free(ps);
    }
};

util::Status make_decoder(Decoder& d, const fs::path& hmm, const fs::path& lm, const fs::path& dict) {
    quiet();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-remove_silence", "no", "-cmn", "batch", "-frate", "100", nullptr);
    if (!config) return util::fail("speech recognition is not available right now");
    d.ps = ps_init(config);
    // ps_init keeps its own reference to the configuration, so ours is dropped whether or not it
    // succeeded.
    cmd_ln_free_r(config);
    if (!d.ps) return util::fail("speech recognition is not available right now");
    return {};
}

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters: 80 3E
// 00 00 in hex gives 16000.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The samples of a 16-bit PCM mono 16 kHz WAV file.
util::Result<std::vector<int16_t>> read_wav(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return util::fail(util::os_error(errno).context("reading " + path.string()));
    std::ostringstream s;
    s << f.rdbuf();
    const std::string bytes = s.str();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto bad = [&] { return util::failf("{} is not a 16 kHz mono 16-bit WAV file", path.string()); };
    if (bytes.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0) return bad();
    bool format_ok = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint32_t size = le32(b + pos + 4);
        const std::size_t body = pos + 8;
        // A chunk may claim more bytes than the file holds, as in a cut-off recording; only those
        // present are used.
        const std::size_t avail = std::min<std::size_t>(size, bytes.size() - body);
        if (std::memcmp(b + pos, "fmt ", 4) == 0 && avail >= 16) {
            format_ok = le16(b + body) == 1 && le16(b + body + 2) == 1 && le32(b + body + 4) == 16000 &&
                        le16(b + body + 14) == 16;
        } else if (std::memcmp(b + pos, "data", 4) == 0) {
            // The format chunk has to come before the data; samples of unknown layout are refused.
            if (!format_ok) return bad();
            // An odd last byte is dropped: 5 bytes give 2 samples.
            std::vector<int16_t> samples(avail / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(le16(b + body + 2 * i));
            return samples;
        }
        // RIFF chunks are padded to an even length: a body at 20 with size 5 puts the next header
        // at 26.
        pos = body + size + (size & 1);
    }
    return bad();
}

// The words of the model's noise dictionary (fillers such as "[NOISE]").
std::set<std::string> filler_words(const fs::path& noisedict) {
    // The sentence marks and silence are filtered even if the noise dictionary cannot be read.
    std::set<std::string> words{"<s>", "</s>", "<sil>"};
    std::ifstream f(noisedict);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string w;
        if (in >> w) words.insert(w);
    }
    return words;
}

// "read(2)" -> "read": the dictionary's alternative pronunciations.
std::string plain_word(std::string w) {
    // For "read(2)" the bracket is at 4 and the first non-digit after it is the closing one at 6,
    // so the text is cut to 4 characters. "word()" and "(12)" stay whole, having no digits or no
    // word before the bracket.
    if (w.size() > 3 && w.back() == ')') {
        const auto open = w.rfind('(');
        if (open != std::string::npos && open > 0 && open + 2 < w.size() &&
            w.find_first_not_of("0123456789", open + 1) == w.size() - 1)
            w.erase(open);
    }
    return w;
}

}  // namespace

std::string current_locale() {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset, so the next name is tried.
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return "en-US";
    std::string tag(value);
    // Drops the encoding and modifier: "sr_RS@latin" ends up as "sr-RS", and "C.UTF-8" becomes
    // "C", which the next line maps to the default.
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return "en-US";
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

util::Result<std::optional<Recognizer>> Recognizer::for_locale(std::string_view locale, const fs::path& model_root) {
    // The match is exact, so "en-GB" gives none before any file is looked at.
    if (locale != "en-US") return std::optional<Recognizer>();
    Recognizer r;
    const fs::path dir = model_root / "en-us";
    r.hmm_ = dir / "en-us";
    r.lm_ = dir / "en-us.lm.bin";
    r.dict_ = dir / "cmudict-en-us.dict";
    r.noise_ = r.hmm_ / "noisedict";
    std::error_code ec;
    for (const fs::path& p : {r.hmm_ / "mdef", r.hmm_ / "means", r.noise_, r.lm_, r.dict_})
        if (!fs::exists(p, ec)) return util::failf("{} is unavailable", p.string());
    return std::optional<Recognizer>(std::move(r));
}

bool Recognizer::is_available() const {
    // Cheap on purpose: each recognition builds its own decoder, whose
    // failure is reported as unavailability too.
    for (const fs::path& p : {hmm_ / "mdef", hmm_ / "means", noise_, lm_, dict_})
        if (::access(p.c_str(), R_OK) != 0) return false;
    return true;
}

util::Result<std::vector<Segment>> Recognizer::recognize(const fs::path& wav) const {
    const auto samples = TRY(read_wav(wav));
    Decoder d;
    TRY(make_decoder(d, hmm_, lm_, dict_));
    const auto fillers = filler_words(noise_);
    std::vector<Segment> out;
    if (samples.empty()) return out;
    if (ps_start_utt(d.ps) < 0) return util::fail("speech recognition is not available right now");
    // One call with the whole file: the decoder normalises over all of it.
    ps_process_raw(d.ps, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(d.ps);
    for (ps_seg_t* seg = ps_seg_iter(d.ps); seg; seg = ps_seg_next(seg)) {
        const char* word = ps_seg_word(seg);
        // Compared before the variant number is stripped, since the noise dictionary's words are
        // stored as written there.
        if (!word || fillers.contains(word)) continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        // The end frame is inclusive, hence the + 1: frames 12 to 30 span 120 to 310 ms.
        out.push_back({plain_word(word), sf * kMsPerFrame, (ef + 1) * kMsPerFrame});
    }
    return out;
}

}  // namespace platform::speech
