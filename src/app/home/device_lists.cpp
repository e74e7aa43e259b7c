/*
 * Turns what the capture sources report into one Devices snapshot, and remembers the last answer
 * about a closed-lid microphone. Devices::load() queries the sources and passes their results to
 * devices_from(), which labels, filters and copies without asking anything itself.
 * builtin_mic_off() goes through one MicOffCache shared by its callers.
 */
#include "app/home/device_lists.h"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

namespace app::home {

Devices devices_from(const util::Result<std::vector<capture::screen::DisplayInfo>>& displays,
                     const util::Result<std::vector<capture::screen::WindowInfo>>& windows, int32_t own_pid,
                     std::vector<Device> cameras, std::vector<Device> mics, std::vector<Device> ios) {
    Devices d;
    if (displays) {
        size_t n = 0;
        // Numbers follow the order of the list, starting at 1, and are not the ids.
        for (const auto& info : *displays)
            d.displays.emplace_back(info.id, fmt::format("Display {} \u2014 {}\u00d7{}", ++n, info.width, info.height));
    }
    if (windows) {
        for (const auto& w : *windows) {
            if (const auto& app = w.window.app) {
                if (app->name.empty() || app->name == "Vellamor") continue;
                // A pid of 0 is taken as unknown and never matches this process.
                if (app->pid != 0 && app->pid == own_pid) continue;
            }
            WindowEntry e;
            e.label = w.title.empty() ? w.app : fmt::format("{} \u2014 {}", w.app, w.title);
            e.width = w.width;
            e.height = w.height;
            // The display holding the window's centre; one off every display
            // is taken as on the first.
            if (w.display) {
                e.display_width = w.display->frame.width;
                e.display_height = w.display->frame.height;
            } else if (displays && !displays->empty()) {
                // With no display listed either, the entry keeps its default display size.
                e.display_width = double(displays->front().width);
                e.display_height = double(displays->front().height);
            }
            e.id = w.id;
            d.windows.push_back(std::move(e));
        }
    }
    d.cameras = std::move(cameras);
    d.mics = std::move(mics);
    d.ios = std::move(ios);
    return d;
}

bool MicOffCache::answer(const std::optional<std::string>& mic_id, Clock::time_point now, const Query& query) {
    std::optional<std::string> id = mic_id;
    // An empty id and none mean the same input, so they share one kept answer.
    if (id && id->empty()) id.reset();
    // Only the last microphone is kept, so alternating between two asks each time. An answer from
    // 10.0 s serves at 11.9 s but not at 12.0 s; a time earlier than the kept one also asks again.
    if (kept_ && kept_->mic_id == id && now >= kept_->at && now - kept_->at < std::chrono::seconds(2)) return kept_->off;
    const bool off = query(id);
    kept_ = Kept{id, now, off};
    return off;
}

bool builtin_mic_off(const std::optional<std::string>& mic_id) {
    static MicOffCache cache;
    return cache.answer(mic_id, MicOffCache::Clock::now(),
                        [](const std::optional<std::string>& id) { return capture::camera::builtin_mic_off(id); });
}

Devices Devices::load() {
    auto mics = capture::camera::microphones();
    // A failed microphone listing becomes an empty list here; display and window failures are
    // handled in devices_from().
    return devices_from(capture::screen::displays(), capture::screen::windows(), int32_t(getpid()),
                        capture::camera::cameras(), mics ? std::move(*mics) : std::vector<Device>{},
                        capture::camera::ios_devices());
}

}  // namespace app::home
