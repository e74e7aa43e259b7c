/*
 * Runs one grab thread per stream and lets the owner start, query and stop it. Owner and thread
 * each hold the same heap object through a shared pointer, so a thread left behind after a timeout
 * still has valid state. The start waits on one promise for the result of opening; the loop then
 * sleeps, ticks the grabber, counts the outcome and calls back. Stopping raises a flag, wakes the
 * loop and waits on a second promise before joining. Sizes and counters are atomics, so the
 * getters take no lock.
 */
#include "platform/screen_stream.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/screen_grab.h"

namespace platform::screen {

struct Stream::Shared {
    StreamConfig cfg;
    OnFrame on_frame;
    OnStop on_stop;

    std::mutex mu;
    std::condition_variable cv;
    bool stop_requested = false;       // guarded by mu
    std::atomic<bool> abandoned{false};  // the owner gave up waiting: no more callbacks

    std::atomic<uint32_t> width{0}, height{0};
    std::atomic<bool> excludes{false};
    std::atomic<uint64_t> ticks{0}, frames{0}, idle{0}, skipped{0}, composed{0};

    std::promise<util::Status> started;
    // Set after the last callback; stop waits on its future because joining a thread has no
    // timeout.
    std::promise<void> finished;
    std::thread thread;
};

namespace {

void run(const std::shared_ptr<Stream::Shared>& s) {
    {
        // Thread names are at most 15 bytes.
        const std::string name = s->cfg.label.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
    }
    auto opened = Grabber::open(s->cfg);
    if (!opened) {
        s->started.set_value(std::unexpected(opened.error()));
        s->finished.set_value();
        return;
    }
    std::unique_ptr<Grabber> g = std::move(*opened);
    // Stored before the start promise is set, so the getters hold real values by the time start
    // returns a stream.
    s->width = g->width();
    s->height = g->height();
    s->excludes = g->leaves_windows_out();
    s->started.set_value({});

    // The floor of 1 ms keeps a zero or negative setting from turning the loop into a busy spin.
    const double interval = std::max(s->cfg.min_interval, 0.001);
    double next = host_seconds();
    std::optional<StopError> ended;
    for (;;) {
        {
            std::unique_lock lock(s->mu);
            const auto wait = std::chrono::duration<double>(std::max(0.0, next - host_seconds()));
            // The flag is also tested before sleeping, so a stop raised during a tick is seen even
            // when the next tick is already due.
            s->cv.wait_for(lock, wait, [&] { return s->stop_requested; });
            if (s->stop_requested) break;
        }
        const double now = host_seconds();
        // Ticks keep to their grid; after a stall of a whole interval or more the
        // grid restarts from now instead of catching up with a burst.
        next = now - next >= interval ? now + interval : next + interval;
        ++s->ticks;
        Frame f;
        auto r = g->tick(now, f);
        if (auto* stop = std::get_if<StopError>(&r)) {
            ended = *stop;
            break;
        }
        const auto outcome = std::get<Grabber::Outcome>(r);
        if (outcome == Grabber::Outcome::Skipped) {
            ++s->skipped;
            continue;
        }
        if (outcome == Grabber::Outcome::Frame) {
            ++s->frames;
            if (g->composed()) ++s->composed;
        } else {
            ++s->idle;
            f.status = FrameStatus::Idle;
            f.time = now;
        }
        if (!s->abandoned && s->on_frame) s->on_frame(std::move(f));
    }
    g.reset();  // X resources go back on this thread's connection
    bool requested;
    {
        std::lock_guard lock(s->mu);
        requested = s->stop_requested;
    }
    // A source that goes away while a stop is pending is not reported, since the owner already
    // asked for the end.
    if (ended && !requested && !s->abandoned && s->on_stop) s->on_stop(*ended);
    s->finished.set_value();
}

}  // namespace

Stream::Stream(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}

Stream::~Stream() { (void)stop(); }

util::Result<std::unique_ptr<Stream>> Stream::start(const StreamConfig& config, OnFrame on_frame, OnStop on_stop,
                                                    std::chrono::milliseconds timeout) {
    if (config.pixel_format != kBGRA && config.pixel_format != k420v)
        return util::fail("unsupported pixel format for the screen");
    auto s = std::make_shared<Shared>();
    s->cfg = config;
    s->on_frame = std::move(on_frame);
    s->on_stop = std::move(on_stop);
    auto started = s->started.get_future();
    s->thread = std::thread([s] {
        try {
            run(s);
        } catch (...) {
            // Never reached by design; a thread must not end the process.
            try {
                // This throws if run had already reported its start; the try of its own keeps that
                // from skipping the finished promise below.
                s->started.set_value(util::fail("the screen capture thread crashed"));
            } catch (...) {
            }
            try {
                s->finished.set_value();
            } catch (...) {
            }
        }
    });
    if (started.wait_for(timeout) != std::future_status::ready) {
        {
            std::lock_guard lock(s->mu);
            s->stop_requested = true;
        }
        s->abandoned = true;
        s->cv.notify_all();
        s->thread.detach();
        return util::fail("timed out");
    }
    auto ok = started.get();
    if (!ok) {
        // The thread ends right after reporting a failure. It must be joined before Shared goes
        // away, as destroying a joinable std::thread terminates the process.
        s->thread.join();
        return std::unexpected(ok.error());
    }
    return std::unique_ptr<Stream>(new Stream(std::move(s)));
}

util::Status Stream::stop(std::chrono::milliseconds timeout) {
    // After a join or detach the thread is no longer joinable, so a repeated call, such as the
    // destructor's, ends here. That also keeps get_future to one call; a second would throw.
    if (!shared_ || !shared_->thread.joinable()) return {};
    {
        std::lock_guard lock(shared_->mu);
        shared_->stop_requested = true;
    }
    shared_->cv.notify_all();
    auto done = shared_->finished.get_future();
    if (done.wait_for(timeout) != std::future_status::ready) {
        shared_->abandoned = true;
        shared_->thread.detach();
        return util::fail("timed out");
    }
    shared_->thread.join();
    return {};
}

bool Stream::leaves_windows_out() const { return shared_->excludes; }
uint32_t Stream::width() const { return shared_->width; }
uint32_t Stream::height() const { return shared_->height; }

StreamStats Stream::stats() const {
    return StreamStats{shared_->ticks, shared_->frames, shared_->idle, shared_->skipped, shared_->composed};
}

}  // namespace platform::screen
