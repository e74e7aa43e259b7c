// The pickers' rules without windows: the opening selection, drags, the
// label and button places, the window list, hovering and the card's place.
#include <gtest/gtest.h>

#include "app/home/area_picker.h"
#include "app/home/window_picker.h"

namespace {

using app::home::DragKind;
using app::home::PickRect;

// Takes two corners, not an origin and a size. The stored areas further down are x, y, width,
// height, so {100, 50, 640, 400} is expected back as rect(100, 50, 740, 450).
PickRect rect(float x0, float y0, float x1, float y1) { return PickRect{ImVec2(x0, y0), ImVec2(x1, y1)}; }
const PickRect kScreen = rect(0, 0, 1440, 900);

// Each row stores an area in pixels and asks for the selection in points on a 1440 × 900 display.
// An area of another display, another source, or one too small to keep gives no selection at all,
// not a default one.
TEST(AreaPicker, TheStoredAreaOpensOnItsOwnDisplayClampedAndLargeEnough) {
    struct Case {
        const char* name;
        app::home::SourceKind source;
        uint32_t stored_display, display;
        std::array<double, 4> area;
        float scale;
        std::optional<PickRect> want;
    };
    using S = app::home::SourceKind;
    // The area is divided by the scale, then cut to the display, then measured. At scale 2, {200,
    // 100, 640, 400} becomes 100, 50 with size 320 × 200. In "clamped", x runs from -100 to 300
    // and y from 800 to 1200, which leaves 0..300 and 800..900. In "clamped too small" only
    // 1435..1440 is left, 5 points wide.
    const Case cases[] = {
        {"as stored", S::Area, 5, 5, {100, 50, 640, 400}, 1, rect(100, 50, 740, 450)},
        {"main display", S::Area, 0, 7, {100, 50, 640, 400}, 1, rect(100, 50, 740, 450)},
        {"pixels to points", S::Area, 5, 5, {200, 100, 640, 400}, 2, rect(100, 50, 420, 250)},
        {"another display", S::Area, 5, 6, {100, 50, 640, 400}, 1, std::nullopt},
        {"not an area", S::Display, 5, 5, {100, 50, 640, 400}, 1, std::nullopt},
        {"too small", S::Area, 5, 5, {100, 50, 8, 400}, 1, std::nullopt},
        {"clamped", S::Area, 5, 5, {-100, 800, 400, 400}, 1, rect(0, 800, 300, 900)},
        {"clamped too small", S::Area, 5, 5, {1435, 10, 100, 100}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::home::Settings s;
        s.source = c.source;
        s.display = c.stored_display;
        s.area = c.area;
        // The 7 is the main display's number in every row. That is why a stored display of 0
        // matches when the picker opens on 7, while 5 stored against 6 does not.
        const auto got = app::home::initial_selection(s, c.display, 7, ImVec2(1440, 900), c.scale);
        // An assertion that ends the test on a mismatch, so that c.want is known to hold a value
        // when it is dereferenced below.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// The anchor means something different for each kind: for Resize the corner opposite the pressed
// one, which stays put; for Move the pointer's offset from the selection's top-left; for New the
// pressed point itself.
TEST(AreaPicker, APressChoosesResizeMoveOrNew) {
    const PickRect sel = rect(100, 100, 300, 200);
    struct Case {
        ImVec2 p;
        DragKind kind;
        ImVec2 anchor;
    };
    // Corners reach past the selection: 8 points to the side and 11 below still grab one. They
    // also win over the inside, since (300, 200) lies on the edge and yet resizes. For the Move at
    // (150, 150) the offset is 150 - 100 = 50 each way.
    const Case cases[] = {
        {ImVec2(95, 95), DragKind::Resize, ImVec2(300, 200)},   // just outside the top-left corner
        {ImVec2(308, 100), DragKind::Resize, ImVec2(100, 200)},  // top-right
        {ImVec2(100, 211), DragKind::Resize, ImVec2(300, 100)},  // bottom-left
        {ImVec2(300, 200), DragKind::Resize, ImVec2(100, 100)},  // bottom-right
        {ImVec2(150, 150), DragKind::Move, ImVec2(50, 50)},
        {ImVec2(300, 150), DragKind::Move, ImVec2(200, 50)},  // on the edge counts as inside
        {ImVec2(500, 500), DragKind::New, ImVec2(500, 500)},
    };
    for (const auto& c : cases) {
        const auto d = app::home::begin_drag(sel, c.p);
        EXPECT_EQ(d.kind, c.kind) << c.p.x << "," << c.p.y;
        EXPECT_FLOAT_EQ(d.anchor.x, c.anchor.x);
        EXPECT_FLOAT_EQ(d.anchor.y, c.anchor.y);
    }
    // The same point moved the selection above; with nothing selected it starts a new one.
    EXPECT_EQ(app::home::begin_drag(std::nullopt, ImVec2(150, 150)).kind, DragKind::New);
}

TEST(AreaPicker, DragsClampToTheDisplayAndMovesKeepTheSize) {
    using app::home::PickDrag;
    // Drawing past an edge stops at the edge.
    EXPECT_EQ(app::home::drag_to(PickDrag{DragKind::New, ImVec2(200, 150)}, rect(0, 0, 0, 0), ImVec2(2000, -5), kScreen),
              rect(200, 0, 1440, 150));
    // The pointer has crossed to the other side of the anchor, so the anchor ends up as the
    // bottom-right corner. The result is put in order and never has a negative size.
    EXPECT_EQ(app::home::drag_to(PickDrag{DragKind::Resize, ImVec2(100, 100)}, rect(100, 100, 300, 200),
                                 ImVec2(50, 60), kScreen),
              rect(50, 60, 100, 100));
    // A move against the edge keeps the size.
    EXPECT_EQ(app::home::drag_to(PickDrag{DragKind::Move, ImVec2(50, 50)}, rect(100, 100, 300, 200), ImVec2(1500, 20),
                                 kScreen),
              rect(1240, 0, 1440, 100));
    // No edge is involved here: 400 - 50 = 350 and 450 - 50 = 400 give the new top-left, and the
    // 200 × 100 size is added to it. In the move before, 1500 - 50 = 1450 was held at 1440 - 200 =
    // 1240, and 20 - 50 = -30 at 0.
    EXPECT_EQ(app::home::drag_to(PickDrag{DragKind::Move, ImVec2(50, 50)}, rect(100, 100, 300, 200), ImVec2(400, 450),
                                 kScreen),
              rect(350, 400, 550, 500));
}

// Both sides have to reach the limit, and exactly 16 is enough. Having no selection to finish is
// valid input and stays none.
TEST(AreaPicker, AFinishedDragKeepsOnlySelectionsOfSixteenPointsEachWay) {
    EXPECT_FALSE(app::home::finish_drag(rect(0, 0, 15.9f, 400)));
    EXPECT_FALSE(app::home::finish_drag(rect(0, 0, 400, 10)));
    EXPECT_TRUE(app::home::finish_drag(rect(0, 0, 16, 16)));
    EXPECT_FALSE(app::home::finish_drag(std::nullopt));
}

TEST(AreaPicker, TheLabelAndTheButtonsMoveInsideNearTheEdges) {
    // Centred over the selection, (100 + 300) / 2 = 200, and 10 points above its top.
    auto a = app::home::size_label_anchor(rect(100, 100, 300, 200), kScreen);
    EXPECT_FLOAT_EQ(a.x, 200);
    EXPECT_FLOAT_EQ(a.y, 90);
    // Above a top of 30 the label would sit at 20, too near the display's edge, so it goes 18
    // points below the top instead: 30 + 18 = 48.
    a = app::home::size_label_anchor(rect(100, 30, 300, 200), kScreen);
    EXPECT_FLOAT_EQ(a.y, 48);
    // The box is 220 × 32, lined up with the selection's right side and 12 points below it: 400 +
    // 12 = 412.
    EXPECT_EQ(app::home::button_box(rect(100, 100, 600, 400), kScreen), rect(380, 412, 600, 444));
    // This pair pins the switch to one point. Below a bottom of 848 the box would end at 892, so
    // it moves inside, to 848 - 12 - 32 = 804. A bottom of 847 ends it at 891, which still fits.
    EXPECT_EQ(app::home::button_box(rect(100, 100, 600, 848), kScreen), rect(380, 804, 600, 836));
    EXPECT_EQ(app::home::button_box(rect(100, 100, 600, 847), kScreen), rect(380, 859, 600, 891));
}

// The id, application and size are held both by the info and by its nested window, so both copies
// are filled alike. The default pid differs from the 4242 that the list test passes as its own.
capture::screen::WindowInfo window(uint32_t id, std::string app, std::string title, double x, double y, double w,
                                   double h, int32_t pid = 100) {
    capture::screen::WindowInfo info;
    info.id = id;
    info.app = app;
    info.title = title;
    info.width = w;
    info.height = h;
    info.window.id = id;
    info.window.frame = platform::screen::Rect{x, y, w, h};
    info.window.app = platform::screen::App{pid, app};
    return info;
}

TEST(WindowPicker, TheListDropsOurWindowsAndSliversAndSortsFrontToBack) {
    // The display starts at x = 1920, so the number after each "1920 +" is the window's place on
    // that display.
    const std::vector<capture::screen::WindowInfo> all = {
        window(1, "Editor", "notes.txt", 1920 + 100, 100, 800, 600),
        window(2, "Vellamor", "Vellamor", 1920 + 0, 0, 1320, 840, 4242),  // ours
        window(3, "Terminal", "", 1920 + 1890, 100, 400, 300),            // 30 points on this display
        window(4, "Player", "clip", 1920 + 500, 500, 400, 300),
        window(5, "Files", "Home", 1920 + 700, 200, 400, 300),
    };
    // One pair for each window, in the same order as the windows; the width comes back as the
    // entry's display_width.
    const std::vector<std::pair<double, double>> sizes(all.size(), {1920, 1080});
    const std::vector<uint32_t> order = {4, 2, 1};  // 5 is missing from the order
    const auto list =
        app::home::pick_windows(all, sizes, order, 4242, 9, platform::x11win::Box{1920, 0, 1920, 1080}, 1);
    // Five windows, less the one with our pid and the one showing only 30 points. Window 5 is
    // absent from the stacking order but is kept, behind those that are in it.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].entry.id, 4u);
    EXPECT_EQ(list[1].entry.id, 1u);
    EXPECT_EQ(list[2].entry.id, 5u);
    EXPECT_EQ(list[0].entry.label, "Player — clip");
    // Relative to the display, not to the whole desktop: 2020 - 1920 = 100, and 100 + 800 = 900.
    EXPECT_EQ(list[1].rect, rect(100, 100, 900, 700));
    EXPECT_EQ(list[1].display, 9u);
    EXPECT_DOUBLE_EQ(list[1].entry.display_width, 1920);
    // At two pixels per point the frames are in points.
    const auto halves =
        app::home::pick_windows(all, sizes, order, 4242, 9, platform::x11win::Box{1920, 0, 1920, 1080}, 2);
    ASSERT_FALSE(halves.empty());
    // The offset from the display is halved along with the size: 500 / 2 = 250, then 250 + 400 / 2
    // = 450 and 250 + 300 / 2 = 400.
    EXPECT_EQ(halves[0].rect, rect(250, 250, 450, 400));
    // A window without a title is labelled by its application alone.
    const auto one = app::home::pick_windows({window(6, "Terminal", "", 0, 0, 400, 300)}, sizes, {}, 1, 1,
                                             platform::x11win::Box{0, 0, 1920, 1080}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].entry.label, "Terminal");
}

TEST(WindowPicker, TheFrontmostWindowThatIsNotIgnoredIsHovered) {
    // The list runs front to back. Windows 11 and 12 have the same frame, so only the display
    // number tells them apart.
    std::vector<app::home::PickWindow> list(3);
    list[0].entry.id = 10, list[0].rect = rect(100, 100, 500, 400), list[0].display = 1;
    list[1].entry.id = 11, list[1].rect = rect(0, 0, 800, 600), list[1].display = 1;
    list[2].entry.id = 12, list[2].rect = rect(0, 0, 800, 600), list[2].display = 2;
    // The ignored ids are kept outside the list and last between calls, so the test clears them
    // before it starts and again at its end.
    app::home::reset_ignored();
    EXPECT_EQ(app::home::hovered_window(list, 1, ImVec2(200, 200)), 10u);
    EXPECT_EQ(app::home::hovered_window(list, 1, ImVec2(500, 400)), 10u);  // edges included
    EXPECT_EQ(app::home::hovered_window(list, 1, ImVec2(700, 500)), 11u);
    EXPECT_EQ(app::home::hovered_window(list, 2, ImVec2(200, 200)), 12u);
    EXPECT_FALSE(app::home::hovered_window(list, 1, std::nullopt));
    app::home::ignore(10);
    EXPECT_TRUE(app::home::is_ignored(10));
    // An ignored window does not block the pointer: the one behind it at the same point is
    // hovered.
    EXPECT_EQ(app::home::hovered_window(list, 1, ImVec2(200, 200)), 11u);
    app::home::reset_ignored();
    EXPECT_FALSE(app::home::is_ignored(10));
    EXPECT_EQ(app::home::hovered_window(list, 1, ImVec2(200, 200)), 10u);
}

TEST(WindowPicker, TheCardStaysClearOfTheEdges) {
    const ImVec2 card(340, 150);
    // Centred on the window: its middle is (500, 400), less half the card, (170, 75).
    auto at = app::home::card_origin(rect(100, 100, 900, 700), kScreen, card);
    EXPECT_FLOAT_EQ(at.x, 330);
    EXPECT_FLOAT_EQ(at.y, 325);
    // Centring would put the card past the left and top edges. It is held 12 points from the left,
    // but 40 from the top.
    at = app::home::card_origin(rect(-500, -500, 100, 60), kScreen, card);  // mostly off the display
    EXPECT_FLOAT_EQ(at.x, 12);
    EXPECT_FLOAT_EQ(at.y, 40);
    at = app::home::card_origin(rect(1400, 880, 1900, 1400), kScreen, card);
    EXPECT_FLOAT_EQ(at.x, 1440 - 12 - 340);
    EXPECT_FLOAT_EQ(at.y, 900 - 12 - 150);
}

// The size the window took comes first, the size asked for second. A difference that rounds away,
// such as 800.4 against 800, gives no note. In the text whole sizes have no decimals and others
// keep theirs.
TEST(WindowPicker, AResizeNoteOnlyWhenTheAppLimitedTheSize) {
    EXPECT_FALSE(app::home::resize_note(800, 600, 800, 600));
    EXPECT_FALSE(app::home::resize_note(800.4, 599.6, 800, 600));
    EXPECT_EQ(app::home::resize_note(640, 480, 800, 600), "The app limited the window to 640 × 480");
    EXPECT_EQ(app::home::resize_note(640.5, 480, 800, 600), "The app limited the window to 640.5 × 480");
}

}  // namespace
