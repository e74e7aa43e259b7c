/*
 * Offers text and file lists to other X11 programs by owning the CLIPBOARD selection from a hidden
 * window, served by a thread of its own. A caller leaves its content in pending and writes a byte
 * to a pipe; the thread wakes, asks the server for a time stamp, claims the selection with it and
 * from then on answers each request from its own copy. Large answers go out in chunks, driven by
 * the requestor deleting the property. The mutex guards only the hand-over fields, and once
 * started the connection belongs to the thread until it is joined. Without an X11 display the
 * content goes to SDL instead.
 */
#include "platform/clipboard.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/x11.h"
#include "util/unicode.h"

namespace platform::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer in INCR chunks to one requestor (ICCCM 2.7.2).
struct Transfer {
    ::Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string data;
    // Bytes already handed over; equal to data.size() when only the closing empty chunk is left.
    size_t offset = 0;
    // When the last chunk was written, or the transfer began; the timeout counts from here.
    Clock::time_point last;
};

// A requestor that stops taking chunks is given up after this long.
constexpr auto kTransferTimeout = std::chrono::seconds(10);

// The STRING target is Latin-1, whose codes equal the first 256 Unicode scalars. "é" (C3 A9)
// becomes the single byte E9, while "€" (U+20AC) does not fit and becomes "?".
std::string latin1(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = util::unicode::next_scalar(utf8, i);
        out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
}

// The end follows each line, the last one included, as text/uri-list wants it.
std::string joined(const std::vector<std::string>& lines, std::string_view end) {
    std::string out;
    for (const auto& l : lines) out += l + std::string(end);
    return out;
}

}  // namespace

// Everything the owner thread works with. It must stay at one address while the thread runs,
// because the thread holds a plain pointer to it.
struct Owner::State {
    x11::Connection conn;
    ::Window win = 0;
    // A pipe, since poll() can watch a descriptor beside the X connection but not a condition
    // variable.
    int wake[2] = {-1, -1};
    std::thread thread;

    // Shared with callers, under mu.
    mutable std::mutex mu;
    // Wakes callers waiting in owns(), and the thread itself once it has lost its connection and
    // waits for stop.
    mutable std::condition_variable cv;
    bool stop = false;
    Content pending;
    // Counted up by offer() and compared with settled: 3 offered and 2 settled means that the
    // newest offer is not decided yet.
    uint64_t offered = 0;  // offers made
    uint64_t settled = 0;  // offers claimed or refused
    bool owned = false;

    // The owner thread's own.
    Atom clipboard = 0, targets = 0, timestamp = 0, utf8 = 0, text = 0, plain = 0, plain_utf8 = 0, uri_list = 0,
         gnome_files = 0, incr = 0, stamp_prop = 0;
    // The thread's copy of pending, so requests are answered without taking the lock.
    Content current;
    bool holding = false;
    // The server time of the current claim; requests stamped earlier are refused.
    Time since = CurrentTime;
    uint64_t claiming = 0;  // the offer whose time stamp is awaited, 0 for none
    std::vector<Transfer> transfers;
    size_t chunk = 64 * 1024;

    explicit State(x11::Connection c) : conn(std::move(c)) {}

    // Publishes the outcome to waiting callers. The maximum keeps settled from going backwards, so
    // passing 0 changes ownership alone.
    void set_owned(bool yes, uint64_t settled_offer) {
        std::lock_guard lock(mu);
        owned = yes;
        settled = std::max(settled, settled_offer);
        cv.notify_all();
    }

    // The data for a target; none for a target we do not offer.
    struct Reply {
        Atom type;
        int format;
        std::string bytes;           // format 8
        // Xlib takes format 32 data as an array of long, even where long has 64 bits.
        std::vector<long> longs;     // format 32
    };
    std::optional<Reply> reply(Atom target) const {
        if (target == targets) {
            std::vector<long> list{long(targets), long(timestamp), long(utf8), long(plain_utf8), long(plain),
                                   long(XA_STRING), long(text)};
            // The file targets are announced only when there are files, matching the check further
            // down that answers them.
            if (!current.uris.empty()) list.insert(list.end(), {long(uri_list), long(gnome_files)});
            return Reply{XA_ATOM, 32, {}, std::move(list)};
        }
        if (target == timestamp) return Reply{XA_INTEGER, 32, {}, {long(since)}};
        // TEXT lets the owner choose the encoding, so the reply's type is UTF8_STRING and not the
        // target asked for.
        if (target == utf8 || target == text) return Reply{utf8, 8, current.text, {}};
        if (target == plain_utf8 || target == plain) return Reply{target, 8, current.text, {}};
        if (target == XA_STRING) return Reply{XA_STRING, 8, latin1(current.text), {}};
        if (!current.uris.empty()) {
            if (target == uri_list) return Reply{uri_list, 8, joined(current.uris, "\r\n"), {}};
            if (target == gnome_files) {
                std::string s = "copy";
                for (const auto& u : current.uris) s += "\n" + u;
                return Reply{gnome_files, 8, s, {}};
            }
        }
        return std::nullopt;
    }

    // Tells the requestor that its answer is in the property, or with None that the request is
    // refused. It is sent after the property is written, as the requestor reads it on this event.
    void notify(const XSelectionRequestEvent& req, Atom property) {
        Display* d = conn.dpy();
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = d;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        ev.xselection.property = property;
        ev.xselection.time = req.time;
        XSendEvent(d, req.requestor, False, NoEventMask, &ev);
    }

    void on_request(const XSelectionRequestEvent& req) {
        Display* d = conn.dpy();
        // A request with a time before the claim was meant for an earlier owner. CurrentTime
        // carries no time to compare and is let through.
        const bool ours = holding && req.selection == clipboard && req.owner == win &&
                          (req.time == CurrentTime || req.time >= since);
        const auto r = ours ? reply(req.target) : std::nullopt;
        if (!r) {
            notify(req, None);
            return;
        }
        // Obsolete clients name no property: the target's name is used.
        const Atom property = req.property != None ? req.property : req.target;
        if (r->format == 32) {
            XChangeProperty(d, req.requestor, property, r->type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(r->longs.data()), int(r->longs.size()));
        } else if (r->bytes.size() <= chunk) {
            XChangeProperty(d, req.requestor, property, r->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(r->bytes.data()), int(r->bytes.size()));
        } else {
            // Too big for one request: the requestor takes it in chunks, one
            // each time it deletes the property.
            XSelectInput(d, req.requestor, PropertyChangeMask);
            // An INCR property announces the size in bytes; the data follows once the requestor
            // deletes it. Its deletions must be selected for before the notification goes out, or
            // the first could be missed.
            const long size = long(r->bytes.size());
            XChangeProperty(d, req.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers.push_back(Transfer{req.requestor, property, r->type, r->bytes, 0, Clock::now()});
        }
        notify(req, property);
    }

    // One window can have several transfers under different properties, so its events are turned
    // off only when the last of them ends.
    void end_transfer(size_t i) {
        const ::Window w = transfers[i].requestor;
        transfers.erase(transfers.begin() + long(i));
        const bool more = std::any_of(transfers.begin(), transfers.end(), [w](const Transfer& t) { return t.requestor == w; });
        if (!more) XSelectInput(conn.dpy(), w, NoEventMask);
    }

    void on_property(const XPropertyEvent& ev) {
        Display* d = conn.dpy();
        // The answer to the zero-length append in run(). With claiming at 0 no claim is waiting,
        // and a late stamp is passed over.
        if (ev.window == win && ev.atom == stamp_prop && ev.state == PropertyNewValue && claiming) {
            // The server's time of our own change: the time the claim is made at.
            since = ev.time;
            // The server ignores a claim older than the selection's last change and reports no
            // error, so the owner is read back to learn whether it succeeded.
            XSetSelectionOwner(d, clipboard, win, since);
            holding = XGetSelectionOwner(d, clipboard) == win;
            const uint64_t offer = claiming;
            claiming = 0;
            set_owned(holding, offer);
            return;
        }
        // A new value on a requestor's window is our own write; only a deletion asks for the next
        // chunk.
        if (ev.state != PropertyDelete) return;
        for (size_t i = 0; i < transfers.size(); ++i) {
            Transfer& t = transfers[i];
            if (t.requestor != ev.window || t.property != ev.atom) continue;
            // 150000 bytes in chunks of 65536 go out as 65536, 65536, 18928 and then 0 bytes, one
            // for each deletion.
            const size_t n = std::min(chunk, t.data.size() - t.offset);
            XChangeProperty(d, t.requestor, t.property, t.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(t.data.data() + t.offset), int(n));
            t.offset += n;
            t.last = Clock::now();
            // The empty chunk after the last one ends the transfer.
            if (n == 0) end_transfer(i);
            return;
        }
    }

    void handle(XEvent& ev) {
        switch (ev.type) {
            case SelectionRequest: on_request(ev.xselectionrequest); break;
            // Another client has taken the selection. No offer is settled by this, hence the 0.
            case SelectionClear:
                if (ev.xselectionclear.selection == clipboard) {
                    holding = false;
                    current = {};
                    set_owned(false, 0);
                }
                break;
            case PropertyNotify: on_property(ev.xproperty); break;
            default: break;
        }
    }

    // Each round picks up a new offer, handles the waiting events, drops stalled transfers and
    // then sleeps until the server or the pipe has something.
    void run() {
        Display* d = conn.dpy();
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (stop) break;
                // The second test keeps a claim that still awaits its stamp from being started
                // again each round. Only the newest offer counts: if 2 arrives while 1 is waiting,
                // claiming becomes 2, and settling 2 settles both.
                if (offered > settled && claiming != offered) {
                    current = pending;
                    claiming = offered;
                    // A zero-length append asks the server for a time stamp.
                    XChangeProperty(d, win, stamp_prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
                }
            }
            XFlush(d);
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            (void)conn.take_error();  // a requestor that went away mid-transfer
            // Without a server nothing more can be served. The offer in progress is settled as
            // refused so that owns() need not wait out its limit, and the thread then rests until
            // stop().
            if (conn.lost()) {
                holding = false;
                set_owned(false, claiming);
                std::unique_lock lock(mu);
                cv.wait(lock, [this] { return stop; });
                break;
            }
            const auto now = Clock::now();
            // Backwards, because end_transfer erases the entry and shifts those after it.
            for (size_t i = transfers.size(); i-- > 0;)
                if (now - transfers[i].last > kTransferTimeout) end_transfer(i);

            // With transfers open the wait is at most a second, so that the timeout above is
            // checked even when nothing happens; otherwise it has no limit.
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Xlib may already have read events into its own queue, where poll() on the socket
            // would not see them. XPending also sends requests still buffered.
            if (XPending(d) > 0) continue;
            ::poll(fds, 2, transfers.empty() ? -1 : 1000);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                // Empties the pipe, however many wake-ups have piled up; the read end is
                // non-blocking, so the loop ends when nothing is left.
                while (::read(wake[0], buf, sizeof buf) > 0) {
                }
            }
        }
    }
};

// All that touches the connection here is done before the thread starts, so setting up needs no
// lock.
util::Result<std::unique_ptr<Owner>> Owner::start() {
    auto conn = TRY(x11::Connection::open());
    auto s = std::make_unique<State>(std::move(conn));
    Display* d = s->conn.dpy();
    if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) return util::fail(util::os_error(errno));
    XSetWindowAttributes attrs{};
    // Needed for the time stamp: without it the server would not report the change of stamp_prop.
    attrs.event_mask = PropertyChangeMask;
    // Never mapped; it exists to own the selection and to carry the time stamp property.
    s->win = XCreateWindow(d, s->conn.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask, &attrs);
    if (!s->win) return util::fail("cannot create the clipboard's window");
    s->clipboard = s->conn.atom("CLIPBOARD");
    s->targets = s->conn.atom("TARGETS");
    s->timestamp = s->conn.atom("TIMESTAMP");
    s->utf8 = s->conn.atom("UTF8_STRING");
    s->text = s->conn.atom("TEXT");
    s->plain = s->conn.atom("text/plain");
    s->plain_utf8 = s->conn.atom("text/plain;charset=utf-8");
    s->uri_list = s->conn.atom("text/uri-list");
    s->gnome_files = s->conn.atom("x-special/gnome-copied-files");
    s->incr = s->conn.atom("INCR");
    s->stamp_prop = s->conn.atom("_VELLAMOR_CLIPBOARD_TIME");
    // Chunks well inside the largest request the server takes.
    const long max_bytes = XMaxRequestSize(d) * 4 - 100;
    // The server counts its limit in units of 4 bytes. A limit of 65535 gives 262140 - 100 =
    // 262040 bytes, just under the upper bound of 262144.
    s->chunk = size_t(std::clamp(max_bytes, 4096L, 256L * 1024));
    // X errors arrive late, so a round trip brings out those of the calls above while start() can
    // still fail.
    if (auto e = s->conn.sync_errors()) return util::failf("clipboard window: {}", s->conn.error_text(e->code));
    // Moving the unique_ptr into the Owner does not move the State, so this pointer holds until
    // the destructor, which joins the thread first.
    State* raw = s.get();
    s->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Owner>(new Owner(std::move(s)));
}

Owner::Owner(std::unique_ptr<State> s) : st_(std::move(s)) {}

// The thread may be waiting on the condition variable or in poll(), so both are woken. A second
// call is harmless, as the thread is no longer joinable.
void Owner::stop() {
    {
        std::lock_guard lock(st_->mu);
        st_->stop = true;
        st_->cv.notify_all();
    }
    (void)!::write(st_->wake[1], "x", 1);
    if (st_->thread.joinable()) st_->thread.join();
}

// The thread is joined first; only then may this thread use the connection and close the pipe.
Owner::~Owner() {
    stop();
    if (!st_->conn.lost()) XDestroyWindow(st_->conn.dpy(), st_->win);
    ::close(st_->wake[0]);
    ::close(st_->wake[1]);
}

// Returns without waiting for the claim. If the pipe is full the write fails without harm, since
// the bytes in it already wake the thread.
void Owner::offer(Content content) {
    {
        std::lock_guard lock(st_->mu);
        st_->pending = std::move(content);
        ++st_->offered;
    }
    (void)!::write(st_->wake[1], "x", 1);
}

// Waits until the newest offer is decided, at most for limit. False means refused, since lost to
// another client, or still undecided.
bool Owner::owns(std::chrono::milliseconds limit) const {
    std::unique_lock lock(st_->mu);
    st_->cv.wait_for(lock, limit, [this] { return st_->settled >= st_->offered; });
    return st_->owned && st_->settled >= st_->offered;
}

namespace {

// The process's owner, made on first use; none without an X11 display. It
// serves for as long as the application runs. At exit its thread stops (so
// nothing reads a connection whose server may be going away), but the
// connection is not closed: closing an X connection from the exit handlers
// can block inside Xlib.
Owner* shared_owner() {
    // Initialised once, even with several threads calling. A failed start is remembered as null
    // and not tried again.
    static Owner* const owner = [] {
        auto o = Owner::start();
        if (!o) return static_cast<Owner*>(nullptr);
        // Released from its unique_ptr so that the destructor, which would close the connection,
        // does not run.
        Owner* kept = o->release();
        std::atexit([] { shared_owner()->stop(); });
        return kept;
    }();
    return owner;
}

}  // namespace

void set_text(std::string_view text) {
    if (Owner* o = shared_owner()) o->offer(Content{std::string(text), {}});
    else SDL_SetClipboardText(std::string(text).c_str());
}

void set_files(std::vector<std::string> uris) {
    std::string text;
    // The plain text form for programs that do not take files: the URIs one a line, with no
    // newline at the end. It is built before uris is moved away.
    for (size_t i = 0; i < uris.size(); ++i) text += (i ? "\n" : "") + uris[i];
    if (Owner* o = shared_owner()) o->offer(Content{text, std::move(uris)});
    else SDL_SetClipboardText(text.c_str());
}

}  // namespace platform::clipboard
