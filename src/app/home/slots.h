// Live values of the home window: the screen preview, the camera preview and
// the microphone meter. Each is slow to start and stop (a capture stream, a
// camera, a sound input), must follow the settings as they change and must
// never block the user interface, so a `Slot` holds one of them and starts
// and stops it on short-lived threads.
//
// Threads: Slot::update, wanted_keys, update_live and live_view run on the
// main thread. A start thread owns its key, the start function and the
// sending end of a one-message channel; a stop thread owns the value it
// drops. Neither touches the slot; the slot polls the channel once per step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <imgui.h>

#include "app/home/live_view.h"
#include "capture/devices.h"
#include "capture/meter.h"
#include "capture/preview.h"
#include "project/settings.h"
#include "util/error.h"

namespace app {

class App;

using SlotClock = std::chrono::steady_clock;

// A new start waits this long after the wanted key last changed.
inline constexpr SlotClock::duration kSlotSettle = std::chrono::milliseconds(300);

// The text of a start that ended without sending a result (it faulted).
inline constexpr std::string_view kDeadStart = "the start ended without a result";

// How a slot reaches threads, the event loop and standard error; tests
// replace them to run starts and stops when they choose.
struct SlotHooks {
    // Runs the job on a new detached thread; false when none can be made.
    std::function<bool(std::function<void()>)> spawn;
    // Wakes the event loop after a start has sent its result.
    std::function<void()> wake;
    // Writes one diagnostic line (with its line break).
    std::function<void(const std::string&)> report;

    SlotHooks();
};

namespace slot_detail {

// The one-message channel from a start thread to its slot.
template <class V>
struct Channel {
    std::mutex mu;
    std::optional<std::variant<V, std::string>> message;
    bool closed = false;     // the sender is gone (with or without a message)
    bool listening = true;   // the slot still wants the message
};

}  // namespace slot_detail

// One live value of key type K (compared with ==) and value type V (dropping
// it stops it).
template <class K, class V>
class Slot {
public:
    using Start = std::function<util::Result<V>(const K&)>;

    struct Pending {
        K key;
        std::shared_ptr<slot_detail::Channel<V>> channel;
    };

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
        if (pending) {
            std::lock_guard lock(pending->channel->mu);
            pending->channel->listening = false;
            pending->channel->message.reset();
        }
    }

    // One step towards running `wanted`: stores the new wish, stops a value
    // of another key, collects a finished start and starts a new value when
    // the wish has settled. True when a running value was stopped.
    bool update(const std::optional<K>& wanted, std::string_view label, const Start& start, SlotClock::time_point now);

    // The running value, if any.
    V* value() { return current ? &current->second : nullptr; }

    std::optional<K> want;
    std::optional<SlotClock::time_point> changed_at;
    std::optional<std::pair<K, V>> current;
    std::optional<Pending> pending;
    std::optional<std::pair<K, std::string>> failed;
    SlotHooks hooks;

private:
    void drop_on_thread(V value) {
        auto boxed = std::make_shared<std::optional<V>>(std::move(value));
        if (!hooks.spawn([boxed] { boxed->reset(); })) boxed->reset();
    }
};

template <class K, class V>
bool Slot<K, V>::update(const std::optional<K>& wanted, std::string_view label, const Start& start,
                        SlotClock::time_point now) {
    if (!(wanted == want)) {
        want = wanted;
        changed_at = now;
        failed.reset();
    }

    bool stopped = false;
    if (current && (!want || !(current->first == *want))) {
        V v = std::move(current->second);
        current.reset();
        drop_on_thread(std::move(v));
        stopped = true;
    }

    if (pending) {
        std::optional<std::variant<V, std::string>> message;
        bool closed = false;
        {
            std::lock_guard lock(pending->channel->mu);
            message.swap(pending->channel->message);
            closed = pending->channel->closed;
        }
        if (message || closed) {
            K key = std::move(pending->key);
            pending.reset();
            std::string error;
            if (!message) {
                // A start that died without a word counts as a failure of
                // its key, so the slot is free for the next wish.
                error = std::string(kDeadStart);
            } else if (auto* text = std::get_if<std::string>(&*message)) {
                error = std::move(*text);
            }
            if (message && std::holds_alternative<V>(*message)) {
                V v = std::get<V>(std::move(*message));
                if (want && key == *want && !current) current.emplace(std::move(key), std::move(v));
                else drop_on_thread(std::move(v));
            } else {
                hooks.report("vellamor: " + std::string(label) + ": " + error + "\n");
                failed.emplace(std::move(key), std::move(error));
            }
        }
    }

    const bool settled = !changed_at || now - *changed_at >= kSlotSettle;
    const bool blocked = failed && want && failed->first == *want;
    if (want && !current && !pending && settled && !blocked) {
        auto channel = std::make_shared<slot_detail::Channel<V>>();
        pending.emplace(Pending{*want, channel});
        auto job = [key = *want, channel, start, wake = hooks.wake]() mutable {
            std::optional<std::variant<V, std::string>> out;
            try {
                auto r = start(key);
                if (r) out.emplace(std::in_place_index<0>, std::move(*r));
                else out.emplace(std::in_place_index<1>, r.error().joined());
            } catch (const std::exception& e) {
                out.emplace(std::in_place_index<1>, std::string("the start failed: ") + e.what());
            } catch (...) {
                out.emplace(std::in_place_index<1>, std::string("the start failed"));
            }
            {
                std::lock_guard lock(channel->mu);
                if (channel->listening) channel->message = std::move(out);
                channel->closed = true;
            }
            // A value nobody listens for any more was dropped above (it stops
            // here, on this thread).
            out.reset();
            if (wake) wake();
        };
        if (!hooks.spawn(job)) {
            std::lock_guard lock(channel->mu);
            channel->closed = true;  // collected as a failed start on the next step
        }
    }
    return stopped;
}

namespace home {

using ScreenKey = std::pair<capture::preview::Source, bool>;  // the source and the system-sound flag
using MicKey = std::optional<std::string>;                     // a microphone's name; none: the default

struct Live {
    Slot<ScreenKey, capture::preview::LivePreview> screen;
    Slot<capture::preview::Source, capture::preview::LivePreview> camera;
    Slot<MicKey, capture::meter::MicMeter> mic;
    // The levels as shown: a peak that falls back over a few frames.
    float system_shown = 0, mic_shown = 0;
    // A meter runs but shows nothing: the loop peeks at the levels between
    // frames (sound_waiting) instead of drawing the same picture.
    bool meters_resting = false;
    std::optional<SlotClock::time_point> levels_at;
    // The pixel sizes of the pictures last uploaded (the GUI context keeps
    // the textures by name); none once their slot stopped its value.
    std::optional<ImVec2> preview_px, camera_px;
    // Whether the screen can be captured, as last asked, and when.
    bool permitted = true;
    std::optional<SlotClock::time_point> permitted_at;
};

// What decides which values should run.
struct LiveConditions {
    bool window_visible = false;  // the main window exists and is shown
    bool occluded = false;
    bool editor_open = false;
    bool idle = true;             // no recording armed or running
    bool stop_pending = false;
    bool selftest = false;
    bool screen_permitted = true;
};

struct LiveKeys {
    std::optional<ScreenKey> screen;
    std::optional<capture::preview::Source> camera;
    std::optional<MicKey> mic;
};

// The keys the three slots should run for these settings and conditions;
// `microphones` turns the chosen microphone's id into its name.
LiveKeys wanted_keys(const Settings& settings, const LiveConditions& conditions,
                     std::span<const capture::camera::Device> microphones);

// The start functions of the real slots.
util::Result<capture::preview::LivePreview> start_screen(const ScreenKey& key, bool light);
util::Result<capture::preview::LivePreview> start_camera(const capture::preview::Source& key);
util::Result<capture::meter::MicMeter> start_mic(const MicKey& key);

// One step of all three slots for the application (the tick and the main
// window's occlusion call it).
void update_live(App& app);

// The start view's picture of the live values, for the main window's pass
// (its GUI context current): uploads the newest frames as textures.
LiveView live_view(App& app);

// The level a meter shows after `seconds` without a louder peak: the shown
// level falls off and a new peak lifts it; at the meter's empty end (-60 dB)
// and below it is 0, so a silent meter stops changing.
float fall(float shown, float peak, double seconds);
// Whether a level shows on a meter (above its empty end).
bool audible(float level);
// Whether a running meter has sound its next frame would show (the level
// cells peeked, not taken).
bool sound_waiting(Live& live);

// The preview shown at its pixel size divided by the display scale, enlarged
// in light mode to fill the canvas (`canvas_px` as CANVAS_PX holds it).
ImVec2 preview_points(uint32_t width_px, uint32_t height_px, float scale, bool light, uint64_t canvas_px);

}  // namespace home
}  // namespace app
