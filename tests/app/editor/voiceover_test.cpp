// Voice-over takes: their place in the project, the short-take rule, the
// microphone's failures, and a real take from a private PulseAudio daemon.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/editor/editor_fixture.h"
#include "app/editor/voiceover.h"
#include "media/audio.h"
#include "platform/audio_in_fake.h"
#include "test_support/process.h"
#include "test_support/pulse.h"

namespace {

namespace fs = std::filesystem;
using test_support::Session;
namespace model = project::model;

// A fake microphone hearing a steady 440 Hz tone, installed for the test's lifetime.
struct FakeMic {
    std::shared_ptr<platform::audio_in::FakeBackend> fake = std::make_shared<platform::audio_in::FakeBackend>();
    std::optional<platform::audio_in::ScopedBackend> use;
    FakeMic() {
        std::vector<float> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000));
        fake->add("mic", "Desk Mic", tone, true);
        fake->default_input_id = "mic";
        use.emplace(fake);
    }
};

std::vector<fs::path> takes(const fs::path& pkg) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(pkg / "recording"))
        if (e.path().filename().string().starts_with("voiceover-")) out.push_back(e.path());
    return out;
}

TEST(VoiceOver, ShortTakesAreDiscardedLongerOnesAdded) {
    REQUIRE_GPU();
    FakeMic mic;
    Session s;
    s.open(10000);
    auto& ed = *s.ed;
    ed.seek(1000);
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice) << ed.status.value_or("");
    EXPECT_EQ(ed.status, "Recording voice-over… press Stop when you're done");
    EXPECT_TRUE(ed.playing());
    EXPECT_FALSE(ed.audio->shared()->playing.load());  // the preview plays silently
    ed.start_voiceover();  // a second start does nothing
    s.clock->advance_ms(250);
    ed.stop_voiceover();
    EXPECT_EQ(ed.status, "Voice-over too short; discarded");
    EXPECT_TRUE(takes(s.pkg).empty());
    EXPECT_TRUE(ed.project.timeline.voiceovers.empty());

    s.clock->advance_ms(5);  // a new file name
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice);
    const auto file = ed.voice->file;
    const double at = ed.voice->at;
    s.clock->advance_ms(300);
    // Play during a take stops and keeps it, without starting playback.
    ed.toggle_play();
    EXPECT_FALSE(ed.voice);
    EXPECT_FALSE(ed.playing());
    EXPECT_EQ(ed.status, "Added a 0.3 s voice-over");
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    const auto& vo = ed.project.timeline.voiceovers[0];
    EXPECT_EQ(vo.file, file);
    EXPECT_EQ(vo.id, ed.project.timeline.next_id);
    EXPECT_DOUBLE_EQ(vo.start, at);
    EXPECT_DOUBLE_EQ(vo.duration, 300);
    EXPECT_EQ(vo.volume, 1.0);
    EXPECT_TRUE(file.starts_with("voiceover-") && file.ends_with(".m4a"));
    ASSERT_EQ(takes(s.pkg).size(), 1u);
    // One undo step; undoing keeps the file.
    ed.undo();
    EXPECT_TRUE(ed.project.timeline.voiceovers.empty());
    EXPECT_EQ(takes(s.pkg).size(), 1u);
}

TEST(VoiceOver, WhereTheTakeStarts) {
    REQUIRE_GPU();
    FakeMic mic;
    Session s;
    auto p = test_support::plain_project(10000);
    p.timeline.slices[0].end = 4000;
    model::Slice fast;
    fast.id = p.timeline.take_id();
    fast.start = 6000;
    fast.end = 10000;
    fast.speed = 2;  // plays 4000..6000
    p.timeline.slices.push_back(fast);
    s.open(10000, p);
    auto& ed = *s.ed;
    // Near the end: from the beginning.
    ed.seek(ed.playback_length() - 50);
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice);
    EXPECT_EQ(ed.playhead, 0);
    EXPECT_EQ(ed.voice->at, 0);
    ed.stop_voiceover();
    // In the second half of a 2× slice: twice as far into its source.
    ed.seek(5500);
    s.clock->advance_ms(5);
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice);
    EXPECT_DOUBLE_EQ(ed.voice->at, 6000 + 1500 * 2);
    // The play clock runs during the take; reaching the end stops the take.
    s.clock->advance_ms(600);
    ed.tick();
    EXPECT_FALSE(ed.voice);
    EXPECT_EQ(ed.playhead, ed.playback_length());
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    EXPECT_DOUBLE_EQ(ed.project.timeline.voiceovers[0].start, 9000);
}

TEST(VoiceOver, RefusedMicrophone) {
    REQUIRE_GPU();
    FakeMic mic;
    mic.fake->open_error = "cannot open the sound input: Access denied";
    Session s;
    s.open(10000);
    s.ed->start_voiceover();
    EXPECT_FALSE(s.ed->voice);
    ASSERT_TRUE(s.ed->status);
    EXPECT_TRUE(s.ed->status->starts_with("Microphone access is off")) << *s.ed->status;
    EXPECT_TRUE(takes(s.pkg).empty());
    mic.fake->open_error = "no such device";
    s.ed->start_voiceover();
    EXPECT_EQ(s.ed->status, "couldn't start the microphone: no such device");
    EXPECT_TRUE(takes(s.pkg).empty());
    EXPECT_FALSE(s.ed->playing());
}

TEST(VoiceOver, UnpluggedMicrophoneEndsTheTakeWithWhatWasWritten) {
    REQUIRE_GPU();
    FakeMic mic;
    Session s;
    s.open(10000);
    auto& ed = *s.ed;
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice);
    // Let about half a second of sound arrive (the fake plays in real time).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mic.fake->unplug("mic");
    for (int i = 0; i < 2000 && !ed.voice->failure(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s.clock->advance_ms(5000);  // the editor's clock says 5 s; the file holds less
    ed.tick();
    EXPECT_FALSE(ed.voice);
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    const double d = ed.project.timeline.voiceovers[0].duration;
    EXPECT_GT(d, 300);
    EXPECT_LT(d, 3000);
    ASSERT_TRUE(ed.status);
    EXPECT_NE(ed.status->find("the microphone stopped"), std::string::npos) << *ed.status;
    const auto files = takes(s.pkg);
    ASSERT_EQ(files.size(), 1u);
    auto sound = media::read_audio(files[0], 0);
    ASSERT_TRUE(sound) << sound.error().joined();
    EXPECT_NEAR(double(sound->size()) / 48.0, d, 100);
}

// A real take: speech played into the private daemon's sink, which its
// default source hears, recorded for 2 s.
TEST(VoiceOver, TwoSecondTakeFromPulseAudio) {
    REQUIRE_GPU();
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    Session s;
    const fs::path speech = s.home.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(
        speech, "This is a short narration for the demo, recorded as a voice over. It goes on for a while, so that "
                "the microphone hears speech for the whole of the take and a little longer."));
    auto options = s.options();
    options.clock = app::editor::system_clock();
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(10000),
                                        test_support::plain_project(10000));
    auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
    ASSERT_TRUE(e);
    auto& ed = **e;
    // The daemon's microphone hears what its sink plays, and only while
    // something plays: start the speech with a short buffer and wait until a
    // probe capture hears it flowing.
    auto player = test_support::Child::spawn({"paplay", "--latency-msec=30", "--device=" +
                                              std::string(test_support::PulseServer::kSink), speech.string()});
    {
        std::mutex m;
        std::condition_variable cv;
        std::size_t frames = 0;
        platform::audio_in::StreamSpec spec;
        spec.channels = 1;
        auto probe = platform::audio_in::backend()->open(
            spec,
            [&](const platform::audio_in::Chunk& c) {
                std::lock_guard lock(m);
                frames += c.frames;
                cv.notify_all();
            },
            {});
        ASSERT_TRUE(probe) << probe.error().joined();
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return frames > 48000 / 2; }));
    }
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice) << ed.status.value_or("");
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(2)) {
        ed.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The take's own clock when it stops (a busy machine ends the loop late).
    const double took_ms = ed.voice->elapsed() * 1000;
    ed.stop_voiceover();
    player.stop();
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u) << ed.status.value_or("");
    const auto& vo = ed.project.timeline.voiceovers[0];
    EXPECT_GE(took_ms, 2000);
    EXPECT_NEAR(vo.duration, took_ms, 50);
    const fs::path file = s.pkg / "recording" / vo.file;
    auto probe = test_support::run_program({"ffprobe", "-v", "error", "-show_entries",
                                            "stream=codec_name,sample_rate,channels:format=duration", "-of",
                                            "default=nw=1", file.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=48000"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("channels=1"), std::string::npos) << probe.out;
    const auto at = probe.out.find("duration=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::stod(probe.out.substr(at + 9)), took_ms / 1000, 0.25);
    auto sound = media::read_audio(file, 0);
    ASSERT_TRUE(sound);
    float peak = 0;
    for (const auto& f : *sound) peak = std::max(peak, std::abs(f[0]));
    EXPECT_GT(peak, 0.02f);  // the speech was heard
}

}  // namespace
