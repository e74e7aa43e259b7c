/*
 * Turns a stereo track into a voice-only one by driving a mono unit in fixed slices.
 * `isolate_with` mixes the track down into a shared `FeedState`, and the unit pulls from it
 * through the input callback while `render` runs. The first samples, as many as the unit's
 * reported latency, are cut so that the result lines up with the input. Format and input must be
 * set before `initialize`, and `initialize` must succeed before `render`; a failure in any of
 * these gives no result.
 */
#include "export/isolate.h"

#include <algorithm>
#include <cmath>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "util/num.h"

namespace export_::isolate {

namespace {

constexpr uint32_t kSlice = 512;
constexpr double kRate = 48000.0;

// WebRTC's audio processing takes 10 ms frames and is driven here by pulling
// whole frames from the input callback as render asks for output.
class WebRtcUnit final : public VoiceUnit {
public:
    explicit WebRtcUnit(std::unique_ptr<webrtc::AudioProcessing> apm) : apm_(std::move(apm)) {}

    bool set_format(double rate) override {
        // The band splitting of this library knows these rates only.
        if (rate != 48000.0 && rate != 32000.0 && rate != 16000.0) return false;
        rate_ = int(rate);
        return true;
    }
    bool set_max_frames(uint32_t frames) override { return frames > 0; }
    bool set_input(Pull pull) override {
        pull_ = std::move(pull);
        return bool(pull_);
    }
    bool initialize() override {
        if (!pull_) return false;
        if (apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != 0) return false;
        if (apm_->noise_suppression()->Enable(true) != 0) return false;
        const webrtc::StreamConfig mono(rate_, 1);
        // The four streams are input, output, reverse input and reverse output, all mono at the
        // same rate.
        const webrtc::ProcessingConfig config{{mono, mono, mono, mono}};
        if (apm_->Initialize(config) != 0) return false;
        // Ten milliseconds, 480 samples at 48 kHz. Sized last, because `render` takes an empty
        // frame as a sign that setup never got this far.
        frame_.assign(size_t(rate_ / 100), 0.0f);
        return true;
    }
    std::optional<double> latency() const override {
        // The three-band split and the suppressor's overlapping analysis
        // delay the output by this many samples at 48 kHz (measured; the
        // isolation tests check the alignment).
        return rate_ == 48000 ? 334.0 / kRate : 0.0;
    }
    bool render(std::span<float> out) override {
        if (frame_.empty()) return false;
        // Slices and frames differ in size, so the surplus is kept. A first request for 512 pulls
        // two frames (960) and leaves 448; the next pulls one more (928) and leaves 416.
        while (ready_.size() - taken_ < out.size()) {
            pull_(frame_);
            const float* src = frame_.data();
            float* dst = frame_.data();
            const webrtc::StreamConfig mono(rate_, 1);
            if (apm_->ProcessStream(&src, mono, mono, &dst) != 0) return false;
            // Dropping delivered samples before appending keeps the buffer short over a long
            // track; `taken_` must return to zero with it.
            ready_.erase(ready_.begin(), ready_.begin() + std::ptrdiff_t(taken_));
            taken_ = 0;
            ready_.insert(ready_.end(), frame_.begin(), frame_.end());
        }
        std::copy_n(ready_.begin() + std::ptrdiff_t(taken_), out.size(), out.begin());
        taken_ += out.size();
        return true;
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    int rate_ = 48000;
    Pull pull_;
    std::vector<float> frame_;
    std::vector<float> ready_;  // processed samples; the first `taken_` are delivered
    size_t taken_ = 0;
};

}  // namespace

std::unique_ptr<VoiceUnit> find_voice_unit() {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (!apm) return nullptr;
    return std::make_unique<WebRtcUnit>(std::move(apm));
}

void feed(FeedState& state, std::span<float> out) {
    for (float& s : out) {
        s = state.position < state.mono.size() ? state.mono[state.position] : 0.0f;
        // Advances past the end too: the zeros push the delayed tail out of the unit.
        ++state.position;
    }
}

std::optional<media::StereoFrames> isolate_with(std::unique_ptr<VoiceUnit> unit, const media::StereoFrames& samples) {
    const size_t n = samples.size();
    if (n == 0) return media::StereoFrames{};
    if (!unit) return std::nullopt;
    if (!unit->set_format(kRate)) return std::nullopt;
    (void)unit->set_max_frames(kSlice);  // a refusal leaves the unit's own limit

    // Shared with the callback, so the input lives as long as the unit holds it.
    auto state = std::make_shared<FeedState>();
    state->mono.resize(n);
    for (size_t k = 0; k < n; ++k) state->mono[k] = (samples[k][0] + samples[k][1]) * 0.5f;
    if (!unit->set_input([state](std::span<float> out) { feed(*state, out); })) return std::nullopt;
    if (!unit->initialize()) return std::nullopt;

    const double latency = unit->latency().value_or(0.0);
    const size_t lat = util::sat_round<size_t>(std::max(latency, 0.0) * kRate);
    // Keeps the sum `lat + n + kSlice` below from wrapping around.
    if (lat > SIZE_MAX - n - kSlice) return std::nullopt;

    std::vector<float> produced;
    produced.reserve(lat + n + kSlice);
    std::vector<float> slice(kSlice);
    // Whole slices may overshoot: 1000 frames with a latency of 334 need 1334 samples, so three
    // slices give 1536, and samples 334 to 1333 are used.
    while (produced.size() < lat + n) {
        if (!unit->render(slice)) return std::nullopt;
        produced.insert(produced.end(), slice.begin(), slice.end());
    }
    media::StereoFrames out(n);
    for (size_t k = 0; k < n; ++k) out[k] = {produced[lat + k], produced[lat + k]};
    return out;
}

std::optional<media::StereoFrames> isolate_voice(const media::StereoFrames& samples) {
    if (samples.empty()) return media::StereoFrames{};
    return isolate_with(find_voice_unit(), samples);
}

}  // namespace export_::isolate
