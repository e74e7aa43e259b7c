#include "app/shell/window.h"

#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/editor/response.h"
#include "app/kit/context.h"
#include "app/shell/app.h"
#include "app/shell/gui.h"
#include "app/shell/input_pass.h"
#include "app/shell/pacing.h"
#include "app/shell/theme.h"
#include "platform/x11_window.h"
#include "util/env.h"

namespace app {

namespace {

// Hands a key press to the widget kit's ordered list of the frame's presses
// (the GUI itself keeps only which keys are down).
void record_key(const SDL_Keysym& k) {
    uint8_t mods = 0;
    if (k.mod & KMOD_CTRL) mods |= widgets::mods::Ctrl;
    if (k.mod & KMOD_SHIFT) mods |= widgets::mods::Shift;
    if (k.mod & KMOD_ALT) mods |= widgets::mods::Alt;
    if (k.mod & KMOD_GUI) mods |= widgets::mods::Super;
    widgets::key_pressed(int(k.scancode), mods);
}

// Frames drawn after an input event: the GUI shows the effect of input one
// frame late (hover, popups), so a burst of two settles it.
constexpr int kSettleFrames = 2;

// Hands the window's queued input to its GUI context for one pass: the
// events that the GUI sees apart in one state (input_pass.h). True when
// events are left for a later pass.
bool feed_pass(Win& w) {
    ImGui::SetCurrentContext(w.ctx);
    ImGuiIO& io = ImGui::GetIO();
    w.pointer.pressed = 0;
    input_pass::Cutter pass;
    while (!w.input.empty()) {
        SDL_Event& e = w.input.front();
        w.redo_keys.map(e, io.WantTextInput);
        if (pass.ends_before(e)) break;
        pass.take(e);
        ImGui_ImplSDL2_ProcessEvent(&e);
        switch (e.type) {
            case SDL_MOUSEMOTION:
                w.pointer.position = ImVec2(float(e.motion.x), float(e.motion.y));
                w.pointer.held = e.motion.state;
                break;
            case SDL_MOUSEBUTTONDOWN:
                w.pointer.position = ImVec2(float(e.button.x), float(e.button.y));
                w.pointer.held |= SDL_BUTTON(e.button.button);
                w.pointer.pressed |= SDL_BUTTON(e.button.button);
                w.pressed = true;
                break;
            case SDL_MOUSEBUTTONUP:
                w.pointer.position = ImVec2(float(e.button.x), float(e.button.y));
                w.pointer.held &= ~uint32_t(SDL_BUTTON(e.button.button));
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The toolkit's adapter reads the modifiers held now, which
                // for queued events may be later ones: a key goes with those
                // it was pressed with.
                const uint8_t m = input_pass::modifiers(e.key);
                io.KeyCtrl = (m & 1) != 0;
                io.KeyShift = (m & 2) != 0;
                io.KeyAlt = (m & 4) != 0;
                io.KeySuper = (m & 8) != 0;
                if (e.type == SDL_KEYDOWN) {
                    record_key(e.key.keysym);
                    w.pressed = true;
                }
                break;
            }
            default: break;
        }
        w.input.pop_front();
        // Counted from the pass that hands the event over, not from its
        // arrival: a click whose press and release came together takes two
        // passes, and the frame after the release must still be drawn.
        w.settle = std::max(w.settle, kSettleFrames);
    }
    return !w.input.empty();
}

// Set when a title-bar strip starts a drag during a GUI pass; the redraw pass
// that drew it starts the window manager's move.
bool g_drag = false;

void crosshair(bool wanted) {
    // The GUI toolkit has no crosshair: while a view wants it, the toolkit's
    // adapter leaves the pointer alone and SDL shows its own crosshair.
    static SDL_Cursor* cross = nullptr;
    ImGuiIO& io = ImGui::GetIO();
    if (wanted) {
        if (!cross) cross = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
        if (cross) SDL_SetCursor(cross);
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    } else {
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    }
}

ImVec4 clear_colour(const Win& w) {
    if (w.overlay) return ImVec4(0, 0, 0, 0);
    return w.dark ? ImVec4(0x2B / 255.0f, 0x2B / 255.0f, 0x2D / 255.0f, 1) : ImVec4(0xF6 / 255.0f, 0xF6 / 255.0f, 0xF6 / 255.0f, 1);
}

// The usable part (work area) of the display a window is on; none when SDL
// cannot say.
std::optional<SDL_Rect> usable_bounds(SDL_Window* window) {
    int index = SDL_GetWindowDisplayIndex(window);
    if (index < 0) index = 0;
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(index, &area) != 0 || area.w <= 0 || area.h <= 0) return std::nullopt;
    return area;
}

}  // namespace

Fit fit_window(SDL_Rect area, platform::x11win::Extents frame, SDL_Rect want, int min_width, int min_height,
               bool centre) {
    const int room_w = std::max(1, area.w - frame.left - frame.right);
    const int room_h = std::max(1, area.h - frame.top - frame.bottom);
    Fit f;
    f.client.w = std::clamp(want.w, 1, room_w);
    f.client.h = std::clamp(want.h, 1, room_h);
    f.min_width = std::min(min_width, room_w);
    f.min_height = std::min(min_height, room_h);
    const int left = area.x + frame.left, top = area.y + frame.top;
    if (centre) {
        f.client.x = left + (room_w - f.client.w) / 2;
        f.client.y = top + (room_h - f.client.h) / 2;
    } else {
        f.client.x = std::clamp(want.x, left, left + room_w - f.client.w);
        f.client.y = std::clamp(want.y, top, top + room_h - f.client.h);
    }
    return f;
}

float scale_of(void* xdisplay) {
    const auto dpi = platform::x11win::xft_dpi(xdisplay);
    if (!dpi) return 1.0f;
    const float s = float(*dpi / 96.0);
    return s < 0.5f ? 0.5f : s > 8.0f ? 8.0f : s;
}

Win::~Win() {
    if (gpu) (void)gpu->make_current();
    if (ctx) gui::destroy(ctx, window != nullptr);
    surface.reset();
    if (window) SDL_DestroyWindow(window);
}

util::Result<std::unique_ptr<Win>> make_window(const WindowAttrs& attrs, std::optional<render::gpu::Gpu>& gpu,
                                               bool dark) {
    auto w = std::make_unique<Win>();
    w->overlay = attrs.overlay;
    w->dark = dark;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    flags |= attrs.overlay || attrs.popup ? (SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR)
                                          : SDL_WINDOW_RESIZABLE;
    // An overlay gets a visual with alpha where a compositing manager runs,
    // so it is see-through; without one an alpha visual would only show
    // black, and the pickers paint a picture of the screen instead.
    std::optional<std::string> visual_hint;
    if (attrs.overlay && platform::x11win::compositing(nullptr))
        if (auto v = platform::x11win::argb_visual(nullptr)) visual_hint = std::to_string(*v);
    w->translucent = visual_hint.has_value();
    if (visual_hint) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, visual_hint->c_str());
    const SDL_Rect place = attrs.place.value_or(SDL_Rect{int(SDL_WINDOWPOS_CENTERED), int(SDL_WINDOWPOS_CENTERED),
                                                         int(attrs.width), int(attrs.height)});
    w->window = SDL_CreateWindow(attrs.title.c_str(), place.x, place.y, place.w, place.h, flags);
    if (visual_hint) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, "");
    if (!w->window) return util::fail(util::Error(SDL_GetError()).context("create window"));
    w->id = SDL_GetWindowID(w->window);
    auto native = platform::x11win::native_of(w->window);
    if (!native) return util::fail(util::Error("the window is not an X11 window").context("create window"));
    w->xdisplay = native->display;
    w->xid = native->window;
    if (attrs.override_redirect) platform::x11win::set_override_redirect(w->xdisplay, w->xid);

    // Sizes are in points; the window system counts pixels.
    w->scale = scale_of(w->xdisplay);
    const int want_w = int(attrs.width * w->scale + 0.5f), want_h = int(attrs.height * w->scale + 0.5f);
    w->framed = !attrs.place && !attrs.overlay && !attrs.popup;
    if (attrs.min_width > 0 && attrs.min_height > 0) {
        w->min_width = int(attrs.min_width * w->scale + 0.5f);
        w->min_height = int(attrs.min_height * w->scale + 0.5f);
    }
    if (w->framed) {
        // At most the work area's size with the frame the window manager
        // will draw, centred in it; a small screen lowers the smallest size
        // too, so the window still fits.
        const auto frame =
            platform::x11win::request_frame_extents(w->xdisplay, w->xid).value_or(platform::x11win::Extents{});
        const SDL_Rect area = usable_bounds(w->window).value_or(SDL_Rect{0, 0, want_w, want_h});
        const Fit f = fit_window(area, frame, {0, 0, want_w, want_h}, w->min_width, w->min_height, true);
        SDL_SetWindowSize(w->window, f.client.w, f.client.h);
        if (f.min_width > 0 && f.min_height > 0) SDL_SetWindowMinimumSize(w->window, f.min_width, f.min_height);
        // The frame's corner: the window manager places the frame where an
        // unmapped window asks to be (north-west gravity), and SDL knows no
        // frame before the window is shown.
        SDL_SetWindowPosition(w->window, f.client.x - frame.left, f.client.y - frame.top);
    } else {
        if (!attrs.place) {
            SDL_SetWindowSize(w->window, want_w, want_h);
            SDL_SetWindowPosition(w->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        if (w->min_width > 0 && w->min_height > 0) SDL_SetWindowMinimumSize(w->window, w->min_width, w->min_height);
    }

    if (!gpu) {
        auto made = render::gpu::Gpu::windowed(w->xdisplay);
        if (!made) return util::fail(std::move(made).error());
        gpu = std::move(*made);
    }
    w->gpu = gpu;
    w->surface = TRY(platform::egl::create_window_surface(gpu->device(), w->xid,
                                                          platform::x11win::visual_of(w->xdisplay, w->xid)));
    TRY(platform::egl::bind(gpu->device(), *w->surface));
    int pw = 1, ph = 1;
    SDL_GetWindowSize(w->window, &pw, &ph);
    w->width = uint32_t(pw < 1 ? 1 : pw);
    w->height = uint32_t(ph < 1 ? 1 : ph);
    w->ctx = gui::create(w->window, dark, w->scale);
    return w;
}

Win* App::main_window() const {
    if (main) return main.get();
    // During its own redraw pass the main window is outside `main`.
    if (current_ && !current_->overlay) return current_;
    return nullptr;
}

bool App::main_visible() const {
    Win* w = main_window();
    if (!w) return false;
    const Uint32 flags = SDL_GetWindowFlags(w->window);
    return (flags & SDL_WINDOW_SHOWN) && !(flags & SDL_WINDOW_MINIMIZED);
}

void App::show_main() {
    if (!loop) return;
    if (!main_window()) {
        WindowAttrs attrs;
        attrs.title = "Vellamor";
        attrs.min_width = kMainMinWidth;
        attrs.min_height = kMainMinHeight;
        const auto look = theme::read_appearance();
        auto w = make_window(attrs, gpu, look.dark);
        if (!w) {
            fatal = std::move(w).error();
            loop->exit();
            return;
        }
        main = std::move(*w);
    }
    Win* w = main_window();
    SDL_ShowWindow(w->window);
    keep_inside_workarea(*w);
    // Test runs leave the focus where it is.
    if (!test_run()) SDL_RaiseWindow(w->window);
    loop->request_redraw(w->id);
}

void App::hide_main() {
    if (Win* w = main_window()) SDL_HideWindow(w->window);
}

void App::set_title(const std::string& title) {
    if (Win* w = main_window()) SDL_SetWindowTitle(w->window, title.c_str());
}

void App::redraw_all() {
    if (!loop) return;
    if (main) loop->request_redraw(main->id);
    for (auto& o : overlays) loop->request_redraw(o->id);
}

void App::window_event(EventLoop& ev_loop, WindowId id, const WindowEvent& event) {
    using K = WindowEvent::Kind;
    Win* w = nullptr;
    const bool is_main = main && main->id == id;
    if (is_main) {
        w = main.get();
        if (event.kind == K::Occluded) {
            occluded = event.occluded;
            services.capture->update_live(*this);
        } else if (event.kind == K::CloseRequested) {
            if (editor) editor->save();
            push(Cmd::Quit{});
            return;
        }
    } else {
        for (auto& o : overlays)
            if (o->id == id) w = o.get();
        if (!w) {
            // The record bar and its tooltip handle their own windows.
            services.capture->window_event(id, event);
            return;
        }
        if (event.kind == K::CloseRequested) {
            pick.done = true;
            pick.windows.reset();
            overlays.clear();
            push(Cmd::ShowWindow{});
            return;
        }
    }
    if (event.kind == K::RedrawRequested) {
        redraw(ev_loop, id);
        return;
    }
    switch (event.kind) {
        case K::Input: {
            w->input.push_back(event.sdl);
            w->settle = kSettleFrames;
            ev_loop.request_redraw(id);
            break;
        }
        case K::Resized: {
            int pw = 1, ph = 1;
            SDL_GetWindowSize(w->window, &pw, &ph);
            w->width = uint32_t(pw < 1 ? 1 : pw);
            w->height = uint32_t(ph < 1 ? 1 : ph);
            ev_loop.request_redraw(id);
            break;
        }
        case K::ThemeChanged: {
            const auto look = theme::read_appearance();
            theme::ACCENT = look.accent;
            w->dark = look.dark;
            ImGui::SetCurrentContext(w->ctx);
            theme::apply(look.dark, w->scale);
            ev_loop.request_redraw(id);
            break;
        }
        case K::DroppedFile: {
            // While idle the main view opens drops (once); during a recording
            // it leaves them, and a package is opened through the queue.
            if (recorder.kind != RecState::Kind::Idle && event.path.extension() == ".vellamor")
                push(Cmd::Open{event.path});
            w->dropped.push_back(event.path);
            ev_loop.request_redraw(id);
            break;
        }
        case K::Occluded: ev_loop.request_redraw(id); break;
        default: break;
    }
}

void App::redraw(EventLoop& ev_loop, WindowId id) {
    std::unique_ptr<Win> w;
    if (main && main->id == id) {
        w = std::move(main);
    } else {
        for (auto it = overlays.begin(); it != overlays.end(); ++it)
            if ((*it)->id == id) {
                w = std::move(*it);
                overlays.erase(it);
                break;
            }
    }
    if (!w) return;
    const bool is_main = !w->overlay;
    if (is_main) {
        splash.on_screen = platform::x11win::on_screen(w->xdisplay, w->xid);
        const bool full = platform::x11win::is_fullscreen(w->xdisplay, w->xid);
        theme::FULLSCREEN = full;
        theme::FULLSCREEN_DISPLAY = full ? uint32_t(SDL_GetWindowDisplayIndex(w->window) + 1) : 0;
    }
    bool keep = true;
    if (gpu && platform::egl::bind(gpu->device(), *w->surface)) {
        const bool more_input = feed_pass(*w);
        if (is_main) {
            ImGui::SetCurrentContext(w->ctx);
            gui::set_space_presses(!editor);
        }
        gui::begin_window_frame(w->ctx, w->window, w->scale, &w->pointer);
        current_ = w.get();
        if (is_main) {
            // A change that came without input (a request's end, a save
            // error) is settled like input: windows that fit their content
            // take their new size in the frame after.
            if (shown_state() != drawn_state) w->settle = std::max(w->settle, kSettleFrames);
            draw_main();
            drawn_state = shown_state();
            crosshair(editor::take_crosshair());
        } else {
            draw_overlay(w->display);
            keep = !pick.done;
        }
        current_ = nullptr;
        w->pressed = false;
        w->dropped.clear();
        gui::render(w->width, w->height, clear_colour(*w));
        if (auto st = platform::egl::present(*w->surface, true); !st)
            std::fprintf(stderr, "vellamor: %s\n", st.error().joined().c_str());
        std::optional<double> again = gui::repaint_request();
        if (w->settle > 0 && --w->settle > 0) again = again ? std::min(*again, 0.016) : 0.016;
        if (ImGui::GetIO().WantTextInput) again = again ? std::min(*again, 0.5) : 0.5;
        if (more_input) again = 0.0;
        w->redraw_at.reset();
        if (again && *again < 60.0)
            w->redraw_at = now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*again));
    }
    if (g_drag) {
        g_drag = false;
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        platform::x11win::start_move(w->xdisplay, w->xid, x, y);
    }
    (void)ev_loop;
    if (is_main) main = std::move(w);
    else if (keep) overlays.push_back(std::move(w));
}

void show_window(Win& w) { SDL_ShowWindow(w.window); }

void keep_inside_workarea(Win& w) {
    if (!w.framed) return;
    if ((SDL_GetWindowFlags(w.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) ||
        platform::x11win::is_fullscreen(w.xdisplay, w.xid))
        return;
    SDL_PumpEvents();  // SDL learns the frame and the place the window manager gave
    const auto area = usable_bounds(w.window);
    const auto at = platform::x11win::origin(w.xdisplay, w.xid);
    if (!area || !at) return;
    const auto frame = platform::x11win::frame_extents(w.xdisplay, w.xid).value_or(platform::x11win::Extents{});
    int pw = 1, ph = 1;
    SDL_GetWindowSize(w.window, &pw, &ph);
    const SDL_Rect now{at->first, at->second, pw, ph};
    const Fit f = fit_window(*area, frame, now, w.min_width, w.min_height, false);
    if (f.client.x == now.x && f.client.y == now.y && f.client.w == pw && f.client.h == ph) return;
    int min_w = 0, min_h = 0;
    SDL_GetWindowMinimumSize(w.window, &min_w, &min_h);
    if (f.min_width > 0 && f.min_height > 0 && (f.min_width != min_w || f.min_height != min_h))
        SDL_SetWindowMinimumSize(w.window, f.min_width, f.min_height);
    if (f.client.w != pw || f.client.h != ph) SDL_SetWindowSize(w.window, f.client.w, f.client.h);
    SDL_SetWindowPosition(w.window, f.client.x, f.client.y);
}

bool feed_window(Win& w, const WindowEvent& event) {
    using K = WindowEvent::Kind;
    if (event.kind == K::Input) {
        w.input.push_back(event.sdl);
        w.settle = kSettleFrames;
        return true;
    }
    if (event.kind == K::Resized) {
        int pw = 1, ph = 1;
        SDL_GetWindowSize(w.window, &pw, &ph);
        w.width = uint32_t(pw < 1 ? 1 : pw);
        w.height = uint32_t(ph < 1 ? 1 : ph);
        return true;
    }
    return event.kind == K::Occluded || event.kind == K::ThemeChanged;
}

std::optional<double> paint_window(Win& w, const render::gpu::Gpu& gpu, ImVec4 clear, const std::function<void()>& body) {
    if (!platform::egl::bind(gpu.device(), *w.surface)) return std::nullopt;
    // Input left for later passes keeps the window settling until it is all in.
    if (feed_pass(w)) w.settle = std::max(w.settle, 2);
    gui::begin_window_frame(w.ctx, w.window, w.scale, &w.pointer);
    body();
    w.pressed = false;
    gui::render(w.width, w.height, clear);
    if (auto st = platform::egl::present(*w.surface, true); !st)
        std::fprintf(stderr, "vellamor: %s\n", st.error().joined().c_str());
    std::optional<double> again = gui::repaint_request();
    if (w.settle > 0 && --w.settle > 0) again = again ? std::min(*again, 0.016) : 0.016;
    return again;
}

void toolbar_drag(ImVec2 min, ImVec2 max) {
    if (max.x <= min.x || max.y <= min.y) return;
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID("drag");
    ImGui::InvisibleButton("drag", ImVec2(max.x - min.x, max.y - min.y));
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 3.0f)) g_drag = true;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) push(Cmd::ShowWindow{});
    ImGui::PopID();
    ImGui::SetCursorScreenPos(keep);
}

}  // namespace app
