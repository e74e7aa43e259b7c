// `frame` and `check-background`: single frames rendered without a window.
#include <optional>

#include "main/args.h"
#include "main/commands.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/project.h"
#include "project/project_value.h"
#include "synth/synth.h"

namespace cli {

namespace {

// What the frame commands render from; no package folder means the
// synthetic recording, drawn instead of read from a movie.
struct Loaded {
    project::model::Project project;
    project::recording::Recording recording;
    std::optional<Path> package;
};

// A zero height (or one the renderer cannot allocate) yields no image: refused
// before anything is loaded.
util::Status check_frame_numbers(double time, uint32_t height) {
    TRY(check_range("--time", time, 0, kMaxSeconds));
    TRY(check_range_u32("--height", height, 1, static_cast<uint32_t>(kMaxSide)));
    return {};
}

// The synthetic flag wins over a given path, which is then never opened.
util::Result<Loaded> load_for_frames(const std::optional<Path>& project, bool synthetic) {
    if (synthetic) {
        auto rec = synth::recording(1920, 1080, 12000);
        auto p = project::new_project("synthetic", rec);
        return Loaded{std::move(p), std::move(rec), std::nullopt};
    }
    if (!project) return util::fail("a project path or --synthetic");
    auto loaded = TRY(project::Package(*project).load());
    return Loaded{std::move(loaded.project), std::move(loaded.recording), *project};
}

}  // namespace

util::Status frame_cmd(const Cmd::Frame& c) {
    TRY(check_frame_numbers(c.time, c.height));
    Loaded in = TRY(load_for_frames(c.project, c.synthetic));
    if (c.style) in.project = TRY(project::model::merge_project_json(in.project, *c.style));
    return not_yet("rendering a frame (`vellamor frame`)");
}

util::Status check_background_cmd(const Cmd::CheckBackground& c) {
    TRY(check_frame_numbers(c.time, c.height));
    Loaded in = TRY(load_for_frames(c.project, c.synthetic));
    (void)in;
    return not_yet("the background check (`vellamor check-background`)");
}

}  // namespace cli
