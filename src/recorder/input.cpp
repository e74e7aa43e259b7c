#include "recorder/input.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <future>
#include <utility>

#include "capture/tcc.h"
#include "hw/hw.h"
#include "platform/clock.h"
#include "recorder/cursor_tracker.h"
#include "util/text_case.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace recorder::input {

std::string key_label(uint16_t code, std::string_view text) {
    switch (code) {
        case 36: case 76: return "⏎";
        case 48: return "⇥";
        case 49: return "Space";
        case 51: return "⌫";
        case 117: return "⌦";
        case 53: return "⎋";
        case 115: return "Home";
        case 119: return "End";
        case 116: return "⇞";
        case 121: return "⇟";
        case 123: return "←";
        case 124: return "→";
        case 125: return "↓";
        case 126: return "↑";
        case 122: return "F1";
        case 120: return "F2";
        case 99: return "F3";
        case 118: return "F4";
        case 96: return "F5";
        case 97: return "F6";
        case 98: return "F7";
        case 100: return "F8";
        case 101: return "F9";
        case 109: return "F10";
        case 103: return "F11";
        case 111: return "F12";
        default: break;
    }
    std::string kept;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::unicode::next_scalar(text, pos);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        util::append_utf8(kept, c);
    }
    return util::to_upper(kept);
}

RawKey raw_key(const platform::input::KeyEvent& e) {
    RawKey k;
    k.key = key_label(e.code, e.text);
    k.t = e.t;
    k.code = e.code;
    k.down = e.down;
    k.mods = e.mods;
    return k;
}

void poll_tick(double t, const platform::input::Pointer& p, const std::vector<platform::input::ButtonEvent>& events,
               uint32_t cursor, PollState& state, std::vector<RawMouse>& out) {
    auto change = [&](uint8_t button, bool down) {
        bool& held = button == 0 ? state.left : state.right;
        if (held == down) return;
        held = down;
        out.push_back(RawMouse{t, p.x, p.y, cursor, button, down ? MouseKind::Down : MouseKind::Up});
    };
    // A press and release inside one tick both count (a tap, a synthetic
    // click): the raw events come first, in order; the polled state then
    // settles what the events missed.
    for (uint8_t button : {uint8_t(0), uint8_t(1)}) {
        for (const auto& e : events)
            if (e.button == button) change(button, e.down);
        change(button, button == 0 ? p.left : p.right);
    }
    const std::pair<double, double> pos{p.x, p.y};
    if (!state.last || *state.last != pos) {
        out.push_back(RawMouse{t, p.x, p.y, cursor, 0, state.left ? MouseKind::Drag : MouseKind::Move});
        state.last = pos;
    }
}

struct InputLogger::Shared {
    std::atomic<bool> stop{false};
    std::mutex keys_mu;
    std::vector<RawKey> keys;
    std::atomic<bool> keys_active{false};
    std::promise<InputLog> result;
    std::promise<void> first_tick;
    // What the poll thread published for take_recent, and how many keys it took.
    std::mutex recent_mu;
    InputLog recent;
    std::size_t keys_taken = 0;
};

namespace {

// Sleeps `ns` nanoseconds, going on for the rest after a signal.
void sleep_ns(long ns) {
    timespec left{0, ns};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

InputLog poll(const std::shared_ptr<InputLogger::Shared>& shared, const std::filesystem::path& dir,
              std::optional<uint32_t> window) {
    InputLog log;
    auto session = platform::input::Session::open();
    platform::input::Session* s = session ? &*session : nullptr;
    CursorTracker tracker(
        dir, [s]() { return s ? s->cursor() : std::nullopt; },
        [s](const std::string& name) { return s ? s->theme_cursor(name) : std::nullopt; });
    tracker.sample();
    const uint64_t cursor_period = hw::light() ? 12 : 6;
    PollState state;
    auto tick = [&](uint64_t n, bool last) {
        const double t = platform::host_seconds();
        // Button events first, then the pointer: a press read after the
        // query shows up in the query's state, never twice.
        if (last && s) s->sync();
        auto events = s ? s->buttons() : std::vector<platform::input::ButtonEvent>{};
        // Without a pointer to read (no display) there is nothing to log.
        std::optional<platform::input::Pointer> p;
        if (s) p = s->pointer();
        if (last || n % cursor_period == 0) tracker.sample();
        if (window && (last || n % 12 == 0) && s) {
            if (auto r = s->window_frame(*window)) {
                const util::geom::Rect rect{r->x, r->y, r->width, r->height};
                if (log.bounds.empty() || !(log.bounds.back().rect == rect)) log.bounds.push_back({t, rect});
            }
        }
        if (p) poll_tick(t, *p, events, tracker.current(), state, log.mouse);
    };
    // Twice a second, by the clock, the new samples are published for the
    // journal: counted in ticks, a starved thread published seconds late and
    // a kill then lost more than the journal's own second.
    std::size_t mouse_mark = 0, bounds_mark = 0, cursor_mark = 0;
    auto publish = [&] {
        std::lock_guard lock(shared->recent_mu);
        auto& r = shared->recent;
        r.mouse.insert(r.mouse.end(), log.mouse.begin() + std::ptrdiff_t(mouse_mark), log.mouse.end());
        r.bounds.insert(r.bounds.end(), log.bounds.begin() + std::ptrdiff_t(bounds_mark), log.bounds.end());
        const auto& images = tracker.images();
        r.cursors.insert(r.cursors.end(), images.begin() + std::ptrdiff_t(cursor_mark), images.end());
        mouse_mark = log.mouse.size(), bounds_mark = log.bounds.size(), cursor_mark = images.size();
    };
    uint64_t n = 0;
    double published = platform::host_seconds();
    for (; !shared->stop; ++n) {
        tick(n, false);
        if (n == 0) shared->first_tick.set_value();
        if (const double now = platform::host_seconds(); now - published >= 0.5) {
            publish();
            published = now;
        }
        sleep_ns(8'333'000);
    }
    // One last look at stop: what happened since the last tick is kept.
    tick(n, true);
    log.cursors = tracker.take_images();
    return log;
}

}  // namespace

InputLogger::InputLogger(InputLogger&&) noexcept = default;
InputLogger& InputLogger::operator=(InputLogger&&) noexcept = default;
InputLogger::~InputLogger() {
    if (shared_) (void)stop();
}

InputLogger InputLogger::start(const std::filesystem::path& cursors_dir, std::optional<uint32_t> window, bool keys) {
    std::error_code ec;
    std::filesystem::create_directories(cursors_dir, ec);
    InputLogger l;
    l.shared_ = std::make_shared<Shared>();
    auto shared = l.shared_;
    // Keys only with the user's consent: X11 would hand over passwords too.
    if (keys && capture::tcc::input_monitoring() == capture::tcc::Status::Granted) {
        auto tap = platform::input::KeyTap::start([shared](const platform::input::KeyEvent& e) {
            std::lock_guard lock(shared->keys_mu);
            shared->keys.push_back(raw_key(e));
        });
        if (tap) {
            l.tap_ = std::move(*tap);
            shared->keys_active = true;
        }
    }
    auto first = shared->first_tick.get_future();
    l.poll_ = std::thread([shared, cursors_dir, window] {
        pthread_setname_np(pthread_self(), "rec.mouse");
        try {
            shared->result.set_value(poll(shared, cursors_dir, window));
        } catch (...) {
            shared->result.set_value(InputLog{});
        }
    });
    // The log begins with the state at start (pointer, cursor, window): wait
    // for the first tick, a few milliseconds (never more than 2 s).
    first.wait_for(std::chrono::seconds(2));
    return l;
}

InputLog InputLogger::take_recent() {
    if (!shared_) return InputLog{};
    InputLog out;
    {
        std::lock_guard lock(shared_->recent_mu);
        out = std::exchange(shared_->recent, InputLog{});
    }
    std::lock_guard lock(shared_->keys_mu);
    out.keys.assign(shared_->keys.begin() + std::ptrdiff_t(std::min(shared_->keys_taken, shared_->keys.size())),
                    shared_->keys.end());
    shared_->keys_taken = shared_->keys.size();
    out.keys_active = shared_->keys_active;
    return out;
}

InputLog InputLogger::stop() {
    if (!shared_) return InputLog{};
    shared_->stop = true;
    tap_.reset();  // joins the key tap thread
    auto result = shared_->result.get_future();
    if (poll_.joinable()) poll_.join();
    InputLog log = result.get();
    {
        std::lock_guard lock(shared_->keys_mu);
        log.keys = std::move(shared_->keys);
        shared_->keys.clear();
    }
    log.keys_active = shared_->keys_active;
    shared_.reset();
    return log;
}

}  // namespace recorder::input
