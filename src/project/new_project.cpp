#include "project/new_project.h"

#include <atomic>
#include <chrono>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/events.h"
#include "engine/zoom.h"

namespace project {

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// The splitmix64 finaliser: a bijection on 64-bit values that spreads every
// input bit over the output.
uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t process_salt() {
    uint64_t salt = 0;
    if (::getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) {
        // No entropy yet (very early boot): the clock and the process id still
        // keep two processes apart in practice.
        const auto ns = std::chrono::steady_clock::now().time_since_epoch().count() ^
                        std::chrono::system_clock::now().time_since_epoch().count();
        salt = mix64(static_cast<uint64_t>(ns) ^ (static_cast<uint64_t>(::getpid()) << 32));
    }
    return salt;
}

}  // namespace

std::string project_id(int64_t created_ms) { return fmt::format("{:016x}", static_cast<uint64_t>(created_ms) ^ kGolden); }

std::string unique_project_id(int64_t created_ms) {
    static const uint64_t salt = process_salt();
    static std::atomic<uint64_t> counter{0};
    // For one creation time and salt, distinct counters give distinct ids:
    // the sum, the mix and the exclusive-or are all bijections.
    const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("{:016x}", (static_cast<uint64_t>(created_ms) ^ kGolden) ^ mix64(salt + n));
}

model::Project new_project(std::string_view name, const recording::Recording& recording) {
    using recording::SourceKind;
    const recording::RecordingMeta& meta = recording.meta;
    model::Project p;
    p.name = std::string(name);
    p.id = project_id(meta.created_ms);
    p.created_ms = meta.created_ms;
    p.updated_ms = meta.created_ms;
    switch (meta.kind) {
        case SourceKind::Device:
            p.style.device = meta.screen.height > meta.screen.width ? model::DeviceFrame::Phone
                                                                    : model::DeviceFrame::Tablet;
            p.style.padding = 8;
            break;
        case SourceKind::Display: p.style.padding = 8; break;
        case SourceKind::Window:
        case SourceKind::Area: break;
    }
    model::Slice whole;
    whole.id = p.timeline.take_id();
    whole.start = 0;
    whole.end = meta.duration_ms;
    p.timeline.slices.push_back(whole);

    const engine::events::Events events(recording.mouse);
    p.timeline.zooms = engine::zoom::auto_zooms(events.presses, meta.duration_ms, p.style.default_zoom, p.timeline);
    return p;
}

model::Project new_project_unique_id(std::string_view name, const recording::Recording& recording) {
    model::Project p = new_project(name, recording);
    p.id = unique_project_id(recording.meta.created_ms);
    return p;
}

}  // namespace project
