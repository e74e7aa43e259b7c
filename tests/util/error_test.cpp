/*
 * Tests the error chain and the TRY macro. Each context() call puts a new outermost message in
 * front of the earlier ones, which remain as causes; report() lays them out on lines and joined()
 * puts them on one.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, ReportWithoutCauses) {
    util::Error e("boom");
    EXPECT_EQ(e.report(), "Error: boom\n");
}

TEST(Error, ReportWithOneCauseIsIndentedByFour) {
    auto e = util::Error("No such file or directory (os error 2)").context("reading a.json");
    EXPECT_EQ(e.message(), "reading a.json");
    EXPECT_EQ(e.report(), "Error: reading a.json\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST(Error, ReportWithSeveralCausesIsNumbered) {
    auto e = util::Error("root").context("middle").context("inner").context("outer");
    EXPECT_EQ(e.report(), "Error: outer\n\nCaused by:\n    0: inner\n    1: middle\n    2: root\n");
    EXPECT_EQ(e.joined(), "outer: inner: middle: root");
    EXPECT_EQ(e.root(), "root");
}

TEST(Error, MultiLineCausesLineUpUnderTheText) {
    auto one = util::Error("a\nb").context("top");
    EXPECT_EQ(one.report(), "Error: top\n\nCaused by:\n    a\n    b\n");
    auto two = util::Error("a\nb").context("mid").context("top");
    // Continuation lines align with the cause's text: seven columns in after a number, four when a
    // single cause has none.
    EXPECT_EQ(two.report(), "Error: top\n\nCaused by:\n    0: mid\n    1: a\n       b\n");
}

util::Result<int> half(int v) {
    if (v % 2) return util::failf("{} is odd", v);
    return v / 2;
}

util::Result<int> quarter(int v) {
    // TRY yields the value or returns the error from quarter at once. For 6 the first half gives
    // 3, and the second fails with "3 is odd".
    int h = TRY(half(v));
    return TRY(half(h));
}

TEST(Error, TryPropagatesTheFirstFailure) {
    EXPECT_EQ(quarter(8).value(), 2);
    ASSERT_FALSE(quarter(6));
    EXPECT_EQ(quarter(6).error().message(), "3 is odd");
}

}  // namespace
