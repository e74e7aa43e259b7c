/*
 * Pins how command-line text becomes typed values: tabs, sizes, areas, window selectors, plain
 * numbers and their range checks. The parsers differ on purpose in how strict they are about
 * spaces, letter case and separators, and the tables here record those differences. Some report
 * failure as an empty optional, others as an error whose exact message is compared. The number
 * forms at the end show what a single number may look like once any surrounding spaces are gone.
 */
#include "main/args.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using cli::WindowSelector;

TEST(ParseTab, WholeNameIgnoringAsciiCase) {
    const std::pair<const char*, uint8_t> ok[] = {{"background", 0}, {"Cursor", 1}, {"CAMERA", 2}, {"captions", 3},
                                                  {"Captions", 3},   {"CAPTIONS", 3}, {"audio", 4}, {"keys", 5},
                                                  {"KEYS", 5},       {"Keys", 5},    {"Motion", 6}};
    for (auto [name, code] : ok) {
        auto r = cli::parse_tab(name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, code) << name;
    }
    // No prefix, longer word or stray space is accepted: "Key" does not stand for "keys", and
    // "Keys " is not trimmed.
    for (const char* bad : {"Key", "Keys ", "", "Backgrounds", "mot ion"}) {
        auto r = cli::parse_tab(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "unknown tab");
    }
}

TEST(ParseWxh, SplitsAtTheFirstX) {
    struct Case {
        const char* text;
        std::optional<std::pair<float, float>> want;
    };
    // Either case of x separates, and spaces around each piece are dropped. Each piece is a full
    // float, so 2e3 reads as 2000. The multiplication sign is refused here, although
    // parse_resize_size takes it. A missing or unreadable side refuses the whole text.
    const Case cases[] = {
        {"1320x840", std::pair{1320.f, 840.f}},
        {"1320 X 840", std::pair{1320.f, 840.f}},
        {"  1320x840  ", std::pair{1320.f, 840.f}},
        {"1.5x2e3", std::pair{1.5f, 2000.f}},
        {"800X600", std::pair{800.f, 600.f}},
        {"1320\u00d7840", std::nullopt},
        {"1320x", std::nullopt},
        {"800x", std::nullopt},
        {"x840", std::nullopt},
        {"800", std::nullopt},
        {"axb", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parse_wxh(c.text), c.want) << c.text;
}

TEST(ParseArea, FourPiecesNonNumbersCountAsZero) {
    using A = std::array<double, 4>;
    EXPECT_EQ(*cli::parse_area("0,0,800,600"), (A{0, 0, 800, 600}));
    EXPECT_EQ(*cli::parse_area("10, 20 ,a,600"), (A{10, 20, 0, 600}));
    EXPECT_EQ(*cli::parse_area("1,2,3,4"), (A{1, 2, 3, 4}));
    // Only the number of pieces can fail. Three commas make four empty pieces, all zero, while a
    // trailing comma after four numbers makes a fifth piece and is refused.
    EXPECT_EQ(*cli::parse_area(",,,"), (A{0, 0, 0, 0}));
    for (const char* bad : {"0,0,800", "0,0,800,600,", "1,2,3,4,5", ""}) {
        auto r = cli::parse_area(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "--area expects x,y,w,h");
    }
}

TEST(ParseResizeSize, LowerXOrMultiplicationSign) {
    EXPECT_EQ(*cli::parse_resize_size("1280\u00d7720"), (std::pair{1280.0, 720.0}));
    EXPECT_EQ(*cli::parse_resize_size("1280 x 720"), (std::pair{1280.0, 720.0}));
    EXPECT_EQ(*cli::parse_resize_size("800x600"), (std::pair{800.0, 600.0}));
    struct Bad {
        const char* text;
        const char* message;
    };
    // The separator is looked for first, then the width is parsed, then the height, and the first
    // failure supplies the message. A capital X is no separator here, unlike in parse_wxh. "x720"
    // has an empty width and so gets the message for empty text.
    const Bad bad[] = {
        {"800X600", "size must look like 1920x1080"},
        {"800", "size must look like 1920x1080"},
        {"wide x 720", "invalid float literal"},
        {"800 x tall", "invalid float literal"},
        {"x720", "cannot parse float from empty string"},
        {"wide x ", "invalid float literal"},  // the width is parsed first
    };
    for (const auto& b : bad) {
        auto r = cli::parse_resize_size(b.text);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().message(), b.message) << b.text;
    }
}

TEST(WindowSelector, PidThenIdThenSearch) {
    // After "pid:" a signed number is read, so -1 is a valid pid, while a bare number is an
    // unsigned 32-bit window id.
    EXPECT_EQ(cli::parse_window_selector("pid:412"), (WindowSelector{WindowSelector::Pid{412}}));
    EXPECT_EQ(cli::parse_window_selector("pid:-1"), (WindowSelector{WindowSelector::Pid{-1}}));
    EXPECT_EQ(cli::parse_window_selector("412"), (WindowSelector{WindowSelector::Id{412}}));
    EXPECT_EQ(cli::parse_window_selector("+412"), (WindowSelector{WindowSelector::Id{412}}));
    // Whatever fits neither form becomes a search for the whole text, prefix included, so
    // "pid:abc" is searched for as written. 4294967296 is 2^32, one more than an id can hold, and
    // -5 has a sign that ids do not allow. No input is an error.
    for (const char* text : {"4294967296", "Untitled", "pid:abc", "pid: 4", "-5", ""})
        EXPECT_EQ(cli::parse_window_selector(text), (WindowSelector{WindowSelector::Search{text}})) << text;
}

TEST(NumberForms, FloatsAsTheStandardConversionReadsThem) {
    const std::pair<const char*, double> ok[] = {{"2.5e0", 2.5}, {"+1.5", 1.5}, {"-3", -3}, {".5", 0.5},
                                                 {"5.", 5},      {"1E3", 1000}, {"1e+2", 100}};
    for (auto [text, v] : ok) EXPECT_EQ(*cli::parse_f64(text), v) << text;
    EXPECT_TRUE(std::isinf(*cli::parse_f64("inf")));
    EXPECT_TRUE(std::isinf(*cli::parse_f64("-Infinity")));
    // A number too large for a double becomes infinity instead of an error, and "inf" and "NaN"
    // parse as well. Callers that need a finite value have to check for it afterwards, as
    // check_range does.
    EXPECT_TRUE(std::isinf(*cli::parse_f64("1e400")));
    EXPECT_TRUE(std::isnan(*cli::parse_f64("NaN")));
    // Spaces are not trimmed at this level; the parsers that allow them, such as parse_area, must
    // strip them first.
    for (const char* bad : {"x", " 1", "1 ", "0x10", ".", "e5", "1e", "1,5", "--1"})
        EXPECT_EQ(cli::parse_f64(bad).error().message(), "invalid float literal") << bad;
    EXPECT_EQ(cli::parse_f64("").error().message(), "cannot parse float from empty string");
}

TEST(NumberForms, UnsignedDecimalOnly) {
    EXPECT_EQ(cli::parse_u32("0"), 0u);
    EXPECT_EQ(cli::parse_u32("+7"), 7u);
    EXPECT_EQ(cli::parse_u32("4294967295"), 4294967295u);
    // Overflow and a lone sign give an empty optional, never a wrapped or clamped value.
    for (const char* bad : {"4294967296", "1.5", "x", "-1", "", "0x10", " 1", "+"})
        EXPECT_EQ(cli::parse_u32(bad), std::nullopt) << bad;
    EXPECT_EQ(cli::parse_i32("-2147483648"), INT32_MIN);
    EXPECT_EQ(cli::parse_i32("2147483648"), std::nullopt);
}

TEST(NumberForms, ShortestTextOfDefaults) {
    // Whole values lose their decimal point, so 2.0 prints as 2.
    EXPECT_EQ(cli::shortest(2.0), "2");
    EXPECT_EQ(cli::shortest(1.0), "1");
    EXPECT_EQ(cli::shortest(880.0), "880");
    EXPECT_EQ(cli::shortest(0.0), "0");
    EXPECT_EQ(cli::shortest(12.0), "12");
    EXPECT_EQ(cli::shortest(0.5), "0.5");
}

TEST(RangeChecks, RefuseNonFiniteAndOutOfRange) {
    EXPECT_TRUE(cli::check_range("--time", 0, 0, 10));
    EXPECT_TRUE(cli::check_range("--time", 10, 0, 10));
    EXPECT_FALSE(cli::check_range("--time", -0.5, 0, 10));
    EXPECT_FALSE(cli::check_range("--time", NAN, 0, 10));
    // Infinity is refused even where the upper bound is infinite, so comparing with the bounds
    // alone would not be enough.
    EXPECT_FALSE(cli::check_range("--time", INFINITY, 0, INFINITY));
    EXPECT_EQ(cli::check_range("--time", NAN, 0, 10).error().message(),
              "--time must be a number from 0 to 10 (got nan)");
    // check_range includes both ends, as 0 and 10 above show; check_positive shuts out zero.
    EXPECT_FALSE(cli::check_positive("--duration", 0, 10));
    EXPECT_TRUE(cli::check_positive("--duration", 0.1, 10));
    EXPECT_EQ(cli::check_range_u32("--fps", 0, 1, 240).error().message(), "--fps must be from 1 to 240 (got 0)");
}

}  // namespace
