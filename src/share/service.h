// The maker's web service as the program reaches it: where it lives (one
// origin for the share service and the feedback box) and one HTTP POST per
// call through libcurl. Every call builds its own client and drops it; no
// connection, cookie or redirect survives or is followed.
//
// Only https is spoken, except plain http to this machine's loopback address,
// which the tests' local server uses. Calls block the calling thread; any
// number of threads may call at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace share {

// "scheme://host[:port]" of the service, checked.
struct Origin {
    std::string url;   // as given, without a trailing "/"
    std::string host;  // the host name, for error texts ("couldn't reach {host}")
    bool plain_http = false;
};

// Accepts "https://host[:port]" and "http://" followed by a loopback host
// (localhost, 127.x.x.x, [::1]); a single trailing "/" is allowed. User
// names, paths, queries, fragments, spaces and control characters are
// refused.
util::Result<Origin> parse_origin(std::string_view text);

// The service's origin: VELLAMOR_SERVICE_ORIGIN from the environment when it
// is set (tests point it at their local server), else the build setting.
util::Result<Origin> service_origin();

// Time limits of one call; zero means none.
struct Timeouts {
    std::chrono::milliseconds connect{20'000};
    // Longest time without a byte moving in either direction.
    std::chrono::milliseconds stall{120'000};
    // Limit on the whole exchange.
    std::chrono::milliseconds total{0};
    // A call that moves fewer than `low_speed_bytes` per second (both ways
    // together) for `low_speed_time` ends: a server that sends a byte now
    // and then does not hold the caller for good.
    uint32_t low_speed_bytes = 1000;
    std::chrono::milliseconds low_speed_time{30'000};
};

// A streamed request body: fills the buffer and returns how many bytes it
// wrote (0 at the end), or an error whose text becomes the transport text.
using BodyReader = std::function<util::Result<std::size_t>(std::span<char> buffer)>;

struct Request {
    std::string url;
    // Set in this order, each once. A streamed body needs "Content-Length"
    // among them; a body from memory gets it from the client.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;      // used when `reader` is empty
    BodyReader reader;          // streams `body_size` bytes when set
    uint64_t body_size = 0;
    Timeouts timeouts;
    // Set by another thread to end the call early ("cancelled"); must
    // outlive the call.
    const std::atomic<bool>* cancel = nullptr;
};

struct Response {
    long status = 0;
    std::string body;
};

// Replies longer than this are not read (no reply of the service comes near).
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

// The outcome of a POST: the HTTP status and reply body, or a transport
// failure (no status came back: name lookup, connect, TLS, a body reader's
// error, a reply over kMaxReplyBytes) whose text is the client's own
// description or the body reader's error text. Time limits and a cancel say
// so in our words: "timed out: no connection within 20 s", "timed out:
// nothing came for 120 s", "timed out: less than 1 kB/s for 30 s", "timed
// out after 120 s", "cancelled".
util::Result<Response> post(const Origin& origin, const Request& request);

}  // namespace share
