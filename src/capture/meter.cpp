/*
 * Runs a microphone capture on a detached thread and shows its peak level to an owner on another
 * thread. start launches the thread and waits for its single report, then hands out a MicMeter
 * that shares the State with it. From then on the audio callback raises the level cell and the
 * owner takes or peeks it without a lock. Dropping the meter sets the stop flag, and the thread
 * then closes the stream.
 */
#include "capture/meter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace capture::meter {

using namespace std::chrono_literals;
using platform::audio_in::SampleFormat;

// The owner and the detached thread each hold this by shared_ptr, so it lives until the later of
// them is done. mu guards stop, report and abandoned; level is atomic and is used without it.
struct MicMeter::State {
    std::shared_ptr<level::Cell> level = std::make_shared<level::Cell>(0);
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    // The thread's one report, and whether `start` stopped waiting for it.
    std::optional<util::Status> report;
    bool abandoned = false;
};

namespace {

constexpr auto kStartWait = 5s;
constexpr auto kPoll = 100ms;

void meter_thread(std::shared_ptr<MicMeter::State> st, std::shared_ptr<platform::audio_in::Backend> backend,
                  std::optional<std::string> name) {
    try {
        auto stream = open(*backend, name, st->level);
        // Declared after stream, so on the early return the lock is released first and the stream
        // closes without mu held.
        std::unique_lock lock(st->mu);
        // A microphone that opens after `start` gave up has no owner: close it at once.
        if (st->abandoned || !stream) {
            if (!stream) st->report = util::Status(std::unexpected(stream.error()));
            st->cv.notify_all();
            return;  // the stream (if any) closes here
        }
        st->report = util::Status{};
        st->cv.notify_all();
        while (!st->stop) st->cv.wait_for(lock, kPoll);
        // Closing the stream may take time, so mu is released first and the owner's destructor
        // never waits on it.
        lock.unlock();
        stream->reset();
    } catch (const std::exception& e) {
        std::lock_guard lock(st->mu);
        // Unwinding has already released the lock taken in the try block. A report that is already
        // there stays, since start may have acted on it.
        if (!st->report) st->report = util::Status(util::fail(fmt::format("the meter thread crashed: {}", e.what())));
        st->cv.notify_all();
    }
}

}  // namespace

util::Result<std::unique_ptr<platform::audio_in::Stream>> open(platform::audio_in::Backend& backend,
                                                               const std::optional<std::string>& name,
                                                               std::shared_ptr<level::Cell> level) {
    namespace ain = platform::audio_in;
    auto devices = TRY(backend.devices());
    const ain::Device* chosen = nullptr;
    if (name) {
        // A missing or unmatched name is not an error: chosen stays null and the default input is
        // tried next. chosen points into devices, which must stay unchanged while it is used.
        for (const auto& d : devices)
            if (d.channels > 0 && d.name == *name) {
                chosen = &d;
                break;
            }
    }
    if (!chosen) {
        auto def = TRY(backend.default_input());
        if (def)
            for (const auto& d : devices)
                if (d.id == *def) {
                    chosen = &d;
                    break;
                }
    }
    if (!chosen) return util::fail("no microphone");
    const SampleFormat format = chosen->format;
    if (format != SampleFormat::F32 && format != SampleFormat::I32 && format != SampleFormat::I16)
        return util::failf("unsupported microphone format {}", ain::short_name(format));

    ain::StreamSpec spec;
    spec.target = ain::Target::Device;
    spec.device = chosen->id;
    spec.format = format;
    spec.channels = chosen->channels;
    spec.rate = chosen->rate;
    spec.label = "vellamor mic meter";
    // Runs on the capture's real-time thread: one pass, one compare-and-exchange, no allocation.
    auto on_data = [level, format](const ain::Chunk& c) {
        const std::size_t n = c.frames * c.channels;
        float p = 0;
        switch (format) {
            case SampleFormat::F32: p = level::peak_f32(c.data, n); break;
            case SampleFormat::I32: p = level::peak_i32(c.data, n); break;
            // Only I16 can arrive here, because open has already refused the formats other than
            // these three.
            default: p = level::peak_i16(c.data, n); break;
        }
        level::raise(*level, p);
    };
    auto on_error = [](const util::Error& e) { std::fprintf(stderr, "vellamor: mic meter: %s\n", e.joined().c_str()); };
    return backend.open(spec, on_data, on_error);
}

MicMeter::MicMeter(std::shared_ptr<State> s) : state_(std::move(s)) {}

MicMeter& MicMeter::operator=(MicMeter&& o) noexcept {
    if (this != &o) {
        // The temporary takes over the old state and its destructor stops the old thread.
        // Assigning state_ directly would drop the pointer without setting stop, and that thread
        // would keep the microphone open.
        MicMeter old(std::move(*this));
        state_ = std::move(o.state_);
    }
    return *this;
}

MicMeter::~MicMeter() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        state_->stop = true;
    }
    state_->cv.notify_all();
}

float MicMeter::take_level() { return state_ ? level::take(*state_->level) : 0.0f; }

float MicMeter::peek_level() const { return state_ ? level::peek(*state_->level) : 0.0f; }

util::Result<MicMeter> MicMeter::start(const std::optional<std::string>& name) {
    auto st = std::make_shared<State>();
    std::thread(meter_thread, st, platform::audio_in::backend(), name).detach();
    std::unique_lock lock(st->mu);
    // The report and the abandoned flag are both set under mu, so a thread that opens late either
    // is seen here in time or finds abandoned set and closes its stream.
    if (!st->cv.wait_for(lock, kStartWait, [&] { return st->report.has_value(); })) {
        st->abandoned = true;
        return util::fail("microphone timed out");
    }
    if (!*st->report) {
        util::Error e = st->report->error();
        return util::fail(e.joined());
    }
    lock.unlock();
    return MicMeter(std::move(st));
}

}  // namespace capture::meter
