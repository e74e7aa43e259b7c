// The microphone level meter: the peak of a microphone's sound before anything
// is recorded, for the home view's level bar. A meter thread of its own opens
// a capture of the microphone in the device's own sample format and keeps it
// open until the MicMeter is dropped; the capture's callback raises the level
// cell. The owner reads and resets the level on every drawn frame.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "capture/level.h"
#include "platform/audio_in.h"
#include "util/error.h"

namespace capture::meter {

class MicMeter {
public:
    // Opens the microphone whose name (as the device list shows it) is `name`
    // exactly, else the default input, on a new meter thread, and waits at
    // most 5 s for it. Errors: "no microphone", "unsupported microphone
    // format {}" (I24, U8 ...), the sound server's own error, "microphone timed out".
    static util::Result<MicMeter> start(const std::optional<std::string>& name);

    MicMeter(MicMeter&&) noexcept = default;
    MicMeter& operator=(MicMeter&&) noexcept;
    // Asks the meter thread to close the microphone and end (within about
    // 100 ms); does not wait for it.
    ~MicMeter();

    // The peak (0 to 1) since the last read, and the level back at 0.
    float take_level();
    // The peak since the last take, leaving it in place.
    float peek_level() const;

    struct State;

private:
    explicit MicMeter(std::shared_ptr<State> s);
    std::shared_ptr<State> state_;
};

// The meter thread's opening step: the started capture on the chosen
// microphone, raising `level`. `backend` is the sound backend to ask.
util::Result<std::unique_ptr<platform::audio_in::Stream>> open(platform::audio_in::Backend& backend,
                                                               const std::optional<std::string>& name,
                                                               std::shared_ptr<level::Cell> level);

}  // namespace capture::meter
