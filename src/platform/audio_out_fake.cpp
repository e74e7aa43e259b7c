/*
 * Lets the caller decide when sound is consumed: build() records a callback in a slot, and pull()
 * runs it on the calling thread and returns the bytes. The backend and its streams share one State
 * through shared_ptr, so either side may be destroyed first, and a single mutex guards the flags.
 * A stream changes only its own slot, while the backend looks at the newest.
 */
#include "platform/audio_out_fake.h"

#include <mutex>

namespace platform::audio_out {

struct PulledBackend::State {
    std::mutex mutex;
    Config config;
    std::optional<std::string> name;
    bool present = true;
    int builds = 0;
    struct Slot {
        DataCallback callback;
        Config config;
        bool playing = false;
        bool lost = false;
        bool open = true;
    };
    // The slot can outlive its stream, so open tells whether that stream still exists.
    std::shared_ptr<Slot> last;
};

namespace {

class PulledStream final : public Stream {
public:
    PulledStream(std::shared_ptr<PulledBackend::State> state, std::shared_ptr<PulledBackend::State::Slot> slot)
        : state_(std::move(state)), slot_(std::move(slot)) {}
    ~PulledStream() override {
        std::lock_guard lock(state_->mutex);
        slot_->open = false;
        slot_->playing = false;
    }
    util::Status play() override {
        std::lock_guard lock(state_->mutex);
        slot_->playing = true;
        return {};
    }
    util::Status pause() override {
        std::lock_guard lock(state_->mutex);
        slot_->playing = false;
        return {};
    }
    bool lost() const override {
        std::lock_guard lock(state_->mutex);
        return slot_->lost;
    }

private:
    std::shared_ptr<PulledBackend::State> state_;
    std::shared_ptr<PulledBackend::State::Slot> slot_;
};

}  // namespace

PulledBackend::PulledBackend(Config config, std::string name) : state_(std::make_shared<State>()) {
    state_->config = std::move(config);
    state_->name = std::move(name);
}

util::Result<Device> PulledBackend::default_output() {
    std::lock_guard lock(state_->mutex);
    if (!state_->present) return util::fail(util::Error("the test device is absent").context("no output device"));
    return Device{state_->name, state_->config};
}

util::Result<std::unique_ptr<Stream>> PulledBackend::build(const Device& device, DataCallback callback) {
    std::lock_guard lock(state_->mutex);
    ++state_->builds;
    auto slot = std::make_shared<State::Slot>();
    slot->callback = std::move(callback);
    // A copy of its own: a later set_config() changes what default_output() answers, not the
    // format of this stream.
    slot->config = device.config;
    // From here on pull(), lose_stream() and playing() refer to this stream; an older one that is
    // still open is no longer reached.
    state_->last = slot;
    return std::unique_ptr<Stream>(std::make_unique<PulledStream>(state_, std::move(slot)));
}

std::vector<uint8_t> PulledBackend::pull(std::size_t frames) {
    std::shared_ptr<State::Slot> slot;
    Config config;
    {
        std::lock_guard lock(state_->mutex);
        slot = state_->last;
        if (slot) config = slot->config;
        if (!slot || !slot->open || !slot->playing) return {};
    }
    // The buffer starts zeroed, so bytes the callback leaves alone come back as 0. 480 frames of
    // stereo F32 take 480 × 2 × 4 = 3840 bytes.
    std::vector<uint8_t> out(frames * config.channels * sample_bytes(config.format));
    // Called without the lock, since a callback that pauses its stream or asks playing() would
    // otherwise deadlock. The local slot keeps the callback alive meanwhile.
    slot->callback(out.data(), frames);
    return out;
}

void PulledBackend::set_present(bool present) {
    std::lock_guard lock(state_->mutex);
    state_->present = present;
}

void PulledBackend::set_config(Config config) {
    std::lock_guard lock(state_->mutex);
    state_->config = std::move(config);
}

void PulledBackend::set_name(std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
}

void PulledBackend::lose_stream() {
    std::lock_guard lock(state_->mutex);
    // Only lost() shows this; open and playing keep their values, so pull() still runs the
    // callback.
    if (state_->last) state_->last->lost = true;
}

int PulledBackend::builds() const {
    std::lock_guard lock(state_->mutex);
    return state_->builds;
}

bool PulledBackend::playing() const {
    std::lock_guard lock(state_->mutex);
    return state_->last && state_->last->open && state_->last->playing;
}

}  // namespace platform::audio_out
