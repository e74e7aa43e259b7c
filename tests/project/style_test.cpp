/*
 * Checks how a Style and its member records are read from JSON text, written back, compared and
 * edited. Reads go straight from text to a typed value, and failures are compared as whole
 * messages, often with line and column, so a changed word or position breaks a test. Tables pair
 * an input with its expected message or value, and loops run them. busy_style supplies a style far
 * from the default to the round-trip and equality tests, which could otherwise miss a member that
 * was dropped. The last test edits copies of a style and checks when reveal_background brings the
 * padding back.
 */
#include "project/style.h"

#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "test_support/temp_dir.h"

namespace {

namespace json = util::json;
using namespace project::model;

// Reads in binary mode so that line endings reach the comparison unchanged. A file that cannot be
// opened gives an empty string rather than an error, so callers have to check for that where it
// matters.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a marker text instead of failing when the input reads, so an unexpected success shows up
// in the comparison as "(no error)" against the message that was wanted.
template <typename T>
std::string read_error(std::string_view text) {
    auto r = json::from_str<T>(text);
    if (r) return "(no error)";
    return r.error().message();
}

// A style that differs from the default in every member family.
Style busy_style() {
    Style s;
    // One opaque and one translucent stop, so the round trip covers both the six-digit and the
    // eight-digit form of a colour.
    s.background = Background{Background::Gradient{45.0, {{Color::rgba(255, 69, 94), 0.0}, {Color::rgba(1, 2, 3, 128), 1.0}}}};
    s.background_blur = 12.5;
    s.padding = 0.0;
    // A negative radius has to survive writing and reading, which shows that neither step clamps
    // it.
    s.corner_radius = -3.0;
    s.shadow = Shadow{0.5, 180.0, 3.0, 0.0};
    s.inset = Inset{4.0, Color::rgba(10, 20, 30, 40), 0.9};
    s.aspect = Aspect{Aspect::Ratio{16, 9}};
    s.crop = {0.1, 0.2, 0.5, 0.6};
    // The default holds a spring here, so the empty state is the one that differs. It must be
    // written as null: if the member were left out, reading would put the default spring back.
    s.cursor.smoothing.reset();
    s.cursor.skin = CursorSkin::Touch;
    s.cursor.hide_idle_ms = 2000.0;
    s.cursor.loop_ms = 750.0;
    s.cursor.click_effect = ClickEffect{ClickEffect::Ripple{2.5}};
    s.screen_spring = {100.0, 10.0, 1.0};
    s.motion_blur.screen_zoom = 0.0;
    s.transition_ms = 0.0;
    s.auto_reframe = false;
    s.camera.shape = CameraShape::Squircle;
    s.camera.aspect = CameraAspect::Vertical;
    s.camera.border_color = Color::rgba(1, 2, 3, 4);
    s.camera.position = {0.0, 1.0};
    s.shortcuts = {true, true, 1.5};
    s.captions.uppercase = true;
    s.captions.color = Color::rgba(0, 0, 0);
    // The quotes inside the path must be escaped on writing and restored on reading.
    s.audio.music = "/music/tune \"one\".mp3";
    s.audio.key_sound = KeySound::Tactile;
    s.audio.click_sound = ClickSound::Pop;
    s.brand.logo = "assets/logo-1.png";
    s.default_zoom = 3.0;
    s.device = DeviceFrame::Laptop;
    s.watermark = false;
    s.credit = false;
    s.credit_ms = 5000.0;
    // The subtitle carries a character outside ASCII, to take it through the writer and the
    // reader.
    s.intro = Card{"Hello", "world \u00e9", 1200.0};
    // A card with default contents is not the same as no card. The default style has none, so this
    // still differs from it.
    s.outro = Card{};
    return s;
}

TEST(Style, DefaultMatchesTheGoldenFileByteForByte) {
    const std::string golden = slurp(std::filesystem::path(VELLAMOR_TEST_DATA) / "style_default.json");
    // slurp gives an empty string for a missing file. Stopping here reports that directly, before
    // the text is compared and parsed.
    ASSERT_FALSE(golden.empty());
    // Both directions are needed: the first line fixes the written bytes, the second shows that
    // the same text reads back to the default.
    EXPECT_EQ(json::to_string_pretty(Style{}), golden);
    EXPECT_EQ(json::from_str<Style>(golden).value(), Style{});
}

TEST(Style, EmptyObjectAndArrayReadAsTheDefault) {
    EXPECT_EQ(json::from_str<Style>("{}").value(), Style{});
    EXPECT_EQ(json::from_str<Style>(" [ ] ").value(), Style{});
    // The unknown key "theme" is skipped without an error, and the integer 3 is accepted for a
    // floating-point member.
    EXPECT_EQ(json::from_str<Style>("{\"theme\": \"dark\", \"padding\": 3}").value().padding, 3.0);

    // The array form stops early: the later members keep their defaults.
    Style s = json::from_str<Style>("[{\"type\": \"color\", \"color\": \"#102030\"}, 4, 0]").value();
    // Array values go to members by position, so the three given here land in background,
    // background_blur and padding. Moving a member of Style would change the meaning of such an
    // array.
    Style want;
    want.background = Background{Background::Color{Color::rgba(0x10, 0x20, 0x30)}};
    want.background_blur = 4;
    want.padding = 0;
    EXPECT_EQ(s, want);
}

TEST(Style, WrittenStyleReadsBackUnchanged) {
    const Style s = busy_style();
    const std::string text = json::to_string_pretty(s);
    EXPECT_EQ(json::from_str<Style>(text).value(), s);
    // Guards the check above: if busy_style equalled the default, a reader that ignored its whole
    // input would pass the round trip.
    EXPECT_NE(s, Style{});

    // The file helpers must use the same text form as the string functions. The file is compared
    // byte for byte with text, so even an added final newline would fail.
    test_support::TempDir dir;
    const auto path = dir.path() / "preset.json";
    ASSERT_TRUE(project::write_json(path, s));
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(project::read_json<Style>(path).value(), s);
}

TEST(Style, ReadErrorsOfTheRecord) {
    // The columns count from 1 and depend on when the fault is noticed. A duplicate key is
    // reported at the closing quote of its second occurrence, column 24 in the padding case,
    // before the value is read. The missing `color` is reported at column 33 when the closing
    // brace of the outer record follows directly, but at 32 when a comma follows, so that brace is
    // counted and the comma is not.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "invalid type: null, expected struct Style at line 1 column 4"},
        {"{\"padding\": 1, \"padding\": 2}", "duplicate field `padding` at line 1 column 24"},
        {"{\"background\": {\"type\": \"color\"}}", "missing field `color` at line 1 column 33"},
        {"{\"background\": {\"type\": \"color\"}, \"padding\": 1}", "missing field `color` at line 1 column 32"},
        {"{\"device\": \"Phone\"}",
         "unknown variant `Phone`, expected one of `none`, `laptop`, `phone`, `tablet` at line 1 column 18"},
        {"{\"intro\": {\"title\": 5}}", "invalid type: integer `5`, expected a string at line 1 column 21"},
        {"{\"brand\": {\"color\": \"#ffc86\"}}", "bad colour \"#ffc86\" at line 1 column 29"},
        {"{\"crop\": {\"x\": 0, \"y\": 0, \"h\": 1}}", "missing field `w` at line 1 column 33"},
        {"{\"captions\": 1}", "invalid type: integer `1`, expected struct CaptionStyle at line 1 column 14"},
        {"{\"audio\": \"loud\"}", "invalid type: string \"loud\", expected struct AudioStyle at line 1 column 16"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(read_error<Style>(text), want) << text;

    // One value more than the 25 members fails where that value starts.
    const std::string long_array =
        "[[\"wallpaper\", \"aurora\"], 0, 10, 12, {}, {}, [\"auto\"], [0, 0, 1, 1], {}, [200, 40, 2.25], {}, 180, true, "
        "{}, {}, {}, {}, {}, 2, \"none\", true, true, 3400, null, null, 7]";
    // Cutting the last four characters, ", 7]", and closing the list again leaves exactly 25
    // values. They spell out the defaults, with {} for records that fill themselves in. Below,
    // rfind counts from 0 and columns from 1, hence the + 1.
    EXPECT_EQ(json::from_str<Style>(long_array.substr(0, long_array.size() - 4) + "]").value(), Style{});
    EXPECT_EQ(read_error<Style>(long_array),
              "trailing characters at line 1 column " + std::to_string(long_array.rfind('7') + 1));
}

// An empty want proves only that the text is accepted. What it reads to is checked by the separate
// expectations after each loop.
struct TaggedCase {
    std::string text;
    std::string want;  // the error, or empty when the text reads
};

TEST(Style, BackgroundReading) {
    // Faults in finding the tag carry a position, while faults in the members behind it have none
    // when Background is read alone; inside a Style the same missing `color` does get one. Lengths
    // in the array form leave out the tag, so ["gradient", 45] has length 1 and ["image", "a.png",
    // 1] has length 2. An empty list of stops is accepted, but each stop must be a pair, and the
    // short colour form "#fff" is refused.
    const TaggedCase cases[] = {
        {"{\"id\": \"aurora\", \"type\": \"wallpaper\", \"blur\": 3}", ""},
        {"[\"color\", \"#ff455e\"]", ""},
        {"{\"type\": \"gradient\", \"angle\": 90, \"stops\": []}", ""},
        {"{\"type\": \"color\"}", "missing field `color`"},
        {"{\"type\": \"Color\", \"color\": \"#000000\"}",
         "unknown variant `Color`, expected one of `wallpaper`, `gradient`, `color`, `image` at line 1 column 16"},
        {"{\"type\": \"gradient\", \"angle\": 45}", "missing field `stops`"},
        {"{\"type\": \"gradient\", \"angle\": 45, \"stops\": {}}", "invalid type: map, expected a sequence"},
        {"{\"type\": \"gradient\", \"angle\": 45, \"stops\": [\"#fff\"]}",
         "invalid type: string \"#fff\", expected a tuple of size 2"},
        {"{\"type\": \"gradient\", \"angle\": 45, \"stops\": [[\"#ffffff\"]]}",
         "invalid length 1, expected a tuple of size 2"},
        {"{\"type\": \"gradient\", \"angle\": 45, \"stops\": [[\"#ffffff\", 0, 1]]}",
         "invalid length 3, expected 2 elements in sequence"},
        {"{\"type\": \"gradient\", \"angle\": 45, \"stops\": [[\"#fff\", 0]]}", "bad colour \"#fff\""},
        {"{\"type\": \"color\", \"color\": \"#000000\", \"color\": \"#000000\"}", "duplicate field `color`"},
        {"{\"type\": \"color\", \"type\": \"color\"}", "duplicate field `type` at line 1 column 24"},
        {"{\"type\": 5}", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
        {"{}", "missing field `type` at line 1 column 2"},
        {"[]", "missing field `type` at line 1 column 2"},
        {"\"aurora\"", "invalid type: string \"aurora\", expected internally tagged enum Background at line 1 column 8"},
        {"null", "invalid type: null, expected internally tagged enum Background at line 1 column 4"},
        {"[\"wallpaper\"]", "invalid length 0, expected struct variant Background::Wallpaper with 1 element"},
        {"[\"gradient\", 45]", "invalid length 1, expected struct variant Background::Gradient with 2 elements"},
        {"[\"color\"]", "invalid length 0, expected struct variant Background::Color with 1 element"},
        {"[\"image\"]", "invalid length 0, expected struct variant Background::Image with 1 element"},
        {"[\"image\", \"a.png\", 1]", "invalid length 2, expected 1 element in sequence"},
        {"{\"type\": \"image\", \"path\": 7}", "invalid type: integer `7`, expected a string"},
        {"{\"type\": \"image\", \"path\": \"x\"", "EOF while parsing an object at line 1 column 29"},
    };
    for (const auto& c : cases) {
        auto r = json::from_str<Background>(c.text);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a result that holds a value. GoogleTest's macros are built so that the else
        // below still belongs to this if.
        if (c.want.empty()) EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        else EXPECT_EQ(r ? "(no error)" : r.error().message(), c.want) << c.text;
    }

    // The tag comes last here, so the members before it have to be kept until the variant is
    // known. Upper-case hex digits are accepted too.
    auto g = json::from_str<Background>("{\"stops\": [[\"#ff455e\", 0], [\"#FFFFFF\", 1]], \"type\": \"gradient\", "
                                        "\"angle\": 90}")
                 .value();
    const auto* grad = std::get_if<Background::Gradient>(&g.v);
    // Ends the test if another variant was read, because the pointer is dereferenced next. The
    // size check below protects the index in the same way.
    ASSERT_NE(grad, nullptr);
    EXPECT_EQ(grad->angle, 90.0);
    ASSERT_EQ(grad->stops.size(), 2u);
    EXPECT_EQ(grad->stops[1], (GradientStop{Color::rgba(255, 255, 255), 1.0}));
    // Writing does not follow the input's spelling: the tag comes first, then angle and stops,
    // whole numbers gain ".0" and hex digits become lower case.
    EXPECT_EQ(json::to_string_pretty(g),
              "{\n  \"type\": \"gradient\",\n  \"angle\": 90.0,\n  \"stops\": [\n    [\n      \"#ff455e\",\n      0.0\n"
              "    ],\n    [\n      \"#ffffff\",\n      1.0\n    ]\n  ]\n}");
    // An empty list stays on one line as [] instead of being opened and closed on separate lines.
    auto empty = json::from_str<Background>("{\"type\": \"gradient\", \"angle\": 90, \"stops\": []}").value();
    EXPECT_EQ(json::to_string_pretty(empty), "{\n  \"type\": \"gradient\",\n  \"angle\": 90.0,\n  \"stops\": []\n}");
    // The id belongs to the wallpaper variant. The color variant skips it as an unknown member
    // instead of refusing it.
    EXPECT_EQ(json::from_str<Background>("{\"type\": \"color\", \"id\": \"aurora\", \"color\": \"#ff455e\"}").value(),
              (Background{Background::Color{Color::rgba(0xff, 0x45, 0x5e)}}));
    EXPECT_EQ(json::to_string_pretty(Background{}), "{\n  \"type\": \"wallpaper\",\n  \"id\": \"aurora\"\n}");
}

TEST(Style, AspectAndClickEffectReading) {
    // The sizes are unsigned 32-bit integers. 16.0 is refused as the wrong type although it is
    // whole, while -1 and 4294967296, one above the maximum of 4294967295, are integers with a
    // value out of range. The two forms treat surplus differently: the object form of auto ignores
    // w and h, but the array form ["auto", 1] is an error.
    const TaggedCase aspects[] = {
        {"{\"type\": \"ratio\", \"w\": 16, \"h\": 9}", ""},
        {"[\"ratio\", 16, 9]", ""},
        {"{\"type\": \"auto\", \"w\": 16, \"h\": 9}", ""},
        {"{\"type\": \"ratio\", \"w\": 16}", "missing field `h`"},
        {"{\"type\": \"ratio\", \"w\": 16.0, \"h\": 9}", "invalid type: floating point `16.0`, expected u32"},
        {"{\"type\": \"ratio\", \"w\": -1, \"h\": 9}", "invalid value: integer `-1`, expected u32"},
        {"{\"type\": \"ratio\", \"w\": 4294967296, \"h\": 9}", "invalid value: integer `4294967296`, expected u32"},
        {"[\"ratio\", 16]", "invalid length 1, expected struct variant Aspect::Ratio with 2 elements"},
        {"[\"ratio\", 16, 9, 1]", "invalid length 3, expected 2 elements in sequence"},
        {"[\"auto\", 1]", "invalid length 1, expected 0 elements in sequence"},
        {"{\"type\": \"square\"}", "unknown variant `square`, expected `auto` or `ratio` at line 1 column 17"},
        {"16", "invalid type: integer `16`, expected internally tagged enum Aspect at line 1 column 2"},
    };
    for (const auto& c : aspects) {
        auto r = json::from_str<Aspect>(c.text);
        if (c.want.empty()) EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        else EXPECT_EQ(r ? "(no error)" : r.error().message(), c.want) << c.text;
    }
    EXPECT_EQ(json::from_str<Aspect>("[\"ratio\", 16, 9]").value(), (Aspect{Aspect::Ratio{16, 9}}));
    // The ignored w and h are not kept, so writing the value again leaves just the tag.
    EXPECT_EQ(json::to_string_pretty(json::from_str<Aspect>("{\"type\": \"auto\", \"w\": 16, \"h\": 9}").value()),
              "{\n  \"type\": \"auto\"\n}");
    // The sizes are written without a decimal point. With "16.0" the text could not be read back,
    // as the table above shows.
    EXPECT_EQ(json::to_string_pretty(Aspect{Aspect::Ratio{16, 9}}),
              "{\n  \"type\": \"ratio\",\n  \"w\": 16,\n  \"h\": 9\n}");

    // A variant without members behaves like auto above: {"type": "circle", "strength": 3} reads,
    // but ["circle", 1, 2] fails with length 2. A bare "none" is refused as well, since a tagged
    // value must be an object or an array, unlike the plain enumerations in the next test.
    const TaggedCase effects[] = {
        {"{\"strength\": 3, \"type\": \"ripple\"}", ""},
        {"{\"type\": \"circle\", \"strength\": 3}", ""},
        {"[\"ripple\", 2]", ""},
        {"{\"type\": \"ripple\"}", "missing field `strength`"},
        {"\"none\"", "invalid type: string \"none\", expected internally tagged enum ClickEffect at line 1 column 6"},
        {"[\"none\", 1]", "invalid length 1, expected 0 elements in sequence"},
        {"[\"circle\", 1, 2]", "invalid length 2, expected 0 elements in sequence"},
        {"[\"ripple\"]", "invalid length 0, expected struct variant ClickEffect::Ripple with 1 element"},
        {"[\"ripple\", 1, 2]", "invalid length 2, expected 1 element in sequence"},
        {"{\"type\": \"Ripple\"}",
         "unknown variant `Ripple`, expected one of `none`, `circle`, `ripple` at line 1 column 17"},
        {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
    };
    for (const auto& c : effects) {
        auto r = json::from_str<ClickEffect>(c.text);
        if (c.want.empty()) EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        else EXPECT_EQ(r ? "(no error)" : r.error().message(), c.want) << c.text;
    }
    // Again the tag comes last, and the strength read before it must still reach the ripple.
    EXPECT_EQ(json::from_str<ClickEffect>("{\"strength\": 3, \"type\": \"ripple\"}").value(),
              (ClickEffect{ClickEffect::Ripple{3.0}}));
    EXPECT_EQ(json::from_str<ClickEffect>("[\"ripple\", 2]").value(), (ClickEffect{ClickEffect::Ripple{2.0}}));
    EXPECT_EQ(json::to_string_pretty(json::from_str<ClickEffect>("{\"type\": \"circle\", \"strength\": 3}").value()),
              "{\n  \"type\": \"circle\"\n}");
    EXPECT_EQ(json::to_string_pretty(ClickEffect{ClickEffect::Ripple{2.0}}),
              "{\n  \"type\": \"ripple\",\n  \"strength\": 2.0\n}");
}

TEST(Style, PlainEnumerationsAndFoldedKeySounds) {
    // The entries are used by index below because each needs its own record type, so their order
    // has to match those calls. Variant names are case-sensitive: "Vector" and "Mech" fail
    // although the lower-case names exist.
    const std::pair<const char*, const char*> errors[] = {
        {"{\"skin\": \"Vector\"}", "unknown variant `Vector`, expected one of `system`, `vector`, `touch`"},
        {"{\"shape\": \"oval\"}",
         "unknown variant `oval`, expected one of `rounded`, `circle`, `square`, `pill`, `squircle`"},
        {"{\"aspect\": \"wide\"}",
         "unknown variant `wide`, expected one of `original`, `square`, `vertical`, `horizontal`"},
        {"{\"click_sound\": \"office\"}",
         "unknown variant `office`, expected one of `classic`, `soft`, `sharp`, `thock`, `typewriter`, `pop`"},
        {"{\"key_sound\": \"Mech\"}",
         "unknown variant `Mech`, expected one of `office`, `pop`, `soft`, `mech`, `tactile`, `typewriter`"},
    };
    // Cuts off the position so that only the wording is compared. If there is none, find returns
    // npos and substr keeps the whole message.
    auto strip = [](std::string m) { return m.substr(0, m.find(" at line ")); };
    EXPECT_EQ(strip(read_error<CursorStyle>(errors[0].first)), errors[0].second);
    EXPECT_EQ(strip(read_error<CameraStyle>(errors[1].first)), errors[1].second);
    EXPECT_EQ(strip(read_error<CameraStyle>(errors[2].first)), errors[2].second);
    EXPECT_EQ(strip(read_error<AudioStyle>(errors[3].first)), errors[3].second);
    EXPECT_EQ(strip(read_error<AudioStyle>(errors[4].first)), errors[4].second);

    // Six names are accepted but only two values exist: office, pop and soft become Office, while
    // mech, tactile and typewriter become Tactile. The error text above still has to list all six.
    const std::pair<const char*, KeySound> folded[] = {
        {"office", KeySound::Office}, {"pop", KeySound::Office},        {"soft", KeySound::Office},
        {"mech", KeySound::Tactile},  {"tactile", KeySound::Tactile},   {"typewriter", KeySound::Tactile},
    };
    for (auto [name, want] : folded) {
        auto a = json::from_str<AudioStyle>(std::string("{\"key_sound\": \"") + name + "\"}").value();
        EXPECT_EQ(a.key_sound, want) << name;
        AudioStyle direct;
        direct.key_sound = want;
        EXPECT_EQ(a, direct) << name;
        const std::string written = json::to_string_pretty(a);
        // Only the folded name is written, so a record read with "pop" is saved as "office" and
        // the original spelling is lost.
        EXPECT_NE(written.find(want == KeySound::Office ? "\"key_sound\": \"office\"" : "\"key_sound\": \"tactile\""),
                  std::string::npos);
    }
    // A plain enumeration may also be given as an object with the variant name as its single key
    // and null as its value. The device member below accepts the same form.
    EXPECT_EQ(json::from_str<AudioStyle>("{\"key_sound\": {\"mech\": null}}").value().key_sound, KeySound::Tactile);
    // The click sounds share some names with the key sounds but are not folded, so "soft" stays
    // Soft.
    EXPECT_EQ(json::from_str<AudioStyle>("{\"click_sound\": \"soft\"}").value().click_sound, ClickSound::Soft);
    EXPECT_EQ(json::from_str<Style>("{\"device\": {\"laptop\": null}}").value().device, DeviceFrame::Laptop);
}

TEST(Style, MemberRecordsTakeTheirOwnDefaults) {
    CursorStyle cursor = json::from_str<CursorStyle>("{}").value();
    EXPECT_EQ(cursor, CursorStyle{});
    ASSERT_TRUE(cursor.smoothing.has_value());
    EXPECT_EQ(*cursor.smoothing, (util::spring::SpringConfig{470.0, 70.0, 3.0}));
    EXPECT_FALSE(cursor.hide_idle_ms.has_value());

    // Absent and null differ for the smoothing spring.
    auto off = json::from_str<CursorStyle>("{\"smoothing\": null}").value();
    EXPECT_FALSE(off.smoothing.has_value());
    // The empty spring has to be written out as null, because a member left out would read back as
    // the default spring.
    EXPECT_NE(json::to_string_pretty(off).find("\"smoothing\": null"), std::string::npos);
    EXPECT_NE(off, CursorStyle{});
    // A spring that is given must be complete. The defaults apply to the whole member, not to
    // single numbers inside it.
    EXPECT_EQ(read_error<CursorStyle>("{\"smoothing\": {\"stiffness\": 300, \"damping\": 30}}"),
              "missing field `mass` at line 1 column 47");
    EXPECT_EQ(*json::from_str<CursorStyle>("{\"hide_idle_ms\": 2000}").value().hide_idle_ms, 2000.0);
    // For this member null and absent mean the same, because its default is already empty.
    EXPECT_FALSE(json::from_str<CursorStyle>("{\"hide_idle_ms\": null}").value().hide_idle_ms.has_value());
    // The array form: missing trailing values take their defaults, the spring included.
    auto short_cursor = json::from_str<CursorStyle>("[2, true]").value();
    EXPECT_EQ(short_cursor.size, 2.0);
    EXPECT_TRUE(short_cursor.hide);
    EXPECT_EQ(short_cursor.smoothing, CursorStyle{}.smoothing);

    auto blur = json::from_str<MotionBlur>("{\"cursor\": 0}").value();
    // Only the named member becomes 0, and the other three keep their default of 1.
    EXPECT_EQ(blur, (MotionBlur{1.0, 0.0, 1.0, 1.0}));
    EXPECT_EQ(json::from_str<Shadow>("{\"blur\": 5}").value(), (Shadow{0.75, 90.0, 25.0, 5.0}));
    EXPECT_EQ(json::from_str<Inset>("{}").value(), Inset{});
    EXPECT_EQ(json::from_str<CameraStyle>("[true]").value().hide, true);
    EXPECT_EQ(json::from_str<CameraStyle>("{}").value(), CameraStyle{});
    EXPECT_EQ(read_error<CameraStyle>("{\"size\": 1, \"size\": 2}"), "duplicate field `size` at line 1 column 18");
    // Like the spring, a position needs both coordinates once it is given.
    EXPECT_EQ(read_error<CameraStyle>("{\"position\": {\"x\": 1}}"), "missing field `y` at line 1 column 21");
    // An alpha of 128 is 0x80 and is appended as two more digits. An opaque colour is written with
    // six, so both lengths must be readable.
    CameraStyle translucent;
    translucent.border_color = Color::rgba(255, 255, 255, 128);
    EXPECT_NE(json::to_string_pretty(translucent).find("\"#ffffff80\""), std::string::npos);
    EXPECT_EQ(json::from_str<CameraStyle>(json::to_string_pretty(translucent)).value(), translucent);

    // The two records have a member of the same name with opposite defaults: captions are shown
    // unless turned off, shortcuts are not.
    EXPECT_EQ(json::from_str<CaptionStyle>("{}").value().show, true);
    EXPECT_EQ(json::from_str<ShortcutStyle>("{}").value().show, false);
    auto brand = json::from_str<Brand>("{\"logo\": null}").value();
    EXPECT_EQ(brand, Brand{});
    EXPECT_EQ(json::to_string_pretty(brand),
              "{\n  \"logo\": null,\n  \"color\": \"#ffc86b\",\n  \"background\": \"#0b0b0f\"\n}");
    // An empty object gives a card with default contents, while null gives no card at all.
    EXPECT_EQ(json::from_str<Style>("{\"intro\": {}}").value().intro, Card{});
    EXPECT_EQ(Card{}.ms, 2500.0);
    EXPECT_FALSE(json::from_str<Style>("{\"intro\": null}").value().intro.has_value());

    AudioStyle audio = json::from_str<AudioStyle>("{}").value();
    EXPECT_EQ(audio, AudioStyle{});
    EXPECT_TRUE(audio.enhance_mic && audio.duck_under_voiceover);
    EXPECT_FALSE(audio.mute_mic || audio.mute_system || audio.click_sounds || audio.key_sounds || audio.zoom_whoosh);
    // The array form again works by position, so volume has to remain the first member.
    EXPECT_EQ(json::from_str<AudioStyle>("[0.5]").value().volume, 0.5);
    EXPECT_EQ(json::from_str<AudioStyle>("{\"music\": null}").value(), AudioStyle{});
}

TEST(Style, EqualityComparesEveryMemberAsNumbers) {
    const Style base = busy_style();
    Style copy = base;
    EXPECT_EQ(copy, base);

    // Each change is applied to a fresh copy of base, so edits do not add up. The changes rely on
    // what busy_style sets: without an intro, a ripple or a gradient, the accesses below would
    // dereference an empty optional or throw from std::get.
    auto differs = [&](auto change) {
        Style other = base;
        change(other);
        return other != base;
    };
    EXPECT_TRUE(differs([](Style& s) { s.credit_ms += 1; }));
    EXPECT_TRUE(differs([](Style& s) { s.intro->subtitle += "!"; }));
    EXPECT_TRUE(differs([](Style& s) { s.audio.mute_system = true; }));
    EXPECT_TRUE(differs([](Style& s) { s.audio.music.reset(); }));
    EXPECT_TRUE(differs([](Style& s) { s.audio.duck_level = 0.2; }));
    EXPECT_TRUE(differs([](Style& s) { s.camera.zoom_scale = 0.5; }));
    // These are the default spring's numbers, but base holds no spring, so an engaged and an empty
    // optional must compare unequal.
    EXPECT_TRUE(differs([](Style& s) { s.cursor.smoothing = util::spring::SpringConfig{470.0, 70.0, 3.0}; }));
    EXPECT_TRUE(differs([](Style& s) { std::get<ClickEffect::Ripple>(s.cursor.click_effect.v).strength = 2.0; }));
    // The same two stops in another order count as a different background.
    EXPECT_TRUE(differs([](Style& s) {
        auto& stops = std::get<Background::Gradient>(s.background.v).stops;
        std::swap(stops[0], stops[1]);
    }));
    EXPECT_TRUE(differs([](Style& s) { std::get<Background::Gradient>(s.background.v).stops[0].position = 0.01; }));
    EXPECT_FALSE(differs([](Style& s) { s.padding = -0.0; }));  // 0 equals -0

    // NaN is unequal to itself, so a style holding one does not even equal itself. Code that
    // compares styles to detect a change will see one each time.
    Style nan = base;
    nan.captions.size = NAN;
    EXPECT_NE(nan, nan);
    nan = base;
    nan.audio.volume = NAN;
    EXPECT_NE(nan, nan);
    EXPECT_EQ((ClickEffect{ClickEffect::Circle{}}), (ClickEffect{ClickEffect::Circle{}}));
    // Different variants are unequal whatever their members hold.
    EXPECT_NE((Background{Background::Color{}}), (Background{Background::Gradient{}}));
    EXPECT_EQ((Background{Background::Wallpaper{"sky"}}), (Background{Background::Wallpaper{"sky"}}));
}

TEST(Style, RevealBackgroundRestoresPadding) {
    // The padding, corner and device are set on both styles before the edit. changed is the
    // expected return value, and the last two fields are what the edited style must hold after the
    // call.
    struct Case {
        const char* what;
        void (*edit)(Style&);
        double padding, corner;
        DeviceFrame device;
        bool changed;
        double want_padding, want_corner;
    };
    // Captures nothing, as it must to convert to the plain function pointer in Case.
    auto to_colour = [](Style& s) { s.background = Background{Background::Color{Color::rgba(1, 2, 3)}}; };
    // Together the rows give the rule. A changed background, background blur or shadow blur
    // restores the padding to 8 if it was 0 or less and no device frame is set. A corner radius of
    // 0 then becomes 12, while 5 or 20 is kept. Changes to the inset or the corner alone do
    // nothing, and neither does a background change with padding 5 or with a laptop frame. A NaN
    // blur counts as changed because it compares unequal.
    const Case cases[] = {
        {"no change", [](Style&) {}, 0, 0, DeviceFrame::None, false, 0, 0},
        {"colour, radius 0", to_colour, 0, 0, DeviceFrame::None, true, 8, 12},
        {"colour, radius 20", to_colour, 0, 20, DeviceFrame::None, true, 8, 20},
        {"colour, padding 5", to_colour, 5, 0, DeviceFrame::None, false, 5, 0},
        {"colour, padding -3", to_colour, -3, 0, DeviceFrame::None, true, 8, 12},
        {"colour, laptop", to_colour, 0, 0, DeviceFrame::Laptop, false, 0, 0},
        {"shadow blur", [](Style& s) { s.shadow.blur = 3; }, 0, 0, DeviceFrame::None, true, 8, 12},
        {"background blur", [](Style& s) { s.background_blur = 3; }, 0, 5, DeviceFrame::None, true, 8, 5},
        {"wallpaper id", [](Style& s) { std::get<Background::Wallpaper>(s.background.v).id = "sky"; }, 0, 0,
         DeviceFrame::None, true, 8, 12},
        {"inset only", [](Style& s) { s.inset.padding = 4; }, 0, 0, DeviceFrame::None, false, 0, 0},
        {"corner only", [](Style& s) { s.corner_radius = 30; }, 0, 0, DeviceFrame::None, false, 0, 30},
        {"NaN blur", [](Style& s) { s.background_blur = NAN; }, 0, 0, DeviceFrame::None, true, 8, 12},
    };
    for (const auto& c : cases) {
        Style old;
        old.padding = c.padding;
        old.corner_radius = c.corner;
        old.device = c.device;
        // Copied only after the row's values are set, so the edit is the sole difference between
        // the two styles.
        Style s = old;
        c.edit(s);
        EXPECT_EQ(s.reveal_background(old), c.changed) << c.what;
        EXPECT_EQ(s.padding, c.want_padding) << c.what;
        EXPECT_EQ(s.corner_radius, c.want_corner) << c.what;
    }

    // Two gradients with the same stops in another order are a change.
    Style old;
    old.padding = 0;
    old.background = Background{Background::Gradient{0, {{Color::rgba(1, 1, 1), 0}, {Color::rgba(2, 2, 2), 1}}}};
    Style s = old;
    // Refers to the stops of s, so the swap leaves old as it was.
    auto& stops = std::get<Background::Gradient>(s.background.v).stops;
    std::swap(stops[0], stops[1]);
    EXPECT_TRUE(s.reveal_background(old));
}

}  // namespace
