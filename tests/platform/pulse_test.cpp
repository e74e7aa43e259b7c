/*
 * Runs the sound server client against a private PulseAudio server and checks the source list, the
 * defaults, the sample format names and the errors for an absent or dying server. Tests start the
 * server first and then connect, since `connect` is given only a client name and finds the server
 * by itself. The one test without a server points PULSE_SERVER at a socket that does not exist.
 */
#include "platform/pulse.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/pulse.h"

namespace {

using platform::audio_in::SampleFormat;
using platform::pulse::Connection;
using test_support::PulseServer;

// The pointer refers into the caller's list and is good only as long as that list is; null means
// no source has the name.
const platform::pulse::Source* find(const std::vector<platform::pulse::Source>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
}

TEST(Pulse, ListsSourcesWithMonitorFlagFormatAndDefaults) {
    PulseServer pulse(PulseServer::kS24);
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    auto conn = Connection::connect("test");
    ASSERT_TRUE(conn) << conn.error().joined();
    auto sources = conn->sources();
    ASSERT_TRUE(sources) << sources.error().joined();

    const auto* mic = find(*sources, "TestMic");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->description, "TestMic");
    EXPECT_FALSE(mic->monitor);
    const auto* monitor = find(*sources, "TestSink.monitor");
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->monitor);
    EXPECT_EQ(monitor->rate, 48000u);
    EXPECT_EQ(monitor->channels, 2u);
    const auto* mic24 = find(*sources, "Mic24");
    ASSERT_NE(mic24, nullptr);
    EXPECT_EQ(mic24->format, SampleFormat::I24);
    EXPECT_FALSE(mic24->monitor);

    auto def = conn->default_source();
    ASSERT_TRUE(def);
    // The result wraps an optional: a server without a default would give an empty value here, not
    // an error.
    EXPECT_EQ(def->value_or(""), "TestMic");
    auto sys = conn->default_sink_monitor();
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->value_or(""), "TestSink.monitor");
}

TEST(Pulse, NoServerIsAClearErrorNotAHang) {
    test_support::TempDir dir;
    const char* old = std::getenv("PULSE_SERVER");
    // Copied because `setenv` may invalidate the string that `getenv` returned.
    const std::string saved = old ? old : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nothing-here").string()).c_str(), 1);
    auto conn = Connection::connect("test");
    // Restored before the assertions, since a failing ASSERT leaves the test at once and later
    // tests would inherit the dead address.
    if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().message().starts_with("cannot reach the sound server: ")) << conn.error().joined();
}

TEST(Pulse, AServerThatDiesFailsLaterCallsWithAnError) {
    PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    auto conn = Connection::connect("test");
    ASSERT_TRUE(conn) << conn.error().joined();
    pulse.stop();
    auto sources = conn->sources(std::chrono::seconds(5));
    ASSERT_FALSE(sources);
    EXPECT_TRUE(sources.error().message().starts_with("the sound server went away")) << sources.error().joined();
}

TEST(Pulse, SampleFormatsMapToTheirShortNames) {
    // PA_SAMPLE_U8 = 0, S16LE = 3, FLOAT32LE = 5, S32LE = 7, S24LE = 9, S24_32LE = 11.
    struct Case {
        int pa;
        const char* name;
    } cases[] = {{0, "U8"}, {3, "I16"}, {5, "F32"}, {7, "I32"}, {9, "I24"}, {11, "I24"}};
    // Formats 9 and 11 share a name: both carry 24-bit samples, packed in three bytes or held in a
    // 32-bit word.
    for (const auto& c : cases)
        EXPECT_EQ(platform::audio_in::short_name(platform::pulse::from_pa_format(c.pa)), c.name) << c.pa;
}

}  // namespace
