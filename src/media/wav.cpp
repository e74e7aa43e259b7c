/*
 * Writes float samples as a 16-bit PCM WAV file. write_wav views its stereo frames as one flat
 * span for write_wav_samples, which sends the header and then each converted sample through Out, a
 * buffer in front of the descriptor. The header comes first and is not revisited, so its sizes are
 * computed from the span beforehand.
 */
#include "media/wav.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/num.h"

namespace app::player {

namespace {

// Buffered writes straight to a descriptor, remembering the first error.
class Out {
public:
    explicit Out(int fd) : fd_(fd) {}
    void put(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        // Flushing as soon as the buffer is full keeps used_ below its size, so take is at least 1
        // on each pass.
        while (n > 0) {
            const size_t take = std::min(n, sizeof buf_ - used_);
            std::memcpy(buf_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == sizeof buf_) flush();
        }
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        put(b, 4);
    }
    void u16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        put(b, 2);
    }
    // Carries on after short writes and EINTR. The buffer is emptied even after an error, so put
    // can continue without overrunning it.
    void flush() {
        size_t off = 0;
        while (off < used_ && err_ == 0) {
            const ssize_t w = ::write(fd_, buf_ + off, used_ - off);
            if (w < 0) {
                if (errno != EINTR) err_ = errno;
                continue;
            }
            off += size_t(w);
        }
        used_ = 0;
    }
    int error() const { return err_; }

private:
    int fd_;
    uint8_t buf_[8192];
    size_t used_ = 0;
    int err_ = 0;
};

// 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5, cut to 16383. NaN is tested first
// because clamp would let it through.
int16_t to_pcm(float x) {
    if (std::isnan(x)) return 0;
    const float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return util::sat_cast<int16_t>(c);
}

}  // namespace

util::Status write_wav(const std::filesystem::path& path, const std::vector<std::array<float, 2>>& frames) {
    static_assert(sizeof(std::array<float, 2>) == 2 * sizeof(float));
    return write_wav_samples(path, std::span<const float>(frames.empty() ? nullptr : frames.front().data(), frames.size() * 2),
                             2, 48000);
}

util::Status write_wav_samples(const std::filesystem::path& path, std::span<const float> samples, uint16_t channels,
                               uint32_t rate) {
    const std::string context = "writing " + path.string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return util::fail(util::os_error(errno).context(context));

    const auto data_size = uint32_t(uint64_t(samples.size()) * 2);  // wraps, as the header field does
    const uint16_t block = uint16_t(2 * channels);
    Out out(fd);
    out.put("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36.
    out.u32(36 + data_size);
    out.put("WAVEfmt ", 8);
    out.u32(16);
    out.u16(1);  // PCM
    out.u16(channels);
    out.u32(rate);
    // Stereo at 48000 has 4-byte blocks, so 192000 bytes per second.
    out.u32(rate * block);  // byte rate
    out.u16(block);         // block align
    out.u16(16);            // bits per sample
    out.put("data", 4);
    out.u32(data_size);
    for (const float x : samples) {
        out.u16(uint16_t(to_pcm(x)));
        if (out.error()) break;
    }
    out.flush();
    const int err = out.error();
    // Closing can report a write error too, but an earlier one takes precedence.
    if (::close(fd) != 0 && err == 0) return util::fail(util::os_error(errno).context(context));
    if (err != 0) return util::fail(util::os_error(err).context(context));
    return {};
}

}  // namespace app::player
