#include "app/shell/event_loop.h"

#include <cmath>

#include "app/shell/queue.h"
#include "platform/x11_window.h"

namespace app {

namespace {

// Milliseconds to wait for an instant: rounded up, so the loop never wakes
// just before its deadline and spins until it is reached.
int wait_ms(Instant deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const double ms = std::ceil(std::chrono::duration<double, std::milli>(left).count());
    return ms > 3'600'000 ? 3'600'000 : int(ms);
}

}  // namespace

WindowId event_window(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT: return e.window.windowID;
        case SDL_MOUSEMOTION: return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: return e.button.windowID;
        case SDL_MOUSEWHEEL: return e.wheel.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP: return e.key.windowID;
        case SDL_TEXTINPUT: return e.text.windowID;
        case SDL_TEXTEDITING: return e.edit.windowID;
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPBEGIN:
        case SDL_DROPCOMPLETE: return e.drop.windowID;
        default: return 0;
    }
}

util::Result<std::unique_ptr<EventLoop>> EventLoop::create() {
    // The application does not stop when its last window closes: the close
    // button quits through the command queue, which saves first.
    // The windows live on X11 (the platform layer reads their pixels and
    // talks to the window manager there); no other video driver will do.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return util::fail(util::Error(SDL_GetError()).context("creating the event loop"));
    std::unique_ptr<EventLoop> loop(new EventLoop());
    loop->wake_type_ = SDL_RegisterEvents(1);
    if (loop->wake_type_ == uint32_t(-1)) {
        SDL_Quit();
        return util::fail(util::Error("no user event left").context("creating the event loop"));
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    loop->deadline_ = Clock::now();
    return loop;
}

EventLoop::~EventLoop() {
    clear_proxy();
    SDL_FlushEvent(wake_type_);
    platform::x11win::release_windows_display();
    SDL_Quit();
}

std::function<void()> EventLoop::proxy() const {
    const uint32_t type = wake_type_;
    return [type] {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);  // a full queue or an ended loop drops it
    };
}

void EventLoop::run(Handler& handler) {
    handler.resumed(*this);
    while (!exit_) {
        SDL_Event e;
        const int timeout = redraws_.empty() ? wait_ms(deadline_) : 0;
        saw_close_ = false;
        const bool got = timeout > 0 ? SDL_WaitEventTimeout(&e, timeout) != 0 : SDL_PollEvent(&e) != 0;
        if (got) {
            dispatch(handler, e);
            while (!exit_ && SDL_PollEvent(&e)) dispatch(handler, e);
        }
        if (exit_) break;
        // Redraws asked for by this pass's events (and by the previous
        // about-to-wait), each once, in window order.
        std::set<WindowId> now;
        now.swap(redraws_);
        for (WindowId id : now) {
            WindowEvent ev;
            ev.kind = WindowEvent::Kind::RedrawRequested;
            handler.window_event(*this, id, ev);
            if (exit_) break;
        }
        if (exit_) break;
        handler.about_to_wait(*this);
    }
    handler.exiting(*this);
}

void EventLoop::dispatch(Handler& handler, const SDL_Event& e) {
    if (e.type == wake_type_) {
        handler.user_event(*this);
        return;
    }
    if (e.type == SDL_QUIT) {
        // A signal (SIGTERM, SIGINT) or the session ending. SDL also sends it
        // right after the last window's close request, which quits already.
        if (!saw_close_) push(Cmd::Quit{});
        return;
    }
    const WindowId id = event_window(e);
    if (id == 0) return;
    WindowEvent ev;
    ev.sdl = e;
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                saw_close_ = true;
                ev.kind = WindowEvent::Kind::CloseRequested;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_RESIZED: ev.kind = WindowEvent::Kind::Resized; break;
            case SDL_WINDOWEVENT_HIDDEN:
            case SDL_WINDOWEVENT_MINIMIZED:
                ev.kind = WindowEvent::Kind::Occluded;
                ev.occluded = true;
                break;
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_RESTORED:
                ev.kind = WindowEvent::Kind::Occluded;
                ev.occluded = false;
                break;
            case SDL_WINDOWEVENT_EXPOSED: redraws_.insert(id); return;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                // The GUI hears of the focus too; the appearance is read again.
                handler.window_event(*this, id, ev);
                ev.kind = WindowEvent::Kind::ThemeChanged;
                break;
            default: ev.kind = WindowEvent::Kind::Input; break;
        }
    } else if (e.type == SDL_DROPFILE) {
        ev.kind = WindowEvent::Kind::DroppedFile;
        if (e.drop.file) {
            ev.path = e.drop.file;
            SDL_free(e.drop.file);
        }
        ev.sdl.drop.file = nullptr;
    } else if (e.type == SDL_DROPBEGIN || e.type == SDL_DROPCOMPLETE || e.type == SDL_DROPTEXT) {
        if (e.type == SDL_DROPTEXT && e.drop.file) SDL_free(e.drop.file);
        return;
    }
    handler.window_event(*this, id, ev);
}

}  // namespace app
