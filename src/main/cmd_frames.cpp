// `frame` and `check-background`: single frames rendered without a window.
#include <stdlib.h>

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "engine/scene.h"
#include "main/args.h"
#include "main/commands.h"
#include "media/reader.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/path_names.h"
#include "project/project.h"
#include "project/project_value.h"
#include "render/bgcheck.h"
#include "render/compositor.h"
#include "render/gpu.h"
#include "synth/synth.h"
#include "util/num.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// What the frame commands render from; no package folder means the
// synthetic recording, drawn instead of read from a movie.
struct Loaded {
    project::model::Project project;
    project::recording::Recording recording;
    std::optional<Path> package;
};

// The image together with the position in the recording it shows, which can differ from the
// requested time.
struct Rendered {
    render::Image image;  // premultiplied RGBA
    double source_ms = 0;
};

// A zero height (or one the renderer cannot allocate) yields no image: refused
// before anything is loaded.
util::Status check_frame_numbers(double time, uint32_t height) {
    // Time is in seconds here and turned into milliseconds in render_frame.
    TRY(check_range("--time", time, 0, kMaxSeconds));
    TRY(check_range_u32("--height", height, 1, static_cast<uint32_t>(kMaxSide)));
    return {};
}

// The synthetic flag wins over a given path, which is then never opened.
util::Result<Loaded> load_for_frames(const std::optional<Path>& project, bool synthetic) {
    if (synthetic) {
        auto rec = synth::recording(1920, 1080, 12000);
        // The project is built from the recording, so this must come before the recording is moved
        // into the result.
        auto p = project::new_project("synthetic", rec);
        return Loaded{std::move(p), std::move(rec), std::nullopt};
    }
    if (!project) return util::fail("a project path or --synthetic");
    auto loaded = TRY(project::Package(*project).load_saved());
    // The path is kept with the loaded data because the movies are opened later, on each render.
    return Loaded{std::move(loaded.project), std::move(loaded.recording), *project};
}

// The frame of a movie in the package shown at `t_ms`, uploaded under `id`;
// false when the movie has no frame there.
util::Result<bool> upload_movie_frame(render::Renderer& r, render::TexId id, const fs::path& movie, double t_ms) {
    // A movie that cannot be opened is an error, whereas one without a frame at this time gives
    // false. Callers rely on that difference. The reader is opened anew on every call.
    media::FrameSource source(TRY(media::VideoReader::open(movie)));
    auto frame = source.frame_at(t_ms);
    if (!frame) return false;
    // The upload happens inside the callback, and the byte view is not kept beyond it. The stride
    // goes along because rows may be longer than w times 4 bytes.
    TRY(frame->with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, std::size_t stride) {
        return r.upload_video(id, {bytes, static_cast<uint32_t>(stride), w, h});
    }));
    return true;
}

// Lays out the scene for one moment, gives the renderer its pictures and video textures, then
// draws. The renderer can be reused for several calls, as the background check does, so each call
// sets both bound flags again.
util::Result<Rendered> render_frame(render::Renderer& r, const Loaded& in, double time_s, uint32_t height) {
    engine::scene::Scene scene(in.project, in.recording, 60.0);
    // The scene takes milliseconds: --time 2.5 becomes 2500. The height is given and the width
    // comes out of the scene.
    engine::scene::Frame f = scene.frame(time_s * 1000.0, static_cast<double>(height));
    const uint32_t w = util::sat_round<uint32_t>(f.width), h = util::sat_round<uint32_t>(f.height);
    // A height of at least 1 can still round to a width of 0 for a very narrow frame, so the
    // rounded size is checked again.
    if (w == 0 || h == 0) return util::failf("the frame would be empty ({}x{} pixels)", w, h);

    r.prepare(in.project.style, in.recording, in.package);
    // A picture that cannot be used is drawn without, and said once.
    for (const auto& e : r.take_problems()) err(fmt::format("vellamor: {} (left out)\n", e.joined()));
    const auto& meta = in.recording.meta;
    if (!in.package) {
        // Pixels are made for the source time of the frame, not for the requested output time. The
        // rows are tightly packed, hence the stride of width times 4.
        auto bgra = synth::screen_bgra(meta.screen.width, meta.screen.height, f.source_ms);
        TRY(r.upload_video(render::TexId::Screen, {bgra, meta.screen.width * 4, meta.screen.width, meta.screen.height}));
        r.screen_bound = !bgra.empty();
        r.camera_bound = false;
    } else {
        project::Package pkg(*in.package);
        // The screen movie is required: a bad path or an unreadable file ends the render. A movie
        // without a frame at this time only leaves the screen unbound.
        r.screen_bound = TRY(upload_movie_frame(r, render::TexId::Screen, TRY(pkg.rec_file(meta.screen.file)), f.source_ms));
        // A camera movie that is gone or unreadable leaves the camera out.
        r.camera_bound = false;
        if (meta.camera) {
            if (auto file = pkg.rec_file(meta.camera->file)) {
                // The camera has its own timeline, shifted by its offset. With a source time of
                // 1000 ms and an offset of 200 ms, the camera frame at 800 ms is used.
                auto up = upload_movie_frame(r, render::TexId::Camera, *file, f.source_ms - meta.camera->offset_ms);
                // The first test asks whether the upload succeeded, the second whether there was a
                // frame. An error is dropped here rather than returned.
                r.camera_bound = up && *up;
            }
        }
    }
    auto image = TRY(r.render_to_image(f, in.project.style));
    return Rendered{std::move(image), f.source_ms};
}

// Straight alpha for the image file.
std::vector<uint8_t> unpremultiplied(std::vector<uint8_t> px) {
    // Testing i + 3 keeps a trailing partial pixel from being read past the end.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        // Alpha 0 would divide by zero, and at 255 the colours are already the same in both forms.
        if (a == 0 || a == 255) continue;
        // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap is for a channel larger than its alpha, such as 200 at alpha 100, which would
        // give 510 and wrap in a byte.
        for (int c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(std::min(255u, (px[i + c] * 255u + a / 2) / a));
    }
    return px;
}

util::Result<render::Renderer> headless_renderer() {
    auto gpu = TRY(render::gpu::Gpu::headless());
    return render::Renderer::create(std::move(gpu));
}

// A private work folder from mkdtemp, removed with its content on scope exit.
class WorkDir {
public:
    static util::Result<WorkDir> create() {
        // An empty TMPDIR counts as unset, as it would otherwise put the folder in the current
        // directory.
        const char* tmp = std::getenv("TMPDIR");
        fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
        // mkdtemp replaces the X characters in place, so the template must be a writable string.
        // After the call it holds the real folder name.
        std::string templ = (base / "vellamor-check-background-XXXXXX").string();
        if (!::mkdtemp(templ.data()))
            return util::fail(util::os_error(errno).context("creating a work folder in " + base.string()));
        return WorkDir(fs::path(templ));
    }
    // The source is left with an empty path, which its destructor takes as nothing to remove.
    // Without that, moving the object out of create() could delete the folder while it is in use.
    // Declaring this constructor also rules out copies, so one object owns the folder.
    WorkDir(WorkDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // The error code overload keeps the destructor from throwing. A folder that cannot be
        // removed is left without a message.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit WorkDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

}  // namespace

util::Status frame_cmd(const Cmd::Frame& c) {
    TRY(check_frame_numbers(c.time, c.height));
    Loaded in = TRY(load_for_frames(c.project, c.synthetic));
    // The JSON changes are merged into the project in memory only, and the package on disk is not
    // written.
    if (c.style) in.project = TRY(project::model::merge_project_json(in.project, *c.style));
    auto renderer = TRY(headless_renderer());
    auto frame = TRY(render_frame(renderer, in, c.time, c.height));
    // Only the pixel buffer is moved out, so the width and height can still be read for the
    // message below.
    TRY(write_image(c.output, frame.image.width, frame.image.height, unpremultiplied(std::move(frame.image.pixels))));
    out(fmt::format("{} ({}x{}, source {:.0f} ms)\n", c.output.string(), frame.image.width, frame.image.height,
                    frame.source_ms));
    return {};
}

util::Status check_background_cmd(const Cmd::CheckBackground& c) {
    TRY(check_frame_numbers(c.time, c.height));
    Loaded in = TRY(load_for_frames(c.project, c.synthetic));
    // A copy, because render_style overwrites the style inside the loaded project on every call.
    const project::model::Style base = in.project.style;

    std::vector<render::bgcheck::Outcome> outcomes;
    {
        // The folder and its checkerboard must outlive the run that draws with them. The block
        // ends before the results are printed, and the folder is removed then, also when a step
        // fails.
        auto work = TRY(WorkDir::create());
        const fs::path checker = work.path() / "checker.png";
        TRY(render::bgcheck::checkerboard(checker));
        // One renderer serves all the styles, so the GPU is set up once.
        auto renderer = TRY(headless_renderer());
        auto render_style = [&](const project::model::Style& s) -> util::Result<render::Image> {
            in.project.style = s;
            auto f = TRY(render_frame(renderer, in, c.time, c.height));
            return std::move(f.image);
        };
        outcomes = TRY(render::bgcheck::run(base, project::utf8_lossy(checker.native()), render_style));
    }

    std::size_t failed = 0;
    for (const auto& o : outcomes) {
        // Both values are fractions and are multiplied by 100 for printing: 0.0125 appears as
        // 1.25%.
        const bool ok = o.changed >= o.needs;  // NaN fails
        if (!ok) ++failed;
        out(fmt::format("{} {:<22} {:>6.2f}% changed (needs {:.2f}%)\n", ok ? "ok  " : "FAIL", o.label,
                        o.changed * 100.0, o.needs * 100.0));
    }
    // The verdict comes after every setting has its own line, so one failure does not hide the
    // others.
    if (failed) return util::failf("{} of {} background settings made no visible change", failed, outcomes.size());
    out(fmt::format("all {} background settings change the frame\n", outcomes.size()));
    return {};
}

}  // namespace cli
