/*
 * Turns audio samples into timed words by way of short WAV files. transcribe_samples wraps its
 * input as a source for transcribe_source, which pushes the pieces through a Chunker. For each
 * chunk that is not silent, the callback writes a file, has recognize_file read it, deletes it and
 * shifts the word times to the whole input. Recognition runs on a thread of its own so that the
 * wait for it can be limited.
 */
#include "transcribe/speech.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "media/wav.h"
#include "platform/speech.h"
#include "transcribe/transcribe.h"
#include "util/unicode.h"

namespace transcribe {

namespace fs = std::filesystem;
using project::recording::Word;

namespace {

constexpr auto kChunkTimeout = std::chrono::seconds(300);
// The test for the whole input is ten times stricter than the one per chunk. Input peaking at
// 0.0005 passes the first, then has its chunks skipped.
constexpr float kSilentInput = 0.0001f;
constexpr float kSilentChunk = 0.001f;

// A private folder for the chunk files, removed with them at the end.
class ChunkDir {
public:
    // Uses the error_code form so that a failed removal does not throw from the destructor. An
    // empty path means create() made no folder.
    ~ChunkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    util::Status create() {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
        fs::create_directories(tmp, ec);
        if (ec) return util::fail(util::os_error(ec.value()).context("creating " + tmp.string()));
        std::string tmpl = (tmp / "vellamor-transcribe-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
        // path_ is set only on success.
        if (!::mkdtemp(tmpl.data())) return util::fail(util::os_error(errno).context("creating " + tmpl));
        path_ = tmpl;
        return {};
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The recogniser's answer for one file, handed from its worker thread. A
// worker that answers after the wait gave up writes into a record that only
// it still holds.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<util::Result<std::vector<platform::speech::Segment>>> result;
};

}  // namespace

util::Status write_chunk(const fs::path& path, std::span<const float> samples) {
    return app::player::write_wav_samples(path, samples, 1, kSampleRate);
}

util::Status authorize() { return {}; }

util::Result<std::vector<Word>> recognize_file(const fs::path& chunk) {
    using platform::speech::Recognizer;
    auto recognizer = TRY(Recognizer::for_locale(platform::speech::current_locale()));
    if (!recognizer) recognizer = TRY(Recognizer::for_locale("en-US"));
    if (!recognizer) return util::fail("no speech recogniser for this language");
    if (!recognizer->is_available()) return util::fail("speech recognition is not available right now");

    auto answer = std::make_shared<Answer>();
    // The thread may outlive this call after a timeout, so it captures copies and shares ownership
    // of the answer, with no reference to locals.
    std::thread([answer, rec = *recognizer, chunk] {
        util::Result<std::vector<platform::speech::Segment>> r = util::fail("speech recognition timed out");
        // An exception leaving a thread's function would end the process, so it becomes an
        // ordinary error.
        try {
            r = rec.recognize(chunk);
        } catch (...) {
            r = util::fail("speech recognition failed");
        }
        std::lock_guard lock(answer->mutex);
        answer->result = std::move(r);
        answer->ready.notify_all();
    }).detach();

    std::unique_lock lock(answer->mutex);
    // Testing the result itself covers an answer that arrives before the wait starts, as well as
    // spurious wake-ups.
    if (!answer->ready.wait_for(lock, kChunkTimeout, [&] { return answer->result.has_value(); }))
        return util::fail("speech recognition timed out");
    const auto segments = TRY(std::move(*answer->result));
    std::vector<Word> words;
    for (const auto& s : segments) {
        if (util::unicode::trim(s.text).empty()) continue;
        words.push_back({s.start_ms, s.end_ms, s.text});
    }
    return words;
}

util::Result<std::vector<Word>> transcribe_samples(std::span<const float> samples) {
    if (all_below(samples, kSilentInput)) return std::vector<Word>{};
    return transcribe_source(samples_source(samples));
}

util::Result<std::vector<Word>> transcribe_source(const SampleSource& source) {
    std::optional<ChunkDir> dir;
    std::vector<Word> words;
    std::size_t index = 0;
    Chunker chunker(kPlatformChunk, kPlatformSearchFrom, [&](std::span<const float> chunk, std::size_t start) -> util::Status {
        // Counted before the silence test, so file numbers follow the chunk's position in the
        // input.
        const std::size_t k = index++;
        if (chunk.empty() || all_below(chunk, kSilentChunk)) return {};
        // Set up once and shared by later chunks. Being a local of the outer function, the folder
        // is removed on every return, early ones included.
        if (!dir) {
            TRY(authorize());
            TRY(dir.emplace().create());
        }
        const fs::path file = dir->path() / fmt::format("chunk{}.wav", k);
        TRY(write_chunk(file, chunk));
        // The result is kept unchecked until the file is removed; a TRY here would leave the file
        // behind on failure.
        auto got = recognize_file(file);
        std::error_code ec;
        fs::remove(file, ec);
        // Sample position to milliseconds: a chunk starting at sample 880,000 at 16 kHz adds
        // 55,000 to its words' times.
        const double offset = static_cast<double>(start) / kSampleRate * 1000.0;
        for (auto& w : TRY(std::move(got))) {
            w.start += offset;
            w.end += offset;
            words.push_back(std::move(w));
        }
        return {};
    });
    // An error from the source or a chunk returns here, before finish(), and the words gathered so
    // far are dropped.
    TRY(source([&](std::span<const float> samples) { return chunker.push(samples); }));
    TRY(chunker.finish());
    return words;
}

}  // namespace transcribe
