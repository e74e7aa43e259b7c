// What can be recorded right now: the displays and the windows worth offering
// as recording targets, a window found from a user's text, the program's own
// application among the window owners. Every call asks the X server afresh
// (platform::screen::content) and may block its caller for up to 15 s;
// nothing is cached, so any thread may call at any time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen.h"
#include "util/error.h"

namespace capture::screen {

struct DisplayInfo {
    platform::screen::Monitor display;  // handed back when a capture is built
    uint32_t id = 0;                    // the monitor's id (nonzero; 0 in requests means the main display)
    int64_t width = 0, height = 0;      // points (on X11 a point is a pixel)
    uint64_t pixel_width = 0, pixel_height = 0;
};

struct WindowInfo {
    std::string app;    // owning application's name; empty when none
    std::string title;  // empty when none
    platform::screen::Window window;
    double width = 0, height = 0;  // the frame's size in points
    std::optional<platform::screen::Monitor> display;  // the display holding the window's centre
    uint32_t id = 0;
};

// The server's content, or after 15 s "timed out waiting for the X server's
// list of displays and windows"; a refused connection gives the two-line
// refusal message (see screen.cpp).
util::Result<platform::screen::Content> shareable_content();

util::Result<std::vector<DisplayInfo>> displays();
util::Result<std::vector<WindowInfo>> windows();

// The lists of one content, by the listing rules (on screen, normal level,
// named, at least 40 × 40, display of the centre).
std::vector<DisplayInfo> displays_of(const platform::screen::Content& content);
std::vector<WindowInfo> windows_of(const platform::screen::Content& content);

// A window from a query: an unsigned decimal id (optional "+"), else part of
// "{app} {title}" ignoring case, the largest such window (the later one on
// equal areas).
util::Result<WindowInfo> find_window(std::string_view query);
// The same over a given lister (which is not called for a blank query).
template <typename Lister>
util::Result<WindowInfo> find_window_with(std::string_view query, Lister&& list);
util::Result<WindowInfo> find_window_in(std::string_view query, const std::vector<WindowInfo>& list);
// The no-window-given error of a blank query, none otherwise.
std::optional<util::Error> blank_query(std::string_view query);

// The running program's own application among the window owners; none when
// it has no window on screen.
util::Result<std::optional<platform::screen::App>> own_app();

// Whether a screen stream can carry the microphone itself: never on X11 (the
// microphone is always captured on its own).
bool captures_microphone();

// The first window of `list` with that id, or none.
std::optional<WindowInfo> window_with_id(std::vector<WindowInfo> list, uint32_t id);

// A query shown in an error: between double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted(std::string_view text);

template <typename Lister>
util::Result<WindowInfo> find_window_with(std::string_view query, Lister&& list) {
    if (auto e = blank_query(query)) return std::unexpected(*e);
    auto all = TRY(list());
    return find_window_in(query, all);
}

}  // namespace capture::screen
