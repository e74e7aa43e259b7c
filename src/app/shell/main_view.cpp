// The main window's GUI pass and the routines that put a project into the
// main window or take it out again.
#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <imgui.h>

#include "app/demo.h"
#include "app/editor/window_view.h"
#include "app/inspector/inspector.h"
#include "app/home/shortcut_rows.h"
#include "app/home/start_view.h"
#include "app/kit/popup.h"
#include "app/shell/app.h"
#include "app/shell/editor_bar.h"
#include "app/shell/gui.h"
#include "app/shell/theme.h"
#include "app/shell/window.h"
#include "app/desktop/desktop.h"
#include "project/import.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> kVideoExtensions = {"mp4", "mov", "m4v", "avi", "mkv", "mpg", "webm", "mpeg"};

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// A name with a dot after its first character (hidden files have no extension).
bool has_extension(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.find('.', 1) != std::string::npos;
}

// The banners of the main window stack at its bottom, the most important
// lowest; the views are laid out in what is left above them, so a banner
// never covers a control.
constexpr float kBannerPadX = 12, kBannerPadY = 8;
// Room at the right of a banner's text for its buttons.
constexpr float kBannerButtons = 220;

struct Banner {
    const char* id;
    std::optional<std::string>* text;
    bool error;       // red text, and "Report this" when reporting is hooked up
};

// The points a banner takes at the window's width.
float banner_height(const std::string& text, float width) {
    const float wrap = std::max(width - kBannerButtons - kBannerPadX, 40.0f);
    const float text_h = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap).y;
    return std::max(text_h, ImGui::GetFrameHeight()) + 2 * kBannerPadY;
}

// Draws one banner whose bottom edge is `bottom` points below the window's
// top; its height as banner_height gives it.
void banner_panel(const Banner& b, float bottom, float height, const std::function<void(const std::string&)>& report) {
    std::optional<std::string>& banner = *b.text;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + bottom), ImGuiCond_Always, ImVec2(0, 1));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, height));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::palette().panel);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kBannerPadX, kBannerPadY));
    if (ImGui::Begin(b.id, nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::PushStyleColor(ImGuiCol_Text, b.error ? IM_COL32(0xFF, 0x45, 0x3A, 255) : theme::palette().text);
        ImGui::PushTextWrapPos(std::max(vp->Size.x - kBannerButtons, 40.0f + kBannerPadX));
        ImGui::TextUnformatted(banner->c_str());
        widgets::report("banner", *banner, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::SameLine();
        if (report && b.error) {
            if (ImGui::Button("Report this")) report(*banner);
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Open the feedback box with this error");
            ImGui::SameLine();
        }
        if (ImGui::Button("Dismiss")) banner.reset();
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

void saving_screen() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::palette().background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    if (ImGui::Begin("##saving", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus)) {
        theme::FontScope big({theme::Family::Regular, 16});
        const char* text = "Saving recording…";
        const ImVec2 size = ImGui::CalcTextSize(text);
        ImGui::SetCursorPos(ImVec2((vp->WorkSize.x - size.x) / 2, (vp->WorkSize.y - size.y) / 2));
        ImGui::TextUnformatted(text);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

}  // namespace

void App::draw_main() {
    Win* w = current_;
    if (gpu && splash.show(*gpu, now(), w && w->pressed)) return;

    // The banners' room is taken from the bottom of the views' work area.
    const std::array<Banner, 2> banners = {Banner{"error", &error_banner, true},
                                           Banner{"shortcut", &shortcut_banner, false}};
    std::array<float, 2> heights{};
    ImGuiViewport* vp = ImGui::GetMainViewport();
    float reserved = 0;
    for (size_t i = 0; i < banners.size(); ++i) {
        if (!*banners[i].text) continue;
        heights[i] = banner_height(**banners[i].text, vp->Size.x);
        reserved += heights[i];
    }
    vp->WorkPos = vp->Pos;
    vp->WorkSize = ImVec2(vp->Size.x, std::max(vp->Size.y - reserved, 0.0f));
    auto draw_banners = [&] {
        float bottom = vp->Size.y;
        for (size_t i = 0; i < banners.size(); ++i) {
            if (!*banners[i].text) continue;
            banner_panel(banners[i], bottom, heights[i], report_error);
            bottom -= heights[i];
        }
    };

    if (stop_pending) {
        saving_screen();
        draw_banners();
        return;
    }

    // The first dropped file that exists, while no recording starts or runs.
    if (w && recorder.kind == RecState::Kind::Idle) {
        for (const auto& p : w->dropped) {
            std::error_code ec;
            if (!fs::exists(p, ec)) continue;
            if (fs::is_directory(p, ec) || has_extension(p)) open_dropped(p);
            break;
        }
    }

    HomeAction action;
    home::CAPTURING_SHORTCUT = false;
    if (editor && gpu) {
        home::Chrome bar{HomeAction{}, settings, devices, projects, thumbs};
        editor::Chrome chrome;
        lend_title_bar(chrome, bar);
        chrome.account.emplace(share_account());
        chrome.share_services = {[](std::string_view t) { desktop::copy_text(t); },
                                 [](std::string_view url) { desktop::open_url(url); }};
        chrome.reveal = [](const fs::path& p) { desktop::reveal(p); };
        chrome.copy_file = [](const fs::path& p) { desktop::copy_file(p); };
        chrome.open = [](const fs::path& p) { desktop::open(p); };
        editor::ui(*editor, chrome);
        action = title_bar_action(chrome, bar);
    } else {
        const home::LiveView live = home::live_view(*this);
        action = home::start_view(settings, devices, projects, thumbs, access_banner, live, demo_pending);
    }
    handle_action(action);
    // A shortcut row taking keys gets them all: the global shortcuts are off
    // meanwhile, and on again (as edited) once it stops.
    if (home::CAPTURING_SHORTCUT && !hotkeys_suspended) {
        unbind_hotkeys();
        hotkeys_suspended = true;
    } else if (!home::CAPTURING_SHORTCUT && hotkeys_suspended) {
        hotkeys_suspended = false;
        if (hotkeys_bound) bind_hotkeys();
    }

    draw_banners();
    whats_new.show();
    feedback.show();
    draw_key_question();
}

void App::handle_action(const HomeAction& action) {
    std::visit(
        [this](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, HomeAction::Record>) {
                if (settings.source == home::SourceKind::Area) push(Cmd::PickArea{true});
                else if (settings.source == home::SourceKind::Window && !settings.window) push(Cmd::PickWindow{true});
                else push(Cmd::ToggleRecording{});
            } else if constexpr (std::is_same_v<T, HomeAction::PickArea>) {
                push(Cmd::PickArea{false});
            } else if constexpr (std::is_same_v<T, HomeAction::PickWindow>) {
                push(Cmd::PickWindow{false});
            } else if constexpr (std::is_same_v<T, HomeAction::HotkeysChanged>) {
                save_settings();
                // In force at once; while a row still takes keys, when it stops.
                if (!hotkeys_suspended && hotkeys_bound) bind_hotkeys();
            } else if constexpr (std::is_same_v<T, HomeAction::SaveSettings>) {
                save_settings();
            } else if constexpr (std::is_same_v<T, HomeAction::Open>) {
                if (!a.path.empty()) push(Cmd::Open{a.path});
                else if (open_dialog) open_dialog();
            } else if constexpr (std::is_same_v<T, HomeAction::CloseProject>) {
                close_project();
            } else if constexpr (std::is_same_v<T, HomeAction::Demo>) {
                make_demo();
            } else if constexpr (std::is_same_v<T, HomeAction::WhatsNew>) {
                whats_new.open = true;
                whats_new.updated = false;
            } else if constexpr (std::is_same_v<T, HomeAction::Feedback>) {
                push(Cmd::SendFeedback{});
            } else if constexpr (std::is_same_v<T, HomeAction::CheckUpdates>) {
                push(Cmd::CheckUpdates{});
            } else if constexpr (std::is_same_v<T, HomeAction::OpenProjectsFolder>) {
                push(Cmd::OpenFolder{});
            } else if constexpr (std::is_same_v<T, HomeAction::AskKeyLogging>) {
                ask_key_logging(false);
            } else if constexpr (std::is_same_v<T, HomeAction::RequestAccess> ||
                                 std::is_same_v<T, HomeAction::ResizeWindow>) {
                if (home_action_hook) home_action_hook(*this, HomeAction(a));
            }
        },
        action.v);
}

util::Result<fs::path> App::package_for(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path;
    std::string ext = path.extension().string();
    if (!ext.empty()) ext = lower_ascii(ext.substr(1));
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end()) {
        const fs::path dir = settings.dir();
        auto pkg = TRY(project::import_video(path, dir));
        projects = home::scan_projects(dir);
        return pkg;
    }
    return path;
}

bool App::open_in_editor(const fs::path& path) {
    auto pkg = package_for(path);
    if (!pkg) {
        error_banner = pkg.error().joined();
        return false;
    }
    if (!gpu) return false;
    editor::Options options;
    options.wake = [] { wake(); };
    options.audio = services.audio;
    options.clock = services.editor_clock;
    options.copy_file = [](const fs::path& file) { desktop::copy_file(file); };
    auto opened = editor::Editor::open(*pkg, *gpu, options);
    if (!opened) {
        error_banner = fmt::format("Couldn't open {}: {}", pkg->string(), opened.error().joined());
        return false;
    }
    set_title((*opened)->project.name);
    // The old editor closes as it goes (its last save included).
    if (editor) close_editor();
    editor = std::move(*opened);
    // An interrupted recording was finished by opening it: listed as such now.
    if (std::any_of(projects.begin(), projects.end(), [&](const home::ProjectEntry& e) { return e.interrupted; }))
        projects = home::scan_projects(settings.dir());
    return true;
}

void App::open_project(const fs::path& path) {
    show_main();
    open_in_editor(path);
}

void App::open_dropped(const fs::path& path) {
    if (open_in_editor(path)) editor->status = "Imported " + editor->project.name;
}

void App::close_editor() {
    if (!editor) return;
    // Caption text typed but not confirmed is written before the last save.
    inspector::finish(*editor);
    if (auto message = editor->close()) error_banner = *message;
    editor.reset();
}

void App::close_project() {
    // An edited project gets a fresh picture in the library.
    if (editor) thumbs.forget(editor->package);
    close_editor();
    projects = home::scan_projects(settings.dir());
    set_title("Vellamor");
}

}  // namespace app
