/*
 * Takes a package from recorded audio to a written transcript. transcribe_package picks the track
 * and builds a source that decodes it, thins it to 16 kHz mono through a Downsampler and pushes
 * each buffer to the chosen engine, whose words are then saved. Downsampler and Chunker both carry
 * samples over from one push to the next, so finish must follow the last push or the tail is lost.
 */
#include "transcribe/transcribe.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "media/audio.h"
#include "project/json_file.h"
#include "project/package.h"
#include "transcribe/speech.h"
#include "transcribe/whisper_engine.h"
#include "util/num.h"

namespace transcribe {

namespace fs = std::filesystem;

namespace {

// Cuts are looked for in 100 ms windows every 50 ms (at 16 kHz).
constexpr std::size_t kWindow = 1'600;
// Half a window, so neighbouring windows overlap by half and a window's start plus kHop is its
// middle, which is where Chunker cuts.
constexpr std::size_t kHop = 800;

}  // namespace

std::optional<Engine> Engine::parse(std::string_view text) {
    // Compared before the prefix is stripped, or "whisper-apple" would pass as well.
    if (text == "apple") return platform();
    constexpr std::string_view prefix = "whisper-";
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    if (text == "base") return of_model(whisper::Model::Base);
    if (text == "small") return of_model(whisper::Model::Small);
    if (text == "medium") return of_model(whisper::Model::Medium);
    return std::nullopt;
}

std::string Engine::label() const {
    if (code == kPlatform) return "PocketSphinx";
    if (auto m = model()) return fmt::format("Whisper {}", m->name());
    return fmt::format("engine {}", code);
}

fs::path transcript_path(const fs::path& package) { return project::Package(package).rec("transcript.json"); }

std::vector<float> downsample(std::span<const std::array<float, 2>> frames) {
    std::vector<float> out;
    out.reserve((frames.size() + 2) / 3);
    Downsampler d;
    d.push(frames, out);
    d.finish(out);
    return out;
}

void Downsampler::push(std::span<const std::array<float, 2>> frames, std::vector<float>& out) {
    std::size_t i = 0;
    // Complete the group held back from the last piece first.
    if (count_ > 0) {
        for (; count_ < 3 && i < frames.size(); ++i) {
            // held_ has room for two frames only; the third one ends the group and is read from
            // frames[i - 1] below. The sum runs in the same order as in the main loop, so float
            // rounding does not depend on where the input was split.
            if (count_ < 2) held_[count_] = frames[i];
            ++count_;
        }
        if (count_ < 3) return;
        float sum = 0;
        for (std::size_t k = 0; k < 2; ++k) sum += (held_[k][0] + held_[k][1]) / 2.0f;
        sum += (frames[i - 1][0] + frames[i - 1][1]) / 2.0f;
        out.push_back(sum / 3.0f);
        count_ = 0;
    }
    for (; i + 3 <= frames.size(); i += 3) {
        float sum = 0;
        for (std::size_t k = 0; k < 3; ++k) sum += (frames[i + k][0] + frames[i + k][1]) / 2.0f;
        out.push_back(sum / 3.0f);
    }
    for (; i < frames.size(); ++i) held_[count_++] = frames[i];
}

void Downsampler::finish(std::vector<float>& out) {
    if (count_ == 0) return;
    float sum = 0;
    for (std::size_t k = 0; k < count_; ++k) sum += (held_[k][0] + held_[k][1]) / 2.0f;
    out.push_back(sum / static_cast<float>(count_));
    count_ = 0;
}

SampleSource samples_source(std::span<const float> samples) {
    // The lambda holds the span, not the samples, so the caller's buffer must outlive the source.
    return [samples](const SamplePush& push) -> util::Status {
        if (samples.empty()) return {};
        return push(samples);
    };
}

Chunker::Chunker(std::size_t max, std::size_t search_from, Sink sink)
    : max_(max), search_from_(search_from), sink_(std::move(sink)) {}

util::Status Chunker::push(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    while (pending_.size() > max_) {
        std::size_t best = search_from_;
        double best_energy = INFINITY;
        for (std::size_t w = search_from_; w + kWindow <= max_; w += kHop) {
            double energy = 0;
            for (std::size_t i = w; i < w + kWindow; ++i) energy += double(pending_[i]) * double(pending_[i]);
            if (energy < best_energy) best_energy = energy, best = w;
        }
        // With the platform sizes the last window starts at 878,400, so the cut lies between
        // 752,800 and 879,200 and the chunk never exceeds max_.
        const std::size_t cut = std::min(best + kHop, max_);
        // The chunk is a view into pending_, good only until the erase below. On a sink error the
        // samples stay in pending_ and start_ does not move.
        TRY(sink_(std::span(pending_).first(cut), start_));
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(cut));
        start_ += cut;
    }
    return {};
}

util::Status Chunker::finish() {
    if (pending_.empty()) return {};
    TRY(sink_(pending_, start_));
    start_ += pending_.size();
    pending_.clear();
    return {};
}

std::vector<std::size_t> split_points(std::span<const float> samples) {
    std::vector<std::size_t> cuts{0};
    Chunker chunker(kPlatformChunk, kPlatformSearchFrom, [&](std::span<const float> chunk, std::size_t start) {
        cuts.push_back(start + chunk.size());
        return util::Status{};
    });
    (void)chunker.push(samples);
    (void)chunker.finish();
    // An empty input yields no chunk, so its length is added here and the result is {0, 0}: there
    // are at least two entries whatever the input.
    if (cuts.size() == 1) cuts.push_back(samples.size());
    return cuts;
}

bool all_below(std::span<const float> samples, float threshold) {
    // Written as a negated comparison so that a NaN sample, for which < is false, counts as not
    // below.
    for (const float x : samples)
        if (!(std::fabs(x) < threshold)) return false;
    return true;
}

util::Result<std::size_t> transcribe_package(const fs::path& package, Engine engine, whisper::Progress& progress) {
    const project::Package pkg(package);
    const auto model = engine.model();
    if (engine.code != Engine::kPlatform && !model) return util::failf("unknown engine {}", engine.code);

    auto recording = TRY(pkg.load_recording());
    const auto& meta = recording.meta;
    const auto& track = meta.mic ? meta.mic : meta.system_audio;
    if (!track) return util::fail("this recording has no audio to transcribe");
    const fs::path file = TRY(pkg.rec_file(track->file));

    // The track decoded, brought to 16 kHz and handed on a buffer at a time.
    const SampleSource source = [&](const SamplePush& push) -> util::Status {
        Downsampler down;
        std::vector<float> samples;
        // The decoder's callback can return only a bool, so the push error is kept here and
        // returned once decoding has stopped.
        util::Status pushed;
        TRY(media::stream_audio(file, track->track, [&](std::span<const std::array<float, 2>> frames) {
            samples.clear();
            down.push(frames, samples);
            if (!samples.empty()) pushed = push(samples);
            return pushed.has_value();
        }));
        TRY(std::move(pushed));
        samples.clear();
        down.finish(samples);
        if (!samples.empty()) TRY(push(samples));
        return {};
    };
    // Milliseconds times 16: 90,500 ms make 1,448,000 samples. Only progress depends on this, so
    // an inexact duration loses no audio.
    const std::size_t expected = util::sat_round<std::size_t>(std::max(meta.duration_ms, 0.0) * (kSampleRate / 1000.0));
    const auto words = model ? TRY(whisper::transcribe_source(source, expected, *model, progress))
                             : TRY(transcribe_source(source));
    TRY(project::write_json(transcript_path(package), words));
    return words.size();
}

}  // namespace transcribe
