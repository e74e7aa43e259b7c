// The event loop of the windowed application: SDL2's event queue on the main
// thread, shaped as five handler operations (resumed, a wake-up, a window's
// event, about-to-wait, exiting). A registered SDL user event is the proxy
// that other threads post wake-ups through. The loop sleeps in
// SDL_WaitEventTimeout until the deadline the handler sets, and delivers
// redraw requests after the events of a pass, before about-to-wait.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "util/error.h"

namespace app {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using WindowId = uint32_t;  // SDL's window id

struct WindowEvent {
    enum class Kind {
        CloseRequested,
        RedrawRequested,
        Resized,
        Occluded,       // `occluded`: hidden or minimised (true), shown again (false)
        ThemeChanged,   // focus came back: the appearance is read again
        DroppedFile,    // `path`
        Input,          // `sdl`: mouse, keyboard, text or focus input for the GUI
    };
    Kind kind = Kind::Input;
    bool occluded = false;
    std::filesystem::path path;
    SDL_Event sdl{};
};

class EventLoop;

class Handler {
public:
    virtual ~Handler() = default;
    virtual void resumed(EventLoop& loop) = 0;
    virtual void user_event(EventLoop& loop) = 0;
    virtual void window_event(EventLoop& loop, WindowId id, const WindowEvent& event) = 0;
    virtual void about_to_wait(EventLoop& loop) = 0;
    virtual void exiting(EventLoop& loop) = 0;
};

class EventLoop {
public:
    // Starts SDL's video and events on the calling (main) thread and
    // registers the wake-up event. Fails with "creating the event loop" and
    // SDL's reason (no X11 display, for one).
    static util::Result<std::unique_ptr<EventLoop>> create();
    // Takes the proxy back from the shell, drops queued wake-ups, ends SDL.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // A function that posts one wake-up; any thread. Posting after the loop
    // has ended does nothing.
    std::function<void()> proxy() const;

    // Runs until exit() is asked for, then calls `exiting`.
    void run(Handler& handler);

    // The next pass starts no later than this instant (unless an event comes first).
    void wait_until(Instant deadline) { deadline_ = deadline; }
    void exit() { exit_ = true; }
    bool exiting() const { return exit_; }
    void request_redraw(WindowId id) { redraws_.insert(id); }

private:
    EventLoop() = default;
    void dispatch(Handler& handler, const SDL_Event& e);

    uint32_t wake_type_ = 0;
    Instant deadline_{};
    bool exit_ = false;
    bool saw_close_ = false;
    std::set<WindowId> redraws_;
};

// The window an input event belongs to; 0 for events of no window.
WindowId event_window(const SDL_Event& e);

}  // namespace app
