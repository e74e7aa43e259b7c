/*
 * Tests sound capture at three levels: against a fake backend that needs no sound system, against
 * the chunk timeline alone with simulated clocks, and against a PulseAudio test server with real
 * speech. Captures deliver chunks through callbacks into a Recorder, and a test waits on it before
 * looking at the result. The Recorder is declared before the stream that feeds it, so it outlives
 * the callbacks that point to it.
 */
#include "platform/audio_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include "media/audio.h"
#include "platform/audio_in_fake.h"
#include "platform/clock.h"
#include "test_support/pulse.h"

namespace {

using namespace platform::audio_in;
using namespace std::chrono_literals;

// Everything a capture delivered, collected on its thread.
struct Recorder {
    // Guards the fields below while a stream is running. Tests that read samples directly do so
    // after the stream has been reset.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<float> samples;  // first channel
    std::vector<double> times;   // per chunk
    std::vector<std::size_t> starts;  // index of each chunk's first sample in `samples`
    uint32_t rate = 0, channels = 0;
    std::optional<std::string> error;

    OnData data() {
        return [this](const Chunk& c) {
            std::lock_guard lock(mu);
            rate = c.rate;
            channels = c.channels;
            times.push_back(c.time);
            // Must come before the samples are appended, since the current size is the index of
            // this chunk's first sample.
            starts.push_back(samples.size());
            for (std::size_t i = 0; i < c.frames; ++i) {
                float v = 0;
                // Steps over whole frames, channels * 4 bytes each, and takes the first channel.
                // memcpy makes no assumption about the alignment of the chunk's data.
                if (c.format == SampleFormat::F32) std::memcpy(&v, static_cast<const uint8_t*>(c.data) + i * c.channels * 4, 4);
                if (c.format == SampleFormat::I16) {
                    int16_t s;
                    std::memcpy(&s, static_cast<const uint8_t*>(c.data) + i * c.channels * 2, 2);
                    // Dividing by 32768 maps the lowest 16-bit value to exactly -1.0.
                    v = s / 32768.0f;
                }
                samples.push_back(v);
            }
            cv.notify_all();
        };
    }
    OnError on_error() {
        return [this](const util::Error& e) {
            std::lock_guard lock(mu);
            error = e.joined();
            cv.notify_all();
        };
    }
    bool wait_for(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mu);
        // The predicate runs with the mutex held, so it may read the fields but must not lock
        // again. The result is false if the limit passes first.
        return cv.wait_for(lock, limit, pred);
    }
    // The host time of sample i.
    double time_of(std::size_t i) {
        // Finds the last chunk that starts at or before i. With starts 0, 10, 20 at 1000 Hz,
        // sample 12 is in chunk 1, two samples in, so its time is times[1] + 0.002. At least one
        // chunk must have arrived, or k would wrap around. No lock is taken.
        auto it = std::upper_bound(starts.begin(), starts.end(), i);
        const std::size_t k = std::size_t(it - starts.begin()) - 1;
        return times[k] + double(i - starts[k]) / rate;
    }
};

StreamSpec spec(Target target, std::string device = {}, uint32_t channels = 1, SampleFormat format = SampleFormat::F32,
                uint32_t rate = 48000, uint32_t fragment_ms = 20) {
    StreamSpec s;
    s.target = target;
    s.device = std::move(device);
    s.channels = channels;
    s.format = format;
    s.rate = rate;
    s.fragment_ms = fragment_ms;
    return s;
}

std::optional<std::size_t> first_loud(const std::vector<float>& s, float threshold) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i;
    return std::nullopt;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    // The end is clipped to the recording, so a capture that stopped early is averaged over what
    // it has. An empty range gives 0 and avoids a division by zero.
    to = std::min(to, s.size());
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

TEST(FakeAudioIn, DeliversItsSoundInTheAskedFormatWithContinuousTimes) {
    auto fake = std::make_shared<FakeBackend>();
    fake->add("mic", "Desk Mic", {0.5f, -1.0f, 0.25f});
    Recorder rec;
    const double before = platform::host_seconds();
    // At 1000 Hz a fragment of 10 ms holds 10 frames, so three chunks bring the 30 samples asked
    // for below, spaced 0.010 s apart.
    auto s = fake->open(spec(Target::Device, "mic", 2, SampleFormat::I16, 1000, 10), rec.data(), rec.on_error());
    ASSERT_TRUE(s) << s.error().joined();
    ASSERT_TRUE(rec.wait_for([&] { return rec.times.size() >= 3; }));
    s->reset();
    // The reset closes the stream at once, and from here on the recorder is read without its lock.
    EXPECT_EQ(fake->open_streams(), 0u);
    EXPECT_EQ(rec.channels, 2u);
    ASSERT_GE(rec.samples.size(), 30u);
    EXPECT_FLOAT_EQ(rec.samples[0], 0.5f);
    EXPECT_FLOAT_EQ(rec.samples[1], -1.0f);
    EXPECT_FLOAT_EQ(rec.samples[2], 0.25f);
    EXPECT_FLOAT_EQ(rec.samples[3], 0.0f);  // then silence
    EXPECT_GE(rec.times[0], before);
    for (std::size_t k = 1; k < rec.times.size(); ++k) EXPECT_NEAR(rec.times[k] - rec.times[k - 1], 0.010, 1e-9);
}

TEST(FakeAudioIn, UnknownDeviceUnplugAndOpenErrors) {
    auto fake = std::make_shared<FakeBackend>();
    fake->add("mic", "Desk Mic");
    auto missing = fake->open(spec(Target::Device, "other"), {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no such device");
    // Adding a device does not make it the default input, so this open has nothing to fall back on
    // and fails.
    auto no_default = fake->open(spec(Target::DefaultInput), {}, {});
    EXPECT_FALSE(no_default);

    Recorder rec;
    auto s = fake->open(spec(Target::Device, "mic"), rec.data(), rec.on_error());
    ASSERT_TRUE(s);
    fake->unplug("mic");
    ASSERT_TRUE(rec.wait_for([&] { return rec.error.has_value(); }));
    EXPECT_EQ(*rec.error, "device unplugged");
    const auto chunks = rec.times.size();
    std::this_thread::sleep_for(60ms);  // a stream that ended delivers nothing more
    EXPECT_EQ(rec.times.size(), chunks);

    fake->open_error = "busy";
    // The error set on the fake takes precedence: the unplugged device is reported as "busy", not
    // as missing.
    auto busy = fake->open(spec(Target::Device, "mic"), {}, {});
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "busy");
}

TEST(AudioIn, ScopedBackendReplacesTheProcessBackend) {
    auto fake = std::make_shared<FakeBackend>();
    {
        ScopedBackend use(fake);
        EXPECT_EQ(backend().get(), fake.get());
    }
    EXPECT_NE(backend().get(), fake.get());
}

// Chunk times: measurements that only jitter keep the sound on one timeline
// (no gaps or overlaps); a jump moves it at once, a lasting offset once.
struct TimelineCase {
    const char* name;
    std::function<double(double)> offset;  // the measurements' error at a time
    double jitter;                          // ± uniform on top
    int max_moves;
    double max_error;  // largest distance of a placed time from the true one, after `settle` s
    double settle;
};

TEST(AudioInTimeline, KeepsTheSoundWholeThroughJitterAndFollowsRealChanges) {
    const TimelineCase cases[] = {
        {"jitter", [](double) { return 0.0; }, 0.025, 0, 0.030, 0},
        {"a jump", [](double t) { return t < 5 ? 0.0 : 0.5; }, 0.005, 1, 0.020, 5.05},
        {"a lasting offset", [](double t) { return t < 5 ? 0.0 : 0.1; }, 0.010, 2, 0.035, 5.6},
        {"clock drift", [](double t) { return t * 0.0005; }, 0.010, 4, 0.040, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::audio_in::Timeline line;
        // A fixed seed repeats the same noise in each run, so a failure can be reproduced.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-c.jitter, c.jitter);
        const double length = 0.02;
        double expected_next = 0, worst = 0;
        int moves = 0;
        for (int i = 0; i < 6000; ++i) {  // two minutes of 20 ms chunks
            const double at = 100.0 + i * length;
            // place() gets the measured time, which is the true one plus the case's offset and
            // noise, and returns the time to give the chunk.
            const double t = line.place(at + c.offset(i * length) + noise(rng), length);
            // A move is a chunk that does not start exactly where the one before ended, which a
            // listener would get as a gap or an overlap. The first chunk has no predecessor and is
            // not counted.
            if (i > 0 && std::fabs(t - expected_next) > 1e-9) ++moves;
            expected_next = t + length;
            // The error is taken against the true time plus the offset, without the noise: the
            // timeline should follow a real change but not the jitter. Chunks before `settle` are
            // left out to give it time to react.
            if (i * length >= c.settle) worst = std::max(worst, std::fabs(t - at - c.offset(i * length)));
        }
        EXPECT_LE(moves, c.max_moves);
        // Where a real change is simulated, standing still is wrong too. The drift, for example,
        // adds up to 120 * 0.0005 = 0.06 s, more than the 0.040 s allowed.
        if (c.max_moves > 0) {
            EXPECT_GE(moves, 1);
        }
        EXPECT_LE(worst, c.max_error);
    }
}

TEST(AudioIn, FloatChunksBecomeSampleBuffersAtTheirHostTime) {
    const float data[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    // Two frames of two float channels: 8 bytes per frame and 16 bytes in a single interleaved
    // buffer.
    Chunk c{data, 2, 2, 48000, SampleFormat::F32, 12.5};
    auto b = to_sample_buffer(c, float_format(48000, 2));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples, 2u);
    EXPECT_DOUBLE_EQ(b->pts.seconds(), 12.5);
    ASSERT_EQ(b->buffers.size(), 1u);
    ASSERT_EQ(b->buffers[0].size(), 16u);
    EXPECT_EQ(b->format->bytes_per_frame, 8u);
    c.format = SampleFormat::I16;
    // The chunk now claims 16-bit samples while the target format is float; the mismatch is
    // refused, not converted.
    EXPECT_FALSE(to_sample_buffer(c, float_format(48000, 2)));
}

// Speech played into the test sink reaches a microphone capture and a system
// sound capture at 48 kHz, loud while it plays, stamped with the time it played.
TEST(PulseAudioIn, MicrophoneAndSystemSoundHearSpeechAtItsTime) {
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test_support::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(wav, "the quick brown fox jumps over the lazy dog"));
    auto reference = media::read_audio(wav, 0);
    ASSERT_TRUE(reference) << reference.error().joined();
    std::vector<float> ref;
    for (auto& f : *reference) ref.push_back(f[0]);
    const auto ref_onset = first_loud(ref, 0.05f);
    ASSERT_TRUE(ref_onset);
    // The silence before the first loud sample has to be known, because the captures can only
    // detect when the sound becomes loud, not when playback began.
    const double onset = double(*ref_onset) / 48000, length = double(ref.size()) / 48000;

    auto be = pulseaudio();
    Recorder mic, sys;
    auto m = be->open(spec(Target::Device, "TestMic", 1), mic.data(), mic.on_error());
    ASSERT_TRUE(m) << m.error().joined();
    auto s = be->open(spec(Target::SystemSound, "", 2), sys.data(), sys.on_error());
    ASSERT_TRUE(s) << s.error().joined();
    // Playback starts only once the microphone delivers, so the beginning of the speech is not
    // lost.
    ASSERT_TRUE(mic.wait_for([&] { return !mic.times.empty(); }));
    const auto played = pulse.play(wav);
    ASSERT_TRUE(played.ok);
    // Leaves time for the last of the sound to pass through the server and reach both captures
    // before they are closed.
    std::this_thread::sleep_for(200ms);
    m->reset();
    s->reset();

    for (Recorder* r : {&mic, &sys}) {
        EXPECT_EQ(r->rate, 48000u);
        EXPECT_FALSE(r->error) << *r->error;
        const auto at = first_loud(r->samples, 0.05f);
        ASSERT_TRUE(at);
        const std::size_t speech = std::size_t((length - onset) * 48000);
        EXPECT_GT(rms(r->samples, *at, *at + speech), 0.02);
        // It cannot be heard before paplay started, nor after paplay finished playing it.
        const double heard = r->time_of(*at);
        EXPECT_GE(heard, played.launched + onset - 0.05);
        // If the file lasts 2 s with an onset at 0.1 s and playback finished at 12.0, the
        // remaining 1.9 s must have begun by 10.1. The 0.05 s on both bounds is tolerance.
        EXPECT_LE(heard, played.finished - (length - onset) + 0.05);
    }
    EXPECT_EQ(mic.channels, 1u);
    EXPECT_EQ(sys.channels, 2u);
    // Both heard it at the same moment (the remapped microphone cannot see
    // the output latency behind its monitor, so it may run a little early).
    EXPECT_NEAR(mic.time_of(*first_loud(mic.samples, 0.05f)), sys.time_of(*first_loud(sys.samples, 0.05f)), 0.05);
}

TEST(PulseAudioIn, UnknownDeviceAndARemovedDevice) {
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    auto be = pulseaudio();
    auto missing = be->open(spec(Target::Device, "NoSuchMic"), {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no such device");

    auto devices = be->devices();
    ASSERT_TRUE(devices) << devices.error().joined();
    EXPECT_TRUE(std::any_of(devices->begin(), devices->end(), [](const Device& d) { return d.id == "TestMic" && !d.monitor; }));
    // The outer value_or handles a failed query, the inner one a server without a default device.
    // Both end as an empty string, which fails the comparison instead of throwing.
    EXPECT_EQ(be->default_input().value_or(std::nullopt).value_or(""), "TestMic");
    EXPECT_EQ(be->system_sound().value_or(std::nullopt).value_or(""), "TestSink.monitor");

    Recorder rec;
    auto s = be->open(spec(Target::Device, "TestMic"), rec.data(), rec.on_error());
    ASSERT_TRUE(s) << s.error().joined();
    // The stream has to be running before the server is stopped, so that the failure arrives
    // through the error callback and not from open().
    ASSERT_TRUE(rec.wait_for([&] { return !rec.times.empty(); }));
    // The daemon dies: the capture ends through its error callback, once.
    pulse.stop();
    ASSERT_TRUE(rec.wait_for([&] { return rec.error.has_value(); }));
    EXPECT_TRUE(rec.error->starts_with("the sound input stopped")) << *rec.error;
}

}  // namespace
