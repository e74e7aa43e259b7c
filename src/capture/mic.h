// Microphone capture for a recording: 48 kHz mono float sound from one
// microphone, handed buffer by buffer (stamped with the host clock) to the
// recording, on the capture's own thread ("rec.mic").
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/shared.h"
#include "platform/audio_in.h"
#include "platform/sample_buffer.h"
#include "util/error.h"

namespace capture::camera {

// Receives each microphone buffer, on the microphone's thread, in order.
using AudioPush = std::function<void(platform::SampleBuffer&&)>;
// Called at most once on the microphone's thread when the microphone goes
// away while running (unplugged, sound server gone); no buffer follows.
using AudioFailure = std::function<void(const util::Error&)>;

class Mic {
public:
    // Starts the microphone with that unique id, or the default microphone
    // without one. "microphone not found" when no microphone has the id (there
    // is no fall-back to the default) or there is no default microphone;
    // "microphone: {}" when it cannot be opened.
    static util::Result<Mic> start(const std::optional<std::string>& id, AudioPush push, AudioFailure on_failure = {});
    // The same, pushing into a recording's shared state as its microphone
    // (source 1). A microphone that goes away while recording leaves a note
    // on standard error and the recording goes on without it.
    static util::Result<Mic> start(const std::optional<std::string>& id, std::shared_ptr<record::Shared> shared);

    Mic(Mic&&) noexcept = default;
    Mic& operator=(Mic&&) noexcept = default;
    // Stops the microphone; no buffer is pushed after it returns.
    ~Mic() = default;
    void stop() { stream_.reset(); }

private:
    explicit Mic(std::unique_ptr<platform::audio_in::Stream> s) : stream_(std::move(s)) {}
    std::unique_ptr<platform::audio_in::Stream> stream_;
};

}  // namespace capture::camera
