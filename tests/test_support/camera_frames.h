// Recorded camera frames for the fake V4L2 device (platform/v4l2_fake.h),
// made with ffmpeg's test source: raw YUYV or NV12 payloads, and Motion-JPEG
// frames (optionally without their Huffman tables, as many cameras send
// them), plus ffmpeg's own BGRA conversion of the same frames to compare with.
//
//   test_support::TempDir dir;
//   auto yuyv = test_support::camera_frames(dir.path(), "yuyv422", 1280, 720, 30);
//   auto jpegs = test_support::camera_frames(dir.path(), "mjpeg", 1280, 720, 30);
//   auto ref = test_support::ffmpeg_bgra(dir.path(), "mjpeg", jpegs, 1280, 720);
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/pulse.h"

namespace test_support {

using Frames = std::vector<std::vector<uint8_t>>;

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_bytes(const std::filesystem::path& p, const Frames& frames) {
    std::ofstream f(p, std::ios::binary);
    for (const auto& fr : frames) f.write(reinterpret_cast<const char*>(fr.data()), std::streamsize(fr.size()));
}

// Splits a Motion-JPEG stream into its images (SOI ... EOI).
inline Frames split_jpegs(const std::vector<uint8_t>& s) {
    Frames out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            out.emplace_back(s.begin() + std::ptrdiff_t(start), s.begin() + std::ptrdiff_t(i + 2));
            start = i + 2;
            ++i;
        }
    }
    return out;
}

// The same JPEG without its Huffman-table (DHT) segments.
inline std::vector<uint8_t> strip_huffman_tables(const std::vector<uint8_t>& j) {
    std::vector<uint8_t> out(j.begin(), j.begin() + 2);
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF) {
        const uint8_t m = j[i + 1];
        if (m == 0xDA) break;  // the scan and everything after it stays
        const std::size_t len = std::size_t(j[i + 2]) << 8 | j[i + 3];
        if (m != 0xC4) out.insert(out.end(), j.begin() + std::ptrdiff_t(i), j.begin() + std::ptrdiff_t(i + 2 + len));
        i += 2 + len;
    }
    out.insert(out.end(), j.begin() + std::ptrdiff_t(i), j.end());
    return out;
}

// `count` frames of ffmpeg's testsrc2 at w × h: "yuyv422" or "nv12" raw
// payloads, or "mjpeg" images (4:2:2, the standard Huffman tables).
inline Frames camera_frames(const std::filesystem::path& dir, const std::string& format, uint32_t w, uint32_t h,
                            uint32_t count) {
    const auto out = dir / ("frames-" + format + "-" + std::to_string(w) + "x" + std::to_string(h) + ".raw");
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30",
                                  "-frames:v", std::to_string(count)};
    if (format == "mjpeg")
        argv.insert(argv.end(), {"-pix_fmt", "yuvj422p", "-c:v", "mjpeg", "-q:v", "3", "-huffman", "default", "-f", "mjpeg"});
    else
        argv.insert(argv.end(), {"-pix_fmt", format, "-f", "rawvideo"});
    argv.push_back(out.string());
    if (wait_child(spawn(argv, environment_with({}))) != 0) return {};
    const auto bytes = read_bytes(out);
    if (format == "mjpeg") return split_jpegs(bytes);
    const std::size_t frame = format == "nv12" ? std::size_t(w) * h * 3 / 2 : std::size_t(w) * h * 2;
    Frames frames;
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frame));
    return frames;
}

// ffmpeg's BGRA conversion of the frames, w × h × 4 bytes each (the camera
// size; "mjpeg" frames are decoded by ffmpeg's own decoder).
inline Frames ffmpeg_bgra(const std::filesystem::path& dir, const std::string& format, const Frames& frames,
                          uint32_t w, uint32_t h) {
    const auto in = dir / "ref-in.raw", out = dir / "ref-out.raw";
    write_bytes(in, frames);
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    if (format == "mjpeg") argv.insert(argv.end(), {"-f", "mjpeg"});
    else argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", format, "-s", std::to_string(w) + "x" + std::to_string(h)});
    argv.insert(argv.end(), {"-i", in.string(), "-pix_fmt", "bgra", "-f", "rawvideo", out.string()});
    if (wait_child(spawn(argv, environment_with({}))) != 0) return {};
    const auto bytes = read_bytes(out);
    const std::size_t frame = std::size_t(w) * h * 4;
    Frames ref;
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame)
        ref.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + frame));
    return ref;
}

}  // namespace test_support
