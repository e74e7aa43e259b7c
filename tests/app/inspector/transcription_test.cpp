// The transcription controls over an editing session whose transcription
// job is a stand-in that waits for the test: the engine and model choice,
// the button, and the progress shown while the job runs.
#include "app/inspector/transcription.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/inspector/panel_fixture.h"
#include "app/shell/gui.h"
#include "transcribe/transcribe.h"

namespace {

namespace fs = std::filesystem;
namespace model = project::model;
namespace ins = app::inspector;
using test_support::PanelHost;

// The panel handed to every settle, click and pass below. The project argument goes unused because
// the controls work on the editor itself.
const PanelHost::Panel kControls = [](app::editor::Editor& ed, model::Project&) { ins::transcribe_controls(ed); };

// A model file that counts as downloaded (sparse, just over its minimum size).
void fake_download(whisper::Model m) {
    // The order matters: the folder must be there before the stream can create the file, and
    // resize_file fails on a file that doesn't exist.
    fs::create_directories(m.path().parent_path());
    std::ofstream(m.path()).close();
    fs::resize_file(m.path(), m.min_size() + 1);
}

// Runs the controls against a job that blocks on a gate. While the gate is shut, a test can set
// the progress by hand and look at each caption without racing a real transcription.
class TranscriptionControls : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        host.emplace();
    }
    // A job still waiting must end before the session does.
    void TearDown() override { gate->let_go(); }
    // Builds the package on disk with the wanted tracks, then reopens the session on it and lets
    // the controls settle. The tracks have to be written before the reopen for the session to
    // start with them.
    void open(bool mic, bool system) {
        // The closure holds its own shared pointer to the gate, so the gate lives as long as the
        // job may need it. It notes the engine before it blocks, and must run off the test's
        // thread, or the click that starts it would never return.
        host->session.transcriber = [gate = gate](const fs::path&, uint8_t engine, whisper::Progress&) {
            gate->engines.push_back(engine);
            gate->release.wait();
            return util::Result<std::size_t>(7);
        };
        host->session.pkg = host->session.home.path() / "T.vellamor";
        ASSERT_TRUE(synth::write_package(host->session.pkg, 320, 180, 1.0));
        if (system) {
            ASSERT_TRUE(synth::add_tone(host->session.pkg, 440));
        }
        if (mic) {
            test_support::add_camera_and_mic(host->session.pkg, 1.0);
        }
        host->session.reopen();
        host->settle(kControls);
    }
    // `release` is built from `open`, so `open` must be declared first. A promise can be fulfilled
    // only once and a second set_value throws, which is why let_go keeps the `released` flag.
    struct Gate {
        std::promise<void> open;
        std::shared_future<void> release = open.get_future().share();
        std::vector<uint8_t> engines;
        bool released = false;
        void let_go() {
            if (!released) open.set_value();
            released = true;
        }
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::optional<PanelHost> host;  // made once a GPU is known to be there
};

TEST_F(TranscriptionControls, EngineAndModelChoice) {
    open(true, false);
    // No model file yet: the session starts with base, shown with its download size.
    EXPECT_TRUE(host->seen.items.at("segment:Whisper").selected);
    EXPECT_EQ(ins::chosen_model(host->ed()), whisper::Model::Base);
    EXPECT_TRUE(host->seen.has("caption:Runs on this computer with Whisper. Larger models are more accurate but slower."));
    EXPECT_TRUE(host->seen.has("combo:whisper-model"));

    // The platform engine has no model to choose, so the model combo goes away with the switch.
    host->click(kControls, "segment:PocketSphinx");
    EXPECT_EQ(host->ed().engine, transcribe::Engine::kPlatform);
    EXPECT_FALSE(host->seen.has("combo:whisper-model"));
    EXPECT_TRUE(host->seen.has("caption:Uses PocketSphinx speech recognition on this computer."));

    // Back to Whisper: the best model present, not the earlier choice.
    fake_download(whisper::Model::Small);
    // The model file is put in place before this click, since going back to Whisper is what picks
    // the model: base before, small now.
    host->click(kControls, "segment:Whisper");
    EXPECT_EQ(ins::chosen_model(host->ed()), whisper::Model::Small);
    // The choice is outside undo: the project never changed.
    EXPECT_TRUE(host->ed().history.undo.empty());
}

TEST_F(TranscriptionControls, TheButtonStartsTheJobAndTheProgressIsShownUntilItEnds) {
    open(true, false);
    ASSERT_TRUE(host->seen.has("button:Transcribe microphone"));
    EXPECT_TRUE(host->seen.items.at("button:Transcribe microphone").enabled);
    host->click(kControls, "button:Transcribe microphone");
    ASSERT_TRUE(host->ed().transcription);
    EXPECT_TRUE(host->seen.has("spinner:"));
    EXPECT_TRUE(host->seen.has("caption:Downloading Whisper base… 0%"));
    EXPECT_FALSE(host->seen.has("segment:Whisper"));
    // With no input arriving, the panel has to ask for its own repaint to keep the progress
    // moving; the wait it asks for may be 0.25 at most.
    ASSERT_TRUE(app::gui::repaint_request());
    EXPECT_LE(*app::gui::repaint_request(), 0.25);

    // Progress counts in thousandths, so 425 reads as 42.5%. The phase set next changes the
    // wording and leaves the number alone.
    host->ed().transcribe_progress->value = 425;
    host->pass(kControls);
    EXPECT_TRUE(host->seen.has("caption:Downloading Whisper base… 42.5%"));
    host->ed().transcribe_progress->phase = whisper::kPhaseTranscribing;
    host->pass(kControls);
    EXPECT_TRUE(host->seen.has("caption:Transcribing on device… 42.5%"));

    gate->let_go();
    // The session is ticked until it drops the finished job, for 6000 rounds of 10 ms, about a
    // minute. The check after the loop tells a finished job from a timeout.
    for (int i = 0; i < 6000 && host->ed().transcription; ++i) {
        host->ed().tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(host->ed().transcription);
    host->pass(kControls);
    EXPECT_TRUE(host->seen.has("button:Transcribe microphone"));
    // Read only after the job has ended, because the job's thread writes this list without a lock.
    // The single 0 shows that one job ran, with the Whisper engine.
    EXPECT_EQ(gate->engines, (std::vector<uint8_t>{0}));
}

TEST_F(TranscriptionControls, ThePlatformRecogniserShowsNoPercentage) {
    open(true, false);
    host->click(kControls, "segment:PocketSphinx");
    host->click(kControls, "button:Transcribe microphone");
    // For Whisper this value would read as 50.0%. The caption expected here ends at the ellipsis,
    // so the number must be left out.
    host->ed().transcribe_progress->value = 500;
    host->pass(kControls);
    EXPECT_TRUE(host->seen.has("caption:Transcribing on device…"));
    gate->let_go();
    for (int i = 0; i < 6000 && host->ed().transcription; ++i) {
        host->ed().tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gate->engines, (std::vector<uint8_t>{transcribe::Engine::kPlatform}));
}

TEST_F(TranscriptionControls, WithoutAMicrophoneTheSystemSoundIsTranscribed) {
    open(false, true);
    ASSERT_TRUE(host->seen.has("button:Transcribe audio"));
    EXPECT_TRUE(host->seen.items.at("button:Transcribe audio").enabled);
    EXPECT_TRUE(host->seen.has("caption:There's no microphone track, so the audio track is transcribed."));
    gate->let_go();
}

TEST_F(TranscriptionControls, WithoutAnyAudioTheButtonIsDisabled) {
    open(false, false);
    ASSERT_TRUE(host->seen.has("button:Transcribe audio"));
    EXPECT_FALSE(host->seen.items.at("button:Transcribe audio").enabled);
    EXPECT_FALSE(host->seen.has("caption:There's no microphone track, so the audio track is transcribed."));
    // The click lands on a disabled button, so no job may start.
    host->click(kControls, "button:Transcribe audio");
    EXPECT_FALSE(host->ed().transcription);
    gate->let_go();
}

}  // namespace
