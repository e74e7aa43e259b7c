// The state that the producers and the owner of one recorded movie share:
// the movie sink behind one lock, the first failure behind another, and a
// stop flag. Capture callbacks, the test pattern and clock threads hold a
// counted reference and reach the sink only through `with` (or the push
// helpers); their failures reach the owner only through `fail`.
//
// Locks: `with` holds the sink lock for the one call it runs; the failure
// lock guards only the text. No code holds both at once. After the owner has
// taken the sink out, pushes find no sink and their buffers are released.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "capture/writer.h"

namespace capture::record {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class Shared {
public:
    // A new state around `sink` with its own stop flag, or the one given.
    static std::shared_ptr<Shared> make(std::optional<writer::Sink> sink, StopFlag stop = nullptr);

    // Runs `f(sink)` under the sink lock when the sink is present; does nothing otherwise.
    template <typename F>
    void with(F&& f) {
        std::lock_guard lock(sink_mu_);
        if (sink_) std::forward<F>(f)(*sink_);
    }

    // The entries of the capture sources.
    void push_screen(platform::MediaTime time, platform::PixelBuffer buffer) {
        with([&](writer::Sink& s) { s.push_screen(time, std::move(buffer)); });
    }
    void push_cam(platform::MediaTime time, platform::PixelBuffer buffer) {
        with([&](writer::Sink& s) { s.push_cam(time, std::move(buffer)); });
    }
    // Source 0: system sound or the test tone; 1: the microphone.
    void push_audio(std::size_t source, const platform::SampleBuffer& buffer) {
        with([&](writer::Sink& s) { s.push_audio(source, buffer); });
    }

    // Keeps `text` when it is the first failure, and sets the stop flag.
    void fail(std::string text);
    // A copy of the first failure.
    std::optional<std::string> failure() const;
    // Takes the first failure out.
    std::optional<std::string> take_failure();

    // Takes the sink out (leaving none) so the owner can finish it.
    std::optional<writer::Sink> take_sink();
    bool has_sink() const;

    const StopFlag& stop_flag() const { return stop_; }
    bool stopped() const { return stop_->load(); }
    void set_stop() { stop_->store(true); }

private:
    Shared() = default;
    StopFlag stop_;
    mutable std::mutex sink_mu_;
    std::optional<writer::Sink> sink_;
    mutable std::mutex failure_mu_;
    std::optional<std::string> failure_;
};

}  // namespace capture::record
