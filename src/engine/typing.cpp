/*
 * Finds stretches of continuous typing in the recorded key events, and edits the timeline's slices
 * by cutting a span out or splitting one in two. An empty slice list stands for the whole
 * recording, which cut() makes explicit before it works on it.
 */
#include "engine/typing.h"

namespace engine::typing {

namespace rec = project::recording;
using project::model::Slice;

std::vector<std::pair<double, double>> ranges(const std::vector<rec::KeyEvent>& events) {
    std::vector<std::pair<double, double>> out;
    double first = 0, last = 0;
    size_t count = 0;
    auto close = [&] {
        // Needs 8 presses over at least 2.5 s, then trims 150 ms from each end: presses from 1000
        // to 5000 give 1150 to 4850.
        if (count >= 8 && last - first >= 2500 && last - 150 > first + 150) out.emplace_back(first + 150, last - 150);
    };
    for (const rec::KeyEvent& e : events) {
        // Skipped events neither extend a run nor break it.
        if (!e.down || (e.mods & (rec::kModCommand | rec::kModControl))) continue;
        if (count > 0 && e.t - last <= 1500) {
            last = e.t;
            ++count;
            continue;
        }
        if (count > 0) close();
        first = last = e.t;
        count = 1;
    }
    if (count > 0) close();
    return out;
}

bool cut(project::model::Timeline& timeline, double duration, double a, double b) {
    // Work on copies so that a cut that changes nothing leaves the timeline
    // exactly as it was, the whole-recording slice and the counter included.
    std::vector<Slice> old = timeline.slices;
    uint64_t next_id = timeline.next_id;
    if (old.empty()) {
        Slice whole;
        whole.id = ++next_id;
        whole.start = 0;
        whole.end = duration;
        whole.speed = 1;
        whole.mic_volume = 1;
        whole.system_volume = 1;
        old.push_back(whole);
    }

    std::vector<Slice> pieces;
    bool overlapped = false;
    for (const Slice& s : old) {
        if (a >= s.end || s.start >= b) {
            pieces.push_back(s);
            continue;
        }
        overlapped = true;
        // Remainders under 100 ms are dropped. Cutting 50 to 4000 from a slice of 0 to 10000
        // leaves just 4000 to 10000.
        const bool left = a - s.start >= 100;
        if (left) {
            Slice l = s;
            l.end = a;
            pieces.push_back(l);
        }
        if (s.end - b >= 100) {
            Slice r = s;
            r.start = b;
            // The left piece keeps the original id, so the right one needs a new id only when both
            // survive.
            if (left) r.id = ++next_id;
            pieces.push_back(r);
        }
    }
    // Also refuses a cut that would leave no slices, since an empty list would mean the whole
    // recording again.
    if (!overlapped || pieces.empty()) return false;
    timeline.slices = std::move(pieces);
    timeline.next_id = next_id;
    return true;
}

std::optional<uint64_t> split_at(project::model::Timeline& timeline, double t) {
    for (size_t i = 0; i < timeline.slices.size(); ++i) {
        Slice& s = timeline.slices[i];
        if (!(s.start + 100 < t && t < s.end - 100)) continue;
        Slice second = s;
        second.id = timeline.take_id();
        second.start = t;
        // Must come before the insert, which can reallocate the vector and invalidate s.
        s.end = t;
        timeline.slices.insert(timeline.slices.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
        return second.id;
    }
    return std::nullopt;
}

}  // namespace engine::typing
