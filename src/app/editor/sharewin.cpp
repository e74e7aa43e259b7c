/*
 * Runs the share requests off the main thread and brings their results back into the editor's
 * state. Each request function checks what it needs, copies it into a closure and passes that to
 * `start`, which puts a new `Run` in the state. The worker reports through the byte counter and
 * the future and reads the cancel flag; it never touches `ShareState`. `poll_share` takes the
 * finished run out and applies its outcome, so settings, links and messages change only on the
 * polling side.
 */
#include "app/editor/sharewin.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/editor/editor.h"
#include "app/shell/queue.h"
#include "project/settings.h"
#include "util/unicode.h"

namespace app::sharewin {

namespace {

// Starts `work` on a detached worker that hands its outcome to the future
// and wakes the event loop; false (with the message set) when no thread
// could be made.
template <class Work>
bool start(ShareState& state, Task task, uint64_t total, std::shared_ptr<std::atomic<uint64_t>> sent, Work work) {
    // The counter and the cancel flag are made anew for each run and owned jointly with the
    // worker, so a dropped worker can neither move the next run's progress nor be left with
    // dangling references.
    Run run;
    run.task = task;
    run.sent = sent ? std::move(sent) : std::make_shared<std::atomic<uint64_t>>(0);
    run.cancel = std::make_shared<std::atomic<bool>>(false);
    run.total = total;
    std::promise<Outcome> result;
    // The future has to be taken before the promise moves into the thread's closure. Coming from a
    // promise, it doesn't block when destroyed, so dropping a `Run` never waits for its worker.
    run.thread = result.get_future();
    try {
        std::thread([result = std::move(result), work = std::move(work), sent = run.sent,
                     cancel = run.cancel]() mutable {
            try {
                result.set_value(work(*sent, *cancel));
            } catch (...) {
                // An exception leaving a thread's function would end the process; stored here, it
                // is thrown again by `get` in `poll_share`.
                result.set_exception(std::current_exception());
            }
            // Comes after the result is set, so that the pass it wakes finds the future ready.
            app::wake();
        }).detach();
    } catch (const std::exception& e) {
        // The state's earlier run, if there is one, is left as it was; only the message changes.
        state.message = fmt::format("couldn't start the request: {}", e.what());
        return false;
    }
    // A run still present is dropped: its worker goes on alone and its
    // result is never looked at.
    state.run = std::move(run);
    state.message = std::string(waiting_text(task));
    return true;
}

Outcome failed(util::Error e, std::optional<share::Shared> stray = std::nullopt) {
    return std::unexpected(Failed{std::move(e), std::move(stray)});
}

}  // namespace

// A stored handle that fails validation reads as absent, so the window offers the claim field
// again.
std::optional<std::string> Account::handle() const {
    if (settings.share_handle && share::valid_handle(*settings.share_handle)) return settings.share_handle;
    return std::nullopt;
}

std::optional<std::string> Account::token() const { return settings.share_token; }

std::optional<Exported> last_export(const editor::Editor& editor) {
    const auto& last = editor.export_state.last;
    if (!last) return std::nullopt;
    // Only the first alternative, the path with its stats, counts as an export to share; any other
    // outcome of the last export gives none.
    const auto* done = std::get_if<0>(&*last);
    if (!done) return std::nullopt;
    return Exported{done->first, done->second.width, done->second.height};
}

std::string link_prefix(std::string_view host, std::string_view handle) {
    return fmt::format("{}/vellamor/{}/", host, handle);
}

// Divides as doubles, since whole numbers would give 0 until the end: 500 of 2000 bytes gives
// 0.25. The cap at 1 covers a counter that runs past the size measured at the start.
float progress(const Run& run) {
    if (run.total == 0) return 0;
    const double f = static_cast<double>(run.sent->load()) / static_cast<double>(run.total);
    return static_cast<float>(f > 1 ? 1 : f);
}

std::string_view waiting_text(Task task) {
    switch (task) {
        case Task::Claim: return "Claiming\u2026";
        case Task::Upload: return "Uploading\u2026";
        case Task::Remove: return "Removing\u2026";
    }
    return "";
}

void start_share(editor::Editor& editor, const Account& account) {
    ShareState& state = editor.share;
    const std::string handle = account.handle().value_or("");
    const std::string token = account.token().value_or("");
    const auto exported = last_export(editor);
    if (!exported) {
        state.message = "export the video first, then share it";
        return;
    }
    std::optional<std::vector<uint8_t>> poster;
    // The poster is made here, before the worker starts, because the closure holds only copies and
    // never reaches into the editor. Without a preview the upload goes ahead with no poster.
    if (editor.preview) poster = editor.preview->poster_jpeg(editor.playhead);
    share::VideoMeta meta{std::string(util::unicode::trim(state.title)), editor.playback_length(), exported->width,
                          exported->height};
    // The size becomes the run's total for the progress bar; a file that can't be examined ends
    // the attempt before any thread is made.
    struct stat st {};
    if (::stat(exported->path.c_str(), &st) != 0) {
        state.message = util::os_error(errno).joined();
        return;
    }
    auto service = share::Service::standard();
    if (!service) {
        state.message = service.error().joined();
        return;
    }
    // The upload and, after it, the poster; the poster's failure is not the
    // upload's.
    start(state, Task::Upload, static_cast<uint64_t>(st.st_size), nullptr,
          [service = std::move(*service), handle, token, meta, path = exported->path,
           poster = std::move(poster)](std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel) -> Outcome {
              std::optional<std::string> kept;
              auto shared = share::upload_video(service, handle, token, meta, path, sent, cancel, &kept);
              if (!shared) {
                  std::optional<share::Shared> stray;
                  // `kept` can be set although the upload failed. The stray then carries handle
                  // and slug, which is what `remove_link` needs, and an empty URL.
                  if (kept) stray = share::Shared{handle, *kept, ""};
                  return failed(std::move(shared.error()), std::move(stray));
              }
              // Sent only once the video is up, because it needs the slug from that reply. It
              // shares the cancel flag, but its result is dropped, so the link is still delivered.
              if (poster) (void)share::upload_poster(service, handle, token, shared->slug, *poster, &cancel);
              Done done;
              done.task = Task::Upload;
              done.shared = std::move(*shared);
              return done;
          });
}

void claim(ShareState& state, std::string_view typed) {
    // An owned copy: `typed` may view `handle_input`, which the user can go on editing while the
    // worker runs.
    const std::string handle(util::unicode::trim(typed));
    auto service = share::Service::standard();
    if (!service) {
        state.message = service.error().joined();
        return;
    }
    start(state, Task::Claim, 0, nullptr,
          [service = std::move(*service), handle](std::atomic<uint64_t>&, const std::atomic<bool>& cancel) -> Outcome {
              auto token = share::claim(service, handle, std::nullopt, &cancel);
              if (!token) return failed(std::move(token.error()));
              Done done;
              done.task = Task::Claim;
              done.handle = handle;
              done.token = std::move(*token);
              return done;
          });
}

void remove_link(ShareState& state, const Account& account, const share::Shared& which) {
    const auto token = account.token();
    if (!token) {
        state.message = "No token on this computer for that link.";
        return;
    }
    auto service = share::Service::standard();
    if (!service) {
        state.message = service.error().joined();
        return;
    }
    // `which` is captured by value, since callers pass a reference into `state.last` or
    // `state.stray`, and those can be reset before the worker is done.
    start(state, Task::Remove, 0, nullptr,
          [service = std::move(*service), which, token = *token](std::atomic<uint64_t>&,
                                                                 const std::atomic<bool>& cancel) -> Outcome {
              if (auto removed = share::remove(service, which.handle, token, which.slug, &cancel); !removed)
                  return failed(std::move(removed.error()));
              Done done;
              done.task = Task::Remove;
              done.slug = which.slug;
              return done;
          });
}

bool poll_share(editor::Editor& editor, const Account& account,
                const std::function<void(std::string_view)>& copy_text) {
    ShareState& state = editor.share;
    // The zero wait only asks whether the result is there, so this can be called in every frame.
    if (!state.run || state.run->thread.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    // The run leaves the state before its result is read, so every path below, errors included,
    // leaves the window idle and ready for another request.
    Run run = std::move(*state.run);
    state.run.reset();
    Outcome outcome;
    try {
        outcome = run.thread.get();
    } catch (...) {
        state.message = "Sharing stopped unexpectedly.";
        return true;
    }
    if (!outcome) {
        state.message = outcome.error().error.joined();
        // Replaced only when this failure brought a stray of its own; an earlier one stays
        // removable after an unrelated error.
        if (outcome.error().stray) state.stray = std::move(outcome.error().stray);
        return true;
    }
    Done& done = *outcome;
    switch (done.task) {
        case Task::Claim:
            if (!done.token) {
                state.message = "That handle is already yours.";
                break;
            }
            // Handle and token are both set before `save` runs, so they are stored as a pair.
            account.settings.share_handle = done.handle;
            account.settings.share_token = *done.token;
            if (account.save) account.save();
            state.handle_input.clear();
            state.message = fmt::format("Claimed {}. It belongs to this computer.", done.handle);
            break;
        case Task::Upload:
            // The URL is copied before `done.shared` is moved into `last` below; the other way
            // round it would be read from a moved-from value.
            if (copy_text) copy_text(done.shared->url);
            state.message = "Link copied. Paste it anywhere.";
            state.last = std::move(done.shared);
            break;
        case Task::Remove:
            // The slug tells which of the two was removed, so taking down the stray leaves the
            // last link in place, and the reverse.
            if (state.last && state.last->slug == done.slug) state.last.reset();
            if (state.stray && state.stray->slug == done.slug) state.stray.reset();
            state.message = "Link removed.";
            break;
    }
    return true;
}

}  // namespace app::sharewin
