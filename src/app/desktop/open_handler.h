// Documents opened while the application runs: file managers start
// `vellamor gui PATH` for a package, and a second start hands PATH to the
// running application through a per-user Unix socket instead of opening a
// second window. The socket lives in XDG_RUNTIME_DIR (a private folder under
// /tmp when that is not set), mode 0600, one per X display; each side checks
// that the other runs as the same user.
//
// The request is one message: a 4-byte little-endian length and that many
// bytes of an absolute path (empty: just show the window; "record" and
// "stop": the desktop entry's actions); the answer is one byte, 1 when the
// request was taken.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "util/error.h"

namespace app::desktop {

// The socket's path for this user and display.
util::Result<std::filesystem::path> open_socket_path();

// When an application of this user runs on this display, hands it the
// document (made absolute; none: show the window) and returns true. False
// when none answers (this process then becomes the application).
bool hand_over(const std::optional<std::filesystem::path>& document);

// The desktop entry's actions for the running application: start a
// recording, stop the one that runs. False when none answers.
enum class Request { Record, Stop };
bool hand_over(Request request);

// The listening side: a thread that takes requests and queues app::Cmd::Open
// (or ShowWindow, StartRecording, StopRecording). Dropping it closes the socket and removes its file.
class OpenHandler {
public:
    static util::Result<std::unique_ptr<OpenHandler>> listen();
    ~OpenHandler();
    OpenHandler(const OpenHandler&) = delete;
    OpenHandler& operator=(const OpenHandler&) = delete;

private:
    OpenHandler() = default;
    void serve();

    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::filesystem::path path_;
    std::thread thread_;
};

}  // namespace app::desktop
