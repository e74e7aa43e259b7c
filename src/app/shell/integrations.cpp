// The shell's side of the desktop integrations: the status-bar menu and the
// global shortcuts made at the first resume, the menu kept in step with the
// tick, and the feedback form's openers.
#include <cstdio>

#include "app/shell/app.h"
#include "app/shell/window.h"

namespace app {

namespace {

// The return after the switch covers a value outside the enumerators.
Cmd command_for(menubar::Action action) {
    using A = menubar::Action;
    switch (action) {
        case A::ToggleRecording: return Cmd::ToggleRecording{};
        case A::RecordDisplay: return Cmd::Record{home::SourceKind::Display};
        case A::RecordWindow: return Cmd::Record{home::SourceKind::Window};
        case A::RecordArea: return Cmd::Record{home::SourceKind::Area};
        case A::TogglePause: return Cmd::TogglePause{};
        case A::ShowWindow: return Cmd::ShowWindow{};
        case A::OpenFolder: return Cmd::OpenFolder{};
        case A::SendFeedback: return Cmd::SendFeedback{};
        case A::ShowWhatsNew: return Cmd::ShowWhatsNew{};
        case A::CheckUpdates: return Cmd::CheckUpdates{};
        case A::Quit: return Cmd::Quit{};
    }
    return Cmd::ShowWindow{};
}

}  // namespace

void App::bind_hotkeys() {
    // Stays set through unbind_hotkeys: draw_main reads it to decide whether to bind again once a
    // shortcut row stops taking keys.
    hotkeys_bound = true;
    // The callback only pushes a command, so a shortcut does none of its work inside the hotkey
    // handler.
    const auto outcome = hotkey::bind_all(hotkeys, settings.hotkeys, [](uint32_t id) {
        switch (id) {
            case hotkey::kRecordId: push(Cmd::ToggleRecording{}); break;
            case hotkey::kPauseId: push(Cmd::TogglePause{}); break;
            case hotkey::kCancelId: push(Cmd::Cancel{}); break;
            default: break;
        }
    });
    if (menubar) menubar->set_hotkey(outcome.record_label, outcome.record_ok);
    // A banner of its own, stacked with (never replacing) an error's.
    if (auto banner = outcome.banner(); !banner.empty()) shortcut_banner = std::move(banner);
    else shortcut_banner.reset();
}

// Used while a shortcut row takes keys; bind_hotkeys undoes it with the settings as edited by
// then.
void App::unbind_hotkeys() {
    for (uint32_t id : {hotkey::kRecordId, hotkey::kPauseId, hotkey::kCancelId}) hotkeys.unbind(id);
}

std::string App::feedback_diagnostics() const {
    feedback::Session session;
    if (editor) {
        const auto& t = editor->project.timeline;
        session.project = feedback::Session::Project{editor->project.name, t.slices.size(), t.zooms.size(),
                                                     t.masks.size()};
    }
    if (main) session.window_px = {{static_cast<int>(main->width), static_cast<int>(main->height)}};
    // Borrows the banner's text, so error_banner must stay unchanged until the diagnostics string
    // is built.
    std::optional<std::string_view> error;
    if (error_banner) error = *error_banner;
    return feedback::diagnostics(error, feedback::session_text(session));
}

// The callback captures this App, which must outlive the account.
sharewin::Account App::share_account() {
    return sharewin::Account{settings, [this] { save_settings(); }};
}

// Handles the finished keyring requests for the share token and skips other keys. A Get fills in
// the token; any other operation either confirms what was stored or reports the failure.
void App::poll_keyring() {
    if (!keyring) return;
    using Op = desktop::Keyring::Outcome::Op;
    for (auto& out : keyring->take()) {
        if (out.key != home::kShareTokenKey) continue;
        if (out.op == Op::Get) {
            if (out.value) {
                keyring_token = out.value;
                // A token already in the settings wins over the one the keyring returns.
                if (!settings.share_token) settings.share_token = out.value;
            }
            continue;
        }
        // Cleared only by the outcome of the value last asked for: if A and then B were asked, A's
        // outcome leaves B pending.
        if (keyring_asked == out.secret) keyring_asked.reset();
        if (!out.error) {
            keyring_token = out.secret;
            // The keyring has it now: an old settings file stops holding it.
            if (settings.file_token) {
                // Dropped only after the keyring succeeded, so a failure leaves the file's token
                // in place. A test run changes it in memory but does not write the settings.
                settings.file_token.reset();
                if (!test_run()) settings.save(nullptr);
            }
            continue;
        }
        std::fprintf(stderr, "vellamor: the keyring: %s\n", out.error->joined().c_str());
        // The search for the note keeps a second failure from appending it again.
        if (editor && editor->share.message && editor->share.message->starts_with("Claimed ") &&
            editor->share.message->find(kKeptForThisRun) == std::string::npos)
            editor->share.message->append(" ").append(kKeptForThisRun);
    }
}

// Fills in the App's hooks. Those that capture the App by reference must not be called after it is
// gone.
void install_desktop(App& app) {
    app.on_resumed = [](App& a) {
        // The menu comes first because bind_hotkeys hands it the record shortcut's label, and
        // skips that when there is no menu.
        a.menubar.emplace(menubar::MenuBar::create([](menubar::Action action) { push(command_for(action)); }));
        a.bind_hotkeys();
    };
    app.menu_update = [&app](const MenuState& m) {
        if (app.menubar) app.menubar->update({m.elapsed, m.busy, m.paused, m.saving});
    };
    app.open_feedback = [&app](const std::string& source, const std::string& message) {
        // The diagnostics are gathered as the form opens, so they describe the project and error
        // banner of that moment.
        app.feedback.open(source, message, app.feedback_diagnostics());
    };
    app.report_error = [&app](const std::string& text) { app.open_feedback("error banner", text); };
    app.shortcut_label = [](const hotkey::Combo& combo) { return hotkey::label(combo); };
}

}  // namespace app
