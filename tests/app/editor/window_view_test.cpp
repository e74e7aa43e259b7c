// The editor window drawn headless on the test GPU with scripted pointer and
// keys: the panels' places and sizes, the shortcuts, the preview texture,
// the transport row, the presets menu and the export sheet.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/editor/editor.h"
#include "app/editor/preview_texture.h"
#include "app/editor/window_parts.h"
#include "app/editor/window_view.h"
#include "app/kit/context.h"
#include "app/shell/editor_bar.h"
#include "app/shell/gui_texture.h"
#include "editor_fixture.h"
#include "project/presets.h"
#include "synth/synth.h"
#include "test_support/headless_gui.h"
#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
namespace ed = app::editor;
namespace w = app::widgets;
using namespace std::chrono_literals;
using test_support::Session;
using app::HomeAction;

class EditorWindow : public ::testing::Test {
protected:
    void start(ImVec2 size = {1320, 840}, float scale = 2) {
        gui = std::make_unique<test_support::HeadlessGui>(size, true, scale);
        ImGui::SetCurrentContext(gui->context());
        w::set_observer([this](const w::Report& r) { seen.push_back(r); });
    }

    // One pass of the window; the reports of this pass replace the last ones.
    void frame() {
        seen.clear();
        gui->pass([&] {
            // The harness's own full-area window stays behind the editor's panels.
            ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
            ed::Chrome chrome;
            chrome.reveal = [this](const fs::path& p) { revealed = p; };
            if (bar) app::lend_title_bar(chrome, *bar);
            ed::ui(*s.ed, chrome);
            if (bar) taken = app::title_bar_action(chrome, *bar);
        });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    const w::Report* find(std::string_view kind, std::string_view label) const {
        const w::Report* found = nullptr;
        for (const auto& r : seen)
            if (r.kind == kind && r.label == label) found = &r;  // the last one drawn is on top
        return found;
    }
    bool shown(std::string_view kind, std::string_view label) const { return find(kind, label) != nullptr; }

    // Moves the pointer onto the item, presses and releases the button.
    void click(std::string_view kind, std::string_view label) {
        const w::Report* r = find(kind, label);
        ASSERT_TRUE(r) << kind << " " << label << " is not drawn";
        const ImVec2 c((r->min.x + r->max.x) / 2, (r->min.y + r->max.y) / 2);
        gui->point(c);
        frame();
        gui->mouse_down = true;
        frame();
        gui->mouse_down = false;
        frame();
    }

    void key(int k, uint8_t mods = 0) {
        ImGui::SetCurrentContext(gui->context());
        w::key_pressed(k, mods);
        frame();
    }

    static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }

    Session s;
    std::unique_ptr<test_support::HeadlessGui> gui;
    std::vector<w::Report> seen;
    std::optional<fs::path> revealed;
    // The home window's title-bar pieces, when a test lends them.
    std::unique_ptr<app::home::Chrome> bar;
    HomeAction taken;
};

// The panels: a 40-point toolbar across, a 320-point inspector down the
// right, the timeline along the bottom left of it, the preview in between.
TEST_F(EditorWindow, PanelsTakeTheirPlacesAndSizes) {
    REQUIRE_GPU();
    struct Case {
        bool camera;
        float timeline_h;
    };
    for (const Case c : {Case{false, 252}, Case{true, 298}}) {
        SCOPED_TRACE(c.camera);
        auto rec = test_support::bare_recording(10000);
        if (c.camera) rec.meta.camera = project::recording::VideoTrack{"camera.mov", 640, 480, 30, 0};
        s.open(10000, std::nullopt, rec);
        start();
        frames(3);
        auto* bar = window("editor-toolbar");
        auto* insp = window("inspector");
        auto* tl = window("timeline");
        auto* mid = window("preview-area");
        ASSERT_TRUE(bar && insp && tl && mid);
        EXPECT_EQ(bar->Pos.x, 0);
        EXPECT_EQ(bar->Pos.y, 0);
        EXPECT_EQ(bar->Size.x, 1320);
        EXPECT_EQ(bar->Size.y, 40);
        EXPECT_EQ(insp->Pos.x, 1000);
        EXPECT_EQ(insp->Pos.y, 40);
        EXPECT_EQ(insp->Size.x, 320);
        EXPECT_EQ(insp->Size.y, 800);
        EXPECT_EQ(tl->Pos.x, 0);
        EXPECT_EQ(tl->Pos.y, 840 - c.timeline_h);
        EXPECT_EQ(tl->Size.x, 1000);
        EXPECT_EQ(tl->Size.y, c.timeline_h);
        EXPECT_EQ(mid->Pos.x, 0);
        EXPECT_EQ(mid->Pos.y, 40);
        EXPECT_EQ(mid->Size.x, 1000);
        EXPECT_EQ(mid->Size.y, 800 - c.timeline_h);
        // The toolbar's controls sit inside it, "Export" at its right end.
        const auto* exp = find("primary", "Export");
        ASSERT_TRUE(exp);
        EXPECT_NEAR(exp->max.x, 1320 - 12, 0.5);
        EXPECT_GE(exp->min.y, 0);
        EXPECT_LE(exp->max.y, 40);
        // Undo and redo are greyed with empty stacks; "Delete" with nothing selected.
        EXPECT_FALSE(find("icon", "icon 0")->enabled);
        EXPECT_FALSE(find("icon", "icon 1")->enabled);
        EXPECT_FALSE(find("button", "Delete")->enabled);
        EXPECT_EQ(shown("button", "+ Layout"), c.camera);
        gui.reset();
        s.ed.reset();
    }
}

// Keys, with Ctrl for the command key: moves, split, zoom, undo and redo,
// save without a split, loop, escape.
TEST_F(EditorWindow, ShortcutsDriveTheSession) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    frame();
    auto& e = *s.ed;
    key(w::key::Right, w::mods::Shift);
    key(w::key::Right, w::mods::Shift);
    key(w::key::Left);
    EXPECT_NEAR(e.playhead, 2000 - 1000.0 / 60, 1e-6);
    key(w::key::Right);
    EXPECT_NEAR(e.playhead, 2000, 1e-6);
    key(w::key::letter('s'));
    ASSERT_EQ(e.project.timeline.slices.size(), 2u);
    EXPECT_EQ(e.project.timeline.slices[0].end, 2000);
    const auto zooms = e.project.timeline.zooms.size();
    key(w::key::letter('z'));
    EXPECT_EQ(e.project.timeline.zooms.size(), zooms + 1);
    key(w::key::letter('z'), w::mods::Ctrl);  // undo, never a zoom
    EXPECT_EQ(e.project.timeline.zooms.size(), zooms);
    EXPECT_EQ(e.project.timeline.slices.size(), 2u);
    key(w::key::letter('z'), w::mods::Ctrl | w::mods::Shift);
    EXPECT_EQ(e.project.timeline.zooms.size(), zooms + 1);
    key(w::key::letter('s'), w::mods::Ctrl);  // saves, does not split
    EXPECT_EQ(e.project.timeline.slices.size(), 2u);
    EXPECT_FALSE(e.unsaved());
    EXPECT_EQ(s.saved().timeline.zooms.size(), zooms + 1);
    key(w::key::letter('m'), w::mods::Ctrl);  // nothing with Ctrl
    key(w::key::letter('c'), w::mods::Ctrl);
    key(w::key::letter('l'), w::mods::Ctrl);
    EXPECT_TRUE(e.project.timeline.masks.empty());
    EXPECT_TRUE(e.project.timeline.callouts.empty());
    EXPECT_FALSE(e.looping);
    key(w::key::letter('l'));
    EXPECT_TRUE(e.looping);
    key(w::key::letter('m'));
    ASSERT_EQ(e.project.timeline.masks.size(), 1u);
    EXPECT_EQ(e.selection.kind, ed::SelectionKind::Mask);
    key(w::key::Escape);
    EXPECT_TRUE(e.selection.is_none());
    // Ctrl+E opens the sheet, Escape closes it (no export runs).
    key(w::key::letter('e'), w::mods::Ctrl);
    EXPECT_TRUE(e.export_state.sheet_open);
    EXPECT_TRUE(window("Export") && window("Export")->Active);
    key(w::key::Escape);
    EXPECT_FALSE(e.export_state.sheet_open);
    // Space plays; Space again pauses.
    key(w::key::Space);
    EXPECT_TRUE(e.playing());
    key(w::key::Space);
    EXPECT_FALSE(e.playing());
}

// A key pressed and released between two frames still acts once, and the
// frame after does not repeat it.
TEST_F(EditorWindow, AShortKeyPressActsOnce) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    frame();
    ImGui::SetCurrentContext(gui->context());
    w::key_pressed(w::key::letter('c'), 0);
    frames(3);
    EXPECT_EQ(s.ed->project.timeline.callouts.size(), 1u);
}

// A project opened after another never shows the other's picture: the
// texture holds the old frame until the new preview's first frame replaces it.
TEST_F(EditorWindow, ANewProjectNeverShowsThePreviousPicture) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    for (int i = 0; i < 100 && !app::gui::find_texture("editor-preview"); ++i) {
        frame();
        ASSERT_TRUE(s.ed->preview->wait_idle(20000));
    }
    frame();
    ASSERT_TRUE(app::gui::find_texture("editor-preview"));

    s.reopen();  // another session, another preview
    std::optional<ImTextureID> shown = ImTextureID{};
    gui->pass([&] { shown = ed::preview_texture::show(*s.ed->preview, 0, 0, 0); });
    EXPECT_FALSE(shown) << "the previous project's picture is shown";
    EXPECT_TRUE(app::gui::find_texture("editor-preview"));  // still made, only not shown

    gui->pass([&] { shown = ed::preview_texture::show(*s.ed->preview, 0, 640, 360); });
    ASSERT_TRUE(s.ed->preview->wait_frame(20000));
    gui->pass([&] { shown = ed::preview_texture::show(*s.ed->preview, 0, 640, 360); });
    EXPECT_TRUE(shown) << "the new project's first frame is not shown";
}

// The preview is one texture of the GUI context: made with the first frame,
// then written in place as new frames arrive.
TEST_F(EditorWindow, PreviewTextureIsMadeOnceAndUpdatedInPlace) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    const auto made_before = ed::preview_texture::creations();
    std::optional<ImTextureID> first;
    const auto rendered_before = s.ed->preview->rendered();
    for (int i = 0; i < 6; ++i) {
        s.ed->seek(500.0 * i);
        frame();
        ASSERT_TRUE(s.ed->preview->wait_idle(20000));
        frame();
        auto id = app::gui::find_texture("editor-preview");
        ASSERT_TRUE(id);
        if (!first) first = id;
        EXPECT_EQ(*id, *first);
    }
    EXPECT_GE(s.ed->preview->rendered(), rendered_before + 6);
    EXPECT_EQ(ed::preview_texture::creations(), made_before + 1);
    // The picture shows it: inside the preview rectangle the pixels are the
    // project's background, not the central area's fill.
    auto pic = gui->picture();
    auto* mid = window("preview-area");
    const ImVec2 centre(mid->Pos.x + mid->Size.x / 2, mid->Pos.y + mid->Size.y / 2);
    const auto px = test_support::HeadlessGui::pixel(pic, centre);
    EXPECT_FALSE(px[0] == 28 && px[1] == 28 && px[2] == 30) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
}

// The transport row's buttons act on the session.
TEST_F(EditorWindow, TransportButtons) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    frames(2);
    auto& e = *s.ed;
    e.seek(3000);
    frame();
    click("button", "✂ Split");
    EXPECT_EQ(e.project.timeline.slices.size(), 2u);
    click("button", "+ Zoom");
    click("button", "+ Callout");
    EXPECT_EQ(e.project.timeline.callouts.size(), 1u);
    EXPECT_TRUE(find("button", "Delete")->enabled);
    click("button", "Delete");
    EXPECT_TRUE(e.project.timeline.callouts.empty());
    click("button", "Loop");
    EXPECT_TRUE(e.looping);
    click("button", "▶");
    EXPECT_TRUE(e.playing());
    frame();
    EXPECT_TRUE(shown("button", "⏸"));
    click("button", "⏸");
    EXPECT_FALSE(e.playing());
    // Undo in the toolbar takes back the last step.
    const auto zooms = e.project.timeline.zooms.size();
    click("icon", "icon 0");
    EXPECT_EQ(e.project.timeline.callouts.size(), 1u);
    EXPECT_EQ(e.project.timeline.zooms.size(), zooms);
}

// A click on the preview with a zoom selected aims it there (its own undo
// step); with nothing selected it toggles playback.
TEST_F(EditorWindow, ClickOnThePreview) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    auto& e = *s.ed;
    e.add_zoom();
    const uint64_t zid = e.project.timeline.zooms.back().id;
    e.selection = ed::Selection::zoom(zid);
    frames(2);
    auto* mid = window("preview-area");
    ASSERT_TRUE(mid);
    // Wait for the first frame so the preview's texture exists.
    ASSERT_TRUE(e.preview->wait_idle(20000));
    frames(2);
    const ImVec2 at(mid->Pos.x + mid->Size.x / 2, mid->Pos.y + mid->Size.y / 2);
    gui->point(at);
    frame();
    gui->mouse_down = true;
    frame();
    gui->mouse_down = false;
    frame();
    const auto* target = e.project.timeline.zooms.back().mode.target();
    ASSERT_TRUE(target);
    EXPECT_NEAR(target->x, 0.5, 0.02);
    EXPECT_NEAR(target->y, 0.5, 0.02);
    EXPECT_FALSE(e.playing());
    e.selection = ed::Selection::none();
    gui->mouse_down = true;
    frame();
    gui->mouse_down = false;
    frame();
    EXPECT_TRUE(e.playing());
}

// The banner after a fresh recording: "Recorded {}", dismiss.
TEST_F(EditorWindow, FreshRecordingBanner) {
    REQUIRE_GPU();
    s.open(65040);
    start();
    s.ed->new_recording_banner = true;
    frames(3);
    ASSERT_TRUE(shown("icon", "icon 3"));
    EXPECT_TRUE(shown("primary", "Export & copy"));
    click("icon", "icon 3");
    EXPECT_FALSE(s.ed->new_recording_banner);
    frame();
    EXPECT_FALSE(shown("primary", "Export & copy"));
}

// Presets: save, apply (one undo step), default, delete.
TEST_F(EditorWindow, PresetsMenu) {
    REQUIRE_GPU();
    s.open(10000);
    start();
    frames(2);
    auto& e = *s.ed;
    click("button", "Presets");
    EXPECT_TRUE(shown("label", "No presets yet"));
    EXPECT_FALSE(shown("menu", "Delete preset"));
    // A name of spaces keeps Save greyed.
    e.preset_name = "   ";
    frame();
    EXPECT_FALSE(find("button", "Save")->enabled);
    e.preset_name = "Bold";
    frame();
    click("button", "Save");
    EXPECT_EQ(e.status, "Saved preset “Bold”");
    EXPECT_TRUE(e.preset_name.empty());
    EXPECT_TRUE(fs::exists(project::presets::dir() / "Bold.json"));
    // The menu stays open and lists it.
    frame();
    ASSERT_TRUE(shown("menu", "Bold"));
    // Change the look, then apply the preset: one undo step back.
    auto changed = e.project;
    changed.style.padding += 40;
    e.commit(changed);
    const auto undo_before = e.history.undo.size();
    click("menu", "Bold");
    EXPECT_EQ(e.status, "Applied preset “Bold”");
    EXPECT_EQ(e.project.style.padding, changed.style.padding - 40);
    EXPECT_EQ(e.history.undo.size(), undo_before + 1);
    // Default, then delete.
    click("button", "Presets");
    click("menu", "Default for new recordings");
    click("menu", "default Bold");
    EXPECT_EQ(project::presets::default_name_in(project::presets::dir()), "Bold");
    click("button", "Presets");
    frame();
    ASSERT_TRUE(shown("menu", "Bold  (default)"));
    click("menu", "Delete preset");
    click("menu", "delete Bold");
    EXPECT_FALSE(fs::exists(project::presets::dir() / "Bold.json"));
    EXPECT_FALSE(project::presets::default_name_in(project::presets::dir()));
    // A broken preset file stays listed and says why it cannot be applied.
    fs::create_directories(project::presets::dir());
    std::ofstream(project::presets::dir() / "Broken.json") << "{ nope";
    click("button", "Presets");
    click("menu", "Broken");
    ASSERT_TRUE(e.status);
    EXPECT_TRUE(e.status->starts_with("Couldn't load preset: parsing ")) << *e.status;
}

// The export sheet: the summary follows the settings, a real export shows
// progress then "✓ Exported" and writes an MP4 that ffprobe accepts; a
// cancelled one leaves no file.
TEST_F(EditorWindow, ExportSheetExportsAndCancels) {
    REQUIRE_GPU();
    s.pkg = s.home.path() / "Demo.vellamor";
    auto wrote = synth::write_package(s.pkg, 320, 180, 1.0);
    ASSERT_TRUE(wrote) << wrote.error().joined();
    s.reopen();
    start();
    auto& e = *s.ed;
    frames(2);
    click("primary", "Export");  // the toolbar's
    ASSERT_TRUE(e.export_state.sheet_open);
    frames(2);
    // A platform preset sets the settings and the aspect in one step.
    const auto undo_before = e.history.undo.size();
    click("button", "LinkedIn");
    EXPECT_EQ(e.project.export_settings.fps, 30u);
    EXPECT_EQ(e.project.style.aspect.v, (project::model::Aspect{project::model::Aspect::Ratio{1, 1}}.v));
    EXPECT_EQ(e.history.undo.size(), undo_before + 1);
    frame();
    bool summary = false;
    for (const auto& r : seen)
        if (r.kind == "caption" && r.label.starts_with("1080×1080 • ")) summary = true;
    EXPECT_TRUE(summary);

    // The sheet's own "Export" is the last one drawn.
    click("primary", "Export");
    ASSERT_TRUE(e.export_state.run);
    bool progress = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (e.export_state.run && std::chrono::steady_clock::now() < deadline) {
        e.tick();
        frame();
        if (window("Export") && e.export_state.run) progress = true;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(progress);
    frame();
    ASSERT_TRUE(shown("label", "✓ Exported"));
    const auto* done = std::get_if<0>(&*e.export_state.last);
    ASSERT_TRUE(done);
    auto probe = test_support::run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                            "default=nw=1:nk=1", done->first.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NEAR(std::stod(probe.out), e.playback_length() / 1000, 0.15);
    click("button", "Show in Folder");
    EXPECT_EQ(revealed, done->first);

    // Cancel.
    fs::remove(done->first);
    click("primary", "Export");
    ASSERT_TRUE(e.export_state.run);
    frame();
    click("button", "Cancel");
    while (e.export_state.run) {
        e.export_state.run->handle->wait();
        e.tick();
    }
    frame();
    EXPECT_TRUE(shown("label", "export cancelled"));
    EXPECT_FALSE(fs::exists(done->first));
}

// The home window's title-bar pieces sit in the toolbar: the project's name
// as the recent-recordings menu after "‹ Back", the what-to-record menu and
// the record button right of centre; what they ask for reaches the shell.
TEST_F(EditorWindow, TheHomeTitleBarPiecesSitInTheToolbar) {
    REQUIRE_GPU();
    s.open(10000);
    app::home::Settings settings;
    app::home::Devices devices;
    app::home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    bar = std::make_unique<app::home::Chrome>(app::home::Chrome{HomeAction{}, settings, devices, {}, thumbs});
    start();
    frames(3);
    const w::Report* title = find("menu", "P      ");
    const w::Report* source = find("menu", "Display      ");
    const w::Report* record = find("record", "Record");
    ASSERT_TRUE(title && source && record);
    for (const w::Report* r : {title, source, record}) {
        EXPECT_GE(r->min.y, 0);
        EXPECT_LE(r->max.y, 40);  // in the toolbar
    }
    EXPECT_LT(title->max.x, 660);  // left of the middle
    EXPECT_GT(source->min.x, 660);
    EXPECT_LT(source->max.x, record->min.x);
    // Right of the record button: "?" then the undo button, 10 points on.
    EXPECT_LT(record->max.x, find("icon", "icon 0")->min.x);

    // The record button asks the shell to record; the title opens the recent-recordings menu.
    click("record", "Record");
    EXPECT_TRUE(std::holds_alternative<HomeAction::Record>(taken.v));
    const ImVec2 back(title->min.x - 30, (title->min.y + title->max.y) / 2);  // "‹ Back", just left of the title
    click("menu", "P      ");
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
    EXPECT_TRUE(taken.none());
    ImGui::ClosePopupToLevel(0, false);
    frame();
    gui->point(back);
    frame();
    gui->mouse_down = true;
    frame();
    gui->mouse_down = false;
    frame();
    EXPECT_TRUE(std::holds_alternative<HomeAction::CloseProject>(taken.v));
}

}  // namespace

namespace {

// The transport's time never runs into Loop: playing or not, with the play
// button's tooltip showing, at the longest time text of a long recording.
TEST_F(EditorWindow, TheTimeKeepsClearOfLoop) {
    REQUIRE_GPU();
    constexpr double kLength = 100 * 60 * 1000.0;  // "100:00.0"
    s.open(kLength);
    // One pixel a point, as on most screens.
    start({1280, 800}, 1);
    frames(2);
    auto& e = *s.ed;
    for (bool play : {false, true}) {
        SCOPED_TRACE(play ? "playing" : "paused");
        if (play != e.playing()) e.toggle_play();
        e.seek(kLength - 50);
        frames(2);
        // The pointer rests on the play button: its tooltip shows.
        const w::Report* button = find("button", play ? "⏸" : "▶");
        ASSERT_TRUE(button);
        gui->point(ImRect(button->min, button->max).GetCenter());
        frames(3);
        const w::Report* time = find("label", "time");
        const w::Report* loop = find("button", "Loop");
        ASSERT_TRUE(time && loop);
        // The ink of the time text, from the picture: none in the 2 points
        // before Loop (text drawn further right would hide under Loop).
        const auto pic = gui->picture();
        float ink_right = 0;
        for (float x = time->min.x; x < loop->min.x; x += 1)
            for (float y = time->min.y; y < time->max.y; y += 1) {
                const auto px = test_support::HeadlessGui::pixel(pic, {x, y}, 1);
                if (px[0] > 150) ink_right = std::max(ink_right, x);
            }
        EXPECT_LT(ink_right, loop->min.x - 2);
        EXPECT_LE(time->max.x, loop->min.x - 2);
    }
}

}  // namespace

namespace {

// Right after a project opens, the toolbar's first frame already shows its
// right-hand controls where the settled frames do: nothing overlaps and
// Export is inside the window.
TEST_F(EditorWindow, TheToolbarIsRightInItsFirstFrame) {
    REQUIRE_GPU();
    s.open(10000);
    app::home::Settings settings;
    app::home::Devices devices;
    app::home::Thumbs thumbs({}, [](const fs::path&) { return std::optional<render::Image>(); });
    bar = std::make_unique<app::home::Chrome>(app::home::Chrome{HomeAction{}, settings, devices, {}, thumbs});
    start({1280, 800});
    frame();
    const auto first = gui->picture();
    frames(3);
    const auto settled = gui->picture();
    // The toolbar strip, 40 points high, pixel by pixel.
    const uint32_t rows = 40 * 2;
    size_t differing = 0;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < first.width; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(first.at(x, y)[c]) - int(settled.at(x, y)[c])) > 24) {
                    ++differing;
                    break;
                }
    EXPECT_LT(differing, 50u) << "the first frame's toolbar differs from the settled one";
    const w::Report* exp = find("primary", "Export");
    const w::Report* presets = find("button", "Presets");
    const w::Report* record = find("record", "Record");
    ASSERT_TRUE(exp && presets && record);
    EXPECT_LE(exp->max.x, 1280);
    EXPECT_LT(record->max.x, presets->min.x);
}

}  // namespace

namespace {

// The status line sits on the floating fill over the preview's lower left
// corner, so it reads over any video; a long one is cut to the preview.
TEST_F(EditorWindow, TheStatusLineHasABackdrop) {
    REQUIRE_GPU();
    s.open(10000);
    start({1280, 800});
    frames(2);
    s.ed->status = "No audio output: no output device: That operation is not supported " + std::string(200, 'x');
    frames(2);
    const w::Report* status = find("status", *s.ed->status);
    ASSERT_TRUE(status);
    auto* area = window("preview-area");
    ASSERT_TRUE(area);
    EXPECT_LE(status->max.x, area->Pos.x + area->Size.x);
    const auto pic = gui->picture();
    // Between the outline and the text: the fill of floating windows (dark: #323234).
    const auto px = test_support::HeadlessGui::pixel(pic, {status->min.x + 3, (status->min.y + status->max.y) / 2});
    EXPECT_EQ(px[0], 0x32);
    EXPECT_EQ(px[1], 0x32);
    EXPECT_EQ(px[2], 0x34);
}

// The shadow under the preview leaves out the rectangle that the opaque
// picture covers next, and the window looks exactly as with the whole
// shadow: at any scale and with a picture on fractional points.
TEST(PreviewShadow, LeavingOutTheCoveredPartChangesNoPixel) {
    REQUIRE_GPU();
    struct Case {
        float scale;
        ImVec2 min, max;
    };
    for (const Case& c : {Case{1, {40, 30}, {260, 150}}, Case{2, {40, 30}, {260, 150}},
                          Case{1.25f, {40.4f, 29.6f}, {259.7f, 150.5f}}, Case{2, {40.5f, 30.5f}, {43.5f, 33}}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", picture " << c.min.x << "," << c.min.y << " to "
                                        << c.max.x << "," << c.max.y);
        test_support::HeadlessGui gui(ImVec2(300, 200), true, c.scale);
        auto draw = [&](bool leave_out) {
            gui.pass([&] {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const ImRect under(c.min, c.max);
                ed::parts::shadow(dl, ImVec2(c.min.x, c.min.y + 6), ImVec2(c.max.x, c.max.y + 6), 4,
                                  IM_COL32(0, 0, 0, 60), 24, leave_out ? &under : nullptr);
                dl->AddRectFilled(c.min, c.max, IM_COL32(200, 120, 40, 255));
            });
            return gui.picture();
        };
        const auto whole = draw(false);
        const auto left_out = draw(true);
        ASSERT_EQ(whole.px.size(), left_out.px.size());
        ASSERT_FALSE(whole.px.empty());
        size_t differ = 0;
        for (size_t i = 0; i < whole.px.size(); ++i) differ += whole.px[i] != left_out.px[i];
        EXPECT_EQ(differ, 0u);
        // The shadow shows below the picture, darker than the window there.
        const auto below = test_support::HeadlessGui::pixel(whole, ImVec2((c.min.x + c.max.x) / 2, c.max.y + 4), c.scale);
        const auto far = test_support::HeadlessGui::pixel(whole, ImVec2(295, 195), c.scale);
        EXPECT_LT(below[0], far[0]);
    }
}

}  // namespace
