/*
 * Keeps a list of exposures in step with a changing set of masks by polling. Each update call
 * first compares the masks with the last set and drops outdated spans, then collects a finished
 * worker, then starts a new scan if one is due. A generation counter shared with the worker ties
 * these steps together: each change raises it, which both asks the running scan to stop and marks
 * its result as stale.
 */
#include "app/editor/maskwatch.h"

#include <chrono>
#include <thread>

#include "app/shell/queue.h"

namespace app::maskwatch {

namespace {

constexpr auto kDebounce = std::chrono::milliseconds(400);

bool watched(const project::model::Mask& m) {
    return m.kind == project::model::MaskKind::Blur || m.kind == project::model::MaskKind::Pixelate;
}

// Whether a mask kept the place and time its spans were found for.
bool same_place(const std::vector<project::model::Mask>& masks, const project::model::Mask& old) {
    // Masks are matched by id. One that was removed, or is no longer blur or pixelate, is missing
    // from the filtered list and so counts as moved.
    for (const auto& m : masks)
        if (m.id == old.id) return m.start == old.start && m.end == old.end && m.rect == old.rect;
    return false;
}

}  // namespace

MaskWatch::MaskWatch(std::filesystem::path movie, std::shared_ptr<editor::Clock> clock, Scanner scanner)
    : movie_(std::move(movie)), clock_(std::move(clock)), scanner_(std::move(scanner)),
      cache_(std::make_shared<Cache>()), generation_(std::make_shared<std::atomic<uint64_t>>(0)) {
    if (!scanner_) scanner_ = exposure::scan;
}

MaskWatch::~MaskWatch() { cancel(); }

void MaskWatch::cancel() {
    // The worker's stop test sees the new number. `running_` stays set until a later update
    // collects the future.
    ++*generation_;
    deadline_.reset();
}

bool MaskWatch::update(const std::vector<project::model::Mask>& all) {
    std::vector<project::model::Mask> masks;
    for (const auto& m : all)
        if (watched(m)) masks.push_back(m);

    bool changed = false;
    if (masks != scanned_) {
        const std::size_t before = exposures_.size();
        std::erase_if(exposures_, [&](const exposure::Exposure& e) {
            for (const auto& old : scanned_)
                if (old.id == e.mask) return !same_place(masks, old);
            return true;
        });
        changed = exposures_.size() != before;
        scanned_ = std::move(masks);
        ++*generation_;
        // Every change restarts the wait: changes at 0 and 300 ms make the scan due at 700 ms.
        deadline_ = clock_->now() + kDebounce;
    }

    // Collected before the start test below, so a finished worker frees its place for a pending
    // scan in the same call.
    if (running_ && running_->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        std::vector<exposure::Exposure> found = running_->result.get();
        if (running_->generation == generation_->load() && found != exposures_) {
            exposures_ = std::move(found);
            changed = true;
        }
        running_.reset();
    }

    // A deadline that passes while a worker is still running is kept, and the scan starts once
    // that worker has been collected.
    if (!running_ && deadline_ && clock_->now() >= *deadline_) {
        deadline_.reset();
        const uint64_t g = generation_->load();
        std::packaged_task<std::vector<exposure::Exposure>()> task(
            [movie = movie_, masks = scanned_, cache = cache_, generation = generation_, g,
             scanner = scanner_]() -> std::vector<exposure::Exposure> {
                try {
                    // The cache outlives single scans and is shared with the worker, so it remains
                    // valid even if the MaskWatch is destroyed meanwhile.
                    std::lock_guard lock(cache->mutex);
                    auto found = scanner(movie, masks, cache->spans, [&] { return generation->load() != g; });
                    if (!found) return {};
                    return std::move(*found);
                } catch (...) {
                    return {};  // a failed worker found nothing
                }
            });
        auto result = task.get_future();
        try {
            std::thread([task = std::move(task)]() mutable {
                task();
                app::wake();  // the warnings show at once
            }).detach();
            running_ = Running{g, std::move(result)};
            ++scans_started_;
        } catch (const std::system_error&) {
            // No thread to be had now: try again after another debounce.
            deadline_ = clock_->now() + kDebounce;
        }
    }
    return changed;
}

}  // namespace app::maskwatch
