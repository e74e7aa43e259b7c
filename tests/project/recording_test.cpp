#include "project/recording.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

namespace json = util::json;
using namespace project::recording;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
std::string read_error(std::string_view text) {
    auto r = json::from_str<T>(text);
    return r ? "(read fine)" : r.error().message();
}

struct Case {
    const char* text;
    const char* error;  // nullptr: reads fine
};

template <typename T>
void expect_cases(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        auto r = json::from_str<T>(c->text);
        if (!c->error) {
            EXPECT_TRUE(r) << c->text << ": " << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r) << c->text;
            EXPECT_EQ(r.error().message(), c->error) << c->text;
        }
    }
}

RecordingMeta display_meta() {
    RecordingMeta m;
    m.version = 1;
    m.duration_ms = 5000;
    m.screen = {"screen.mov", 2880, 1800, 60, 0};
    m.scale = 2.0;
    m.bounds = {0, 0, 1440, 900};
    m.created_ms = 1741338301000;
    return m;
}

TEST(RecordingMeta, DisplayRecordingMatchesTheGoldenFileByteForByte) {
    const std::string golden = slurp(std::string(VELLAMOR_TEST_DATA) + "/recording_meta_display.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(json::to_string_pretty(display_meta()), golden);
    auto back = json::from_str<RecordingMeta>(golden).value();
    EXPECT_EQ(json::to_string_pretty(back), golden);
    EXPECT_FALSE(back.camera || back.mic || back.system_audio || back.app_name);
}

TEST(RecordingMeta, MissingKeysTakeDefaultsAndNullsOnlyWhereOptional) {
    auto empty = json::from_str<RecordingMeta>("{}").value();
    EXPECT_EQ(json::to_string_pretty(empty), json::to_string_pretty(RecordingMeta{}));
    EXPECT_EQ(empty.version, 0u);
    EXPECT_EQ(empty.kind, SourceKind::Display);

    auto cam = json::from_str<RecordingMeta>(R"({"camera": {}, "mic": {"file": "screen.mov"}, "fps": 30})").value();
    ASSERT_TRUE(cam.camera);
    EXPECT_EQ(cam.camera->file, "");
    EXPECT_EQ(cam.camera->width, 0u);
    ASSERT_TRUE(cam.mic);
    EXPECT_EQ(cam.mic->track, 0u);
    EXPECT_FALSE(json::from_str<RecordingMeta>(R"({"camera": null})").value().camera);

    auto arr = json::from_str<RecordingMeta>(R"([1, "window", 5000.0])").value();
    EXPECT_EQ(arr.version, 1u);
    EXPECT_EQ(arr.kind, SourceKind::Window);
    EXPECT_EQ(arr.duration_ms, 5000.0);
    EXPECT_EQ(arr.screen.file, "");

    EXPECT_EQ(json::from_str<RecordingMeta>(R"({"kind": "device", "screen": {"fps": 30}})").value().screen.fps, 30.0);
    EXPECT_EQ(json::from_str<RecordingMeta>(R"({"kind": {"area": null}})").value().kind, SourceKind::Area);

    const Case cases[] = {
        {R"({"kind": "Display"})",
         "unknown variant `Display`, expected one of `display`, `window`, `area`, `device` at line 1 column 18"},
        {R"({"mic": {"track": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {R"({"screen": {"width": 1.5}})", "invalid type: floating point `1.5`, expected u32 at line 1 column 24"},
        {R"({"bounds": {"x": 0, "y": 0, "w": 1}})", "missing field `h` at line 1 column 35"},
        {R"({"scale": null})", "invalid type: null, expected f64 at line 1 column 14"},
        {R"({"app_name": null, "created_ms": -5})", nullptr},
        {R"({"version": 1, "version": 1})", "duplicate field `version` at line 1 column 24"},
        {R"("meta")", "invalid type: string \"meta\", expected struct RecordingMeta at line 1 column 6"},
    };
    expect_cases<RecordingMeta>(std::begin(cases), std::end(cases));
}

TEST(RecordingLogs, MouseEventRequiredKeysAndArrayForm) {
    auto e = json::from_str<MouseEvent>(R"({"t": 1, "x": 2, "y": 3, "kind": "down"})").value();
    EXPECT_EQ(e.kind, MouseKind::Down);
    EXPECT_EQ(e.button, 0);
    EXPECT_EQ(e.cursor, 0u);
    auto a = json::from_str<MouseEvent>(R"([1, 2, 3, "up", 1])").value();
    EXPECT_EQ(a.button, 1);
    EXPECT_EQ(a.cursor, 0u);
    const Case cases[] = {
        {R"({"t": 1, "x": 2, "y": 3})", "missing field `kind` at line 1 column 24"},
        {R"({"t": 1, "x": 2, "y": 3, "kind": "click"})",
         "unknown variant `click`, expected one of `move`, `drag`, `down`, `up` at line 1 column 40"},
        {R"([1, 2, 3])", "invalid length 3, expected struct MouseEvent with 6 elements at line 1 column 9"},
        {R"([1, 2, 3, "move", 0, 0, 9])", "trailing characters at line 1 column 25"},
        {R"({"t": 1, "x": 2, "y": 3, "kind": "move", "button": 256})",
         "invalid value: integer `256`, expected u8 at line 1 column 54"},
        {R"({"t": 1, "x": 2, "y": 3, "kind": {"drag": null}, "cursor": 7})", nullptr},
    };
    expect_cases<MouseEvent>(std::begin(cases), std::end(cases));
}

TEST(RecordingLogs, KeyEventEveryKeyRequired) {
    auto k = json::from_str<KeyEvent>(R"({"t": 5, "code": 0, "key": "A", "mods": 3, "down": true})").value();
    EXPECT_EQ(k.mods, kModCommand | kModShift);
    EXPECT_TRUE(k.down);
    const Case cases[] = {
        {R"({"t": 5, "code": 0, "key": "A", "mods": 3})", "missing field `down` at line 1 column 42"},
        {R"({"t": 5, "code": 0, "key": "A", "mods": 3, "down": 1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 52"},
        {R"({"t": 5, "code": 0, "key": "A", "mods": 256, "down": true})",
         "invalid value: integer `256`, expected u8 at line 1 column 43"},
        {R"({"t": 5, "code": 65535, "key": "", "mods": 0, "down": false})", nullptr},
        {R"({"t": 5, "code": 65536, "key": "", "mods": 0, "down": false})",
         "invalid value: integer `65536`, expected u16 at line 1 column 22"},
        {R"([5, 49, "Space", 0])", "invalid length 4, expected struct KeyEvent with 5 elements at line 1 column 19"},
    };
    expect_cases<KeyEvent>(std::begin(cases), std::end(cases));
}

TEST(RecordingLogs, CursorImagePairsAndOptionalNames) {
    auto c = json::from_str<CursorImage>(R"({"id": 0, "hotspot": [0.5, 0.25], "size": [17, 23]})").value();
    EXPECT_FALSE(c.file);
    EXPECT_EQ(c.size, std::make_pair(17.0, 23.0));
    EXPECT_EQ(json::to_string_pretty(c),
              "{\n  \"id\": 0,\n  \"file\": null,\n  \"hotspot\": [\n    0.5,\n    0.25\n  ],\n"
              "  \"size\": [\n    17.0,\n    23.0\n  ],\n  \"system\": null\n}");
    const Case cases[] = {
        {R"({"id": 0, "file": null, "hotspot": [0, 0], "size": [1, 1], "system": "arrow"})", nullptr},
        {R"({"id": 0, "hotspot": [0.5], "size": [1, 1]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 25"},
        {R"({"id": 0, "hotspot": [0.5, 0.5, 0.5], "size": [1, 1]})", "trailing characters at line 1 column 33"},
        {R"({"id": 0, "hotspot": 1, "size": [1, 1]})",
         "invalid type: integer `1`, expected a tuple of size 2 at line 1 column 22"},
        {R"({"id": 0, "size": [1, 1]})", "missing field `hotspot` at line 1 column 25"},
        // The optional names may be left out of an object but not out of the array form.
        {R"([0, null, [0, 0], [1, 1]])",
         "invalid length 4, expected struct CursorImage with 5 elements at line 1 column 25"},
    };
    expect_cases<CursorImage>(std::begin(cases), std::end(cases));
}

TEST(RecordingLogs, WordsAndLists) {
    auto w = json::from_str<Word>("{}").value();
    EXPECT_EQ(w.start, 0.0);
    EXPECT_EQ(w.text, "");
    EXPECT_EQ(json::from_str<Word>(R"([100, 200])").value().end, 200.0);
    EXPECT_TRUE(json::from_str<std::vector<MouseEvent>>("[]").value().empty());
    EXPECT_EQ(read_error<std::vector<Word>>(R"({"start": 1})"),
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(json::to_string_pretty(std::vector<KeyEvent>{}), "[]");
    // File order is kept, equal times included.
    auto log = json::from_str<std::vector<MouseEvent>>(
                   R"([{"t": 5, "x": 1, "y": 0, "kind": "move"}, {"t": 5, "x": 2, "y": 0, "kind": "move"}])")
                   .value();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].x, 1.0);
    EXPECT_EQ(log[1].x, 2.0);
}

}  // namespace
