// Voice isolation: a mono voice unit run over a whole track, the way an
// audio-effect unit is driven (stream format, render callback, latency,
// fixed-size render slices). The unit here is WebRTC's noise suppressor;
// when it cannot be set up, callers fall back to their own filter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/audio.h"

namespace export_::isolate {

// One voice-isolation unit instance. All calls come from one thread; the
// input callback runs synchronously inside `render`.
class VoiceUnit {
public:
    using Pull = std::function<void(std::span<float>)>;
    virtual ~VoiceUnit() = default;
    // Mono 32-bit float samples at `rate` Hz in and out; false when refused.
    virtual bool set_format(double rate) = 0;
    // The largest slice `render` will be asked for; false when refused.
    virtual bool set_max_frames(uint32_t frames) = 0;
    // Where the unit pulls its input: fill the span with the next samples.
    virtual bool set_input(Pull pull) = 0;
    virtual bool initialize() = 0;
    // How far, in seconds, the output lags the input; none when unknown.
    virtual std::optional<double> latency() const = 0;
    // Produces the next out.size() output samples; false on failure.
    virtual bool render(std::span<float> out) = 0;
};

// The platform's voice unit (WebRTC noise suppression at 48 kHz), or null
// when it cannot be created.
std::unique_ptr<VoiceUnit> find_voice_unit();

// What the input callback reads: the mono input and the next frame to deliver.
struct FeedState {
    std::vector<float> mono;
    size_t position = 0;
};

// The render callback: writes the next samples of the mono input into `out`
// (zeros once past its end) and advances the position.
void feed(FeedState& state, std::span<float> out);

// Mono voice isolation of stereo frames, duplicated to both channels and
// latency-compensated, so the result has exactly as many frames as the
// input. None when the unit is unavailable or fails; empty for empty input.
std::optional<media::StereoFrames> isolate_voice(const media::StereoFrames& samples);

// The same with a given unit (null counts as unavailable).
std::optional<media::StereoFrames> isolate_with(std::unique_ptr<VoiceUnit> unit, const media::StereoFrames& samples);

}  // namespace export_::isolate
