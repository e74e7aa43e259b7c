/*
 * Converts between platform sample buffers and the stereo float frames the mixer works on. decode
 * reads linear PCM of several widths and layouts, resample brings a block to 48 kHz, and
 * pcm_buffer packs mixed samples for output. The functions keep no state, so each block is handled
 * on its own.
 */
#include "capture/mixer_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/num.h"

namespace capture::mixer {

namespace {

// One sample of `bits` width at byte offset `at`, or 0 when it lies outside.
float sample(const std::vector<uint8_t>& buf, std::size_t index, uint32_t bits, bool is_float) {
    // Widths that are not whole bytes read as silence.
    const std::size_t width = bits / 8;
    if (width == 0 || bits % 8) return 0.0f;
    const std::size_t at = index * width;
    if (at + width > buf.size()) return 0.0f;
    const uint8_t* p = buf.data() + at;
    if (is_float) {
        if (bits == 32) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        if (bits == 64) {
            double d;
            std::memcpy(&d, p, 8);
            return static_cast<float>(d);
        }
        return 0.0f;
    }
    switch (bits) {
        case 16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return float(v) * (1.0f / 32768.0f);
        }
        case 24: {
            // The three little-endian bytes go into the top of the word, and the arithmetic shift
            // down then extends the sign. Bytes 00 00 80 become -8388608, which scales to -1.0.
            int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            return float(v) * (1.0f / 8388608.0f);
        }
        case 32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) * (1.0 / 2147483648.0));
        }
        default: return 0.0f;
    }
}

}  // namespace

std::optional<DecodedAudio> decode(const platform::SampleBuffer& buffer) {
    if (!buffer.format) return std::nullopt;
    const auto& f = *buffer.format;
    if (f.format_id != platform::kAudioFormatLinearPCM || buffer.samples == 0) return std::nullopt;
    std::size_t total = 0;
    for (const auto& b : buffer.buffers) total += b.size();
    if (buffer.buffers.empty() || total == 0) return std::nullopt;

    // At least 1, because the frame check below divides by it.
    const std::size_t step = std::max<uint32_t>(f.channels, 1);
    const bool is_float = f.flags & platform::kAudioFlagIsFloat;
    const bool planar = f.flags & platform::kAudioFlagIsNonInterleaved;
    const std::size_t width = f.bits_per_channel / 8;
    const std::size_t n = buffer.samples;
    // The bytes must hold the frames they claim; a short buffer is unreadable.
    if (width > 0) {
        if (planar) {
            for (const auto& b : buffer.buffers)
                if (b.size() / width < n) return std::nullopt;
        } else if (buffer.buffers[0].size() / width / step < n) {
            // Only whole frames count: 4096 bytes of 16-bit stereo hold 4096 / 2 / 2 = 1024.
            return std::nullopt;
        }
    }

    DecodedAudio out;
    out.start = buffer.pts.seconds();
    out.rate = f.sample_rate;
    out.frames.resize(n);
    const uint32_t bits = f.bits_per_channel;
    if (planar) {
        const auto& l = buffer.buffers[0];
        // A single plane feeds both sides; planes after the second are not mixed in.
        const auto& r = buffer.buffers.size() == 1 ? l : buffer.buffers[1];
        for (std::size_t i = 0; i < n; ++i) out.frames[i] = {sample(l, i, bits, is_float), sample(r, i, bits, is_float)};
    } else {
        const auto& b = buffer.buffers[0];
        // Mono is copied to both sides. With more than two channels the first two are used, and
        // step skips the rest.
        const bool mono = f.channels < 2;
        for (std::size_t i = 0; i < n; ++i) {
            const float left = sample(b, i * step, bits, is_float);
            out.frames[i] = {left, mono ? left : sample(b, i * step + 1, bits, is_float)};
        }
    }
    return out;
}

std::optional<platform::SampleBuffer> pcm_buffer(std::shared_ptr<const platform::AudioFormat> format,
                                                 std::vector<float> samples, platform::MediaTime start) {
    if (!format) return std::nullopt;
    platform::SampleBuffer out;
    out.format = std::move(format);
    out.pts = start;
    // samples holds left and right in turn, so 960 floats make 480 frames.
    out.samples = samples.size() / 2;
    out.buffers.emplace_back(samples.size() * sizeof(float));
    // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (!samples.empty()) std::memcpy(out.buffers[0].data(), samples.data(), samples.size() * sizeof(float));
    return out;
}

std::vector<Stereo> resample(std::vector<Stereo> in, double rate) {
    const std::size_t n = in.size();
    // Written as !(rate > 0) so that NaN is caught as well as zero and negative rates. Such
    // blocks, those within half a hertz of 48,000 and those too short to interpolate pass through
    // unchanged.
    if (!(rate > 0) || std::abs(rate - 48000.0) < 0.5 || n < 2) return in;
    // 441 frames at 44,100 Hz become 480, which cover the same 10 ms.
    const auto m = util::sat_round<std::size_t>(double(n) * 48000.0 / rate);
    std::vector<Stereo> out(m);
    for (std::size_t j = 0; j < m; ++j) {
        const double s = double(j) * rate / 48000.0;
        const std::size_t i0 = std::min(util::sat_cast<std::size_t>(std::floor(s)), n - 1);
        // Past the last input frame there is no neighbour, so the last one is held. In the
        // 441-frame case, output 479 falls at 440.08, and i0 and i1 are both 440.
        const std::size_t i1 = std::min(i0 + 1, n - 1);
        const float f = float(s - double(i0));
        for (int c = 0; c < 2; ++c) out[j][c] = in[i0][c] + (in[i1][c] - in[i0][c]) * f;
    }
    return out;
}

}  // namespace capture::mixer
