// Voice-over takes: their place in the project, the short-take rule, the
// microphone's failures, and a real take from a private PulseAudio daemon.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/editor/editor_fixture.h"
#include "app/editor/voiceover.h"
#include "media/audio.h"
#include "media/wav.h"
#include "platform/clock.h"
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

// Waits (at most 30 s) until the take holds `ms` of sound; the fake
// microphone delivers in real time.
bool recorded(const app::voiceover::VoiceRecorder& take, double ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (take.recorded_ms() < ms && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return take.recorded_ms() >= ms;
}

// The length of a take's file as it decodes, ms.
double file_ms(const fs::path& file) {
    auto sound = media::read_audio(file, 0);
    EXPECT_TRUE(sound) << sound.error().joined();
    return sound ? double(sound->size()) / 48.0 : -1;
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
    // Stopped before 300 ms of sound came: too short, whatever the clock says.
    s.clock->advance_ms(2000);
    ed.stop_voiceover();
    EXPECT_EQ(ed.status, "Voice-over too short; discarded");
    EXPECT_TRUE(takes(s.pkg).empty());
    EXPECT_TRUE(ed.project.timeline.voiceovers.empty());

    s.clock->advance_ms(5);  // a new file name
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice);
    const auto file = ed.voice->file;
    const double at = ed.voice->at;
    ASSERT_TRUE(recorded(*ed.voice, 300));
    // Play during a take stops and keeps it, without starting playback.
    ed.toggle_play();
    EXPECT_FALSE(ed.voice);
    EXPECT_FALSE(ed.playing());
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    const auto& vo = ed.project.timeline.voiceovers[0];
    EXPECT_EQ(ed.status, fmt::format("Added a {:.1f} s voice-over", vo.duration / 1000));
    EXPECT_EQ(vo.file, file);
    EXPECT_EQ(vo.id, ed.project.timeline.next_id);
    // The fake microphone hears from its opening on: the take starts at the press.
    EXPECT_NEAR(vo.start, at, 50);
    // As long as its file, not as the editor's clock (which did not move).
    EXPECT_GE(vo.duration, 300);
    EXPECT_NEAR(vo.duration, file_ms(s.pkg / "recording" / file), 1);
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
    const double pressed = platform::host_seconds();
    ed.start_voiceover();
    const double opened = platform::host_seconds();
    ASSERT_TRUE(ed.voice);
    EXPECT_DOUBLE_EQ(ed.voice->at, 6000 + 1500 * 2);
    ASSERT_TRUE(recorded(*ed.voice, 300));
    // The play clock runs during the take; reaching the end stops the take.
    s.clock->advance_ms(600);
    ed.tick();
    EXPECT_FALSE(ed.voice);
    EXPECT_EQ(ed.playhead, ed.playback_length());
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    // The fake's first sound is stamped when it opened, a moment after the
    // press: that much later on the timeline, twice as far in the source.
    const double start = ed.project.timeline.voiceovers[0].start;
    EXPECT_GE(start, 9000);
    EXPECT_LE(start, 9000 + 2 * ((opened - pressed) * 1000 + 20));  // its capture starts just after
}

// A microphone that takes 0.7 s to open: the play clock runs from the
// press, and the take, whose first sound came 0.7 s later, starts 0.7 s
// further along the timeline.
TEST(VoiceOver, AMicrophoneThatOpensLateStillLinesUp) {
    REQUIRE_GPU();
    FakeMic mic;
    mic.fake->open_delay = std::chrono::milliseconds(700);
    Session s;
    s.open(10000);
    auto& ed = *s.ed;
    ed.seek(1000);
    const double pressed = platform::host_seconds();
    ed.start_voiceover();
    const double opened = platform::host_seconds();
    ASSERT_TRUE(ed.voice) << ed.status.value_or("");
    EXPECT_EQ(ed.play_started, ed.voice->started);  // both from the press
    ASSERT_TRUE(recorded(*ed.voice, 300));
    ed.stop_voiceover();
    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u);
    // Playback time is source time here.
    const double start = ed.project.timeline.voiceovers[0].start;
    EXPECT_GE(start, 1000 + 700 - 5);
    EXPECT_LE(start, 1000 + (opened - pressed) * 1000 + 50);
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

// A tone that changes every second: second k at 400 + 200k Hz, a whole
// number of cycles in every 10 ms.
double tone_hz(int k) { return 400 + 200 * k; }

// Which second of the tone the 10 ms from `at` hold: the tone frequency
// strongest there (Goertzel), none for silence.
std::optional<int> second_at(std::span<const float> mono, std::size_t at, int seconds) {
    constexpr std::size_t kWindow = 480;
    if (at + kWindow > mono.size()) return std::nullopt;
    double best = 0;
    std::optional<int> which;
    for (int k = 0; k < seconds; ++k) {
        const double w = 2 * M_PI * tone_hz(k) / 48000;
        double re = 0, im = 0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            re += mono[at + i] * std::cos(w * double(i));
            im += mono[at + i] * std::sin(w * double(i));
        }
        const double power = (re * re + im * im) / (kWindow * kWindow);
        if (power > best) best = power, which = k;
    }
    if (best < 1e-4) return std::nullopt;  // about -40 dB: nothing heard
    return which;
}

// Where in `mono` the tone turns from each second to the next: sample index
// by the second begun there. Windows step 1 ms; only runs of at least 50
// windows of one second count (a window may be misread around a glitch).
std::map<int, std::size_t> changes(std::span<const float> mono, int seconds) {
    struct Run {
        int k;
        std::size_t from, windows;
    };
    std::vector<Run> runs;
    for (std::size_t at = 0; at + 480 <= mono.size(); at += 48) {
        const auto k = second_at(mono, at, seconds);
        if (!k) continue;
        if (runs.empty() || runs.back().k != *k) runs.push_back({*k, at, 0});
        ++runs.back().windows;
    }
    std::erase_if(runs, [](const Run& r) { return r.windows < 50; });
    std::map<int, std::size_t> out;
    for (std::size_t i = 1; i < runs.size(); ++i)
        if (runs[i].k == runs[i - 1].k + 1) out[runs[i].k] = runs[i].from;
    return out;
}

// A take recorded from the private daemon's microphone while it hears a tone
// that changes every second lines up with the timeline: the sound heard at
// a moment of the take plays at the moment of the timeline that the
// playhead showed then, within 50 ms; its stored length is its file's.
TEST(VoiceOver, ATakeLinesUpWithTheTimeline) {
    REQUIRE_GPU();
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    Session s;
    constexpr int kSeconds = 12;
    std::vector<float> tone(std::size_t(kSeconds) * 48000);
    double phase = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.4f * float(std::sin(phase));
        phase += 2 * M_PI * tone_hz(int(i / 48000)) / 48000;
    }
    const fs::path wav = s.home.path() / "tone.wav";
    ASSERT_TRUE(app::player::write_wav_samples(wav, tone, 1, 48000));
    auto options = s.options();
    options.clock = app::editor::system_clock();
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(20000),
                                        test_support::plain_project(20000));
    auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
    ASSERT_TRUE(e);
    auto& ed = **e;

    // What the microphone hears, stamped on the host clock, from before the
    // tone starts to after the take: the reference the take is held to.
    std::mutex m;
    std::condition_variable cv;
    std::vector<float> heard;
    std::map<std::size_t, double> heard_at;  // host seconds of each chunk's first frame, by its index in `heard`
    platform::audio_in::StreamSpec spec;
    spec.channels = 1;
    spec.label = "reference";
    auto reference = platform::audio_in::backend()->open(
        spec,
        [&](const platform::audio_in::Chunk& c) {
            std::lock_guard lock(m);
            heard_at[heard.size()] = c.time;
            const auto* f = static_cast<const float*>(c.data);
            heard.insert(heard.end(), f, f + c.frames);
            cv.notify_all();
        },
        {});
    ASSERT_TRUE(reference) << reference.error().joined();
    auto player = test_support::Child::spawn(
        {"paplay", "--latency-msec=30", "--device=" + std::string(test_support::PulseServer::kSink), wav.string()});
    // The take starts during the tone's second 1 (once the first change was heard).
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return heard.size() >= 480 && second_at(heard, heard.size() - 480, kSeconds) == 1;
        }));
    }
    ed.seek(3000);
    const double pressed = platform::host_seconds();
    ed.start_voiceover();
    ASSERT_TRUE(ed.voice) << ed.status.value_or("");
    // Until the take holds 4 s of sound (three changes of the tone at least).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ed.voice && ed.voice->recorded_ms() < 4000 && std::chrono::steady_clock::now() < deadline) {
        ed.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ed.voice);
    ed.stop_voiceover();
    // The reference's own stream may be behind the take's on a busy machine:
    // let it hear half a second more, so every change in the take is in it.
    {
        std::unique_lock lock(m);
        const std::size_t at_stop = heard.size();
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return heard.size() >= at_stop + 24000; }));
    }
    reference->reset();
    player.stop();

    ASSERT_EQ(ed.project.timeline.voiceovers.size(), 1u) << ed.status.value_or("");
    const auto& vo = ed.project.timeline.voiceovers[0];
    const fs::path file = s.pkg / "recording" / vo.file;
    auto sound = media::read_audio(file, 0);
    ASSERT_TRUE(sound) << sound.error().joined();
    std::vector<float> take(sound->size());
    for (std::size_t i = 0; i < take.size(); ++i) take[i] = (*sound)[i][0];
    // The stored length is the file's.
    EXPECT_NEAR(vo.duration, double(take.size()) / 48.0, 1);
    auto probe = test_support::run_program(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_NEAR(std::stod(probe.out) * 1000, vo.duration, 25) << probe.out;

    // Each change of the tone in the take, and where the timeline plays it:
    // the playhead was at 3000 ms when Record was pressed and the clock ran on.
    const auto in_take = changes(take, kSeconds);
    const auto in_reference = changes(heard, kSeconds);
    ASSERT_GE(in_take.size(), 3u);
    const double take_at = ed.preview->scene().time_map.to_playback_nearest(vo.start);
    for (const auto& [k, index] : in_take) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(in_reference.count(k));
        // When the reference heard it, by the stamp of the chunk it came in (host seconds).
        const std::size_t i = in_reference.at(k);
        const auto chunk = std::prev(heard_at.upper_bound(i));
        const double when = chunk->second + double(i - chunk->first) / 48000;
        const double timeline_at = take_at + double(index) / 48.0;                 // playback ms
        const double shown_then = 3000 + (when - pressed) * 1000;                  // the playhead then
        EXPECT_NEAR(timeline_at, shown_then, 50);
    }
}

}  // namespace
