// Helpers for media tests: a private temporary folder, running ffmpeg and
// ffprobe, and writing small test movies with our own writer.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "media/writer.h"

#include "test_support/run_command.h"

namespace mediatest {

namespace fs = std::filesystem;

inline fs::path temp_dir(const char* tag) {
    std::string templ = (fs::temp_directory_path() / (std::string("vellamor-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) std::abort();
    return templ;
}

// Runs a program with arguments (no shell); returns its exit code and standard output.
inline std::pair<int, std::string> run(const std::vector<std::string>& argv) { return test_support::run_command(argv); }

// ffprobe's stream entries, one map per stream in file order.
inline std::vector<std::map<std::string, std::string>> probe_streams(const fs::path& file) {
    auto [rc, out] = run({"ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name,profile,time_base,nb_frames,duration,color_primaries,"
                          "color_transfer,color_space,sample_rate,channels,width,height,codec_tag_string",
                          "-of", "compact=p=0:nk=0", file.string()});
    std::vector<std::map<std::string, std::string>> streams;
    if (rc != 0) return streams;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::map<std::string, std::string> m;
        std::size_t p = 0;
        while (p <= line.size()) {
            std::size_t q = line.find('|', p);
            if (q == std::string::npos) q = line.size();
            auto kv = line.substr(p, q - p);
            if (auto eq = kv.find('='); eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
            p = q + 1;
        }
        streams.push_back(m);
    }
    return streams;
}

// Frame i shows its index: the left half (i % 32) * 8, the right half (i / 32) * 8 in every channel.
inline void paint(platform::PixelBuffer& b, uint64_t i) {
    const uint8_t lo = uint8_t((i % 32) * 8), hi = uint8_t((i / 32 % 32) * 8);
    for (uint32_t y = 0; y < b.height(); ++y) {
        uint8_t* row = b.data() + y * b.stride();
        for (uint32_t x = 0; x < b.width(); ++x) {
            const uint8_t v = x < b.width() / 2 ? lo : hi;
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
}

// The index a painted frame shows (reading the green channel at the middle of each half).
inline long painted_index(std::span<const uint8_t> bytes, uint32_t width, uint32_t height, std::size_t stride) {
    const uint8_t* row = bytes.data() + std::size_t(height / 2) * stride;
    const long lo = std::lround(row[(width / 4) * 4 + 1] / 8.0);
    const long hi = std::lround(row[(3 * width / 4) * 4 + 1] / 8.0);
    return hi * 32 + lo;
}

inline std::vector<std::array<float, 2>> sine(double freq, double amp, std::size_t frames) {
    std::vector<std::array<float, 2>> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / 48000.0));
        out[i] = {v, v};
    }
    return out;
}

// Writes `frames` painted frames (and the soundtrack, when given) with our writer.
inline util::Status write_movie(const fs::path& path, media::writer::Codec codec, uint32_t w, uint32_t h, uint32_t fps,
                                uint64_t frames, std::shared_ptr<const std::vector<std::array<float, 2>>> audio) {
    media::writer::WriterConfig cfg;
    cfg.bitrate = uint64_t(w) * h * fps;
    cfg.quality = 0.9;
    cfg.width = w;
    cfg.height = h;
    cfg.fps = fps;
    cfg.audio = audio != nullptr;
    cfg.codec = codec;
    auto writer = TRY(media::writer::MovieWriter::create(path, cfg));
    if (audio) writer.set_audio(audio);
    for (uint64_t i = 0; i < frames; ++i) {
        auto buf = TRY(writer.buffer());
        paint(buf, i);
        TRY(writer.push_frame(buf));
    }
    return std::move(writer).finish();
}

}  // namespace mediatest
