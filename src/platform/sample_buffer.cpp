/*
 * Builds the stream description of interleaved stereo float PCM.
 */
#include "platform/sample_buffer.h"

namespace platform {

AudioFormat stereo_float_format(double sample_rate) {
    AudioFormat f;
    f.sample_rate = sample_rate;
    f.format_id = kAudioFormatLinearPCM;
    f.flags = kAudioFlagIsFloat | kAudioFlagIsPacked;
    // Two channels of 4 bytes make 8; a packet is one frame.
    f.bytes_per_packet = 8;
    f.frames_per_packet = 1;
    f.bytes_per_frame = 8;
    f.channels = 2;
    f.bits_per_channel = 32;
    return f;
}

}  // namespace platform
