/*
 * Writes small stereo files with write_wav into a fresh temporary directory and reads the raw
 * bytes back. Header fields and samples are checked at fixed offsets, with no WAV parser in
 * between that could hide a misplaced field.
 */
#include "media/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace {

using test_support::slurp;

// memcpy avoids an unaligned read at odd offsets. The value comes out in host byte order, so the
// expected numbers hold on a little-endian machine, and off + 4 must lie within the string.
uint32_t u32_at(const std::string& b, std::size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

int16_t i16_at(const std::string& b, std::size_t off) {
    int16_t v;
    std::memcpy(&v, b.data() + off, 2);
    return v;
}

TEST(WriteWav, EmptyListIsJustTheHeader) {
    test_support::TempDir dir;
    const auto p = dir.path() / "empty.wav";
    ASSERT_TRUE(app::player::write_wav(p, {}));
    const auto b = slurp(p);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), 36u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u32_at(b, 20), 1u | 2u << 16);  // PCM, 2 channels
    EXPECT_EQ(u32_at(b, 24), 48000u);
    EXPECT_EQ(u32_at(b, 28), 192000u);
    EXPECT_EQ(u32_at(b, 32), 4u | 16u << 16);  // block align 4, 16 bits
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32_at(b, 40), 0u);
}

TEST(WriteWav, SamplesAreClampedScaledAndTruncated) {
    test_support::TempDir dir;
    const auto p = dir.path() / "s.wav";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(app::player::write_wav(p, {{1.5f, -1.5f}, {0.5f, -0.25f}, {nan, 1e-6f}}));
    const auto b = slurp(p);
    ASSERT_EQ(b.size(), 44u + 12);
    EXPECT_EQ(u32_at(b, 4), 36u + 12);
    EXPECT_EQ(u32_at(b, 40), 12u);
    // The scale is 32767 and the fraction is cut toward zero: 0.5 gives 16383.5, stored as 16383,
    // and -0.25 gives -8191.75, stored as -8191. NaN becomes 0.
    const int16_t expect[] = {32767, -32767, 16383, -8191, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(i16_at(b, 44 + 2 * std::size_t(i)), expect[i]) << i;
}

TEST(WriteWav, ReplacesAnOldFileAndReportsErrors) {
    test_support::TempDir dir;
    const auto p = dir.path() / "r.wav";
    // The old content is longer than the new 48 bytes, so a write without truncation would leave a
    // tail and fail the size check.
    std::ofstream(p) << std::string(1000, 'x');
    ASSERT_TRUE(app::player::write_wav(p, {{0.0f, 0.0f}}));
    EXPECT_EQ(slurp(p).size(), 48u);

    const auto bad = dir.path() / "missing" / "x.wav";
    const auto r = app::player::write_wav(bad, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "writing " + bad.string());
}

}  // namespace
