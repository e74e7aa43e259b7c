/*
 * Checks the small helpers for environment variables, UTF-8 validation, the light switch and
 * saturating number casts. A variable is looked up under the name given and, when that yields
 * nothing usable, under the one legacy_env_name derives from it. Since the environment belongs to
 * the whole process, the fixture removes its variables after each test.
 */
#include "util/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "util/num.h"

namespace {

class EnvVars : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* n : {"VELLAMOR_ZZTEST", "TARVEN_ZZTEST", "TARVEN_", "VELLAMOR_"}) ::unsetenv(n);
    }
};

TEST_F(EnvVars, LegacyNames) {
    // A leading "VELLAMOR_" is replaced; a name without that exact prefix, letter case included,
    // gets "TARVEN_" put in front.
    EXPECT_EQ(util::legacy_env_name("VELLAMOR_LIGHT"), "TARVEN_LIGHT");
    EXPECT_EQ(util::legacy_env_name("VELLAMOR_"), "TARVEN_");
    EXPECT_EQ(util::legacy_env_name("HOME"), "TARVEN_HOME");
    EXPECT_EQ(util::legacy_env_name("vellamor_X"), "TARVEN_vellamor_X");
}

TEST_F(EnvVars, FallsBackToTheLegacyName) {
    EXPECT_FALSE(util::env("VELLAMOR_ZZTEST"));
    EXPECT_FALSE(util::env_os("VELLAMOR_ZZTEST"));
    ::setenv("TARVEN_ZZTEST", "0", 1);
    EXPECT_EQ(util::env("VELLAMOR_ZZTEST"), "0");
    // An empty value is a value: the legacy name is not read.
    ::setenv("VELLAMOR_ZZTEST", "", 1);
    EXPECT_EQ(util::env("VELLAMOR_ZZTEST"), "");
    EXPECT_EQ(util::env_os("VELLAMOR_ZZTEST"), "");
}

TEST_F(EnvVars, RawFormKeepsBytesThatAreNotUnicode) {
    ::setenv("VELLAMOR_ZZTEST", "\xff\xfe", 1);
    EXPECT_EQ(util::env_os("VELLAMOR_ZZTEST"), "\xff\xfe");
    // Text that is not valid UTF-8 counts as missing here, unlike an empty value, so the legacy
    // name is consulted next.
    EXPECT_FALSE(util::env("VELLAMOR_ZZTEST"));
    ::setenv("TARVEN_ZZTEST", "legacy", 1);
    EXPECT_EQ(util::env("VELLAMOR_ZZTEST"), "legacy");
    // The explicit length keeps the NUL inside the name, which no real variable can have.
    EXPECT_FALSE(util::env_os(std::string("VELLAMOR_ZZ\0TEST", 17)));
}

TEST(Utf8, Validation) {
    EXPECT_TRUE(util::is_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(util::is_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(util::is_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(util::is_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(util::is_utf8("\xe2\x82"));          // truncated
}

TEST(LightMode, TestsCanSetTheSwitch) {
    util::set_light_for_testing(false);
    EXPECT_FALSE(util::light());
    util::set_light_for_testing(true);
    EXPECT_TRUE(util::light());
}

TEST(CheckedCast, SaturatesAndMapsNanToZero) {
    EXPECT_EQ(util::sat_cast<int32_t>(NAN), 0);
    EXPECT_EQ(util::sat_cast<int32_t>(1e300), INT32_MAX);
    EXPECT_EQ(util::sat_cast<int32_t>(-1e300), INT32_MIN);
    EXPECT_EQ(util::sat_cast<uint32_t>(-5.0), 0u);
    EXPECT_EQ(util::sat_cast<uint64_t>(INFINITY), UINT64_MAX);
    // 9.3e18 lies just above the int64_t maximum of about 9.22e18.
    EXPECT_EQ(util::sat_cast<int64_t>(9.3e18), INT64_MAX);
    EXPECT_EQ(util::sat_cast<int32_t>(-2.7), -2);
    // sat_round takes 2.5 up to 3, whereas sat_cast above cuts -2.7 to -2.
    EXPECT_EQ(util::sat_round<int32_t>(2.5), 3);
    EXPECT_EQ(util::sat_round<uint8_t>(300.0), 255);
    EXPECT_EQ((util::sat_int<uint8_t, int>(-4)), 0);
}

}  // namespace
