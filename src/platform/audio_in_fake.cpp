/*
 * Plays in-memory sound through the capture interface at real-time pace, one thread per open
 * stream. Opening resolves the target to a device id, copies that input and registers a state
 * object, then hands both to a stream whose thread builds and delivers the chunks. The backend and
 * its streams share one mutex and one condition variable: unplugging or destroying a stream sets a
 * flag under the mutex and wakes the threads. The preset errors, delay and default ids are read
 * without that mutex, so they must not change while another thread calls in.
 */
#include "platform/audio_in_fake.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "util/num.h"

namespace platform::audio_in {

// One per open stream, owned jointly by the stream and the backend's list. Both flags are read and
// written under Shared::mu.
struct FakeStreamState {
    std::string device;
    bool unplugged = false;
    bool stopping = false;
};

// Streams hold this by shared_ptr too, so one can outlive its backend. An unplugged stream stays
// in `streams` until it is destroyed, and `opened_total` never goes down.
struct FakeBackend::Shared {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<Input> inputs;
    std::vector<std::shared_ptr<FakeStreamState>> streams;
    std::size_t opened_total = 0;
};

namespace {

// Stores one float as a sample of `format`, clamping integers to their range.
void put_sample(float v, SampleFormat format, uint8_t* out) {
    switch (format) {
        case SampleFormat::F32: std::memcpy(out, &v, 4); return;
        case SampleFormat::I32: {
            const int32_t s = util::sat_round<int32_t>(double(v) * 2147483648.0);
            std::memcpy(out, &s, 4);
            return;
        }
        case SampleFormat::I16: {
            // 0.5 becomes 16384; 1.0 scales to 32768, one past the int16_t maximum, so it has to
            // saturate.
            const int16_t s = util::sat_round<int16_t>(double(v) * 32768.0);
            std::memcpy(out, &s, 2);
            return;
        }
        default: std::memset(out, 0, bytes_per_sample(format)); return;
    }
}

class FakeStream final : public Stream {
public:
    FakeStream(std::shared_ptr<FakeBackend::Shared> shared, std::shared_ptr<FakeStreamState> state,
               FakeBackend::Input input, StreamSpec spec, OnData on_data, OnError on_error)
        : shared_(std::move(shared)), state_(std::move(state)) {
        // Started in the body, once the shared state is in place, because run() uses it at once.
        // The thread owns its input, spec and callbacks.
        thread_ = std::thread([this, input = std::move(input), spec = std::move(spec), on_data = std::move(on_data),
                               on_error = std::move(on_error)] { run(input, spec, on_data, on_error); });
    }

    ~FakeStream() override {
        {
            // Setting the flag under the mutex keeps the thread from missing the wake-up between
            // its check and its sleep. The lock must be gone before the join, since the thread
            // needs it to wake.
            std::lock_guard lock(shared_->mu);
            state_->stopping = true;
            std::erase(shared_->streams, state_);
        }
        shared_->cv.notify_all();
        thread_.join();
    }

private:
    void run(const FakeBackend::Input& input, const StreamSpec& spec, const OnData& on_data, const OnError& on_error) {
        const uint32_t rate = std::max<uint32_t>(spec.rate, 1);
        const uint32_t channels = std::max<uint32_t>(spec.channels, 1);
        // 48000 Hz and 20 ms give 960 frames; a product under 1000 would round to 0, so at least
        // one frame is kept.
        const std::size_t frames = std::max<std::size_t>(1, std::size_t(rate) * std::max<uint32_t>(spec.fragment_ms, 1) / 1000);
        const std::size_t bps = bytes_per_sample(spec.format);
        std::vector<uint8_t> bytes(frames * channels * bps);
        const double start = host_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t pos = 0;
        for (;;) {
            // Chunk k is ready once its last frame has "been heard".
            const auto due = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(double(pos + frames) / rate));
            {
                std::unique_lock lock(shared_->mu);
                // Deadlines count from t0, so lateness does not add up: at 960 frames and 48 kHz,
                // chunk 1 is due at 40 ms and stamped start + 0.020. After a slow callback the
                // overdue chunks follow without waiting.
                shared_->cv.wait_until(lock, due, [&] { return state_->stopping || state_->unplugged; });
                // Tested before `unplugged`, so a stream being destroyed ends without an error
                // call.
                if (state_->stopping) return;
                if (state_->unplugged) break;
            }
            for (std::size_t i = 0; i < frames; ++i) {
                const std::size_t at = pos + i;
                float v = 0;
                // The check also keeps the modulo from dividing by zero. With 100 samples,
                // position 250 plays sample 50 when looping and silence otherwise.
                if (!input.sound.empty()) {
                    if (at < input.sound.size()) v = input.sound[at];
                    else if (input.loop) v = input.sound[at % input.sound.size()];
                }
                for (uint32_t c = 0; c < channels; ++c) put_sample(v, spec.format, &bytes[(i * channels + c) * bps]);
            }
            Chunk chunk{bytes.data(), frames, channels, rate, spec.format, start + double(pos) / rate};
            // Runs without the mutex, so the callback may call the backend.
            if (on_data) on_data(chunk);
            pos += frames;
        }
        if (on_error) on_error(util::Error("device unplugged"));
        std::unique_lock lock(shared_->mu);
        // Parks the thread until the destructor runs; the callbacks and what they captured live
        // until then.
        shared_->cv.wait(lock, [&] { return state_->stopping; });
    }

    std::shared_ptr<FakeBackend::Shared> shared_;
    std::shared_ptr<FakeStreamState> state_;
    std::thread thread_;
};

}  // namespace

FakeBackend::FakeBackend() : shared_(std::make_shared<Shared>()) {}

// One value is used per frame at whatever rate the stream asks for, without resampling: 48000
// values last 1 s at 48 kHz and 2 s at 24 kHz.
void FakeBackend::add(std::string id, std::string name, std::vector<float> sound, bool loop) {
    Input in;
    in.device.id = std::move(id);
    in.device.name = std::move(name);
    in.device.channels = 1;
    in.device.rate = 48000;
    in.sound = std::move(sound);
    in.loop = loop;
    add(std::move(in));
}

void FakeBackend::add(Input in) {
    std::lock_guard lock(shared_->mu);
    // A device with the same id is replaced and moves to the end of the list; streams already open
    // keep playing their own copy.
    std::erase_if(shared_->inputs, [&](const Input& i) { return i.device.id == in.device.id; });
    shared_->inputs.push_back(std::move(in));
}

// Later opens of the id fail, and its open streams report the error from their own threads. The
// default ids stay as they are, so a default naming this device then fails with "no such device".
void FakeBackend::unplug(const std::string& id) {
    {
        std::lock_guard lock(shared_->mu);
        std::erase_if(shared_->inputs, [&](const Input& i) { return i.device.id == id; });
        for (auto& s : shared_->streams)
            if (s->device == id) s->unplugged = true;
    }
    shared_->cv.notify_all();
}

std::size_t FakeBackend::open_streams() const {
    std::lock_guard lock(shared_->mu);
    return shared_->streams.size();
}

std::size_t FakeBackend::opened_total() const {
    std::lock_guard lock(shared_->mu);
    return shared_->opened_total;
}

util::Result<std::vector<Device>> FakeBackend::devices() {
    if (list_error) return util::fail(*list_error);
    std::lock_guard lock(shared_->mu);
    std::vector<Device> out;
    for (const auto& i : shared_->inputs) out.push_back(i.device);
    return out;
}

util::Result<std::optional<std::string>> FakeBackend::default_input() { return default_input_id; }

util::Result<std::optional<std::string>> FakeBackend::system_sound() { return system_sound_id; }

util::Result<std::unique_ptr<Stream>> FakeBackend::open(const StreamSpec& spec, OnData on_data, OnError on_error) {
    if (open_delay.count() > 0) std::this_thread::sleep_for(open_delay);
    if (open_error) return util::fail(*open_error);
    if (spec.format != SampleFormat::F32 && spec.format != SampleFormat::I32 && spec.format != SampleFormat::I16)
        return util::failf("cannot capture in format {}", short_name(spec.format));
    std::string id;
    switch (spec.target) {
        case Target::Device: id = spec.device; break;
        case Target::DefaultInput:
            if (!default_input_id) return util::fail("no default input");
            id = *default_input_id;
            break;
        case Target::SystemSound:
            if (!system_sound_id) return util::fail("no sound output");
            id = *system_sound_id;
            break;
    }
    // Lookup and registration share one lock, so a concurrent unplug either makes this open fail
    // or flags the new stream.
    std::unique_lock lock(shared_->mu);
    auto it = std::find_if(shared_->inputs.begin(), shared_->inputs.end(), [&](const Input& i) { return i.device.id == id; });
    if (it == shared_->inputs.end()) return util::fail("no such device");
    auto state = std::make_shared<FakeStreamState>();
    state->device = id;
    shared_->streams.push_back(state);
    ++shared_->opened_total;
    // Copied before unlocking, because add() and unplug() can invalidate the iterator.
    Input input = *it;
    lock.unlock();
    return std::make_unique<FakeStream>(shared_, std::move(state), std::move(input), spec, std::move(on_data), std::move(on_error));
}

}  // namespace platform::audio_in
