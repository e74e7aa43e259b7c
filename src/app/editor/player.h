// The editor's audio preview: one mixed soundtrack of the whole project
// (48 kHz stereo float) made by background mix workers with the export
// mixer, played through the default output device from the play clock's
// position, with short one-shot sounds over it, kept alive across device
// changes and stalls. The master volume applies at once; any other
// audio-relevant change is remixed 120 ms after the last one.
//
// Threads: AudioPreview is for the main thread; mix workers are detached and
// publish through `Shared`; the output callback runs on the audio device's
// real-time thread and only takes locks with try_lock.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/clock.h"
#include "media/audio.h"
#include "media/wav.h"  // write_wav, the program's WAV writer
#include "platform/audio_out.h"
#include "project/project.h"
#include "project/recording.h"

namespace app::player {

using Frames = std::vector<std::array<float, 2>>;

// An f64 in a 64-bit atomic cell (its bits).
class AtomicF64 {
public:
    explicit AtomicF64(double v = 0) : bits_(std::bit_cast<uint64_t>(v)) {}
    double load() const { return std::bit_cast<double>(bits_.load(std::memory_order_relaxed)); }
    void store(double v) { bits_.store(std::bit_cast<uint64_t>(v), std::memory_order_relaxed); }
    // Replaces `expected` by `v`; false (nothing written) when the cell holds another value.
    bool replace(double expected, double v) {
        uint64_t e = std::bit_cast<uint64_t>(expected);
        return bits_.compare_exchange_strong(e, std::bit_cast<uint64_t>(v), std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> bits_;
};

class AtomicF32 {
public:
    explicit AtomicF32(float v = 0) : bits_(std::bit_cast<uint32_t>(v)) {}
    float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
    void store(float v) { bits_.store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> bits_;
};

// State shared with the mix workers and the output callback.
struct Shared {
    std::mutex mix_mutex;
    std::shared_ptr<const Frames> mix;  // none: the project has no audio
    std::atomic<uint64_t> mix_version{0};
    std::atomic<uint64_t> generation{0};
    std::mutex oneshot_mutex;
    std::shared_ptr<const Frames> oneshot;
    std::atomic<uint64_t> oneshot_version{0};
    AtomicF64 oneshot_pos{0};
    AtomicF64 position{0};  // play position in 48 kHz frames
    std::atomic<uint64_t> callbacks{0};
    std::atomic<uint64_t> played{0};
    AtomicF64 sum_out{0};
    AtomicF64 sum_in{0};
    AtomicF32 volume{1.0f};
    AtomicF32 peak{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> meter_reset{false};
};

// The audio-relevant digest of a project: slices, voice-overs, zooms and the
// audio style with the master volume set to 1.
struct MixKey {
    std::vector<project::model::Slice> slices;
    std::vector<project::model::VoiceOver> voiceovers;
    std::vector<project::model::Zoom> zooms;
    project::model::AudioStyle audio;
    static MixKey of(const project::model::Project& project);
    bool operator==(const MixKey&) const = default;
};

// Soft clipping of an output sample: |x| >= 0.9 approaches 1; NaN stays NaN.
float soft_clip(float x);

// The written value of a clipped sample for each device format.
namespace convert {
inline float f32(float x) { return x; }
inline double f64(float x) { return x; }
int16_t i16(float x);   // x × 32768, clamped, truncated toward zero; NaN 0
uint16_t u16(float x);  // i16 with its top bit inverted (offset binary)
int32_t i32(float x);   // x × 2^31, truncated toward zero, saturating; NaN 0
}  // namespace convert

// The output callback's own state: its references to the mix and the
// one-shot sound, its meters, and the device's layout.
struct Callback {
    Callback(std::shared_ptr<Shared> shared, platform::audio_out::Config config);
    std::shared_ptr<Shared> shared;
    uint64_t mix_seen = UINT64_MAX;
    std::shared_ptr<const Frames> mix;
    uint64_t oneshot_seen = UINT64_MAX;
    std::shared_ptr<const Frames> oneshot;
    uint64_t played = 0;
    double sum_out = 0, sum_in = 0;
    float peak = 0;
    uint16_t channels = 2;
    platform::audio_out::Format format = platform::audio_out::Format::F32;
    double step = 1;  // mix frames per output frame: 48000 / device rate
};

// Fills one device buffer of `frames` frames in the callback's format.
void fill(Callback& cb, void* buffer, std::size_t frames);

// The open output stream.
struct Output {
    std::optional<std::string> device_id;
    std::unique_ptr<platform::audio_out::Stream> stream;
    uint64_t seen_callbacks = UINT64_MAX;
    editor::Instant progress_at{};
};

class AudioPreview {
public:
    // Shared state with volume 1 and nothing else; the output is built on
    // first use from `backend`.
    AudioPreview(std::shared_ptr<platform::audio_out::Backend> backend, std::shared_ptr<editor::Clock> clock);
    ~AudioPreview();  // makes running workers stale and pauses
    AudioPreview(const AudioPreview&) = delete;
    AudioPreview& operator=(const AudioPreview&) = delete;

    void rebuild(const project::model::Project& project, const project::recording::Recording& recording,
                 const std::filesystem::path& package);
    void rebuild_now(const project::model::Project& project, const project::recording::Recording& recording,
                     const std::filesystem::path& package);
    void play(double ms);
    void pause();
    void sync(double ms);
    void tick();
    bool has_audio();
    void play_oneshot(Frames samples);

    // Remixes still coming: a pending request or a running worker.
    bool mix_pending() const;
    // The output message for the status line, taken once.
    std::optional<std::string> take_message();
    // Waits for a restart of the output that is still opening and takes
    // it in; for tests.
    void finish_restart();

    const std::shared_ptr<Shared>& shared() const { return shared_; }

private:
    struct Pending {
        project::model::Project project;
        project::recording::Recording recording;
        editor::Instant due;
        std::filesystem::path package;
    };
    void start_due();
    util::Status ensure_output();
    void drop_output();
    // A restart of a broken or missing output opens the device on its own
    // thread: finding the default device can mean starting the whole sound
    // system again, which takes tens of milliseconds and would stall every
    // frame drawn meanwhile. The main thread takes the result in later.
    struct Opening;
    void start_restart();
    void take_restart(bool wait);
    bool restarting() const { return opener_.joinable(); }

    std::shared_ptr<platform::audio_out::Backend> backend_;
    std::shared_ptr<editor::Clock> clock_;
    std::shared_ptr<Shared> shared_;
    std::optional<Output> output_;
    std::optional<Pending> pending_;
    std::optional<MixKey> key_;
    std::shared_ptr<std::atomic<uint64_t>> mixing_;
    std::optional<std::string> message_;
    std::optional<editor::Instant> oneshot_until_;
    std::optional<editor::Instant> last_restart_;
    std::shared_ptr<Opening> opening_;
    std::thread opener_;
};

// Deletes "vellamor-preview-<pid>-…" entries of the temporary folder whose
// process has ended.
void sweep_stale();

}  // namespace app::player
