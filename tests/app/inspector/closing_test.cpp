// Caption text typed into the inspector but never confirmed is written to the
// transcript when the application closes the project or opens another one.
#include <gtest/gtest.h>

#include "app/inspector/inspector.h"
#include "app/shell/app.h"
#include "app/shell/queue.h"
#include "inspector_host.h"
#include "transcribe/transcribe.h"

namespace {

namespace fs = std::filesystem;
using project::recording::Word;

// The separator depends on whether anything has been joined yet, so "a", "b" gives "a b" and an
// empty list gives an empty string.
std::string all_text(const std::vector<Word>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

class ClosingWithTypedCaptions : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        // Commands sit in a queue outside the App, so it is emptied here and again in TearDown to
        // keep one test's commands out of the next one's tick.
        app::take_queue();
        app::Services services;
        services.open_folder = [](const fs::path&) {};
        services.check_for_updates = [] {};
        services.audio = std::make_shared<platform::audio_out::PulledBackend>(platform::audio_out::Config{});
        services.editor_clock = std::make_shared<app::editor::ManualClock>();
        a = std::make_unique<app::App>(std::move(services));
        a->settings.projects_dir = home.path() / "Projects";
        a->gpu = *test_support::shared_gpu();
        fs::create_directories(home.path() / "Projects");
        pkg = test_support::write_inspector_package(home.path() / "Projects", {false, false, false});
    }
    void TearDown() override {
        a.reset();
        app::take_queue();
    }

    // One pass of the caption line list of the open project.
    void pass() {
        // Only the line list is drawn, without finish_captions, so typed text stays pending until
        // the application itself ends the edit. A project must be open, since a->editor is
        // dereferenced.
        gui.pass([&] {
            items.clear();
            app::widgets::set_observer([&](const app::widgets::Report& r) {
                if (r.kind == "field") items.push_back(r);
            });
            app::inspector::caption_lines(*a->editor);
        });
    }

    // Clicks into the first line's field and types `text` at its end; the
    // field keeps focus (the edit is not confirmed).
    void type_into_first_line(const std::string& text) {
        pass();
        pass();
        ASSERT_FALSE(items.empty());
        // This refers into items, which every pass clears, so the pointer is placed before the
        // next pass runs.
        const auto& r = items.front();
        gui.point((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2);
        pass();
        gui.mouse_down = true;
        pass();
        gui.mouse_down = false;
        pass();
        ImGui::SetCurrentContext(gui.context());
        // The click lands in the middle of the field, so End moves the caret behind the existing
        // text before the characters are queued for the next pass.
        ImGui::GetIO().KeysDown[ImGuiKey_End] = true;
        pass();
        ImGui::GetIO().KeysDown[ImGuiKey_End] = false;
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        pass();
        pass();
    }

    // Reads the file of the first package rather than the editor's words, so it still works once
    // that editor is closed or replaced. An unreadable file fails the test and gives an empty
    // string.
    std::string on_disk() const {
        auto w = project::read_json<std::vector<Word>>(transcribe::transcript_path(pkg));
        EXPECT_TRUE(w) << (w ? "" : w.error().joined());
        return w ? all_text(*w) : "";
    }

    // Declared first and so destroyed last: the folder outlives the members that use it.
    test_support::TempHome home;
    fs::path pkg;
    std::unique_ptr<app::App> a;
    test_support::HeadlessGui gui{{320, 400}, true};
    std::vector<app::widgets::Report> items;
};

TEST_F(ClosingWithTypedCaptions, ClosingTheProjectWritesTheText) {
    ASSERT_TRUE(a->open_in_editor(pkg));
    const std::string before = all_text(a->editor->recording.words);
    ASSERT_FALSE(before.empty());
    type_into_first_line(" again");
    ASSERT_EQ(on_disk(), before);  // still being typed
    // Pushing only queues the command; the tick carries it out.
    app::push(app::Cmd::CloseProject{});
    a->tick();
    EXPECT_FALSE(a->editor);
    EXPECT_EQ(on_disk(), before + " again");
}

TEST_F(ClosingWithTypedCaptions, OpeningAnotherProjectWritesTheText) {
    // Both packages are named Demo.vellamor, so this one goes beside the Projects folder, not into
    // it.
    const fs::path other = test_support::write_inspector_package(home.path(), {false, false, false});
    ASSERT_TRUE(a->open_in_editor(pkg));
    const std::string before = all_text(a->editor->recording.words);
    type_into_first_line(" later");
    ASSERT_TRUE(a->open_in_editor(other));
    EXPECT_EQ(a->editor->package, other);
    EXPECT_EQ(on_disk(), before + " later");
}

}  // namespace
