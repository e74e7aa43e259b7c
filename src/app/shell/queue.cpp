/*
 * Hands commands from any thread to the main thread through a locked vector, and wakes the loop
 * through a separately locked function. A push stores its command before it wakes, and no function
 * here holds both locks.
 */
#include "app/shell/queue.h"

#include <mutex>
#include <optional>

namespace app {

namespace {

std::mutex g_queue_mutex;
std::vector<Cmd> g_queue;  // guarded by g_queue_mutex

std::mutex g_proxy_mutex;
std::optional<std::function<void()>> g_proxy;  // guarded by g_proxy_mutex; posts serialise on it

}  // namespace

std::string_view cmd_name(const Cmd& cmd) {
    static constexpr std::string_view names[] = {
        "ToggleRecording", "TogglePause", "Restart",  "Cancel",      "ShowWindow",   "OpenFolder",
        "CloseProject",    "Open",        "PickArea", "PickWindow",  "Record",       "InitUpdater",
        "CheckUpdates",    "SendFeedback", "ShowWhatsNew", "Quit",     "StartRecording", "StopRecording"};
    static_assert(std::size(names) == std::variant_size_v<Cmd::V>);
    return names[cmd.v.index()];
}

void push(Cmd cmd) {
    {
        std::lock_guard lock(g_queue_mutex);
        g_queue.push_back(std::move(cmd));
    }
    wake();
}

void wake() {
    std::lock_guard lock(g_proxy_mutex);
    // The post runs under the lock, so once clear_proxy has returned no call is still running. The
    // posted function must not call back into wake, set_proxy or clear_proxy.
    if (g_proxy) (*g_proxy)();
}

std::vector<Cmd> take_queue() {
    std::lock_guard lock(g_queue_mutex);
    std::vector<Cmd> out;
    out.swap(g_queue);
    return out;
}

void set_proxy(std::function<void()> post) {
    std::lock_guard lock(g_proxy_mutex);
    // A second proxy is ignored until clear_proxy has run.
    if (!g_proxy) g_proxy = std::move(post);
}

void clear_proxy() {
    std::lock_guard lock(g_proxy_mutex);
    g_proxy.reset();
}

}  // namespace app
