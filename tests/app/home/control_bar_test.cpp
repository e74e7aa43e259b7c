// The record bar's texts, buttons and place, without a window.
#include <gtest/gtest.h>

#include "app/home/control_bar.h"

namespace {

using app::BarState;

// Leaves the other fields at their defaults, so a test on this state sees the countdown alone.
BarState countdown(int n) {
    BarState s;
    s.countdown = n;
    return s;
}
// Leaves the countdown unset, which makes the state count as a running recording.
BarState recording(std::string t, bool paused = false) {
    BarState s;
    s.elapsed = std::move(t);
    s.paused = paused;
    return s;
}

// A paused recording keeps its time as the label, and an empty time gives an empty label rather
// than a placeholder.
TEST(RecordBar, TheLabelCountsDownThenShowsTheTime) {
    EXPECT_EQ(app::home::bar_text(countdown(3)), "Starts in 3");
    EXPECT_EQ(app::home::bar_text(countdown(1)), "Starts in 1");
    EXPECT_EQ(app::home::bar_text(recording("01:07")), "01:07");
    EXPECT_EQ(app::home::bar_text(recording("1:00:05", true)), "1:00:05");
    EXPECT_EQ(app::home::bar_text(recording("")), "");
}

TEST(RecordBar, OnlyCancelWorksDuringTheCountdown) {
    EXPECT_FALSE(app::home::bar_buttons_enabled(countdown(2)));
    EXPECT_TRUE(app::home::bar_buttons_enabled(recording("00:00")));
    EXPECT_TRUE(app::home::bar_buttons_enabled(recording("00:03", true)));
}

// The last pair have the same empty time, so the countdown has to take part in the comparison.
TEST(RecordBar, StatesAreEqualOnlyWithTheSameContents) {
    EXPECT_EQ(recording("00:01"), recording("00:01"));
    EXPECT_NE(recording("00:01"), recording("00:02"));
    EXPECT_NE(recording("00:01"), recording("00:01", true));
    EXPECT_NE(countdown(2), countdown(1));
    EXPECT_NE(countdown(1), recording(""));
}

// The shortcut is what stands between the first double space and the next one, so "Pause  F6
// extra" yields "F6". Without a double space the shortcut is empty, yet the word keeps its two
// trailing spaces.
TEST(RecordBar, ThePauseTooltipKeepsTheShortcut) {
    struct Case {
        const char* word;
        const char* current;
        const char* want;
    };
    const Case cases[] = {
        {"Resume", "Pause  Super+Alt+Shift+P", "Resume  Super+Alt+Shift+P"},
        {"Pause", "Resume  Super+Alt+Shift+P", "Pause  Super+Alt+Shift+P"},
        {"Resume", "Pause  ", "Resume  "},
        {"Resume", "Pause  F6  extra", "Resume  F6"},
        {"Resume", "no shortcut here", "Resume  "},
        {"Resume", "", "Resume  "},
    };
    for (const auto& c : cases) EXPECT_EQ(app::home::pause_tooltip(c.word, c.current), c.want) << c.current;
}

TEST(RecordBar, ANewBarStandsCentredAboveTheBottomOfTheVisibleArea) {
    // At scale 1 the bar is 286 by 44 points: (1920 - 286) / 2 = 817.
    auto at = app::home::default_bar_origin(platform::x11win::Box{0, 0, 1920, 1080}, 1);
    EXPECT_DOUBLE_EQ(at.x, 817);
    EXPECT_DOUBLE_EQ(at.y, 1080 - 28 - 44);
    // Scale 2 doubles the bar to 572 by 88 and the gap to 56, and the area's own origin is added:
    // x = 1920 + 994 = 2914, y = 30 + 1410 - 144 = 1296.
    at = app::home::default_bar_origin(platform::x11win::Box{1920, 30, 2560, 1410}, 2);
    EXPECT_DOUBLE_EQ(at.x, 1920 + (2560 - 572) / 2);
    EXPECT_DOUBLE_EQ(at.y, 30 + 1410 - 56 - 88);
}

}  // namespace
