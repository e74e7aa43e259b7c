// An in-memory sound backend for tests: devices with prepared sound, played
// in real time on a thread per capture, like a sound server would.
//
//   auto fake = std::make_shared<platform::audio_in::FakeBackend>();
//   fake->add("mic", "Desk Mic", samples);
//   fake->default_input_id = "mic";
//   platform::audio_in::ScopedBackend use(fake);   // backend() is now the fake
//
// A capture delivers the input's `sound` (mono floats, one value per frame,
// copied onto every channel, in the format the capture asked for, at the
// rate it asked for) from its start, then silence (or the sound again when
// `loop` is set), in chunks of the fragment length it asked for, stamped with the
// host clock at which the capture started plus the frames delivered so far.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_in.h"

namespace platform::audio_in {

class FakeBackend final : public Backend {
public:
    struct Input {
        Device device;
        std::vector<float> sound;
        bool loop = false;
    };

    FakeBackend();

    // Adds an input (replacing one with the same id).
    void add(Input in);
    // The same for a microphone (not a monitor) in F32 mono at 48 kHz.
    void add(std::string id, std::string name, std::vector<float> sound = {}, bool loop = false);
    // Removes the input; its running captures end through their error
    // callback with "device unplugged".
    void unplug(const std::string& id);
    // Captures that are open now, and opened since the backend was made.
    std::size_t open_streams() const;
    std::size_t opened_total() const;

    // What default_input() and system_sound() answer; set before use.
    std::optional<std::string> default_input_id;
    std::optional<std::string> system_sound_id;
    // When set, devices() (list_error) or open() (open_error) fail with it.
    std::optional<std::string> list_error;
    std::optional<std::string> open_error;
    // How long open() takes (a slow sound server).
    std::chrono::milliseconds open_delay{0};

    util::Result<std::vector<Device>> devices() override;
    util::Result<std::optional<std::string>> default_input() override;
    util::Result<std::optional<std::string>> system_sound() override;
    util::Result<std::unique_ptr<Stream>> open(const StreamSpec& spec, OnData on_data, OnError on_error) override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::audio_in
