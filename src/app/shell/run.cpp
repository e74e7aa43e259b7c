// Start-up, the loop's handler operations other than window events, and
// shut-down.
#include <cstdio>
#include <system_error>

#include "app/editor/player.h"
#include "app/home/recording.h"
#include "app/inspector/inspector.h"
#include "app/shell/app.h"
#include "app/shell/drivers.h"
#include "app/shell/pacing.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "app/desktop/desktop.h"
#include "app/desktop/open_handler.h"
#include "capture/tcc.h"
#include "platform/secret_store.h"
#include "util/env.h"

namespace app {

// Connects the key-logging question to the stored permission. Any status other than Granted or
// Denied reads as no answer, which prepare() copies into the settings as an empty value.
void use_stored_key_answer(Services& services) {
    services.key_answer = []() -> std::optional<bool> {
        const auto s = capture::tcc::input_monitoring();
        if (s == capture::tcc::Status::Granted) return true;
        if (s == capture::tcc::Status::Denied) return false;
        return std::nullopt;
    };
    services.keep_key_answer = [](bool yes) { return capture::tcc::set_input_monitoring(yes); };
}

Services::Services()
    : open_folder([](const std::filesystem::path& p) { desktop::open_folder(p); }),
      check_for_updates([] { desktop::check_for_updates(); }) {}

App::App(Services s) : services(std::move(s)) {
    last_tick = now();
    open_dialog = [] { desktop::ask_for_package(); };
    // Without a secret store there is no keyring, so each use of the pointer is checked first. The
    // callback only wakes the loop.
    if (services.secrets) keyring = std::make_unique<desktop::Keyring>(services.secrets, [] { wake(); });
}

App::~App() {
    // Windows before the GPU device they draw with.
    overlays.clear();
    main.reset();
}

void App::save_settings() {
    // A test run leaves both the settings file and the keyring untouched.
    if (test_run()) return;
    // The file now; the token goes to the keyring on its worker, once per value.
    settings.save(nullptr);
    if (keyring && settings.share_token && settings.share_token != keyring_token &&
        settings.share_token != keyring_asked) {
        // Noted before the keyring has answered, so a further save while the store is still
        // pending does not queue the same token again.
        keyring_asked = settings.share_token;
        keyring->set(std::string(home::kShareTokenKey), *settings.share_token);
    }
}

// Start-up steps that build the application object (everything but the loop).
void prepare(App& app, std::optional<std::filesystem::path> project) {
    app.cli_project = std::move(project);
    app.selftest = selftest_from_env(app.now());
    app.playtest = playtest_from_env(app.now());
    if (app.test_run()) app.settings = home::Settings::defaults();
    else app.settings = home::Settings::load(nullptr);
    // The token is read from the keyring on its worker (it may ask for a password).
    if (!app.test_run() && app.keyring && !app.settings.share_token)
        app.keyring->get(std::string(home::kShareTokenKey));
    // Replaces whatever value was loaded, also with an empty one when the question has no answer
    // yet.
    if (app.services.key_answer) app.settings.key_logging = app.services.key_answer();
    // Must come before the scan below, which looks in the settings' directory.
    app.settings.apply_output_dir_env();
    if (app.selftest) app.settings.countdown = false;
    app.projects = home::scan_projects(app.settings.dir());
    app.devices = home::Devices::load();
    // True for a missing version as well as a different one. `updated` has to be read before
    // last_version is overwritten: it is false when no earlier version was recorded. Saving at
    // once keeps the sheet from opening again at the next start.
    if (app.settings.last_version != std::string(whatsnew::kVersion)) {
        app.whats_new.open = true;
        app.whats_new.updated = app.settings.last_version.has_value();
        app.settings.last_version = std::string(whatsnew::kVersion);
        app.save_settings();
    }
    app.splash.done = app.test_run();
    app.splash.read_reduce_motion = [] { return theme::read_appearance().reduce_motion; };
    // Set again so that the time spent on the steps above does not count towards the first
    // periodic tick.
    app.last_tick = app.now();
    if (!app.services.capture->screen_access()) app.access_banner = std::string(kAccessBanner);
}

util::Status run(std::optional<std::filesystem::path> project, std::optional<Remote> remote) {
    // A second start hands its document or request to the running application.
    if (remote) {
        const auto request = *remote == Remote::Record ? desktop::Request::Record : desktop::Request::Stop;
        if (desktop::hand_over(request)) return {};
        // Only Stop ends here when no other instance took the request. Record goes on with a
        // normal start and queues its command further down.
        if (*remote == Remote::Stop) return util::fail("Vellamor is not running here, so there is no recording to stop");
    } else if (desktop::hand_over(project)) {
        return {};
    }
    theme::ACCENT = theme::system_accent();
    // Temporary files of earlier runs that ended without removing them.
    try {
        // Detached, so start-up does not wait for the sweep. The thread constructor throws
        // system_error when no thread can be made, and that ends the start.
        std::thread(player::sweep_stale).detach();
    } catch (const std::system_error& e) {
        return util::fail(util::Error(e.what()).context("failed to spawn thread"));
    }

    auto loop = EventLoop::create();
    if (!loop) return util::fail(std::move(loop).error());
    // Stored before the application object exists, because its keyring and workers may wake the
    // loop and a wake-up without a proxy is dropped.
    set_proxy((*loop)->proxy());

    Services services;
    services.secrets = platform::system_secret_store();
    use_stored_key_answer(services);
    auto app = std::make_unique<App>(std::move(services));
    install_desktop(*app);
    home::install(*app);
    prepare(*app, std::move(project));
    // Queued rather than run here: the tick takes it once the loop is running.
    if (remote == Remote::Record) push(Cmd::StartRecording{});
    // Documents opened while the application runs arrive through its socket.
    auto handler = desktop::OpenHandler::listen();
    // A failed listener is only reported. The application still runs, but without documents sent
    // by later starts.
    if (!handler) std::fprintf(stderr, "vellamor: %s\n", handler.error().joined().c_str());

    // The pointer is valid only while run() is on the stack, so it is cleared right afterwards.
    app->loop = loop->get();
    (*loop)->run(*app);
    app->loop = nullptr;
    util::Status result;
    if (app->fatal) result = util::fail(app->fatal->context("the windows could not be made"));
    // The result is built first because `fatal` lives in the application object. That object goes
    // next, with its windows, while the loop still exists; the loop goes last.
    app.reset();
    if (handler) handler->reset();
    loop->reset();
    return result;
}

void App::resumed(EventLoop&) {
    // The loop may report a resume more than once; only the first one shows the window and opens
    // the document.
    if (resumed_once) return;
    resumed_once = true;
    if (on_resumed) on_resumed(*this);
    show_main();
    if (cli_project) {
        auto p = std::move(*cli_project);
        cli_project.reset();
        open_project(p);
    }
    if (!test_run()) push(Cmd::InitUpdater{});
}

// Condenses what the main window shows into one number that about_to_wait compares with
// drawn_state. State that can change without input has to be mixed in here, or its change waits
// for some other redraw. The mixing depends on order, so a text moving from one banner to another
// changes the result too.
size_t App::shown_state() const {
    size_t h = 0;
    auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    auto text = [&](const std::optional<std::string>& s) { mix(s ? std::hash<std::string>{}(*s) : 1); };
    text(error_banner);
    text(shortcut_banner);
    text(access_banner);
    mix(stop_pending);
    mix(demo_pending);
    mix(size_t(recorder.kind));
    mix(projects.size());
    mix(whats_new.open);
    mix(feedback.state.index());
    if (editor) {
        const editor::Editor& e = *editor;
        text(e.status);
        text(e.share.message);
        mix(e.share.run.has_value());
        mix(e.share.last.has_value());
        mix(e.share.stray.has_value());
        mix(e.export_state.run.has_value());
        // The added 1 keeps the first kind of result, index 0, apart from having no result, which
        // mixes 0.
        mix(e.export_state.last ? e.export_state.last->index() + 1 : 0);
        mix(e.transcription.has_value());
        mix(e.new_recording_banner);
        mix(e.playing());
    }
    return h;
}

// A wake-up runs the tick at once, without asking tick_due, so a worker's result or a pushed
// command need not wait for the periodic one.
void App::user_event(EventLoop&) {
    tick();
    redraw_all();
}

// Runs before the loop sleeps. It does the periodic work, then starts from the heartbeat as the
// latest wake-up time and lets each later step only bring that time forward.
void App::about_to_wait(EventLoop& ev_loop) {
    const Instant t = now();
    if (pacing::tick_due(t, last_tick)) {
        // Taken before the tick, so the interval runs from start to start: after a tick of 80 ms
        // the next is due 20 ms later.
        last_tick = now();
        tick();
        if (ev_loop.exiting()) return;
    }
    bool animating = !splash.done;
    bool busy = false;
    if (editor) {
        // A finished upload is collected whether or not its window is open.
        sharewin::poll_share(*editor, share_account(), [](std::string_view url) { desktop::copy_text(url); });
        // The editor's tick stands on the left of the || so that it also runs while the splash is
        // animating.
        animating = editor->tick() || animating;
        busy = editor->job_busy() || editor->share.run.has_value();
    }
    // Read again because the tick and the upload poll may have taken time. All deadlines below
    // count from this reading.
    const Instant now2 = now();
    const bool recording = recorder.kind != RecState::Kind::Idle || stop_pending;
    Instant deadline = now2 + (recording ? pacing::kBusyHeartbeat : pacing::kIdleHeartbeat);
    if (main && (SDL_GetWindowFlags(main->window) & SDL_WINDOW_SHOWN) &&
        !(SDL_GetWindowFlags(main->window) & SDL_WINDOW_MINIMIZED)) {
        if (animating && !occluded) {
            // With a 16 ms period and a frame due at 1000, a pass at 1005 redraws and sets 1016. A
            // pass at 1040 redraws and sets 1056, since 1016 has already gone by.
            const auto step = pacing::animation_step(next_frame, now2, pacing::frame_period(util::light()));
            if (step.redraw) ev_loop.request_redraw(main->id);
            next_frame = step.next_frame;
            deadline = std::min(deadline, step.next_frame);
        } else if (busy && !occluded && !main->redraw_at) {
            // Set only when no repaint is pending; otherwise every pass would push it back and it
            // might never come due.
            main->redraw_at = now2 + pacing::kBusyRepaint;
        }
        // The home window's silent meters: drawn again once sound arrives.
        if (!editor && live.meters_resting && !occluded) {
            // Sound asks for a redraw, while silence only shortens the sleep to 33 ms, so resting
            // meters cost a look at the level and not a repaint.
            if (home::sound_waiting(live)) ev_loop.request_redraw(main->id);
            else deadline = std::min(deadline, now2 + pacing::kMeterPeek);
        }
    }
    // A change that came without input (a save error, a job's end, a
    // keyring's answer) is shown at once.
    if (main && main_visible() && shown_state() != drawn_state) ev_loop.request_redraw(main->id);
    // A repaint time that has come is cleared before the redraw is requested, so it fires once; a
    // later one shortens the sleep.
    auto due = [&](Win& w) {
        if (!w.redraw_at) return;
        if (*w.redraw_at <= now2) {
            w.redraw_at.reset();
            ev_loop.request_redraw(w.id);
        } else {
            deadline = std::min(deadline, *w.redraw_at);
        }
    };
    if (main) due(*main);
    for (auto& o : overlays) due(*o);
    ev_loop.wait_until(deadline);
}

void App::exiting(EventLoop&) {
    if (editor) {
        inspector::finish(*editor);  // caption text typed but not confirmed
        if (auto message = editor->close())
            std::fprintf(stderr, "vellamor: %s\n", message->c_str());
    }
    // The recorder is set back to its default state before the take is stopped. Only a running
    // recording is saved here.
    RecState was = std::exchange(recorder, RecState{});
    if (was.kind == RecState::Kind::Running && was.take) {
        auto r = was.take->stop();
        if (!r) std::fprintf(stderr, "vellamor: saving the recording on quit failed: %s\n", r.error().joined().c_str());
    }
    // A stop already under way gets up to 60 s to deliver its result. The loop looks every 20 ms
    // and drops the lock before it sleeps, so the worker can store the result.
    const Instant deadline = now() + pacing::kQuitWait;
    while (stop_pending) {
        {
            std::lock_guard lock(stop_result->mutex);
            if (stop_result->result) break;
        }
        if (now() >= deadline) break;
        services.sleep(pacing::kQuitPoll);
    }
    last_save();
}

// The save comes first because it may hand the keyring a token; settle then waits at most 3 s for
// it.
void App::last_save() {
    save_settings();
    // A keyring that does not answer (a password prompt nobody fills in)
    // holds the end back only briefly: the token then lasted for this run.
    if (keyring && !keyring->settle(pacing::kKeyringWait))
        std::fprintf(stderr, "vellamor: the keyring did not answer; the share token was kept for this run only\n");
}

}  // namespace app
