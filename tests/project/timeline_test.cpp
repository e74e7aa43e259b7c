/*
 * Checks how the timeline model and the export settings are read from JSON, written back and
 * compared. The typed tests feed short texts through three shared helpers: one reads a text that
 * should succeed, one runs a table of texts with their exact error messages, and one writes a
 * value and reads it back. Expected messages include line and column, so they pin down where the
 * reader stops as well as why. Defaults, object form and list form are tried for each struct with
 * its own reading test. The export settings also depend on a process-wide light switch, which
 * their test changes and puts back.
 */
#include "project/timeline.h"

#include <cmath>

#include <gtest/gtest.h>

#include "project/export_settings.h"
#include "util/env.h"

namespace {

namespace json = util::json;
using namespace project::model;
using util::geom::Rect;
using util::geom::Vec2;

// One row of a table: a text to parse and the outcome. The error is compared as a whole string, so
// a change in wording or in the reported column fails the row.
struct Case {
    const char* text;
    const char* error;  // nullptr: reads fine
};

// Parses each text as T. An unexpected failure is recorded and the loop goes on, but a text that
// wrongly parses ends the helper there, since no error exists to compare; the later rows then go
// unchecked while the calling test continues.
template <typename T>
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        auto r = json::from_str<T>(c.text);
        if (!c.error) {
            EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
}

// Returns the parsed value for use inside an expression. ASSERT macros need a function returning
// void, so a failed parse is recorded with EXPECT and a default T is handed back to let the test
// run on.
template <typename T>
T read(std::string_view text) {
    auto r = json::from_str<T>(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : T{};
}

// Written and read back: equal, and the text is stable.
template <typename T>
void expect_round_trip(const T& v) {
    // The value goes through two routes: text, and the in-memory JSON tree, which skips the text
    // parser. Writing the reread value again must give identical text. A value holding NaN can't
    // be used here, because it never equals its copy.
    const std::string text = json::to_string_pretty(v);
    auto back = json::from_str<T>(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, v) << text;
    EXPECT_EQ(json::to_string_pretty(*back), text);
    auto tree = json::from_value<T>(json::to_value(v));
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(*tree, v);
}

TEST(Slice, DefaultsFormsAndErrors) {
    EXPECT_EQ(read<Slice>("{}"), Slice{});
    // The list form gives fields by position, and fields past the end of the list keep their
    // defaults, so an empty list equals an empty object.
    EXPECT_EQ(read<Slice>("[]"), Slice{});
    EXPECT_EQ(Slice{}.speed, 1.0);
    // Unknown keys are skipped along with whatever is nested in them. Reading doesn't check ranges
    // either: an end before the start and a speed of 0 are kept as given.
    Slice se = read<Slice>(R"({"start": 100, "end": 50, "zz": {"a": [null]}, "speed": 0})");
    EXPECT_EQ(se.start, 100.0);
    EXPECT_EQ(se.end, 50.0);
    EXPECT_EQ(se.speed, 0.0);
    EXPECT_EQ(se.mic_volume, 1.0);
    // By position this is id 3, start 10 and end 20; the volumes that follow keep 1.0.
    Slice a = read<Slice>("[3, 10, 20]");
    EXPECT_EQ(a.id, 3u);
    EXPECT_EQ(a.end, 20.0);
    EXPECT_EQ(a.system_volume, 1.0);
    // Columns count from 1 and name the last character consumed when the fault is noticed. In the
    // first row the second "speed" key spans columns 14 to 20, so its closing quote is reported.
    // The list row has one element more than the eleven fields, and that extra 9 sits at column
    // 36.
    expect_cases<Slice>({
        {R"({"speed": 2, "speed": 3})", "duplicate field `speed` at line 1 column 20"},
        {R"({"id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"id": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
        {R"({"ease": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
        {R"({"speed": null})", "invalid type: null, expected f64 at line 1 column 14"},
        {"[0,0,0,1,false,1,1,0,0,false,false,9]", "trailing characters at line 1 column 36"},
        {"7", "invalid type: integer `7`, expected struct Slice at line 1 column 1"},
    });
    Slice s{5, 0, 1500.25, 1.5, true, 0.5, 0, 100, 200, true, true};
    expect_round_trip(s);
    // Fixes the written form: keys in declaration order, and floating point fields with a decimal
    // part even when whole, so the integer id is 0 but start is 0.0.
    EXPECT_EQ(json::to_string_pretty(Slice{}),
              "{\n  \"id\": 0,\n  \"start\": 0.0,\n  \"end\": 0.0,\n  \"speed\": 1.0,\n  \"ease\": false,\n"
              "  \"mic_volume\": 1.0,\n  \"system_volume\": 1.0,\n  \"fade_in_ms\": 0.0,\n  \"fade_out_ms\": 0.0,\n"
              "  \"hide_cursor\": false,\n  \"no_smoothing\": false\n}");
}

TEST(Zoom, ModesAreTaggedWithTheTypeAnywhere) {
    Zoom d = read<Zoom>("{}");
    EXPECT_EQ(d, Zoom{});
    EXPECT_EQ(d.scale, 2.0);
    EXPECT_EQ(d.snap_edges, 0.25);
    EXPECT_TRUE(d.mode.is_auto());

    // The tag may come after the data it governs, so the target has to be held until "type" has
    // been read.
    EXPECT_EQ(read<Zoom>(R"({"mode": {"target": {"x": 0.2, "y": 0.7}, "type": "manual"}})").mode,
              ZoomMode::manual({0.2, 0.7}));
    // A target given with a mode that has none is accepted but dropped: it plays no part in
    // equality and is not written back.
    Zoom auto_with_target = read<Zoom>(R"({"mode": {"type": "auto", "target": {"x": 0.2, "y": 0.7}}})");
    EXPECT_EQ(auto_with_target.mode, ZoomMode::automatic());
    EXPECT_EQ(json::to_string_pretty(auto_with_target.mode), "{\n  \"type\": \"auto\"\n}");
    // A mode may also be a list with the tag first and its content after it. The point inside can
    // itself be an object or a list of x and y.
    EXPECT_EQ(read<Zoom>(R"({"mode": ["manual", {"x": 1, "y": 0}]})").mode, ZoomMode::manual({1, 0}));
    EXPECT_EQ(read<Zoom>(R"({"mode": ["manual", [0.5, 0.25]]})").mode, ZoomMode::manual({0.5, 0.25}));
    EXPECT_EQ(read<Zoom>(R"({"mode": ["follow-mouse"]})").mode, ZoomMode::follow_mouse());
    EXPECT_EQ(read<Zoom>(R"({"mode": {"type": "follow-mouse", "zz": 1}})").mode, ZoomMode::follow_mouse());

    // The column shows when a fault is found. A repeated "type" is caught at the key, column 32,
    // but faults in the content appear only once the whole mode has been read, so the repeated
    // target is reported at the outer closing brace, column 64. In list form the lengths leave out
    // the tag: ["auto", 1] has length 1 where 0 is expected.
    expect_cases<Zoom>({
        {R"({"mode": {"type": "manual"}})", "missing field `target` at line 1 column 28"},
        {R"({"mode": {"type": "Auto"}})",
         "unknown variant `Auto`, expected one of `auto`, `manual`, `follow-mouse` at line 1 column 24"},
        {R"({"mode": {}})", "missing field `type` at line 1 column 11"},
        {R"({"mode": "auto"})", "invalid type: string \"auto\", expected internally tagged enum ZoomMode at line 1 column 15"},
        {R"({"mode": null})", "invalid type: null, expected internally tagged enum ZoomMode at line 1 column 13"},
        {R"({"mode": {"type": 3}})", "invalid type: integer `3`, expected variant identifier at line 1 column 19"},
        {R"({"mode": {"type": "auto", "type": "auto"}})", "duplicate field `type` at line 1 column 32"},
        {R"({"mode": {"type": "manual", "target": [1, 2], "target": [1, 2]}})",
         "duplicate field `target` at line 1 column 64"},
        {R"({"mode": {"type": "manual", "target": {"x": 1}}})", "missing field `y` at line 1 column 48"},
        {R"({"mode": ["auto", 1]})", "invalid length 1, expected 0 elements in sequence at line 1 column 21"},
        {R"({"mode": ["manual"]})",
         "invalid length 0, expected struct variant ZoomMode::Manual with 1 element at line 1 column 20"},
        {R"({"mode": ["manual", [1, 2], 3]})", "invalid length 2, expected 1 element in sequence at line 1 column 31"},
        {R"({"mode": []})", "missing field `type` at line 1 column 11"},
        {"[1,0,0,2,{\"type\":\"auto\"},0.25,false,false,0]", "trailing characters at line 1 column 43"},
    });

    Zoom z{7, 100, 50, 0.5, ZoomMode::manual({0.25, 0.75}), 0.1, true, true};
    expect_round_trip(z);
    // The target must be nested beside the tag inside "mode", not wrapped in an object named after
    // the variant.
    EXPECT_NE(json::to_string_pretty(z).find("\"mode\": {\n    \"type\": \"manual\",\n    \"target\": {\n"),
              std::string::npos);
    // Lists: equal length and pairwise equal; one target's y differs -> unequal.
    std::vector<Zoom> a = {Zoom{}, z}, b = a;
    EXPECT_EQ(a, b);
    // Moves y from 0.75 to 0.76 in one element, so list equality has to reach down into the mode's
    // target.
    b[1].mode = ZoomMode::manual({0.25, 0.76});
    EXPECT_NE(a, b);
    EXPECT_NE(ZoomMode::automatic(), ZoomMode::follow_mouse());
}

TEST(LayoutRange, OptionalCameraPlacement) {
    LayoutRange d = read<LayoutRange>("{}");
    EXPECT_EQ(d, LayoutRange{});
    // An absent optional is written as null instead of being left out, and the next check shows
    // that null reads back as absent.
    EXPECT_NE(json::to_string_pretty(d).find("\"camera_size\": null,\n  \"camera_position\": null\n"),
              std::string::npos);
    EXPECT_EQ(read<LayoutRange>(R"({"camera_size": null})"), d);
    // A variant without data can also be written as an object with one key, the variant name, and
    // null as its content.
    EXPECT_EQ(read<LayoutRange>(R"({"kind": {"camera-only": null}})").kind, LayoutKind::CameraOnly);
    LayoutRange a = read<LayoutRange>("[3, 1000, 4000]");
    EXPECT_EQ(a.id, 3u);
    EXPECT_EQ(a.end, 4000.0);
    EXPECT_FALSE(a.camera_size);
    // Names are case-sensitive, and a position that is given needs both coordinates. The last row
    // must succeed: a negative end is not refused, and the whole number 3 is accepted for an
    // optional floating point size.
    expect_cases<LayoutRange>({
        {R"({"kind": "Screen"})",
         "unknown variant `Screen`, expected one of `both`, `screen-only`, `camera-only` at line 1 column 17"},
        {R"({"camera_position": {"x": 0.2}})", "missing field `y` at line 1 column 30"},
        {"[0, 0, 0, \"both\", null, null, 1]", "trailing characters at line 1 column 31"},
        {R"({"end": -5, "camera_size": 3})", nullptr},
    });
    LayoutRange with{4, 10, 5, LayoutKind::Both, 3.0, Vec2{0.1, 0.9}};
    expect_round_trip(with);
    // A value that is present differs from one that is absent, even when all other fields match.
    LayoutRange without = with;
    without.camera_size.reset();
    EXPECT_NE(with, without);
}

TEST(Mask, DabsAreThirtyTwoBitTriples) {
    Mask d = read<Mask>("{}");
    EXPECT_EQ(d, Mask{});
    EXPECT_EQ(d.rect, (Rect{0.35, 0.35, 0.3, 0.3}));
    EXPECT_EQ(d.amount, 16.0);
    EXPECT_NE(json::to_string_pretty(d).find("\"dabs\": [],\n"), std::string::npos);
    EXPECT_EQ(read<Mask>(R"({"kind": {"brush": null}})").kind, MaskKind::Brush);

    Mask m = read<Mask>(R"({"dabs": [[0.5, 0.5, 0.05], [0.52, 0.1, 0.05]]})");
    ASSERT_EQ(m.dabs.size(), 2u);
    // Compared with the float literal on purpose: 0.1f and the double 0.1 are different numbers,
    // so this holds only if the dab is stored in 32 bits.
    EXPECT_EQ(m.dabs[1][1], 0.1f);
    // Dabs must be written with the short decimals of a 32-bit float. Widened to double first,
    // 0.52f would come out as about 0.51999998.
    const std::string text = json::to_string_pretty(m);
    EXPECT_NE(text.find("      0.52,\n      0.1,\n      0.05\n"), std::string::npos) << text;

    // A dab needs exactly three numbers: two give a length error, and a fourth is reported as
    // trailing characters where it stands, column 28. A rect that is given must be complete too;
    // its missing parts are not filled from the default rect.
    expect_cases<Mask>({
        {R"({"rect": {"x": 0, "y": 0, "w": 1}})", "missing field `h` at line 1 column 33"},
        {R"({"kind": "Blur"})",
         "unknown variant `Blur`, expected one of `blur`, `pixelate`, `highlight`, `brush` at line 1 column 15"},
        {R"({"dabs": [[0.5, 0.5]]})", "invalid length 2, expected an array of length 3 at line 1 column 19"},
        {R"({"dabs": [[0.5, 0.5, 0.05, 1]]})", "trailing characters at line 1 column 28"},
        {R"({"dabs": [[0.5, null, 0.05]]})", "invalid type: null, expected f32 at line 1 column 20"},
        {R"({"dabs": [5]})", "invalid type: integer `5`, expected an array of length 3 at line 1 column 11"},
        {R"({"dabs": null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {"[4, 0, 2500, \"blur\", [0,0,1,1], 1, 1, [], 0.1, 9]", "trailing characters at line 1 column 48"},
    });
    Mask a = read<Mask>("[4, 0, 2500]");
    EXPECT_EQ(a.id, 4u);
    EXPECT_EQ(a.end, 2500.0);
    EXPECT_EQ(a.brush, 0.05);

    Mask h;
    h.kind = MaskKind::Highlight;
    h.amount = 0.6;
    h.dabs = {{0.1f, 0.2f, 0.3f}};
    expect_round_trip(h);
    Mask h2 = h;
    // Changes one number of one dab, so equality must compare the contents of the dabs and not
    // just how many there are.
    h2.dabs[0][2] = 0.31f;
    EXPECT_NE(h, h2);
}

TEST(Callout, ColourAndKinds) {
    Callout d = read<Callout>("{}");
    EXPECT_EQ(d, Callout{});
    EXPECT_EQ(d.color.hex(), "#ff455e");
    EXPECT_EQ(d.step, 1u);
    const std::string text = json::to_string_pretty(d);
    EXPECT_NE(text.find("\"kind\": \"arrow\""), std::string::npos);
    EXPECT_NE(text.find("\"color\": \"#ff455e\",\n  \"width\": 7.0\n"), std::string::npos);
    // Eight digits carry alpha and keep it when written, while the default colour above is written
    // with six.
    EXPECT_EQ(read<Callout>(R"({"color": "#ff455e80"})").color.hex(), "#ff455e80");
    Callout a = read<Callout>("[7, 1500]");
    EXPECT_EQ(a.id, 7u);
    EXPECT_EQ(a.start, 1500.0);
    EXPECT_EQ(a.width, 7.0);
    // 4294967296 is 2 to the power 32, one more than a u32 can hold, so it is refused rather than
    // wrapped to 0. The last row reads fine: "width" takes a whole number and "end" may be
    // negative.
    expect_cases<Callout>({
        {R"({"kind": "Arrow"})", "unknown variant `Arrow`, expected one of `arrow`, `box`, `step` at line 1 column 16"},
        {R"({"color": "red"})", "bad colour \"red\" at line 1 column 16"},
        {R"({"color": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
        {R"({"step": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"step": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"text": null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"kind": {"step": null}, "width": 3, "end": -1})", nullptr},
    });
    Callout w = d, w2 = d;
    // Equality has no tolerance: a difference of 0.000001 in the width is enough.
    w2.width = 7.000001;
    EXPECT_NE(w, w2);
    Callout n = d;
    // NaN never equals itself, so a callout holding it differs even from its own copy.
    n.start = NAN;
    Callout copy = n;
    EXPECT_NE(n, copy);
    // The quotes in the text must survive escaping, and the two negative numbers must keep their
    // signs.
    Callout full{9, 10, 20, CalloutKind::Step, {0.1, 0.2, -0.3, -0.4}, 3, "Click \"here\"", project::model::Color::rgba(1, 2, 3, 4), 2.5};
    expect_round_trip(full);
}

TEST(VoiceOver, DefaultsAndForms) {
    VoiceOver d = read<VoiceOver>("{}");
    EXPECT_EQ(d, VoiceOver{});
    EXPECT_EQ(d.volume, 1.0);
    // The list stops after the third field, so the volume, which is the fifth, stays at 1.0.
    VoiceOver a = read<VoiceOver>(R"([4, "voiceover-1741338301000.m4a", 2000])");
    EXPECT_EQ(a.id, 4u);
    EXPECT_EQ(a.file, "voiceover-1741338301000.m4a");
    EXPECT_EQ(a.start, 2000.0);
    EXPECT_EQ(a.volume, 1.0);
    expect_cases<VoiceOver>({
        {R"({"file": null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {"[1, \"a\", 0, 0, 1, 2]", "trailing characters at line 1 column 19"},
        {"true", "invalid type: boolean `true`, expected struct VoiceOver at line 1 column 4"},
    });
    VoiceOver v{2, "voiceover-5.m4a", 1500, 3000, 0.999};
    expect_round_trip(v);
    VoiceOver louder = v;
    louder.volume = 1.0;
    EXPECT_NE(v, louder);
}

TEST(Timeline, ListsCounterAndEquality) {
    Timeline d = read<Timeline>("{}");
    EXPECT_EQ(d, Timeline{});
    // Empty lists are written out rather than omitted, so a default timeline still shows its full
    // set of keys.
    EXPECT_EQ(json::to_string_pretty(d),
              "{\n  \"slices\": [],\n  \"zooms\": [],\n  \"layouts\": [],\n  \"masks\": [],\n  \"callouts\": [],\n"
              "  \"voiceovers\": [],\n  \"next_id\": 0\n}");
    Timeline only_masks = read<Timeline>(R"({"masks": [{"id": 2}, {"id": 3}]})");
    EXPECT_EQ(only_masks.masks.size(), 2u);
    EXPECT_TRUE(only_masks.slices.empty());
    Timeline a = read<Timeline>("[[], [], [], [], [], [], 12]");
    EXPECT_EQ(a.next_id, 12u);
    EXPECT_TRUE(read<Timeline>(R"({"zooms": []})").zooms.empty());
    // Lists may be missing or empty but not null. The last row shows that a fault deep inside an
    // element stops the whole timeline from being read, with the column pointing at the bad value
    // itself.
    expect_cases<Timeline>({
        {R"({"zooms": null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"next_id": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        {R"({"next_id": 2.5})", "invalid type: floating point `2.5`, expected u64 at line 1 column 15"},
        {"[[], [], [], [], [], [], 12, 0]", "trailing characters at line 1 column 30"},
        {R"({"slices": [{}, {"ease": 2}]})", "invalid type: integer `2`, expected a boolean at line 1 column 26"},
    });

    // The counter goes up first, then the new object takes its value.
    Timeline t;
    // From 3, the first call raises the counter to 4 and returns 4. Clearing the zooms doesn't
    // lower it, so the next call gives 5 and the id of a deleted object is not handed out again.
    t.next_id = 3;
    Zoom z;
    z.id = t.take_id();
    t.zooms.push_back(z);
    EXPECT_EQ(z.id, 4u);
    EXPECT_EQ(t.next_id, 4u);
    t.zooms.clear();
    EXPECT_EQ(t.next_id, 4u);
    EXPECT_EQ(t.take_id(), 5u);

    // Puts at least one object in each list, with ids 1 to 7 used once each. The counter is 7, the
    // last id handed out, so the next object would get 8.
    Timeline full;
    full.slices = {Slice{1, 0, 1000}};
    full.zooms = {Zoom{2, 10, 20, 2, ZoomMode::follow_mouse()}};
    full.layouts = {LayoutRange{3, 0, 5, LayoutKind::ScreenOnly, std::nullopt, std::nullopt}};
    full.masks = {Mask{}, Mask{}};
    full.masks[0].id = 4;
    full.masks[1].id = 5;
    full.masks[1].kind = MaskKind::Pixelate;
    full.callouts = {Callout{}};
    full.callouts[0].id = 6;
    full.callouts[0].text = "x";
    full.voiceovers = {VoiceOver{7, "voiceover-1.m4a"}};
    full.next_id = 7;
    expect_round_trip(full);
    Timeline copy = full;
    EXPECT_EQ(copy, full);
    // The counter takes part in equality, so two timelines with the same objects still differ if
    // one has handed out more ids.
    Timeline counter = full;
    counter.next_id = 8;
    EXPECT_NE(counter, full);
    Timeline swapped = full;
    // The order of a list counts: the same two masks in swapped places make a different timeline.
    std::swap(swapped.masks[0], swapped.masks[1]);
    EXPECT_NE(swapped, full);
}

TEST(ExportSettings, DefaultsFollowTheLightSwitchAtReadTime) {
    // The switch outlives this test, so its old value is kept and put back before the first check
    // on the results. The reads in between don't return early, so the restore is reached even if
    // one fails to parse.
    const bool was = util::light();
    util::set_light_for_testing(true);
    ExportSettings light = read<ExportSettings>("{}");
    // A rate in the text wins over the switch: 24 stays 24 in both states, while a missing rate
    // becomes 30 in light mode and 60 otherwise.
    auto kept_light = read<ExportSettings>(R"({"fps": 24})");
    util::set_light_for_testing(false);
    ExportSettings full = read<ExportSettings>("{}");
    auto kept_full = read<ExportSettings>(R"({"fps": 24})");
    util::set_light_for_testing(was);
    EXPECT_EQ(light.fps, 30u);
    EXPECT_EQ(full.fps, 60u);
    EXPECT_EQ(kept_light.fps, 24u);
    EXPECT_EQ(kept_full.fps, 24u);

    EXPECT_EQ(full.format, ExportFormat::Mp4);
    EXPECT_EQ(full.quality, Quality::Social);
    EXPECT_EQ(full.codec, Codec::H264);
    EXPECT_TRUE(full.gif_loop);
    EXPECT_FALSE(full.target_mb);
    EXPECT_EQ(json::to_string_pretty(full),
              "{\n  \"format\": \"mp4\",\n  \"height\": 0,\n  \"fps\": 60,\n  \"quality\": \"social\",\n"
              "  \"codec\": \"h264\",\n  \"gif_loop\": true,\n  \"target_mb\": null\n}");

    // With two variants the message says "`mp4` or `gif`"; with three or more it says "one of". In
    // the [1] row the first position is the format, and a number can't begin a variant, hence
    // "expected value" at column 2.
    expect_cases<ExportSettings>({
        {R"({"format": "mov"})", "unknown variant `mov`, expected `mp4` or `gif` at line 1 column 16"},
        {R"({"quality": "web_low"})",
         "unknown variant `web_low`, expected one of `studio`, `social`, `web`, `web-low` at line 1 column 21"},
        {R"({"codec": "H264"})", "unknown variant `H264`, expected one of `h264`, `hevc`, `prores` at line 1 column 16"},
        {R"({"height": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"height": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"gif_loop": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        {R"({"codec": {"prores": null}, "quality": "web-low"})", nullptr},
        {R"([1])", "expected value at line 1 column 2"},
    });
    // A target of 0 is a value that is present, so it must not be folded into the null default.
    ExportSettings zero = read<ExportSettings>(R"({"target_mb": 0})");
    ASSERT_TRUE(zero.target_mb);
    EXPECT_EQ(*zero.target_mb, 0u);
    EXPECT_NE(zero, full);
    ExportSettings gif = full, gif2 = full;
    gif.format = gif2.format = ExportFormat::Gif;
    // The codec counts in equality even when both settings export a GIF.
    gif2.codec = Codec::Hevc;
    EXPECT_NE(gif, gif2);
    // Each field differs from its default, so one that was skipped in writing or reading would
    // come back changed and fail.
    ExportSettings any{ExportFormat::Gif, 1080, 24, Quality::WebLow, Codec::Prores, false, 25};
    expect_round_trip(any);
}

}  // namespace
