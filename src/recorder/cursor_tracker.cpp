/*
 * Turns repeated looks at the pointer into a list of distinct images. Each sample is hashed and
 * looked up among the hashes already seen; an unknown one is recorded and, where possible, written
 * as a PNG. The constructor hashes the theme's images with the same function, so a live image gets
 * its standard name by a map lookup.
 */
#include "recorder/cursor_tracker.h"

#include <fmt/format.h>

#include <algorithm>

#include "render/png_write.h"

namespace recorder::input {

std::optional<uint64_t> image_hash(const platform::CursorImage& image) {
    // The product is taken in size_t so that large sizes do not wrap at 32 bits. An image of 0 × 0
    // without pixels passes and gets a hash, though save_png refuses it.
    if (image.argb.size() != std::size_t(image.width) * image.height) return std::nullopt;
    // FNV-1a over width, height and the pixels, each as 4 little-endian bytes.
    uint64_t h = 0xcbf29ce484222325ull;
    auto feed = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    };
    feed(image.width);
    feed(image.height);
    for (uint32_t p : image.argb) feed(p);
    return h;
}

bool save_png(const platform::CursorImage& image, const std::filesystem::path& path) {
    if (image.width == 0 || image.height == 0 || image.argb.size() != std::size_t(image.width) * image.height)
        return false;
    return render::write_png(path, image.width, image.height, platform::unpremultiplied_rgba(image)).has_value();
}

const std::vector<StandardCursor>& standard_cursors() {
    static const std::vector<StandardCursor> table = {
        {"arrow", {"left_ptr", "default", "top_left_arrow"}},
        {"ibeam", {"xterm", "text"}},
        {"pointing-hand", {"hand2", "pointer"}},
        {"closed-hand", {"grabbing", "closedhand"}},
        {"open-hand", {"grab", "openhand"}},
        {"crosshair", {"crosshair", "cross"}},
        {"resize-left-right", {"sb_h_double_arrow", "ew-resize", "h_double_arrow"}},
        {"resize-up-down", {"sb_v_double_arrow", "ns-resize", "v_double_arrow"}},
        {"not-allowed", {"not-allowed", "crossed_circle", "forbidden"}},
    };
    return table;
}

CursorTracker::CursorTracker(std::filesystem::path dir, Current current, Theme theme)
    : dir_(std::move(dir)), read_(std::move(current)) {
    // Without a theme the map stays empty and records carry no system name.
    if (!theme) return;
    // A later row with the same image takes the name over.
    for (const auto& row : standard_cursors())
        for (const char* x_name : row.x_names)
            if (auto img = theme(x_name))
                if (auto h = image_hash(*img)) standard_[*h] = row.name;
}

void CursorTracker::sample() {
    if (!read_) return;
    auto img = read_();
    if (!img) return;
    auto h = image_hash(*img);
    if (!h) return;
    // Images A, B, A give the ids 0, 1, 0 and two records.
    if (auto it = seen_.find(*h); it != seen_.end()) {
        current_ = it->second;
        return;
    }
    const auto id = uint32_t(images_.size());
    project::recording::CursorImage rec;
    rec.id = id;
    const std::string file = fmt::format("cursor-{}.png", id);
    // A failed write leaves the record without a file; its hash is still remembered, so the write
    // is not tried again.
    if (save_png(*img, dir_ / file)) rec.file = file;
    if (auto it = standard_.find(*h); it != standard_.end()) rec.system = it->second;
    const double w = img->width, hgt = img->height;
    // The hotspot is a fraction of the size: 8 of 32 pixels gives 0.25. The max keeps a zero size
    // from dividing by zero.
    rec.hotspot = {img->xhot / std::max(w, 1.0), img->yhot / std::max(hgt, 1.0)};
    rec.size = {w, hgt};
    images_.push_back(std::move(rec));
    seen_[*h] = id;
    current_ = id;
}

}  // namespace recorder::input
