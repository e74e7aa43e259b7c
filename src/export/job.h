// One export: a project and its recording turned into a finished MP4, MOV
// (ProRes) or animated GIF without any window. A pass builds the scene, a
// headless GPU device, the frame pump and the video inputs, mixes the
// soundtrack once and writes the file; when a target size is set and the
// first pass comes out too large, a second pass runs with a corrected
// bitrate. Everything runs on the caller's thread (the prefetching decoders
// and the GIF quantisers have their own), which it blocks until the file is
// finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/settings.h"
#include "project/project.h"
#include "project/recording.h"
#include "util/error.h"

namespace export_ {

// One export request.
struct Job {
    project::model::Project project;      // its own export settings are not read
    project::recording::Recording recording;
    std::filesystem::path output;
    // The package whose recording/ files are read; none: a synthetic screen
    // stands in and the soundtrack has only music and effect sounds.
    std::optional<std::filesystem::path> package;
    ExportSettings settings;
};

// What an export produced.
struct Stats {
    uint64_t frames = 0;       // frames written
    uint32_t width = 0;        // the encoded size
    uint32_t height = 0;
    double seconds = 0;        // wall-clock time of the export
    double video_seconds = 0;  // duration of the exported video
    uint64_t bytes = 0;        // size of the output file (0 when unreadable)
    // Set when a size target was given and even the second pass came out
    // larger: the target in MB that `bytes` exceeds.
    std::optional<uint32_t> missed_target_mb;
    // Pictures of the style that could not be used and were left out (a
    // background, the logo, a recorded cursor image), one text each naming
    // the file and why.
    std::vector<std::string> left_out{};
    bool operator==(const Stats&) const = default;
};

// "Stats { frames: 1, width: 2, height: 2, seconds: 0.5, video_seconds: 1.0, bytes: 3 }".
std::string debug_text(const Stats& stats);
// The note for a missed size target ("the file is 12.3 MB, above the 10 MB
// target"), or none when the target was met or not set.
std::optional<std::string> target_note(const Stats& stats);

using Progress = std::function<void(double)>;

// The whole export: the first pass and, when needed, the second. Progress
// runs from 0 to 1 in each pass. The file is written to a temporary file
// beside the output ("<stem>.tmp-XXXXXX.<ext>") and renamed over the output
// only when it is complete, so on any failure whatever was at the output
// stays as it was and the temporary file is removed. Errors: "export
// cancelled", an output inside the package or over a source of the project,
// and the errors of the GPU, the movies, the writer and the GIF encoder.
util::Result<Stats> run(const Job& job, const Progress& progress, const std::atomic<bool>& cancel);

// One pass, written the same way; a given bitrate replaces the pass's own
// rate choice.
util::Result<Stats> run_pass(const Job& job, std::optional<uint64_t> bitrate, const Progress& progress,
                             const std::atomic<bool>& cancel);

// A job for a package on disk: its project and recording, the project's own
// export settings unless `settings` is given, and the default output beside
// the package unless `output` is given. A project.json that exists but cannot
// be loaded is an error (a fresh project would drop the edits and masks).
util::Result<Job> job_for_package(const std::filesystem::path& package, std::optional<ExportSettings> settings,
                                  std::optional<std::filesystem::path> output);

}  // namespace export_
