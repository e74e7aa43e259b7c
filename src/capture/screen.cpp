/*
 * Turns the X server's monitors and windows into lists of recording targets and picks one window
 * from a user's text. The data flows one way: shareable_content fetches a snapshot, displays_of
 * and windows_of filter and reshape it, and the find functions search the resulting list. The
 * steps after the fetch work only on what they are passed, so they can run on a made-up snapshot
 * without a server.
 */
#include "capture/screen.h"

#include <unistd.h>

#include <cmath>
#include <future>
#include <memory>
#include <thread>

#include "util/json_parse.h"
#include "util/text_case.h"
#include "util/unicode.h"

namespace capture::screen {

using platform::screen::Content;
using platform::screen::Monitor;

util::Result<Content> shareable_content() {
    // The question runs on a thread of its own so that a server that never
    // answers costs the caller 15 s, not forever; a late answer goes nowhere.
    auto answer = std::make_shared<std::promise<util::Result<Content>>>();
    auto got = answer->get_future();
    // The thread holds its own reference to the promise, so after a timeout it can still set the
    // value although the caller has returned.
    std::thread([answer] {
        // An exception that left the thread's function would end the process, so it is turned into
        // an ordinary error for the waiting caller.
        try {
            answer->set_value(platform::screen::content());
        } catch (...) {
            answer->set_value(util::fail("unknown error"));
        }
    }).detach();
    if (got.wait_for(std::chrono::seconds(15)) != std::future_status::ready)
        return util::fail("timed out waiting for the X server's list of displays and windows");
    auto r = got.get();
    if (!r)
        return util::failf(
            "X11 screen capture refused: {}\n  -> run Vellamor in an X11 session with DISPLAY set (see `vellamor "
            "permissions`)",
            r.error().joined());
    return r;
}

std::vector<DisplayInfo> displays_of(const Content& content) {
    std::vector<DisplayInfo> out;
    for (const Monitor& m : content.monitors) {
        DisplayInfo d;
        d.display = m;
        d.id = m.id;
        // Fractions are cut off, not rounded. Points and pixels get the same numbers.
        d.width = int64_t(m.frame.width);
        d.height = int64_t(m.frame.height);
        d.pixel_width = uint64_t(m.frame.width);
        d.pixel_height = uint64_t(m.frame.height);
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

// The left and top edges belong to the rectangle, the right and bottom edges do not. With monitors
// at 0 to 1920 and 1920 to 3840, x = 1920 lies in the second alone.
bool contains(const platform::screen::Rect& r, double x, double y) {
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

}  // namespace

std::vector<WindowInfo> windows_of(const Content& content) {
    std::vector<WindowInfo> out;
    for (const auto& w : content.windows) {
        if (!w.on_screen) continue;
        if (w.level != platform::screen::kLevelNormal) continue;
        const std::string app = w.app ? w.app->name : std::string();
        // Dropped only when both names are missing; a window with just a title or just an
        // application name is kept.
        if (app.empty() && w.title.empty()) continue;
        if (w.frame.width < 40 || w.frame.height < 40) continue;
        WindowInfo info;
        info.app = app;
        info.title = w.title;
        info.window = w;
        info.width = w.frame.width;
        info.height = w.frame.height;
        // The centre decides for a window that spans two monitors: at x = 1800 and 400 wide its
        // centre is 2000, which puts it on a monitor that begins at 1920.
        const double cx = w.frame.x + w.frame.width * 0.5, cy = w.frame.y + w.frame.height * 0.5;
        for (const Monitor& m : content.monitors)
            if (contains(m.frame, cx, cy)) {
                info.display = m;
                break;
            }
        // A window whose centre is off every monitor gets the first one. The display thus stays
        // empty only when there are no monitors, a case in which ScreenCapture::start refuses
        // system sound for a window.
        if (!info.display && !content.monitors.empty()) info.display = content.monitors.front();
        info.id = w.id;
        out.push_back(std::move(info));
    }
    return out;
}

util::Result<std::vector<DisplayInfo>> displays() { return displays_of(TRY(shareable_content())); }
util::Result<std::vector<WindowInfo>> windows() { return windows_of(TRY(shareable_content())); }

std::string quoted(std::string_view text) { return util::json::debug_quote(text); }

std::optional<util::Error> blank_query(std::string_view query) {
    if (!util::unicode::trim(query).empty()) return std::nullopt;
    return util::Error("no window given (use an id from `vellamor devices` or part of its name)");
}

namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<uint32_t> parse_id(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + uint64_t(ch - '0');
        // Tested after each digit, so v is at most 4294967295 before the next multiplication and
        // cannot overflow 64 bits. A number above that is no id, and find_window_in then searches
        // for it as text.
        if (v > 0xffffffffu) return std::nullopt;
    }
    return uint32_t(v);
}

}  // namespace

// A query that reads as an id is never tried as a name: "2048" fails when no window has that id,
// even if a title contains 2048.
util::Result<WindowInfo> find_window_in(std::string_view query, const std::vector<WindowInfo>& list) {
    if (auto id = parse_id(query)) {
        for (const auto& w : list)
            if (w.id == *id) return w;
        return util::failf("no on-screen window with id {} (see `vellamor devices`)", *id);
    }
    const std::string needle = util::to_lower(query);
    const WindowInfo* best = nullptr;
    for (const auto& w : list) {
        // Application and title are joined by a space, so a query may run from the end of one into
        // the start of the other. Lowering both sides makes the match ignore case.
        const std::string hay = util::to_lower(w.app + " " + w.title);
        if (hay.find(needle) == std::string::npos) continue;
        // Largest area wins, the later window on equal areas (total order: NaN sorts last).
        if (!best || std::strong_order(w.width * w.height, best->width * best->height) >= 0) best = &w;
    }
    if (!best) return util::failf("no on-screen window matches {} (see `vellamor devices`)", quoted(query));
    return *best;
}

// The lister is passed as a function so that a blank query is refused before the server is asked.
util::Result<WindowInfo> find_window(std::string_view query) {
    return find_window_with(query, [] { return windows(); });
}

util::Result<std::optional<platform::screen::App>> own_app() {
    const int32_t pid = int32_t(getpid());
    auto content = TRY(shareable_content());
    for (const auto& app : content.apps)
        if (app.pid == pid) return std::optional<platform::screen::App>(app);
    return std::optional<platform::screen::App>();
}

bool captures_microphone() { return false; }

// Takes the list by value so that the match can be moved out of it instead of copied.
std::optional<WindowInfo> window_with_id(std::vector<WindowInfo> list, uint32_t id) {
    for (auto& w : list)
        if (w.id == id) return std::move(w);
    return std::nullopt;
}

}  // namespace capture::screen
