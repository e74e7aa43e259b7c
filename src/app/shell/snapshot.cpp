/*
 * Draws the application's own views without a window and returns the pixels, and measures how fast
 * the editor's preview delivers frames. For a picture, the shot is turned into a scene that is
 * drawn in several passes, with pauses so that workers can deliver thumbnails, masks and preview
 * frames. Only the last pass is rendered into the texture that is read back. GL work needs the GPU
 * context current, so it is made current again before such steps.
 */
#include "app/shell/snapshot.h"

#include <GLES3/gl3.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop/feedback.h"
#include "app/editor/editor.h"
#include "app/editor/sharewin.h"
#include "app/editor/window_view.h"
#include "app/home/start_view.h"
#include "app/shell/editor_bar.h"
#include "app/shell/gui.h"
#include "app/shell/gui_texture.h"
#include "app/shell/splash.h"
#include "app/shell/theme.h"
#include "app/shell/whatsnew.h"
#include "project/settings.h"
#include "capture/preview.h"
#include "render/gpu.h"
#include "synth/synth.h"
#include "util/num.h"

namespace app::snapshot {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The GUI context of one call, destroyed with it (the GPU context current).
class Context {
public:
    // Keeps a reference to the GPU, which therefore has to outlive this object.
    Context(const render::gpu::Gpu& gpu, bool dark) : gpu_(gpu) { ctx_ = gui::create(nullptr, dark, kPixelsPerPoint); }
    ~Context() {
        (void)gpu_.make_current();
        gui::destroy(ctx_, false);
    }
    ImGuiContext* get() const { return ctx_; }

private:
    const render::gpu::Gpu& gpu_;
    ImGuiContext* ctx_ = nullptr;
};

// Everything a pass draws from.
struct Scene {
    // Refers to the shot and the GPU without owning them; both must outlive the scene.
    Scene(const Shot& sh, const render::gpu::Gpu& g) : shot(sh), gpu(g) {}
    const Shot& shot;
    const render::gpu::Gpu& gpu;
    home::Settings settings = home::Settings::defaults();
    std::vector<home::ProjectEntry> recents;
    home::Devices devices;
    home::Thumbs thumbs;
    home::LiveView live;
    // Lets draw_pass open the recent-recordings popup once, in pass 1, instead of in every pass.
    int pass = 0;
    // Owned by render(); null means that the start view is drawn.
    editor::Editor* editor = nullptr;
    std::shared_ptr<render::gpu::Texture> mark;
    whatsnew::Sheet whats_new;
    std::optional<feedback::Form> feedback;
};

// The feedback form's sample report.
constexpr const char* kFeedbackSource = "snapshot";
constexpr const char* kFeedbackMessage = "The playhead jumps when I drag a clip near the end.";
constexpr const char* kFeedbackSession = "editor, project \"Demo\", 8 slices, 7 zooms, 1 mask";

// Builds one GUI frame, between the frame's begin and its render. A splash is drawn alone;
// otherwise the editor or the start view comes first and the feedback form and news sheet are
// shown after it.
void draw_pass(Scene& s) {
    if (s.shot.splash && s.mark) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        splash::paint(ImGui::GetBackgroundDrawList(), vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                      gui::texture_id(*s.mark), *s.shot.splash, false);
        return;
    }
    if (s.editor) {
        // The harness shares nothing: its window's links and copies go nowhere.
        home::Chrome bar{HomeAction{}, s.settings, s.devices, s.recents, s.thumbs};
        editor::Chrome chrome;
        // Has to run before editor::ui, which receives the filled chrome.
        lend_title_bar(chrome, bar);
        chrome.account.emplace(sharewin::Account{s.settings, [] {}});
        chrome.share_services = {[](std::string_view) {}, [](std::string_view) {}};
        editor::ui(*s.editor, chrome);
    } else {
        (void)home::start_view(s.settings, s.devices, s.recents, s.thumbs, std::nullopt, s.live);
        // The title's recent-recordings popup, opened as a click on the title would.
        if (s.shot.recents && s.pass == 1)
            if (ImGuiWindow* toolbar = ImGui::FindWindowByName("start-toolbar"))
                ImGui::OpenPopupEx(toolbar->GetID("recent-recordings"));
    }
    if (s.feedback) s.feedback->show();
    if (s.shot.whats_new) {
        // Set again in every pass, so the sheet is open whatever the previous pass did to it.
        s.whats_new.open = true;
        s.whats_new.updated = false;
        s.whats_new.show();
    }
}

// The window the Window source shows when the display has none of its own:
// a long label, cut off in the list.
home::WindowEntry sample_window() {
    home::WindowEntry w;
    w.id = 1;
    w.width = 1280;
    w.height = 800;
    w.display_width = 2560;
    w.display_height = 1440;
    w.label = "Notebook \u2014 Quarterly planning notes for the design, product and support reviews (draft 3).md";
    return w;
}

// The synthetic camera picture: a face-coloured oval on a dark gradient.
std::vector<uint8_t> synthetic_camera(uint32_t width, uint32_t height) {
    std::vector<uint8_t> px(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t col = 0; col < width; ++col) {
            // The oval is centred across the width but fixed at row 200, which suits the 640×480
            // picture made below.
            const double x = double(col) - double(width) / 2, dy = double(y) - 200;
            uint8_t* p = px.data() + (size_t(y) * width + col) * 4;
            // 12100 is 110 squared, so the oval reaches 110 pixels to each side. Dividing by 1.4
            // stretches it to about 130 pixels up and down. At row 200 of a 640-pixel picture,
            // column 429 is inside and column 430, exactly 110 away, is not.
            if (x * x + dy * dy / 1.4 < 12100) {
                p[0] = 224, p[1] = 182, p[2] = 150;
            } else {
                // Red climbs by one every eight rows: 60 at the top and 119 at row 479. The sum
                // fits a byte up to row 1567.
                p[0] = uint8_t(y / 8 + 60), p[1] = 80, p[2] = 110;
            }
            p[3] = 255;
        }
    return px;
}

// The start view's live preview for the shot (the GUI context and the GPU
// current): the synthetic screen and camera with sample levels, or a frame
// of the display.
util::Status make_live(Scene& s) {
    constexpr uint32_t kScreenW = 1440, kScreenH = 900, kCameraW = 640, kCameraH = 480;
    // The caller must have checked that `live` is set. Any text other than "synthetic" takes the
    // display path.
    if (*s.shot.live == "synthetic") {
        std::vector<uint8_t> screen = synth::screen_bgra(kScreenW, kScreenH, 0);
        // The synthetic screen comes as BGRA and the texture takes RGBA, so blue and red trade
        // places in each pixel.
        for (size_t i = 0; i + 3 < screen.size(); i += 4) std::swap(screen[i], screen[i + 2]);
        auto preview = TRY(gui::make_texture("live-preview", kScreenW, kScreenH, screen));
        auto camera = TRY(gui::make_texture("camera-preview", kCameraW, kCameraH, synthetic_camera(kCameraW, kCameraH)));
        // Microphone and camera are switched on to go with the sample level and picture set below.
        s.settings.mic = true;
        s.settings.camera = true;
        // The size is in points: 1440×900 pixels at 2 pixels per point are shown as 720×450.
        s.live.preview = home::LiveImage{preview, ImVec2(kScreenW / kPixelsPerPoint, kScreenH / kPixelsPerPoint)};
        s.live.camera = home::LiveImage{camera, ImVec2(kCameraW, kCameraH)};
        s.live.system_level = 0.3f;
        s.live.mic_level = 0.6f;
        return {};
    }
    auto running = TRY(capture::preview::LivePreview::start(capture::preview::Display{0}, 1280, 10, false, [] {}));
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::optional<capture::preview::RgbaFrame> frame;
    // Looks for a frame before it checks the time, so one that is ready is taken even at the
    // deadline. Otherwise it tries every 50 ms for 5 s.
    while (!(frame = running.take_frame())) {
        if (std::chrono::steady_clock::now() >= until) return util::fail("no live preview frame");
        std::this_thread::sleep_for(50ms);
    }
    auto preview = TRY(gui::make_texture("live-preview", frame->width, frame->height, frame->pixels));
    s.live.preview = home::LiveImage{
        preview, ImVec2(float(frame->width) / kPixelsPerPoint, float(frame->height) / kPixelsPerPoint)};
    return {};
}

// An unknown kind, or a project without such an item, leaves the selection as it was.
void select_first(editor::Editor& ed, const std::string& kind) {
    const auto& t = ed.project.timeline;
    if (kind == "slice" && !t.slices.empty()) ed.selection = editor::Selection::slice(t.slices.front().id);
    else if (kind == "zoom" && !t.zooms.empty()) ed.selection = editor::Selection::zoom(t.zooms.front().id);
    else if (kind == "mask" && !t.masks.empty()) ed.selection = editor::Selection::mask(t.masks.front().id);
}

void wait_for_peaks(editor::Editor& ed) {
    if (!ed.peaks) return;
    std::unique_lock lock(ed.peaks->mutex);
    // Returns at once when the peaks are already there. After 1 s the picture is drawn without
    // them, which is not an error.
    ed.peaks->ready.wait_for(lock, 1s, [&] { return ed.peaks->value.has_value(); });
}

// Draws the finished pass into a new texture and reads it back, top row first.
util::Result<Picture> read_pass(const render::gpu::Gpu& gpu, uint32_t w, uint32_t h, bool dark) {
    auto target = TRY(render::gpu::Texture::create(gpu, w, h, 1, false, "snapshot"));
    // Framebuffer objects belong to the context they were made in, so the right one must be
    // current before glGenFramebuffers.
    TRY(gpu.make_current());
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->name(), 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // An incomplete framebuffer skips the drawing but not the clean-up; the error is returned only
    // after the framebuffer has been deleted.
    if (complete) {
        const ImVec4 clear = dark ? ImVec4(43 / 255.0f, 43 / 255.0f, 45 / 255.0f, 1)
                                  : ImVec4(246 / 255.0f, 246 / 255.0f, 246 / 255.0f, 1);
        // render() leaves its last GUI frame open, and this call draws it.
        gui::render(w, h, clear);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    if (!complete) return util::fail("the snapshot texture cannot be drawn into");
    auto rows = TRY(render::gpu::read_texture(gpu, *target, w, h));
    // The GUI draws with the framebuffer's origin at the bottom left.
    Picture p{w, h, std::vector<uint8_t>(rows.size())};
    // Four bytes per pixel. For a picture 1680 rows high, row 0 of the result is copied from row
    // 1679 of the texture, row 1 from row 1678, and so on.
    const size_t stride = size_t(w) * 4;
    for (uint32_t y = 0; y < h; ++y)
        std::copy_n(rows.data() + size_t(h - 1 - y) * stride, stride, p.rgba.data() + size_t(y) * stride);
    return p;
}

}  // namespace

util::Result<Picture> render(const Shot& shot) {
    auto gpu = TRY(render::gpu::Gpu::headless());
    // Rounded down: 1320 points give 2640 pixels, and 100.3 points give 200. Zero sizes and sizes
    // beyond the GPU's limit are refused before anything is allocated.
    const uint32_t w = util::sat_cast<uint32_t>(std::floor(double(shot.width) * kPixelsPerPoint));
    const uint32_t h = util::sat_cast<uint32_t>(std::floor(double(shot.height) * kPixelsPerPoint));
    if (w == 0 || h == 0) return util::failf("a snapshot of {}×{} pixels is empty", w, h);
    if (w > gpu.max_texture_size() || h > gpu.max_texture_size())
        return util::failf("a snapshot of {}×{} pixels is larger than the GPU's largest texture side of {} pixels", w,
                           h, gpu.max_texture_size());
    Context ctx(gpu, shot.dark);
    Scene s(shot, gpu);

    // Declared after the GPU, the GUI context and the scene, so on every return the editor is
    // destroyed before them.
    std::unique_ptr<editor::Editor> ed;
    // A splash shot shows nothing else, so its project is not opened.
    if (shot.project && !shot.splash) {
        ed = TRY(editor::Editor::open(*shot.project, gpu));
        ed->new_recording_banner = shot.fresh;
        ed->export_state.sheet_open = shot.export_sheet;
        ed->share.open = shot.share;
        if (shot.tab) ed->inspector_tab = editor::InspectorTab(*shot.tab);
        if (shot.select) select_first(*ed, *shot.select);
        ed->seek(shot.at);
        wait_for_peaks(*ed);
        s.editor = ed.get();
    }
    s.settings.apply_output_dir_env();
    s.devices = home::Devices::load();
    if (shot.window) {
        s.settings.source = home::SourceKind::Window;
        // With no other window on the display, the picture still shows one chosen.
        if (s.devices.windows.empty()) s.devices.windows.resize(1, sample_window());
        // The list holds at least one entry here, because an empty one has just been given the
        // sample.
        s.settings.window = s.devices.windows.front().id;
    }
    s.recents = home::scan_projects(s.settings.dir());
    if (shot.live && !ed && !shot.splash) {
        TRY(gpu.make_current());
        ImGuiContext* previous = ImGui::GetCurrentContext();
        // make_live creates GUI textures and needs this context current. Its result is held in a
        // variable rather than passed through TRY, so the previous context is restored on failure
        // too.
        ImGui::SetCurrentContext(ctx.get());
        auto made = make_live(s);
        ImGui::SetCurrentContext(previous);
        if (!made) return util::fail(std::move(made.error()));
    }
    if (shot.splash) s.mark = TRY(splash::mark_texture(gpu));
    if (shot.feedback) {
        s.feedback.emplace();
        // The form is filled with fixed sample texts.
        s.feedback->open(kFeedbackSource, kFeedbackMessage, feedback::diagnostics(std::nullopt, kFeedbackSession));
    }

    for (int i = 0; i < kPasses; ++i) {
        auto pause = 20ms;
        // The library's thumbnails come from a worker: give it time before the last passes.
        if (i == 4) pause = (shot.recents || (!ed && !s.recents.empty())) ? 5000ms : ed ? 600ms : 300ms;
        std::this_thread::sleep_for(pause);
        if (i == 4 && ed) {
            ed->tick();
            const auto until = std::chrono::steady_clock::now() + 30s;
            // Mask scanning gets up to 30 s, with a tick every 50 ms. After that the picture is
            // drawn with whatever is there.
            while (ed->mask_watch && ed->mask_watch->scanning() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(50ms);
                ed->tick();
            }
        }
        // An editor frame asked for in one pass arrives for a later one.
        if (ed && ed->preview) ed->preview->wait_idle(2000);
        TRY(gpu.make_current());
        // The GUI is told fixed time steps, not the real pauses. The seven passes after the first
        // add 0.1 s each, so its animations move on by 0.7 s in every run.
        gui::begin_headless_frame(ctx.get(), ImVec2(shot.width, shot.height), kPixelsPerPoint, i == 0 ? 1.0 / 60 : 0.1);
        s.pass = i;
        draw_pass(s);
        // The last frame stays open on purpose: read_pass renders it into its own texture.
        if (i + 1 < kPasses) {
            ImGui::Render();
        }
    }
    // Not unwrapped here, so the editor is closed even when reading back fails.
    auto picture = read_pass(gpu, w, h, shot.dark);
    if (ed) ed->close();
    return picture;
}

// Measures how many distinct preview frames reach a texture per second. Opening the editor and the
// first frame are not timed.
util::Result<double> bench_preview(const fs::path& package, uint32_t width, uint32_t height, uint32_t frames) {
    auto gpu = TRY(render::gpu::Gpu::headless());
    Context ctx(gpu, true);
    auto ed = TRY(editor::Editor::open(package, gpu));
    if (!ed->preview) return util::fail("the editor has no preview");
    if (auto problem = ed->preview->problem()) return util::fail(*problem);
    std::shared_ptr<render::gpu::Texture> texture;
    uint64_t delivered = 0;
    // The GUI's texture takes a finished frame, as the editor window shows it.
    auto upload = [&](const app::preview::PreviewFrame& frame) -> util::Status {
        // Made from the first frame's size. Later uploads write into the same texture, which works
        // because every draw asks for the same width and height.
        if (!texture) texture = TRY(render::gpu::Texture::create(gpu, frame.image.width, frame.image.height, 1,
                                                                 false, "editor-preview"));
        TRY(gpu.make_current());
        glBindTexture(GL_TEXTURE_2D, texture->name());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(frame.image.width), GLsizei(frame.image.height), GL_RGBA,
                        GL_UNSIGNED_BYTE, frame.image.pixels.data());
        ++delivered;
        return {};
    };
    // Waits for the frame asked for last.
    auto finish = [&]() -> util::Result<app::preview::PreviewFrame> {
        if (!ed->preview->wait_idle(60000)) return util::fail("the preview did not finish a frame within 60 s");
        // Being idle does not mean that there is a frame: rendering may have failed, and then the
        // preview's own problem is the error returned.
        auto frame = ed->preview->take();
        if (!frame) return util::fail(ed->preview->problem().value_or("the preview gave no frame"));
        return std::move(*frame);
    };
    // Warm-up: the first frame at 0.
    ed->preview->draw(0, width, height);
    TRY(upload(TRY(finish())));
    // Leaves the warm-up frame, and the creation of the texture with it, out of the rate.
    delivered = 0;
    // Then, like playback, the next frame is asked for as soon as the
    // previous one is back, and its upload overlaps the next render. A time on
    // the frame already asked for (the preview runs at its own frame rate)
    // asks for nothing new.
    const auto start = std::chrono::steady_clock::now();
    int64_t asked = ed->preview->scene().frame_index(0);
    bool in_flight = false;
    for (uint32_t i = 1; i <= frames; ++i) {
        // Times are in milliseconds, one sixtieth of a second apart, so 60 frames cover one second
        // of the project.
        const double t = double(i) * 16.666666666666668;
        const int64_t index = ed->preview->scene().frame_index(t);
        if (index == asked) continue;
        std::optional<app::preview::PreviewFrame> done;
        // At most one frame is in flight: the earlier one is taken out before the next draw is
        // asked for.
        if (in_flight) done = TRY(finish());
        ed->preview->draw(t, width, height);
        asked = index;
        in_flight = true;
        if (done) TRY(upload(*done));
    }
    // The loop uploads a frame only when a later one is requested, so the last one is collected
    // here.
    if (in_flight) TRY(upload(TRY(finish())));
    TRY(gpu.make_current());
    // GL may queue uploads and return early. Waiting for them puts their cost inside the measured
    // time.
    glFinish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ed->close();
    // Guards the division below. When no new frame was asked for but the clock moved, the rate is
    // 0.
    if (seconds <= 0) return util::fail("the clock did not move");
    return double(delivered) / seconds;
}

}  // namespace app::snapshot
