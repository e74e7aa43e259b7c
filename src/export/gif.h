// Animated GIF output. Only what changed is stored: each rendered frame is
// compared with what the viewer already sees in 32 × 32 tiles, and the
// bounding box of the changed tiles becomes the frame, unchanged pixels in it
// transparent. Every stored frame has its own 256-entry colour table (exact
// up to 255 colours, NeuQuant otherwise; entry 255 is the transparent one).
// Quantisation runs on worker threads while the caller keeps rendering;
// results are written strictly in frame order, unchanged frames folded into
// the delay of the frame before them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "project/export_settings.h"
#include "util/error.h"

namespace engine::scene {
class Scene;
}

namespace export_ {
class FramePump;
class Inputs;
}  // namespace export_

namespace export_::gif {

inline constexpr uint32_t kTile = 32;
inline constexpr uint8_t kTransparent = 255;

// One changed frame: RGBA rows of the rectangle at (left, top) of the output.
struct Delta {
    std::vector<uint8_t> rgba;
    uint16_t left = 0, top = 0, width = 0, height = 0;
};

// One frame as the GIF stores it.
struct Frame {
    std::array<uint8_t, 768> table{};  // 256 RGB entries
    std::vector<uint8_t> indices;      // one per pixel of the rectangle
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint8_t transparent = kTransparent;
    uint8_t disposal = 1;  // do not dispose
    uint16_t delay = 0;    // centiseconds, set by the writer
};

// The frame of a delta: its exact colours when the opaque pixels use at most
// 255, else a NeuQuant palette of 255 trained with `sample_factor`;
// transparent pixels get index 255.
Frame quantize(const Delta& delta, int sample_factor);

// Compares frames with the picture the viewer sees.
class Differ {
public:
    Differ(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    // The first frame whole; later, the changed tiles' bounding box (none when
    // no tile changed by more than 2 in red, green or blue). `rgba` holds
    // width × height pixels.
    std::optional<Delta> diff(std::span<const uint8_t> rgba);

private:
    uint32_t width_, height_;
    std::vector<uint8_t> reference_;
};

// NeuQuant's sample factor for a quality: 4 for "studio", else 10.
int sample_factor(project::model::Quality quality);
// Quantiser threads: 2 in light mode, else the processors less one (at least 2; 3 when unknown).
unsigned worker_count();

// Writes one GIF file from frames pushed in order.
class Encoder {
public:
    struct Options {
        uint32_t width = 0, height = 0;
        uint32_t fps = 30;
        bool loop = true;
        int sample_factor = 10;
        unsigned workers = 2;
    };
    // Creates (or truncates) the file and writes the header and, when
    // looping, the NETSCAPE2.0 extension. Errors: "GIF too large" (a side
    // above 65,535, before anything is created), "creating {}".
    static util::Result<std::unique_ptr<Encoder>> create(const std::filesystem::path& path, const Options& options);
    ~Encoder();  // an unfinished encoder stops its workers and deletes the file

    // Diffs the next frame (width × height RGBA pixels) and queues it for a
    // worker; blocks while 2 × workers frames wait. Writes the results that
    // are ready.
    util::Status push(std::span<const uint8_t> rgba);
    // Waits for every queued frame, writes the last one and closes the file.
    util::Status finish();
    // Stops the workers and deletes the file.
    void abandon();

    uint64_t pushed() const;
    struct Impl;

private:
    explicit Encoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The GIF branch of an export pass: renders n frames of the scene through
// the pump, encodes them to `path` and returns the number of frames consumed
// (n). Progress runs from 0 to 0.95; the cancel flag is read before every
// frame ("export cancelled" deletes the file).
util::Result<uint64_t> encode(const std::filesystem::path& path, const project::model::ExportSettings& settings,
                              engine::scene::Scene& scene, FramePump& pump, Inputs& inputs, uint64_t n,
                              const std::function<void(double)>& progress, const std::atomic<bool>& cancel);

}  // namespace export_::gif
