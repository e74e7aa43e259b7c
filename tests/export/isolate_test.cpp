#include "export/isolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace export_::isolate;

// A unit that delays its input by a fixed latency and reports it, like an
// effect unit with look-ahead.
class DelayUnit final : public VoiceUnit {
public:
    explicit DelayUnit(std::size_t latency) : latency_(latency), line_(latency, 0.0f) {}
    bool set_format(double rate) override { return rate == 48000.0; }
    bool set_max_frames(uint32_t) override { return false; }  // refusal is ignored
    bool set_input(Pull pull) override {
        pull_ = std::move(pull);
        return true;
    }
    bool initialize() override { return true; }
    std::optional<double> latency() const override { return double(latency_) / 48000.0; }
    bool render(std::span<float> out) override {
        ++renders;
        std::vector<float> in(out.size());
        pull_(in);
        for (std::size_t i = 0; i < out.size(); ++i) {
            line_.push_back(in[i]);
            out[i] = line_.front();
            line_.erase(line_.begin());
        }
        return fail_after == 0 || renders < fail_after;
    }
    int renders = 0;
    int fail_after = 0;

private:
    std::size_t latency_;
    std::vector<float> line_;
    Pull pull_;
};

media::StereoFrames ramp(std::size_t n) {
    media::StereoFrames s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = {float(i), float(i) + 2.0f};  // mono = i + 1
    return s;
}

TEST(Isolate, FeedDeliversInputThenZeros) {
    FeedState st{{1, 2, 3}, 0};
    std::vector<float> out(5, 9.0f);
    feed(st, out);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 0}));
    EXPECT_EQ(st.position, 5u);
    feed(st, std::span<float>());
    EXPECT_EQ(st.position, 5u);
}

TEST(Isolate, LatencyIsCompensatedAndLengthKept) {
    // 10 ms of latency: the first 480 rendered frames are dropped.
    const auto in = ramp(1000);
    const auto out = isolate_with(std::make_unique<DelayUnit>(480), in);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1000u);
    for (std::size_t i = 0; i < 1000; i += 111) {
        EXPECT_FLOAT_EQ((*out)[i][0], float(i) + 1.0f);
        EXPECT_FLOAT_EQ((*out)[i][1], float(i) + 1.0f);
    }
}

TEST(Isolate, UnavailableOrFailingUnitGivesNothing) {
    EXPECT_FALSE(isolate_with(nullptr, ramp(10)));
    auto failing = std::make_unique<DelayUnit>(0);
    failing->fail_after = 1;
    EXPECT_FALSE(isolate_with(std::move(failing), ramp(2000)));
    // Empty input: an empty result, whatever the unit.
    const auto empty = isolate_with(nullptr, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The WebRTC unit suppresses a steady noise bed while keeping a loud
// broadband burst in place (its latency is reported correctly).
TEST(Isolate, WebRtcSuppressesNoiseAndKeepsAlignment) {
    constexpr std::size_t n = 48000 * 2;
    std::mt19937 rng(7);
    std::normal_distribution<float> bed(0.0f, 0.01f), loud(0.0f, 0.3f);
    media::StereoFrames in(n);
    for (std::size_t i = 0; i < n; ++i) {
        float v = bed(rng);
        if (i >= 60000 && i < 72000 && (i / 2400) % 2 == 0) v += loud(rng);
        in[i] = {v, v};
    }
    const auto out = isolate_voice(in);
    ASSERT_TRUE(out) << "the WebRTC voice unit is unavailable";
    ASSERT_EQ(out->size(), n);
    double noise_in = 0, noise_out = 0;
    for (std::size_t i = 24000; i < 48000; ++i) {
        noise_in += double(in[i][0]) * in[i][0];
        noise_out += double((*out)[i][0]) * (*out)[i][0];
    }
    EXPECT_LT(noise_out, noise_in * 0.25);
    // The best alignment of output against input is at lag 0.
    int best_lag = 999;
    double best = -1;
    for (int lag = -40; lag <= 40; ++lag) {
        double c = 0;
        for (std::size_t i = 60000; i < 72000; ++i) c += double(in[i][0]) * (*out)[std::size_t(int(i) + lag)][0];
        if (c > best) best = c, best_lag = lag;
    }
    EXPECT_EQ(best_lag, 0);
}

}  // namespace
