// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's web
// clients. It records every request as received (request line, headers in
// their order, the body or its first bytes and its length) and answers each
// connection with the next scripted reply; a reply can also close the
// connection or stall in the middle of the body, or never answer.
// Connections are served one at a time on the server's own thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;         // the first `HttpServer::keep_body` bytes
    uint64_t body_bytes = 0;  // all body bytes received
    bool complete = false;    // the whole announced body arrived

    // The first header of that name (any case), or none.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(name[i]);
            if (same) return v;
        }
        return std::nullopt;
    }
    std::vector<std::string> header_names() const {
        std::vector<std::string> out;
        for (const auto& h : headers) out.push_back(h.first);
        return out;
    }
};

struct HttpReply {
    enum class Act {
        Answer,       // read the whole request, then answer
        CloseInBody,  // close the connection after `after_bytes` of the body
        StallInBody,  // stop reading after `after_bytes` of the body until released or stopped
        Silent,       // read the whole request and never answer
        Held,         // read the whole request, answer only once released
        Trickle,      // read the whole request, then send the answer one byte every `every`
    };
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> extra_headers;
    Act act = Act::Answer;
    uint64_t after_bytes = 0;
    // Content-Length to announce instead of the body's size: a larger value
    // makes a torn download (the connection closes after the body).
    std::optional<uint64_t> content_length;
    std::chrono::milliseconds every{1000};  // Trickle: the pause between bytes
};

// A JSON (or other) answer with a status.
inline HttpReply answer(std::string body, int status = 200, std::string content_type = "application/json") {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}
// A connection that ends or stalls as `act` says.
inline HttpReply misbehave(HttpReply::Act act, uint64_t after_bytes = 0) {
    HttpReply r;
    r.act = act;
    r.after_bytes = after_bytes;
    return r;
}

class HttpServer {
public:
    HttpServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { serve(); });
    }

    ~HttpServer() {
        stop_ = true;
        release();
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listen_fd_);
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The reply for the next connection; without one, 200 with "{}".
    void push(HttpReply reply) {
        std::lock_guard lock(mu_);
        replies_.push_back(std::move(reply));
    }
    // Lets a stalled reply go on reading.
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // Waits until `n` requests have at least begun (their headers arrived).
    bool wait_requests(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    }
    // Waits until the newest request received at least `bytes` of its body.
    bool wait_body(uint64_t bytes, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return !requests_.empty() && requests_.back().body_bytes >= bytes; });
    }

    std::size_t keep_body = 1 << 20;

    // A loopback port on which nothing listens.
    static int closed_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

private:
    // Waits for `fd` to be readable; false when the server stops.
    bool wait_readable(int fd) {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[1].revents & POLLIN)) return false;
            if (p[0].revents) return true;
        }
    }

    void serve() {
        while (!stop_) {
            if (!wait_readable(listen_fd_)) return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            handle(fd);
            ::close(fd);
        }
    }

    // Reads more bytes into `buf`; false at the end of the stream or on stop.
    bool fill(int fd, std::string& buf) {
        if (!wait_readable(fd)) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    void note_body(std::size_t index, std::string_view bytes) {
        std::lock_guard lock(mu_);
        HttpRequest& r = requests_[index];
        r.body_bytes += bytes.size();
        if (r.body.size() < keep_body) r.body.append(bytes.substr(0, keep_body - r.body.size()));
        cv_.notify_all();
    }

    void handle(int fd) {
        HttpReply reply;
        {
            std::lock_guard lock(mu_);
            if (!replies_.empty()) {
                reply = std::move(replies_.front());
                replies_.pop_front();
            }
            released_ = false;
        }
        std::string buf;
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill(fd, buf)) return;
        HttpRequest req;
        {
            std::string head = buf.substr(0, head_end);
            std::size_t pos = head.find("\r\n");
            std::string line = head.substr(0, pos);
            std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
            req.method = line.substr(0, sp1);
            req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            while (pos != std::string::npos && pos < head.size()) {
                std::size_t next = head.find("\r\n", pos + 2);
                std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
                std::size_t colon = h.find(':');
                std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                req.headers.emplace_back(h.substr(0, colon), value);
                pos = next;
            }
        }
        buf.erase(0, head_end + 4);
        const bool chunked = req.header("Transfer-Encoding").has_value();
        uint64_t want = 0;
        if (auto cl = req.header("Content-Length")) want = std::stoull(*cl);
        std::size_t index;
        {
            std::lock_guard lock(mu_);
            requests_.push_back(req);
            index = requests_.size() - 1;
            cv_.notify_all();
        }

        const bool limited = reply.act == HttpReply::Act::CloseInBody || reply.act == HttpReply::Act::StallInBody;
        uint64_t got = 0;
        if (chunked) {
            // Decoded only so that the request ends; tests check it is not used.
            for (;;) {
                std::size_t eol;
                while ((eol = buf.find("\r\n")) == std::string::npos)
                    if (!fill(fd, buf)) return;
                uint64_t n = std::stoull(buf.substr(0, eol), nullptr, 16);
                buf.erase(0, eol + 2);
                while (buf.size() < n + 2)
                    if (!fill(fd, buf)) return;
                note_body(index, std::string_view(buf).substr(0, n));
                buf.erase(0, n + 2);
                if (n == 0) break;
            }
        } else {
            for (;;) {
                uint64_t take = std::min<uint64_t>(buf.size(), want - got);
                if (limited) take = std::min(take, reply.after_bytes - std::min(reply.after_bytes, got));
                if (take) note_body(index, std::string_view(buf).substr(0, take));
                buf.erase(0, take);
                got += take;
                if (got >= want) break;
                if (limited && got >= reply.after_bytes) break;
                if (!fill(fd, buf)) return;
            }
        }
        {
            std::lock_guard lock(mu_);
            requests_[index].complete = chunked || got >= want;
        }
        if (reply.act == HttpReply::Act::CloseInBody && got < want) return;
        if (reply.act == HttpReply::Act::StallInBody && got < want) {
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return released_ || stop_; });
                if (stop_) return;
            }
            reply.act = HttpReply::Act::Answer;
            while (got < want) {
                if (buf.empty() && !fill(fd, buf)) return;
                uint64_t take = std::min<uint64_t>(buf.size(), want - got);
                note_body(index, std::string_view(buf).substr(0, take));
                buf.erase(0, take);
                got += take;
            }
            std::lock_guard lock(mu_);
            requests_[index].complete = true;
        }
        if (reply.act == HttpReply::Act::Held) {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return released_ || stop_; });
            if (stop_) return;
        }
        if (reply.act == HttpReply::Act::Silent) {
            char tmp[4096];
            while (wait_readable(fd) && ::recv(fd, tmp, sizeof tmp, 0) > 0) {
            }
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\n";
        out += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [k, v] : reply.extra_headers) out += k + ": " + v + "\r\n";
        out += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) +
               "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        if (reply.act == HttpReply::Act::Trickle) {
            // One byte at a time until the client gives up or the server stops.
            for (char c : out) {
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
                std::unique_lock lock(mu_);
                if (cv_.wait_for(lock, reply.every, [&] { return stop_.load(); })) return;
            }
            return;
        }
        std::size_t off = 0;
        while (off < out.size()) {
            ssize_t n = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<HttpReply> replies_;
    std::vector<HttpRequest> requests_;
    bool released_ = false;
    std::thread thread_;
};

}  // namespace test_support
