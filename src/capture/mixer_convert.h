// Conversions between audio sample buffers and plain stereo float frames,
// used by every writer and reader of sound. Plain computation: no thread,
// lock or file.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sample_buffer.h"

namespace capture::mixer {

using Stereo = std::array<float, 2>;

struct DecodedAudio {
    double start = 0;  // seconds of the buffer's clock
    double rate = 0;   // frames per second of the source format
    std::vector<Stereo> frames;
};

// The buffer's frames as stereo floats at full scale 1.0 (no resampling): the
// first two channels, or the one channel twice. None for a buffer without a
// format, a format that is not linear PCM, no samples, no bytes, or bytes too
// few for its sample count.
std::optional<DecodedAudio> decode(const platform::SampleBuffer& buffer);

// Wraps interleaved stereo float samples (left, right, ...) as a buffer of
// samples.size() / 2 frames at `start`. `format` must describe interleaved
// stereo 32-bit float. None when the format is missing.
std::optional<platform::SampleBuffer> pcm_buffer(std::shared_ptr<const platform::AudioFormat> format,
                                                 std::vector<float> samples, platform::MediaTime start);

// The frames at `rate` resampled to 48 kHz by linear interpolation:
// round(n × 48000 / rate) frames. Unchanged when the rate is within 0.5 Hz of
// 48 kHz, not above 0, or there are fewer than 2 frames.
std::vector<Stereo> resample(std::vector<Stereo> frames, double rate);

}  // namespace capture::mixer
