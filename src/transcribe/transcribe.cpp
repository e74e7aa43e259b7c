#include "transcribe/transcribe.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "media/audio.h"
#include "project/json_file.h"
#include "project/package.h"
#include "transcribe/speech.h"
#include "transcribe/whisper_engine.h"

namespace transcribe {

namespace fs = std::filesystem;

namespace {

// The platform recogniser takes at most 55 s per chunk; a cut is looked for
// from 47 s on, in 100 ms windows every 50 ms (all at 16 kHz).
constexpr std::size_t kMaxChunk = 880'000;
constexpr std::size_t kSearchFrom = 752'000;
constexpr std::size_t kWindow = 1'600;
constexpr std::size_t kHop = 800;

}  // namespace

std::optional<Engine> Engine::parse(std::string_view text) {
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
    for (std::size_t i = 0; i < frames.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, frames.size() - i);
        float sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += (frames[i + k][0] + frames[i + k][1]) / 2.0f;
        out.push_back(sum / static_cast<float>(n));
    }
    return out;
}

std::vector<std::size_t> split_points(std::span<const float> samples) {
    std::vector<std::size_t> cuts{0};
    const std::size_t len = samples.size();
    std::size_t start = 0;
    while (len - start > kMaxChunk) {
        std::size_t best = start + kSearchFrom;
        double best_energy = INFINITY;
        for (std::size_t w = start + kSearchFrom; w + kWindow <= start + kMaxChunk; w += kHop) {
            double energy = 0;
            for (std::size_t i = w; i < w + kWindow; ++i) energy += double(samples[i]) * double(samples[i]);
            if (energy < best_energy) best_energy = energy, best = w;
        }
        start = best + kHop;
        cuts.push_back(start);
    }
    cuts.push_back(len);
    return cuts;
}

bool all_below(std::span<const float> samples, float threshold) {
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
    const auto frames = TRY(media::read_audio(file, track->track));
    const std::vector<float> samples = downsample(frames);

    const auto words = model ? TRY(whisper::transcribe(samples, *model, progress)) : TRY(transcribe_samples(samples));
    TRY(project::write_json(transcript_path(package), words));
    return words.size();
}

}  // namespace transcribe
