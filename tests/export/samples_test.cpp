#include "export/samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "media/audio.h"
#include "media/wav.h"
#include "test_support/temp_dir.h"

namespace {

using export_::samples::Bytes;
using project::model::KeySound;
namespace samples = export_::samples;

// A WAV of 16-bit mono values with an optional chunk before "data".
std::string wav_of(const std::vector<int16_t>& values, bool with_data = true, std::string extra_id = "",
                   uint32_t extra_size = 0) {
    std::string b = "RIFF";
    b.append(4, '\0');
    b += "WAVE";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    };
    if (!extra_id.empty()) {
        b += extra_id;
        u32(extra_size);
        b.append(extra_size + (extra_size & 1), 'x');
    }
    if (with_data) {
        b += "data";
        u32(uint32_t(values.size() * 2));
        for (int16_t v : values) {
            b.push_back(char(uint16_t(v) & 0xFF));
            b.push_back(char(uint16_t(v) >> 8));
        }
    }
    return b;
}

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The samples of one file, untrimmed, from its data chunk.
std::size_t data_samples(Bytes wav) {
    for (std::size_t pos = 12; pos + 8 <= wav.size();) {
        uint32_t size;
        std::memcpy(&size, wav.data() + pos + 4, 4);
        if (std::memcmp(wav.data() + pos, "data", 4) == 0) return size / 2;
        pos += 8 + size + (size & 1);
    }
    return 0;
}

TEST(KeySamples, EmbeddedFilesHaveThePackLayout) {
    for (Bytes b : samples::pack_samples::OFFICE) EXPECT_EQ(data_samples(b), 12000u);
    std::size_t lo = SIZE_MAX, hi = 0;
    for (Bytes b : samples::pack_samples::TACTILE) {
        lo = std::min(lo, data_samples(b));
        hi = std::max(hi, data_samples(b));
    }
    EXPECT_EQ(lo, 6818u);
    EXPECT_EQ(hi, 12295u);
    EXPECT_EQ(data_samples(samples::tactile_enter), 8772u);
    EXPECT_EQ(data_samples(samples::tactile_backspace), 10592u);
    // RIFF/WAVE, PCM mono 48 kHz 16-bit, a filler chunk before the data.
    const Bytes b = samples::pack_samples::OFFICE[0];
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(std::memcmp(b.data() + 36, "FLLR", 4), 0);
    uint16_t fmt[2];
    uint32_t rate;
    std::memcpy(fmt, b.data() + 20, 4);
    std::memcpy(&rate, b.data() + 24, 4);
    EXPECT_EQ(fmt[0], 1);
    EXPECT_EQ(fmt[1], 1);
    EXPECT_EQ(rate, 48000u);
}

TEST(KeySamples, PressDecodesAndTrims) {
    // Quiet until index 100: starts 8 before the first loud value.
    std::vector<int16_t> v(1000, 0);
    v[100] = 16000;
    v[200] = 100;  // above 0.001 (33 steps), below 0.02
    auto s = samples::press(bytes_of(wav_of(v)));
    ASSERT_EQ(s.size(), std::size_t(200 + 384 - 92));
    EXPECT_FLOAT_EQ(s[8], 16000.0f / 32768.0f);

    // A loud value at index 5 keeps everything from 0; the end is cut at n.
    std::vector<int16_t> w(300, 0);
    w[5] = -20000;
    w[299] = 1000;
    s = samples::press(bytes_of(wav_of(w, true, "FLLR", 33)));  // odd chunk: padded
    ASSERT_EQ(s.size(), 300u);
    EXPECT_FLOAT_EQ(s[5], -20000.0f / 32768.0f);

    // A long, still sounding sample is cut to 300 ms.
    std::vector<int16_t> loud(20000, 10000);
    EXPECT_EQ(samples::press(bytes_of(wav_of(loud))).size(), 14400u);

    // Never loud: nothing to trim.
    EXPECT_EQ(samples::press(bytes_of(wav_of(std::vector<int16_t>(50, 1)))).size(), 50u);
}

TEST(KeySamples, PressWithoutDataIsEmpty) {
    EXPECT_TRUE(samples::press(bytes_of(wav_of({1, 2, 3}, false, "LIST", 8))).empty());
    EXPECT_TRUE(samples::press(bytes_of(std::string("RIFF\0\0\0\0WAVEdat", 15))).empty());
    EXPECT_TRUE(samples::press({}).empty());
}

TEST(KeySamples, KeyRatesGainsAndChoices) {
    EXPECT_EQ(samples::lowbias32(1), 0x688990C0u);
    EXPECT_EQ(samples::lowbias32(36), 0x606DC98Bu);
    const auto office3 = samples::press(samples::pack_samples::OFFICE[3]);
    const auto enter = samples::press(samples::tactile_enter);
    const auto back = samples::press(samples::tactile_backspace);
    ASSERT_FALSE(office3.empty());
    struct Case {
        KeySound kind;
        uint16_t code;
        const std::vector<float>* sample;
        float rate, gain;
    };
    const Case cases[] = {
        {KeySound::Office, 36, &office3, 0.93f, 1.15f},  {KeySound::Office, 76, &office3, 0.93f, 1.15f},
        {KeySound::Office, 49, &office3, 0.86f, 1.3f},   {KeySound::Office, 51, &office3, 1.06f, 1.08f},
        {KeySound::Tactile, 36, &enter, 0.93f, 1.15f},   {KeySound::Tactile, 49, &enter, 0.86f, 1.3f},
        {KeySound::Tactile, 117, &back, 1.06f, 1.08f},
    };
    for (const auto& c : cases) {
        const auto k = samples::key(c.kind, c.code);
        const auto m = std::size_t(std::floor(float(c.sample->size()) / c.rate));
        ASSERT_EQ(k.size(), m) << c.code;
        EXPECT_FLOAT_EQ(k[0][0], (*c.sample)[0] * c.gain) << c.code;
        EXPECT_EQ(k[10][0], k[10][1]);
    }
    // Space is about 1/0.86 times as long as its sample.
    EXPECT_NEAR(double(samples::key(KeySound::Tactile, 49).size()) / double(enter.size()), 1.0 / 0.86, 0.001);

    // Ordinary keys: pack entry h mod size, gain 0.94 + 0.06 × ((h >> 8) mod 3), rate 1.
    for (uint16_t code : {0, 1, 8, 12, 45}) {
        const uint32_t h = samples::lowbias32(code);
        const auto office = samples::press(samples::pack_samples::OFFICE[h % 16]);
        const auto tactile = samples::press(samples::pack_samples::TACTILE[h % 12]);
        const float gain = 0.94f + 0.06f * float((h >> 8) % 3);
        const auto ko = samples::key(KeySound::Office, code);
        const auto kt = samples::key(KeySound::Tactile, code);
        ASSERT_EQ(ko.size(), office.size());
        ASSERT_EQ(kt.size(), tactile.size());
        for (std::size_t i = 0; i < ko.size(); i += 97) EXPECT_FLOAT_EQ(ko[i][0], office[i] * gain);
        EXPECT_EQ(ko, samples::key(KeySound::Office, code));
    }
}

// A radix-2 FFT, enough to look at the spectrum of one key press.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / double(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Writes every key press of both packs into one WAV (a quarter second apart),
// reads it back as a listener's player would, and checks each press: most of
// its energy above 1 kHz, a sharp attack, and silence within 100 ms.
TEST(KeySamples, SynthesisedPacksSoundLikeKeyPresses) {
    test_support::TempDir dir;
    std::vector<std::vector<float>> presses;
    for (Bytes b : samples::pack_samples::OFFICE) presses.push_back(samples::press(b));
    for (Bytes b : samples::pack_samples::TACTILE) presses.push_back(samples::press(b));
    presses.push_back(samples::press(samples::tactile_enter));
    presses.push_back(samples::press(samples::tactile_backspace));

    constexpr std::size_t kGap = 12000;
    media::StereoFrames all(presses.size() * kGap, {0.0f, 0.0f});
    for (std::size_t p = 0; p < presses.size(); ++p)
        for (std::size_t i = 0; i < presses[p].size() && i < kGap; ++i)
            all[p * kGap + i] = {presses[p][i], presses[p][i]};
    const auto wav = dir.path() / "keys.wav";
    ASSERT_TRUE(app::player::write_wav(wav, all));
    const auto back = media::read_audio(wav, 0);
    ASSERT_TRUE(back) << back.error().joined();
    ASSERT_GE(back->size(), all.size());

    for (std::size_t p = 0; p < presses.size(); ++p) {
        SCOPED_TRACE(p);
        std::vector<double> x(kGap);
        for (std::size_t i = 0; i < kGap; ++i) x[i] = (*back)[p * kGap + i][0];
        // Envelope: the peak comes early, and 100 ms after the onset the
        // sound is at least 40 dB down.
        std::size_t onset = 0, peak_at = 0;
        double peak = 0;
        for (std::size_t i = 0; i < kGap; ++i)
            if (std::abs(x[i]) > peak) peak = std::abs(x[peak_at = i]);
        while (onset < kGap && std::abs(x[onset]) < 0.02) ++onset;
        ASSERT_GT(peak, 0.3);
        EXPECT_LT(peak_at - onset, 48u * 25);  // loudest within 25 ms
        double late = 0;
        for (std::size_t i = onset + 4800; i < kGap; ++i) late = std::max(late, std::abs(x[i]));
        EXPECT_LT(late, peak * 0.01);

        // Spectrum of the first 4096 samples from the onset.
        std::vector<std::complex<double>> a(4096);
        for (std::size_t i = 0; i < a.size() && onset + i < kGap; ++i) a[i] = x[onset + i];
        fft(a);
        double low = 0, high = 0;
        for (std::size_t k = 1; k < a.size() / 2; ++k) {
            const double hz = double(k) * 48000.0 / double(a.size());
            (hz < 1000 ? low : high) += std::norm(a[k]);
        }
        EXPECT_GT(high / (low + high), 0.75);
    }
}

}  // namespace
