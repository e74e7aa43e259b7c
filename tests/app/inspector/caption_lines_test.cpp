// The caption line editor: typed text is kept while the field is edited,
// written to recording/transcript.json when the field loses focus (or is no
// longer drawn) as one undo step of the editor, and a failed write keeps the
// old transcript.
#include <gtest/gtest.h>

#include <tuple>

#include "app/inspector/inspector.h"
#include "engine/captions.h"
#include "inspector_host.h"
#include "transcribe/transcribe.h"

namespace {

using project::recording::Word;
using test_support::InspectorHost;

// Word has no equality of its own.
std::vector<std::tuple<double, double, std::string>> flat(const std::vector<Word>& words) {
    std::vector<std::tuple<double, double, std::string>> out;
    for (const auto& w : words) out.emplace_back(w.start, w.end, w.text);
    return out;
}

// The transcript's words joined with single spaces.
std::string all_text(const std::vector<Word>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

class CaptionLines : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }

    // Passes that draw only the line list (and end like the frame does).
    void pass(InspectorHost& h, bool draw = true) {
        h.gui.pass([&] {
            h.items.clear();
            app::widgets::set_observer(
                [&](const app::widgets::Report& r) { h.items[std::string(r.kind) + ":" + r.label] = r; });
            if (draw) app::inspector::caption_lines(*h.ed);
            app::inspector::finish_captions(*h.ed, false);
        });
    }

    // Clicks into the first line's field and types `text` at its end.
    void type_into_first(InspectorHost& h, const std::string& text) {
        pass(h);
        pass(h);
        std::string field;
        for (const auto& [key, r] : h.items)
            if (key.starts_with("field:caption-line/0/")) field = key;
        ASSERT_FALSE(field.empty());
        h.gui.point(h.centre(field));
        pass(h);
        h.gui.mouse_down = true;
        pass(h);
        h.gui.mouse_down = false;
        pass(h);
        ImGui::SetCurrentContext(h.gui.context());
        ImGui::GetIO().KeysDown[ImGuiKey_End] = true;
        pass(h);
        ImGui::GetIO().KeysDown[ImGuiKey_End] = false;
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        pass(h);
        pass(h);
    }

    auto on_disk(const InspectorHost& h) {
        auto w = project::read_json<std::vector<Word>>(transcribe::transcript_path(h.pkg));
        EXPECT_TRUE(w);
        return flat(w ? *w : std::vector<Word>{});
    }
};

TEST_F(CaptionLines, ATypedLineIsWrittenWhenTheFieldLosesFocus) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    const auto words = h.ed->recording.words;
    ASSERT_EQ(engine::captions::lines(words).size(), 1u);  // the synthetic transcript is one line
    const auto first = engine::captions::lines(words).front();
    type_into_first(h, " now");
    // Still typing: nothing is written yet, and the field keeps the text.
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    EXPECT_EQ(on_disk(h), flat(words));
    // A click elsewhere ends the edit.
    h.gui.point(300, 5);
    h.gui.mouse_down = true;
    pass(h);
    h.gui.mouse_down = false;
    pass(h);
    EXPECT_EQ(all_text(h.ed->recording.words), first.text() + " now");
    EXPECT_EQ(on_disk(h), flat(h.ed->recording.words));
    EXPECT_FALSE(h.ed->preview->scene().lines.empty());
    // One undo step of the editor: undo brings the line back, in the file
    // too, and redo the edit.
    const auto edited = flat(h.ed->recording.words);
    ASSERT_EQ(h.ed->history.undo.size(), 1u);
    h.ed->undo();
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    EXPECT_EQ(on_disk(h), flat(words));
    EXPECT_TRUE(h.ed->history.undo.empty());
    h.ed->redo();
    EXPECT_EQ(flat(h.ed->recording.words), edited);
    EXPECT_EQ(on_disk(h), edited);
}

// A caption edit between two other edits undoes in its place: the project's
// changes around it come and go with their own steps.
TEST_F(CaptionLines, ACaptionEditIsAStepAmongTheProjectsSteps) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    const auto words = h.ed->recording.words;
    const double padding = h.ed->project.style.padding;
    h.ed->edit([](project::model::Project& p) { p.style.padding += 10; });
    app::inspector::edit_caption(*h.ed, engine::captions::lines(words).front(), "all new words");
    h.ed->edit([](project::model::Project& p) { p.style.padding += 10; });
    ASSERT_EQ(h.ed->history.undo.size(), 3u);
    h.ed->undo();
    EXPECT_EQ(h.ed->project.style.padding, padding + 10);
    EXPECT_EQ(all_text(h.ed->recording.words), "all new words");
    h.ed->undo();
    EXPECT_EQ(h.ed->project.style.padding, padding + 10);
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    EXPECT_EQ(on_disk(h), flat(words));
    h.ed->undo();
    EXPECT_EQ(h.ed->project.style.padding, padding);
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    h.ed->redo();
    h.ed->redo();
    EXPECT_EQ(all_text(h.ed->recording.words), "all new words");
    EXPECT_EQ(h.ed->project.style.padding, padding + 10);
}

// Each line starts with its time on the timeline's clock; a line whose
// words all lie in cut-away parts is marked "Cut".
TEST_F(CaptionLines, LinesShowTheirTimelineTimeOrCut) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    // Three lines: at 0.1 s, 0.9 s and 1.5 s of the recording.
    std::vector<Word> words = {{100, 300, "first"}, {900, 1100, "second"}, {1500, 1700, "third"}};
    for (auto& w : words) w.text += " line with enough words to fill a caption";
    h.ed->recording.words = words;
    ASSERT_EQ(engine::captions::lines(words).size(), 3u);
    // The first 0.5 s trimmed away, and 1.2..1.4 s cut: the first line is
    // gone, the second plays at 0.4 s, the third at 0.8 s.
    h.ed->edit([](project::model::Project& p) {
        auto& slices = p.timeline.slices;
        ASSERT_FALSE(slices.empty());
        project::model::Slice later = slices[0];
        later.id = p.timeline.take_id();
        later.start = 1400;
        slices[0].start = 500;
        slices[0].end = 1200;
        slices.insert(slices.begin() + 1, later);
    });
    pass(h);
    pass(h);
    const auto& map = h.ed->preview->scene().time_map;
    const double intro = map.to_playback_nearest(500);  // where the kept recording begins
    EXPECT_TRUE(h.has("line-start:0 Cut"));
    EXPECT_TRUE(h.has("line-start:1 " + app::inspector::minutes_seconds(intro + 400)));
    EXPECT_TRUE(h.has("line-start:2 " + app::inspector::minutes_seconds(intro + 800)));
}

TEST_F(CaptionLines, TextTypedButNotConfirmedIsWrittenWhenTheFieldIsNoLongerDrawn) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    const auto first = engine::captions::lines(h.ed->recording.words).front();
    type_into_first(h, " too");
    pass(h, false);  // the tab changed: the list is not drawn
    EXPECT_EQ(all_text(h.ed->recording.words), first.text() + " too");
    EXPECT_EQ(on_disk(h), flat(h.ed->recording.words));
}

TEST_F(CaptionLines, AFailedWriteKeepsTheOldTranscript) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    const auto words = h.ed->recording.words;
    const auto path = transcribe::transcript_path(h.pkg);
    // A folder stands where the transcript goes: the new file cannot replace it.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path / "x");
    const auto first = engine::captions::lines(words).front();
    app::inspector::edit_caption(*h.ed, first, "something else");
    ASSERT_TRUE(h.ed->status);
    EXPECT_TRUE(h.ed->status->starts_with("Couldn't save captions: ")) << *h.ed->status;
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    EXPECT_TRUE(std::filesystem::is_directory(path / "x"));
}

TEST_F(CaptionLines, AnUnchangedTextWritesNothing) {
    InspectorHost h({false, false, false});
    ASSERT_TRUE(h.ed);
    const auto words = h.ed->recording.words;
    const auto before = std::filesystem::last_write_time(transcribe::transcript_path(h.pkg));
    type_into_first(h, "");
    pass(h, false);
    EXPECT_EQ(flat(h.ed->recording.words), flat(words));
    EXPECT_EQ(std::filesystem::last_write_time(transcribe::transcript_path(h.pkg)), before);
}

}  // namespace
