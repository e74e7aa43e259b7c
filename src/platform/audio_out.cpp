/*
 * Plays sound through two interchangeable backends: one hands the caller's callback to SDL, the
 * other runs it on a thread that keeps time by the steady clock. A caller takes the device and its
 * format from default_output(), gives both to build(), and gets a paused stream whose callback
 * begins with play(). The callback runs on SDL's audio thread or on the null stream's own, and
 * destroying a stream waits for a callback in progress. Formats are translated to and from SDL's
 * on the way, and build() refuses those it cannot serve.
 */
#include "platform/audio_out.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace platform::audio_out {

std::size_t sample_bytes(Format f) {
    switch (f) {
        case Format::I16:
        case Format::U16: return 2;
        case Format::I32:
        case Format::F32: return 4;
        case Format::F64: return 8;
        // Zero marks a format that cannot be written; both build() functions test for it and
        // refuse the device.
        case Format::Other: return 0;
    }
    return 0;
}

namespace {

// ---------------------------------------------------------------- SDL

Config config_of(const SDL_AudioSpec& spec) {
    Config c;
    c.channels = spec.channels;
    // freq is signed, so a value below zero is turned into 0 rather than wrapping to a huge rate.
    c.sample_rate = spec.freq > 0 ? static_cast<uint32_t>(spec.freq) : 0;
    switch (spec.format) {
        case AUDIO_S16SYS: c.format = Format::I16; break;
        case AUDIO_S32SYS: c.format = Format::I32; break;
        case AUDIO_U16SYS: c.format = Format::U16; break;
        case AUDIO_F32SYS: c.format = Format::F32; break;
        // The raw SDL number is kept as text so that the refusal in build() can say which format
        // the device has.
        default:
            c.format = Format::Other;
            c.other_name = fmt::format("SDL format 0x{:04x}", spec.format);
    }
    return c;
}

// A result of 0 means SDL cannot play the format. F64 needs this: its samples have a size of 8, so
// only this 0 makes build() refuse it.
SDL_AudioFormat sdl_format(Format f) {
    switch (f) {
        case Format::I16: return AUDIO_S16SYS;
        case Format::I32: return AUDIO_S32SYS;
        case Format::U16: return AUDIO_U16SYS;
        case Format::F32: return AUDIO_F32SYS;
        default: return 0;  // SDL has no 64-bit float format
    }
}

class SdlStream final : public Stream {
public:
    SdlStream(DataCallback cb, std::size_t frame_bytes) : callback_(std::move(cb)), frame_bytes_(frame_bytes) {}
    ~SdlStream() override;
    util::Status play() override {
        // SDL opens a device paused, and 0 lifts the pause. The call reports no result, so play()
        // has no failure to pass on.
        SDL_PauseAudioDevice(device_, 0);
        return {};
    }
    util::Status pause() override {
        SDL_PauseAudioDevice(device_, 1);
        return {};
    }
    // An open device reads as playing or paused, so stopped means that SDL has given it up. A
    // stream that is merely paused does not count as lost.
    bool lost() const override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

    // len counts the bytes of the whole buffer: 1024 frames of stereo F32, at 8 bytes a frame,
    // arrive as 8192 and are passed on as 1024. The division relies on build() having refused a
    // frame size of zero.
    static void SDLCALL feed(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlStream*>(userdata);
        if (len <= 0) return;
        self->callback_(stream, static_cast<std::size_t>(len) / self->frame_bytes_);
    }

    SDL_AudioDeviceID device_ = 0;

private:
    DataCallback callback_;
    std::size_t frame_bytes_;
};

class SdlBackend final : public Backend {
public:
    util::Result<Device> default_output() override {
        // SDL learns of a sound server that appeared, restarted or went away
        // only when its audio starts afresh; that must not close a stream
        // still open, so it happens only while none is.
        if (open_streams == 0 && SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return query();
    }

    util::Result<std::unique_ptr<Stream>> build(const Device& device, DataCallback callback) override {
        const Config& c = device.config;
        const std::size_t frame_bytes = sample_bytes(c.format) * c.channels;
        // The frame size is zero for an unwritable format and also for a device that claims no
        // channels.
        if (frame_bytes == 0 || sdl_format(c.format) == 0)
            return util::failf("unsupported output format {}", format_name(c.format, c.other_name));
        auto stream = std::make_unique<SdlStream>(std::move(callback), frame_bytes);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(c.sample_rate);
        want.format = sdl_format(c.format);
        want.channels = static_cast<Uint8>(c.channels);
        // The frames per callback; at 48 kHz they last about 21 ms.
        want.samples = 1024;
        want.callback = &SdlStream::feed;
        // SDL keeps this bare address. Moving the unique_ptr later leaves the object where it is,
        // so the address holds for as long as the stream lives.
        want.userdata = stream.get();
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to the device if it must, and the
        // callback always gets exactly the format asked for.
        const SDL_AudioDeviceID id =
            SDL_OpenAudioDevice(device.id ? device.id->c_str() : nullptr, 0, &want, &have, 0);
        if (id == 0) return util::fail(util::Error(SDL_GetError()).context("couldn't open the output device"));
        stream->device_ = id;
        ++open_streams;
        return std::unique_ptr<Stream>(std::move(stream));
    }

    // Streams open through SDL's audio, in the whole process.
    static inline std::atomic<int> open_streams{0};

private:
    static util::Result<Device> query() {
        if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return util::fail(util::Error(SDL_GetError()).context("no output device"));
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0) {
            // Some drivers (ALSA without a sound server) cannot name their
            // default device or its format. When they list any output, the
            // default one is opened unnamed in stereo 48 kHz float, which SDL
            // converts to whatever the device takes.
            if (SDL_GetNumAudioDevices(0) <= 0)
                return util::fail(util::Error(SDL_GetError()).context("no output device"));
            Device d;
            d.config = Config{2, 48000, Format::F32, {}};
            return d;
        }
        Device d;
        // SDL allocates the name, so it is copied and then freed here. Without a name the id stays
        // empty and build() passes null, which opens SDL's default device.
        if (name) {
            d.id = std::string(name);
            SDL_free(name);
        }
        d.config = config_of(spec);
        return d;
    }
};

SdlStream::~SdlStream() {
    if (device_) SDL_CloseAudioDevice(device_);  // waits for a running callback
    --SdlBackend::open_streams;
}

// ---------------------------------------------------------------- null

class NullStream final : public Stream {
public:
    NullStream(Config config, DataCallback cb) : config_(config), callback_(std::move(cb)) {
        // The thread starts right away but sleeps in run() until play() or the destructor wakes
        // it.
        thread_ = std::thread([this] { run(); });
    }
    ~NullStream() override {
        {
            // The flag changes under the mutex so that the thread cannot test it, miss the
            // notification and sleep on. The join waits for a running callback, so a stream must
            // not be destroyed from its own callback.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    util::Status play() override {
        {
            std::lock_guard lock(mutex_);
            playing_ = true;
        }
        wake_.notify_all();
        return {};
    }
    util::Status pause() override {
        // No wake-up is needed, because the thread sees the flag after its current wait of at most
        // 10 ms. A callback already under way may still finish after pause() returns.
        std::lock_guard lock(mutex_);
        playing_ = false;
        return {};
    }
    bool lost() const override { return false; }

private:
    void run() {
        // 48000 Hz gives 480 frames and 44100 gives 441; for rates under 100 the max keeps one
        // frame per call.
        const std::size_t frames = std::max<std::size_t>(config_.sample_rate / 100, 1);  // 10 ms
        std::vector<uint8_t> buffer(frames * config_.channels * sample_bytes(config_.format));
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!playing_) {
                wake_.wait(lock, [&] { return stop_ || playing_; });
                // Time spent paused is not owed. Without this reset, next would lie in the past
                // and the callbacks would run in a burst to catch up.
                next = std::chrono::steady_clock::now();
                continue;
            }
            // The callback runs unlocked, so play() and pause() never wait for it and it may call
            // them itself.
            lock.unlock();
            callback_(buffer.data(), frames);
            // The deadline advances from the planned time and not from now, so the callback's own
            // duration does not add up to drift. After a slow callback the waits return at once
            // until the schedule is met again.
            next += std::chrono::milliseconds(10);
            lock.lock();
            wake_.wait_until(lock, next, [&] { return stop_; });
        }
    }

    Config config_;
    DataCallback callback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool playing_ = false;
    bool stop_ = false;
    std::thread thread_;
};

class NullBackend final : public Backend {
public:
    NullBackend(Config c, std::string name) : config_(std::move(c)), name_(std::move(name)) {}
    util::Result<Device> default_output() override { return Device{name_, config_}; }
    // The stream follows the configuration of the device passed in, which need not be the config_
    // this backend advertises.
    util::Result<std::unique_ptr<Stream>> build(const Device& device, DataCallback callback) override {
        if (sample_bytes(device.config.format) == 0)
            return util::failf("unsupported output format {}", format_name(device.config.format, device.config.other_name));
        // std::thread throws when the system cannot start a thread; here that becomes an ordinary
        // error result.
        try {
            return std::unique_ptr<Stream>(std::make_unique<NullStream>(device.config, std::move(callback)));
        } catch (const std::system_error& e) {
            return util::failf("couldn't start the output thread: {}", e.what());
        }
    }

private:
    Config config_;
    std::string name_;
};

}  // namespace

std::string format_name(Format format, const std::string& other_name) {
    switch (format) {
        case Format::I16: return "i16";
        case Format::I32: return "i32";
        case Format::U16: return "u16";
        case Format::F32: return "f32";
        case Format::F64: return "f64";
        case Format::Other: return other_name.empty() ? "unknown" : other_name;
    }
    // Reached only by a value outside the enum.
    return "unknown";
}

std::shared_ptr<Backend> sdl() { return std::make_shared<SdlBackend>(); }

void end_thread() { SDL_TLSCleanup(); }

std::shared_ptr<Backend> null_output(Config config, std::string name) {
    return std::make_shared<NullBackend>(std::move(config), std::move(name));
}

}  // namespace platform::audio_out
