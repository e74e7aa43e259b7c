// The PulseAudio backend of audio_in: each capture is a record stream on a
// connection of its own, so its main-loop thread is the capture's queue.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio_in.h"
#include "platform/clock.h"
#include "platform/pulse.h"

namespace platform::audio_in {

namespace {

// How long connect() waits for the stream to become ready or fail. A server that never answers
// ends the open with the error from conn_.wait() instead of hanging the caller.
constexpr auto kOpenTimeout = std::chrono::seconds(5);

// The NE formats use the machine's own byte order, so consumers can read the samples as native
// numbers. The default branch stands for F32 alone, because open() has refused other formats
// before a stream exists.
pa_sample_format_t pa_format(SampleFormat f) {
    switch (f) {
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        default: return PA_SAMPLE_FLOAT32NE;
    }
}

// Two threads meet here: connect() and the destructor run on the caller's thread and hold conn_'s
// lock, while on_state() and on_read() are called from the connection's loop. Sound passes from
// on_read() through deliver() to on_data_ without changing threads.
class PulseStream final : public Stream {
public:
    static util::Result<std::unique_ptr<PulseStream>> open(const StreamSpec& spec, OnData on_data, OnError on_error) {
        if (spec.format != SampleFormat::F32 && spec.format != SampleFormat::I32 && spec.format != SampleFormat::I16)
            return util::failf("cannot capture in format {}", short_name(spec.format));
        auto conn = TRY(pulse::Connection::connect(spec.label));
        // Stays empty for a target that is neither a given device nor the system sound; connect()
        // then passes null and the server picks its default source.
        std::string device;
        if (spec.target == Target::Device) {
            device = spec.device;
        } else if (spec.target == Target::SystemSound) {
            // The monitor is looked up once, when the capture opens. If the default output changes
            // later, this capture stays with the old one.
            auto monitor = TRY(conn.default_sink_monitor());
            if (!monitor) return util::fail("no sound output to take the system sound from");
            device = *monitor;
        }
        auto s = std::unique_ptr<PulseStream>(new PulseStream(std::move(conn), spec, std::move(on_data), std::move(on_error)));
        // If this fails, s is destroyed on the way out and its destructor releases whatever
        // connect() had made so far.
        TRY(s->connect(device));
        return s;
    }

    ~PulseStream() override {
        {
            // The callbacks come off under the lock before the stream is released. conn_ is the
            // first member and so the last destroyed: its loop may still run while gathered_,
            // timeline_ and the callbacks are being torn down, and must have no way back into this
            // object.
            pulse::Connection::Lock lock(conn_);
            if (stream_) {
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        // The connection's destructor joins the loop thread: no callback runs after this.
    }

private:
    PulseStream(pulse::Connection conn, const StreamSpec& spec, OnData on_data, OnError on_error)
        : conn_(std::move(conn)), spec_(spec), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    util::Status connect(const std::string& device) {
        pulse::Connection::Lock lock(conn_);
        pa_sample_spec ss{};
        ss.format = pa_format(spec_.format);
        ss.rate = spec_.rate;
        ss.channels = static_cast<uint8_t>(spec_.channels);
        if (!pa_sample_spec_valid(&ss)) return util::fail("cannot capture with that sample format");
        frame_bytes_ = pa_frame_size(&ss);
        stream_ = pa_stream_new(conn_.context(), spec_.label.c_str(), &ss, nullptr);
        if (!stream_) return util::failf("cannot open the sound input: {}", conn_.last_error());
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // The size of piece asked of the server: 20 ms of mono F32 at 48 kHz is 960 frames, or
        // 3840 bytes. The fields set to uint32_t(-1) are left for the server to choose.
        attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(spec_.fragment_ms) * 1000, &ss));
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // ADJUST_LATENCY lets the server fit the device's latency to fragsize, and the timing
        // flags keep reports coming for device_delay(). DONT_MOVE ties the stream to its source,
        // so losing the device ends the capture through on_state() rather than silently shifting
        // it to another source.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                             PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, device.empty() ? nullptr : device.c_str(), &attr, flags) < 0)
            return open_error();
        // on_state() signals at every state change, which lets this wait check again. It ends on
        // failure as well as success, so the state has to be read once more afterwards.
        auto st = conn_.wait(
            [&] {
                const auto s = pa_stream_get_state(stream_);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            kOpenTimeout);
        if (!st) return st;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return open_error();
        ready_ = true;
        return {};
    }

    util::Status open_error() const {
        const int err = pa_context_errno(conn_.context());
        if (err == PA_ERR_NOENTITY) return util::fail("no such device");
        return util::failf("cannot open the sound input: {}", pa_strerror(err));
    }

    static void on_state(pa_stream* s, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        me->conn_.signal();
        // Until ready_ is set a failure belongs to connect(), which returns it; reporting it here
        // too would tell the caller twice. ended_ limits the report to one and makes on_read()
        // ignore sound that arrives later.
        if (!me->ready_ || PA_STREAM_IS_GOOD(pa_stream_get_state(s)) || me->ended_) return;
        me->ended_ = true;
        if (me->on_error_) {
            const int err = pa_context_errno(me->conn_.context());
            me->on_error_(util::Error::format("the sound input stopped: {}", err ? pa_strerror(err) : "device removed"));
        }
    }

    // Everything waiting goes out as one chunk: the server hands over many
    // small pieces, and each chunk costs its consumer a buffer and a pass.
    static void on_read(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseStream*>(self);
        if (me->ended_) return;
        // Everything waiting, the first piece included: the newest frame
        // arrived just now, so the first piece's first frame is that much older.
        const std::size_t waiting = pa_stream_readable_size(s);
        // clear() keeps the capacity, so memory is allocated again only when a chunk outgrows the
        // earlier ones.
        me->gathered_.clear();
        for (;;) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Zero bytes means the queue is empty, and then there is nothing to drop. A null
            // pointer with a length is a hole, which needs its drop just as real data does, or the
            // next peek would return it again.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            const std::size_t at = me->gathered_.size();
            if (data) {
                me->gathered_.insert(me->gathered_.end(), static_cast<const uint8_t*>(data),
                                     static_cast<const uint8_t*>(data) + bytes);
            } else {
                me->gathered_.resize(at + bytes, 0);  // a hole in the stream: silence of its length
            }
            pa_stream_drop(s);
        }
        if (me->gathered_.empty()) return;
        me->deliver(s, me->gathered_.data(), me->gathered_.size(), std::max(waiting, me->gathered_.size()));
    }

    // The device's own delay, from the newest timing report taken while sound
    // flowed (reports from before the first sound describe an idle device).
    // A monitor hands out what its output is about to play: its sound is
    // heard the output's latency later than it arrives here.
    double device_delay(pa_stream* s) {
        // A source with source_usec 20000 and sink_usec 0 gives a delay of 0.02 s; a monitor with
        // 0 and 30000 gives -0.03, which moves its sound later. Without a usable report the
        // previous value stays, 0 at the start.
        const pa_timing_info* ti = pa_stream_get_timing_info(s);
        if (ti && !ti->write_index_corrupt && ti->write_index > 0)
            delay_ = (double(ti->source_usec) - double(ti->sink_usec)) / 1e6;
        return delay_;
    }

    void deliver(pa_stream* s, const void* data, size_t bytes, size_t waiting) {
        const std::size_t frames = bytes / frame_bytes_;
        if (frames == 0) return;
        const double length = double(frames) / spec_.rate;
        // With 960 frames waiting at 48 kHz (0.02 s) and a device delay of 0.01 s, a chunk read at
        // 100.00 has its first frame at 99.97.
        const double measured = host_seconds() - double(waiting / frame_bytes_) / spec_.rate - device_delay(s);
        const double t = timeline_.place(measured, length);
        // The chunk points into gathered_, which the next on_read() overwrites, so a consumer that
        // keeps the sound after its callback returns has to copy it.
        if (on_data_) on_data_(Chunk{data, frames, spec_.channels, spec_.rate, spec_.format, t});
    }

    pulse::Connection conn_;
    StreamSpec spec_;
    OnData on_data_;
    OnError on_error_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 4;
    bool ready_ = false;
    bool ended_ = false;
    Timeline timeline_;
    double delay_ = 0;
    std::vector<uint8_t> gathered_;
};

// Every question opens a connection of its own and drops it on return, so no server state is kept
// between calls. Only a stream from open() holds on to its connection.
class PulseBackend final : public Backend {
public:
    util::Result<std::vector<Device>> devices() override {
        auto conn = TRY(pulse::Connection::connect("Vellamor"));
        auto sources = TRY(conn.sources());
        std::vector<Device> out;
        for (auto& s : sources)
            out.push_back(Device{s.name, s.description, s.monitor, s.format, s.channels, s.rate, s.form_factor});
        return out;
    }

    util::Result<std::optional<std::string>> default_input() override {
        auto conn = TRY(pulse::Connection::connect("Vellamor"));
        return conn.default_source();
    }

    util::Result<std::optional<std::string>> system_sound() override {
        auto conn = TRY(pulse::Connection::connect("Vellamor"));
        return conn.default_sink_monitor();
    }

    util::Result<std::unique_ptr<Stream>> open(const StreamSpec& spec, OnData on_data, OnError on_error) override {
        auto s = TRY(PulseStream::open(spec, std::move(on_data), std::move(on_error)));
        return std::unique_ptr<Stream>(std::move(s));
    }
};

}  // namespace

std::shared_ptr<Backend> pulseaudio() { return std::make_shared<PulseBackend>(); }

}  // namespace platform::audio_in
