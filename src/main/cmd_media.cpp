// `audio-check`, `check-masks`, `denoise` and `icon`: checks and assets,
// all headless.
#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "export/isolate.h"
#include "exposure/exposure.h"
#include "main/args.h"
#include "main/commands.h"
#include "media/audio.h"
#include "media/audiocheck.h"
#include "media/wav.h"
#include "project/package.h"
#include "project/path_names.h"
#include "project/project.h"
#include "render/icon.h"
#include "render/png_write.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// A tone must lie below half the 48 kHz sample rate to be measurable.
constexpr double kMaxToneHz = 23999;
// A media file is probed for at most this many audio tracks.
constexpr std::size_t kMaxProbedTracks = 8;

// Uses the steady clock, so a change of the system time cannot distort a measured duration.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the --require check needs to know of a track once its sound has been analyzed.
struct Measured {
    std::string label;
    double tone_seconds = 0;
};

// Prints the result and also appends it to `seen`, where audio_check later looks labels up. A
// track that does not pass through here counts as missing if it is required.
void measure(const std::string& label, const media::StereoFrames& frames, double freq, std::vector<Measured>& seen) {
    auto r = audiocheck::analyze(frames, freq);
    out(fmt::format("{}: {:.1f} s, {:.1f} dBFS RMS; {:.0f} Hz tone for {:.2f} s at {:.1f} dBFS\n", label, r.duration,
                    r.rms_db, freq, r.tone_seconds, r.tone_db));
    seen.push_back({label, r.tone_seconds});
}

}  // namespace

util::Status write_image(const fs::path& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    auto ext = project::file_extension(path).value_or("");
    // Only ASCII letters are lowered, independent of the locale, so "PNG" and "Png" are accepted
    // as well.
    for (char& ch : ext) ch = static_cast<char>((ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch);
    if (ext != "png") {
        // A path without an extension gets its own message, as the general one would read "a .
        // image".
        if (ext.empty()) return util::failf("can't tell the image format of {}: give it a .png extension", path.string());
        return util::failf("can't write a .{} image ({}): only .png is supported", ext, path.string());
    }
    return render::write_png(path, width, height, rgba);
}

util::Status audio_check(const Cmd::AudioCheck& c) {
    TRY(check_positive("--freq", c.freq, kMaxToneHz));
    TRY(check_range("--min-seconds", c.min_seconds, 0, kMaxSeconds));

    std::vector<Measured> seen;
    std::error_code ec;
    // Anything but "not found" takes the package route, so a metadata file that exists but cannot
    // be examined is reported by the package loader instead of the folder being probed as media.
    // For a plain movie file the path leads through a non-directory, which counts as not found.
    const bool package = fs::symlink_status(c.path / "recording" / "meta.json", ec).type() != fs::file_type::not_found;
    if (package) {
        project::Package pkg(c.path);
        auto loaded = TRY(pkg.load());
        const auto& meta = loaded.recording.meta;
        // System sound first, then the microphone.
        const std::pair<const char*, const std::optional<project::recording::AudioTrack>*> tracks[] = {
            {"system", &meta.system_audio}, {"mic", &meta.mic}};
        // The table holds pointers into `meta`, so `loaded` must stay alive and unmoved during the
        // loop. Each pointer is set; the optional behind it may be empty.
        for (const auto& [label, track] : tracks) {
            if (!*track) {
                out(fmt::format("{}: not recorded\n", label));
                continue;
            }
            fs::path file = TRY(pkg.rec_file((*track)->file));
            // A track the metadata names must be readable: unlike in the plain file branch, an
            // error here ends the command.
            auto frames = TRY(media::read_audio(file, static_cast<std::size_t>((*track)->track)));
            measure(label, frames, c.freq, seen);
        }
    } else {
        // A file that is missing or not readable media is an error; a movie
        // without sound is not. Each readable track is measured as it is
        // found; the first track that cannot be read ends the probing, and
        // its error is dropped.
        const std::size_t tracks = TRY(media::audio_track_count(c.path));
        if (tracks == 0) out("audio0: no audio track\n");
        // Labels run from audio0 to audio7 at most, so a track beyond the eighth can never satisfy
        // --require.
        for (std::size_t i = 0; i < std::min(tracks, kMaxProbedTracks); ++i) {
            auto frames = media::read_audio(c.path, i);
            if (!frames) {
                if (i == 0) out("audio0: no audio track\n");
                break;
            }
            measure(fmt::format("audio{}", i), *frames, c.freq, seen);
        }
    }

    std::vector<std::string> missing;
    // A required label passes if it was measured and its tone lasted long enough: with a minimum
    // of 1.5 s, a tone of 1.2 s is listed as missing. With a minimum of 0 a measured track passes
    // without any tone, but a label that was not measured still fails.
    for (const std::string& want : c.require) {
        bool ok = false;
        for (const Measured& m : seen)
            if (m.label == want) ok = m.tone_seconds >= c.min_seconds;
        if (!ok) missing.push_back(want);
    }
    // All labels are gathered first, so a single message names every track that fell short.
    if (!missing.empty())
        return util::failf("no {:.0f} Hz tone (at least {} s) in: {}", c.freq, shortest(c.min_seconds),
                           fmt::join(missing, ", "));
    return {};
}

util::Status check_masks_cmd(const Cmd::CheckMasks& c) {
    project::Package pkg(c.project);
    auto loaded = TRY(pkg.load_saved());
    // Started after loading, so the time printed covers the scan and not the reading of the
    // project.
    const auto start = std::chrono::steady_clock::now();
    const auto& masks = loaded.project.timeline.masks;
    const fs::path movie = TRY(pkg.rec_file(loaded.recording.meta.screen.file));
    // The cache lives for this call alone, so each run scans afresh.
    exposure::IntervalCache cache;
    auto found = TRY(exposure::scan(movie, masks, cache, [] { return false; }));

    std::size_t hiding = 0;
    // Every mask is handed to the scan, but the printed count takes in only those that blur or
    // pixelate.
    for (const auto& m : masks)
        hiding += (m.kind == project::model::MaskKind::Blur || m.kind == project::model::MaskKind::Pixelate);
    out(fmt::format("{} hiding masks checked in {:.2f} s\n", hiding, seconds_since(start)));
    for (const auto& e : found) {
        // The scan reports masks by id. They are printed by their zero-based position in the
        // timeline, found by a linear search.
        std::size_t index = 0;
        while (index < masks.size() && masks[index].id != e.mask) ++index;
        out(fmt::format("mask {}: content moved {:.1f}–{:.1f} s\n", index, e.start / 1000.0, e.end / 1000.0));
    }
    // Movement under a mask is a finding and not a failure: the command succeeds either way.
    if (found.empty()) out("no content moves under masks\n");
    return {};
}

util::Status denoise_cmd(const Cmd::Denoise& c) {
    // Only the first audio track of the input is used.
    auto input = TRY(media::read_audio(c.input, 0));
    auto start = std::chrono::steady_clock::now();
    // An empty result means the isolation could not be done. The command then fails without
    // writing an output file.
    auto cleaned = export_::isolate::isolate_voice(input);
    if (!cleaned) return util::fail("voice isolation unavailable");
    // The length is the frame count over the 48 kHz rate: 96000 frames are 2.0 s.
    err(fmt::format("{:.1f} s of audio in {:.2f} s\n", static_cast<double>(input.size()) / 48000.0,
                    seconds_since(start)));
    TRY(app::player::write_wav(c.output, *cleaned));
    out(c.output.string() + "\n");
    return {};
}

util::Status icon_cmd(const Cmd::Icon& c) {
    // With --png the output is one square image of that size and needs a .png name. Without it the
    // output path goes to the theme icon writer, and no extension is checked here.
    if (c.png) {
        TRY(check_range_u32("--png", *c.png, 1, render::icon::kMaxSize));
        auto pixels = TRY(render::icon::render(*c.png));
        TRY(write_image(c.output, *c.png, *c.png, pixels));
    } else {
        TRY(render::icon::write_theme_icons(c.output));
    }
    out(c.output.string() + "\n");
    return {};
}

}  // namespace cli
