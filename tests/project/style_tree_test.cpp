/*
 * Checks the conversion between a Style and a generic JSON tree, in both directions, and the
 * merging of a patch text into a loaded style. The tree reader is held to nearly the same rules as
 * the text reader, but its messages carry no position and call null a unit value. tree and
 * tree_error prepare the inputs, so each case can be written as JSON text. The patch tests build
 * on the reading rules: a merged style still has to pass them, and this decides whether a patch is
 * accepted.
 */
#include "project/style_tree.h"
#include "test_support/json_checks.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace json = util::json;
using namespace project::model;

// The parse result is unwrapped directly, so the text passed in has to be valid JSON.
json::Value tree(std::string_view text) { return json::parse_tree(text).value(); }

// The text is parsed before the conversion starts, so a message returned here comes from from_tree
// and not from the parser.
std::string tree_error(std::string_view text) {
    auto r = from_tree<Style>(tree(text));
    return r ? "(no error)" : r.error().message();
}

using test_support::sorted_everywhere;

TEST(StyleTree, DefaultStyleConvertsAndReadsBack) {
    const json::Value t = to_tree(Style{});
    ASSERT_TRUE(t.is_object());
    // Members without a value count as well: the two cards are present as null, not left out.
    EXPECT_EQ(t.as_object().size(), 25u);
    EXPECT_TRUE(sorted_everywhere(t));
    EXPECT_EQ(*t.as_object().find("background"), tree(R"({"id": "aurora", "type": "wallpaper"})"));
    EXPECT_TRUE(t.as_object().find("intro")->is_null());
    EXPECT_TRUE(t.as_object().find("outro")->is_null());
    // The keys are listed here in an order that is not sorted, yet the trees must compare equal.
    EXPECT_EQ(*t.as_object().find("brand"), tree(R"({"logo": null, "color": "#ffc86b", "background": "#0b0b0f"})"));
    EXPECT_EQ(*t.as_object().find("padding"), json::Value::from_f64(10.0));
    EXPECT_EQ(from_tree<Style>(t).value(), Style{});

    // The same members as the file form: parsing the file text gives the same tree.
    EXPECT_EQ(json::parse_tree(json::to_string_pretty(Style{})).value(), t);

    CameraStyle half;
    // The alpha of 128 appears as the final "80". The opaque default below is written without
    // alpha digits.
    half.border_color = Color::rgba(1, 2, 3, 128);
    EXPECT_EQ(*to_tree(half).as_object().find("border_color"), json::Value("#01020380"));
    EXPECT_EQ(*to_tree(CameraStyle{}).as_object().find("border_color"), json::Value("#ffffff"));

    Style put;
    put.padding = 3;
    json::Object project;
    // The style entry starts with a value of the wrong type to show that put_style replaces it.
    // The size stays 2, so no second entry is added beside "name".
    project.set("style", json::Value(true));
    project.set("name", json::Value("x"));
    put_style(project, put);
    EXPECT_EQ(project.size(), 2u);
    EXPECT_EQ(from_tree<Style>(*project.find("style")).value(), put);
}

TEST(StyleTree, ReadsWithDefaultsAndSkipsUnknownMembers) {
    EXPECT_EQ(from_tree<Style>(tree("{}")).value(), Style{});
    EXPECT_EQ(from_tree<Style>(tree("[]")).value(), Style{});

    Style padded;
    padded.padding = 0;
    // Unknown members are skipped whatever they contain, nested values and null included.
    // "paddings" must not be taken for "padding".
    EXPECT_EQ(from_tree<Style>(tree(R"({"padding": 0, "paddings": {"a": [null]}, "zz": null})")).value(), padded);

    // Integers in the tree are accepted for floating-point members, and 10 and 12 equal the
    // defaults.
    Style ints = from_tree<Style>(tree(R"({"padding": 10, "corner_radius": 12})")).value();
    EXPECT_EQ(ints, Style{});

    // An array shorter than the record fills its leading members, here only the first of the
    // shadow, and the rest take their defaults.
    Style shadow = from_tree<Style>(tree(R"({"shadow": [0.5]})")).value();
    EXPECT_EQ(shadow.shadow, (Shadow{0.5, 90.0, 25.0, 20.0}));

    Style aspect = from_tree<Style>(tree(R"({"aspect": {"type": "ratio", "w": 16, "h": 9}})")).value();
    EXPECT_EQ(aspect.aspect, (Aspect{Aspect::Ratio{16, 9}}));
    EXPECT_EQ(from_tree<Style>(tree(R"({"aspect": ["ratio", 16, 9]})")).value(), aspect);

    Style colour =
        from_tree<Style>(tree(R"({"background": {"type": "color", "color": "#ff455e", "id": "aurora"}})")).value();
    EXPECT_EQ(colour.background, (Background{Background::Color{Color::rgba(0xff, 0x45, 0x5e)}}));

    Style none = from_tree<Style>(tree(R"({"cursor": {"click_effect": {"type": "none", "strength": 2}}})")).value();
    // The strength is dropped because "none" has no members, so the result equals the default
    // style.
    EXPECT_EQ(none, Style{});

    Style keys = from_tree<Style>(tree(R"({"audio": {"key_sound": "mech"}})")).value();
    EXPECT_EQ(keys.audio.key_sound, KeySound::Tactile);
    // The folded value is written under its own name, so "mech" comes back as "tactile".
    EXPECT_EQ(*to_tree(keys.audio).as_object().find("key_sound"), json::Value("tactile"));
    EXPECT_EQ(from_tree<Style>(tree(R"({"audio": {"key_sound": "soft"}})")).value().audio.key_sound, KeySound::Office);

    EXPECT_EQ(from_tree<Style>(tree(R"({"device": {"laptop": null}})")).value().device, DeviceFrame::Laptop);
    EXPECT_FALSE(from_tree<Style>(tree(R"({"intro": null})")).value().intro.has_value());
    EXPECT_EQ(from_tree<Style>(tree(R"({"intro": {}})")).value().intro, Card{});
    EXPECT_FALSE(from_tree<Style>(tree(R"({"cursor": {"smoothing": null}})")).value().cursor.smoothing.has_value());
    EXPECT_EQ(from_tree<Style>(tree(R"({"cursor": {}})")).value().cursor.smoothing, CursorStyle{}.smoothing);
    // The colour reader accepts a doubled # and upper-case digits, so this equals the default
    // brand colour.
    EXPECT_EQ(from_tree<Style>(tree(R"({"brand": {"color": "##FFC86B"}})")).value(), Style{});

    Style stops = from_tree<Style>(
                      tree(R"({"background": {"type": "gradient", "angle": 45, "stops": [["#ff455e", 0], ["#ffffff", 1]]}})"))
                      .value();
    // Refers into stops, so that variable has to stay alive while g is used.
    const auto& g = std::get<Background::Gradient>(stops.background.v);
    EXPECT_EQ(g.stops.size(), 2u);
    EXPECT_EQ(g.stops[0], (GradientStop{Color::rgba(0xff, 0x45, 0x5e), 0.0}));
}

TEST(StyleTree, ErrorTable) {
    // A record given as an array may be shorter than its members but not longer: 5 values are too
    // many for a shadow and 12 for a cursor. Tagged values are stricter and need the exact number,
    // so ["ratio", 16] fails with length 1, not counting the tag. The object form of an
    // enumeration needs exactly one key, and its value must be null. Quotes, backslashes and line
    // breaks in a bad colour are escaped in the message.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "invalid type: unit value, expected struct Style"},
        {"5", "invalid type: integer `5`, expected struct Style"},
        {R"({"shadow": [1, 2, 3, 4, 5]})", "invalid length 5, expected fewer elements in array"},
        {R"({"cursor": [1.5, false, "system", null, 0.5, 0, null, null, 0, 500, {"type": "none"}, 1]})",
         "invalid length 12, expected fewer elements in array"},
        {R"({"shadow": null})", "invalid type: unit value, expected struct Shadow"},
        {R"({"padding": null})", "invalid type: unit value, expected f64"},
        {R"({"auto_reframe": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"aspect": {"type": "ratio", "w": 16.0, "h": 9}})", "invalid type: floating point `16.0`, expected u32"},
        {R"({"aspect": {"type": "ratio", "w": -1, "h": 9}})", "invalid value: integer `-1`, expected u32"},
        {R"({"aspect": {"type": "ratio", "w": 16}})", "missing field `h`"},
        {R"({"aspect": ["ratio", 16]})", "invalid length 1, expected struct variant Aspect::Ratio with 2 elements"},
        {R"({"aspect": ["ratio", 16, 9, 1]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"aspect": []})", "missing field `type`"},
        {R"({"aspect": {"w": 1}})", "missing field `type`"},
        {R"({"aspect": {"type": null}})", "invalid type: unit value, expected variant identifier"},
        {R"({"aspect": [7]})", "invalid type: integer `7`, expected variant identifier"},
        {R"({"background": {"type": "gradient", "angle": 45}})", "missing field `stops`"},
        {R"({"background": {"type": "Color", "color": "#000000"}})",
         "unknown variant `Color`, expected one of `wallpaper`, `gradient`, `color`, `image`"},
        {R"({"background": "aurora"})", "invalid type: string \"aurora\", expected internally tagged enum Background"},
        {R"({"background": {"type": "gradient", "angle": 0, "stops": [["#ff455e"]]}})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"background": {"type": "gradient", "angle": 0, "stops": [["#ff455e", 0, 1]]}})",
         "invalid length 3, expected 2 elements in sequence"},
        {R"({"background": {"type": "gradient", "angle": 0, "stops": [5]}})",
         "invalid type: integer `5`, expected a tuple of size 2"},
        {R"({"background": {"type": "gradient", "angle": 0, "stops": null}})",
         "invalid type: unit value, expected a sequence"},
        {R"({"cursor": {"click_effect": ["none", 1]}})", "invalid length 1, expected 0 elements in sequence"},
        {R"({"cursor": {"click_effect": "none"}})",
         "invalid type: string \"none\", expected internally tagged enum ClickEffect"},
        {R"({"cursor": {"click_effect": ["ripple"]}})",
         "invalid length 0, expected struct variant ClickEffect::Ripple with 1 element"},
        {R"({"cursor": {"smoothing": {"stiffness": 300, "damping": 30}}})", "missing field `mass`"},
        {R"({"audio": {"key_sound": "Mech"}})",
         "unknown variant `Mech`, expected one of `office`, `pop`, `soft`, `mech`, `tactile`, `typewriter`"},
        {R"({"device": {"laptop": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"device": {}})", "invalid value: map, expected map with a single key"},
        {R"({"device": {"laptop": null, "phone": null}})", "invalid value: map, expected map with a single key"},
        {R"({"device": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"device": "Phone"})", "unknown variant `Phone`, expected one of `none`, `laptop`, `phone`, `tablet`"},
        {R"({"brand": {"color": "#fff"}})", "bad colour \"#fff\""},
        {R"({"brand": {"color": "a\"b\\c\nd"}})", "bad colour \"a\\\"b\\\\c\\nd\""},
        {R"({"brand": {"color": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"intro": {"title": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"camera": {"position": {"x": 1}}})", "missing field `y`"},
        // The first fault in key order wins: "aspect" sorts before "padding".
        {R"({"padding": "10", "aspect": 5})", "invalid type: integer `5`, expected internally tagged enum Aspect"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(tree_error(text), want) << text;

    // A number that is not finite is written as null and then refused where required.
    Style nan;
    nan.padding = NAN;
    nan.cursor.hide_idle_ms = INFINITY;
    json::Value t = to_tree(nan);
    EXPECT_TRUE(t.as_object().find("padding")->is_null());
    EXPECT_EQ(from_tree<Style>(t).error().message(), "invalid type: unit value, expected f64");
    // With the padding finite again, only the infinite hide_idle_ms is left. It is optional, so
    // its null reads as empty and the value is lost without an error.
    nan.padding = 1;
    Style back = from_tree<Style>(to_tree(nan)).value();
    EXPECT_FALSE(back.cursor.hide_idle_ms.has_value());
}

TEST(StyleTree, PatchMergesIntoTheStyle) {
    // The values differ from the defaults on purpose. Otherwise a patch that reset the unnamed
    // members could not be told from one that keeps them.
    Style loaded;
    loaded.padding = 4;
    loaded.shadow = Shadow{0.1, 10, 2, 3};
    loaded.background = Background{Background::Gradient{
        30, {{Color::rgba(1, 1, 1), 0}, {Color::rgba(2, 2, 2), 0.5}, {Color::rgba(3, 3, 3), 1}}}};
    loaded.intro = Card{"Hi", "", 900};

    // Only the named member changes; the others keep the loaded values, not the defaults.
    Style want = loaded;
    want.padding = 30;
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": {"padding": 30}})").value(), want);

    // An array replaces the loaded array whole.
    want = loaded;
    std::get<Background::Gradient>(want.background.v).stops = {{Color::rgba(9, 9, 9), 0.25}};
    // The patch names neither type nor angle. Both come from the loaded gradient, so the angle
    // stays 30 while three stops become one.
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": {"background": {"stops": [["#090909", 0.25]]}}})").value(), want);

    // A record given as an array replaces the loaded record: the rest from the defaults.
    want = loaded;
    // Only 0.5 comes from the patch. The loaded 10, 2 and 3 give way to the defaults 90, 25 and
    // 20, whereas an object with one member would have kept them.
    want.shadow = Shadow{0.5, 90, 25, 20};
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": {"shadow": [0.5]}})").value(), want);

    // Null sets null: no intro card; a required number refuses it.
    want = loaded;
    want.intro.reset();
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": {"intro": null}})").value(), want);
    // The null is merged like any other value and refused only when the result is read as a Style.
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": {"padding": null}})").error().message(),
              "invalid type: unit value, expected f64");

    // Objects merge member by member, so a tag change keeps the old members.
    Style wall;
    want = wall;
    want.background = Background{Background::Color{Color::rgba(0x12, 0x34, 0x56)}};
    // The merged background still holds the wallpaper's id beside the new tag and colour, and the
    // reader skips it.
    EXPECT_EQ(apply_style_patch(wall, R"({"style": {"background": {"type": "color", "color": "#123456"}}})").value(),
              want);
    // The loaded wallpaper has no stops to carry over, so changing the tag to gradient fails
    // unless the patch brings them.
    EXPECT_EQ(
        apply_style_patch(wall, R"({"style": {"background": {"type": "gradient", "angle": 45}}})").error().message(),
        "missing field `stops`");

    // Keys the project does not know are added and then skipped; a repeated key's last value counts.
    EXPECT_EQ(apply_style_patch(loaded, R"({"theme": 1, "style": {"zzz": [1], "padding": 1, "padding": 4}})").value(),
              loaded);

    // The three failures arise at different stages: a patch that is not an object, text that ends
    // too early, and a number that takes the place of the whole style. Only the parser's message
    // carries a position, and column 10 is the last character of the text.
    EXPECT_EQ(apply_style_patch(loaded, "5").error().message(), "invalid type: integer `5`, expected struct Project");
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": )").error().message(),
              "EOF while parsing a value at line 1 column 10");
    EXPECT_EQ(apply_style_patch(loaded, R"({"style": 1})").error().message(),
              "invalid type: integer `1`, expected struct Style");
}

}  // namespace
