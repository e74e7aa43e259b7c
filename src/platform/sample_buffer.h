// Audio sample buffers: the program's stand-in for the platform's timed audio
// buffers. A buffer carries a stream description, a presentation time, a
// sample-frame count and its bytes in one buffer (interleaved) or one buffer
// per channel (planar). Buffers are plain values; the description is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Linear PCM, the only format the program builds or reads sample data from.
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kAudioFormatMPEG4AAC = 0x61616320;   // 'aac '

// Format flags of a stream description.
inline constexpr uint32_t kAudioFlagIsFloat = 0x1;
inline constexpr uint32_t kAudioFlagIsBigEndian = 0x2;
inline constexpr uint32_t kAudioFlagIsSignedInteger = 0x4;
inline constexpr uint32_t kAudioFlagIsPacked = 0x8;
inline constexpr uint32_t kAudioFlagIsNonInterleaved = 0x20;

// What one stream's samples look like.
struct AudioFormat {
    double sample_rate = 0;
    uint32_t format_id = 0;
    uint32_t flags = 0;
    uint32_t bytes_per_packet = 0;
    uint32_t frames_per_packet = 0;
    uint32_t bytes_per_frame = 0;
    uint32_t channels = 0;
    uint32_t bits_per_channel = 0;
};

// Interleaved stereo 32-bit float at the given rate: 8 bytes per frame.
AudioFormat stereo_float_format(double sample_rate);

// A time as a value over a scale (value / scale seconds).
struct MediaTime {
    int64_t value = 0;
    int32_t scale = 1;
    double seconds() const { return scale > 0 ? double(value) / double(scale) : 0.0; }
};

struct SampleBuffer {
    // Absent when the producer attached none; such a buffer cannot be read.
    std::shared_ptr<const AudioFormat> format;
    MediaTime pts;
    // Sample frames in the buffer.
    std::size_t samples = 0;
    // One entry when interleaved, one per channel when planar.
    std::vector<std::vector<uint8_t>> buffers;
};

}  // namespace platform
