// Export and transcription jobs started from the editor and collected by
// its tick.
#include <gtest/gtest.h>

#include "app/editor/editor_fixture.h"
#include "synth/synth.h"
#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
using test_support::Session;

// A height of 0 stands for the source size. 1440 and 2160 get special names, and the other heights
// tested here are the number with a "p" behind it, so 1080 gives "1080p".
TEST(EditorJobs, ResolutionLabels) {
    EXPECT_EQ(app::editor::res_label(0), "Native");
    EXPECT_EQ(app::editor::res_label(1440), "1440p (2K)");
    EXPECT_EQ(app::editor::res_label(2160), "4K");
    EXPECT_EQ(app::editor::res_label(1080), "1080p");
    EXPECT_EQ(app::editor::res_label(720), "720p");
}

// The output lands beside the package: its last extension is dropped, then a dash, the shape name
// and the new extension are added. The Gif format gives .gif, the Prores codec gives .mov, and
// default settings give .mp4.
TEST(EditorJobs, ShapeFileNames) {
    using project::model::Codec;
    using project::model::ExportFormat;
    project::model::ExportSettings mp4, gif, prores;
    gif.format = ExportFormat::Gif;
    prores.codec = Codec::Prores;
    EXPECT_EQ(app::editor::shape_output("/m/Demo.vellamor", "16x9", mp4), "/m/Demo-16x9.mp4");
    // A trailing slash must not empty the name, since a package is a directory and its path may
    // arrive in this form.
    EXPECT_EQ(app::editor::shape_output("/m/Demo.vellamor/", "square", gif), "/m/Demo-square.gif");
    EXPECT_EQ(app::editor::shape_output("/m/Demo.vellamor", "vertical", prores), "/m/Demo-vertical.mov");
    // A leading dot does not start an extension, so the whole of ".hidden" is kept as the name.
    EXPECT_EQ(app::editor::shape_output("/m/.hidden", "square", mp4), "/m/.hidden-square.mp4");
    // Just the last extension goes: "a.b.vellamor" becomes "a.b".
    EXPECT_EQ(app::editor::shape_output("/m/a.b.vellamor", "square", mp4), "/m/a.b-square.mp4");
    // The root has no file name to build on, so "export" takes its place.
    EXPECT_EQ(app::editor::shape_output("/", "square", mp4), "/export-square.mp4");
}

// A small synthetic package named Demo, opened in a session.
struct DemoSession : Session {
    // Writes the package but opens no editor, so a test can call reopen() or open one with its own
    // options. The check is an EXPECT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    DemoSession() {
        pkg = home.path() / "Demo.vellamor";
        auto w = synth::write_package(pkg, 320, 180, 1.0);
        EXPECT_TRUE(w) << (w ? "" : w.error().joined());
    }
};

// Ticks until no export runs, waiting on each worker's future.
std::vector<std::string> run_exports(app::editor::Editor& ed) {
    std::vector<std::string> statuses;
    // In a batch, the tick that collects one shape also starts the next, so run is filled again
    // and the loop goes on until the last shape has been collected.
    while (ed.export_state.run) {
        ed.export_state.run->handle->wait();
        ed.tick();
        // Repeats in a row are stored once. A status set before the first tick here is not
        // recorded, unless it is still showing after that tick.
        if (ed.status && (statuses.empty() || statuses.back() != *ed.status)) statuses.push_back(*ed.status);
    }
    return statuses;
}

TEST(EditorJobs, SocialBatchWritesThreeShapes) {
    REQUIRE_GPU();
    DemoSession s;
    s.reopen();
    auto& ed = *s.ed;
    ed.start_social_batch();
    EXPECT_EQ(ed.status, "Exporting 3 shapes…");
    ASSERT_TRUE(ed.export_state.run);
    // The first shape starts inside start_social_batch itself, before any tick.
    EXPECT_EQ(ed.export_state.run->output, s.home.path() / "Demo-16x9.mp4");
    const auto statuses = run_exports(ed);
    // "Exporting 3 shapes…" is missing from this list because the first tick has already replaced
    // it.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Exported shape 2 of 3…", "Exported shape 3 of 3…", "Exported 3 shapes"}));
    for (const char* name : {"Demo-16x9.mp4", "Demo-square.mp4", "Demo-vertical.mp4"})
        EXPECT_TRUE(fs::exists(s.home.path() / name)) << name;
    EXPECT_EQ(ed.export_state.total, 0u);
    ASSERT_TRUE(ed.export_state.last);
    // The outcome is a variant: index 0 holds the output path with details of the finished file,
    // index 1 holds the error text. It describes the latest export alone, here the vertical one.
    const auto* done = std::get_if<0>(&*ed.export_state.last);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->first, s.home.path() / "Demo-vertical.mp4");
    EXPECT_LT(done->second.width, done->second.height);  // 9:16

    // A single export afterwards shows no shape count; progress reaches 1.
    ed.status.reset();
    ed.start_export();
    // Taken now because run is empty once run_exports returns, while the final value is read after
    // that.
    auto progress = ed.export_state.run->progress;
    run_exports(ed);
    EXPECT_EQ(ed.export_state.total, 0u);
    EXPECT_FALSE(ed.status);
    EXPECT_EQ(progress->load(), 1.0);
    EXPECT_TRUE(fs::exists(s.home.path() / "Demo.mp4"));
}

TEST(EditorJobs, CancelEndsOnlyTheRunningShape) {
    REQUIRE_GPU();
    DemoSession s;
    s.reopen();
    auto& ed = *s.ed;
    ed.start_social_batch();
    // The flag belongs to this run and not to the batch, so the next shape starts with its own,
    // unset.
    ed.export_state.run->cancel->store(true);
    ed.export_state.run->handle->wait();
    EXPECT_TRUE(ed.tick());
    EXPECT_EQ(ed.status, "Exported shape 2 of 3…");
    // A cancelled shape with others still queued leaves no outcome behind; the batch simply moves
    // on.
    EXPECT_FALSE(ed.export_state.last);
    // Shape 2 is left to finish. The tick after it collects the file and starts shape 3.
    ed.export_state.run->handle->wait();
    ed.tick();
    // Cancel the last shape too.
    ASSERT_TRUE(ed.export_state.run);
    ed.export_state.run->cancel->store(true);
    run_exports(ed);
    // Counts the shapes that were written: the first and third were cancelled, so 1 of 3.
    EXPECT_EQ(ed.status, "Exported 1 of 3 shapes");
    ASSERT_TRUE(ed.export_state.last);
    EXPECT_EQ(std::get<1>(*ed.export_state.last), "export cancelled");
    EXPECT_FALSE(fs::exists(s.home.path() / "Demo-16x9.mp4"));
    EXPECT_TRUE(fs::exists(s.home.path() / "Demo-square.mp4"));
    EXPECT_FALSE(fs::exists(s.home.path() / "Demo-vertical.mp4"));
    // A cancelled export must also clear away its partly written temporary file.
    for (const auto& e : fs::directory_iterator(s.home.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(EditorJobs, ExportAndCopy) {
    REQUIRE_GPU();
    DemoSession s;
    // Declared before the editor, so it outlives the callback that refers to it.
    std::vector<fs::path> copied;
    auto options = s.options();
    options.copy_file = [&](const fs::path& p) { copied.push_back(p); };
    auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
    ASSERT_TRUE(e);
    auto& ed = **e;
    ed.audio_checked = true;
    ed.copy_after_export = true;
    ed.start_export();
    run_exports(ed);
    EXPECT_EQ(copied, (std::vector<fs::path>{s.home.path() / "Demo.mp4"}));
    EXPECT_EQ(ed.status, "Exported and copied Demo.mp4 — paste it anywhere");
    // The request holds for one export: collecting the result clears it, so a later plain export
    // copies nothing.
    EXPECT_FALSE(ed.copy_after_export);
}

TEST(EditorJobs, TranscriptionOutcomes) {
    REQUIRE_GPU();
    struct Case {
        const char* name;
        std::function<util::Result<std::size_t>(const fs::path&)> run;
        std::string status;
        std::size_t words;
    };
    const Case cases[] = {
        {"words", [](const fs::path& pkg) -> util::Result<std::size_t> {
             // The job returns just a count, so the words themselves reach the editor through this
             // file. The check on recording.words below therefore shows that the tick loaded it.
             std::vector<project::recording::Word> words{{100, 400, "Hello"}, {450, 800, "there"}};
             if (auto w = project::write_json(pkg / "recording" / "transcript.json", words); !w) return util::fail(w.error());
             return 2;
         }, "Transcribed 2 words", 2},
        {"silence", [](const fs::path&) -> util::Result<std::size_t> { return 0; },
         "No speech found in the microphone track", 0},
        {"error", [](const fs::path&) -> util::Result<std::size_t> {
             // Context is put in front of the message, which gives "transcribing: no audio" after
             // the status prefix.
             return util::fail(util::Error("no audio").context("transcribing"));
         }, "Transcription failed: transcribing: no audio", 0},
        {"crash", [](const fs::path&) -> util::Result<std::size_t> { throw std::runtime_error("boom"); },
         "Transcription crashed", 0},
    };
    for (const Case& c : cases) {
        Session s;
        auto options = s.options();
        // Holds the worker until the second start call has been made. Without it a fast job could
        // end first, and that call would no longer meet a running one.
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        options.transcriber = [&, opened](const fs::path& pkg, uint8_t, app::editor::TranscribeProgress& progress) {
            opened.wait();
            progress.value = 1000;
            return c.run(pkg);
        };
        s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(2000),
                                            test_support::plain_project(2000));
        auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
        ASSERT_TRUE(e);
        auto& ed = **e;
        ed.audio_checked = true;
        ed.start_transcription();
        ASSERT_TRUE(ed.transcription);
        // Kept for two checks: an unchanged pointer proves that the second start made no new job,
        // and the value is still readable after the job has been collected.
        auto first = ed.transcribe_progress;
        ed.start_transcription();  // ignored while one runs
        EXPECT_EQ(ed.transcribe_progress, first);
        // Has to come before the wait, or the worker would stay blocked and the test would hang.
        gate.set_value();
        ed.transcription->wait();
        EXPECT_TRUE(ed.tick()) << c.name;  // the job ended: one more redraw
        EXPECT_FALSE(ed.transcription);
        EXPECT_EQ(ed.status, c.status) << c.name;
        EXPECT_EQ(ed.recording.words.size(), c.words) << c.name;
        EXPECT_EQ(first->value.load(), 1000u);
    }
}

TEST(EditorMasks, OpenedProjectWithMasksIsScannedOnce) {
    REQUIRE_GPU();
    for (bool with_masks : {true, false}) {
        Session s;
        auto options = s.options();
        // Finds nothing on purpose, as the test looks at how many scans start and not at their
        // results.
        options.mask_scanner = [](const fs::path&, const std::vector<project::model::Mask>&, exposure::IntervalCache&,
                                   const exposure::StopTest&) -> util::Result<std::vector<exposure::Exposure>> {
            return std::vector<exposure::Exposure>{};
        };
        auto p = test_support::plain_project(5000);
        if (with_masks) p.timeline.masks.push_back(project::model::Mask{.id = p.timeline.take_id()});
        s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(5000), p);
        auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
        ASSERT_TRUE(e);
        auto& ed = **e;
        // Shows the masks to the watcher, which starts its 400 ms delay. The manual clock then
        // makes the limit exact: no scan at 399 ms, one at 400 ms.
        ed.tick();
        s.clock->advance_ms(399);
        ed.tick();
        EXPECT_EQ(ed.mask_watch->scans_started(), 0u);
        s.clock->advance_ms(1);
        ed.tick();
        EXPECT_EQ(ed.mask_watch->scans_started(), with_masks ? 1u : 0u);
        s.clock->advance_ms(5000);
        ed.tick();
        // Unchanged masks are not scanned again, however long the editor stays open.
        EXPECT_LE(ed.mask_watch->scans_started(), 1u);
    }
}

}  // namespace

namespace {

// Speech made with espeak-ng, transcribed by the platform engine (PocketSphinx).
TEST(EditorJobs, SpeechBecomesCaptions) {
    REQUIRE_GPU();
    Session s;
    auto rec = test_support::bare_recording(6000);
    rec.meta.mic = project::recording::AudioTrack{"mic.wav", 0};
    const auto dir = s.home.path() / "P.vellamor" / "recording";
    // The folder is made by hand because the speech file has to be in place before the session
    // opens the package.
    fs::create_directories(dir);
    const auto run = test_support::run_program(
        {"espeak-ng", "-w", (dir / "mic.wav").string(), "hello and welcome to the quick tour of the new dashboard"});
    ASSERT_EQ(run.status, 0) << run.err;
    s.open(6000, std::nullopt, rec);
    auto& ed = *s.ed;
    ed.engine = 255;
    EXPECT_TRUE(ed.preview->scene().lines.empty());
    ed.start_transcription();
    ASSERT_TRUE(ed.transcription);
    // A real engine runs here, so the wait has a limit and a stuck job fails the test instead of
    // hanging it.
    ASSERT_EQ(ed.transcription->wait_for(std::chrono::minutes(5)), std::future_status::ready);
    ed.tick();
    ASSERT_TRUE(ed.status);
    EXPECT_TRUE(ed.status->starts_with("Transcribed ")) << *ed.status;
    EXPECT_TRUE(ed.status->ends_with(" words")) << *ed.status;
    // The spoken sentence has eleven words, but recognition is not exact, so a few are enough. The
    // next check ties the status to the number actually loaded.
    EXPECT_GE(ed.recording.words.size(), 3u);
    EXPECT_EQ(*ed.status, fmt::format("Transcribed {} words", ed.recording.words.size()));
    EXPECT_FALSE(ed.preview->scene().lines.empty());  // the captions show at once
    EXPECT_EQ(ed.history.undo.size(), 0u);            // no undo step
}

}  // namespace
