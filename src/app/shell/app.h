// The windowed application: the one application object, owned by the main
// thread, and the event loop's handler. Everything the windowed application
// does happens inside the handler operations (resumed, a wake-up, a window's
// event, about-to-wait, exiting), on the main thread; other threads reach it
// only through the command queue (queue.h) and shared cells (the stop cell).
//
// Fields are plain and public: the views of the home window, the editor and
// the inspector read and write them from the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/desktop/feedback.h"
#include "app/desktop/hotkey.h"
#include "app/desktop/keyring.h"
#include "app/desktop/menubar.h"
#include "app/editor/editor.h"
#include "app/home/area_picker.h"
#include "app/home/device_lists.h"
#include "app/home/library.h"
#include "app/home/slots.h"
#include "app/home/thumbs.h"
#include "app/shell/capture.h"
#include "app/shell/drivers.h"
#include "app/shell/event_loop.h"
#include "app/shell/home_action.h"
#include "app/shell/queue.h"
#include "app/shell/splash.h"
#include "app/shell/whatsnew.h"
#include "project/settings.h"
#include "render/gpu.h"

namespace platform {
class SecretStore;
}

namespace app {

struct Win;

// The recording state of the shell.
struct RecState {
    enum class Kind { Idle, Starting, Running };
    Kind kind = Kind::Idle;
    std::optional<Instant> deadline;  // Starting: when the countdown ends; none: start at once
    std::unique_ptr<Take> take;       // Running
};

// The screen-capture notice of the start view.
inline constexpr std::string_view kAccessBanner =
    "Vellamor can't capture this screen. It records through X11: log in to an X11 (Xorg) session rather than "
    "Wayland, then reopen Vellamor.";

// Added to the claim's message when the keyring could not keep the token.
inline constexpr std::string_view kKeptForThisRun =
    "The keyring couldn't be reached, so its key is kept only until Vellamor quits.";

// What the status-bar menu shows (the menu comes with the desktop integrations).
struct MenuState {
    std::string elapsed;
    bool busy = false, paused = false, saving = false;
};

// How the shell meets the outside world; tests replace parts of it.
struct Services {
    std::function<Instant()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); };
    std::unique_ptr<CaptureFlow> capture = unavailable_capture();
    // The share token's store, reached only through the keyring's worker; none in tests.
    std::shared_ptr<platform::SecretStore> secrets;
    std::function<void(const std::filesystem::path&)> open_folder;  // show a folder in the file manager
    std::function<void()> check_for_updates;                         // "Check for Updates…"
    // The editor's sound output and clock; the default device and the system clock when empty.
    std::shared_ptr<platform::audio_out::Backend> audio;
    std::shared_ptr<editor::Clock> editor_clock;
    // The stored key-logging answer (none: not asked yet) and the keeper of
    // a new answer. Without them the question is never asked.
    std::function<std::optional<bool>()> key_answer;
    std::function<util::Status(bool)> keep_key_answer;
    Services();
};

// Wires the key-logging answer to the file that `permissions --request`
// keeps, so the window and the command share one answer.
void use_stored_key_answer(Services& services);

class App : public Handler {
public:
    explicit App(Services services = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- handler operations (event loop) ---
    void resumed(EventLoop& loop) override;
    void user_event(EventLoop& loop) override;
    void window_event(EventLoop& loop, WindowId id, const WindowEvent& event) override;
    void about_to_wait(EventLoop& loop) override;
    void exiting(EventLoop& loop) override;

    // --- the periodic tick and what it calls (tick.cpp) ---
    void tick();
    void execute(const Cmd& cmd);
    void start_sequence();
    void quit();
    void begin_capture();
    void stop_recording();
    // Builds the demo project on a worker and opens it once it is there.
    void make_demo();
    void cancel_recording(bool restart);
    void close_bar();
    // The text the bar and the menu show: the recorded time, the countdown or "".
    std::string status_label() const;

    // --- windows (window.cpp) ---
    // Creates the main window when there is none, then shows, focuses and
    // redraws it (and activates the application outside test runs).
    void show_main();
    void hide_main();
    // The main window, also while its own redraw pass has taken it out of `main`.
    Win* main_window() const;
    // The window whose GUI pass runs now, if any.
    Win* current_window() const { return current_; }
    // The main window exists, is shown and not minimised.
    bool main_visible() const;
    void set_title(const std::string& title);
    void redraw_all();
    // One window's redraw pass (the redraw request of the loop).
    void redraw(EventLoop& loop, WindowId id);
    // The pickers' view of an overlay window (nothing until the pickers exist).
    void draw_overlay(uint32_t display);

    // --- the main view (main_view.cpp) ---
    void draw_main();
    void open_project(const std::filesystem::path& path);
    void open_dropped(const std::filesystem::path& path);
    util::Result<std::filesystem::path> package_for(const std::filesystem::path& path);
    void close_project();
    void handle_action(const HomeAction& action);
    // Closes the open editor (stopping a voice-over, saving) and drops it;
    // a project it could not save shows in the error banner.
    void close_editor();
    // open_project without showing the window; true when an editor opened.
    bool open_in_editor(const std::filesystem::path& path);

    // --- the key-logging question (key_question.cpp) ---
    // Shows the question in the main window; `start_after`: a recording
    // waits for the answer and starts once it is given.
    void ask_key_logging(bool start_after);
    // Keeps the answer, ticks the box on a yes, and queues the start of the
    // recording that waited for it.
    void answer_key_logging(bool yes);
    void draw_key_question();

    // --- desktop integrations (integrations.cpp) ---
    // Registers the record, pause and cancel shortcuts of the settings. Each
    // failure: a "vellamor: " line, its label in the error banner, and for
    // the record shortcut the menu's "unavailable" line. The failures' banner
    // (`shortcut_banner`) goes once all succeed.
    void bind_hotkeys();
    // Releases the three shortcuts (while a shortcut field takes keys).
    void unbind_hotkeys();
    // The feedback form's diagnostics for what the application shows now.
    std::string feedback_diagnostics() const;
    // The share handle and token as this computer keeps them.
    sharewin::Account share_account();
    // Takes the keyring's finished calls: the stored token read at start, a
    // token kept (the settings file then stops holding an old one) or not
    // kept (the share window says it lasts for this run only).
    void poll_keyring();

    // A digest of what the main window shows that can change without input
    // (banners, status lines, a job's end, the share window's state): when
    // it differs from the one of the last pass, the window is drawn again.
    size_t shown_state() const;

    bool test_run() const { return selftest != nullptr || playtest != nullptr; }
    // Saves the settings file and hands a new share token to the keyring.
    void save_settings();
    // The save at the end: waits for the keyring at most a few seconds.
    void last_save();
    Instant now() const { return services.now(); }

    Services services;
    EventLoop* loop = nullptr;  // while the loop runs

    // windows (the GPU device outlives every window: declared first)
    std::optional<render::gpu::Gpu> gpu;
    std::unique_ptr<Win> main;
    std::vector<std::unique_ptr<Win>> overlays;
    bool occluded = false;

    // timing
    Instant last_tick{};
    size_t drawn_state = 0;  // shown_state() at the main window's last pass
    std::optional<Instant> next_frame;

    // project
    home::Settings settings;
    std::vector<home::ProjectEntry> projects;  // the library, newest first
    home::Devices devices;
    home::Thumbs thumbs{[] { wake(); }};
    std::unique_ptr<editor::Editor> editor;
    std::optional<std::filesystem::path> cli_project;
    std::optional<std::string> access_banner;
    std::optional<std::string> error_banner;
    std::optional<std::string> shortcut_banner;  // shortcuts another program holds
    struct KeyQuestion {
        bool start_after = false;
    };
    std::optional<KeyQuestion> key_question;  // shown in the main window while set

    // recording
    RecState recorder;
    bool stop_pending = false;
    std::shared_ptr<StopCell> stop_result = std::make_shared<StopCell>();
    // The demo project, built on a worker (it encodes a movie): its path or
    // what went wrong, once ready.
    struct DemoCell {
        std::mutex mutex;
        std::optional<util::Result<std::filesystem::path>> result;
    };
    bool demo_pending = false;
    std::shared_ptr<DemoCell> demo_result = std::make_shared<DemoCell>();
    std::optional<ScreenPoint> bar_origin;
    AreaPick pick;
    home::Live live;  // the start view's previews and meter

    // sheets
    splash::Splash splash;
    whatsnew::Sheet whats_new;
    feedback::Form feedback;

    // desktop integrations
    std::optional<menubar::MenuBar> menubar;  // made at the first resume
    hotkey::Registry hotkeys;
    std::unique_ptr<desktop::Keyring> keyring;  // when the services have a secret store
    std::optional<std::string> keyring_token;   // the token the keyring is known to hold
    std::optional<std::string> keyring_asked;   // the token last handed to it
    bool hotkeys_bound = false;      // bind_hotkeys ran (the desktop side is installed)
    bool hotkeys_suspended = false;  // a shortcut row takes keys: the shortcuts are released

    // test harness
    std::unique_ptr<SelfTest> selftest;
    std::unique_ptr<PlayTest> playtest;
    SelfTestHooks selftest_hooks;  // filled by the pickers, the record bar and the live previews

    // Hooks for views that come with other parts of the application.
    std::function<void(const std::string&)> report_error;  // "Report this" on the error banner
    std::function<void()> open_dialog;                      // "Open…": asks for a package, queues Open
    std::function<void(App&, const HomeAction&)> home_action_hook;  // access request, window resize
    std::function<void(App&, bool record, bool windows)> open_picker;  // opens the area or window picker
    std::function<void(const std::string&, const std::string&)> open_feedback;  // source, message
    std::function<void(const MenuState&)> menu_update;                     // the status-bar menu's texts
    std::function<std::string(const hotkey::Combo&)> shortcut_label;       // "Super+Alt+Shift+R"
    std::function<void(App&)> on_resumed;  // the first resume: status-bar menu, global hotkeys

    bool resumed_once = false;
    bool quit_requested = false;  // the quit sequence ran (the loop exits)
    std::optional<util::Error> fatal;  // a window or the GPU could not be made: the run fails

private:
    Win* current_ = nullptr;  // the window whose GUI pass runs
};

// Start-up steps that need no loop: the test drivers, the settings (defaults
// in test runs), the projects folder, the version stamp that opens What's
// new, the splash and the screen-capture notice.
void prepare(App& app, std::optional<std::filesystem::path> project);

// What a start asks of the application besides opening it (the desktop
// entry's actions).
enum class Remote { Record, Stop };

// The windowed application: runs the event loop on the calling (main)
// thread until the application quits. `project` is opened at the first
// resume; `remote` starts a recording at once (Record). When an application
// of this user already runs on this display, the project or the remote
// request is handed to it instead; Stop with none running fails. Fails
// otherwise only when the event loop cannot be created.
util::Status run(std::optional<std::filesystem::path> project, std::optional<Remote> remote = std::nullopt);

// The real application's desktop side: at the first resume the status-bar
// menu is built and the global shortcuts registered; the tick's menu texts,
// the feedback openers and the shortcut labels are hooked up.
void install_desktop(App& app);

// Makes the strip (a rectangle of the current window, in points) a handle
// that moves the main window; a double-click on it shows the main window.
void toolbar_drag(ImVec2 min, ImVec2 max);

}  // namespace app
