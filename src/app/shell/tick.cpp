// The periodic tick: the queued commands, then everything the shell polls
// (live previews, the countdown, a failing recorder, a finished stop, the
// test drivers, the bar's and the menu's texts). Also the three recording
// operations the commands use: start, stop and cancel.
#include <exception>
#include <system_error>
#include <thread>

#include "app/demo.h"
#include "app/desktop/desktop.h"
#include "app/shell/app.h"
#include "app/shell/drivers.h"
#include "app/shell/pacing.h"
#include "util/env.h"

namespace app {

namespace {

std::string outcome_text(const util::Error& e) { return e.joined(); }

// Runs `body` on a detached thread; false when the thread cannot be made.
template <class F>
bool detach(F&& body) {
    try {
        // The callers pass a named lambda, so F is an lvalue reference and the thread gets a copy.
        // If construction throws, the caller's own body is still intact and can be run in place.
        std::thread(std::forward<F>(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

// Commands run first, so the bar and menu texts at the end already show the state they led to. The
// workers started below reach App only through shared result cells, which are emptied here.
void App::tick() {
    for (const Cmd& cmd : take_queue()) execute(cmd);
    poll_keyring();

    services.capture->update_live(*this);

    // Only a countdown has a deadline; without one start_sequence calls begin_capture itself.
    // begin_capture leaves the state Running or Idle, so this fires once per countdown.
    if (recorder.kind == RecState::Kind::Starting && recorder.deadline && now() >= *recorder.deadline)
        begin_capture();

    if (recorder.kind == RecState::Kind::Running && recorder.take) {
        // A failed take goes through the ordinary stop, so it is still asked to save. The banner
        // set here stays up unless the save fails too and replaces it.
        if (auto failure = recorder.take->error()) {
            error_banner = "Recording stopped: " + *failure;
            stop_recording();
        }
    }

    std::optional<StopOutcome> outcome;
    {
        // The swap empties the cell, so an outcome is handled once, and the lock is released
        // before the slower work of opening the project.
        std::lock_guard lock(stop_result->mutex);
        outcome.swap(stop_result->result);
    }
    if (outcome) {
        stop_pending = false;
        if (auto* text = std::get_if<std::string>(&*outcome)) {
            error_banner = "Recording failed: " + *text;
            show_main();
        } else {
            const auto& package = std::get<std::filesystem::path>(*outcome);
            projects = home::scan_projects(settings.dir());
            open_project(package);
            if (editor) editor->new_recording_banner = true;
        }
    }

    std::optional<util::Result<std::filesystem::path>> demo;
    {
        std::lock_guard lock(demo_result->mutex);
        demo.swap(demo_result->result);
    }
    // There are two layers: the optional says the worker has finished, the Result inside says
    // whether it gave a path. So *demo tests for success and **demo is the path.
    if (demo) {
        demo_pending = false;
        if (*demo) open_dropped(**demo);
        else error_banner = "Couldn't make the demo: " + demo->error().joined();
    }

    step_drivers(*this);

    if (services.capture->bar_open()) {
        BarState bar;
        if (recorder.kind == RecState::Kind::Starting && recorder.deadline) {
            bar.countdown = pacing::countdown_value(*recorder.deadline, now());
        } else {
            bar.elapsed = status_label();
            bar.paused = recorder.kind == RecState::Kind::Running && recorder.take && recorder.take->paused();
        }
        services.capture->update_bar(bar);
    }
    if (menu_update) {
        MenuState m;
        m.elapsed = status_label();
        m.busy = recorder.kind != RecState::Kind::Idle;
        m.paused = recorder.kind == RecState::Kind::Running && recorder.take && recorder.take->paused();
        // While a take is being saved the recorder is already Idle, so busy is false and saving is
        // what tells the menu.
        m.saving = stop_pending;
        menu_update(m);
    }
}

std::string App::status_label() const {
    switch (recorder.kind) {
        case RecState::Kind::Running: return pacing::elapsed_label(recorder.take ? recorder.take->elapsed() : 0);
        case RecState::Kind::Starting:
            if (recorder.deadline) return std::to_string(pacing::countdown_value(*recorder.deadline, now()));
            return "";
        case RecState::Kind::Idle: return "";
    }
    return "";
}

void App::execute(const Cmd& cmd) {
    const bool idle = recorder.kind == RecState::Kind::Idle;
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Cmd::ToggleRecording>) {
                // During a countdown this calls the start off, since stop_recording then finds no
                // take to save.
                if (idle) start_sequence();
                else stop_recording();
            } else if constexpr (std::is_same_v<T, Cmd::TogglePause>) {
                if (recorder.kind == RecState::Kind::Running && recorder.take) {
                    if (recorder.take->paused()) recorder.take->resume();
                    else recorder.take->pause();
                }
            } else if constexpr (std::is_same_v<T, Cmd::Restart>) {
                if (!idle) {
                    // Passing true leaves the bar open and queues no ShowWindow, so start_sequence
                    // can go on with the same bar.
                    cancel_recording(true);
                    start_sequence();
                }
            } else if constexpr (std::is_same_v<T, Cmd::Cancel>) {
                cancel_recording(false);
            } else if constexpr (std::is_same_v<T, Cmd::ShowWindow>) {
                show_main();
            } else if constexpr (std::is_same_v<T, Cmd::OpenFolder>) {
                services.open_folder(settings.dir());
            } else if constexpr (std::is_same_v<T, Cmd::CloseProject>) {
                close_project();
            } else if constexpr (std::is_same_v<T, Cmd::Open>) {
                open_project(c.path);
            } else if constexpr (std::is_same_v<T, Cmd::PickArea> || std::is_same_v<T, Cmd::PickWindow>) {
                if (idle && open_picker) open_picker(*this, c.record_after, std::is_same_v<T, Cmd::PickWindow>);
            } else if constexpr (std::is_same_v<T, Cmd::Record>) {
                if (idle) {
                    // Window and Area need a target first, so they queue a picker with the request
                    // to record afterwards; any other source goes straight to the toggle.
                    settings.source = c.source;
                    if (c.source == home::SourceKind::Window) push(Cmd::PickWindow{true});
                    else if (c.source == home::SourceKind::Area) push(Cmd::PickArea{true});
                    else push(Cmd::ToggleRecording{});
                }
            } else if constexpr (std::is_same_v<T, Cmd::InitUpdater>) {
                // No update framework on Linux: nothing to create.
            } else if constexpr (std::is_same_v<T, Cmd::CheckUpdates>) {
                services.check_for_updates();
            } else if constexpr (std::is_same_v<T, Cmd::SendFeedback>) {
                if (open_feedback) open_feedback("menu", "");
            } else if constexpr (std::is_same_v<T, Cmd::ShowWhatsNew>) {
                whats_new.open = true;
                whats_new.updated = false;
            } else if constexpr (std::is_same_v<T, Cmd::Quit>) {
                quit();
            } else if constexpr (std::is_same_v<T, Cmd::StartRecording>) {
                // Unlike the toggle, this never stops a running take: it is ignored unless idle.
                // It goes through Record so that a picker opens for Window or Area.
                if (idle) push(Cmd::Record{settings.source});
            } else if constexpr (std::is_same_v<T, Cmd::StopRecording>) {
                if (!idle) stop_recording();
            }
        },
        cmd.v);
}

void App::start_sequence() {
    // stop_result holds a single outcome, so no recording starts until tick has collected the last
    // one. The request is dropped, not queued.
    if (stop_pending) return;
    // The first recording that would log keys asks first (the answer may
    // also have come from `permissions --request` meanwhile). The self-test
    // and the play-test drive the window themselves and are never asked.
    if (settings.keys && services.key_answer && !test_run()) {
        settings.key_logging = services.key_answer();
        if (!settings.key_logging) {
            ask_key_logging(true);
            return;
        }
    }
    error_banner.reset();
    save_settings();
    if (editor) {
        // The editor is saved and silenced before the recording. toggle_play would start playback
        // if it were stopped, hence the playing() check.
        editor->save();
        if (editor->voice) editor->stop_voiceover();
        else if (editor->playing()) editor->toggle_play();
    }
    const std::optional<Instant> deadline =
        settings.countdown ? std::optional<Instant>(now() + pacing::kCountdown) : std::nullopt;
    // This must come before begin_capture, which takes an Idle recorder to mean that the start was
    // called off. With no countdown the deadline is empty and begin_capture runs at the end of
    // this call.
    recorder = RecState{RecState::Kind::Starting, deadline, nullptr};
    hide_main();
    // A restart keeps its bar, with the setup it was opened with.
    if (!services.capture->bar_open()) {
        BarSetup setup;
        const bool on_display =
            settings.source == home::SourceKind::Display || settings.source == home::SourceKind::Area;
        setup.display = on_display ? settings.display : 0;
        setup.origin = bar_origin;
        if (shortcut_label) {
            if (settings.hotkeys.record) setup.stop_label = shortcut_label(*settings.hotkeys.record);
            if (settings.hotkeys.pause) setup.pause_label = shortcut_label(*settings.hotkeys.pause);
        }
        services.capture->open_bar(setup);
    }
    if (!deadline) begin_capture();
}

void App::begin_capture() {
    auto started = services.capture->start(settings, selftest != nullptr);
    if (started) {
        if (recorder.kind == RecState::Kind::Idle) {
            // The start was called off meanwhile: the take is thrown away with
            // its package rather than left half-written.
            try {
                (*started)->cancel();
            } catch (...) {
            }
            return;
        }
        recorder = RecState{RecState::Kind::Running, std::nullopt, std::move(*started)};
        return;
    }
    recorder = RecState{};
    error_banner = "Couldn't start recording: " + started.error().joined();
    close_bar();
    // The access banner appears only when screen_access() is false; a failure with another cause
    // clears it.
    if (services.capture->screen_access()) access_banner.reset();
    else access_banner = std::string(kAccessBanner);
    push(Cmd::ShowWindow{});
}

void App::close_bar() {
    if (!services.capture->bar_open()) return;
    // The place where the bar was closed is handed to the next open_bar. When none is returned,
    // the earlier one stays.
    if (auto origin = services.capture->close_bar()) bar_origin = origin;
}

void App::make_demo() {
    // Building the demo encodes a movie: seconds on a busy machine, so it
    // runs on a worker and the windows go on drawing meanwhile.
    if (demo_pending) return;
    demo_pending = true;
    // Captures the shared cell and a copy of the folder, not this: the worker does not depend on
    // App's lifetime or read settings that the main thread may change.
    auto body = [cell = demo_result, dir = settings.dir()] {
        util::Result<std::filesystem::path> r = util::fail(util::Error("the demo could not be built"));
        try {
            r = app::demo::ensure(dir);
        } catch (...) {
        }
        {
            std::lock_guard lock(cell->mutex);
            cell->result = std::move(r);
        }
        wake();
    };
    if (!detach(body)) body();
}

void App::stop_recording() {
    // Taking the state out first makes the recorder Idle at once, so a repeated call returns at
    // the next line.
    RecState was = std::exchange(recorder, RecState{});
    if (was.kind == RecState::Kind::Idle) return;
    close_bar();
    // During the countdown there is no take, so nothing needs saving and stop_pending is not set.
    if (was.kind == RecState::Kind::Starting || !was.take) {
        push(Cmd::ShowWindow{});
        return;
    }
    stop_pending = true;
    auto cell = stop_result;
    // Shared because the body is copied into the thread while this function keeps its own for the
    // fallback; a unique_ptr capture would make the lambda uncopyable.
    std::shared_ptr<Take> take(std::move(was.take));
    auto body = [cell, take] {
        StopOutcome out;
        // An exception leaving a detached thread would end the process, so it is turned into a
        // failure text. An outcome is stored either way, and tick can then clear stop_pending.
        try {
            auto r = take->stop();
            if (r) out = *r;
            else out = outcome_text(r.error());
        } catch (...) {
            out = std::string("saving the recording crashed");
        }
        {
            std::lock_guard lock(cell->mutex);
            cell->result = std::move(out);
        }
        wake();
    };
    // Without a thread the take is saved here, on the main thread: slower,
    // but the recording is never dropped.
    if (!detach(body)) body();
}

void App::cancel_recording(bool restart) {
    RecState was = std::exchange(recorder, RecState{});
    if (was.kind == RecState::Kind::Idle) return;
    if (was.kind == RecState::Kind::Running && was.take) {
        // Discarded in this call, not on a worker, so the cancel has returned before
        // start_sequence begins the next take.
        if (restart) {
            try {
                was.take->cancel();
            } catch (...) {
            }
            return;
        }
        std::shared_ptr<Take> take(std::move(was.take));
        auto body = [take] {
            try {
                take->cancel();
            } catch (...) {
            }
        };
        // Without a thread the take is discarded here, on the main thread.
        if (!detach(body)) body();
    } else if (restart) {
        return;
    }
    close_bar();
    push(Cmd::ShowWindow{});
}

void App::quit() {
    // An open file dialog would keep a worker (and the end of the process)
    // waiting for its answer: it closes as if cancelled.
    desktop::close_dialogs();
    if (editor) editor->save();
    if (recorder.kind != RecState::Kind::Idle) stop_recording();
    const Instant deadline = now() + pacing::kQuitWait;
    // Waits for a save begun here or earlier. The loop only looks at the result and leaves
    // stop_pending alone, so it ends by one of the breaks: the result has arrived, or kQuitWait
    // has run out.
    while (stop_pending) {
        {
            std::lock_guard lock(stop_result->mutex);
            if (stop_result->result) break;
        }
        if (now() >= deadline) break;
        services.sleep(pacing::kQuitPoll);
    }
    quit_requested = true;
    if (loop) loop->exit();
}

}  // namespace app
