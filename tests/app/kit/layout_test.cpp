// The kit's layout helpers: long lines broken at spaces for multi-line
// fields, and items that move to the next line when the line is full.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/kit/widgets.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

// One row of the line-breaking table. The name becomes part of the test's name, and width is in
// the units of the measuring function, here characters.
struct BreakCase {
    const char* name;
    std::string text;
    float width;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BreakCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BreakLongLines : public ::testing::TestWithParam<BreakCase> {};

// Each character is 1 wide.
float chars(std::string_view s) { return float(s.size()); }

// In "the disk is full" at width 10, "the disk" takes 8 and "the disk is" 11, so the space after
// "disk" becomes the break. A line exactly as wide as the limit fits, as "aa bb" does at 5. A word
// that is too long is not cut; the break comes at the next space, if there is one.
TEST_P(BreakLongLines, AtTheLastSpaceThatFits) {
    const BreakCase& c = GetParam();
    // The function edits its argument in place, so it gets a copy and the row keeps the original
    // to compare with.
    std::string text = c.text;
    const bool changed = w::break_long_lines(text, c.width, chars);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(changed, c.text != c.expected);
    EXPECT_EQ(text.size(), c.text.size()) << "spaces become breaks: nothing is added";
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(
    Table, BreakLongLines,
    ::testing::Values(BreakCase{"Fits", "short line", 20, "short line"},
                      BreakCase{"OneBreak", "the disk is full", 10, "the disk\nis full"},
                      BreakCase{"SeveralBreaks", "aa bb cc dd ee ff", 5, "aa bb\ncc dd\nee ff"},
                      BreakCase{"KeepsExistingBreaks", "aa bb\ncc dd ee", 5, "aa bb\ncc dd\nee"},
                      BreakCase{"LongWordStaysWhole", "abcdefghij kl", 5, "abcdefghij\nkl"},
                      BreakCase{"OnlyALongWord", "abcdefghij", 5, "abcdefghij"},
                      BreakCase{"Empty", "", 5, ""}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

class KitLayout : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

// A text area keeps a long text inside its width, line by line.
TEST_F(KitLayout, ATextAreaBreaksALongTextToItsWidth) {
    test_support::HeadlessGui gui({400, 300}, false);
    std::string text =
        "Couldn't export \u201cProduct tour\u201d: the disk is full (No space left on device) while writing the "
        "movie to the projects folder";
    float widest = 0;
    for (int i = 0; i < 3; ++i)
        gui.pass([&] {
            w::text_area("##message", text, {300, 100});
            // Starting again in each pass means the final value describes the last pass alone,
            // after the field has had its chance to rewrite the text.
            widest = 0;
            size_t start = 0;
            // The <= lets a last line without a break, or an empty one, be measured too; start
            // then becomes size + 1 and the loop ends.
            while (start <= text.size()) {
                size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                widest = std::max(widest, ImGui::CalcTextSize(text.data() + start, text.data() + end).x);
                start = end + 1;
            }
        });
    EXPECT_NE(text.find('\n'), std::string::npos);
    // A line may take 284 points: the field's 300 less 8 on each side.
    EXPECT_LE(widest, 300 - 2 * 8);
}

// Items wrap to the next line when the line is full, and stay on it when
// there is room.
TEST_F(KitLayout, SameLineOrWrap) {
    test_support::HeadlessGui gui({400, 300}, false);
    ImRect a, b, c;
    // Each flag starts as the opposite of what is expected, so a pass that never ran would fail
    // the test.
    bool stayed_b = false, stayed_c = true;
    gui.pass([&] {
        ImGui::BeginChild("narrow", {200, 200});
        ImGui::Button("one", {80, 22});
        a = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // The call comes before the item and takes that item's width. Two buttons need 160 points
        // plus the gap and fit in 200; a third would need over 240.
        stayed_b = w::same_line_or_wrap(80);
        ImGui::Button("two", {80, 22});
        b = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        stayed_c = w::same_line_or_wrap(80);
        ImGui::Button("three", {80, 22});
        c = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::EndChild();
    });
    EXPECT_TRUE(stayed_b);
    EXPECT_EQ(b.Min.y, a.Min.y);
    EXPECT_FALSE(stayed_c);
    EXPECT_GT(c.Min.y, a.Max.y);
    // The wrapped item returns to the left edge of the row instead of keeping the x it would have
    // had.
    EXPECT_EQ(c.Min.x, a.Min.x);
}

}  // namespace
