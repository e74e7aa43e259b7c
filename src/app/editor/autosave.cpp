// Saving the open project: the autosave rule, retries after a failed save and
// the recovery copy written when a closing project cannot be saved in place.
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "app/editor/editor.h"
#include "platform/dirs.h"
#include "project/json_file.h"
#include "project/package.h"

namespace app::editor {

namespace fs = std::filesystem;

namespace {

constexpr auto kSaveDelay = std::chrono::milliseconds(800);

}  // namespace

// Failure 1 waits 1000 ms, failure 2 waits 2000 and failure 5 waits 16000; failure 6 doubles to
// 32000 and is cut to 30000. The loop stops once the pause reaches the cap, so a long run of
// failures cannot make it grow without bound.
double retry_pause_ms(int failures) {
    double pause = 1000;
    for (int i = 1; i < failures && pause < 30000; ++i) pause *= 2;
    return std::min(pause, 30000.0);
}

fs::path default_recovery_dir() { return platform::dirs::state() / "recovered"; }

bool Editor::save_due(Instant now) const {
    if (!last_change) return false;
    // A change after the failed save is saved on the usual schedule; without
    // one the failed save is retried after a growing pause.
    if (failed_at_ && *last_change <= *failed_at_)
        return now >= *failed_at_ + std::chrono::duration_cast<Nanos>(
                                        std::chrono::duration<double, std::milli>(retry_pause_ms(failures_)));
    // Each change restamps last_change, so the delay counts from the latest edit and a continuous
    // drag is not saved midway unless it rests for more than 800 ms.
    return now > *last_change + kSaveDelay;
}

void Editor::save() {
    auto saved = project::Package(package).save_project(project);
    if (saved) {
        last_change.reset();
        failed_at_.reset();
        failures_ = 0;
        // Clears the status only while it still shows the text set here, so a newer message from
        // elsewhere survives a successful retry.
        if (error_shown_ && status == error_text_) status.reset();
        error_shown_ = false;
        return;
    }
    ++failures_;
    // last_change stays set on failure; save_due and close both rely on that to know the project
    // is still unsaved.
    failed_at_ = clock_->now();
    last_error_ = saved.error().joined();
    if (!error_shown_) {
        status = fmt::format("Couldn't save: {}", saved.error().message());
        error_text_ = status;
        error_shown_ = true;
    }
}

std::string Editor::recover() {
    const std::string name = [&] {
        std::string n = project::Package(package).name();
        return n.empty() ? std::string("project") : n;
    }();
    const std::string reason = last_error_.value_or("unknown error");
    std::error_code ec;
    fs::create_directories(recovery_dir_, ec);
    util::Status written = ec ? util::fail(util::os_error(ec.value()).context("creating " + recovery_dir_.string()))
                              : util::Status{};
    fs::path target;
    if (written) {
        const int64_t stamp = clock_->unix_ms();
        for (int n = 1;; ++n) {
            target = recovery_dir_ /
                     (n == 1 ? fmt::format("{}-{}.json", name, stamp) : fmt::format("{}-{}-{}.json", name, stamp, n));
            std::error_code exists_ec;
            // symlink_status does not follow links, so a dangling link also counts as a taken
            // name. A second copy in the same millisecond gets the suffix -2, and the counter
            // bounds the search.
            if (!fs::exists(fs::symlink_status(target, exists_ec)) || n > 1000) break;
        }
        written = project::write_json(target, project);
    }
    if (!written)
        return fmt::format("Couldn't save {} ({}) and couldn't keep a copy of it either ({})", name, reason,
                           written.error().joined());
    return fmt::format("Couldn't save {} ({}); your edits are kept in {}", name, reason, target.string());
}

}  // namespace app::editor
