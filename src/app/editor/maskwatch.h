// Background re-scan of the content under the project's blur and pixelate
// masks: 400 ms after the masks stop changing, a worker runs the exposure
// scan over the screen movie; a newer change makes a running scan stale
// (it is asked to stop and its result dropped). The spans of a mask that was
// moved, resized, retimed or removed disappear at once.
//
// Threads: MaskWatch is for the main thread. At most one scan worker exists;
// its result comes back through its future, checked without blocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/editor/clock.h"
#include "exposure/exposure.h"
#include "project/timeline.h"

namespace app::maskwatch {

// The scan a worker runs: the movie (or a scripted source in tests), the
// masks, the cache and the stop test.
using Scanner = std::function<util::Result<std::vector<exposure::Exposure>>(
    const std::filesystem::path& movie, const std::vector<project::model::Mask>& masks,
    exposure::IntervalCache& cache, const exposure::StopTest& stop)>;

class MaskWatch {
public:
    // Empty lists, no deadline, no scan, generation 0, an empty cache.
    // `scanner` defaults to exposure::scan.
    MaskWatch(std::filesystem::path movie, std::shared_ptr<editor::Clock> clock, Scanner scanner = {});
    ~MaskWatch();  // stops a running scan without waiting for it

    // With the project's current masks (only blur and pixelate ones are
    // watched); true when `exposures` changed in this call.
    bool update(const std::vector<project::model::Mask>& masks);

    // Makes a running scan stale and forgets a pending one (closing the project).
    void cancel();

    const std::vector<exposure::Exposure>& exposures() const { return exposures_; }
    // Scans started so far.
    uint64_t scans_started() const { return scans_started_; }
    bool scanning() const { return running_.has_value(); }

private:
    struct Cache {
        std::mutex mutex;
        exposure::IntervalCache spans;
    };
    std::filesystem::path movie_;
    std::shared_ptr<editor::Clock> clock_;
    Scanner scanner_;
    std::shared_ptr<Cache> cache_;
    std::vector<project::model::Mask> scanned_;
    std::shared_ptr<std::atomic<uint64_t>> generation_;
    struct Running {
        uint64_t generation;
        std::future<std::vector<exposure::Exposure>> result;
    };
    std::optional<Running> running_;
    std::vector<exposure::Exposure> exposures_;
    std::optional<editor::Instant> deadline_;
    uint64_t scans_started_ = 0;
};

}  // namespace app::maskwatch
