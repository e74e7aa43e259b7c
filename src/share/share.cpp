/*
 * Claims handles, uploads videos and posters, and deletes videos through the share service. Each
 * of these calls checks its arguments before any network use, builds a Request from the Service's
 * base address and limits, sends it with post and lets reply turn the outcome into checked members
 * or an error text. Upload_poster and remove need a slug, which upload_video returns. A video is
 * streamed from disk by a Counted, which adds to the caller's progress counter and watches its
 * cancel flag; the other bodies are sent from memory.
 */
#include "share/share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/env.h"
#include "util/json.h"
#include "util/json_write.h"
#include "util/num.h"

// Has to stand before the from_str<Reply> call below, as a template specialisation must be
// declared before its first use.
template <>
struct util::json::Record<share::Reply> {
    using T = share::Reply;
    static constexpr std::string_view name = "Reply";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("token", &T::token), field("url", &T::url), field("slug", &T::slug));
};

namespace share {

namespace {

// These limits, in bytes, hold both for what callers pass in and for what the server sends back.
constexpr std::size_t kMaxToken = 4096;
constexpr std::size_t kMaxSlug = 128;
constexpr std::size_t kMaxUrl = 2048;

// Also refuses spaces, tabs and line breaks, so a token that passes can't split the Authorization
// header it is put into. Empty text passes; the callers check for that themselves.
bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

util::Status check_handle(std::string_view handle) {
    if (!valid_handle(handle)) return util::fail("the handle isn't a valid handle");
    return {};
}

util::Status check_token(std::string_view token) {
    if (!valid_token(token)) return util::fail("the stored token can't be used; claim the handle again");
    return {};
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

// A compact JSON object of string members, in the given order.
std::string json_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        util::json::append_quoted(out, key);
        out += ':';
        util::json::append_quoted(out, value);
    }
    out += '}';
    return out;
}

// Starts from a copy of the service's limits, so a call can change its own, as upload_video does.
Request request_to(const Service& service, std::string_view script) {
    Request r;
    r.url = fmt::format("{}/{}", service.base, script);
    r.timeouts = service.timeouts;
    return r;
}

// Drops a member that fails its check, so that it counts as missing.
Reply checked(Reply r) {
    if (r.token && !valid_token(*r.token)) r.token.reset();
    if (r.slug && !valid_slug(*r.slug)) r.slug.reset();
    if (r.url && !valid_url(*r.url)) r.url.reset();
    return r;
}

}  // namespace

Service Service::for_origin(Origin origin) {
    Service s;
    s.base = origin.url + "/vellamor/api/share";
    s.origin = std::move(origin);
    return s;
}

util::Result<Service> Service::standard() {
    auto origin = TRY(service_origin());
    return for_origin(std::move(origin));
}

// A handle has 3 to 30 lower-case letters, digits or single inner hyphens: "my-clip" passes, while
// "my--clip", "-clip" and "My-clip" don't.
bool valid_handle(std::string_view h) {
    // Compared as whole words: "api" is refused, "api2" is not.
    static constexpr std::string_view kReserved[] = {"api",    "www",    "admin",  "login",     "vellamor",
                                                     "wp-admin", "static", "assets", "downloads", "subscription"};
    if (h.size() < 3 || h.size() > 30) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    if (h.front() == '-' || h.back() == '-') return false;
    if (h.find("--") != std::string_view::npos) return false;
    for (std::string_view word : kReserved)
        if (h == word) return false;
    return true;
}

// Percent-encodes the bytes outside the unreserved set, which lets a title with any text travel in
// a header: a space becomes "%20", and the two UTF-8 bytes of "é" become "%C3%A9". Line breaks are
// encoded as well.
std::string encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char would shift to an index before the start of the hex table.
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool valid_token(std::string_view token) {
    return !token.empty() && token.size() <= kMaxToken && printable_ascii(token);
}

bool valid_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > kMaxSlug) return false;
    for (char c : slug)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool valid_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // The length check also lets the loop below index the whole scheme, and it demands at least
    // one character after it.
    if (url.size() <= kScheme.size() || url.size() > kMaxUrl || !printable_ascii(url)) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    const std::string_view rest = url.substr(kScheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.front() == ':') return false;
    return authority.find('@') == std::string_view::npos && authority.find('\\') == std::string_view::npos;
}

// Decides by the last extension alone, without opening the file: "CLIP.GIF" is a GIF, "a.gif.mp4"
// is a video. A file named just ".gif" has its dot at position 0, so it counts as having no
// extension.
std::string_view content_type_for(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "..") return "video/mp4";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "video/mp4";
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.size() != 3) return "video/mp4";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 'g' && lower(ext[1]) == 'i' && lower(ext[2]) == 'f' ? "image/gif" : "video/mp4";
}

uint64_t duration_header(double duration_ms) {
    // Written as a negated comparison so that NaN, for which every comparison is false, gives 0
    // along with zero and negative durations.
    if (!(duration_ms > 0)) return 0;
    return util::sat_round<uint64_t>(duration_ms);
}

// Makes one result out of three kinds of outcome: a transport failure gets the host name as
// context, a status of 400 or more becomes an error, and anything lower must parse as a Reply.
util::Result<Reply> reply(const Service& service, util::Result<Response> outcome) {
    if (!outcome) return util::fail(std::move(outcome.error()).context(fmt::format("couldn't reach {}", service.origin.host)));
    const Response& r = *outcome;
    if (r.status >= 400) {
        std::string reason = "the server refused it";
        // The server's own words are used if the body is a JSON object with a string member
        // "error": status 409 with "taken" gives "taken (HTTP 409)". Any other body leaves the
        // general reason, so a broken error page doesn't hide the status.
        if (util::is_utf8(r.body)) {
            if (auto v = util::json::parse(r.body); v && v->is_object()) {
                if (const util::json::Value* e = v->as_object().find("error"); e && e->is_string())
                    reason = e->as_string();
            }
        }
        return util::failf("{} (HTTP {})", reason, r.status);
    }
    if (!util::is_utf8(r.body)) return util::fail("stream did not contain valid UTF-8");
    // The reply must be an object; the reader would also take an array.
    const auto first = r.body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && r.body[first] == '[')
        return util::fail("invalid type: sequence, expected struct Reply");
    auto parsed = util::json::from_str<Reply>(r.body);
    if (!parsed) return util::fail(std::move(parsed.error()));
    // Members that fail their check are cleared without an error here; each caller decides which
    // ones it can't do without.
    return checked(std::move(*parsed));
}

util::Result<std::optional<std::string>> claim(const Service& service, std::string_view handle,
                                               std::optional<std::string_view> token,
                                               const std::atomic<bool>* cancel) {
    TRY(check_handle(handle));
    // A token is optional, but one that is given must be valid, or the call ends before anything
    // is sent.
    if (token) TRY(check_token(*token));
    Request req = request_to(service, "handle.php");
    req.cancel = cancel;
    req.headers.emplace_back("Content-Type", "application/json");
    if (token) req.headers.emplace_back("Authorization", bearer(*token));
    // Needs a name of its own: req.body is just a view, and the text must live until post returns.
    const std::string body = json_object({{"handle", handle}});
    req.body = body;
    Reply r = TRY(reply(service, post(service.origin, req)));
    // Succeeds with an empty optional if the reply held no usable token.
    return std::move(r.token);
}

// Takes over the descriptor and closes it in the destructor. The counter and the flag are held by
// reference and must outlive the object.
Counted::Counted(std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel, int fd)
    : sent_(sent), cancel_(cancel), fd_(fd) {}

Counted::~Counted() {
    if (fd_ >= 0) ::close(fd_);
}

// Cancelling takes effect before the next piece is read. A read interrupted by a signal is tried
// again; 0 at the end of the file tells post that the body is complete.
util::Result<std::size_t> Counted::read(std::span<char> buffer) {
    if (cancel_.load()) return util::fail("cancelled");
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) {
            // Counts bytes handed to the HTTP client, which can be ahead of what the server has
            // received. It adds to whatever value the counter had before.
            sent_.fetch_add(static_cast<uint64_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return util::fail(util::os_error(errno));
    }
}

util::Result<Shared> upload_video(const Service& service, std::string_view handle, std::string_view token,
                                  const VideoMeta& meta, const std::filesystem::path& path,
                                  std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel,
                                  std::optional<std::string>* kept_slug) {
    TRY(check_handle(handle));
    TRY(check_token(token));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return util::fail(util::os_error(errno));
    // Made straight after the open, so the returns below, early or not, close the file.
    Counted body(sent, cancel, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::fail(util::os_error(errno));
    // The size at this moment is announced in Content-Length and in body_size, and the two must
    // agree because a streamed body gets no length from the client.
    const uint64_t size = static_cast<uint64_t>(st.st_size);

    Request req = request_to(service, "upload.php");
    req.timeouts.stall = std::chrono::milliseconds(0);  // the whole-upload limit replaces it
    // The low-speed limit copied from service.timeouts still applies beside this one.
    req.timeouts.total = service.upload_limit;
    req.headers = {
        {"Authorization", bearer(token)},
        {"X-Share-Handle", std::string(handle)},
        {"X-Share-Kind", "video"},
        {"X-Share-Title", encode(meta.title)},
        {"X-Share-Width", fmt::format("{}", meta.width)},
        {"X-Share-Height", fmt::format("{}", meta.height)},
        {"X-Share-Duration-Ms", fmt::format("{}", duration_header(meta.duration_ms))},
        {"Content-Type", std::string(content_type_for(path))},
        {"Content-Length", fmt::format("{}", size)},
    };
    // Refers to body without owning it; that works because body lives in this function until post
    // has returned.
    req.reader = [&body](std::span<char> buffer) { return body.read(buffer); };
    req.body_size = size;
    req.cancel = &cancel;

    Reply r = TRY(reply(service, post(service.origin, req)));
    // Stored before the check below, so the caller learns the slug even if the url is missing and
    // this call reports an error.
    if (kept_slug && r.slug) *kept_slug = r.slug;
    if (!r.slug || !r.url) return util::fail("the server didn't say where the video went");
    return Shared{std::string(handle), std::move(*r.slug), std::move(*r.url)};
}

// The JPEG bytes are viewed, not copied, and must stay unchanged until the call returns. The slug
// goes into a header as it is, which valid_slug permits by letting through letters, digits, "_"
// and "-" alone.
util::Status upload_poster(const Service& service, std::string_view handle, std::string_view token,
                           std::string_view slug, std::span<const uint8_t> jpeg, const std::atomic<bool>* cancel) {
    TRY(check_handle(handle));
    TRY(check_token(token));
    if (!valid_slug(slug)) return util::fail("the video's id isn't valid");
    Request req = request_to(service, "upload.php");
    req.cancel = cancel;
    req.headers = {
        {"Authorization", bearer(token)}, {"X-Share-Handle", std::string(handle)}, {"X-Share-Kind", "poster"},
        {"X-Share-Slug", std::string(slug)}, {"Content-Type", "image/jpeg"},
    };
    req.body = std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    // The members of the reply are not used, but it must still parse, so a success status with an
    // unreadable body is an error.
    TRY(reply(service, post(service.origin, req)));
    return {};
}

util::Status remove(const Service& service, std::string_view handle, std::string_view token,
                    std::string_view slug, const std::atomic<bool>* cancel) {
    TRY(check_handle(handle));
    TRY(check_token(token));
    if (!valid_slug(slug)) return util::fail("the video's id isn't valid");
    Request req = request_to(service, "delete.php");
    req.cancel = cancel;
    req.headers = {{"Authorization", bearer(token)}, {"Content-Type", "application/json"}};
    // Named for the same reason as in claim: the request holds a view of it during the transfer.
    const std::string body = json_object({{"handle", handle}, {"slug", slug}});
    req.body = body;
    TRY(reply(service, post(service.origin, req)));
    return {};
}

}  // namespace share
