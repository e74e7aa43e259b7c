/*
 * Pins down what parse_tree builds from text and how merge folds one tree into another. Key order
 * is read through keys(), which follows the object's own iteration, while whole trees are compared
 * with ==. The expected merge results are parsed from text too, so those cases lean on the parsing
 * checked first.
 */
#include "util/json_tree.h"

#include <gtest/gtest.h>

#include "util/json.h"

namespace {

namespace json = util::json;

std::vector<std::string> keys(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.as_object()) out.push_back(k);
    return out;
}

TEST(JsonTree, ParsedObjectsAreSortedAndTheLastRepeatWins) {
    json::Value t = json::parse_tree(R"({"b": 1, "a": {"z": 1, "y": [{"d": 1, "c": 2}]}, "b": 2, "B": 0})").value();
    // Byte order, not alphabetical order: B is 0x42 and sorts before a, 0x61.
    EXPECT_EQ(keys(t), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(*t.as_object().find("b"), json::Value::from_u64(2));
    const json::Value& a = *t.as_object().find("a");
    EXPECT_EQ(keys(a), (std::vector<std::string>{"y", "z"}));
    // Sorting must also reach an object nested inside an array.
    EXPECT_EQ(keys(a.as_object().find("y")->as_array()[0]), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(json::parse_tree("[1,").error().message(), "EOF while parsing a value at line 1 column 3");
}

TEST(JsonTree, MergeIsDeepForObjectsOnly) {
    struct Case {
        const char *base, *patch, *want;
    };
    // Only an object patched onto an object merges key by key; in the other pairings the patch
    // replaces the base. A null patch value is stored and does not delete the key.
    const Case cases[] = {
        {R"({"a": 1, "b": {"c": 1, "d": 2}})", R"({"b": {"d": 3, "e": 4}})", R"({"a": 1, "b": {"c": 1, "d": 3, "e": 4}})"},
        {R"({"a": [1, 2, 3]})", R"({"a": [9]})", R"({"a": [9]})"},
        {R"({"a": {"x": 1}})", R"({"a": null})", R"({"a": null})"},
        {R"({"a": {"x": 1}})", R"({"a": [1]})", R"({"a": [1]})"},
        {R"({"a": 1})", R"([1, 2])", R"([1, 2])"},
        {R"({"a": 1})", R"(5)", R"(5)"},
        {R"([1])", R"({"a": 1})", R"({"a": 1})"},
        {R"({"a": 1})", R"({})", R"({"a": 1})"},
        {R"({"m": 1})", R"({"a": {"n": 1}, "z": 0})", R"({"a": {"n": 1}, "m": 1, "z": 0})"},
    };
    for (const auto& c : cases) {
        json::Value base = json::parse_tree(c.base).value();
        json::merge(base, json::parse_tree(c.patch).value());
        EXPECT_EQ(base, json::parse_tree(c.want).value()) << c.base << " + " << c.patch;
    }
    // The new keys fall on both sides of m, so appending them would break the order expected here.
    json::Value base = json::parse_tree(R"({"m": 1})").value();
    json::merge(base, json::parse_tree(R"({"z": 0, "a": 1})").value());
    EXPECT_EQ(keys(base), (std::vector<std::string>{"a", "m", "z"}));
}

}  // namespace
