/*
 * Tests the JSON reader and writer through two sample records, one whose keys may all be missing
 * and one that requires most of them. Each record is described by a specialisation that lists its
 * fields, and the same list drives reading, writing and conversion to a value tree. Much of the
 * file compares whole error messages, so wording and positions are part of what is fixed here. The
 * rest covers number texts, escapes, the nesting limit and round trips.
 */
#include "util/json.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "util/geom.h"
#include "util/spring_config.h"

namespace {

using util::geom::Rect;
using util::geom::Vec2;
using util::spring::SpringConfig;
namespace json = util::json;

// A record with defaults, optional values, a list and an enumeration, the
// shape of most document records.
enum class Shade { Light, Dark, Auto };

// The initialisers double as the values for missing keys, so changing one changes what the tests
// below expect from "{}".
struct Sample {
    std::string name = "untitled";
    uint32_t count = 7;
    int64_t stamp = 0;
    double scale = 1.5;
    float ratio = 0.05f;
    bool on = true;
    // The default is a point, not empty, which keeps two inputs apart: a missing key gives {1, 2},
    // while null gives no value.
    std::optional<Vec2> at = Vec2{1, 2};
    std::vector<uint64_t> ids;
    Shade shade = Shade::Auto;
    bool operator==(const Sample&) const = default;
};

// A record whose keys are required, except one with its own default.
struct Event {
    double t = 0;
    uint32_t kind = 0;
    uint32_t button = 0;
    std::optional<SpringConfig> spring;
    bool operator==(const Event&) const = default;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because they must be declared in a
// namespace that encloses util::json.
template <>
struct util::json::Enum<Shade> {
    // The texts stand in the order of the enumerators, so a new enumerator needs its text at the
    // same place.
    static constexpr std::array<std::string_view, 3> names = {"light", "dark", "auto"};
};

template <>
struct util::json::Record<Sample> {
    using T = Sample;
    static constexpr std::string_view name = "Sample";
    // With defaults on, a missing key or a short array leaves the remaining members at their
    // initial values.
    static constexpr bool defaults = true;
    // The order matters twice: the writer emits keys in this order, and the array form assigns
    // elements by it.
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("count", &T::count), field("stamp", &T::stamp),
                        field("scale", &T::scale), field("ratio", &T::ratio), field("on", &T::on),
                        field("at", &T::at), field("ids", &T::ids), field("shade", &T::shade));
};

template <>
struct util::json::Record<Event> {
    using T = Event;
    static constexpr std::string_view name = "Event";
    // With defaults off a missing key is an error, except that button has a default of its own and
    // an absent optional reads as empty.
    static constexpr bool defaults = false;
    static constexpr auto fields = std::make_tuple(field("t", &T::t), field("kind", &T::kind),
                                                   field("button", &T::button, Need::Default),
                                                   field("spring", &T::spring));
};

namespace {

// A successful read returns a marker text, so an unexpected success fails the comparison readably
// instead of asking a good result for its error.
template <typename T>
std::string read_error(std::string_view text) {
    auto r = json::from_str<T>(text);
    if (r) return "(read fine)";
    return r.error().message();
}

struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(JsonRead, SyntaxErrorsCarryTheirPosition) {
    // Lines and columns count from 1, and column 0 means that nothing was read on the line. Input
    // that stops early is reported at its last character: {"name" has seven, so column 7. The
    // value of an unknown key is still parsed, which is why the x after "zzz" fails.
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"{}\n{}", "trailing characters at line 2 column 1"},
        {"{},", "trailing characters at line 1 column 3"},
        {"{\"name\": \"a\",}", "trailing comma at line 1 column 14"},
        {"{\"name\" \"a\"}", "expected `:` at line 1 column 9"},
        {"{\"name\": \"a\" \"count\": 1}", "expected `,` or `}` at line 1 column 14"},
        {"{\"name\": ", "EOF while parsing a value at line 1 column 9"},
        {"{\"name\": \"ab", "EOF while parsing a string at line 1 column 12"},
        {"{\"name\"", "EOF while parsing an object at line 1 column 7"},
        {"{1: 2}", "key must be a string at line 1 column 2"},
        {"{\"ids\": [1 2]}", "expected `,` or `]` at line 1 column 12"},
        {"{\"ids\": [1,", "EOF while parsing a value at line 1 column 11"},
        {"{\"ids\": [1", "EOF while parsing a list at line 1 column 10"},
        {"{\"scale\": 01}", "invalid number at line 1 column 12"},
        {"{\"scale\": 1.}", "invalid number at line 1 column 13"},
        {"{\"scale\": 1e400}", "number out of range at line 1 column 15"},
        {"{\"scale\": tru}", "expected ident at line 1 column 14"},
        {"{\"name\": \"a\\q\"}", "invalid escape at line 1 column 13"},
        {"{\"zzz\": x}", "expected value at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.message) << c.text;
}

TEST(JsonRead, RecordRulesAndTheirMessages) {
    // A wrong type or value is reported at the value's last character: in {"count": -1} the 1
    // stands in column 12. A missing key is reported at the closing brace, and a surplus array
    // element where it begins. 4294967296 is one more than a u32 holds, which makes it a wrong
    // value, while 1e3 is a wrong type although it is whole.
    const ErrorCase cases[] = {
        {"{\"name\": \"a\", \"name\": \"b\"}", "duplicate field `name` at line 1 column 20"},
        {"{\"count\": 1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 13"},
        {"{\"count\": 1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 13"},
        {"{\"count\": 4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"{\"count\": -1}", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {"{\"count\": \"5\"}", "invalid type: string \"5\", expected u32 at line 1 column 13"},
        {"{\"count\": null}", "invalid type: null, expected u32 at line 1 column 14"},
        {"{\"on\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
        {"{\"name\": 3}", "invalid type: integer `3`, expected a string at line 1 column 10"},
        {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"{\"shade\": \"dim\"}", "unknown variant `dim`, expected one of `light`, `dark`, `auto` at line 1 column 15"},
        {"{\"shade\": 3}", "expected value at line 1 column 11"},
        {"{\"at\": [1]}", "invalid length 1, expected struct Vec2 with 2 elements at line 1 column 10"},
        {"{\"at\": [1, 2, 3]}", "trailing characters at line 1 column 15"},
        {"{\"at\": {\"x\": 1}}", "missing field `y` at line 1 column 15"},
        {"{\"at\": {\"X\": 1, \"y\": 2}}", "missing field `x` at line 1 column 23"},
        {"[\"a\", 1, 2, 3.0, 0.5, true, null, [], \"light\", 9]", "trailing characters at line 1 column 48"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error<Sample>(c.text), c.message) << c.text;
}

TEST(JsonRead, DefaultsUnknownKeysAndTheArrayForm) {
    EXPECT_EQ(json::from_str<Sample>("{}").value(), Sample{});
    EXPECT_EQ(json::from_str<Sample>("[]").value(), Sample{});
    // The skipped value may be nested; its inner keys do not affect the record.
    EXPECT_EQ(json::from_str<Sample>("{\"zz\": {\"deep\": [1, {\"a\": null}]}}").value(), Sample{});

    // An integer is accepted for a double, and an enumeration may also be written as an object
    // whose one key names the variant.
    auto s = json::from_str<Sample>("{\"scale\": 2, \"count\": 4294967295, \"at\": null, \"shade\": {\"dark\": null}}");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->scale, 2.0);
    EXPECT_EQ(s->count, 4294967295u);
    EXPECT_FALSE(s->at.has_value());
    EXPECT_EQ(s->shade, Shade::Dark);

    // Elements are matched by position, so these two fill name and count.
    auto a = json::from_str<Sample>("[\"n\", 3]").value();
    EXPECT_EQ(a.name, "n");
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.scale, 1.5);  // trailing values take defaults
}

TEST(JsonRead, RequiredKeysOwnDefaultsAndOptionals) {
    auto e = json::from_str<Event>("{\"kind\": 2, \"t\": 5}").value();
    EXPECT_EQ(e.t, 5.0);
    EXPECT_EQ(e.button, 0u);
    EXPECT_FALSE(e.spring.has_value());  // a missing optional reads as absent
    // kind is present and button has a default, so t is the first key found missing, at the
    // closing brace in column 11.
    EXPECT_EQ(read_error<Event>("{\"kind\": 2}"), "missing field `t` at line 1 column 11");
    // In the array form the optional spring has no default, so it is required.
    EXPECT_EQ(read_error<Event>("[1, 2, 3]"), "invalid length 3, expected struct Event with 4 elements at line 1 column 9");
    EXPECT_EQ(read_error<Event>("[1]"), "invalid length 1, expected struct Event with 4 elements at line 1 column 3");
    // The nested record may use the array form as well.
    auto full = json::from_str<Event>("[1, 2, 3, [200, 40, 2]]").value();
    EXPECT_EQ(full.spring, (SpringConfig{200, 40, 2}));
}

// For 2 levels this gives "[[]]".
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonRead, NestingLimitIsOneHundredTwentySevenLevels) {
    EXPECT_TRUE(json::parse(nested(127)));
    // The error comes at the bracket that opens level 128, which is also column 128.
    EXPECT_EQ(json::parse(nested(128)).error().message(), "recursion limit exceeded at line 1 column 128");
    // Also while skipping an unknown key's value (the record is level 1).
    std::string skip126 = "{\"zz\": " + nested(126) + "}";
    // The record takes one level, so 127 more exceed the limit. Seven characters come before the
    // first bracket, which puts the 127th in column 134.
    std::string skip127 = "{\"zz\": " + nested(127) + "}";
    EXPECT_TRUE(json::from_str<Sample>(skip126));
    EXPECT_EQ(read_error<Sample>(skip127), "recursion limit exceeded at line 1 column 134");
}

TEST(JsonRead, StringsAndEscapes) {
    auto s = json::from_str<Sample>(R"({"name": "a\"b\\c\/\n\u00e9\ud83d\ude00"})").value();
    EXPECT_EQ(s.name, "a\"b\\c/\n\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(read_error<Sample>("{\"name\": \"a\x01\"}"),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12");
}

TEST(JsonWrite, PrettyFormAndShortestNumbers) {
    Sample s;
    s.ids = {1, 2};
    s.at.reset();
    // An empty optional is written as null rather than left out, and a list with elements takes
    // one line for each.
    EXPECT_EQ(json::to_string_pretty(s),
              "{\n"
              "  \"name\": \"untitled\",\n"
              "  \"count\": 7,\n"
              "  \"stamp\": 0,\n"
              "  \"scale\": 1.5,\n"
              "  \"ratio\": 0.05,\n"
              "  \"on\": true,\n"
              "  \"at\": null,\n"
              "  \"ids\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"shade\": \"auto\"\n"
              "}");
    std::vector<Sample> none;
    EXPECT_EQ(json::to_string_pretty(none), "[]");
    Sample empty_list;
    EXPECT_NE(json::to_string_pretty(empty_list).find("\"ids\": [],\n"), std::string::npos);
}

TEST(JsonWrite, FloatTexts) {
    // Whole numbers keep ".0" so that they still read as floating point. Exponents appear from
    // 1e16 upward and again at 1e-6, while 1e-5 is written out. JSON has no NaN or infinity, so
    // both become null.
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1"}, {1.0, "1.0"}, {-0.0, "-0.0"}, {1e300, "1e300"}, {2.5e-7, "2.5e-7"},
        {123456789.0, "123456789.0"}, {1e16, "1e16"}, {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
        {NAN, "null"}, {INFINITY, "null"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(util::json::format_f64(v), text) << text;
    // A float needs its own shortest form: widened to double, 0.05f would print as
    // 0.05000000074505806.
    EXPECT_EQ(util::json::format_f32(0.05f), "0.05");
    // Every written double reads back to the same bits.
    for (double v : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -123.456e-200}) {
        double back = json::from_str<double>(util::json::format_f64(v)).value();
        EXPECT_EQ(back, v);
    }
}

TEST(JsonWrite, EscapesControlCharacters) {
    // Control characters below 0x20 are escaped, in a short form where one exists; 0x7f and the
    // slash pass through unchanged.
    EXPECT_EQ(json::to_string_pretty(std::string("a\"\\\n\t\x01\x7f/")), "\"a\\\"\\\\\\n\\t\\u0001\x7f/\"");
}

TEST(JsonRoundTrip, WrittenRecordsReadBackEqual) {
    Sample s;
    s.name = "Ünïcode \"quoted\"";
    // The sum is 0.30000000000000004, which is lost if the writer drops digits.
    s.scale = 0.1 + 0.2;
    s.stamp = -1700000000000;
    // The largest uint64_t cannot be held exactly by a double, so integers must not pass through
    // one on the way.
    s.ids = {18446744073709551615ull, 0};
    s.shade = Shade::Light;
    auto back = json::from_str<Sample>(json::to_string_pretty(s)).value();
    EXPECT_EQ(back, s);
    // Equality is by value: NaN is never equal, -0 equals 0.
    Sample n = s;
    n.scale = NAN;
    EXPECT_NE(n, n);
    Sample z = s, mz = s;
    z.scale = 0.0;
    mz.scale = -0.0;
    EXPECT_EQ(z, mz);
}

TEST(JsonGeometry, Vec2RectSpringForms) {
    EXPECT_EQ(json::from_str<Vec2>("{\"y\": 2, \"x\": 1, \"z\": [1, [2]]}").value(), (Vec2{1, 2}));
    EXPECT_EQ(json::from_str<Vec2>("[1, 2]").value(), (Vec2{1, 2}));
    EXPECT_EQ(read_error<Vec2>("{\"x\": 1, \"x\": 2}"), "duplicate field `x` at line 1 column 12");
    EXPECT_EQ(read_error<Vec2>("null"), "invalid type: null, expected struct Vec2 at line 1 column 4");
    EXPECT_EQ(read_error<Rect>("[1, 2, 3]"), "invalid length 3, expected struct Rect with 4 elements at line 1 column 9");
    EXPECT_EQ(json::from_str<SpringConfig>("{\"stiffness\": 200, \"damping\": 40, \"mass\": 2}").value(),
              (SpringConfig{200.0, 40.0, 2.0}));
    // NaN is written as null, which a required number refuses, so such a rectangle can be written
    // but not read back. The error points to the end of null on the fourth line.
    Rect r{0, 0, NAN, -1};
    EXPECT_EQ(json::to_string_pretty(r), "{\n  \"x\": 0.0,\n  \"y\": 0.0,\n  \"w\": null,\n  \"h\": -1.0\n}");
    EXPECT_EQ(read_error<Rect>(json::to_string_pretty(r)), "invalid type: null, expected f64 at line 4 column 11");
}

TEST(JsonValueTree, RecordsConvertWithSortedKeys) {
    Sample s;
    json::Value v = json::to_value(s);
    ASSERT_TRUE(v.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.as_object()) keys.push_back(k);
    // The tree orders its keys by name, not by the record's field list, and the conversion back
    // finds members by key.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(json::from_value<Sample>(v).value(), s);

    json::Array nine(9, json::Value());
    nine[0] = json::Value("n");
    auto too_long = json::from_value<Vec2>(json::Value(json::Array{json::Value::from_f64(1), json::Value::from_f64(2),
                                                                   json::Value::from_f64(3)}));
    // A value tree has no source text, so these messages carry no line or column.
    EXPECT_EQ(too_long.error().message(), "invalid length 3, expected fewer elements in array");
    auto shade = json::from_value<Shade>(json::Value(json::Object{}));
    EXPECT_EQ(shade.error().message(), "invalid value: map, expected map with a single key");
    EXPECT_EQ(json::from_value<Shade>(json::Value::from_u64(1)).error().message(),
              "invalid type: integer `1`, expected string or map");
}

}  // namespace
