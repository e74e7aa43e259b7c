// The system's speech recogniser: PocketSphinx with its US English model,
// decoding a whole audio file in-process. It stands where the transcription
// engine expects a platform recogniser: one per locale, asked whether it is
// available, and giving timed word segments for a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace platform::speech {

// One recognised word: its text and where it lies in the file.
struct Segment {
    std::string text;
    double start_ms = 0;  // from the start of the file
    double end_ms = 0;
};

// Where Debian's pocketsphinx-en-us package puts the model.
inline constexpr std::string_view kModelRoot = "/usr/share/pocketsphinx/model";

// The user's locale as a language tag, from LC_ALL, LC_MESSAGES or LANG
// ("de_DE.UTF-8" -> "de-DE"); "en-US" when none is set or it is "C"/"POSIX".
std::string current_locale();

class Recognizer {
public:
    // The recogniser for a language tag; none when no model for it exists
    // (only "en-US" has one). Its model files under `model_root` must be
    // there: a missing one gives "{} is unavailable" with its path.
    static util::Result<std::optional<Recognizer>> for_locale(std::string_view locale,
                                                              const std::filesystem::path& model_root =
                                                                  std::filesystem::path(kModelRoot));

    // Whether the model's files can be read right now.
    bool is_available() const;

    // Decodes a 16-bit PCM mono WAV file at 16 kHz as one utterance, with
    // cepstral means over the whole file and no voice-activity filter (it
    // shifts word times), at 100 frames per second. Sentence marks, silences
    // and noise words are left out; alternative pronunciations ("word(2)")
    // give the plain word. Blocks for the whole decoding; any thread, each
    // call with a decoder of its own. Errors: "reading {}" over the system's
    // error or "not a 16 kHz mono 16-bit WAV file"; "speech recognition is
    // not available right now" when no decoder can be made.
    util::Result<std::vector<Segment>> recognize(const std::filesystem::path& wav) const;

private:
    std::filesystem::path hmm_, lm_, dict_, noise_;
};

}  // namespace platform::speech
