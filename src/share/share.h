// The share service client: claim a handle (the service answers with a
// bearer token), upload an exported video or GIF and get its public link,
// upload a poster for it, remove it. Four blocking calls over HTTPS to
// "{origin}/vellamor/api/share/…"; the module keeps no state. The share
// window stores the handle and token and runs uploads on a worker thread.
//
// Every reply is checked before use: a token must be printable ASCII without
// spaces (at most 4 KiB), a slug letters, digits, "_" and "-" (at most 128),
// a link an https address of printable ASCII without user credentials. A
// value that fails its check counts as missing. A handle or token given to a
// call is checked the same way before it goes into a header.
//
// Errors are values; their joined text is what the window shows, e.g.
// "couldn't reach vellamor.example: Could not resolve host: …",
// "handle taken (HTTP 403)", "the server didn't say where the video went".
// Nothing is retried, resumed or logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "share/service.h"
#include "util/error.h"

namespace share {

// The members of a successful reply the client reads; null counts as absent.
struct Reply {
    std::optional<std::string> token;
    std::optional<std::string> url;
    std::optional<std::string> slug;
};

// A finished video upload.
struct Shared {
    std::string handle;
    std::string slug;
    std::string url;
    bool operator==(const Shared&) const = default;
};

// What the service is told about a video.
struct VideoMeta {
    std::string title;
    double duration_ms = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Where calls go and how long they may take. `for_service` gives the
// service's base ("{origin}/vellamor/api/share") with the standard limits:
// 20 s to connect, 120 s without data, less than 1 kB/s for 30 s, 120 s for
// a whole call and 4 hours for a whole video upload.
struct Service {
    Origin origin;
    std::string base;
    Timeouts timeouts{std::chrono::seconds(20), std::chrono::seconds(120), std::chrono::seconds(120)};
    std::chrono::milliseconds upload_limit = std::chrono::hours(4);

    static Service for_origin(Origin origin);
    // The service at `service_origin()`.
    static util::Result<Service> standard();
};

// Claims `handle`; returns the token the service issued, or none when the
// reply carries no (usable) token, e.g. for a handle this user already holds.
// Setting `cancel` (when given; the caller's, outliving the call) ends any
// call here at once with a transport error containing "cancelled".
util::Result<std::optional<std::string>> claim(const Service& service, std::string_view handle,
                                               std::optional<std::string_view> token,
                                               const std::atomic<bool>* cancel = nullptr);

// Uploads the file at `path`, streamed from disk with its length announced.
// `sent` grows by every byte read from the file; setting `cancel` stops the
// upload at its next read, or while it waits for the reply, with a transport
// error containing "cancelled".
// Both are the caller's and must outlive the call.
// A reply with a valid slug whose link fails its check is refused, but the
// server has stored the video: `kept_slug` (when given) gets that slug, so
// the caller can still remove it.
util::Result<Shared> upload_video(const Service& service, std::string_view handle, std::string_view token,
                                  const VideoMeta& meta, const std::filesystem::path& path,
                                  std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel,
                                  std::optional<std::string>* kept_slug = nullptr);

util::Status upload_poster(const Service& service, std::string_view handle, std::string_view token,
                           std::string_view slug, std::span<const uint8_t> jpeg,
                           const std::atomic<bool>* cancel = nullptr);

util::Status remove(const Service& service, std::string_view handle, std::string_view token,
                    std::string_view slug, const std::atomic<bool>* cancel = nullptr);

// 3 to 30 of a-z, 0-9 and "-", not starting or ending with "-", no "--",
// and none of the reserved words.
bool valid_handle(std::string_view handle);

// Percent-encodes every byte outside RFC 3986's unreserved set (A-Z a-z 0-9
// - . _ ~) as "%XX" with upper-case hex digits.
std::string encode(std::string_view text);

// The checks replies and stored values pass before use.
bool valid_token(std::string_view token);
bool valid_slug(std::string_view slug);
bool valid_url(std::string_view url);

// "image/gif" when the file name's last extension is gif in any case, else
// "video/mp4". A leading "." of the name does not start an extension.
std::string_view content_type_for(const std::filesystem::path& path);

// The duration header's value: rounded half away from zero, 0 for negative
// or NaN, saturated at the largest 64-bit value.
uint64_t duration_header(double duration_ms);

// Reads one reply: a transport failure becomes "couldn't reach {host}: …",
// a status of 400 or above "{reason} (HTTP {status})", and a success must
// carry a JSON object (the `Reply`).
util::Result<Reply> reply(const Service& service, util::Result<Response> outcome);

// Reads the body of an upload from an open file, counting what it reads and
// stopping once `cancel` is set. Owns the descriptor.
class Counted {
public:
    Counted(std::atomic<uint64_t>& sent, const std::atomic<bool>& cancel, int fd);
    ~Counted();
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    util::Result<std::size_t> read(std::span<char> buffer);

private:
    std::atomic<uint64_t>& sent_;
    const std::atomic<bool>& cancel_;
    int fd_;
};

}  // namespace share
