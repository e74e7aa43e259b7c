// The feedback box: a short report (a fault, something confusing, an idea)
// sent to the maker's service as one JSON record, with an optional e-mail
// address and a diagnostics text the user sees before sending.
//
// What leaves the machine is exactly what the form shows: the message, the
// e-mail address, the diagnostics text of the preview (when ticked), plus the
// program version and what opened the form. Nothing of a report is logged or
// written to disk.
//
// The form lives on the main thread. Each send runs on its own detached
// worker that posts the record and puts the outcome into a result cell of its
// own; the form takes it while it is drawn (`poll`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "share/service.h"
#include "util/error.h"

namespace app::feedback {

inline constexpr std::string_view kVersion = "0.2.4";

// The record that is sent.
struct Report {
    std::string message;                   // as typed, not trimmed
    std::string email;                     // empty when none
    bool include_diagnostics = true;
    std::string diagnostics;               // only when include_diagnostics
    std::string version = std::string(kVersion);
    std::string source;                    // "menu", "error banner" or "snapshot"
    bool operator==(const Report&) const = default;
};

// Compact JSON, keys in order: message, email (when not empty),
// include_diagnostics, diagnostics (when not empty), version, source.
std::string to_json(const Report& report);

// Sending states of the form.
struct Idle {};
struct Sending {};
struct Sent {};
struct Failed {
    std::string text;
};
using State = std::variant<Idle, Sending, Sent, Failed>;

// The text beside the buttons: "", "Sending…", "Sent. Thank you.",
// "Couldn't send: {text}".
std::string status_text(const State& state);

// One send's outcome, written once by its worker.
class ResultCell {
public:
    void put(util::Status result);
    // Takes the outcome when there is one.
    std::optional<util::Status> take();
    // Waits at most `limit` for an outcome (tests, shut-down); true when one is there.
    bool wait(std::chrono::milliseconds limit);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<util::Status> result_;
};

// Posts `json` to "{origin}/api/feedback.php". 200 is success; another status
// fails with "the server said {status}"; a transport failure with the HTTP
// client's description.
util::Status post_report(const share::Origin& origin, const std::string& json, const share::Timeouts& timeouts);

class Form {
public:
    Form() = default;

    // Shows the form with `source` and `message`, and `diagnostics` as the
    // preview; the e-mail and the tick box keep their values.
    void open(std::string source, std::string message, std::string diagnostics);

    // Draws the form for one frame while it is open (nothing otherwise):
    // takes a finished send, starts one when "Send" is pressed, closes on
    // "Cancel", or on Escape or a click outside unless the report was sent.
    // Main window's GUI pass only.
    void show();

    // While sending, takes a finished outcome: Sent or Failed.
    void poll();

    // Whether "Send" is enabled: not sending and the message has a visible character.
    bool can_send() const;

    // Sends the form's record on a new worker with a cell of its own. A worker
    // that cannot start ends in Failed at once.
    void send();

    // The record a send would post now.
    Report record() const;

    // The plain-text report for the clipboard ("Copy it").
    std::string copied() const;

    // Waits at most `limit` for the running send's outcome (tests).
    bool wait_for_send(std::chrono::milliseconds limit);

    Report report;             // never carries the diagnostics itself
    std::string diagnostics;   // the preview
    State state = Idle{};
    bool is_open = false;
    // 20 s to connect, 60 s for the whole exchange; tests shorten them.
    share::Timeouts timeouts{std::chrono::seconds(20), std::chrono::milliseconds(0), std::chrono::seconds(60)};

private:
    std::shared_ptr<ResultCell> cell_;
};

// The clipboard text: the message; "\n\nEmail: " and the address when there
// is one; "\n\n" and the diagnostics when they are included.
std::string copied(const Report& report, std::string_view diagnostics);

// ---------------------------------------------------------------- diagnostics

// "Vellamor    0.2.4\nLinux       {linux}\nMachine     {machine}", labels in
// a column of 12.
std::string base_text(std::string_view linux_value, std::string_view machine_value);

// "{PRETTY_NAME} ({kernel})" from the text of /etc/os-release (the name
// alone without a kernel release); "unknown" without a name.
std::string linux_value(std::string_view os_release, std::string_view kernel);

// "{cpu} ({product})" from /proc/cpuinfo's first "model name" and the DMI
// product name; either alone when the other is missing (virtual machines
// often have no product name); else "unknown".
std::string machine_value(std::string_view cpuinfo, std::string_view product);

// The base text of this machine, read once per process.
const std::string& machine_base();

// The full diagnostics: the base, then "\nSession     {session}" when the
// session text is not empty, then "\nError       {error}" (line breaks as
// spaces) when the error is not blank.
std::string diagnostics(std::optional<std::string_view> error, std::string_view session);
std::string diagnostics_from(std::string_view base, std::optional<std::string_view> error, std::string_view session);

// What the application shows, for the session line.
struct Session {
    struct Project {
        std::string name;
        std::size_t slices = 0, zooms = 0, masks = 0;
    };
    std::optional<Project> project;
    std::optional<std::pair<int, int>> window_px;  // the main window's inner size
};
// "editor, project \"{}\", {} slices, {} zooms, {} masks" or "setup screen",
// then ", window {}×{}" when the main window exists.
std::string session_text(const Session& session);

}  // namespace app::feedback
