#include "platform/audio_in.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace platform::audio_in {

std::string_view short_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::F32: return "F32";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I16: return "I16";
        case SampleFormat::U8: return "U8";
        case SampleFormat::I8: return "I8";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F64: return "F64";
    }
    return "?";
}

std::size_t bytes_per_sample(SampleFormat f) {
    switch (f) {
        case SampleFormat::U8:
        case SampleFormat::I8: return 1;
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I24:
        case SampleFormat::U24: return 3;
        case SampleFormat::F32:
        case SampleFormat::I32:
        case SampleFormat::U32: return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64: return 8;
    }
    return 4;
}

namespace {

// Chunk times. The sound runs on without gaps, so each chunk starts where
// the previous one ended: one timeline. Its measured time (arrival less the
// device delay) jitters by tens of milliseconds (the loop thread's wake-ups,
// the monitor's latency reports), and following every measurement would cut
// the sound into pieces with gaps and overlaps. The timeline moves only
// when the measurements stay off it: a jump of kJump or more at once (an
// overrun the server dropped, a suspended source); a lasting offset when its
// slow mean passes kDrift (a changed output latency, clock drift), by the
// fast mean, which has settled on the new offset by then.
constexpr double kJump = 0.25;
constexpr double kDrift = 0.030;
constexpr double kSlowMean = 0.5;   // seconds of sound the slow mean spans
constexpr double kFastMean = 0.1;

}  // namespace

double Timeline::place(double measured, double length) {
    double t = measured;
    const double off = measured - next_;
    if (!started_ || std::fabs(off) >= kJump) {
        slow_ = fast_ = 0;
    } else {
        slow_ += (off - slow_) * std::min(1.0, length / kSlowMean);
        fast_ += (off - fast_) * std::min(1.0, length / kFastMean);
        t = next_;
        if (std::fabs(slow_) >= kDrift) {
            t += fast_;
            slow_ = fast_ = 0;
        }
    }
    started_ = true;
    next_ = t + length;
    return t;
}

namespace {

// The installed backend; guarded because captures may be opened from any thread.
struct Choice {
    std::mutex mu;
    std::shared_ptr<Backend> installed;
    std::shared_ptr<Backend> pulse;
};

Choice& choice() {
    static Choice c;
    return c;
}

}  // namespace

std::shared_ptr<Backend> backend() {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    if (c.installed) return c.installed;
    if (!c.pulse) c.pulse = pulseaudio();
    return c.pulse;
}

ScopedBackend::ScopedBackend(std::shared_ptr<Backend> b) {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    previous_ = std::exchange(c.installed, std::move(b));
}

ScopedBackend::~ScopedBackend() {
    auto& c = choice();
    std::lock_guard lock(c.mu);
    c.installed = std::move(previous_);
}

std::shared_ptr<const AudioFormat> float_format(uint32_t rate, uint32_t channels) {
    auto f = std::make_shared<AudioFormat>();
    f->sample_rate = rate;
    f->format_id = kAudioFormatLinearPCM;
    f->flags = kAudioFlagIsFloat | kAudioFlagIsPacked;
    f->bytes_per_frame = 4 * channels;
    f->bytes_per_packet = f->bytes_per_frame;
    f->frames_per_packet = 1;
    f->channels = channels;
    f->bits_per_channel = 32;
    return f;
}

std::optional<SampleBuffer> to_sample_buffer(const Chunk& c, std::shared_ptr<const AudioFormat> format) {
    if (c.format != SampleFormat::F32 || !format) return std::nullopt;
    SampleBuffer b;
    b.format = std::move(format);
    b.pts = host_time(c.time);
    b.samples = c.frames;
    const std::size_t bytes = c.frames * c.channels * sizeof(float);
    b.buffers.emplace_back(bytes);
    if (bytes) std::memcpy(b.buffers[0].data(), c.data, bytes);
    return b;
}

}  // namespace platform::audio_in
