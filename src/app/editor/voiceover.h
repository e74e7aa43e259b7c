// Voice-over takes: narration recorded from the microphone into an AAC file
// (mono, 48 kHz, 128 kb/s) in the package's recording folder while the
// preview plays silently. The microphone is read on the capture layer's
// input thread and encoded on the take's own writer thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/editor/clock.h"
#include "util/error.h"

namespace app::voiceover {

class VoiceRecorder {
public:
    // Creates <package>/recording/<file> (never replacing a file) and starts
    // recording into it. `at` is the source time under the playhead when
    // Record was pressed, `pressed` that moment on the host clock
    // (platform/clock.h, the clock the microphone's sound is stamped with):
    // sound from before it is left out.
    static util::Result<std::unique_ptr<VoiceRecorder>> start(const std::filesystem::path& package, std::string file,
                                                               double at, double pressed,
                                                               std::shared_ptr<editor::Clock> clock);
    ~VoiceRecorder();

    // Ends the take and finishes the file; the take's length in ms: that of
    // the sound in the file. A file that could not be finished is deleted
    // and `failure` says why.
    double stop();
    // Seconds since the start; 0 when the clock reads earlier.
    double elapsed() const;
    // Milliseconds of sound that reached the file so far.
    double recorded_ms() const;
    // How long after the press the file's first sound was heard, ms (the
    // microphone takes a moment to wake up): the take begins that much later
    // on the timeline. Slightly negative when the sound server handed over
    // sound from just before the press without saying so; none before any
    // sound came.
    std::optional<double> lead_ms() const;
    // Why the take ended early or could not be finished, if it did.
    std::optional<std::string> failure() const;

    std::string file;  // "voiceover-<unix ms>.m4a", relative to recording/
    editor::Instant started{};
    double at = 0;

    struct Impl;

private:
    VoiceRecorder() = default;
    std::shared_ptr<editor::Clock> clock_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app::voiceover
