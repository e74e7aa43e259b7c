/*
 * Plays a project's mixed soundtrack and short one-shot sounds through the default output device.
 * A change of the project becomes a pending request, which a detached worker turns into a mix and
 * publishes under a lock with a raised version number; the output callback notices the new
 * version, takes a reference and renders from it. The play position lives in the shared state: the
 * callback advances it, while play and sync overwrite it to seek or to correct drift. The caller
 * has to keep calling tick, which starts due mixes and ends one-shots, and sync during playback,
 * which replaces an output that stalled or was lost.
 */
#include "app/editor/player.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "engine/timemap.h"
#include "export/audio.h"
#include "project/path_names.h"
#include "util/num.h"

namespace app::player {

namespace fs = std::filesystem;
using editor::Instant;
using platform::audio_out::Format;

namespace {

// Play positions and sound lengths are counted in frames of this rate, whatever rate the device
// runs at.
constexpr double kRate = 48000.0;
// Counted from the latest request, so a series of quick edits leads to one mix.
constexpr auto kRemixDelay = std::chrono::milliseconds(120);

std::chrono::nanoseconds ms_to_ns(double ms) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
}

// Linear interpolation in a sound at fractional frame p (p >= 0).
std::array<float, 2> sample_at(const Frames& s, double p) {
    // Truncation equals rounding down because p isn't negative. For p = 2.25 the result is three
    // quarters of frame 2 and one quarter of frame 3.
    const auto i = static_cast<std::size_t>(p);
    if (i >= s.size()) return {0, 0};
    // The last frame has no successor to blend with and is returned as it is; positions past it
    // gave silence above.
    if (i + 1 >= s.size()) return s[i];
    const float f = static_cast<float>(p - static_cast<double>(i));
    return {s[i][0] + (s[i + 1][0] - s[i][0]) * f, s[i][1] + (s[i + 1][1] - s[i][1]) * f};
}

// Writes one interleaved frame. Mono gets the mean of both sides, and channels beyond the second
// get silence.
template <typename T, typename Conv>
void write_frames(void* buffer, std::size_t index, uint16_t channels, float l, float r, Conv conv) {
    T* out = static_cast<T*>(buffer) + index * channels;
    if (channels == 1) {
        out[0] = conv((l + r) / 2);
        return;
    }
    out[0] = conv(l);
    out[1] = conv(r);
    // Silence goes through conv too, because it isn't zero in every format: for unsigned 16-bit it
    // is 0x8000.
    for (uint16_t c = 2; c < channels; ++c) out[c] = conv(0.0f);
}

void write_frame(Format format, void* buffer, std::size_t i, uint16_t ch, float l, float r) {
    switch (format) {
        case Format::F32: write_frames<float>(buffer, i, ch, l, r, convert::f32); break;
        case Format::F64: write_frames<double>(buffer, i, ch, l, r, convert::f64); break;
        case Format::I16: write_frames<int16_t>(buffer, i, ch, l, r, convert::i16); break;
        case Format::U16: write_frames<uint16_t>(buffer, i, ch, l, r, convert::u16); break;
        case Format::I32: write_frames<int32_t>(buffer, i, ch, l, r, convert::i32); break;
        // Writes nothing. open_output refuses this format, so no stream is built with it.
        case Format::Other: break;
    }
}

}  // namespace

// Samples below 0.9 are unchanged; above that the curve continues with the same slope and flattens
// towards 1. An input of 1.0 gives about 0.976, and 1.2 gives about 0.9995.
float soft_clip(float x) {
    const float a = std::abs(x);
    if (!(a >= 0.9f)) return x;  // NaN passes
    return std::copysign(0.9f + 0.1f * std::tanh((a - 0.9f) / 0.1f), x);
}

namespace convert {

int16_t i16(float x) {
    // The clamp below would let NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(x)) return 0;
    // The positive end is one step shorter: 1.0 scales to 32768 and is held at 32767, while -1.0
    // reaches -32768 exactly.
    const float v = std::clamp(x * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v);
}

// So -1.0 becomes 0, silence 0x8000 and 1.0 becomes 0xFFFF.
uint16_t u16(float x) { return static_cast<uint16_t>(static_cast<uint16_t>(i16(x)) ^ 0x8000u); }

// Scaled as a double because a float can't hold 2147483647. An input of 1.0 scales to one above
// that and saturates to it.
int32_t i32(float x) { return util::sat_cast<int32_t>(static_cast<double>(x) * 2147483648.0); }

}  // namespace convert

// A channel count of 0 is raised to 1, and a missing sample rate gives a step of 1 instead of a
// division by zero. At 44100 Hz the step is about 1.088, at 96000 Hz it is 0.5.
Callback::Callback(std::shared_ptr<Shared> s, platform::audio_out::Config config)
    : shared(std::move(s)), channels(std::max<uint16_t>(config.channels, 1)), format(config.format),
      step(config.sample_rate > 0 ? kRate / config.sample_rate : 1.0) {}

// Runs in four stages: pick up newly published sounds, reset the meters if asked, render the
// frames from local copies of the shared values, and write positions and meters back once at the
// end.
void fill(Callback& cb, void* buffer, std::size_t frames) {
    Shared& sh = *cb.shared;
    sh.callbacks.fetch_add(1, std::memory_order_relaxed);
    // A worker that is publishing holds the lock: keep the old sound and look
    // again at the next buffer rather than wait on the real-time thread.
    if (const uint64_t v = sh.mix_version.load(); v != cb.mix_seen) {
        std::unique_lock lock(sh.mix_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            cb.mix = sh.mix;
            // Stores the version read before the lock. If another mix was published in between,
            // the numbers still differ and the next buffer simply copies again.
            cb.mix_seen = v;
        }
    }
    if (const uint64_t v = sh.oneshot_version.load(); v != cb.oneshot_seen) {
        std::unique_lock lock(sh.oneshot_mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            cb.oneshot = sh.oneshot;
            cb.oneshot_seen = v;
            // A new one-shot starts at its first frame, whatever position the previous one had
            // reached.
            sh.oneshot_pos.store(0);
        }
    }
    // The running meters are plain fields owned by this thread, so other threads ask for a reset
    // through the flag instead of clearing them.
    if (sh.meter_reset.exchange(false)) {
        cb.played = 0;
        cb.sum_out = cb.sum_in = 0;
        cb.peak = 0;
    }
    const float volume = sh.volume.load();
    const bool playing = sh.playing.load();
    // The start values are kept for the replace calls at the end, which write only if nobody
    // changed the positions meanwhile.
    const double p0 = sh.position.load(), q0 = sh.oneshot_pos.load();
    double p = p0, q = q0;
    const Frames* mix = cb.mix.get();
    const Frames* shot = cb.oneshot.get();
    for (std::size_t i = 0; i < frames; ++i) {
        std::array<float, 2> s{0, 0};
        if (playing && mix && p >= 0 && !mix->empty()) s = sample_at(*mix, p);
        // Doesn't depend on playing, so a one-shot is heard while the soundtrack is paused.
        if (shot) {
            if (q >= 0 && static_cast<std::size_t>(q) < shot->size()) {
                const auto o = sample_at(*shot, q);
                s[0] += o[0];
                s[1] += o[1];
            }
            q += cb.step;
        }
        // Volume and clipping act on the sum, so they cover the one-shot as well.
        const float l = soft_clip(s[0] * volume), r = soft_clip(s[1] * volume);
        if (playing) {
            p += cb.step;
            ++cb.played;
            // Adds the mean square of both sides, after volume and clipping here and before them
            // in sum_in. Dividing by played and taking the root gives the RMS level.
            cb.sum_out += (double(l) * l + double(r) * r) / 2;
            cb.sum_in += (double(s[0]) * s[0] + double(s[1]) * s[1]) / 2;
            cb.peak = std::max({cb.peak, std::abs(l), std::abs(r)});
        }
        write_frame(cb.format, buffer, i, cb.channels, l, r);
    }
    if (playing) {
        sh.position.replace(p0, p);  // a seek made meanwhile wins
        sh.played.store(cb.played, std::memory_order_relaxed);
        sh.sum_out.store(cb.sum_out);
        sh.sum_in.store(cb.sum_in);
        sh.peak.store(cb.peak);
    }
    // The same rule for the one-shot: if play_oneshot has set the position to 0 since a nonzero q0
    // was read, that 0 stays.
    sh.oneshot_pos.replace(q0, q);
}

MixKey MixKey::of(const project::model::Project& p) {
    MixKey k{p.timeline.slices, p.timeline.voiceovers, p.timeline.zooms, p.style.audio};
    // The callback applies the volume itself, so projects that differ only in volume must compare
    // equal and cause no remix.
    k.audio.volume = 1.0;
    return k;
}

// The worker count is shared separately, so a detached worker can still lower it after this object
// is gone.
AudioPreview::AudioPreview(std::shared_ptr<platform::audio_out::Backend> backend, std::shared_ptr<editor::Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)), shared_(std::make_shared<Shared>()),
      mixing_(std::make_shared<std::atomic<uint64_t>>(0)) {}

// The opener must be joined first, since destroying a joinable thread ends the program. Mix
// workers aren't waited for: the raised generation makes them drop their result. Clearing the
// one-shot time lets pause really stop the stream.
AudioPreview::~AudioPreview() {
    if (opener_.joinable()) opener_.join();
    ++shared_->generation;
    oneshot_until_.reset();
    pause();
    output_.reset();
}

void AudioPreview::rebuild(const project::model::Project& project, const project::recording::Recording& recording,
                           const fs::path& package) {
    shared_->volume.store(static_cast<float>(project.style.audio.volume));
    // key_ belongs to the last mix started, which may still be running; the volume above is
    // applied even when this returns early.
    if (key_ && *key_ == MixKey::of(project)) return;
    // Replaces a waiting request and its due time. Edits at 0, 50 and 100 ms lead to a single mix
    // at 220 ms.
    pending_ = Pending{project, recording, clock_->now() + kRemixDelay, package};
}

// Skips both the key comparison and the delay, so it mixes again even for an unchanged project.
void AudioPreview::rebuild_now(const project::model::Project& project, const project::recording::Recording& recording,
                               const fs::path& package) {
    shared_->volume.store(static_cast<float>(project.style.audio.volume));
    pending_ = Pending{project, recording, clock_->now(), package};
    start_due();
}

// A worker that has become stale still counts until it finishes.
bool AudioPreview::mix_pending() const { return pending_.has_value() || mixing_->load() > 0; }

std::optional<std::string> AudioPreview::take_message() { return std::exchange(message_, std::nullopt); }

void AudioPreview::start_due() {
    if (!pending_ || clock_->now() < pending_->due) return;
    Pending job = std::move(*pending_);
    pending_.reset();
    // Set at the start rather than on completion, so the same project isn't queued again while its
    // mix is being made.
    key_ = MixKey::of(job.project);
    const uint64_t g = ++shared_->generation;
    // Raised before the thread exists, so mix_pending doesn't briefly turn false between the
    // request and its worker. The worker lowers it, or the handler below if no thread could be
    // started.
    ++*mixing_;
    try {
        std::thread([job = std::move(job), shared = shared_, g, mixing = mixing_] {
            try {
                // The first check saves the work if a newer request has already started.
                if (shared->generation.load() == g) {
                    const auto map = engine::timemap::for_project(job.project, job.recording.meta.duration_ms);
                    auto mixed = export_::audio::mix_unmastered(job.project, job.recording, job.package, map);
                    std::lock_guard lock(shared->mix_mutex);
                    // Checked again under the lock, because mixing takes time: if worker 3
                    // finishes after worker 4 was started, its result is dropped and can't replace
                    // the newer one.
                    if (shared->generation.load() == g) {
                        shared->mix = mixed ? std::make_shared<const Frames>(std::move(*mixed)) : nullptr;
                        // Raised after the pointer is set and under the same lock, so a callback
                        // that sees the number and gets the lock finds the new mix.
                        ++shared->mix_version;
                    }
                }
            } catch (...) {
                // A failed mix leaves the previous one playing.
            }
            --*mixing;
        }).detach();
    } catch (const std::system_error& e) {
        --*mixing_;
        // Forgets the key so that the next rebuild of the same project tries again.
        key_.reset();
        std::fprintf(stderr, "vellamor: audio mix: couldn't start a worker: %s\n", e.what());
    }
}

namespace {

// Finds the default output device and opens a stream on it for `shared`.
util::Result<std::pair<std::optional<std::string>, std::unique_ptr<platform::audio_out::Stream>>> open_output(
    platform::audio_out::Backend& backend, const std::shared_ptr<Shared>& shared,
    std::optional<platform::audio_out::Device> device = std::nullopt) {
    // ensure_output hands in the device it has just looked up; a restart passes none and does the
    // lookup here, on its own thread.
    if (!device) {
        auto found = backend.default_output();
        if (!found) return util::fail(std::move(found.error()));
        device = std::move(*found);
    }
    if (device->config.format == Format::Other)
        return util::failf("unsupported output format {}",
                           platform::audio_out::format_name(device->config.format, device->config.other_name));
    auto cb = std::make_shared<Callback>(shared, device->config);
    // The stream's function owns the callback state, which in turn owns the shared state. Each
    // stream gets new state whose seen versions match nothing, so its first buffer picks up the
    // current sounds.
    auto stream = backend.build(*device, [cb](void* buffer, std::size_t frames) { fill(*cb, buffer, frames); });
    if (!stream) return util::fail(std::move(stream.error()));
    return std::pair{device->id, std::move(*stream)};
}

}  // namespace

// Handed from the opener thread to the main thread. Both hold a reference, and the mutex guards
// the result and the done flag.
struct AudioPreview::Opening {
    std::mutex mutex;
    bool done = false;
    std::optional<util::Result<std::pair<std::optional<std::string>, std::unique_ptr<platform::audio_out::Stream>>>>
        result;
};

// Keeps the open stream only if it isn't lost and still belongs to the current default device;
// otherwise it builds a new one. It blocks while doing so, and the caller still has to start the
// stream.
util::Status AudioPreview::ensure_output() {
    auto device = backend_->default_output();
    if (!device) return util::fail(std::move(device.error()));
    if (output_ && output_->stream->lost()) shared_->lost.store(true);
    // Reading also clears the flag, so one loss leads to one rebuild.
    const bool lost = shared_->lost.exchange(false);
    if (lost) {
        output_.reset();
    } else if (output_) {
        // Two devices without an id count as the same; one with an id and one without don't.
        const bool same = output_->device_id.has_value() == device->id.has_value() &&
                          (!device->id || *output_->device_id == *device->id);
        if (!same) output_.reset();
    }
    if (output_) return {};
    auto opened = open_output(*backend_, shared_, std::move(*device));
    if (!opened) return util::fail(std::move(opened.error()));
    output_ = Output{std::move(opened->first), std::move(opened->second), UINT64_MAX, clock_->now()};
    return {};
}

// Must not be called while an opener is still joinable, because assigning over such a thread ends
// the program. sync checks restarting first.
void AudioPreview::start_restart() {
    auto opening = std::make_shared<Opening>();
    try {
        opener_ = std::thread([opening, backend = backend_, shared = shared_] {
            auto opened = open_output(*backend, shared);
            platform::audio_out::end_thread();
            std::lock_guard lock(opening->mutex);
            opening->result = std::move(opened);
            opening->done = true;
        });
        // Set only once the thread runs. If it couldn't start, opener_ stays empty and restarting
        // remains false.
        opening_ = std::move(opening);
    } catch (const std::system_error& e) {
        message_ = fmt::format("No audio output: couldn't start a worker: {}", e.what());
    }
}

void AudioPreview::take_restart(bool wait) {
    if (!restarting()) return;
    {
        std::lock_guard lock(opening_->mutex);
        // Without wait this returns at once and a later tick or sync asks again. The lock is
        // released before the join below, as the opener needs it to deliver its result.
        if (!opening_->done && !wait) return;
    }
    // After the join the result can be read without the lock, and restarting becomes false.
    opener_.join();
    auto opened = std::move(*opening_->result);
    opening_.reset();
    if (!opened) {
        message_ = fmt::format("No audio output: {}", opened.error().joined());
        std::fprintf(stderr, "vellamor: audio output: %s\n", opened.error().joined().c_str());
        return;
    }
    const Instant now = clock_->now();
    output_ = Output{std::move(opened->first), std::move(opened->second), UINT64_MAX, now};
    const bool oneshot_due = oneshot_until_ && now < *oneshot_until_;
    // Playback may have been paused while the device was opening; then the stream is kept but not
    // started.
    if (!shared_->playing.load() && !oneshot_due) return;
    if (auto started = output_->stream->play(); !started) {
        message_ = fmt::format("Couldn't start audio output: {}", started.error().message());
        std::fprintf(stderr, "vellamor: audio output: %s\n", started.error().message().c_str());
        output_.reset();
    }
}

void AudioPreview::finish_restart() { take_restart(true); }

void AudioPreview::play(double ms) {
    // Milliseconds to frames: 1500 ms is frame 72000, and negative times start at 0.
    shared_->position.store(std::max(ms, 0.0) / 1000 * kRate);
    const Instant now = clock_->now();
    // A one-shot still within its time goes on sounding over the playback; one that has ended is
    // released here.
    if (!(oneshot_until_ && now < *oneshot_until_)) {
        std::lock_guard lock(shared_->oneshot_mutex);
        shared_->oneshot.reset();
        ++shared_->oneshot_version;
    }
    // Set before the check below, so a restart that finishes later knows it has to start the
    // stream.
    shared_->playing.store(true);
    // A restart still opening starts the stream when it is in.
    if (restarting()) return;
    if (auto ok = ensure_output(); !ok) {
        message_ = fmt::format("No audio output: {}", ok.error().joined());
        std::fprintf(stderr, "vellamor: audio output: %s\n", ok.error().joined().c_str());
        output_.reset();
    }
    // The platform's "user-initiated activity" token has no Linux counterpart:
    // nothing throttles a process that plays sound here.
    if (output_) {
        // No callback count equals this value, so the next sync takes the stream as alive and
        // restarts the stall timer. Otherwise a long pause would look like a stall.
        output_->seen_callbacks = UINT64_MAX;
        output_->progress_at = now;
        if (auto started = output_->stream->play(); !started) {
            message_ = fmt::format("Couldn't start audio output: {}", started.error().message());
            std::fprintf(stderr, "vellamor: audio output: %s\n", started.error().message().c_str());
            output_.reset();
        }
    }
}

// While a one-shot is due the stream keeps running and only the soundtrack falls silent; tick
// pauses the stream when the time is up.
void AudioPreview::pause() {
    shared_->playing.store(false);
    const bool oneshot_due = oneshot_until_ && clock_->now() < *oneshot_until_;
    if (!oneshot_due && output_) (void)output_->stream->pause();
}

void AudioPreview::tick() {
    start_due();
    take_restart(false);
    // The stream is needed during playback, so the expiry of a one-shot is left until playback
    // stops.
    if (shared_->playing.load()) return;
    if (oneshot_until_ && clock_->now() >= *oneshot_until_) {
        oneshot_until_.reset();
        {
            std::lock_guard lock(shared_->oneshot_mutex);
            shared_->oneshot.reset();
            ++shared_->oneshot_version;
        }
        if (output_) (void)output_->stream->pause();
    }
}

// Also false before the first mix has been published.
bool AudioPreview::has_audio() {
    std::lock_guard lock(shared_->mix_mutex);
    return shared_->mix != nullptr;
}

// Takes the play clock's time in ms as the truth and brings the output in line with it.
void AudioPreview::sync(double ms) {
    take_restart(false);
    if (!shared_->playing.load() || restarting()) return;
    const Instant now = clock_->now();
    bool stalled = false;
    if (output_) {
        const uint64_t calls = shared_->callbacks.load();
        // The callback count serves as a sign of life: if it stands still for more than 500 ms
        // during playback, the stream counts as stalled.
        if (calls != output_->seen_callbacks) {
            output_->seen_callbacks = calls;
            output_->progress_at = now;
        }
        stalled = editor::elapsed_ms(output_->progress_at, now) > 500;
        if (output_->stream->lost()) shared_->lost.store(true);
    }
    // Allows one restart per second, so a missing device isn't reopened on every call. A clock
    // that went backwards also counts as recent.
    const bool recent = last_restart_ && (now < *last_restart_ || editor::elapsed_ms(*last_restart_, now) < 1000);
    const bool broken = !output_ || stalled || shared_->lost.load();
    if (broken && !recent) {
        std::fprintf(stderr, "vellamor: restarting audio output\n");
        last_restart_ = now;
        output_.reset();
        // Clears the old stream's loss so that it isn't held against the new one.
        shared_->lost.store(false);
        shared_->position.store(std::max(ms, 0.0) / 1000 * kRate);
        start_restart();
        return;
    }
    const double at_ms = shared_->position.load() / kRate * 1000;
    // Small drift is left alone, since each correction is a jump in the sound. At a clock time of
    // 2000 ms, an output at 2050 ms stays and one at 2070 ms is set back.
    if (std::abs(at_ms - ms) > 60) shared_->position.store(std::max(ms, 0.0) / 1000 * kRate);
}

void AudioPreview::play_oneshot(Frames samples) {
    if (samples.empty()) return;
    if (restarting()) {
        // Left for the restart to start, with the sound queued below.
    } else if (auto ok = ensure_output(); !ok) {
        message_ = fmt::format("No audio output: {}", ok.error().joined());
        std::fprintf(stderr, "vellamor: audio output: %s\n", ok.error().joined().c_str());
        output_.reset();
        // Without an output the sound is dropped, not kept for later.
        return;
    }
    if (output_) (void)output_->stream->play();
    // The extra 0.15 s lets the device play out its last buffers before tick pauses it: 24000
    // frames last 0.5 s and hold the stream for 0.65 s.
    const double seconds = static_cast<double>(samples.size()) / kRate + 0.15;
    {
        std::lock_guard lock(shared_->oneshot_mutex);
        shared_->oneshot = std::make_shared<const Frames>(std::move(samples));
        ++shared_->oneshot_version;
        shared_->oneshot_pos.store(0);
    }
    oneshot_until_ = clock_->now() + ms_to_ns(seconds * 1000);
}

void sweep_stale() {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return;
    fs::directory_iterator it(tmp, ec);
    if (ec) return;
    constexpr std::string_view prefix = "vellamor-preview-";
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = project::utf8_lossy(it->path().filename().native());
        if (!name.starts_with(prefix)) continue;
        std::string number = name.substr(prefix.size());
        // Keeps the part up to the next hyphen: "vellamor-preview-4321-ab" gives "4321".
        number = number.substr(0, number.find('-'));
        if (!number.empty() && number[0] == '+') number.erase(0, 1);
        // The length limit keeps the number well within the range of stoll, which would throw on
        // overflow.
        if (number.empty() || number.size() > 11) continue;
        bool digits = number[0] == '-' ? number.size() > 1 : true;
        for (std::size_t i = number[0] == '-' ? 1 : 0; i < number.size(); ++i) digits = digits && std::isdigit(uint8_t(number[i]));
        if (!digits) continue;
        const long long pid = std::stoll(number);
        // A ten-digit number can still exceed a process id, and the cast below would turn it into
        // a different one.
        if (pid < INT_MIN || pid > INT_MAX) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it
        // exists but belongs to another user, so its entry stays.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
        // Uses its own error code: a failed deletion must not end the walk, which stops on ec.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

}  // namespace app::player
