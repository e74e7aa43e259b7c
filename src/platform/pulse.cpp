/*
 * Talks to a PulseAudio server through libpulse's threaded main loop and turns its asynchronous
 * replies into blocking calls. A query takes the loop's lock, sends a request whose callback
 * writes into a local variable, and sleeps in wait until the loop's thread signals. Callbacks run
 * on that thread with the lock held, so the lock alone guards what both sides touch.
 */
#include "platform/pulse.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace platform::pulse {

struct Connection::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    bool started = false;

    // Stopping joins the loop's thread, so the caller must not hold the lock here; afterwards no
    // callback can run and the context needs no locking. The loop is freed last because the
    // context was built on its API.
    ~Impl() {
        if (started) pa_threaded_mainloop_stop(loop);
        if (ctx) {
            // Disconnecting changes the context's state, which would otherwise call signal_loop
            // during teardown.
            pa_context_set_state_callback(ctx, nullptr, nullptr);
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
};

namespace {

constexpr const char* kTimedOut = "the sound server did not answer in time";

void signal_loop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

struct Timer {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

// Runs on the loop's thread with the lock held, so the flag needs no atomic. The signal is needed
// because wait sleeps until woken.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* t = static_cast<Timer*>(userdata);
    t->expired = true;
    pa_threaded_mainloop_signal(t->loop, 0);
}

// Negative limits become 0, since the unsigned pa_usec_t would wrap them to a huge wait; 3 s
// arrives as 3000 ms and gives 3000000.
pa_usec_t usec(std::chrono::milliseconds d) { return pa_usec_t(std::max<int64_t>(d.count(), 0)) * 1000; }

// Runs an introspection call and waits for its operation to end.
util::Status run_operation(const Connection& c, pa_operation* op, std::chrono::milliseconds timeout) {
    if (!op) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c.context())))
            return util::failf("the sound server went away: {}", c.last_error());
        return util::failf("the sound server refused the request: {}", c.last_error());
    }
    // Wakes wait when the operation changes state, so the callbacks that collect the data need not
    // signal.
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        c.mainloop());
    auto st = c.wait([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    // A late reply would write into the caller's local variable after it has gone out of scope;
    // cancelling keeps that callback from running.
    if (!st) pa_operation_cancel(op);
    pa_operation_unref(op);
    return st;
}

}  // namespace

audio_in::SampleFormat from_pa_format(int f) {
    using audio_in::SampleFormat;
    // Byte order is dropped: S16LE and S16BE both become I16.
    switch (f) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW: return SampleFormat::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE: return SampleFormat::I32;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
        default: return SampleFormat::U8;
    }
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr must be able to delete it.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

pa_threaded_mainloop* Connection::mainloop() const { return impl_->loop; }
pa_context* Connection::context() const { return impl_->ctx; }

// Keeps the loop pointer rather than the Connection, so connect can move its Connection out while
// the lock is still held.
Connection::Lock::Lock(const Connection& c) : loop_(c.impl_->loop) { pa_threaded_mainloop_lock(loop_); }
Connection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

void Connection::signal() const { pa_threaded_mainloop_signal(impl_->loop, 0); }

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(impl_->ctx)); }

util::Status Connection::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    Timer timer{impl_->loop};
    pa_time_event* ev = pa_context_rttime_new(impl_->ctx, pa_rtclock_now() + usec(timeout), on_timer, &timer);
    util::Status result;
    // Asks done first, so an answer that arrives together with the timeout still counts. A wakeup
    // carries no reason, so each pass checks the condition, the context and the timer again.
    // Without a timer event it fails instead of sleeping with no limit.
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->ctx))) {
            result = util::failf("the sound server went away: {}", last_error());
            break;
        }
        if (timer.expired || !ev) {
            result = util::fail(kTimedOut);
            break;
        }
        pa_threaded_mainloop_wait(impl_->loop);
    }
    // The event points at timer in this stack frame, so it must be freed before returning.
    if (ev) pa_threaded_mainloop_get_api(impl_->loop)->time_free(ev);
    return result;
}

util::Result<Connection> Connection::connect(std::string_view client, std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return util::fail("cannot reach the sound server: out of memory");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Vellamor");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "vellamor");
    impl->ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), std::string(client).c_str(), props);
    pa_proplist_free(props);
    if (!impl->ctx) return util::fail("cannot reach the sound server: out of memory");
    pa_context_set_state_callback(impl->ctx, signal_loop, impl->loop);
    // The loop's thread is not running yet, so the context can be used without the lock.
    if (pa_context_connect(impl->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return util::failf("cannot reach the sound server: {}", pa_strerror(pa_context_errno(impl->ctx)));
    if (pa_threaded_mainloop_start(impl->loop) < 0) return util::fail("cannot reach the sound server: no thread");
    impl->started = true;
    Connection c(std::move(impl));
    // Declared after c, so an early return unlocks before c's destructor stops the thread.
    Lock lock(c);
    auto st = c.wait(
        [&] {
            const auto s = pa_context_get_state(c.context());
            // A failed context also ends the wait, so the check below can report why connecting
            // failed.
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        timeout);
    if (!st) return util::fail(st.error());
    if (pa_context_get_state(c.context()) != PA_CONTEXT_READY)
        return util::failf("cannot reach the sound server: {}", c.last_error());
    return c;
}

util::Result<std::vector<Source>> Connection::sources(std::chrono::milliseconds timeout) const {
    struct Acc {
        std::vector<Source> list;
    } acc;
    Lock lock(*this);
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* u) {
        // A nonzero eol marks the closing call, which carries no source.
        if (eol != 0 || !i) return;
        Source s;
        s.index = i->index;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : s.name;
        s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        s.format = from_pa_format(i->sample_spec.format);
        s.channels = i->sample_spec.channels;
        s.rate = i->sample_spec.rate;
        if (const char* ff = pa_proplist_gets(i->proplist, PA_PROP_DEVICE_FORM_FACTOR)) s.form_factor = ff;
        static_cast<Acc*>(u)->list.push_back(std::move(s));
    };
    TRY(run_operation(*this, pa_context_get_source_info_list(impl_->ctx, cb, &acc), timeout));
    return std::move(acc.list);
}

util::Result<ServerInfo> Connection::server_info(std::chrono::milliseconds timeout) const {
    ServerInfo info;
    Lock lock(*this);
    auto cb = [](pa_context*, const pa_server_info* i, void* u) {
        if (!i) return;
        auto* out = static_cast<ServerInfo*>(u);
        out->default_source = i->default_source_name ? i->default_source_name : "";
        out->default_sink = i->default_sink_name ? i->default_sink_name : "";
    };
    TRY(run_operation(*this, pa_context_get_server_info(impl_->ctx, cb, &info), timeout));
    return info;
}

util::Result<std::optional<std::string>> Connection::default_source(std::chrono::milliseconds timeout) const {
    auto info = TRY(server_info(timeout));
    if (info.default_source.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(info.default_source);
}

util::Result<std::optional<std::string>> Connection::default_sink_monitor(std::chrono::milliseconds timeout) const {
    auto info = TRY(server_info(timeout));
    if (info.default_sink.empty()) return std::optional<std::string>{};
    std::optional<std::string> monitor;
    // server_info has already released its own lock; this one covers the second request.
    Lock lock(*this);
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
        if (eol != 0 || !i || !i->monitor_source_name) return;
        *static_cast<std::optional<std::string>*>(u) = i->monitor_source_name;
    };
    TRY(run_operation(*this, pa_context_get_sink_info_by_name(impl_->ctx, info.default_sink.c_str(), cb, &monitor), timeout));
    return monitor;
}

}  // namespace platform::pulse
