/*
 * Checks the limits on how much a project may draw at one moment. The first test passes small
 * limits to check_draw_limits, so that a handful of masks or callouts crosses them, and compares
 * the whole message with its count, time and limit. The second goes through the package loader,
 * which applies limits of its own and must refuse a file that write_json stored without complaint.
 */
#include "project/draw_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "project/json_file.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using project::model::Callout;
using project::model::Mask;
using project::model::MaskKind;

// The default rectangle covers a hundredth of the frame, so eleven such masks cover only 0.11 of
// it and the piece count is what trips, not the coverage limit.
Mask mask(MaskKind kind, double start, double end, util::geom::Rect rect = {0.1, 0.1, 0.1, 0.1}) {
    Mask m;
    m.kind = kind, m.start = start, m.end = end, m.rect = rect;
    return m;
}

Callout callout(double start, double end) {
    Callout c;
    c.start = start, c.end = end;
    return c;
}

TEST(DrawLimits, TheBusiestMomentCounts) {
    // In order: 10 blur and pixelate pieces, 2.0 frames of covered area, 3 highlights and 4
    // callouts.
    const project::DrawLimits limits{10, 2.0, 3, 4};
    struct Case {
        const char* name;
        project::model::Timeline timeline;
        std::string error;  // empty: accepted
    };
    // Builds n items by calling make with each index, which lets a case vary the kind or the times
    // from one item to the next.
    auto many = [](std::size_t n, auto make) {
        std::vector<decltype(make(std::size_t{}))> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(make(i));
        return out;
    };
    Mask brush = mask(MaskKind::Brush, 0, 1000);
    // One mask with eleven dabs counts as eleven pieces.
    brush.dabs.assign(11, {0.5f, 0.5f, 0.01f});
    // End times are inclusive: ten masks ending at 62,500 ms and one starting there make eleven at
    // 1:02.5, while masks ending at 999 with the next starting at 1000 never meet. Area is clipped
    // to the frame, so three rectangles of twice its width and height count as 3 frames, not 12. A
    // mask whose end lies before its start counts for nothing.
    const Case cases[] = {
        {"ten masks at once", {.masks = many(10, [](std::size_t) { return mask(MaskKind::Blur, 0, 1000); })}, ""},
        {"eleven masks at once",
         {.masks = many(11, [](std::size_t i) { return mask(i % 2 ? MaskKind::Pixelate : MaskKind::Blur, 0, 65'000); })},
         "11 blur and pixelate mask pieces show at once at 0:00.0; at most 10 can be drawn in time"},
        {"eleven masks one after another",
         {.masks = many(11, [](std::size_t i) { return mask(MaskKind::Blur, 1000.0 * i, 1000.0 * i + 999); })}, ""},
        {"touching ends show together",
         {.masks = many(11, [](std::size_t i) { return mask(MaskKind::Blur, i < 10 ? 0 : 62'500, i < 10 ? 62'500 : 70'000); })},
         "11 blur and pixelate mask pieces show at once at 1:02.5; at most 10 can be drawn in time"},
        {"a brush counts its dabs", {.masks = {brush}},
         "11 blur and pixelate mask pieces show at once at 0:00.0; at most 10 can be drawn in time"},
        {"three whole screens of blur",
         {.masks = many(3, [](std::size_t) { return mask(MaskKind::Blur, 0, 10, {-0.5, -0.5, 2, 2}); })},
         "the blur and pixelate masks showing at 0:00.0 cover the frame 3 times over; at most 2 can be drawn in time"},
        {"highlights", {.masks = many(4, [](std::size_t) { return mask(MaskKind::Highlight, 5, 6); })},
         "4 highlight masks show at once at 0:00.0; at most 3 can be drawn in time"},
        {"callouts", {.callouts = many(100'000, [](std::size_t) { return callout(2000, 3000); })},
         "100,000 callouts show at once at 0:02.0; at most 4 can be drawn in time"},
        {"masks that never show", {.masks = many(50, [](std::size_t) { return mask(MaskKind::Blur, 10, 5); })}, ""},
    };
    for (const auto& c : cases) {
        project::model::Project p;
        p.timeline = c.timeline;
        auto r = project::check_draw_limits(p, limits);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a good result.
            EXPECT_TRUE(r) << c.name << ": " << r.error().joined();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().joined(), c.error) << c.name;
        }
    }
}

TEST(DrawLimits, AnAbsurdProjectIsRefusedAtLoad) {
    test_support::TempDir dir;
    const project::Package pkg(dir.path() / "p.vellamor");
    fs::create_directories(dir.path() / "p.vellamor");
    project::model::Project p;
    // One mask more than the limit of 20,000, each covering only a ten-thousandth of the frame.
    for (int i = 0; i < 20'001; ++i) p.timeline.masks.push_back(mask(MaskKind::Blur, 0, 1000, {0.5, 0.5, 0.01, 0.01}));
    ASSERT_TRUE(project::write_json(pkg.project_path(), p));
    auto loaded = pkg.load_project();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().joined(), "refusing " + pkg.project_path().string() +
                                           ": 20,001 blur and pixelate mask pieces show at once at 0:00.0; at most "
                                           "20,000 can be drawn in time");
    // Exactly 20,000 is still accepted, so the limit itself is allowed.
    p.timeline.masks.resize(20'000);
    ASSERT_TRUE(project::write_json(pkg.project_path(), p));
    EXPECT_TRUE(pkg.load_project());
}

}  // namespace
