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
    // recording into it. `at` is the source time where the take begins.
    static util::Result<std::unique_ptr<VoiceRecorder>> start(const std::filesystem::path& package, std::string file,
                                                               double at, std::shared_ptr<editor::Clock> clock);
    ~VoiceRecorder();

    // Ends the take and finishes the file; the take's length in ms (the
    // audio written when the input or the writer failed). A file that could
    // not be finished is deleted and `failure` says why.
    double stop();
    // Seconds since the start; 0 when the clock reads earlier.
    double elapsed() const;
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
