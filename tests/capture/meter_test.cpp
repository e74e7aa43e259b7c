/*
 * Checks the microphone level meter, first against a fake backend and then against a private
 * PulseAudio server. A test installs a backend with ScopedBackend, starts a MicMeter, and reads
 * the peak through take_level(), which also resets it. The backend has to be installed before
 * start(), because start() is given only a device name and finds the backend itself. The tests
 * also cover the errors start() can return and make sure that no stream stays open once its meter
 * is gone or was given up on.
 */
#include "capture/meter.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/audio_in_fake.h"
#include "test_support/pulse.h"

namespace {

using namespace std::chrono_literals;
using capture::meter::MicMeter;
using platform::audio_in::FakeBackend;
using platform::audio_in::SampleFormat;

// The sound is given as floats whatever the format, and the device is mono at 8000 Hz. The name
// differs from the id ("b" becomes "b name"), so a test can tell which of the two start() matches.
void add(FakeBackend& fake, const std::string& id, SampleFormat format, std::vector<float> sound) {
    FakeBackend::Input in;
    in.device.id = id;
    in.device.name = id + " name";
    in.device.format = format;
    in.device.channels = 1;
    in.device.rate = 8000;
    in.sound = std::move(sound);
    fake.add(std::move(in));
}

// Reads the level until it is above 0 (the first chunks take a few ms).
float level_after_sound(MicMeter& m) {
    // Bounds the wait: a meter that hears nothing returns 0 after ten seconds and fails the
    // comparison, where an open loop would hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    float total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each read empties the meter, so the highest value seen so far has to be kept here.
        total = std::max(total, m.take_level());
        if (total > 0) {
            std::this_thread::sleep_for(50ms);  // the rest of the sound's chunk
            return std::max(total, m.take_level());
        }
        std::this_thread::sleep_for(5ms);
    }
    return total;
}

// The peak is the largest absolute sample on a scale where 1.0 is full, whatever the format. A
// 16-bit -32768 reads 1.0, a float of -0.25 reads 0.25, and a float of 1.5 is capped at 1.0.
TEST(MicMeter, PeaksOfEachSampleFormat) {
    struct Case {
        SampleFormat format;
        float sample;
        float peak;
    } cases[] = {
        {SampleFormat::I16, -1.0f, 1.0f},  // -32768
        {SampleFormat::I16, 0.5f, 0.5f},   // 16384
        {SampleFormat::F32, 1.5f, 1.0f},
        {SampleFormat::F32, -0.25f, 0.25f},
        {SampleFormat::I32, -0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeBackend>();
        add(*fake, "mic", c.format, {c.sample});
        fake->default_input_id = "mic";
        // Declared before the meter, so the meter is destroyed first, while its backend is still
        // installed.
        platform::audio_in::ScopedBackend use(fake);
        auto m = MicMeter::start(std::nullopt);
        ASSERT_TRUE(m) << m.error().joined();
        EXPECT_FLOAT_EQ(level_after_sound(*m), c.peak) << platform::audio_in::short_name(c.format) << " " << c.sample;
        // Nothing since: the next read is 0.
        EXPECT_EQ(m->take_level(), 0.0f);
    }
}

TEST(MicMeter, NameChoosesTheDeviceElseTheDefault) {
    auto fake = std::make_shared<FakeBackend>();
    add(*fake, "a", SampleFormat::F32, {0.25f});
    add(*fake, "b", SampleFormat::F32, {0.75f});
    fake->default_input_id = "a";
    platform::audio_in::ScopedBackend use(fake);
    auto named = MicMeter::start("b name");
    ASSERT_TRUE(named);
    EXPECT_FLOAT_EQ(level_after_sound(*named), 0.75f);
    // Names compare exactly: another case meters the default.
    auto other = MicMeter::start("B NAME");
    ASSERT_TRUE(other);
    EXPECT_FLOAT_EQ(level_after_sound(*other), 0.25f);
}

// Three ways for start() to fail: no input at all, a sample format the meter does not read, and a
// backend that refuses to open. In the last case the backend's own message comes through
// unchanged.
TEST(MicMeter, Failures) {
    auto fake = std::make_shared<FakeBackend>();
    platform::audio_in::ScopedBackend use(fake);
    auto none = MicMeter::start(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no microphone");

    add(*fake, "mic", SampleFormat::I24, {});
    fake->default_input_id = "mic";
    auto i24 = MicMeter::start(std::nullopt);
    ASSERT_FALSE(i24);
    EXPECT_EQ(i24.error().message(), "unsupported microphone format I24");

    add(*fake, "mic", SampleFormat::F32, {});
    fake->open_error = "Connection refused";
    auto refused = MicMeter::start(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Connection refused");
}

// Dropping the meter closes the microphone; a microphone that opens only
// after start gave up is closed at once rather than left running ownerless.
TEST(MicMeter, NoMicrophoneStaysOpenWithoutAnOwner) {
    auto fake = std::make_shared<FakeBackend>();
    add(*fake, "mic", SampleFormat::F32, {0.5f});
    fake->default_input_id = "mic";
    platform::audio_in::ScopedBackend use(fake);
    // Polls for up to ten seconds instead of looking once, since a stream may close a little after
    // its owner is gone.
    auto wait_closed = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fake->open_streams() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return fake->open_streams() == 0;
    };
    {
        auto m = MicMeter::start(std::nullopt);
        ASSERT_TRUE(m);
        EXPECT_EQ(fake->open_streams(), 1u);
    }
    EXPECT_TRUE(wait_closed());

    // Longer than start() is willing to wait, so it gives up while the backend is still opening
    // the stream.
    fake->open_delay = 5500ms;
    auto late = MicMeter::start(std::nullopt);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "microphone timed out");
    // The late stream opens, sees nobody waits, and closes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fake->opened_total() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The total counts the first meter's stream and the late one. It has to reach 2 before the
    // closing check means anything: until the late stream opens, the number of open streams is 0
    // anyway and wait_closed() would pass at once.
    EXPECT_EQ(fake->opened_total(), 2u);
    EXPECT_TRUE(wait_closed());
}

// The same rules on a real sound server. The server is started with an extra 24-bit source, Mic24,
// which has to be refused by the same message as in the fake.
TEST(MicMeter, MetersSpeechOnPulseAudioAndRefusesA24BitSource) {
    test_support::PulseServer pulse(test_support::PulseServer::kS24);
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    test_support::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    ASSERT_TRUE(test_support::make_speech(wav, "testing one two"));

    auto i24 = MicMeter::start("Mic24");
    ASSERT_FALSE(i24);
    EXPECT_EQ(i24.error().message(), "unsupported microphone format I24");

    // An unknown name meters the default source, TestMic.
    auto m = MicMeter::start("No Such Microphone");
    ASSERT_TRUE(m) << m.error().joined();
    ASSERT_TRUE(pulse.play(wav).ok);
    // The meter holds the peak since the last read, so reading it after the playback still finds
    // the speech.
    EXPECT_GT(m->take_level(), 0.1f);
    std::this_thread::sleep_for(300ms);
    // The value is thrown away: this read only resets the meter, so that the next one covers
    // silence alone.
    m->take_level();  // the tail of the speech
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m->take_level(), 0.0f);

    // Dropped: the level cell it fed rises no more, even while speech plays.
    auto cell = std::make_shared<capture::level::Cell>(0);
    {
        // The stream lives only in this block and is closed at its end, while the cell is shared
        // and outlives it. Playing speech afterwards would raise the cell if anything were still
        // feeding it.
        auto backend = platform::audio_in::pulseaudio();
        auto stream = capture::meter::open(*backend, std::nullopt, cell);
        ASSERT_TRUE(stream) << stream.error().joined();
    }
    ASSERT_TRUE(pulse.play(wav).ok);
    EXPECT_EQ(capture::level::take(*cell), 0.0f);
}

}  // namespace
