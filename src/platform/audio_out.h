// Sound output on the platform's default device: what the editor's audio
// preview needs of an audio device library: the default output device's name
// and format, a stream for that format fed by a real-time callback, play and
// pause. The SDL2 implementation serves real devices; the null
// implementation has a device of a chosen format that consumes sound at real
// time on its own thread, for machines and tests without a sound server
// (audio_out_fake.h has one that consumes sound only when pulled).
//
// Threads: a Backend and its streams are used from one thread (the editor's
// main thread). The data callback runs on the device's own thread; it must
// not block and must fill the whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace platform::audio_out {

// The device's sample format; interleaved samples of that type.
enum class Format : uint8_t { I16, I32, U16, F32, F64, Other };

// Bytes of one sample of the format (0 for another).
std::size_t sample_bytes(Format format);

// "i16", "i32", "u16", "f32", "f64", or the library's own name for another.
std::string format_name(Format format, const std::string& other_name = {});

struct Config {
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    Format format = Format::F32;
    std::string other_name;  // the library's name of a format we do not write
};

struct Device {
    std::optional<std::string> id;  // the device's name, when the library tells it
    Config config;
};

// Fills `frames` frames of interleaved samples of the stream's format.
using DataCallback = std::function<void(void* buffer, std::size_t frames)>;

class Stream {
public:
    virtual ~Stream() = default;  // closes the stream; no callback runs after
    // Starts or resumes calling back. The error is the library's text.
    virtual util::Status play() = 0;
    virtual util::Status pause() = 0;
    // The device went away or stopped with an error since the stream was built.
    virtual bool lost() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The default output device. Errors: "no output device" with the
    // library's reason as its cause.
    virtual util::Result<Device> default_output() = 0;
    // A paused stream on that device in its own configuration.
    virtual util::Result<std::unique_ptr<Stream>> build(const Device& device, DataCallback callback) = 0;
};

// SDL2's audio devices (the sound server's default sink through SDL).
std::shared_ptr<Backend> sdl();

// Frees what the sound library keeps for the calling thread (its error
// text); a worker thread that used a backend calls it before it ends.
void end_thread();

// A device that is always there, with the given format, consuming sound at
// real time on its own thread while playing.
std::shared_ptr<Backend> null_output(Config config = {}, std::string name = "null");

}  // namespace platform::audio_out
