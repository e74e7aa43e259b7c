// Numbering and saving pointer images, on made-up images.
#include "recorder/cursor_tracker.h"

#include <gtest/gtest.h>

#include <optional>

#include "test_support/temp_dir.h"

namespace {

using platform::CursorImage;
using recorder::input::CursorTracker;

// Makes an image with one colour throughout. The width is widened before multiplying so that the
// pixel count isn't computed in 32 bits.
CursorImage image(uint32_t w, uint32_t h, uint32_t argb, int xhot = 0, int yhot = 0) {
    CursorImage c;
    c.width = w;
    c.height = h;
    c.xhot = xhot;
    c.yhot = yhot;
    c.argb.assign(std::size_t(w) * h, argb);
    return c;
}

TEST(CursorTracker, TwoAlternatingShapesGiveTwoRecordsAndTwoFiles) {
    test_support::TempDir dir;
    const CursorImage arrow = image(16, 24, 0xff000000, 1, 2), beam = image(8, 20, 0x80808080, 4, 10);
    std::optional<CursorImage> now;
    // The first callback supplies the pointer as it is now, the second looks up a standard pointer
    // by name. Both capture by reference, so assigning to now changes what the next sample sees.
    CursorTracker t(
        dir.path(), [&] { return now; },
        [&](const std::string& name) -> std::optional<CursorImage> {
            if (name == "left_ptr") return arrow;
            if (name == "xterm") return beam;
            return std::nullopt;
        });
    t.sample();  // nothing to see yet
    EXPECT_TRUE(t.images().empty());
    EXPECT_EQ(t.current(), 0u);
    // Even rounds show the arrow and odd rounds the beam, so the current number runs 0, 1, 0, 1,
    // 0, 1. A shape seen again must get its old number back instead of a new record.
    for (int i = 0; i < 6; ++i) {
        now = i % 2 ? beam : arrow;
        t.sample();
        EXPECT_EQ(t.current(), uint32_t(i % 2));
    }
    const auto& imgs = t.images();
    ASSERT_EQ(imgs.size(), 2u);
    // The stored name is not the lookup name: left_ptr is recorded as arrow and xterm as ibeam.
    EXPECT_EQ(imgs[0].system, "arrow");
    EXPECT_EQ(imgs[1].system, "ibeam");
    EXPECT_EQ(imgs[0].file, "cursor-0.png");
    EXPECT_EQ(imgs[1].file, "cursor-1.png");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "cursor-1.png"));
    // The hot spot is kept as a fraction of the image: 4 / 8 and 10 / 20 both give 0.5. The size
    // stays in pixels.
    EXPECT_DOUBLE_EQ(imgs[1].hotspot.first, 0.5);
    EXPECT_DOUBLE_EQ(imgs[1].hotspot.second, 0.5);
    EXPECT_EQ(imgs[0].size, (std::pair<double, double>{16, 24}));
}

TEST(CursorTracker, CustomImagesHaveNoNameAndUnwritableFoldersNoFiles) {
    const CursorImage custom = image(4, 4, 0xff00ff00);
    // No file can be created under this path, and there is no lookup for standard pointers. The
    // image must still be recorded, without a file or a name.
    CursorTracker t("/proc/no-such-folder", [&] { return std::optional(custom); }, nullptr);
    t.sample();
    ASSERT_EQ(t.images().size(), 1u);
    EXPECT_FALSE(t.images()[0].system);
    EXPECT_FALSE(t.images()[0].file);
}

// With a width and height of 0 the divisor becomes 1, so the hot spot stays 3 and 5 instead of
// turning infinite. There are no pixels to save, so no file is recorded.
TEST(CursorTracker, EmptyImagesDivideTheirHotSpotByOne) {
    test_support::TempDir dir;
    CursorImage empty;
    empty.xhot = 3;
    empty.yhot = 5;
    CursorTracker t(dir.path(), [&] { return std::optional(empty); }, nullptr);
    t.sample();
    ASSERT_EQ(t.images().size(), 1u);
    EXPECT_EQ(t.images()[0].hotspot, (std::pair<double, double>{3, 5}));
    EXPECT_FALSE(t.images()[0].file);
}

TEST(CursorTracker, ALaterStandardRowWithTheSameImageTakesTheName) {
    test_support::TempDir dir;
    const CursorImage same = image(2, 2, 0xffffffff);
    CursorTracker t(
        dir.path(), [&] { return std::optional(same); },
        [&](const std::string& name) -> std::optional<CursorImage> {
            // Both names give the same image, and the later match replaces the earlier one: the
            // result is crosshair, not arrow. The order in which standard names are tried
            // therefore matters.
            if (name == "left_ptr" || name == "crosshair") return same;
            return std::nullopt;
        });
    t.sample();
    EXPECT_EQ(t.images()[0].system, "crosshair");
}

}  // namespace
