/*
 * Decides whether the microphone in use is a laptop's own with the lid shut. builtin_mic_off reads
 * the lid state first and turns to the sound server only when a lid is closed, since that query
 * can block. The server's answer goes into one static cache entry, guarded by a mutex.
 */
#include "capture/builtin_mic.h"

#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/pulse.h"

namespace capture::camera {

namespace {

bool ask_server(const std::optional<std::string>& unique_id) {
    auto conn = platform::pulse::Connection::connect("vellamor-lid-check", std::chrono::milliseconds(500));
    if (!conn) return false;
    // Without an id the default source's name stands in for it; a failed query or no default
    // counts as not built in.
    std::optional<std::string> name = unique_id;
    if (!name) {
        auto def = conn->default_source(std::chrono::milliseconds(500));
        if (!def || !*def) return false;
        name = **def;
    }
    auto sources = conn->sources(std::chrono::milliseconds(500));
    if (!sources) return false;
    for (const auto& s : *sources)
        if (s.name == *name) return !s.monitor && s.form_factor == "internal";
    return false;
}

}  // namespace

bool lid_closed(const std::filesystem::path& root) {
    std::error_code ec;
    // A missing or unreadable root sets ec, so the loop ends at once and the lid counts as open.
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path() / "state");
        std::string line;
        // "state:      closed"
        if (std::getline(in, line) && line.find("closed") != std::string::npos) return true;
    }
    return false;
}

bool builtin_mic_off(const std::optional<std::string>& unique_id) {
    if (!lid_closed()) return false;
    // Asked at most every few seconds: the caller draws it every frame.
    struct Cache {
        std::mutex mutex;
        std::optional<std::string> id;
        std::chrono::steady_clock::time_point at{};
        bool valid = false, answer = false;
    };
    static Cache cache;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.valid && cache.id == unique_id && now - cache.at < std::chrono::seconds(5)) return cache.answer;
    }
    // Asked with the mutex released, so other callers don't wait for the server; a failed query is
    // cached as false too.
    const bool answer = ask_server(unique_id);
    std::lock_guard lock(cache.mutex);
    cache.id = unique_id;
    cache.at = now;
    cache.valid = true;
    cache.answer = answer;
    return answer;
}

}  // namespace capture::camera
