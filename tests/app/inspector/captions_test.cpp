// The Captions tab in the hosted inspector: subtitle files saved through the
// (faked) save dialog and read back by ffmpeg, the look presets and controls
// editing the project through the commit. (Its pictures are with the other
// tabs' in snapshot_test.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/inspector/dialog.h"
#include "app/inspector/inspector.h"
#include "inspector_host.h"

namespace {

namespace fs = std::filesystem;
namespace dialog = app::inspector::dialog;
using app::editor::InspectorTab;
using project::model::CaptionStyle;
using project::model::Color;
using test_support::InspectorHost;

class CaptionsTab : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        saved_ = dialog::backend();
    }
    void TearDown() override {
        dialog::reset();
        dialog::backend() = saved_;
    }

    // Passes until no dialog is open and its answer has been taken (the
    // dialog runs on a worker thread), with a generous deadline.
    static void until_answered(InspectorHost& h) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            h.pass();
            if (!dialog::busy()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_FALSE(dialog::busy());
        h.pass();
    }

private:
    dialog::Backend saved_;
};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What the save dialog was asked, and what it answers.
struct SaveAsked {
    std::string title;
    fs::path suggested;
};

TEST_F(CaptionsTab, SubtitlesAreSavedWhereTheDialogSaysAndFfmpegReadsThem) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    ASSERT_FALSE(h.ed->recording.words.empty());
    ASSERT_EQ(h.ed->project.name, "Demo");
    h.ed->inspector_tab = InspectorTab::Captions;
    h.settle();
    const std::string first_word = h.ed->recording.words.front().text;

    struct Case {
        const char* button;
        const char* format;     // ffmpeg's demuxer for the file
        const char* file_name;  // proposed by the dialog
        const char* head;       // how the file starts
    };
    const Case cases[] = {
        {"button:Save .srt", "srt", "Demo.srt", "1\n"},
        {"button:Save .vtt", "webvtt", "Demo.vtt", "WEBVTT"},
    };
    const fs::path out = h.home.path() / "subtitles";
    fs::create_directories(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_name);
        SaveAsked asked;
        dialog::backend().save = [&](std::string_view title, const fs::path& suggested) -> dialog::Answer {
            asked = {std::string(title), suggested};
            return out / suggested;
        };
        h.click(c.button);
        until_answered(h);
        EXPECT_EQ(asked.suggested, fs::path(c.file_name));
        EXPECT_EQ(h.ed->status, fmt::format("Saved {}", c.file_name));
        const fs::path file = out / c.file_name;
        ASSERT_TRUE(fs::is_regular_file(file));
        const std::string text = read_file(file);
        EXPECT_TRUE(text.starts_with(c.head)) << text;
        EXPECT_NE(text.find(first_word), std::string::npos) << text;
        // ffmpeg reads the file as its format and finds the cues in it.
        const auto r = test_support::run_program(
            {"ffmpeg", "-v", "error", "-f", c.format, "-i", file.string(), "-f", "srt", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_NE(r.out.find(first_word), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("-->"), std::string::npos) << r.out;
    }
    // Saving subtitles is no edit of the project.
    EXPECT_TRUE(h.ed->history.undo.empty());
}

TEST_F(CaptionsTab, ACancelledDialogIsSilentAndAFailedWriteIsNamed) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    h.ed->inspector_tab = InspectorTab::Captions;
    h.settle();
    dialog::backend().save = [](std::string_view, const fs::path&) -> dialog::Answer { return std::nullopt; };
    h.click("button:Save .srt");
    until_answered(h);
    EXPECT_FALSE(h.ed->status);

    // A folder that does not exist cannot take the file.
    const fs::path missing = h.home.path() / "no-such-folder" / "Demo.vtt";
    dialog::backend().save = [&](std::string_view, const fs::path&) -> dialog::Answer { return missing; };
    h.click("button:Save .vtt");
    until_answered(h);
    ASSERT_TRUE(h.ed->status);
    EXPECT_TRUE(h.ed->status->starts_with("Couldn't save the subtitles: ")) << *h.ed->status;
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CaptionsTab, LookPresetsAndControlsEditTheProject) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    h.ed->edit([](project::model::Project& p) { p.style.captions.show = true; });
    h.next_step();
    h.ed->inspector_tab = InspectorTab::Captions;
    h.settle();
    const char* presets[] = {"Clean", "Bold", "Minimal", "Lower third"};

    struct Step {
        std::string item;  // kind:label as the kit reports it
        int drag;  // a slider dragged to its near end (-1) or far end (1); 0: a click
        std::function<bool(const CaptionStyle&)> holds;
        const char* highlighted;  // the preset shown as selected afterwards, if any
    };
    const Step steps[] = {
        {"choice:Lower third", 0,
         [](const CaptionStyle& c) {
             return c.show && c.size == 0.85 && c.place == 0 && c.radius == 6 &&
                    c.color == Color::rgba(255, 224, 138) && c.backdrop && !c.uppercase;
         },
         "Lower third"},
        // Changing the corner afterwards ends the highlight.
        {"slider:Corner", -1, [](const CaptionStyle& c) { return c.radius == 0 && c.size == 0.85; }, nullptr},
        {"choice:Bold", 0,
         [](const CaptionStyle& c) {
             return c.size == 1.35 && c.radius == 0 && c.color == Color::rgba(255, 255, 255) && c.backdrop &&
                    c.uppercase;
         },
         "Bold"},
        {"switch:Capitals", 0, [](const CaptionStyle& c) { return !c.uppercase && c.size == 1.35; }, nullptr},
        {"choice:Minimal", 0, [](const CaptionStyle& c) { return c.size == 0.9 && !c.backdrop; }, "Minimal"},
        {"slider:Size", -1, [](const CaptionStyle& c) { return c.size == 0.5; }, nullptr},
        {"switch:Box", 0, [](const CaptionStyle& c) { return c.backdrop; }, nullptr},
        {"choice:Clean", 0, [](const CaptionStyle& c) { return c.size == 1 && c.backdrop && !c.uppercase; },
         "Clean"},
        {"slider:Height", 1, [](const CaptionStyle& c) { return c.place == 1; }, nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.item);
        ASSERT_TRUE(h.has(s.item));
        const auto before = h.ed->project;
        const size_t undo = h.ed->history.undo.size();
        h.next_step();
        if (s.drag != 0) h.drag_slider(s.item.substr(s.item.find(':') + 1), s.drag > 0);
        else h.click(s.item);
        const auto& c = h.ed->project.style.captions;
        EXPECT_TRUE(s.holds(c));
        EXPECT_EQ(h.ed->history.undo.size(), undo + 1);  // one step
        for (const char* p : presets)
            EXPECT_EQ(h.item(std::string("choice:") + p).selected, s.highlighted && std::string(p) == s.highlighted)
                << p;
        // One undo restores, one redo comes back.
        h.ed->undo();
        EXPECT_EQ(h.ed->project.style, before.style);
        h.ed->redo();
        EXPECT_TRUE(s.holds(h.ed->project.style.captions));
        h.next_step();
        h.pass();
    }

    // Hidden captions: the presets and look controls go, the transcript stays.
    ASSERT_TRUE(h.has("caption:" + fmt::format("{} words — click a line to fix it", h.ed->recording.words.size())));
    h.click("switch:Show captions");
    EXPECT_FALSE(h.ed->project.style.captions.show);
    for (const char* gone : {"choice:Clean", "choice:Lower third", "slider:Size", "slider:Height", "switch:Box",
                             "switch:Capitals", "slider:Corner"})
        EXPECT_FALSE(h.has(gone)) << gone;
    EXPECT_TRUE(h.has("button:Save .srt"));
    EXPECT_TRUE(h.has("caption:" + fmt::format("{} words — click a line to fix it", h.ed->recording.words.size())));
}

}  // namespace
