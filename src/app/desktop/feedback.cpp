/*
 * Builds a feedback report, sends it from a worker thread and gathers the text describing the
 * machine. A send copies the form's fields into a record, turns it into JSON on the calling thread
 * and hands the worker only copies, so the two threads share nothing but a mutex-guarded result
 * cell. The outcome reaches the form's state through poll(), which must be called repeatedly while
 * a send runs. The diagnostics helpers take file contents as arguments; just one function reads
 * the system, and it keeps its answer for the life of the process.
 */
#include "app/desktop/feedback.h"

#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/shell/queue.h"
#include "util/json_write.h"
#include "util/unicode.h"

namespace app::feedback {

namespace {

// A file that cannot be opened gives an empty text, which the parsers below turn into "unknown" or
// leave out.
std::string read_text(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A value of os-release: unquoted, or in double or single quotes with
// backslash escapes.
std::string unquote(std::string_view v) {
    v = util::unicode::trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            // A backslash is dropped and the character after it kept: "a\"b" in double quotes
            // gives a"b. The bound keeps the step from landing on the closing quote.
            if (v[i] == '\\' && i + 2 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return std::string(v);
}

}  // namespace

std::string to_json(const Report& r) {
    std::string out = "{";
    const auto key = [&](std::string_view k) {
        // Only the opening brace is there before the first key, so a size above 1 means a comma is
        // due.
        if (out.size() > 1) out += ',';
        util::json::append_quoted(out, k);
        out += ':';
    };
    key("message");
    util::json::append_quoted(out, r.message);
    if (!r.email.empty()) {
        key("email");
        util::json::append_quoted(out, r.email);
    }
    key("include_diagnostics");
    out += r.include_diagnostics ? "true" : "false";
    if (!r.diagnostics.empty()) {
        key("diagnostics");
        util::json::append_quoted(out, r.diagnostics);
    }
    key("version");
    util::json::append_quoted(out, r.version);
    key("source");
    util::json::append_quoted(out, r.source);
    out += '}';
    return out;
}

std::string status_text(const State& state) {
    if (std::holds_alternative<Sending>(state)) return "Sending\u2026";
    if (std::holds_alternative<Sent>(state)) return "Sent. Thank you.";
    if (const auto* f = std::get_if<Failed>(&state)) return fmt::format("Couldn't send: {}", f->text);
    return {};
}

void ResultCell::put(util::Status result) {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
    // The notification wakes a thread blocked in wait(); poll() needs none, as it looks again on
    // each call.
    cv_.notify_all();
}

std::optional<util::Status> ResultCell::take() {
    std::lock_guard lock(mu_);
    // Empties the cell, so an outcome is handed out once and a second take() finds nothing.
    return std::exchange(result_, std::nullopt);
}

bool ResultCell::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate covers an outcome put before the wait began, and spurious wake-ups. The
    // outcome stays in the cell for take().
    return cv_.wait_for(lock, limit, [&] { return result_.has_value(); });
}

util::Status post_report(const share::Origin& origin, const std::string& json, const share::Timeouts& timeouts) {
    share::Request req;
    req.url = origin.url + "/api/feedback.php";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = json;
    req.timeouts = timeouts;
    // TRY returns a transport error to the caller at once, so the status check sees only real
    // answers. A 204 also counts as a failure.
    auto response = TRY(share::post(origin, req));
    if (response.status != 200) return util::failf("the server said {}", response.status);
    return {};
}

void Form::open(std::string source, std::string message, std::string diagnostics_text) {
    is_open = true;
    report.source = std::move(source);
    report.message = std::move(message);
    diagnostics = std::move(diagnostics_text);
    // Leaving Sending makes poll() ignore a send still running from before; its outcome stays in
    // the old cell.
    state = Idle{};
}

void Form::poll() {
    if (!std::holds_alternative<Sending>(state) || !cell_) return;
    auto result = cell_->take();
    if (!result) return;
    if (*result) state = Sent{};
    else state = Failed{result->error().joined()};
}

bool Form::can_send() const {
    if (std::holds_alternative<Sending>(state)) return false;
    return !util::unicode::trim(report.message).empty();
}

Report Form::record() const {
    Report r = report;
    // An unticked box empties the field, and to_json then leaves the "diagnostics" key out
    // altogether.
    r.diagnostics = r.include_diagnostics ? diagnostics : std::string();
    return r;
}

void Form::send() {
    state = Sending{};
    // A fresh cell per send keeps a late outcome of an earlier worker from being taken for this
    // one. Worker and form share ownership, so the cell outlives whichever ends first.
    auto cell = std::make_shared<ResultCell>();
    cell_ = cell;
    auto origin = share::service_origin();
    if (!origin) {
        state = Failed{origin.error().joined()};
        return;
    }
    try {
        // The captures are evaluated here, before the thread starts, so later edits to the form
        // don't reach the worker.
        std::thread([cell, origin = std::move(*origin), json = to_json(record()), limits = timeouts] {
            try {
                cell->put(post_report(origin, json, limits));
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the process, so it becomes a
                // failed outcome instead.
                cell->put(util::fail(e.what()));
            }
            // Comes after put(), so the frame it brings about finds the outcome in the cell.
            app::wake();  // the form shows the outcome at once
        }).detach();
    } catch (const std::exception& e) {
        // No worker will fill the cell in this case, so the state is set directly.
        state = Failed{fmt::format("couldn't start sending: {}", e.what())};
    }
}

bool Form::wait_for_send(std::chrono::milliseconds limit) { return cell_ && cell_->wait(limit); }

std::string Form::copied() const { return feedback::copied(report, diagnostics); }

std::string copied(const Report& report, std::string_view diagnostics) {
    std::string out = report.message;
    if (!report.email.empty()) out += "\n\nEmail: " + report.email;
    if (report.include_diagnostics) {
        out += "\n\n";
        out += diagnostics;
    }
    return out;
}

std::string base_text(std::string_view linux_value, std::string_view machine_value) {
    return fmt::format("{:<12}{}\n{:<12}{}\n{:<12}{}", "Vellamor", kVersion, "Linux", linux_value, "Machine",
                       machine_value);
}

std::string linux_value(std::string_view os_release, std::string_view kernel) {
    std::string pretty, name;
    std::istringstream in{std::string(os_release)};
    for (std::string line; std::getline(in, line);) {
        // Splits at the first "=", so a value may contain more of them; lines without one are
        // skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view key = util::unicode::trim(std::string_view(line).substr(0, eq));
        if (key == "PRETTY_NAME") pretty = unquote(std::string_view(line).substr(eq + 1));
        else if (key == "NAME") name = unquote(std::string_view(line).substr(eq + 1));
    }
    // NAME stands in only when PRETTY_NAME is missing or empty, whichever comes first in the file.
    // "Ubuntu 24.04 LTS" with kernel "6.8.0" gives "Ubuntu 24.04 LTS (6.8.0)".
    if (pretty.empty()) pretty = name;
    if (pretty.empty()) return "unknown";
    if (util::unicode::trim(kernel).empty()) return pretty;
    return fmt::format("{} ({})", pretty, util::unicode::trim(kernel));
}

std::string machine_value(std::string_view cpuinfo, std::string_view product) {
    std::string cpu;
    std::istringstream in{std::string(cpuinfo)};
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (util::unicode::trim(std::string_view(line).substr(0, colon)) == "model name") {
            cpu = std::string(util::unicode::trim(std::string_view(line).substr(colon + 1)));
            // The processor list repeats the model name for each logical CPU; the first is enough.
            break;
        }
    }
    const std::string_view model = util::unicode::trim(product);
    if (!cpu.empty()) return model.empty() ? cpu : fmt::format("{} ({})", cpu, model);
    if (!model.empty()) return std::string(model);
    return "unknown";
}

const std::string& machine_base() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for it.
    static const std::string base = [] {
        utsname u{};
        const std::string kernel = ::uname(&u) == 0 ? u.release : "";
        return base_text(linux_value(read_text("/etc/os-release"), kernel),
                         machine_value(read_text("/proc/cpuinfo"), read_text("/sys/class/dmi/id/product_name")));
    }();
    return base;
}

std::string diagnostics_from(std::string_view base, std::optional<std::string_view> error, std::string_view session) {
    std::string out(base);
    if (!session.empty()) out += fmt::format("\n{:<12}{}", "Session", session);
    if (error && !util::unicode::trim(*error).empty()) {
        std::string one_line(*error);
        // Keeps the error on one line, so each label still starts a line of its own.
        for (char& c : one_line)
            if (c == '\n') c = ' ';
        out += fmt::format("\n{:<12}{}", "Error", one_line);
    }
    return out;
}

std::string diagnostics(std::optional<std::string_view> error, std::string_view session) {
    return diagnostics_from(machine_base(), error, session);
}

// A 1280 by 720 window without a project gives "setup screen, window 1280×720".
std::string session_text(const Session& s) {
    std::string out = s.project ? fmt::format("editor, project \"{}\", {} slices, {} zooms, {} masks", s.project->name,
                                              s.project->slices, s.project->zooms, s.project->masks)
                                : "setup screen";
    if (s.window_px) out += fmt::format(", window {}\u00D7{}", s.window_px->first, s.window_px->second);
    return out;
}

}  // namespace app::feedback
