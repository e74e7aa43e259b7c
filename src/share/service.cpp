/*
 * Checks the service address and carries out single HTTP POSTs with libcurl. An address from the
 * environment or the build goes through parse_origin, and the resulting Origin later tells post
 * which protocol to allow. During a transfer, post and its three callbacks share one Exchange on
 * the caller's stack: the callbacks collect the reply, feed the body and watch the limits. A
 * callback that stops the transfer first notes the reason there, and post turns that note into the
 * error text once libcurl returns. The one-time libcurl start-up is the state shared between
 * calls.
 */
#include "share/service.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "util/env.h"

#ifndef VELLAMOR_SERVICE_ORIGIN_DEFAULT
// A build can define its own value. Either way it passes through parse_origin, so a malformed
// setting shows up as an error from service_origin.
#define VELLAMOR_SERVICE_ORIGIN_DEFAULT "https://vellamor.example"
#endif

namespace share {

namespace {

// Only s is folded to lower case, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.';
}

// 127.0.0.0/8 written as four decimal parts.
bool is_loopback_v4(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    std::string_view first;
    while (i <= host.size()) {
        std::size_t end = host.find('.', i);
        if (end == std::string_view::npos) end = host.size();
        std::string_view part = host.substr(i, end - i);
        // At most three digits per part keep v at 999 or less before the range check.
        if (part.empty() || part.size() > 3) return false;
        int v = 0;
        for (char c : part) {
            if (!is_digit(c)) return false;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return false;
        if (parts == 0) first = part;
        ++parts;
        i = end + 1;
    }
    return parts == 4 && first == "127";
}

// The IPv6 form must be exactly "[::1]", brackets included; longer spellings of the same address
// are not accepted. Names are compared without regard to case.
bool is_loopback(std::string_view host) {
    if (host == "[::1]") return true;
    std::string lower(host);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "localhost" || is_loopback_v4(lower);
}

// Threads that arrive while the first one is still initialising wait in call_once, so none creates
// a handle too early.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one call shares with its callbacks. They run on the calling thread inside
// curl_easy_perform, so the fields need no lock; just the cancel flag behind request is written by
// other threads.
struct Exchange {
    const Request* request = nullptr;
    std::string reply;
    bool reply_too_large = false;
    std::optional<util::Error> reader_error;
    // Bytes moved so far and when that last changed, for the stall limit.
    curl_off_t moved = 0;
    // Has to stay declared before window_start, which takes its first value from it.
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    bool stalled = false;
    // The low-speed window: when it began and the bytes moved by then.
    std::chrono::steady_clock::time_point window_start = last_move;
    curl_off_t window_moved = 0;
    bool slow = false;
    bool cancelled = false;
};

// Libcurl delivers the reply in pieces. A return value other than n is an error to it, so 0 ends
// the transfer, and the flag tells post why. A reply of exactly kMaxReplyBytes still passes.
size_t on_reply(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->reply.size() + n > kMaxReplyBytes) {
        ex->reply_too_large = true;
        return 0;  // makes the transfer fail
    }
    ex->reply.append(data, n);
    return n;
}

// Hands the buffer to the caller's reader; a count of 0 means the body has ended. Exceptions are
// caught because they must not travel through libcurl's C frames, and the reader's own error is
// kept for post.
size_t on_body(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    try {
        auto got = ex->request->reader(std::span<char>(buffer, size * count));
        if (!got) {
            ex->reader_error = std::move(got.error());
            return CURL_READFUNC_ABORT;
        }
        return *got;
    } catch (const std::exception& e) {
        ex->reader_error = util::Error(e.what());
        return CURL_READFUNC_ABORT;
    }
}

// Ends a transfer that was cancelled, in which no byte moved either way for
// the stall time, or that moved too few bytes over a low-speed window.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(user);
    const Timeouts& t = ex->request->timeouts;
    // Looked at before the time limits, so a call that is both cancelled and stalled reports the
    // cancel.
    if (ex->request->cancel && ex->request->cancel->load()) {
        ex->cancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Both directions count together, so a long upload with no reply yet is not a stall.
    if (down + up != ex->moved) {
        ex->moved = down + up;
        ex->last_move = now;
    } else if (t.stall.count() > 0 && now - ex->last_move >= t.stall) {
        ex->stalled = true;
        return 1;
    }
    // The check comes when a window is full, and it uses the time really elapsed because the
    // callback may come late. With 1000 bytes per second and 30 s, a check after 30.5 s needs at
    // least 30500 bytes; if they moved, a new window starts from the present total.
    if (t.low_speed_bytes > 0 && t.low_speed_time.count() > 0 && now - ex->window_start >= t.low_speed_time) {
        const double seconds = std::chrono::duration<double>(now - ex->window_start).count();
        if (double(ex->moved - ex->window_moved) < double(t.low_speed_bytes) * seconds) {
            ex->slow = true;
            return 1;
        }
        ex->window_start = now;
        ex->window_moved = ex->moved;
    }
    return 0;
}

// "20 s", "1.5 s": a limit as the messages give it.
std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{:.1f} s", double(d.count()) / 1000.0);
}

// "1 kB/s", "500 B/s".
std::string rate_text(uint32_t bytes) {
    if (bytes % 1000 == 0) return fmt::format("{} kB/s", bytes / 1000);
    return fmt::format("{} B/s", bytes);
}

}  // namespace

util::Result<Origin> parse_origin(std::string_view text) {
    const auto refuse = [&](std::string_view why) {
        return util::failf("the service address \"{}\" can't be used: {}", text, why);
    };
    // Read as unsigned so that bytes of 0x80 and above fall under the upper bound instead of
    // turning negative.
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f) return refuse("it holds spaces or other characters outside printable ASCII");
    Origin out;
    std::string_view rest;
    if (starts_with_nocase(text, "https://")) {
        rest = text.substr(8);
    } else if (starts_with_nocase(text, "http://")) {
        rest = text.substr(7);
        out.plain_http = true;
    } else {
        return refuse("it must begin with https://");
    }
    // One slash is dropped, so a second one is still there for the next check to refuse.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // This keeps the rest down to host and port. With an "@" allowed, "localhost@other" would name
    // the host other to a client, not localhost.
    if (rest.find_first_of("/?#@\\") != std::string_view::npos)
        return refuse("only a host and a port may follow the scheme");

    std::string_view host = rest, port;
    bool has_port = false;
    // An IPv6 address contains colons itself, so its port is looked for behind the bracket. The
    // host keeps its brackets, the form is_loopback compares with.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return refuse("the address has no closing \"]\"");
        host = rest.substr(0, close + 1);
        for (char c : host.substr(1, host.size() - 2))
            if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return refuse("the address is not an IPv6 address");
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse("unexpected text after the address");
            port = after.substr(1);
            has_port = true;
        }
    } else {
        // The split is at the first colon; a second one lands in the port and fails the digit
        // check there.
        const auto colon = rest.find(':');
        if (colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            has_port = true;
        }
        for (char c : host)
            if (!is_host_char(c)) return refuse("the host name holds characters a host name can't have");
    }
    if (host.empty() || host == "[]") return refuse("it names no host");
    if (has_port) {
        // Five digits keep v below 100000, so it can't overflow. An empty port, as in "host:",
        // leaves v at 0 and is refused by the range check.
        if (port.size() > 5) return refuse("the port is not a number from 1 to 65535");
        int v = 0;
        for (char c : port) {
            if (!is_digit(c)) return refuse("the port is not a number from 1 to 65535");
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > 65535) return refuse("the port is not a number from 1 to 65535");
    }
    // Possible only now that the host has been separated from the port.
    if (out.plain_http && !is_loopback(host)) return refuse("plain http is only allowed to this machine");
    out.url = std::string(text.substr(0, text.size() - (text.size() > 0 && text.back() == '/' ? 1 : 0)));
    out.host = std::string(host);
    return out;
}

// An empty variable counts as unset. A set but invalid one is reported and does not fall back to
// the build setting.
util::Result<Origin> service_origin() {
    if (auto env = util::env("VELLAMOR_SERVICE_ORIGIN"); env && !env->empty()) return parse_origin(*env);
    return parse_origin(VELLAMOR_SERVICE_ORIGIN_DEFAULT);
}

// The address comes from request.url; origin decides just the permitted protocol. Request and what
// its views point to must stay alive until the call returns, which is also when the transfer is
// over.
util::Result<Response> post(const Origin& origin, const Request& request) {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return util::fail("the HTTP client could not be started");
    CURL* c = curl.get();

    Exchange ex;
    ex.request = &request;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        // A failed append returns null and leaves the old list with its owner. On success the
        // returned pointer stands for the whole list, so the old owner lets go first; a plain
        // reset would free the list it is about to hold.
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    for (const auto& [name, value] : request.headers)
        if (!add_header(name + ": " + value)) return util::fail("out of memory");
    // No "Expect: 100-continue" round trip before a large body.
    if (!add_header("Expect:")) return util::fail("out of memory");

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, origin.plain_http ? "http" : "https");
    // A redirect comes back to the caller as its 3xx status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would not work with calls on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    // The loopback address is never reached through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_reply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    if (request.reader) {
        curl_easy_setopt(c, CURLOPT_READFUNCTION, on_body);
        curl_easy_setopt(c, CURLOPT_READDATA, &ex);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    } else {
        // Libcurl keeps this pointer without copying the bytes. The size is given explicitly
        // because a string_view need not end in a zero byte.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const Timeouts& t = request.timeouts;
    if (t.connect.count() > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect.count()));
    if (t.total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(t.total.count()));
    // The progress callback checks the cancel flag and the limits; libcurl
    // calls it at least once a second, also while nothing moves.
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    // Progress calls are off by default; without this line neither the cancel flag nor the stall
    // and low-speed limits would be looked at.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(c);
    // Status codes such as 404 are not failures here and reach the caller as a Response. The
    // recorded reasons are asked first, since libcurl itself knows only that a callback stopped
    // it.
    if (code != CURLE_OK) {
        if (ex.reader_error) return util::fail(std::move(*ex.reader_error));
        if (ex.cancelled) return util::fail("cancelled");
        // Rounds up to whole seconds: 1500 ms reads as 2 s, 120000 ms as 120 s.
        if (ex.stalled) return util::failf("timed out: nothing came for {} s", (t.stall.count() + 999) / 1000);
        if (ex.slow)
            return util::failf("timed out: less than {} for {}", rate_text(t.low_speed_bytes),
                               seconds_text(t.low_speed_time));
        if (ex.reply_too_large)
            return util::failf("the reply was longer than {} KiB", kMaxReplyBytes / 1024);
        // Libcurl has one code for both of its own limits; a connect time of 0 means that the
        // connection was never made.
        if (code == CURLE_OPERATION_TIMEDOUT) {
            curl_off_t connected = 0;
            curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
            if (connected == 0 && t.connect.count() > 0)
                return util::failf("timed out: no connection within {}", seconds_text(t.connect));
            if (t.total.count() > 0) return util::failf("timed out after {}", seconds_text(t.total));
        }
        return util::fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    Response out;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(ex.reply);
    return out;
}

}  // namespace share
