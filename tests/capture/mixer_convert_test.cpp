/*
 * Checks the conversion between raw PCM sample buffers and the stereo float frames that the mixer
 * works on. The helpers build buffers byte by byte in different layouts, and decode() has to bring
 * them to one scale or return nothing. The last test goes the other way with pcm_buffer() and
 * decodes the result again.
 */
#include "capture/mixer_convert.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::AudioFormat;
using platform::SampleBuffer;

// Copies the values as they lie in memory, so T has to be a plain number type and the bytes are in
// this machine's order.
template <typename T>
std::vector<uint8_t> bytes(const std::vector<T>& v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// Samples that are not float are marked as signed integers. The planar flag means one buffer for
// each channel; without it the channels alternate in a single buffer.
AudioFormat pcm(double rate, uint32_t channels, uint32_t bits, bool is_float, bool planar) {
    AudioFormat f;
    f.sample_rate = rate;
    f.format_id = platform::kAudioFormatLinearPCM;
    f.flags = (is_float ? platform::kAudioFlagIsFloat : platform::kAudioFlagIsSignedInteger) |
              (planar ? platform::kAudioFlagIsNonInterleaved : 0);
    f.channels = channels;
    f.bits_per_channel = bits;
    return f;
}

// The time is 48000 / 48000, so these buffers start at 1.0 s. The sample count is given separately
// from the bytes, which lets a test make the two disagree.
SampleBuffer buffer(AudioFormat f, std::size_t samples, std::vector<std::vector<uint8_t>> bufs) {
    SampleBuffer b;
    b.format = std::make_shared<AudioFormat>(f);
    b.pts = {48000, 48000};
    b.samples = samples;
    b.buffers = std::move(bufs);
    return b;
}

// 16-bit values are divided by 32768: 16384 gives 0.5 and -32768 gives -1.0. A mono sample goes to
// both sides, and the 44100 Hz rate is only reported, not converted.
TEST(MixerDecode, MonoSixteenBitIsDuplicatedWithoutResampling) {
    auto b = buffer(pcm(44100, 1, 16, false, false), 3, {bytes<int16_t>({16384, -32768, 0})});
    auto d = capture::mixer::decode(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rate, 44100);
    EXPECT_DOUBLE_EQ(d->start, 1.0);
    ASSERT_EQ(d->frames.size(), 3u);
    EXPECT_FLOAT_EQ(d->frames[0][0], 0.5f);
    EXPECT_FLOAT_EQ(d->frames[0][1], 0.5f);
    EXPECT_FLOAT_EQ(d->frames[1][0], -1.0f);
    EXPECT_FLOAT_EQ(d->frames[1][1], -1.0f);
}

TEST(MixerDecode, LayoutsReachTheSameScale) {
    struct Case {
        const char* name;
        SampleBuffer b;
    };
    // Each buffer holds one frame: left = full scale positive-ish, right = -1 (or left for mono).
    const uint8_t p24[] = {0xff, 0xff, 0x7f};
    // With six channels, only the first two are used: mixing in the four at 0.3 would move the
    // result away from 1 and -1. The three bytes of the 24-bit sample are little-endian, 0x7fffff,
    // just below full scale.
    std::vector<Case> cases = {
        {"planar float", buffer(pcm(48000, 2, 32, true, true), 1, {bytes<float>({1.0f}), bytes<float>({-1.0f})})},
        {"interleaved s16", buffer(pcm(48000, 2, 16, false, false), 1, {bytes<int16_t>({32767, -32768})})},
        {"packed s24 mono", buffer(pcm(48000, 1, 24, false, false), 1, {std::vector<uint8_t>(p24, p24 + 3)})},
        {"six channels", buffer(pcm(48000, 6, 32, true, false), 1, {bytes<float>({1.0f, -1.0f, 0.3f, 0.3f, 0.3f, 0.3f})})},
        {"double", buffer(pcm(48000, 2, 64, true, false), 1, {bytes<double>({1.0, -1.0})})},
        {"s32", buffer(pcm(48000, 2, 32, false, false), 1, {bytes<int32_t>({2147483647, -2147483647 - 1})})},
    };
    for (auto& c : cases) {
        auto d = capture::mixer::decode(c.b);
        ASSERT_TRUE(d) << c.name;
        ASSERT_EQ(d->frames.size(), 1u) << c.name;
        // Positive integers stop just short of 1, as 32767 / 32768 is about 0.99997, hence the
        // tolerance.
        EXPECT_NEAR(d->frames[0][0], 1.0f, 1e-4) << c.name;
        const float right = c.b.format->channels == 1 ? 1.0f : -1.0f;
        EXPECT_NEAR(d->frames[0][1], right, 1e-4) << c.name;
    }
}

// Eight-bit samples are accepted but come out as zeros, even though the bytes here are 200 and 50.
// The frame is still there, so the timing is kept.
TEST(MixerDecode, EightBitIsSilence) {
    auto d = capture::mixer::decode(buffer(pcm(48000, 2, 8, false, false), 1, {{200, 50}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frames[0][0], 0.0f);
    EXPECT_EQ(d->frames[0][1], 0.0f);
}

// Each variant is a copy of a readable buffer with one thing changed, and the readable one is
// decoded too, so a refusal can only come from that change.
TEST(MixerDecode, UnreadableBuffersGiveNone) {
    auto ok = buffer(pcm(48000, 2, 32, true, false), 1, {bytes<float>({0.1f, 0.2f})});
    auto aac = ok;
    // The copies share one format object, so the format is copied before it is edited. Changing it
    // in place would alter all the variants.
    auto f = *ok.format;
    f.format_id = platform::kAudioFormatMPEG4AAC;
    aac.format = std::make_shared<AudioFormat>(f);
    auto no_format = ok;
    no_format.format.reset();
    auto empty = ok;
    empty.samples = 0;
    auto no_bytes = ok;
    no_bytes.buffers = {{}};
    auto short_bytes = ok;
    // The bytes hold one stereo float frame, 8 bytes, while two frames need 16.
    short_bytes.samples = 2;
    EXPECT_TRUE(capture::mixer::decode(ok));
    for (const auto* b : {&aac, &no_format, &empty, &no_bytes, &short_bytes}) EXPECT_FALSE(capture::mixer::decode(*b));
}

TEST(MixerPcmBuffer, WrapsInterleavedSamplesAndRoundTrips) {
    auto format = std::make_shared<const AudioFormat>(platform::stereo_float_format(48000));
    std::vector<float> samples(2048);
    // These values are exact as floats, so the round trip can be compared for equality.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i) / 4096.0f;
    auto b = capture::mixer::pcm_buffer(format, samples, {4800, 48000});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->samples, 1024u);
    EXPECT_EQ(b->pts.value, 4800);
    EXPECT_EQ(b->pts.scale, 48000);
    auto d = capture::mixer::decode(*b);
    ASSERT_TRUE(d);
    EXPECT_DOUBLE_EQ(d->start, 0.1);
    ASSERT_EQ(d->frames.size(), 1024u);
    // 2048 interleaved floats are 1024 frames, and the right side of frame 1023 is float 2 * 1023
    // + 1 = 2047.
    EXPECT_EQ(d->frames[1023][1], samples[2047]);
    EXPECT_FALSE(capture::mixer::pcm_buffer(nullptr, samples, {}));
}

}  // namespace
