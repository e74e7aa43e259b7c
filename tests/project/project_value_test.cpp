#include "project/project_value.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/style_tree.h"
#include "util/json.h"
#include "util/json_tree.h"
#include "test_support/json_checks.h"

namespace {

namespace json = util::json;
using namespace project::model;

using test_support::sorted_everywhere;

Project sample_project() {
    Project p;
    p.id = "abc";
    p.name = "Demo";
    p.created_ms = -5;
    p.updated_ms = 1700000000000;
    p.style.padding = 0;
    p.style.background = Background{Background::Image{"assets/bg.png"}};
    Zoom z;
    z.id = p.timeline.take_id();
    z.start = 100;
    z.end = 900;
    z.mode = ZoomMode::manual({0.25, 0.75});
    p.timeline.zooms.push_back(z);
    return p;
}

TEST(ProjectValue, ConvertsToASortedTreeAndBack) {
    const Project def;
    const json::Value t = project_to_value(def);
    ASSERT_TRUE(t.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, _] : t.as_object()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"created_ms", "export", "id", "name", "style", "timeline",
                                              "updated_ms", "version"}));
    EXPECT_TRUE(sorted_everywhere(t));
    EXPECT_EQ(project_from_value(t).value(), def);
    // The style member is the style's own tree.
    json::Object put;
    put_style(put, def.style);
    EXPECT_EQ(*t.as_object().find("style"), *put.find("style"));

    const Project p = sample_project();
    EXPECT_EQ(project_from_value(project_to_value(p)).value(), p);
    EXPECT_EQ(*project_to_value(p).as_object().find("created_ms"), json::Value::from_i64(-5));
}

TEST(ProjectValue, ReadingRules) {
    Project named;
    named.name = "Only the name";
    EXPECT_EQ(project_from_value(json::parse_tree(R"({"name": "Only the name"})").value()).value(), named);

    EXPECT_EQ(project_from_value(json::parse_tree(R"({"version": 1.0})").value()).error().message(),
              "invalid type: floating point `1.0`, expected u32");
    EXPECT_EQ(project_from_value(json::Value("p")).error().message(),
              "invalid type: string \"p\", expected struct Project");

    // Nine values for eight members.
    const json::Value t = project_to_value(Project{});
    json::Array nine;
    for (const char* key : {"version", "id", "name", "created_ms", "updated_ms", "style", "timeline", "export"})
        nine.push_back(*t.as_object().find(key));
    EXPECT_EQ(project_from_value(json::Value(nine)).value(), Project{});
    nine.emplace_back();  // a ninth, null element
    EXPECT_EQ(project_from_value(json::Value(nine)).error().message(),
              "invalid length 9, expected fewer elements in array");
}

TEST(ProjectValue, MergingAPartialProject) {
    const Project p = sample_project();

    Project want = p;
    want.style.padding = 30;
    EXPECT_EQ(merge_project_json(p, R"({"style": {"padding": 30}})").value(), want);

    want = p;
    want.name = "Renamed";
    want.style.background = Background{Background::Color{Color::rgba(0x12, 0x34, 0x56)}};
    EXPECT_EQ(merge_project_json(p, R"({"name": "Renamed", "style": {"background": {"type": "color",
                                         "color": "#123456"}}, "unknown": [1]})")
                  .value(),
              want);

    // The zoom list is an array: replaced whole.
    want = p;
    want.timeline.zooms.clear();
    EXPECT_EQ(merge_project_json(p, R"({"timeline": {"zooms": []}})").value(), want);

    const std::pair<const char*, const char*> errors[] = {
        {"5", "invalid type: integer `5`, expected struct Project"},
        {"[1.0]", "invalid type: floating point `1.0`, expected u32"},
        {R"({"style": {"background": {"type": "gradient", "angle": 45}}})", "missing field `stops`"},
        {R"({"style": null})", "invalid type: unit value, expected struct Style"},
        {R"({"style": {"padding": 1},})", "trailing comma at line 1 column 26"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (auto [text, want_error] : errors) {
        auto r = merge_project_json(p, text);
        EXPECT_EQ(r ? "(no error)" : r.error().message(), want_error) << text;
    }
}

}  // namespace
