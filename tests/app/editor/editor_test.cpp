// The editing session: commit and undo rules, the play clock, autosave and
// the silence check, on a manual clock.
#include <gtest/gtest.h>

#include "app/editor/editor_fixture.h"
#include "media/wav.h"

namespace {

using app::editor::Selection;
using test_support::Session;
namespace model = project::model;

// A commit that changes the padding (a continuous, non-audio edit).
void slide(app::editor::Editor& ed, double padding) {
    // Changes a copy, because the undo step keeps the project as it stood before the commit, so
    // the old value must still be in the editor when commit runs.
    auto p = ed.project;
    p.style.padding = padding;
    ed.commit(p);
}

TEST(EditorCommit, EqualProjectChangesNothing) {
    REQUIRE_GPU();
    Session s;
    s.open();
    // An edit and its undo leave nothing to undo and one step to redo. A commit wrongly taken as a
    // change would show in both stacks, by adding an undo step and emptying redo.
    slide(*s.ed, 3);
    s.ed->undo();
    s.clock->advance_ms(2000);
    s.ed->tick();  // saves the undo
    ASSERT_FALSE(s.ed->unsaved());
    const auto before = s.ed->project;
    // Commits the current project itself, so there is no difference to find. It must not make a
    // step, mark the session unsaved or renew updated_ms.
    s.ed->commit(s.ed->project);
    EXPECT_EQ(s.ed->history.undo.size(), 0u);
    EXPECT_EQ(s.ed->history.redo.size(), 1u);
    EXPECT_FALSE(s.ed->unsaved());
    EXPECT_EQ(s.ed->project.updated_ms, before.updated_ms);
}

TEST(EditorCommit, CoalescingByTime) {
    REQUIRE_GPU();
    struct Case {
        double gap_ms;
        int commits;
        std::size_t steps;
    };
    // The window is 600 ms and runs from the latest commit, not from the first of the step: 20
    // commits 599 ms apart span over 11 s and still make one step. Exactly 600 ms already starts a
    // new step, so 3 commits make 3.
    for (const Case c : {Case{500, 2, 1}, Case{700, 2, 2}, Case{16, 625, 1}, Case{599, 20, 1}, Case{600, 3, 3}}) {
        Session s;
        s.open();
        for (int i = 0; i < c.commits; ++i) {
            slide(*s.ed, 1 + i);
            s.clock->advance_ms(c.gap_ms);
        }
        EXPECT_EQ(s.ed->history.undo.size(), c.steps) << c.gap_ms << " ms apart, " << c.commits << " commits";
    }
}

TEST(EditorCommit, ClockReadingEarlierJoinsTheStep) {
    REQUIRE_GPU();
    Session s;
    s.open();
    slide(*s.ed, 1);
    // The second commit comes at -5000 ms relative to the first. A negative gap counts as below
    // the window, so it joins the step instead of opening a new one.
    s.clock->rewind_ms(5000);
    slide(*s.ed, 2);
    EXPECT_EQ(s.ed->history.undo.size(), 1u);
}

TEST(EditorCommit, UndoStackHoldsTwoHundred) {
    REQUIRE_GPU();
    Session s;
    s.open();
    for (int i = 0; i < 201; ++i) {
        // Each snapshot holds the padding from before its commit, so the 201 commits push 10, 100,
        // 101 and so on up to 299. Dropping the one with 10 leaves 200, with 100 at the front.
        slide(*s.ed, 100 + i);
        // Longer than the 600 ms window, so that no two commits merge and the count of steps
        // equals the count of commits.
        s.clock->advance_ms(700);
    }
    ASSERT_EQ(s.ed->history.undo.size(), 200u);
    // The first snapshot (padding 10, the default) went; the oldest is after commit 1.
    EXPECT_EQ(s.ed->history.undo.front().project.style.padding, 100);
}

TEST(EditorCommit, UndoRedoAndRedoCleared) {
    REQUIRE_GPU();
    Session s;
    s.open();
    const auto original = s.ed->project;
    slide(*s.ed, 4);
    const auto edited = s.ed->project;
    s.clock->advance_ms(1000);
    s.ed->undo();
    // Style and timeline are compared on their own, not the whole project, since a restored
    // project need not carry its old updated_ms, as the check after redo shows.
    EXPECT_EQ(s.ed->project.style, original.style);
    EXPECT_EQ(s.ed->project.timeline, original.timeline);
    s.clock->advance_ms(1000);
    s.ed->redo();
    EXPECT_EQ(s.ed->project.style, edited.style);
    EXPECT_NE(s.ed->project.updated_ms, edited.updated_ms);  // a new stamp
    s.ed->undo();
    EXPECT_EQ(s.ed->history.redo.size(), 1u);
    // A fresh edit while a step waits in redo must drop that step, or a later redo would overwrite
    // the edit with an older branch.
    slide(*s.ed, 6);
    EXPECT_TRUE(s.ed->history.redo.empty());
    // Undo and redo with empty stacks do nothing.
    s.ed->redo();
    EXPECT_EQ(s.ed->project.style.padding, 6);
}

TEST(EditorCommit, SelectionOfRemovedItemIsCleared) {
    REQUIRE_GPU();
    Session s;
    s.open();
    s.ed->add_mask();
    ASSERT_EQ(s.ed->selection.kind, app::editor::SelectionKind::Mask);
    // Undo takes the mask out of the project, so a selection left as it was would name an id that
    // no longer exists.
    s.ed->undo();
    EXPECT_EQ(s.ed->selection, Selection::none());
    s.ed->redo();
    // Selected by hand, as the undo cleared the selection and delete_selection acts on what is
    // selected. The at(0) also throws if redo didn't bring the mask back.
    s.ed->selection = Selection::mask(s.ed->project.timeline.masks.at(0).id);
    s.ed->delete_selection();
    EXPECT_TRUE(s.ed->project.timeline.masks.empty());
    EXPECT_EQ(s.ed->selection, Selection::none());
}

TEST(EditorCommit, AudioRelevance) {
    REQUIRE_GPU();
    Session s;
    s.open();
    s.wait_peaks();
    // Let the first mix finish being scheduled.
    s.ed->tick();
    struct Case {
        const char* what;
        std::function<void(model::Project&)> change;
        bool remix;
    };
    // The cases share one session and their changes pile up, so each is judged only by whether the
    // generation moves during its own edit. The master volume needs no remix because it reaches
    // the player through the shared volume, checked at the end.
    const Case cases[] = {
        {"master volume", [](model::Project& p) { p.style.audio.volume = 0.5; }, false},
        {"click sounds", [](model::Project& p) { p.style.audio.click_sounds = true; }, true},
        {"slice speed", [](model::Project& p) { p.timeline.slices[0].speed = 2; }, true},
        {"zoom", [](model::Project& p) { p.timeline.zooms.push_back(model::Zoom{.id = 77}); }, true},
        {"voice-over", [](model::Project& p) { p.timeline.voiceovers.push_back(model::VoiceOver{.id = 78, .file = "v.m4a"}); }, true},
        {"mask", [](model::Project& p) { p.timeline.masks.push_back(model::Mask{.id = 79}); }, false},
        {"callout", [](model::Project& p) { p.timeline.callouts.push_back(model::Callout{.id = 80}); }, false},
        {"layout", [](model::Project& p) { p.timeline.layouts.push_back(model::LayoutRange{.id = 81}); }, false},
        {"background", [](model::Project& p) { p.style.background_blur = 9; }, false},
    };
    for (const Case& c : cases) {
        // Settle any remix first.
        s.clock->advance_ms(1000);
        // This tick starts a remix still due from the case before. The loop below then waits it
        // out, so that its generation isn't counted against this case.
        s.ed->tick();
        auto& shared = *s.ed->audio->shared();
        while (s.ed->audio->mix_pending()) std::this_thread::yield();
        const uint64_t generation = shared.generation.load();
        s.ed->edit(c.change);
        s.clock->advance_ms(200);
        s.ed->tick();
        // Compares both ways: a remix that fails to come and a needless one are each an error.
        // Nothing waits after the tick, so the generation must have moved by the time it returns.
        EXPECT_EQ(shared.generation.load() != generation, c.remix) << c.what;
    }
    EXPECT_EQ(s.ed->audio->shared()->volume.load(), 0.5f);
}

TEST(EditorPlay, ClockSeekAndEnd) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    EXPECT_DOUBLE_EQ(s.ed->playback_length(), 10000);
    s.ed->seek(20000);
    EXPECT_EQ(s.ed->playhead, 10000);
    s.ed->seek(-5);
    EXPECT_EQ(s.ed->playhead, 0);
    // Space within 1 ms of the end restarts from 0.
    s.ed->seek(9999.5);
    s.ed->toggle_play();
    EXPECT_TRUE(s.ed->playing());
    EXPECT_EQ(s.ed->playhead, 0);
    s.clock->advance_ms(1500);
    // playhead_now works from the clock alone, while the stored playhead moves only with the tick
    // that follows.
    EXPECT_DOUBLE_EQ(s.ed->playhead_now(), 1500);
    EXPECT_TRUE(s.ed->tick());
    EXPECT_DOUBLE_EQ(s.ed->playhead, 1500);
    // Reaching the end stops exactly there.
    s.clock->advance_ms(9000);
    // 1500 + 9000 would be 10500, so the value is held at the length even before the tick that
    // stops playing.
    EXPECT_DOUBLE_EQ(s.ed->playhead_now(), 10000);
    s.ed->tick();
    EXPECT_FALSE(s.ed->playing());
    EXPECT_EQ(s.ed->playhead, 10000);
    // With looping the playhead jumps to 0 and keeps playing.
    s.ed->looping = true;
    // The playhead stands at the end, so this starts from 0 again, and 10500 ms later the clock is
    // 500 ms past the end. That excess is dropped: the playhead goes to 0, not 500, and the next
    // 250 ms count from there.
    s.ed->toggle_play();
    s.clock->advance_ms(10500);
    s.ed->tick();
    EXPECT_TRUE(s.ed->playing());
    EXPECT_EQ(s.ed->playhead, 0);
    s.clock->advance_ms(250);
    s.ed->tick();
    EXPECT_DOUBLE_EQ(s.ed->playhead, 250);
    // A seek while playing restarts the clock there.
    s.ed->seek(4000);
    s.clock->advance_ms(100);
    EXPECT_DOUBLE_EQ(s.ed->playhead_now(), 4100);
    s.ed->toggle_play();
    EXPECT_FALSE(s.ed->playing());
}

TEST(EditorPlay, ShorterProjectClampsThePlayhead) {
    REQUIRE_GPU();
    Session s;
    s.open(10000);
    s.ed->seek(9000);
    // Leaves 5000 ms of playback with the playhead at 9000. The edit itself must pull it back, as
    // no tick follows.
    s.ed->edit([](model::Project& p) { p.timeline.slices[0].end = 5000; });
    EXPECT_EQ(s.ed->playhead, 5000);
}

TEST(EditorSave, AutosaveComesAfterPointEightSeconds) {
    REQUIRE_GPU();
    Session s;
    s.open();
    slide(*s.ed, 3);
    s.clock->advance_ms(500);
    slide(*s.ed, 4);  // moves the deadline
    // The clock now reads 1300 ms after the first edit but only 800 after the second, and it is
    // the second that counts.
    s.clock->advance_ms(800);
    s.ed->tick();
    EXPECT_TRUE(s.ed->unsaved());  // exactly 0.8 s: not yet
    EXPECT_EQ(s.saved().style.padding, 10);
    s.clock->advance_ms(1);
    s.ed->tick();
    EXPECT_FALSE(s.ed->unsaved());
    EXPECT_EQ(s.saved().style.padding, 4);
}

TEST(EditorSave, RetryPauseGrows) {
    EXPECT_EQ(app::editor::retry_pause_ms(1), 1000);
    EXPECT_EQ(app::editor::retry_pause_ms(2), 2000);
    EXPECT_EQ(app::editor::retry_pause_ms(4), 8000);
    // The pause doubles from 1 s with each failure, so the sixth would be 32 s and is cut to 30. A
    // count of 60 checks that the doubling stays capped for large numbers too.
    EXPECT_EQ(app::editor::retry_pause_ms(6), 30000);
    EXPECT_EQ(app::editor::retry_pause_ms(60), 30000);
}

TEST(EditorOpen, MissingProjectIsWritten) {
    REQUIRE_GPU();
    Session s;
    // Without a project write_package makes only recording/meta.json, so opening has to supply
    // project.json.
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(5000), std::nullopt);
    s.reopen();
    EXPECT_TRUE(std::filesystem::exists(s.pkg / "project.json"));
    EXPECT_FALSE(s.ed->status);
}

TEST(EditorOpen, DamagedProjectIsNamedAndKept) {
    REQUIRE_GPU();
    Session s;
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(5000), std::nullopt);
    // JSON that breaks off inside the object, so it can't be parsed. The same text must turn up
    // unchanged in project.json.bad.
    ASSERT_TRUE(project::write_text_atomic(s.pkg / "project.json", "{\"name\": 12"));
    s.reopen();
    ASSERT_TRUE(s.ed->status);
    EXPECT_NE(s.ed->status->find("Couldn't read project.json"), std::string::npos) << *s.ed->status;
    EXPECT_NE(s.ed->status->find("project.json.bad"), std::string::npos);
    auto bad = project::read_text(s.pkg / "project.json.bad");
    ASSERT_TRUE(bad);
    EXPECT_EQ(*bad, "{\"name\": 12");
}

// The damage message outranks the note that the recording has no sound.
TEST(EditorOpen, TheDamageMessageIsNotReplacedByTheSilenceNote) {
    REQUIRE_GPU();
    Session s;
    // Must be set before reopen, which otherwise marks the audio as checked and the silence check
    // would not run.
    s.skip_silence_check = false;
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(5000), std::nullopt);
    ASSERT_TRUE(project::write_text_atomic(s.pkg / "project.json", "{\"name\": 12"));
    s.reopen();
    s.wait_peaks();
    for (int i = 0; i < 5; ++i) s.ed->tick();
    // Shows that the silence check did run, without which the message below would prove nothing.
    EXPECT_TRUE(s.ed->audio_checked);
    ASSERT_TRUE(s.ed->status);
    EXPECT_TRUE(s.ed->status->starts_with("Couldn't read project.json")) << *s.ed->status;
}

TEST(EditorOpen, MissingRecordingFails) {
    REQUIRE_GPU();
    Session s;
    std::filesystem::create_directories(s.home.path() / "Empty.vellamor");
    // Calls Editor::open directly, since Session::reopen asserts success and would fail the test
    // here.
    auto e = app::editor::Editor::open(s.home.path() / "Empty.vellamor", *test_support::shared_gpu(), s.options());
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().joined().find("meta.json"), std::string::npos);
}

// The silence messages, once each, and none where the project has sound of its own.
TEST(EditorSilence, Messages) {
    REQUIRE_GPU();
    struct Case {
        const char* name;
        // mic_file_ok matters only with mic: when false, the metadata names a mic.wav that is
        // never written.
        bool mic, system, mic_file_ok, voiceover;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"silent mic", true, false, true, false,
         "This recording is silent: the microphone only picked up silence (lid closed or muted input?)."},
        {"unreadable mic", true, false, false, false, "This recording's audio couldn't be read."},
        {"nothing recorded", false, false, true, false,
         "This recording has no audio: system audio and the microphone were off."},
        {"silent system", false, true, true, false,
         "This recording is silent: the microphone was off and the computer played nothing that could be captured."},
        {"voice-over", true, false, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        Session s;
        s.skip_silence_check = false;
        auto rec = test_support::bare_recording(2000);
        // The same folder that write_package uses under the session's home. It is made here
        // already because the sound files must be in place before open starts reading them.
        const auto dir = s.home.path() / "P.vellamor" / "recording";
        std::filesystem::create_directories(dir);
        media::StereoFrames quiet(96000, {0.0f, 0.0f});
        if (c.mic) {
            rec.meta.mic = project::recording::AudioTrack{"mic.wav", 0};
            if (c.mic_file_ok) {
                ASSERT_TRUE(app::player::write_wav(dir / "mic.wav", quiet));
            }
        }
        if (c.system) {
            rec.meta.system_audio = project::recording::AudioTrack{"system.wav", 0};
            ASSERT_TRUE(app::player::write_wav(dir / "system.wav", quiet));
        }
        auto p = test_support::plain_project(2000);
        // No v.m4a is written, so the entry in the timeline alone is enough to hold the message
        // back.
        if (c.voiceover) p.timeline.voiceovers.push_back(model::VoiceOver{.id = 9, .file = "v.m4a", .duration = 500});
        s.open(2000, p, rec);
        s.wait_peaks();
        s.ed->tick();
        EXPECT_EQ(s.ed->status, c.message) << c.name;
        EXPECT_TRUE(s.ed->audio_checked);
        // Clears the message and ticks again: with audio_checked set, it must not come back.
        s.ed->status.reset();
        s.ed->tick();
        EXPECT_FALSE(s.ed->status) << c.name << ": shown once";
    }
}

}  // namespace
