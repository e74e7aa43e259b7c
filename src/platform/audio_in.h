// Sound input: the microphones and the system sound that a recording, a
// preview or a level meter listens to. One backend (a table of operations)
// serves the whole process: PulseAudio on Linux (also served by PipeWire),
// or the in-memory fake of audio_in_fake.h in tests.
//
// A capture is a Stream: opening it starts a thread of its own (the
// capture's serial queue) that calls the data callback with consecutive
// chunks of interleaved samples, each stamped with the host clock
// (platform/clock.h) at its first frame. Gaps the sound server reports are
// delivered as silence, so a stream's chunks follow each other without holes.
// Destroying the Stream stops the capture; once the destructor has returned
// no callback runs any more. A callback must never destroy its own stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sample_buffer.h"
#include "util/error.h"

namespace platform::audio_in {

// How one sample is stored (host byte order). F32, I32 and I16 are the
// formats a capture can ask for; the others only describe what a device
// delivers by itself.
enum class SampleFormat : uint8_t { F32, I32, I16, U8, I8, I24, I64, U16, U24, U32, U64, F64 };

// The short name: "F32", "I16", "I24", "U8" ...
std::string_view short_name(SampleFormat f);
// Bytes per sample; 3 for I24 and U24 (packed).
std::size_t bytes_per_sample(SampleFormat f);

// One input the backend offers.
struct Device {
    std::string id;           // the backend's unique name; what callers store and pass back
    std::string name;         // the human-readable name shown in lists
    bool monitor = false;     // it plays back what an output plays: system sound, not a microphone
    SampleFormat format = SampleFormat::F32;  // the device's own sample format
    uint32_t channels = 0;    // and channel count
    uint32_t rate = 0;        // and sample rate
    std::string form_factor;  // "internal", "usb", "webcam" ... empty when the backend does not know
};

// What a capture listens to.
enum class Target : uint8_t {
    Device,        // the device whose id is `StreamSpec::device`
    DefaultInput,  // the system's default input (a microphone, or whatever the user chose)
    SystemSound,   // what the default output plays (PulseAudio: its monitor)
};

struct StreamSpec {
    Target target = Target::DefaultInput;
    std::string device;  // the id, for Target::Device
    SampleFormat format = SampleFormat::F32;  // F32, I32 or I16
    uint32_t channels = 1;
    uint32_t rate = 48000;
    uint32_t fragment_ms = 20;  // how much sound one chunk holds, about
    std::string label = "capture";  // the stream's name as the sound server shows it
};

// One delivered piece of sound, valid only during the callback.
struct Chunk {
    const void* data = nullptr;  // frames * channels samples, interleaved, in the stream's format
    std::size_t frames = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    SampleFormat format = SampleFormat::F32;
    double time = 0;  // host seconds of the first frame
};

// Called on the capture's thread for every chunk, in order.
using OnData = std::function<void(const Chunk&)>;
// Called on the capture's thread at most once, when the capture ends by
// itself (device unplugged, server gone); no chunk follows it.
using OnError = std::function<void(const util::Error&)>;

// A running capture; destroying it stops the capture (see above).
class Stream {
public:
    virtual ~Stream() = default;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Every input, monitors included, in the server's order.
    virtual util::Result<std::vector<Device>> devices() = 0;
    // The id of the default input, none when there is none.
    virtual util::Result<std::optional<std::string>> default_input() = 0;
    // The id of the input that carries the system sound (the default
    // output's monitor), none when there is no output.
    virtual util::Result<std::optional<std::string>> system_sound() = 0;
    // Starts a capture. Blocks until it runs or has failed (a few seconds at
    // most). A Target::Device whose id is unknown fails with "no such device".
    virtual util::Result<std::unique_ptr<Stream>> open(const StreamSpec& spec, OnData on_data, OnError on_error) = 0;
};

// The process's backend: the one a test installed with ScopedBackend, else PulseAudio.
std::shared_ptr<Backend> backend();
// The PulseAudio backend (each call makes a new one; they share nothing).
std::shared_ptr<Backend> pulseaudio();

// Installs a backend (usually a FakeBackend) for its lifetime; the previous
// choice comes back when it ends. For tests; not for use while captures run.
class ScopedBackend {
public:
    explicit ScopedBackend(std::shared_ptr<Backend> b);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    std::shared_ptr<Backend> previous_;
};

// The times of a capture's chunks. The sound of a capture has no gaps, so
// each chunk starts where the one before it ended; `place` takes a chunk's
// measured start (host seconds) and length and gives the start to stamp it
// with: on that timeline while the measurements only jitter around it, moved
// when they jump (a quarter of a second or more) or stay off it (30 ms).
class Timeline {
public:
    double place(double measured, double length);

private:
    bool started_ = false;
    double next_ = 0;          // where the next chunk starts
    double slow_ = 0, fast_ = 0;  // running means of the measurements' offset from the timeline
};

// The stream description of interleaved 32-bit float sound.
std::shared_ptr<const AudioFormat> float_format(uint32_t rate, uint32_t channels);

// A float chunk as a sample buffer stamped with its host time (nanoseconds),
// the form the recording's audio push takes. `format` is float_format(...)
// of the chunk's rate and channels (passed in so that every buffer of a
// stream shares one). None for a chunk that is not F32.
std::optional<SampleBuffer> to_sample_buffer(const Chunk& c, std::shared_ptr<const AudioFormat> format);

}  // namespace platform::audio_in
