#include "app/editor/sharewin.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "app/editor/editor.h"
#include "platform/secret_store.h"
#include "project/settings.h"
#include "util/unicode.h"

namespace app::sharewin {

namespace {

// The upload and, after it, the poster; the poster's failure is not the
// upload's. Exceptions reach the future as a crash of the worker.
util::Result<share::Shared> share_thread(const share::Service& service, const std::string& handle,
                                         const std::string& token, const share::VideoMeta& meta,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<uint8_t>>& poster,
                                         std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel) {
    auto shared = share::upload_video(service, handle, token, meta, path, sent, cancel);
    if (shared && poster) (void)share::upload_poster(service, handle, token, shared->slug, *poster);
    return shared;
}

}  // namespace

std::optional<std::string> Account::handle() const {
    if (settings.share_handle && share::valid_handle(*settings.share_handle)) return settings.share_handle;
    return std::nullopt;
}

std::optional<std::string> Account::token() const { return settings.share_token; }

std::optional<Exported> last_export(const editor::Editor& editor) {
    const auto& last = editor.export_state.last;
    if (!last) return std::nullopt;
    const auto* done = std::get_if<0>(&*last);
    if (!done) return std::nullopt;
    return Exported{done->first, done->second.width, done->second.height};
}

std::string link_prefix(std::string_view host, std::string_view handle) {
    return fmt::format("{}/vellamor/{}/", host, handle);
}

float progress(const Run& run) {
    if (run.total == 0) return 0;
    const double f = static_cast<double>(run.sent->load()) / static_cast<double>(run.total);
    return static_cast<float>(f > 1 ? 1 : f);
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
    if (editor.preview) poster = editor.preview->poster_jpeg(editor.playhead);
    share::VideoMeta meta{std::string(util::unicode::trim(state.title)), editor.playback_length(), exported->width,
                          exported->height};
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
    Run run;
    run.sent = std::make_shared<std::atomic<uint64_t>>(0);
    run.cancel = std::make_shared<std::atomic<bool>>(false);
    run.total = static_cast<uint64_t>(st.st_size);
    std::promise<util::Result<share::Shared>> result;
    run.thread = result.get_future();
    // A run still present is dropped: its worker goes on alone and its
    // result is never looked at.
    state.run.reset();
    try {
        std::thread([result = std::move(result), service = std::move(*service), handle, token, meta,
                     path = exported->path, poster = std::move(poster), sent = run.sent,
                     cancel = run.cancel]() mutable {
            try {
                result.set_value(share_thread(service, handle, token, meta, path, poster, *sent, *cancel));
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::exception& e) {
        state.message = fmt::format("couldn't start the upload: {}", e.what());
        return;
    }
    state.message = "Uploading\u2026";
    state.run = std::move(run);
}

bool poll_share(editor::Editor& editor, const std::function<void(std::string_view)>& copy_text) {
    ShareState& state = editor.share;
    if (!state.run || state.run->thread.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    Run run = std::move(*state.run);
    state.run.reset();
    try {
        auto result = run.thread.get();
        if (!result) {
            state.message = result.error().joined();
            return true;
        }
        if (copy_text) copy_text(result->url);
        state.message = "Link copied. Paste it anywhere.";
        state.last = std::move(*result);
    } catch (...) {
        state.message = "Sharing stopped unexpectedly.";
    }
    return true;
}

void claim(ShareState& state, const Account& account, std::string_view typed) {
    const std::string handle(util::unicode::trim(typed));
    auto service = share::Service::standard();
    if (!service) {
        state.message = service.error().joined();
        return;
    }
    auto token = share::claim(*service, handle, std::nullopt);
    if (!token) {
        state.message = token.error().joined();
        return;
    }
    if (!*token) {
        state.message = "That handle is already yours.";
        return;
    }
    account.settings.share_handle = handle;
    account.settings.share_token = **token;
    bool kept = false;
    if (account.secrets) kept = account.secrets->set(home::kShareTokenKey, **token).has_value();
    if (account.save) account.save();
    state.message = fmt::format("Claimed {}. It belongs to this computer.", handle);
    if (!kept)
        *state.message += " The keyring couldn't be reached, so its key is kept only until Vellamor quits.";
}

void remove_link(ShareState& state, const Account& account) {
    if (!state.last) return;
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
    if (auto removed = share::remove(*service, state.last->handle, *token, state.last->slug); !removed) {
        state.message = removed.error().joined();
        return;
    }
    state.last.reset();
    state.message = "Link removed.";
}

}  // namespace app::sharewin
