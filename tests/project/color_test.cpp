/*
 * Checks how a colour moves between its text form, its packed 32-bit value and JSON. Text goes
 * through parse, which accepts six or eight hex digits and gives no value for anything else, and
 * hex writes it back in one canonical spelling. The JSON conversions build on the same two steps
 * and add error messages of their own.
 */
#include "project/color.h"

#include <gtest/gtest.h>

namespace {

using project::model::Color;

TEST(Color, ParseTable) {
    struct Case {
        const char* text;
        // The packed value holds red in the lowest byte and alpha in the highest, so "#FF8800"
        // becomes 0xFF0088FF: alpha FF, blue 00, green 88, red FF. An empty optional means parse
        // must refuse the text.
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"#FF8800", 0xFF0088FFu},
        {"ff8800", 0xFF0088FFu},
        {"##ff8800", 0xFF0088FFu},
        {"#ff8800ff", 0xFF0088FFu},
        {"#ff880000", 0x000088FFu},
        {"#+f+f+f", 0xFF0F0F0Fu},
        {"#fff", std::nullopt},
        {"#ff88000", std::nullopt},
        {"#ff8800ff0", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
        {" #ff8800", std::nullopt},
        {"#ff8800 ", std::nullopt},
        {"#-f0000", std::nullopt},
        {"#gg8800", std::nullopt},
        {"#++0000", std::nullopt},
        {"#f+0000", std::nullopt},
        {"ff\xc3\xa9" "00", std::nullopt},  // a two-byte character inside six bytes
    };
    for (const auto& c : cases) {
        auto got = Color::parse(c.text);
        if (!c.value) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            // ASSERT leaves the test here, so the dereference on the next line is never reached
            // without a value.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(got->value, *c.value) << c.text;
        }
    }
}

TEST(Color, HexIsCanonical) {
    // Canonical means lower case, one "#", and no alpha digits when alpha is 255; an alpha of 0 is
    // still written out.
    EXPECT_EQ(Color::parse("#FF8800")->hex(), "#ff8800");
    EXPECT_EQ(Color::parse("#ff8800ff")->hex(), "#ff8800");
    EXPECT_EQ(Color::parse("#ff880000")->hex(), "#ff880000");
    EXPECT_EQ(Color::parse("#+f+f+f")->hex(), "#0f0f0f");
    // Each channel is padded to two digits: 5 becomes 05 and 128 becomes 80.
    EXPECT_EQ(Color::rgba(5, 0, 255, 128).hex(), "#0500ff80");
    // Writing then reading gives the same colour for every alpha and a spread of values.
    for (uint32_t v = 0; v < 0xFFFFFFFFu - 0x01010101u; v += 0x01010101u * 7 + 12345) {
        Color c{v};
        EXPECT_EQ(Color::parse(c.hex())->value, v);
    }
}

TEST(Color, JsonForms) {
    namespace json = util::json;
    EXPECT_EQ(json::to_string_pretty(Color::rgba(255, 136, 0)), "\"#ff8800\"");
    EXPECT_EQ(json::from_str<Color>("\"#FF8800\"").value(), Color::rgba(255, 136, 0));
    EXPECT_EQ(json::from_str<Color>("\"#gg8800\"").error().message(), "bad colour \"#gg8800\"");
    // The refused text is quoted and escaped again in the message, so a"b shows up as "a\"b".
    EXPECT_EQ(json::from_str<Color>("\"a\\\"b\"").error().message(), "bad colour \"a\\\"b\"");
    // A wrong JSON type is reported with its position, whereas a badly spelled colour is reported
    // by its text alone.
    EXPECT_EQ(json::from_str<Color>("12").error().message(),
              "invalid type: integer `12`, expected a string at line 1 column 2");
    EXPECT_EQ(json::from_str<Color>("null").error().message(),
              "invalid type: null, expected a string at line 1 column 4");
    EXPECT_EQ(json::from_value<Color>(json::Value("#zz")).error().message(), "bad colour \"#zz\"");
    EXPECT_EQ(json::to_value(Color::rgba(1, 2, 3, 4)), json::Value("#01020304"));
}

}  // namespace
