// `export`, `transcribe`, `import`, `synth` and `demo`: the commands that make
// or convert projects without a window.
#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/demo.h"
#include "export/job.h"
#include "export/settings.h"
#include "main/args.h"
#include "main/commands.h"
#include "main/interrupt.h"
#include "project/import.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/path_names.h"
#include "project/project.h"
#include "project/settings.h"
#include "synth/synth.h"
#include "transcribe/transcribe.h"
#include "util/json_parse.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The most frames of sound a tone may have: below half the 48 kHz rate.
constexpr double kMaxToneHz = 23999;
constexpr uint32_t kMaxTargetMb = 1'000'000;

using project::model::Codec;
using project::model::ExportFormat;
using project::model::ExportSettings;
using project::model::Quality;

// The command's options over a copy of the project's settings, in order:
// target, format (GIF writes its whole preset), height, rate, quality, codec.
ExportSettings export_settings(ExportSettings s, const Cmd::Export& c) {
    // Set first on purpose of order: the GIF preset below clears the target again, so --target-mb
    // has no effect together with --format gif.
    if (c.target_mb) s.target_mb = *c.target_mb;
    // The preset overwrites what the project had saved, so an earlier MP4 setup does not leak into
    // a GIF. Height, rate, quality and codec given on the command line are applied afterwards and
    // win: gif with --height 720 gives 720 at 15 frames per second.
    if (c.format == "gif") {
        s.target_mb.reset();
        s.height = 480;
        s.fps = 15;
        s.format = ExportFormat::Gif;
        s.gif_loop = true;
        s.codec = Codec::H264;
        s.quality = Quality::Studio;
    } else if (c.format == "mp4") {
        // With no format given, the one saved in the project stays.
        s.format = ExportFormat::Mp4;
    }
    if (c.height) s.height = *c.height;
    if (c.fps) s.fps = *c.fps;
    if (c.quality) {
        // A word that is none of these leaves the quality as it was, and the codec chain below
        // behaves the same way.
        if (*c.quality == "studio") s.quality = Quality::Studio;
        else if (*c.quality == "social") s.quality = Quality::Social;
        else if (*c.quality == "web") s.quality = Quality::Web;
        else if (*c.quality == "web-low") s.quality = Quality::WebLow;
    }
    if (c.codec) {
        if (*c.codec == "h264") s.codec = Codec::H264;
        else if (*c.codec == "hevc") s.codec = Codec::Hevc;
        else if (*c.codec == "prores") s.codec = Codec::Prores;
    }
    return s;
}

}  // namespace

util::Status export_cmd(const Cmd::Export& c) {
    // A height of 0 is let through here, unlike in the frame commands, where the least is 1.
    if (c.height) TRY(check_range_u32("--height", *c.height, 0, static_cast<uint32_t>(kMaxSide)));
    if (c.fps) TRY(check_range_u32("--fps", *c.fps, 1, kMaxFps));
    if (c.target_mb) TRY(check_range_u32("--target-mb", *c.target_mb, 1, kMaxTargetMb));

    export_::Job job;
    fs::path stands_for;  // the package path the default output is made from
    if (c.synthetic) {
        job.recording = synth::recording(1920, 1080, 12000);
        // Built from the recording already stored in the job, so the order of these two lines
        // matters.
        job.project = project::new_project("synthetic", job.recording);
        stands_for = "synthetic.vellamor";
    } else if (c.project) {
        auto loaded = TRY(project::Package(*c.project).load_saved());
        job.project = std::move(loaded.project);
        job.recording = std::move(loaded.recording);
        // Set for a saved project only. A synthetic job keeps the default value, as it has no
        // folder on disk.
        job.package = *c.project;
        stands_for = *c.project;
    } else {
        return util::fail("project path or --synthetic");
    }
    // The options are laid over the project's saved settings without changing the project. This
    // has to happen before the default output is chosen, since that choice depends on the
    // settings.
    job.settings = export_settings(job.project.export_settings, c);
    job.output = c.output ? *c.output : export_::default_output(stands_for, job.settings);

    using Clock = std::chrono::steady_clock;
    // Starting from now means that nothing is printed during the first half second, so a very
    // short export goes straight to the final 100%.
    auto last = Clock::now();
    auto progress = [&](double fraction) {
        auto now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() > 500) {
            // The carriage return rewrites the same terminal line, and the fixed width covers the
            // digits of the previous value.
            err(fmt::format("\r{:5.1f}%", fraction * 100.0));
            last = now;
        }
    };
    // Ctrl-C or SIGTERM cancels: the export removes its temporary file.
    const InterruptGuard interrupts;
    // The guard above must exist before the run starts and stay alive until it ends, because the
    // run is given its flag.
    auto stats = TRY(export_::run(job, progress, interrupts.flag()));
    // Written only on success. It also ends the progress line, so the notes that follow start on a
    // line of their own.
    err("\r100.0%\n");
    for (const auto& what : stats.left_out) err(fmt::format("vellamor: {} (left out)\n", what));
    // Guards against dividing by zero when the measured time is 0. A video of 12 s exported in 3 s
    // gives 4.0x.
    const double speed = stats.seconds > 0 ? stats.video_seconds / stats.seconds : 0.0;
    out(fmt::format("{}: {}x{} {} frames, {:.1f} s video in {:.2f} s ({:.1f}x real time), {:.1f} MB\n",
                    job.output.string(), stats.width, stats.height, stats.frames, stats.video_seconds, stats.seconds,
                    speed, static_cast<double>(stats.bytes) / 1e6));
    // A size target that the second pass still missed is said plainly.
    if (auto note = export_::target_note(stats)) err(fmt::format("vellamor: size target missed: {}\n", *note));
    return {};
}

util::Status transcribe_cmd(const Cmd::Transcribe& c) {
    // The engine is checked before anything is read.
    const auto engine = transcribe::Engine::parse(c.engine);
    if (!engine) return util::failf("unknown engine {}", util::json::debug_quote(c.engine));
    const auto start = std::chrono::steady_clock::now();
    whisper::Progress progress;  // the command line shows no progress
    // Covers the whole job on the package and returns the word count. A failure ends the command
    // before any timing is printed.
    const std::size_t words = TRY(transcribe::transcribe_package(c.project, *engine, progress));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    err(fmt::format("{} in {:.1f} s\n", engine->label(), secs));
    out(fmt::format("{} words → {}\n", words, transcribe::transcript_path(c.project).string()));
    return {};
}


util::Status synth_cmd(const Cmd::Synth& c) {
    // Duration, size and tone are all checked before the package is written, so a bad --tone does
    // not leave one without its sound.
    TRY(check_positive("--duration", c.duration, kMaxSeconds));
    TRY(check_range_u32("--width", c.width, 2, static_cast<uint32_t>(kMaxSide)));
    TRY(check_range_u32("--height", c.height, 2, static_cast<uint32_t>(kMaxSide)));
    if (c.tone) TRY(check_positive("--tone", *c.tone, kMaxToneHz));
    // Both writers return the same kind of summary, so --device changes what is written but not
    // how it is reported.
    auto written = c.device ? TRY(synth::write_device_package(c.output, c.width, c.height, c.duration))
                            : TRY(synth::write_package(c.output, c.width, c.height, c.duration));
    // The tone is added to a package that already exists at the output path, so this must follow
    // the write.
    if (c.tone) TRY(synth::add_tone(c.output, *c.tone));
    out(fmt::format("{} ({} frames, {} zooms)\n", c.output.string(), written.frames, written.zooms));
    return {};
}

namespace {

// --dir, else the projects folder of the saved settings (the command line
// never reads the secret store).
fs::path projects_folder(const std::optional<fs::path>& dir) {
    // A folder given on the command line is returned at once, without loading the saved settings.
    if (dir) return *dir;
    return app::home::Settings::load(nullptr).dir();
}

}  // namespace

util::Status import_cmd(const Cmd::Import& c) {
    const fs::path folder = projects_folder(c.dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists is not an error for create_directories, so this reports real
    // failures only, such as a missing permission or a file in the way.
    if (ec) return util::fail(util::os_error(ec.value()));
    // The path comes from the import itself, as the caller chooses only the folder and not the
    // name of the new project.
    auto path = TRY(project::import_video(c.video, folder));
    out(path.string() + "\n");
    return {};
}

util::Status demo_cmd(const Cmd::Demo& c) {
    // The folder is handed over as it is: unlike the import command, nothing is created here
    // beforehand.
    auto path = TRY(app::demo::ensure(projects_folder(c.dir)));
    out(path.string() + "\n");
    return {};
}

}  // namespace cli
