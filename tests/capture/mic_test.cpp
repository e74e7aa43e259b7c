/*
 * Checks the microphone source of a recording: which device it opens, the format and timing of the
 * buffers it delivers, and its errors. Pushed collects the buffers through the callback given to
 * Mic::start(), and a test waits on it until enough have come. Most checks run on a fake backend
 * with two microphones and a monitor. The last test plays speech through a private PulseAudio
 * server and compares the time at which it is heard with the time at which it was played.
 */
#include "capture/mic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "capture/devices.h"
#include "capture/mixer_convert.h"
#include "media/audio.h"
#include "platform/audio_in_fake.h"
#include "test_support/pulse.h"

namespace {

using namespace std::chrono_literals;
using capture::camera::Mic;
using platform::audio_in::FakeBackend;

// Collects the delivered buffers under a lock, so the callback may run on another thread than the
// test. The callback keeps a pointer to this object, which therefore has to be declared before the
// Mic and outlive it.
struct Pushed {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::SampleBuffer> buffers;
    capture::camera::AudioPush push() {
        return [this](platform::SampleBuffer&& b) {
            std::lock_guard lock(mu);
            buffers.push_back(std::move(b));
            cv.notify_all();
        };
    }
    // Returns false if fewer than n buffers have come after 20 seconds, so a silent microphone
    // fails the test and does not hang it.
    bool wait(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 20s, [&] { return buffers.size() >= n; });
    }
    // First channel of everything, and the host time of its first sample.
    std::pair<std::vector<float>, double> samples() {
        // The buffers are strung together without regard to their own times. Sample i is at start
        // + i / 48000 only as long as they follow each other without gaps and each can be decoded.
        std::lock_guard lock(mu);
        std::vector<float> out;
        for (const auto& b : buffers)
            if (auto d = capture::mixer::decode(b))
                for (auto& f : d->frames) out.push_back(f[0]);
        return {out, buffers.empty() ? 0.0 : buffers[0].pts.seconds()};
    }
};

// The default is "desk", so a test that asks for "usb-mic" and hears 0.5 knows that the id was
// followed. The monitor is there to be left out.
std::shared_ptr<FakeBackend> fake_with_mics() {
    auto fake = std::make_shared<FakeBackend>();
    fake->add("usb-mic", "USB Mic", {0.5f, 0.5f});
    fake->add("desk", "Desk Mic");
    FakeBackend::Input monitor;
    monitor.device.id = "out.monitor";
    monitor.device.name = "Monitor of Speakers";
    monitor.device.monitor = true;
    fake->add(monitor);
    fake->default_input_id = "desk";
    return fake;
}

TEST(Mic, DeliversMono48kFloatBuffersOfTheChosenMicrophone) {
    auto fake = fake_with_mics();
    platform::audio_in::ScopedBackend use(fake);
    Pushed got;
    auto mic = Mic::start("usb-mic", got.push());
    ASSERT_TRUE(mic) << mic.error().joined();
    ASSERT_TRUE(got.wait(3));
    // Stopped before the lock is taken: the callback needs the same lock, and a stop that waits
    // for a running callback would otherwise never return.
    mic->stop();
    std::lock_guard lock(got.mu);
    const auto& b = got.buffers[0];
    ASSERT_TRUE(b.format);
    EXPECT_EQ(b.format->sample_rate, 48000);
    EXPECT_EQ(b.format->channels, 1u);
    EXPECT_EQ(b.format->flags & platform::kAudioFlagIsFloat, platform::kAudioFlagIsFloat);
    // 20 ms at 48000 Hz is 960 samples, which is also the step between the start times of two
    // buffers checked below.
    EXPECT_EQ(b.samples, 960u);  // 20 ms
    auto d = capture::mixer::decode(b);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(d->frames[0][0], 0.5f);
    // The fake's sound is two samples long, so the third one is already silence.
    EXPECT_FLOAT_EQ(d->frames[2][0], 0.0f);
    // Consecutive buffers follow each other in time.
    EXPECT_NEAR(got.buffers[1].pts.seconds() - b.pts.seconds(), 0.02, 1e-6);
}

// The list keeps the order in which the inputs were added and leaves out the monitor. Asking for
// the monitor by id, or having it as the default input, fails just like an unknown id, without
// falling back to another microphone.
TEST(Mic, FindsOnlyMicrophones) {
    auto fake = fake_with_mics();
    platform::audio_in::ScopedBackend use(fake);
    auto list = capture::camera::microphones();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<capture::camera::Device>{{"usb-mic", "USB Mic"}, {"desk", "Desk Mic"}}));

    // The default microphone when no id is given.
    Pushed got;
    auto def = Mic::start(std::nullopt, got.push());
    ASSERT_TRUE(def) << def.error().joined();
    EXPECT_EQ(fake->open_streams(), 1u);
    def->stop();
    // Checked without polling: the stream has to be closed by the time stop() returns.
    EXPECT_EQ(fake->open_streams(), 0u);

    for (const char* id : {"nope", "out.monitor"}) {
        // An empty callback will do, since start() fails before there is anything to deliver.
        auto m = Mic::start(std::string(id), capture::camera::AudioPush{});
        ASSERT_FALSE(m) << id;
        EXPECT_EQ(m.error().message(), "microphone not found");
    }
    // A default input that is a monitor is no microphone.
    fake->default_input_id = "out.monitor";
    auto none = Mic::start(std::nullopt, capture::camera::AudioPush{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "microphone not found");

    fake->open_error = "Access denied";
    auto refused = Mic::start("desk", capture::camera::AudioPush{});
    ASSERT_FALSE(refused);
    // The backend's message gets the prefix "microphone: ", so the user can tell which source
    // failed.
    EXPECT_EQ(refused.error().message(), "microphone: Access denied");
}

TEST(Mic, HearsSpeechOnPulseAudioAtItsTime) {
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test_support::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(wav, "testing one two three"));
    auto ref = media::read_audio(wav, 0);
    ASSERT_TRUE(ref);
    // Finds where the speech begins inside the file, as the first sample of at least 0.05. The
    // recording is searched with the same threshold further down, so the two onsets can be
    // compared.
    std::size_t ref_onset = 0;
    while (ref_onset < ref->size() && std::fabs((*ref)[ref_onset][0]) < 0.05f) ++ref_onset;
    const double onset = double(ref_onset) / 48000, length = double(ref->size()) / 48000;

    Pushed got;
    auto mic = Mic::start(std::nullopt, got.push());
    ASSERT_TRUE(mic) << mic.error().joined();
    // The first buffer has to arrive before the speech is played, or its beginning could be
    // missed.
    ASSERT_TRUE(got.wait(1));
    const auto played = pulse.play(wav);
    ASSERT_TRUE(played.ok);
    // Leaves time for the last of the speech to be delivered before the stop.
    std::this_thread::sleep_for(100ms);
    mic->stop();

    auto [samples, start] = got.samples();
    std::size_t at = 0;
    while (at < samples.size() && std::fabs(samples[at]) < 0.05f) ++at;
    ASSERT_LT(at, samples.size()) << "no speech heard";
    const double heard = start + double(at) / 48000;
    // The onset cannot be heard earlier than the launch plus its place in the file, nor later than
    // the end of playback minus what follows it. With an onset of 0.2 s in a 1.5 s file, launched
    // at 10 and finished at 12, it must fall between 10.15 and 10.75, including the 0.05 s of
    // tolerance.
    EXPECT_GE(heard, played.launched + onset - 0.05);
    EXPECT_LE(heard, played.finished - (length - onset) + 0.05);
    double sum = 0;
    // The loudness is measured over the speech only, or over what was recorded of it if that is
    // shorter.
    const std::size_t n = std::min(samples.size() - at, std::size_t((length - onset) * 48000));
    for (std::size_t i = at; i < at + n; ++i) sum += double(samples[i]) * samples[i];
    EXPECT_GT(std::sqrt(sum / double(n)), 0.02);
}

}  // namespace
