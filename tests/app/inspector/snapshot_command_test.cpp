// `vellamor snapshot --tab` and `--select` over a project: the editor window
// drawn headless with the chosen inspector tab or item panel. The side panel
// is compared with goldens; the rest of the window must not change with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "main/run_binary.h"
#include "project/package.h"
#include "project/project.h"
#include "project/timeline.h"
#include "test_support/golden.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace model = project::model;

// The default window is 1320 × 840 points at 2 pixels per point; the
// inspector is its right-hand 320 points below the 40-point toolbar.
constexpr uint32_t kWidth = 2640, kHeight = 1680, kSideX = 2000, kToolbarY = 80;

test_support::Rgba crop(const test_support::Rgba& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    test_support::Rgba out{x1 - x0, y1 - y0, {}};
    for (uint32_t y = y0; y < y1; ++y) out.px.insert(out.px.end(), p.at(x0, y), p.at(x1, y));
    return out;
}

class SnapshotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path() / "Projects");
        pkg = home.path() / "Projects" / "Demo.vellamor";
        auto made = run({"synth", pkg.string(), "--duration", "2", "--width", "640", "--height", "400"});
        ASSERT_EQ(made.status, 0) << made.err;
        // A zoom and a mask to select.
        project::Package package(pkg);
        auto p = package.load_project();
        ASSERT_TRUE(p) << p.error().joined();
        model::Zoom z;
        z.id = p->timeline.take_id();
        z.start = 300, z.end = 1500;
        z.mode = model::ZoomMode::manual({0.25, 0.75});
        p->timeline.zooms.push_back(z);
        model::Mask m;
        m.id = p->timeline.take_id();
        m.start = 200, m.end = 1200;
        m.kind = model::MaskKind::Highlight;
        m.amount = 0.6;
        p->timeline.masks.push_back(m);
        ASSERT_TRUE(package.save_project(*p));
    }

    test_support::RunResult run(std::vector<std::string> args) {
        return test_support::run_vellamor(args, home.path(), home.path(),
                                          {"DISPLAY=", "VELLAMOR_OUTPUT_DIR=" + (home.path() / "Projects").string()});
    }
    // The window with `args` added to the snapshot command line.
    std::optional<test_support::Rgba> window(const std::vector<std::string>& args) {
        const fs::path out = home.path() / "shot.png";
        fs::remove(out);
        std::vector<std::string> all{"snapshot", "-o", out.string()};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(pkg.string());
        auto r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        auto p = test_support::read_png(out);
        if (p) {
            EXPECT_EQ(p->width, kWidth);
            EXPECT_EQ(p->height, kHeight);
        }
        return p;
    }

    test_support::TempDir home;
    fs::path pkg;
};

// Where two pictures of one size differ by more than a few levels in a
// channel (text drawn after the font atlas grew for another size may round
// a level differently), as "x0,y0-x1,y1", or "" when they don't.
std::string difference(const test_support::Rgba& a, const test_support::Rgba& b) {
    auto apart = [](const uint8_t* p, const uint8_t* q) {
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(p[c]) - int(q[c])) > 4) return true;
        return false;
    };
    uint32_t x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
            if (apart(a.at(x, y), b.at(x, y))) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    return x0 > x1 ? "" : fmt::format("{},{}-{},{}", x0, y0, x1, y1);
}

// The window left of the side panel: toolbar, preview and timeline.
test_support::Rgba left_of_the_side_panel(const test_support::Rgba& p) { return crop(p, 0, 0, kSideX, kHeight); }

TEST_F(SnapshotCommand, EachTabAndSelectedItemShowsItsPanel) {
    struct Case {
        std::vector<std::string> args;
        const char* golden;
    };
    const Case cases[] = {
        {{"--tab", "Background"}, "background"},
        {{"--tab", "cursor"}, "cursor"},  // names are taken in any case
        {{"--tab", "Camera"}, "camera"},
        {{"--tab", "Captions"}, "captions"},
        {{"--tab", "Audio"}, "audio"},
        {{"--tab", "Keys"}, "keys"},
        {{"--tab", "MOTION"}, "motion"},
        {{"--select", "zoom"}, "select-zoom"},
        {{"--select", "mask"}, "select-mask"},
        {{"--select", "slice"}, "select-slice"},
    };
    std::optional<test_support::Rgba> left;
    std::map<std::vector<uint8_t>, std::string> panels;  // each panel's pixels, to tell them apart
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        auto p = window(c.args);
        ASSERT_TRUE(p);
        const auto side = crop(*p, kSideX, kToolbarY, kWidth, kHeight);
        EXPECT_TRUE(test_support::matches_golden(fmt::format("inspector/window-{}", c.golden), side));
        auto [it, fresh] = panels.emplace(side.px, c.golden);
        EXPECT_TRUE(fresh) << "the same panel as " << it->second;
        // A tab changes nothing else in the window (a selection does: the
        // timeline shows it and the toolbar's Delete comes on).
        if (c.args.front() == "--tab") {
            const auto rest = left_of_the_side_panel(*p);
            if (!left) left = rest;
            else EXPECT_EQ(difference(rest, *left), "") << "the window outside the side panel changed";
        }
    }
}

TEST_F(SnapshotCommand, WithoutATabTheBackgroundTabShows) {
    auto plain = window({});
    auto background = window({"--tab", "background"});
    ASSERT_TRUE(plain && background);
    EXPECT_EQ(crop(*plain, kSideX, kToolbarY, kWidth, kHeight).px,
              crop(*background, kSideX, kToolbarY, kWidth, kHeight).px);
}

}  // namespace
