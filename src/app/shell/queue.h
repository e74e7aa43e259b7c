// The shell's command queue and wake-up. Menus, hotkeys, the recording bar,
// the open handler, the window handlers and the views reach the application
// object by queuing a `Cmd`; worker threads that left a result in a shared
// cell only wake the loop. The periodic tick takes the whole queue and runs
// the commands on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "project/settings.h"

namespace app {

// One command, copied freely. The variant's index is the command's number.
struct Cmd {
    struct ToggleRecording {};
    struct TogglePause {};
    struct Restart {};
    struct Cancel {};
    struct ShowWindow {};
    struct OpenFolder {};
    struct CloseProject {};
    struct Open {
        std::filesystem::path path;
    };
    struct PickArea {
        bool record_after = false;
    };
    struct PickWindow {
        bool record_after = false;
    };
    struct Record {
        home::SourceKind source = home::SourceKind::Display;
    };
    struct InitUpdater {};
    struct CheckUpdates {};
    struct SendFeedback {};
    struct ShowWhatsNew {};
    struct Quit {};
    // The desktop entry's actions: start a recording of the chosen source
    // when none runs; stop the one that runs.
    struct StartRecording {};
    struct StopRecording {};

    using V = std::variant<ToggleRecording, TogglePause, Restart, Cancel, ShowWindow, OpenFolder, CloseProject, Open,
                           PickArea, PickWindow, Record, InitUpdater, CheckUpdates, SendFeedback, ShowWhatsNew, Quit,
                           StartRecording, StopRecording>;
    V v;

    template <class T>
    Cmd(T t) : v(std::move(t)) {}  // NOLINT: a command is made from its variant
    bool is_quit() const { return std::holds_alternative<Quit>(v); }
};

// "ToggleRecording", "Open" … : the variant's name, for logs and tests.
std::string_view cmd_name(const Cmd& cmd);

// Appends the command to the queue and wakes the loop. Any thread.
void push(Cmd cmd);

// Posts one wake-up to the loop. Before the loop has stored its proxy, and
// after it has taken it back, nothing happens (a queued command then waits
// for the loop's own heartbeat). Any thread.
void wake();

// Takes every queued command, in push order, leaving the queue empty. The
// tick calls it on the main thread; the lock is held only for the move.
std::vector<Cmd> take_queue();

// The loop's proxy: a function that posts one empty user event. Stored once
// by the loop at start-up and taken back before the loop's library shuts
// down, so a late wake-up from a worker posts nothing.
void set_proxy(std::function<void()> post);
void clear_proxy();

}  // namespace app
