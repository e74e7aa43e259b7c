// Whether this program may record: the screen (the X server lets it read the
// screen), the microphone (the sound server takes it), the camera (a video
// node it may open), moving other windows (an X11 display), and logging keys.
// Each answer is a fresh look at the system; nothing is cached. `request_all`
// asks again for what is still open and reports each answer on standard error;
// it never fails and decides nothing for its caller.
//
// Key logging: X11 has neither a consent prompt nor secure input, so a key
// log would hold every password typed. Keys are logged only after the user
// opted in (`permissions --request` on a terminal asks once); the answer is
// kept in a file of the settings folder readable by the user alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <iosfwd>
#include <string_view>

#include "util/error.h"

namespace capture::tcc {

enum class Status : uint8_t { Granted = 0, Denied = 1, NotDetermined = 2, Restricted = 3 };

// "Granted", "Denied", "NotDetermined", "Restricted".
std::string_view name(Status s);

// Granted when the X server shows its screen to this program (not Xwayland), else Denied.
Status screen_recording();
// Granted when the sound server accepts a connection, else Denied.
Status microphone();
// NotDetermined without any /dev/video* node; Granted when one may be opened
// for reading and writing; Denied otherwise.
Status camera();
// Whether windows of other applications can be moved: an X11 display answers.
bool accessibility();

// The key-logging answer: Granted or Denied as the user answered,
// NotDetermined before the question was asked.
Status input_monitoring();
// Where that answer lives: "input-monitoring" beside settings.json.
std::filesystem::path input_monitoring_path();
// Keeps the answer (a file of mode 0600, replaced atomically).
util::Status set_input_monitoring(bool granted);
// Asks the user on `out` and reads the answer from `in` ("y" or "yes" opts in;
// anything else, end of input included, declines) and keeps it.
util::Status ask_input_monitoring(std::istream& in, std::ostream& out);

// Starts a request for camera (video true) or microphone access; the answer
// (a fresh check: true when granted) arrives once on the returned future.
std::future<bool> av_request_async(bool video);

// Asks for the chosen permissions that are still open and reports on
// standard error (see tcc.cpp); waits at most `wait` for the answers.
void request_all(bool screen, bool mic, bool camera, std::chrono::milliseconds wait);

}  // namespace capture::tcc
