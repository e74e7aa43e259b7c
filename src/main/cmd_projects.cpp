// `export`, `transcribe`, `import`, `synth` and `demo`: the commands that make
// or convert projects without a window.
#include <system_error>

#include <fmt/format.h>

#include "app/demo.h"
#include "main/args.h"
#include "main/commands.h"
#include "project/path_names.h"
#include "project/settings.h"
#include "synth/synth.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The most frames of sound a tone may have: below half the 48 kHz rate.
constexpr double kMaxToneHz = 23999;
constexpr uint32_t kMaxTargetMb = 1'000'000;

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path out = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : out;
}

// Whether `p` is `dir` itself or lies below it (both resolved).
bool within(const fs::path& p, const fs::path& dir) {
    auto rel = p.lexically_relative(dir);
    if (rel.empty()) return false;
    auto first = *rel.begin();
    return first != "..";
}

}  // namespace

util::Status check_export_output(const fs::path& package, const fs::path& output) {
    const fs::path pkg = resolved(package);
    const fs::path out = resolved(output);
    const fs::path recording = pkg / "recording";
    const fs::path assets = pkg / "assets";
    if (within(out, recording))
        return util::failf("won't export to {}: it lies inside the project's recording folder", output.string());
    std::error_code ec;
    if (within(out, assets) && fs::exists(out, ec))
        return util::failf("won't export to {}: it is one of the project's own media files", output.string());
    // The same file under another name (a hard or symbolic link to it).
    if (!fs::exists(out, ec)) return {};
    for (const fs::path& dir : {recording, assets}) {
        if (!fs::is_directory(dir, ec)) continue;
        std::size_t seen = 0;
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end && seen < 100'000; it.increment(ec), ++seen) {
            std::error_code eq;
            if (it->is_regular_file(eq) && fs::equivalent(it->path(), out, eq))
                return util::failf("won't export to {}: it is one of the project's own media files",
                                   output.string());
        }
    }
    return {};
}

util::Status export_cmd(const Cmd::Export& c) {
    if (c.height) TRY(check_range_u32("--height", *c.height, 0, static_cast<uint32_t>(kMaxSide)));
    if (c.fps) TRY(check_range_u32("--fps", *c.fps, 1, kMaxFps));
    if (c.target_mb) TRY(check_range_u32("--target-mb", *c.target_mb, 1, kMaxTargetMb));
    if (!c.synthetic && !c.project) return util::fail("project path or --synthetic");
    if (!c.synthetic && c.output) TRY(check_export_output(*c.project, *c.output));
    return not_yet("exporting (`vellamor export`)");
}

util::Status transcribe_cmd(const Cmd::Transcribe&) { return not_yet("transcription (`vellamor transcribe`)"); }

util::Status import_cmd(const Cmd::Import&) { return not_yet("importing a video (`vellamor import`)"); }

util::Status synth_cmd(const Cmd::Synth& c) {
    TRY(check_positive("--duration", c.duration, kMaxSeconds));
    TRY(check_range_u32("--width", c.width, 2, static_cast<uint32_t>(kMaxSide)));
    TRY(check_range_u32("--height", c.height, 2, static_cast<uint32_t>(kMaxSide)));
    if (c.tone) TRY(check_positive("--tone", *c.tone, kMaxToneHz));
    auto written = c.device ? TRY(synth::write_device_package(c.output, c.width, c.height, c.duration))
                            : TRY(synth::write_package(c.output, c.width, c.height, c.duration));
    if (c.tone) TRY(synth::add_tone(c.output, *c.tone));
    out(fmt::format("{} ({} frames, {} zooms)\n", c.output.string(), written.frames, written.zooms));
    return {};
}

namespace {

// --dir, else the projects folder of the saved settings (the command line
// never reads the secret store).
fs::path projects_folder(const std::optional<fs::path>& dir) {
    if (dir) return *dir;
    return app::home::Settings::load(nullptr).dir();
}

}  // namespace

util::Status demo_cmd(const Cmd::Demo& c) {
    auto path = TRY(app::demo::ensure(projects_folder(c.dir)));
    out(path.string() + "\n");
    return {};
}

}  // namespace cli
