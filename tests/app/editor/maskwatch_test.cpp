// The mask watcher: debounced scans on a worker, stale scans dropped,
// spans of moved or removed masks gone at once. A scripted scanner stands
// in for the movie, and one test runs the real scan over scripted frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/editor/maskwatch.h"

namespace {

using app::editor::ManualClock;
using app::maskwatch::MaskWatch;
using exposure::Exposure;
namespace model = project::model;

// A scanner whose scans wait for `release` (or for their stop test) and then
// return a span for every mask.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, finished = 0, stopped = 0;
    bool hold = false;
    std::vector<model::Mask> last_masks;

    app::maskwatch::Scanner scanner() {
        return [this](const std::filesystem::path&, const std::vector<model::Mask>& masks, exposure::IntervalCache&,
                      const exposure::StopTest& stop) -> util::Result<std::vector<Exposure>> {
            std::unique_lock lock(mutex);
            ++started;
            last_masks = masks;
            changed.notify_all();
            while (hold) {
                if (stop()) {
                    ++stopped;
                    changed.notify_all();
                    return util::fail(std::string(exposure::kStopped));
                }
                changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            std::vector<Exposure> out;
            for (const auto& m : masks) out.push_back({m.id, m.start + 100, m.start + 200});
            ++finished;
            changed.notify_all();
            return out;
        };
    }
    void wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), done));
    }
};

model::Mask mask(uint64_t id, double x = 0.1, model::MaskKind kind = model::MaskKind::Blur) {
    model::Mask m;
    m.id = id;
    m.kind = kind;
    m.start = 1000.0 * id;
    m.end = m.start + 2000;
    m.rect.x = x;
    return m;
}

// Updates until a running scan has been collected.
void settle(MaskWatch& w, Script& s, const std::vector<model::Mask>& masks) {
    s.wait([&] { return s.finished + s.stopped >= s.started; });
    for (int i = 0; i < 10000 && w.scanning(); ++i) {
        w.update(masks);
        std::this_thread::yield();
    }
    ASSERT_FALSE(w.scanning());
}

TEST(MaskWatch, DragMakesOneScanAfterTheLastMove) {
    auto clock = std::make_shared<ManualClock>();
    Script s;
    MaskWatch w("movie.mov", clock, s.scanner());
    std::vector<model::Mask> masks{mask(1)};
    for (int i = 0; i < 188; ++i) {  // 3 s of frames
        masks[0].rect.x = 0.1 + i * 0.001;
        w.update(masks);
        clock->advance_ms(16);
    }
    clock->advance_ms(399 - 16);
    w.update(masks);
    EXPECT_EQ(w.scans_started(), 0u);
    clock->advance_ms(1);
    w.update(masks);
    EXPECT_EQ(w.scans_started(), 1u);
    settle(w, s, masks);
    EXPECT_EQ(w.exposures().size(), 1u);
    EXPECT_EQ(s.last_masks, masks);
    clock->advance_ms(5000);
    w.update(masks);
    EXPECT_EQ(w.scans_started(), 1u);
}

TEST(MaskWatch, MovedMaskLosesItsSpansOthersKeepThem) {
    auto clock = std::make_shared<ManualClock>();
    Script s;
    MaskWatch w("movie.mov", clock, s.scanner());
    std::vector<model::Mask> masks{mask(1), mask(2)};
    w.update(masks);
    clock->advance_ms(400);
    w.update(masks);
    settle(w, s, masks);
    ASSERT_EQ(w.exposures().size(), 2u);

    // Only the amount: spans stay, a scan still follows.
    masks[0].amount = 40;
    EXPECT_FALSE(w.update(masks));
    EXPECT_EQ(w.exposures().size(), 2u);
    clock->advance_ms(400);
    w.update(masks);
    EXPECT_EQ(w.scans_started(), 2u);
    settle(w, s, masks);

    // Moving A drops A's span at once and keeps B's until the new scan ends.
    s.hold = true;
    masks[0].rect.x = 0.5;
    EXPECT_TRUE(w.update(masks));
    ASSERT_EQ(w.exposures().size(), 1u);
    EXPECT_EQ(w.exposures()[0].mask, 2u);
    clock->advance_ms(400);
    w.update(masks);
    {
        std::lock_guard lock(s.mutex);
        s.hold = false;
    }
    settle(w, s, masks);
    EXPECT_EQ(w.exposures().size(), 2u);

    // Deleting a mask drops its spans at once; deleting all leaves none.
    masks.erase(masks.begin());
    EXPECT_TRUE(w.update(masks));
    EXPECT_EQ(w.exposures().size(), 1u);
    masks.clear();
    EXPECT_TRUE(w.update(masks));
    EXPECT_TRUE(w.exposures().empty());
}

TEST(MaskWatch, StaleScanIsStoppedAndDropped) {
    auto clock = std::make_shared<ManualClock>();
    Script s;
    s.hold = true;
    MaskWatch w("movie.mov", clock, s.scanner());
    std::vector<model::Mask> masks{mask(1)};
    w.update(masks);
    clock->advance_ms(400);
    w.update(masks);
    s.wait([&] { return s.started == 1; });
    // A change while scanning: the scan is told to stop; the next starts only
    // after it has ended, 400 ms after the change.
    masks[0].rect.y = 0.3;
    w.update(masks);
    s.wait([&] { return s.stopped == 1; });
    clock->advance_ms(400);
    {
        std::lock_guard lock(s.mutex);
        s.hold = false;
    }
    settle(w, s, masks);
    if (w.scans_started() == 1) {  // the stale one was collected first
        w.update(masks);
        settle(w, s, masks);
    }
    EXPECT_EQ(w.scans_started(), 2u);
    ASSERT_EQ(w.exposures().size(), 1u);
    EXPECT_EQ(s.last_masks[0].rect.y, 0.3);
}

TEST(MaskWatch, ClosingDuringAScanDoesNotWait) {
    auto clock = std::make_shared<ManualClock>();
    Script s;
    s.hold = true;
    {
        MaskWatch w("movie.mov", clock, s.scanner());
        std::vector<model::Mask> masks{mask(1)};
        w.update(masks);
        clock->advance_ms(400);
        w.update(masks);
        s.wait([&] { return s.started == 1; });
    }  // dropped while the scan holds
    s.wait([&] { return s.stopped == 1; });
}

TEST(MaskWatch, OnlyBlurAndPixelateAreWatched) {
    auto clock = std::make_shared<ManualClock>();
    Script s;
    MaskWatch w("movie.mov", clock, s.scanner());
    std::vector<model::Mask> none;
    std::vector<model::Mask> others{mask(1, 0.1, model::MaskKind::Highlight), mask(2, 0.1, model::MaskKind::Brush)};
    for (int i = 0; i < 3; ++i) {
        w.update(none);
        w.update(others);
        clock->advance_ms(1000);
    }
    EXPECT_EQ(w.scans_started(), 0u);
    std::vector<model::Mask> mixed{mask(1, 0.1, model::MaskKind::Highlight), mask(3, 0.1, model::MaskKind::Pixelate)};
    w.update(mixed);
    clock->advance_ms(400);
    w.update(mixed);
    settle(w, s, mixed);
    ASSERT_EQ(s.last_masks.size(), 1u);
    EXPECT_EQ(s.last_masks[0].id, 3u);
}

// The real scan over scripted frames: the content under the mask changes
// from 1 s on, and the watcher reports that span for the mask's id.
TEST(MaskWatch, RealScanOverScriptedFrames) {
    auto clock = std::make_shared<ManualClock>();
    auto scanner = [](const std::filesystem::path&, const std::vector<model::Mask>& masks,
                      exposure::IntervalCache& cache, const exposure::StopTest& stop) {
        auto open = []() -> util::Result<exposure::FrameAt> {
            return exposure::FrameAt([](double t) -> std::optional<media::Frame> {
                const uint32_t w = 320, h = 180;
                platform::PixelBuffer buf = *platform::PixelBuffer::create(w, h, platform::kBGRA);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        uint8_t* p = buf.data() + y * buf.stride() + x * 4;
                        const bool stripes = t >= 1000 ? ((x / 8) % 2 == 0) : ((y / 8) % 2 == 0);
                        p[0] = p[1] = p[2] = stripes ? 230 : 20;
                        p[3] = 255;
                    }
                return media::Frame{buf, t};
            });
        };
        return exposure::scan_frames(open, masks, cache, stop);
    };
    MaskWatch w("movie.mov", clock, scanner);
    model::Mask m;
    m.id = 9;
    m.start = 0;
    m.end = 2000;
    m.rect = {0.2, 0.2, 0.5, 0.5};
    std::vector<model::Mask> masks{m};
    w.update(masks);
    clock->advance_ms(400);
    w.update(masks);
    for (int i = 0; i < 100000 && w.scanning(); ++i) {
        if (w.update(masks)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(w.exposures().size(), 1u);
    EXPECT_EQ(w.exposures()[0].mask, 9u);
    EXPECT_NEAR(w.exposures()[0].start, 1000, 100);
}

}  // namespace
