// The editor window on the demo project, drawn headless by the snapshot
// command in its states (plain, a mask or a zoom selected, the export sheet,
// the banner after a fresh recording, the light appearance), against golden
// pictures, with the panel sizes read from the pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "main/run_binary.h"
#include "test_support/demo.h"
#include "test_support/golden.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPx = 2;  // pixels per point of the snapshot

bool same_colour(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 3) == 0; }

// The picture at one pixel per point (each 2 × 2 block averaged): the
// goldens stay small, since the preview's backdrop compresses badly.
test_support::Rgba halved(const test_support::Rgba& p) {
    test_support::Rgba out{p.width / 2, p.height / 2, {}};
    out.px.resize(size_t(out.width) * out.height * 4);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x)
            for (int k = 0; k < 4; ++k) {
                const int sum = p.at(2 * x, 2 * y)[k] + p.at(2 * x + 1, 2 * y)[k] + p.at(2 * x, 2 * y + 1)[k] +
                                p.at(2 * x + 1, 2 * y + 1)[k];
                out.px[(size_t(y) * out.width + x) * 4 + k] = uint8_t((sum + 2) / 4);
            }
    return out;
}

class EditorSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path projects = home.path() / "Projects";
        test_support::seed_demo(projects);
        auto made = test_support::run_vellamor({"demo", "--dir", projects.string()}, home.path(), home.path(),
                                               {"DISPLAY="});
        ASSERT_EQ(made.status, 0) << made.err;
        demo = made.out.substr(0, made.out.find('\n'));
        ASSERT_TRUE(fs::exists(demo / "project.json")) << demo;
    }
    std::optional<test_support::Rgba> picture(std::vector<std::string> args) {
        const fs::path out = home.path() / "shot.png";
        fs::remove(out);
        args.insert(args.begin(), {"snapshot", "-o", out.string()});
        args.push_back(demo.string());
        auto r = test_support::run_vellamor(args, home.path(), home.path(), {"DISPLAY="});
        EXPECT_EQ(r.status, 0) << r.err;
        return test_support::read_png(out);
    }
    test_support::TempDir home;
    fs::path demo;
};

TEST_F(EditorSnapshot, TheDemoInEachStateMatchesItsGolden) {
    const struct {
        const char* golden;
        std::vector<std::string> args;
    } cases[] = {
        {"editor/demo", {}},
        {"editor/demo-mask", {"--select", "mask"}},
        {"editor/demo-zoom", {"--select", "zoom"}},
        {"editor/demo-export-sheet", {"--export-sheet"}},
        {"editor/demo-fresh", {"--fresh"}},
        {"editor/demo-light", {"--light"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        auto p = picture(c.args);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->width, 1320 * kPx);
        ASSERT_EQ(p->height, 840 * kPx);
        EXPECT_TRUE(test_support::matches_golden(c.golden, halved(*p)));
    }
}

// The toolbar is 40 points high and the inspector 320 points wide: the
// fills change exactly at those lines (rows and columns of plain fill, away
// from any control).
TEST_F(EditorSnapshot, ToolbarAndInspectorSizes) {
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        auto p = picture(light ? std::vector<std::string>{"--light"} : std::vector<std::string>{});
        ASSERT_TRUE(p);
        // Down the preview area's left margin: toolbar fill, then the area's.
        const uint32_t x = 4;
        EXPECT_TRUE(same_colour(p->at(x, 40 * kPx - 1), p->at(x, 10)));
        EXPECT_FALSE(same_colour(p->at(x, 40 * kPx), p->at(x, 40 * kPx - 1)));
        const uint8_t* area = p->at(x, 40 * kPx);
        const int want = light ? 228 : 28;
        EXPECT_EQ(area[0], want);
        EXPECT_EQ(area[1], want);
        // Across, just below the toolbar: the area's fill ends 320 points from the right.
        const uint32_t y = 40 * kPx + 4, edge = p->width - 320 * kPx;
        EXPECT_TRUE(same_colour(p->at(edge - 1, y), area));
        EXPECT_FALSE(same_colour(p->at(edge, y), area));
        EXPECT_TRUE(same_colour(p->at(edge, y), p->at(edge + 20, y)));  // the inspector's own fill
    }
}

}  // namespace
