/*
 * Runs speech recognition with whisper.cpp and turns its segments into words. transcribe_source
 * sends the input through a Chunker; the first chunk that is not silent fetches and loads the
 * model, and that one Loaded serves the later chunks. For each such chunk, run makes a blocking
 * library call, shifts the segment times by the chunk's place in the input and lets merge_words
 * join the pieces. Progress is shared with the caller through atomics: the phase moves from
 * fetching to transcribing, and on_progress maps each chunk's percentage onto one scale.
 */
#include "transcribe/whisper_engine.h"

#include <whisper.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "project/path_names.h"
#include "transcribe/model_check.h"
#include "transcribe/transcribe.h"
#include "util/num.h"
#include "util/unicode.h"

namespace whisper {

namespace fs = std::filesystem;

namespace {

constexpr float kSilentInput = 0.0001f;
constexpr const char* kNoContext = "Failed to create a new whisper context.";

// Chunks of at most 10 minutes (at 16 kHz), cut at the quietest moment of
// their last 8 seconds: long enough that few words meet a cut, short enough
// that a chunk and its spectrogram stay small.
constexpr std::size_t kChunk = 9'600'000;
constexpr std::size_t kChunkSearchFrom = 9'472'000;

// The libraries' log output goes nowhere; installed once per process.
void silence_logs() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto drop = [](ggml_log_level, const char*, void*) {};
        whisper_log_set(drop, nullptr);
        ggml_log_set(drop, nullptr);
    });
}

// Owns the context and the decoding state made from it. The state is freed first, and the null
// checks let a load that stopped halfway clean up. Copying is deleted because two owners would
// free the same pointers.
struct Loaded {
    whisper_context* ctx = nullptr;
    whisper_state* state = nullptr;
    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        if (state) whisper_free_state(state);
        if (ctx) whisper_free(ctx);
    }
};

int thread_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : static_cast<int>(std::min(n, 8u));
}

std::string failure_reason(int code) {
    switch (code) {
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

// Where one chunk's percentages land on the whole input's scale of 0..1000.
struct Span {
    Progress* progress;
    double first;  // thousandths done before the chunk
    double width;  // thousandths the chunk is worth
};

void on_progress(whisper_context*, whisper_state*, int percent, void* user) {
    const auto* span = static_cast<const Span*>(user);
    // A chunk with first 400 and width 400 that stands at 50 percent gives 600. The clamps keep
    // the value in range for the cast to an unsigned type.
    const double at = span->first + span->width * std::clamp(percent, 0, 100) / 100.0;
    span->progress->value.store(static_cast<uint32_t>(std::clamp(at, 0.0, 1000.0)), std::memory_order_relaxed);
}

// Checks and loads the model file afresh. Errors: "loading the Whisper
// model: {}", "Whisper: {}".
util::Status load(Loaded& m, const fs::path& model_file) {
    silence_logs();
    if (auto ok = check_model_file(model_file); !ok)
        return util::failf("loading the Whisper model: {}", ok.error().joined());

    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = true;
    cp.flash_attn = false;
    cp.gpu_device = 0;
    cp.dtw_token_timestamps = false;
    cp.dtw_mem_size = 128u << 20;
    try {
        // The context is made without a state of its own, since the next step creates one that
        // Loaded frees separately. If that step fails, the context is already in m and is freed
        // with it.
        m.ctx = whisper_init_from_file_with_params_no_state(model_file.c_str(), cp);
        if (!m.ctx) return util::failf("loading the Whisper model: {}", kNoContext);
        m.state = whisper_init_state(m.ctx);
        if (!m.state) return util::failf("Whisper: {}", kNoContext);
    } catch (const std::exception& e) {
        return util::failf("Whisper: {}", e.what());
    }
    return {};
}

// One full transcription of `samples` with the loaded model, word times from
// their start plus `offset_ms`. Error: "Whisper transcription failed: {}".
util::Result<std::vector<Word>> run(Loaded& m, std::span<const float> samples, double offset_ms, Span span) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = thread_count();
    // The library detects the language in each call, so every chunk gets its own detection.
    p.language = "auto";
    p.translate = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    // max_len is honoured only with token timestamps on. A limit of 1 together with split_on_word
    // makes the library start a new segment at each word, which gives the words their own times.
    p.token_timestamps = true;
    p.max_len = 1;
    p.split_on_word = true;
    p.suppress_blank = true;
    p.suppress_nst = true;
    p.progress_callback = on_progress;
    // Points at run's own copy of span, which lives until the blocking call below has returned.
    p.progress_callback_user_data = &span;
    try {
        const int n = util::sat_int<int>(samples.size());
        const int rc = whisper_full_with_state(m.ctx, m.state, p, samples.data(), n);
        if (rc != 0) return util::failf("Whisper transcription failed: {}", failure_reason(rc));

        std::vector<Piece> pieces;
        for (int i = 0; i < whisper_full_n_segments_from_state(m.state); ++i) {
            const char* text = whisper_full_get_segment_text_from_state(m.state, i);
            // The library counts in units of 10 ms: a t0 of 150 in a chunk that starts at 593,750
            // ms becomes 595,250 ms.
            pieces.push_back({static_cast<double>(whisper_full_get_segment_t0_from_state(m.state, i)) * 10.0 + offset_ms,
                              static_cast<double>(whisper_full_get_segment_t1_from_state(m.state, i)) * 10.0 + offset_ms,
                              project::utf8_lossy(text ? std::string_view(text) : std::string_view())});
        }
        return merge_words(pieces);
    } catch (const std::exception& e) {
        return util::failf("Whisper: {}", e.what());
    }
}

}  // namespace

std::vector<Word> merge_words(std::span<const Piece> pieces) {
    std::vector<Word> words;
    for (const Piece& p : pieces) {
        const std::string_view t = util::unicode::trim(p.text);
        if (t.empty() || (t.starts_with('(') && t.ends_with(')')) || (t.starts_with('[') && t.ends_with(']')) ||
            t.starts_with("[_"))
            continue;
        // The space is looked for in the untrimmed text. The pieces " Trans", "cribe" and "." make
        // the one word "Transcribe.", ending where "." ends. The empty check also keeps back()
        // from being called on an empty list.
        if (words.empty() || p.text.starts_with(' ')) {
            words.push_back({p.start, p.end, std::string(t)});
        } else {
            words.back().text += t;
            words.back().end = p.end;
        }
    }
    return words;
}

util::Result<std::vector<Word>> transcribe(std::span<const float> samples, Model model, Progress& progress) {
    return transcribe_source(transcribe::samples_source(samples), samples.size(), model, progress);
}

util::Result<std::vector<Word>> transcribe_source(const transcribe::SampleSource& source, std::size_t total,
                                                  Model model, Progress& progress) {
    std::optional<Loaded> m;
    std::vector<Word> words;
    transcribe::Chunker chunker(kChunk, kChunkSearchFrom, [&](std::span<const float> chunk, std::size_t start) -> util::Status {
        // Skipped chunks still count towards start, so later words keep their true times.
        if (transcribe::all_below(chunk, kSilentInput)) return {};
        if (!m) {
            progress.phase.store(kPhaseDownloading, std::memory_order_relaxed);
            const fs::path file = TRY(download(model, progress.value));
            progress.phase.store(kPhaseTranscribing, std::memory_order_relaxed);
            // download was handed the same value, so it is set back before recognition counts from
            // 0.
            progress.value.store(0, std::memory_order_relaxed);
            // emplace fills m even when load then fails, but the error ends the input, so no later
            // chunk meets a half-loaded model.
            TRY(load(m.emplace(), file));
        }
        // The input may run longer than expected; progress then waits at its end.
        const double whole = double(std::max(total, start + chunk.size()));
        // Two chunks of 9,500,000 samples get 0 to 500 and 500 to 1000; the words of the second
        // are shifted by 593,750 ms.
        const Span span{&progress, 1000.0 * double(start) / whole, 1000.0 * double(chunk.size()) / whole};
        const double offset_ms = static_cast<double>(start) / transcribe::kSampleRate * 1000.0;
        for (auto& w : TRY(run(*m, chunk, offset_ms, span))) words.push_back(std::move(w));
        return {};
    });
    TRY(source([&](std::span<const float> samples) { return chunker.push(samples); }));
    TRY(chunker.finish());
    // A silent last chunk is skipped without reporting, which would leave the value short of 1000.
    if (m) progress.value.store(1000, std::memory_order_relaxed);
    return words;
}

util::Result<std::vector<Word>> transcribe_file(std::span<const float> samples, const fs::path& model_file,
                                                Progress& progress) {
    progress.phase.store(kPhaseTranscribing, std::memory_order_relaxed);
    progress.value.store(0, std::memory_order_relaxed);
    Loaded m;
    TRY(load(m, model_file));
    auto words = TRY(run(m, samples, 0.0, Span{&progress, 0.0, 1000.0}));
    progress.value.store(1000, std::memory_order_relaxed);
    return words;
}

}  // namespace whisper
