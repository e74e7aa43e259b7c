// The audio preview's logic over a device pulled by the test: sample
// conversions, the output callback, remix scheduling, one-shot sounds, and
// the watchdog's rebuilds and retries.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "app/editor/player.h"
#include "platform/audio_out_fake.h"
#include "test_support/temp_dir.h"

namespace {

using namespace app::player;
using app::editor::ManualClock;
using platform::audio_out::Config;
using platform::audio_out::Format;
using platform::audio_out::PulledBackend;

TEST(PlayerConvert, FiveFormats) {
    struct Case {
        float x;
        float f32;
        double f64;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {0.0f, 0.0f, 0.0, 0, 0x8000, 0},
        {0.5f, 0.5f, 0.5, 16384, 0xC000, 1073741824},
        {-0.5f, -0.5f, -0.5, -16384, 0x4000, -1073741824},
        {1.0f, 1.0f, 1.0, 32767, 0xFFFF, 2147483647},
        {-1.0f, -1.0f, -1.0, -32768, 0x0000, -2147483647 - 1},
        {2.0f, 2.0f, 2.0, 32767, 0xFFFF, 2147483647},
        {0.00002f, 0.00002f, double(0.00002f), 0, 0x8000, 42949},
        {-0.00002f, -0.00002f, double(-0.00002f), 0, 0x8000, -42949},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert::f32(c.x), c.f32) << c.x;
        EXPECT_EQ(convert::f64(c.x), c.f64) << c.x;
        EXPECT_EQ(convert::i16(c.x), c.i16) << c.x;
        EXPECT_EQ(convert::u16(c.x), c.u16) << c.x;
        EXPECT_EQ(convert::i32(c.x), c.i32) << c.x;
    }
    EXPECT_EQ(convert::i16(nan), 0);
    EXPECT_EQ(convert::u16(nan), 0x8000);
    EXPECT_EQ(convert::i32(nan), 0);
    EXPECT_TRUE(std::isnan(convert::f64(nan)));
}

TEST(PlayerConvert, SoftClip) {
    EXPECT_EQ(soft_clip(0.5f), 0.5f);
    EXPECT_EQ(soft_clip(-0.89f), -0.89f);
    EXPECT_NEAR(soft_clip(0.95f), 0.9f + 0.1f * std::tanh(0.5f), 1e-6);
    EXPECT_NEAR(soft_clip(-5.0f), -1.0f, 1e-4);
    EXPECT_LT(soft_clip(50.0f), 1.0f + 1e-6f);
    EXPECT_TRUE(std::isnan(soft_clip(std::nanf(""))));
}

// A shared state with a mix of `n` frames whose left channel is the frame
// index / n and right channel is its negative.
std::shared_ptr<Shared> ramp_state(std::size_t n) {
    auto sh = std::make_shared<Shared>();
    Frames mix(n);
    for (std::size_t i = 0; i < n; ++i) mix[i] = {float(i) / float(n), -float(i) / float(n)};
    sh->mix = std::make_shared<const Frames>(std::move(mix));
    sh->mix_version = 1;
    sh->playing = true;
    return sh;
}

template <typename T>
std::vector<T> run_fill(Callback& cb, std::size_t frames) {
    std::vector<T> out(frames * cb.channels);
    fill(cb, out.data(), frames);
    return out;
}

TEST(PlayerCallback, ResamplesToTheDeviceRate) {
    auto sh = ramp_state(48000);
    Callback cb(sh, Config{2, 44100, Format::F32, {}});
    auto out = run_fill<float>(cb, 441);
    // 441 frames at 44.1 kHz are 10 ms: 480 frames of the mix.
    EXPECT_NEAR(sh->position.load(), 480.0, 1e-6);
    EXPECT_NEAR(out[2 * 440], (440 * 48000.0 / 44100) / 48000, 1e-5);
    EXPECT_EQ(sh->played.load(), 441u);
    EXPECT_EQ(sh->callbacks.load(), 1u);
}

TEST(PlayerCallback, ChannelLayouts) {
    auto sh = ramp_state(4800);
    sh->position.store(2400);
    Callback mono(sh, Config{1, 48000, Format::F32, {}});
    auto m = run_fill<float>(mono, 4);
    EXPECT_EQ(m[0], 0.0f);  // (l + r) / 2
    sh->position.store(2400);
    Callback quad(sh, Config{4, 48000, Format::I16, {}});
    auto q = run_fill<int16_t>(quad, 4);
    EXPECT_EQ(q[0], convert::i16(0.5f));
    EXPECT_EQ(q[1], convert::i16(-0.5f));
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 0);
    EXPECT_EQ(q[6], 0);
}

TEST(PlayerCallback, VolumeSeekAndEnd) {
    auto sh = ramp_state(4800);
    sh->position.store(2400);
    Callback cb(sh, Config{2, 48000, Format::F32, {}});
    sh->volume.store(0.5f);
    auto a = run_fill<float>(cb, 1);
    EXPECT_FLOAT_EQ(a[0], 0.25f);  // volume within the next buffer
    // A seek between buffers wins over the callback's advance.
    sh->position.store(100);
    auto b = run_fill<float>(cb, 1);
    EXPECT_FLOAT_EQ(b[0], 0.5f * 100 / 4800);
    EXPECT_EQ(sh->position.load(), 101);
    // Past the end: silence. Paused: silence and no advance.
    sh->position.store(4799.5);
    auto c = run_fill<float>(cb, 3);
    EXPECT_NEAR(c[0], 0.5f * 4799 / 4800, 1e-6);  // only frame 4799 is inside
    EXPECT_EQ(c[2], 0.0f);
    sh->playing = false;
    sh->position.store(10);
    auto d = run_fill<float>(cb, 4);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(sh->position.load(), 10);
}

TEST(PlayerCallback, OneShotSoundsWhilePaused) {
    auto sh = std::make_shared<Shared>();
    sh->oneshot = std::make_shared<const Frames>(Frames(10, {0.25f, 0.25f}));
    sh->oneshot_version = 1;
    Callback cb(sh, Config{2, 48000, Format::F32, {}});
    auto out = run_fill<float>(cb, 12);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[18], 0.25f);
    EXPECT_EQ(out[20], 0.0f);
    EXPECT_EQ(sh->oneshot_pos.load(), 12);
    EXPECT_EQ(sh->played.load(), 0u);  // the meters count only while playing
}

TEST(PlayerCallback, MetersAndReset) {
    auto sh = std::make_shared<Shared>();
    sh->mix = std::make_shared<const Frames>(Frames(100, {0.5f, 0.5f}));
    sh->mix_version = 1;
    sh->playing = true;
    sh->volume.store(0.5f);
    Callback cb(sh, Config{2, 48000, Format::F32, {}});
    run_fill<float>(cb, 10);
    EXPECT_EQ(sh->played.load(), 10u);
    EXPECT_NEAR(sh->sum_in.load() / 10, 0.25, 1e-9);
    EXPECT_NEAR(sh->sum_out.load() / 10, 0.0625, 1e-9);
    EXPECT_FLOAT_EQ(sh->peak.load(), 0.25f);
    sh->meter_reset = true;
    run_fill<float>(cb, 2);
    EXPECT_EQ(sh->played.load(), 2u);
}

TEST(PlayerCallback, BusyMixLockKeepsTheOldMix) {
    auto sh = ramp_state(100);
    Callback cb(sh, Config{2, 48000, Format::F32, {}});
    run_fill<float>(cb, 1);
    {
        std::lock_guard lock(sh->mix_mutex);  // a worker publishing
        sh->mix = std::make_shared<const Frames>(Frames(100, {0.9f, 0.9f}));
        ++sh->mix_version;
        sh->position.store(50);
        auto out = run_fill<float>(cb, 1);
        EXPECT_FLOAT_EQ(out[0], 0.5f);  // still the ramp
    }
    sh->position.store(50);
    auto out = run_fill<float>(cb, 1);
    EXPECT_FLOAT_EQ(out[0], soft_clip(0.9f));
}

struct Rig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<PulledBackend> device = std::make_shared<PulledBackend>(Config{});
    AudioPreview audio{device, clock};
};

TEST(AudioPreview, NoDeviceMessageAndRetryEachSecond) {
    Rig r;
    r.device->set_present(false);
    r.audio.play(0);
    auto m = r.audio.take_message();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "No audio output: no output device: the test device is absent");
    EXPECT_FALSE(r.audio.take_message());
    // While playing the watchdog tries once per second, each time on a
    // thread of its own.
    int attempts = 0;
    for (int i = 0; i < 40; ++i) {
        r.clock->advance_ms(100);
        r.audio.sync(i * 100.0);
        r.audio.finish_restart();
        attempts += r.audio.take_message().has_value();
    }
    EXPECT_GE(attempts, 3);
    EXPECT_LE(attempts, 4);
    // The device appears: the next attempt plays, from where playback is.
    r.device->set_present(true);
    r.clock->advance_ms(1000);
    r.audio.sync(4000);
    r.audio.finish_restart();
    EXPECT_TRUE(r.device->playing());
    EXPECT_EQ(r.audio.shared()->position.load(), 4 * 48000);
    EXPECT_EQ(r.device->builds(), 1);
}

TEST(AudioPreview, RebuildsOnDeviceChangeLossAndStall) {
    Rig r;
    r.audio.play(0);
    ASSERT_TRUE(r.device->playing());
    EXPECT_EQ(r.device->builds(), 1);
    r.device->pull(480);
    // Callbacks keep coming: no restart.
    for (int i = 0; i < 5; ++i) {
        r.clock->advance_ms(200);
        r.device->pull(480);
        r.audio.sync(200.0 * (i + 1));
    }
    EXPECT_EQ(r.device->builds(), 1);
    // A stream that stops calling back for more than 500 ms is rebuilt.
    r.clock->advance_ms(501);
    r.audio.sync(1600);
    r.clock->advance_ms(1);
    r.audio.sync(1600);
    r.audio.finish_restart();
    EXPECT_EQ(r.device->builds(), 2);
    EXPECT_TRUE(r.device->playing());
    // A lost stream is rebuilt, but not within a second of the last restart.
    r.device->pull(480);
    r.device->lose_stream();
    r.clock->advance_ms(100);
    r.audio.sync(1700);
    EXPECT_EQ(r.device->builds(), 2);
    r.clock->advance_ms(1000);
    r.audio.sync(2700);
    r.audio.finish_restart();
    EXPECT_EQ(r.device->builds(), 3);
    // A new default device: the next play builds a stream on it.
    r.device->set_name("other");
    r.audio.pause();
    r.audio.play(0);
    EXPECT_EQ(r.device->builds(), 4);
    r.audio.pause();
    r.audio.play(0);
    EXPECT_EQ(r.device->builds(), 4);
}

// A device whose query waits at a gate, like a sound system that takes its
// time to start.
class GatedBackend final : public platform::audio_out::Backend {
public:
    explicit GatedBackend(std::shared_ptr<PulledBackend> inner) : inner_(std::move(inner)) {}
    util::Result<platform::audio_out::Device> default_output() override {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        waiting_ = false;
        return inner_->default_output();
    }
    util::Result<std::unique_ptr<platform::audio_out::Stream>> build(const platform::audio_out::Device& device,
                                                                     platform::audio_out::DataCallback cb) override {
        return inner_->build(device, std::move(cb));
    }
    void set_open(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    bool wait_for_query() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_; });
    }

private:
    std::shared_ptr<PulledBackend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool waiting_ = false;
};

// The frames drawn during playback go on while a broken output is opened
// again: the restart waits for the sound system on a thread of its own.
TEST(AudioPreview, ARestartNeverHoldsUpTheCaller) {
    auto clock = std::make_shared<ManualClock>();
    auto device = std::make_shared<PulledBackend>(Config{});
    auto gated = std::make_shared<GatedBackend>(device);
    AudioPreview audio{gated, clock};
    audio.play(0);
    ASSERT_TRUE(device->playing());
    gated->set_open(false);
    device->lose_stream();
    clock->advance_ms(1001);
    auto synced = std::async(std::launch::async, [&] {
        audio.sync(1000);
        clock->advance_ms(100);
        audio.sync(1100);  // the restart is still opening: nothing new starts
        audio.tick();
    });
    const bool returned = synced.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(gated->wait_for_query());
    gated->set_open(true);  // never leave the caller stuck
    synced.wait();
    EXPECT_TRUE(returned) << "sync waited for the sound system";
    audio.finish_restart();
    EXPECT_EQ(device->builds(), 2);
    EXPECT_TRUE(device->playing());
    EXPECT_FALSE(audio.take_message());
    // Paused before the restart was in: the new stream stays quiet.
    device->lose_stream();
    clock->advance_ms(1001);
    gated->set_open(false);
    audio.sync(2200);
    ASSERT_TRUE(gated->wait_for_query());
    audio.pause();
    gated->set_open(true);
    audio.finish_restart();
    EXPECT_EQ(device->builds(), 3);
    EXPECT_FALSE(device->playing());
}

TEST(AudioPreview, DriftIsCorrected) {
    Rig r;
    r.audio.play(1000);
    EXPECT_EQ(r.audio.shared()->position.load(), 48000);
    r.device->pull(480);  // 10 ms
    r.audio.sync(1050);   // 40 ms apart: left alone
    EXPECT_EQ(r.audio.shared()->position.load(), 48480);
    r.audio.sync(1200);
    EXPECT_EQ(r.audio.shared()->position.load(), 1.2 * 48000);
}

TEST(AudioPreview, UnsupportedFormat) {
    Rig r;
    r.device->set_config(Config{2, 48000, Format::Other, "SDL format 0x8008"});
    r.audio.play(0);
    EXPECT_EQ(r.audio.take_message(), "No audio output: unsupported output format SDL format 0x8008");
}

TEST(AudioPreview, OneShotEndsAndPausesTheStream) {
    Rig r;
    r.audio.play_oneshot(Frames(4800, {0.1f, 0.1f}));  // 0.1 s
    EXPECT_TRUE(r.device->playing());
    auto out = r.device->pull(10);
    float first = 0;
    std::memcpy(&first, out.data(), 4);
    EXPECT_FLOAT_EQ(first, 0.1f);
    // Pausing the editor keeps the sound while it is due.
    r.audio.pause();
    EXPECT_TRUE(r.device->playing());
    r.clock->advance_ms(249);
    r.audio.tick();
    EXPECT_TRUE(r.device->playing());
    r.clock->advance_ms(2);
    r.audio.tick();
    EXPECT_FALSE(r.device->playing());
    r.audio.play_oneshot({});  // nothing
    EXPECT_FALSE(r.device->playing());
}

TEST(AudioPreview, RemixIsDebounced) {
    Rig r;
    project::model::Project p;
    project::recording::Recording rec;
    rec.meta.duration_ms = 1000;
    p.timeline.slices.push_back({.id = 1, .start = 0, .end = 1000});
    r.audio.rebuild_now(p, rec, "/nonexistent");
    const uint64_t g0 = r.audio.shared()->generation.load();
    EXPECT_EQ(g0, 1u);
    // A drag of two seconds, committing every 16 ms.
    for (int i = 0; i < 125; ++i) {
        p.timeline.slices[0].end = 900 - i;
        r.audio.rebuild(p, rec, "/nonexistent");
        r.clock->advance_ms(16);
        r.audio.tick();
    }
    EXPECT_EQ(r.audio.shared()->generation.load(), g0);
    r.clock->advance_ms(119 - 16);
    r.audio.tick();
    EXPECT_EQ(r.audio.shared()->generation.load(), g0);
    r.clock->advance_ms(1);
    r.audio.tick();
    EXPECT_EQ(r.audio.shared()->generation.load(), g0 + 1);
    // The volume alone: applied at once, no remix.
    p.style.audio.volume = 0.3;
    r.audio.rebuild(p, rec, "/nonexistent");
    EXPECT_FLOAT_EQ(r.audio.shared()->volume.load(), 0.3f);
    r.clock->advance_ms(1000);
    r.audio.tick();
    EXPECT_EQ(r.audio.shared()->generation.load(), g0 + 1);
}

TEST(PlayerSweep, RemovesOnlyEntriesOfEndedProcesses) {
    test_support::TempDir tmp;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    // A process number that exists no more: a child that has been reaped.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::vector<std::string> names = {
        "vellamor-preview-1-a.wav",                           // init: exists, kill() is refused or works
        fmt::format("vellamor-preview-{}-b.wav", getpid()),  // this process
        fmt::format("vellamor-preview-{}-c.wav", gone),      // ended
        fmt::format("vellamor-preview-+{}", gone),           // ended, "+" accepted
        "vellamor-preview--x.wav",                            // empty number
        "vellamor-preview-abc-d.wav",                         // not a number
        "other-123.wav",
    };
    for (const auto& n : names) std::ofstream(tmp.path() / n) << "x";
    sweep_stale();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::vector<bool> kept;
    for (const auto& n : names) kept.push_back(std::filesystem::exists(tmp.path() / n));
    EXPECT_EQ(kept, (std::vector<bool>{true, true, false, false, true, true, true}));
}

}  // namespace
