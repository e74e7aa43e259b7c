// The default microphone, the lid and the built-in microphone that a closed
// lid silences.
#include "capture/devices.h"

#include <gtest/gtest.h>

#include "platform/audio_in_fake.h"

namespace {

namespace ain = platform::audio_in;
using capture::camera::LidCache;

// The id is moved into the device first and the name is then copied from d.id, because the
// parameter id can no longer be relied on after the move.
ain::Device input(std::string id, std::string form_factor, bool monitor = false) {
    ain::Device d;
    d.id = std::move(id);
    d.name = d.id;
    d.form_factor = std::move(form_factor);
    d.monitor = monitor;
    return d;
}

// The form factor outranks the id. The same PCI analog id is built-in with "internal" or an empty
// form factor, but not with "webcam", and a USB id still counts when the form factor says
// "internal". With no form factor, the id decides: PCI analog passes, while USB, HDMI and a bare
// name do not. A monitor is refused even when it is marked "internal".
TEST(BuiltinMicrophone, SoundRulesTable) {
    struct Case {
        ain::Device device;
        bool builtin;
    };
    const std::vector<Case> cases = {
        {input("alsa_input.pci-0000_00_1f.3.analog-stereo", "internal"), true},
        {input("alsa_input.pci-0000_00_1f.3.analog-stereo", ""), true},
        {input("alsa_input.pci-0000_00_1f.3.analog-stereo", "webcam"), false},
        {input("alsa_input.usb-Blue_Yeti-00.analog-stereo", ""), false},
        {input("alsa_input.usb-Logi_Webcam-02.analog-stereo", "webcam"), false},
        {input("alsa_input.usb-Some_Headset-00.mono-fallback", "internal"), true},
        {input("alsa_input.pci-0000_00_1f.3.hdmi-stereo", ""), false},
        {input("bluez_input.00_11_22_33_44_55", "headset"), false},
        {input("alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "internal", true), false},
        {input("TestMic", ""), false},
    };
    // One id stands in three rows with different answers, so a failure prints the form factor as
    // well to tell which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(capture::camera::builtin_microphone(c.device), c.builtin) << c.device.id << " / " << c.device.form_factor;
}

// The time is passed to answer(), so the test steps the clock by hand and needs no sleeping. The
// counter in the query shows whether an answer was fresh or remembered, which the answer alone
// could not.
TEST(LidCacheTest, KeepsAnAnswerForTwoSeconds) {
    LidCache cache;
    bool lid = true;
    int asked = 0;
    auto query = [&] {
        ++asked;
        return lid;
    };
    const auto t0 = LidCache::Clock::time_point(std::chrono::seconds(1000));
    EXPECT_TRUE(cache.answer(t0, query));
    lid = false;  // the lid opens in between
    // At 1999 ms the cache still says closed although the lid is now open, and the query has not
    // run again.
    EXPECT_TRUE(cache.answer(t0 + std::chrono::milliseconds(1999), query));
    EXPECT_EQ(asked, 1);
    // The limit is exclusive: at exactly 2000 ms the old answer has expired and the query runs.
    EXPECT_FALSE(cache.answer(t0 + std::chrono::seconds(2), query));
    EXPECT_EQ(asked, 2);
    lid = true;
    // The two seconds count from the last real query, at 2000 ms, and not from t0. At 3500 ms the
    // answer is 1500 ms old and is kept; at 4001 ms it is 2001 ms old and is asked for again.
    EXPECT_FALSE(cache.answer(t0 + std::chrono::milliseconds(3500), query));
    EXPECT_TRUE(cache.answer(t0 + std::chrono::milliseconds(4001), query));
    EXPECT_EQ(asked, 3);
}

TEST(LidClosed, TwoQueriesInARowAgree) {
    // Whatever this machine's lid says, the second answer comes from the cache.
    EXPECT_EQ(capture::camera::lid_closed(), capture::camera::lid_closed());
}

// A machine with a built-in microphone, a USB one and the monitor of the built-in output. No
// default input is set here, so each test must choose one through default_input_id.
struct Machine {
    std::shared_ptr<ain::FakeBackend> fake = std::make_shared<ain::FakeBackend>();
    Machine() {
        fake->add(ain::FakeBackend::Input{input("alsa_input.pci-0000_00_1f.3.analog-stereo", "internal"), {}, false});
        fake->add(ain::FakeBackend::Input{input("alsa_input.usb-Blue_Yeti-00.analog-stereo", ""), {}, false});
        // Marked "internal" like the real built-in microphone, so that its form factor alone would
        // let it pass.
        fake->add(ain::FakeBackend::Input{input("alsa_output.pci-0000_00_1f.3.analog-stereo.monitor", "internal", true),
                                          {}, false});
    }
};

// Each row checks two things: whether the microphone counts as off, and whether the lid was asked
// about at all. The lid may only be queried once the chosen microphone turns out to be the
// built-in one.
TEST(BuiltinMicOff, OnlyTheBuiltInMicrophoneUnderAClosedLid) {
    const std::string builtin = "alsa_input.pci-0000_00_1f.3.analog-stereo";
    const std::string usb = "alsa_input.usb-Blue_Yeti-00.analog-stereo";
    const std::string monitor = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
    struct Case {
        std::optional<std::string> default_input;
        // With nullopt the default input is used. An id that matches no input, such as "gone",
        // does not fall back to the default: the built-in default stays unused and the answer is
        // false.
        std::optional<std::string> id;
        bool lid_closed;
        bool off;
        bool asks_lid;  // the lid matters only for the built-in microphone
    };
    const std::vector<Case> cases = {
        {builtin, std::nullopt, true, true, true},
        {builtin, std::nullopt, false, false, true},
        {usb, std::nullopt, true, false, false},
        {builtin, usb, true, false, false},          // an external microphone, whatever the lid
        {usb, builtin, true, true, true},            // the given id wins over the default
        {std::nullopt, std::nullopt, true, false, false},  // no default microphone
        {monitor, std::nullopt, true, false, false},       // a monitor is never the default microphone
        {builtin, std::string("gone"), true, false, false},
    };
    for (const auto& c : cases) {
        // A new machine for each row, so no default input carries over from the row before.
        Machine m;
        m.fake->default_input_id = c.default_input;
        int asked = 0;
        // The backend and the lid query are both passed in, so neither the installed backend nor
        // this machine's lid affects the result.
        const bool off = capture::camera::builtin_mic_off_of(*m.fake, c.id, [&] {
            ++asked;
            return c.lid_closed;
        });
        EXPECT_EQ(off, c.off) << c.default_input.value_or("-") << " " << c.id.value_or("-") << " " << c.lid_closed;
        EXPECT_EQ(asked, c.asks_lid ? 1 : 0) << c.default_input.value_or("-") << " " << c.id.value_or("-");
    }
}

// An empty device list and a failing one end the same way: no default microphone, and nothing
// reported as off. Callers get no error from either function.
TEST(BuiltinMicOff, NoInputDeviceAtAll) {
    auto fake = std::make_shared<ain::FakeBackend>();
    ain::ScopedBackend use(fake);
    EXPECT_EQ(capture::camera::default_microphone(), std::nullopt);
    EXPECT_FALSE(capture::camera::builtin_mic_off());
    // The installed backend is this same object, so setting the error now affects the calls that
    // follow.
    fake->list_error = "the sound server went away";
    EXPECT_EQ(capture::camera::default_microphone(), std::nullopt);
    EXPECT_FALSE(capture::camera::builtin_mic_off());
}

// The default input's id is returned as it is if that input is a microphone. A monitor as the
// default gives nullopt, and the two real microphones that are also present are not taken in its
// place.
TEST(DefaultMicrophone, TheDefaultInputWhenItIsAMicrophone) {
    Machine m;
    ain::ScopedBackend use(m.fake);
    m.fake->default_input_id = "alsa_input.usb-Blue_Yeti-00.analog-stereo";
    EXPECT_EQ(capture::camera::default_microphone(), m.fake->default_input_id);
    m.fake->default_input_id = "alsa_output.pci-0000_00_1f.3.analog-stereo.monitor";
    EXPECT_EQ(capture::camera::default_microphone(), std::nullopt);
}

}  // namespace
