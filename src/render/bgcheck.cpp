/*
 * Measures whether a series of background edits is visible, by rendering one style again and again
 * and counting the pixels that differ between neighbouring frames. run() prepares the style with
 * base(), renders it once, then lets the entries of steps() edit that same style in turn and
 * passes each new frame and the one before it to changed(). The edits add up, so the order of the
 * table matters: a step starts from whatever the earlier ones left behind. checkerboard() stands
 * apart and only writes a picture.
 */
#include "render/bgcheck.h"

#include <cmath>
#include <cstdlib>

#include "render/art.h"
#include "render/png_write.h"

namespace render::bgcheck {

using project::model::Background;
using project::model::Color;

util::Status checkerboard(const std::filesystem::path& path) {
    constexpr uint32_t w = 320, h = 200;
    std::vector<uint8_t> px;
    px.reserve(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            bool amber = ((x / 20) + (y / 20)) % 2 == 0;
            if (amber) px.insert(px.end(), {240, 200, 40, 255});
            else px.insert(px.end(), {20, 60, 200, 255});
        }
    return write_png(path, w, h, px);
}

project::model::Style base(const project::model::Style& style) {
    project::model::Style s = style;
    if (std::holds_alternative<project::model::Aspect::Auto>(s.aspect.v))
        s.aspect.v = project::model::Aspect::Ratio{16, 10};
    s.background.v = Background::Wallpaper{"aurora"};
    s.background_blur = 0;
    // Steps without whole_frame look only at the edge of the frame, so some padding is needed for
    // the background to show there.
    if (!(s.padding > 0)) s.padding = 8;
    return s;
}

std::vector<Step> steps(const std::string& image_path) {
    std::vector<Step> out;
    auto table = art::wallpaper_table();
    // Starts at 1, so the first table entry gets no step. The 13 steps after the loop are fixed;
    // the 22 promised in the header therefore need a table of ten entries.
    for (size_t i = 1; i < table.size(); ++i) {
        std::string id(table[i].id);
        out.push_back({fmt::format("wallpaper {}", table[i].name),
                       [id](project::model::Style& s) { s.background.v = Background::Wallpaper{id}; }, 0.3, 30,
                       false});
    }
    out.push_back({"wallpaper blur", [](project::model::Style& s) { s.background_blur = 40; }, 0.02, 12, false});
    out.push_back({"wallpaper unblurred", [](project::model::Style& s) { s.background_blur = 0; }, 0.02, 12, false});
    auto warm = std::vector<project::model::GradientStop>{{Color::rgba(255, 120, 80), 0}, {Color::rgba(130, 70, 220), 1}};
    auto cool = std::vector<project::model::GradientStop>{{Color::rgba(40, 160, 255), 0}, {Color::rgba(20, 220, 190), 1}};
    out.push_back({"gradient", [warm](project::model::Style& s) { s.background.v = Background::Gradient{135, warm}; },
                   0.5, 30, false});
    // Same stops as the step before, turned by 180 degrees (135 to 315), so only the direction can
    // account for the difference.
    out.push_back({"gradient angle",
                   [warm](project::model::Style& s) { s.background.v = Background::Gradient{315, warm}; }, 0.3, 30,
                   false});
    out.push_back({"gradient colours",
                   [cool](project::model::Style& s) { s.background.v = Background::Gradient{315, cool}; }, 0.5, 30,
                   false});
    out.push_back({"colour",
                   [](project::model::Style& s) { s.background.v = Background::Color{Color::rgba(52, 120, 246)}; },
                   0.5, 30, false});
    // Both frames are flat here: the colours differ by 168 + 80 + 206 = 454, far above the
    // tolerance of 30, so nearly the whole border has to change.
    out.push_back({"another colour",
                   [](project::model::Style& s) { s.background.v = Background::Color{Color::rgba(220, 40, 40)}; },
                   0.95, 30, false});
    out.push_back({"image", [image_path](project::model::Style& s) { s.background.v = Background::Image{image_path}; },
                   0.9, 30, false});
    out.push_back({"image blur", [](project::model::Style& s) { s.background_blur = 30; }, 0.2, 30, false});
    // Also clears the blur left by the image step, and the corners and shadow, so that the
    // roundness and shadow steps below start from none.
    out.push_back({"plain backdrop",
                   [](project::model::Style& s) {
                       s.background.v = Background::Color{Color::rgba(70, 150, 230)};
                       s.background_blur = 0;
                       s.corner_radius = 0;
                       s.shadow.intensity = 0;
                   },
                   0.9, 30, false});
    out.push_back({"padding", [](project::model::Style& s) { s.padding += 15; }, 0.1, 30, true});
    out.push_back({"roundness", [](project::model::Style& s) { s.corner_radius = 40; }, 0.0004, 30, true});
    out.push_back({"shadow",
                   [](project::model::Style& s) {
                       s.shadow.intensity = 1;
                       s.shadow.blur = 40;
                   },
                   0.02, 12, true});
    return out;
}

util::Result<double> changed(const Image& current, const Image& previous, bool whole_frame, uint32_t tolerance) {
    if (current.width != previous.width || current.height != previous.height)
        return util::failf("frames of different sizes ({}×{} and {}×{})", current.width, current.height,
                           previous.width, previous.height);
    const uint64_t w = current.width, h = current.height;
    if (h == 0 || w == 0) return 0.0;
    if (current.pixels.size() < w * h * 4 || previous.pixels.size() < w * h * 4)
        return util::fail("a frame has fewer pixels than its size says");
    // The border band is 3% of the shorter side, rounded up: a 1920 × 1080 frame gives ceil(32.4)
    // = 33 pixels on each edge.
    double mf = std::ceil(double(std::min(w, h)) * 0.03);
    uint64_t m = uint64_t(std::clamp(mf, 0.0, 4294967295.0));
    uint64_t compared = 0, differ = 0;
    auto visit = [&](uint64_t x, uint64_t y) {
        size_t i = size_t((y * w + x) * 4);
        uint32_t d = 0;
        for (int c = 0; c < 3; ++c) d += uint32_t(std::abs(int(current.pixels[i + c]) - int(previous.pixels[i + c])));
        ++compared;
        differ += d > tolerance;
    };
    for (uint64_t y = 0; y < h; ++y) {
        if (whole_frame || y < m || y + m >= h) {
            for (uint64_t x = 0; x < w; ++x) visit(x, y);
        } else {
            for (uint64_t x = 0; x < std::min(m, w); ++x) visit(x, y);
            // Starting no further left than m keeps narrow frames from counting a pixel twice;
            // with w = 1 and m = 1 this loop does nothing.
            for (uint64_t x = std::max(m, w > m ? w - m : 0); x < w; ++x) visit(x, y);
        }
    }
    return double(differ) / double(std::max<uint64_t>(compared, 1));
}

// An error on the way drops the outcomes gathered so far. A step that changes too little is no
// error: it is recorded, and the caller asks passed().
util::Result<std::vector<Outcome>> run(const project::model::Style& given, const std::string& image_path,
                                       const RenderFn& render) {
    project::model::Style style = base(given);
    Image previous = TRY(render(style));
    std::vector<Outcome> outcomes;
    for (auto& step : steps(image_path)) {
        step.apply(style);
        Image current = TRY(render(style));
        double fraction = TRY(changed(current, previous, step.whole_frame, step.tolerance));
        outcomes.push_back({step.label, fraction, step.needs});
        previous = std::move(current);
    }
    return outcomes;
}

}  // namespace render::bgcheck
