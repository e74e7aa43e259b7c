// Playback through SDL into a private PulseAudio daemon's null sink,
// recorded from the sink's monitor with parec: the pitch at 48 and
// 44.1 kHz, the master volume, a seek, and a missing sound server; and
// through a driver that cannot name its default device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/editor/editor_fixture.h"
#include "media/audiocheck.h"
#include "test_support/env.h"
#include "test_support/monitor_recorder.h"
#include "test_support/process.h"
#include "test_support/pulse.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test_support::ScopedEnv;

// A 5 s package whose system sound is silent for 2 s, then an 880 Hz tone.
void write_tone_package(test_support::Session& s) {
    auto rec = test_support::bare_recording(5000);
    rec.meta.system_audio = project::recording::AudioTrack{"system.wav", 0};
    const auto dir = s.home.path() / "P.vellamor" / "recording";
    fs::create_directories(dir);
    app::player::Frames frames(5 * 48000, {0.0f, 0.0f});
    for (std::size_t i = 2 * 48000; i < frames.size(); ++i) {
        const float v = 0.3f * float(std::sin(2 * M_PI * 880.0 * double(i) / 48000.0));
        frames[i] = {v, v};
    }
    ASSERT_TRUE(app::player::write_wav(dir / "system.wav", frames));
    s.pkg = test_support::write_package(s.home.path(), rec, test_support::plain_project(5000));
}

// Runs the editor's loop for `ms` of wall time, calling `at` once when `at_ms` has passed.
void run_for(app::editor::Editor& ed, double ms, double at_ms = -1, const std::function<void()>& at = {}) {
    const auto start = Clock::now();
    bool done = false;
    for (;;) {
        const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (t >= ms) return;
        if (!done && at && t >= at_ms) {
            at();
            done = true;
        }
        ed.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the event loop's pace
    }
}

app::player::Frames slice(const app::player::Frames& f, double from_s, double to_s) {
    const auto a = std::min(f.size(), std::size_t(from_s * 48000)), b = std::min(f.size(), std::size_t(to_s * 48000));
    return app::player::Frames(f.begin() + long(a), f.begin() + long(b));
}

double rms(const app::player::Frames& f) {
    double sum = 0;
    for (const auto& x : f) sum += double(x[0]) * x[0];
    return f.empty() ? 0 : std::sqrt(sum / double(f.size()));
}

struct PlaybackRig {
    test_support::PulseServer pulse;
    ScopedEnv driver{"SDL_AUDIODRIVER", "pulseaudio"};
    test_support::Session s;
    std::string monitor = test_support::PulseServer::kMonitor;

    bool start(uint32_t rate) {
        if (!pulse.ok()) return false;
        if (rate != 48000) {
            const std::string name = "Sink" + std::to_string(rate);
            EXPECT_EQ(pulse.pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate),
                                   "sink_properties=device.description=" + name}),
                      0);
            EXPECT_EQ(pulse.pactl({"set-default-sink", name}), 0);
            monitor = name + ".monitor";
        }
        write_tone_package(s);
        auto options = s.options();
        options.clock = app::editor::system_clock();
        options.audio = platform::audio_out::sdl();
        auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
        EXPECT_TRUE(e) << e.error().joined();
        if (!e) return false;
        s.ed = std::move(*e);
        // The first mix must be in place before playing.
        for (int i = 0; i < 6000 && !s.ed->audio->has_audio(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return s.ed->audio->has_audio();
    }
};

TEST(Playback, ToneKeepsItsPitch) {
    REQUIRE_GPU();
    for (uint32_t rate : {48000u, 44100u}) {
        PlaybackRig rig;
        ASSERT_TRUE(rig.pulse.ok()) << rig.pulse.error();
        ASSERT_TRUE(rig.start(rate));
        auto& ed = *rig.s.ed;
        test_support::MonitorRecorder rec(rig.s.home.path() / "out.raw", rig.monitor);
        ed.seek(2000);
        ed.toggle_play();
        run_for(ed, 1500);
        ed.toggle_play();
        const auto got = rec.stop();
        EXPECT_FALSE(ed.status) << *ed.status;
        const double wrong_down = 880.0 * 44100 / 48000, wrong_up = 880.0 * 48000 / 44100;
        const auto right = audiocheck::analyze(got, 880);
        EXPECT_GE(right.tone_seconds, 1.0) << rate << " Hz sink";
        EXPECT_LT(audiocheck::analyze(got, wrong_down).tone_seconds, 0.2) << rate;
        EXPECT_LT(audiocheck::analyze(got, wrong_up).tone_seconds, 0.2) << rate;
    }
}

TEST(Playback, VolumeActsWithoutARemixAndSeekMovesTheSound) {
    REQUIRE_GPU();
    PlaybackRig rig;
    ASSERT_TRUE(rig.pulse.ok()) << rig.pulse.error();
    ASSERT_TRUE(rig.start(48000));
    auto& ed = *rig.s.ed;
    const uint64_t generation = ed.audio->shared()->generation.load();
    test_support::MonitorRecorder rec(rig.s.home.path() / "out.raw", rig.monitor);
    ed.toggle_play();  // from 0: silence for 2 s
    run_for(ed, 600, 300, [&] { ed.seek(2500); });
    run_for(ed, 1200, 500, [&] {
        auto p = ed.project;
        p.style.audio.volume = 0.25;
        ed.commit(p);
    });
    ed.toggle_play();
    const auto got = rec.stop();
    EXPECT_EQ(ed.audio->shared()->generation.load(), generation);  // no remix for the volume
    // The seek brings the tone in about 0.3 s after play: silence before it.
    std::size_t onset = 0;
    while (onset < got.size() && std::abs(got[onset][0]) < 0.05f) ++onset;
    ASSERT_LT(onset, got.size());
    const double t0 = double(onset) / 48000;
    EXPECT_GT(t0, 0.15);
    EXPECT_LT(rms(slice(got, 0, t0 - 0.02)), 0.002);
    // Full level after the seek, a quarter once the volume moved (about 0.8 s later).
    const double loud = rms(slice(got, t0 + 0.1, t0 + 0.6));
    const double quiet = rms(slice(got, t0 + 1.0, t0 + 1.35));
    EXPECT_NEAR(loud, 0.3 / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(quiet / loud, 0.25, 0.06);
}

TEST(Playback, NoServerSaysSoAndRetriesEachSecond) {
    REQUIRE_GPU();
    test_support::TempDir dir;
    ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
    ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    test_support::Session s;
    auto options = s.options();
    options.audio = platform::audio_out::sdl();
    s.pkg = test_support::write_package(s.home.path(), test_support::bare_recording(20000),
                                        test_support::plain_project(20000));
    auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
    ASSERT_TRUE(e);
    auto& ed = **e;
    ed.audio_checked = true;  // the recording is silent; that message is not the point here
    testing::internal::CaptureStderr();
    ed.toggle_play();
    ed.tick();
    ASSERT_TRUE(ed.status);
    EXPECT_TRUE(ed.status->starts_with("No audio output: ")) << *ed.status;
    for (int i = 0; i < 10; ++i) {
        s.clock->advance_ms(500);
        ed.tick();
        ed.audio->finish_restart();  // each attempt opens the output on a thread of its own
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t restarts = 0;
    for (std::size_t at = 0; (at = err.find("vellamor: restarting audio output", at)) != std::string::npos; ++at) ++restarts;
    // At the first tick and then once per second over 5 s.
    EXPECT_GE(restarts, 5u) << err;
    EXPECT_LE(restarts, 6u) << err;
    EXPECT_NE(err.find("vellamor: audio output: "), std::string::npos) << err;
    EXPECT_TRUE(ed.playing());  // the editor plays on silently
}

// Some drivers (ALSA without a sound server, here SDL's file-writing one)
// cannot name the default device or its format: the editor still plays
// through it, opening the default device unnamed.
TEST(Playback, ADriverThatCannotNameItsDefaultDevicePlaysThroughIt) {
    REQUIRE_GPU();
    test_support::Session s;
    const fs::path out = s.home.path() / "disk.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", out.string());
    write_tone_package(s);
    auto options = s.options();
    options.clock = app::editor::system_clock();
    options.audio = platform::audio_out::sdl();
    auto e = app::editor::Editor::open(s.pkg, *test_support::shared_gpu(), options);
    ASSERT_TRUE(e) << e.error().joined();
    auto& ed = **e;
    ed.audio_checked = true;
    ed.seek(2000);
    ed.toggle_play();
    run_for(ed, 1500);
    ed.toggle_play();
    EXPECT_FALSE(ed.status) << *ed.status;
    ed.close();
    // The file holds what the device was given: stereo 48 kHz float.
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::array<float, 2>> got(bytes.size() / 8);
    std::memcpy(got.data(), bytes.data(), got.size() * 8);
    EXPECT_GE(audiocheck::analyze(got, 880).tone_seconds, 1.0) << got.size() << " frames written";
}

}  // namespace
