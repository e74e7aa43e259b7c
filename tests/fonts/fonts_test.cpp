/*
 * Checks the embedded fonts from raw bytes up to text widths. The faces are parsed from their
 * data, then the shared font from fonts::font() supplies the glyph advances from which expected
 * widths are rebuilt by hand and compared with line_width. UTF-8 decoding, use from several
 * threads and refusal of junk bytes are covered separately.
 */
#include "fonts/fonts.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Fonts, EmbeddedFacesParse) {
    for (auto w : {fonts::Weight::Regular, fonts::Weight::Medium, fonts::Weight::SemiBold}) {
        auto bytes = fonts::data(w);
        ASSERT_GT(bytes.size(), 100000u);
        auto f = fonts::Font::parse(bytes);
        ASSERT_TRUE(f.has_value()) << f.error().joined();
        EXPECT_EQ((*f)->units_per_em(), 2048);
    }
}

// Scaling goes by the line height and not by units per em: 1984 + 494 = 2478, so a size of 2478
// gives a factor of exactly 1.
TEST(Fonts, SemiBoldMetrics) {
    const auto& f = fonts::font();
    EXPECT_EQ(f.units_per_em(), 2048);
    EXPECT_EQ(f.ascender(), 1984);
    EXPECT_EQ(f.descender(), -494);
    EXPECT_FALSE(f.has_kerning());  // its kerning lives only in GPOS
    EXPECT_FLOAT_EQ(f.scale(2478.0f), 1.0f);
    EXPECT_NE(f.glyph(U'A'), 0u);
    EXPECT_EQ(f.glyph(U'\U0010FFFD'), 0u);  // unmapped: the missing glyph
    EXPECT_GT(f.advance(f.glyph(U'A')), 0);
}

TEST(Fonts, LineWidth) {
    EXPECT_EQ(fonts::line_width("", 20.0f), 0.0f);
    const auto& f = fonts::font();
    const float k = 20.0f / 2478.0f;
    // EXPECT_EQ compares floats bit for bit, so the expected sum scales each advance first and
    // adds from left to right; another order could round differently.
    float w = float(f.advance(f.glyph(U'H'))) * k;
    for (char32_t c : std::u32string_view(U"ello")) w += float(f.advance(f.glyph(c))) * k;
    EXPECT_EQ(fonts::line_width("Hello", 20.0f), w);
    // The reserved box of the renderer's text image: ceil(22 + width) = 63.
    EXPECT_GT(fonts::line_width("Hello", 20.0f), 40.0f);
    // 22 + width must lie above 62 and at most at 63 for the ceiling to be 63, hence these two
    // bounds.
    EXPECT_LE(fonts::line_width("Hello", 20.0f), 41.0f);
    // Widths scale with the size and add up character by character (no kerning).
    EXPECT_NEAR(fonts::line_width("Hello", 40.0f), 2 * fonts::line_width("Hello", 20.0f), 1e-4);
    EXPECT_NEAR(fonts::line_width("AV", 20.0f), fonts::line_width("A", 20.0f) + fonts::line_width("V", 20.0f), 1e-4);
    // A missing character advances by the missing glyph's advance.
    EXPECT_EQ(fonts::line_width("\U0010FFFD", 20.0f), float(f.advance(0)) * k);
}

TEST(Fonts, Utf8Decoding) {
    struct Case {
        std::string_view text;
        std::u32string want;
    };
    // Each byte that cannot be decoded gives its own U+FFFD, so the three-byte surrogate yields
    // three, and decoding resumes at the next byte.
    const Case cases[] = {
        {"ab", U"ab"},
        {"\xC3\xA9", U"\u00E9"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xFF" "a", U"\uFFFDa"},
        {"\xC3", U"\uFFFD"},              // truncated sequence
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"a\nb", U"a\nb"},
    };
    for (const auto& c : cases) {
        auto got = fonts::decode_utf8(c.text);
        EXPECT_EQ(std::u32string(got.begin(), got.end()), c.want) << c.text;
    }
}

TEST(Fonts, SharedFontFromManyThreads) {
    const float want = fonts::line_width("Concurrent", 33.0f);
    std::vector<std::thread> threads;
    std::vector<float> got(8);
    // The vector has its full size before any thread starts, so no element moves and each thread
    // writes only its own; the joins come before the reads.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = fonts::line_width("Concurrent", 33.0f); });
    for (auto& t : threads) t.join();
    for (float g : got) EXPECT_EQ(g, want);
}

TEST(Fonts, GarbageIsNotAFont) {
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(fonts::Font::parse(junk).has_value());
}

}  // namespace
