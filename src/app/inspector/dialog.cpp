/*
 * Runs one blocking file chooser at a time on a worker thread and hands its answer to the panel
 * that asked. `open_file` and `save_file` bind the backend's function and its arguments into a
 * closure, which `start` launches and stores in the single pending slot. `take` polls that slot
 * without blocking and empties it once the matching answer is ready. The slot has no lock, so only
 * the main thread may touch it; the future carries the result across.
 */
#include "app/inspector/dialog.h"

#include <chrono>
#include <future>
#include <memory>

#include "app/desktop/desktop.h"
#include "app/shell/queue.h"

namespace app::inspector::dialog {

namespace {

// The future comes from `std::async`, so destroying it while the chooser runs would block until
// the dialog closes. `start` and `take` therefore drop it only once it is ready.
struct Pending {
    std::string key;
    std::future<Answer> answer;
};

// The one open dialog (main thread only).
std::optional<Pending>& pending() {
    static std::optional<Pending> p;
    return p;
}

bool start(std::string key, std::function<Answer()> chooser) {
    auto& p = pending();
    // An answer nobody came back for (its panel is no longer shown) gives way.
    if (p && p->answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) p.reset();
    if (p) return false;
    auto task = [chooser = std::move(chooser)]() -> Answer {
        Answer a;
        try {
            a = chooser();
        } catch (...) {
            // A chooser that throws counts as cancelled; otherwise the exception would resurface
            // from `get()` in `take`.
            a.reset();
        }
        app::wake();
        return a;
    };
    // The explicit launch policy matters: a deferred task would never report ready to the
    // zero-length waits, and its answer would never be taken.
    pending() = Pending{std::move(key), std::async(std::launch::async, std::move(task))};
    return true;
}

}  // namespace

Backend& backend() {
    static Backend b{
        [](std::string_view title, std::string_view filter, const std::vector<std::string>& patterns) {
            return app::desktop::choose_file(title, filter, patterns);
        },
        [](std::string_view title, const Path& suggested) { return app::desktop::choose_save(title, suggested); },
    };
    return b;
}

bool open_file(std::string key, std::string title, std::string filter_name, std::vector<std::string> patterns) {
    // Copies the function, so replacing the backend later does not affect a dialog already
    // running.
    auto open = backend().open;
    return start(std::move(key), [open, title = std::move(title), filter = std::move(filter_name),
                                  patterns = std::move(patterns)] { return open(title, filter, patterns); });
}

bool save_file(std::string key, std::string title, Path suggested) {
    auto save = backend().save;
    return start(std::move(key), [save, title = std::move(title), suggested = std::move(suggested)] {
        return save(title, suggested);
    });
}

bool busy() { return pending().has_value(); }

std::optional<Answer> take(std::string_view key) {
    auto& p = pending();
    if (!p || p->key != key) return std::nullopt;
    if (p->answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    // `get()` leaves the future invalid, so the slot must be emptied before anything polls it
    // again.
    Answer a = p->answer.get();
    p.reset();
    return a;
}

void reset() {
    auto& p = pending();
    if (p && p->answer.valid()) p->answer.wait();
    p.reset();
}

}  // namespace app::inspector::dialog
