/*
 * Computes wallpapers and cursor images pixel by pixel, with no image files involved. A wallpaper
 * starts from a table row: the caller's thread works out the ribbon curves per column, then worker
 * threads fill separate bands of rows from one shared, read-only job. The cursor skins share one
 * painter that is given a function for the signed distance to the shape, negative inside, and
 * derives fill, outline and shadow from it. The touch cursor is painted directly from the distance
 * to a circle. Cursor colours are stored already multiplied by their alpha.
 */
#include "render/art.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>
#include <vector>

#include <unistd.h>

namespace render::art {

namespace {

// The order matters: the first row is the fallback for unknown ids, and a row's index sets the
// phase of its ribbons, so moving a row changes its picture. The order of the blobs counts too,
// since each is blended over the ones before it.
constexpr WallpaperRow kTable[] = {
    {"aurora", "Aurora", {16, 22, 58},
     {{{0.15f, 0.85f, 0.7f, {60, 214, 190}}, {0.85f, 0.15f, 0.75f, {118, 76, 255}},
       {0.55f, 0.65f, 0.6f, {40, 120, 255}}, {0.95f, 0.95f, 0.45f, {255, 120, 200}}}}},
    {"sunset", "Sunset", {60, 18, 60},
     {{{0.2f, 0.9f, 0.75f, {255, 140, 60}}, {0.8f, 0.6f, 0.7f, {255, 70, 120}},
       {0.5f, 1.1f, 0.6f, {255, 210, 120}}, {0.9f, 0.05f, 0.6f, {120, 50, 160}}}}},
    {"ocean", "Ocean", {6, 30, 60},
     {{{0.1f, 0.2f, 0.75f, {0, 160, 255}}, {0.9f, 0.9f, 0.7f, {0, 220, 200}},
       {0.6f, 0.4f, 0.6f, {30, 90, 200}}, {0.3f, 0.95f, 0.45f, {120, 200, 255}}}}},
    {"mint", "Mint", {210, 245, 230},
     {{{0.1f, 0.9f, 0.7f, {120, 230, 190}}, {0.9f, 0.1f, 0.7f, {170, 220, 255}},
       {0.6f, 0.6f, 0.6f, {250, 255, 220}}, {0.95f, 0.95f, 0.5f, {140, 255, 220}}}}},
    {"grape", "Grape", {28, 10, 48},
     {{{0.2f, 0.3f, 0.7f, {170, 60, 255}}, {0.8f, 0.8f, 0.7f, {255, 60, 180}},
       {0.9f, 0.1f, 0.6f, {80, 40, 200}}, {0.1f, 0.95f, 0.45f, {255, 150, 230}}}}},
    {"dawn", "Dawn", {250, 225, 215},
     {{{0.1f, 0.1f, 0.8f, {255, 180, 160}}, {0.9f, 0.8f, 0.8f, {200, 190, 255}},
       {0.5f, 0.95f, 0.6f, {255, 230, 180}}, {0.95f, 0.15f, 0.55f, {255, 200, 230}}}}},
    {"ember", "Ember", {30, 8, 8},
     {{{0.15f, 0.85f, 0.7f, {255, 90, 30}}, {0.85f, 0.25f, 0.65f, {255, 40, 60}},
       {0.55f, 0.55f, 0.5f, {255, 180, 60}}, {0.9f, 0.95f, 0.6f, {120, 20, 40}}}}},
    {"lagoon", "Lagoon", {10, 50, 50},
     {{{0.2f, 0.2f, 0.75f, {30, 200, 160}}, {0.85f, 0.75f, 0.7f, {20, 120, 200}},
       {0.6f, 0.15f, 0.5f, {160, 255, 210}}, {0.1f, 0.95f, 0.6f, {10, 80, 120}}}}},
    {"graphite", "Graphite", {28, 29, 33},
     {{{0.2f, 0.2f, 0.8f, {70, 72, 82}}, {0.85f, 0.85f, 0.8f, {45, 47, 55}},
       {0.7f, 0.2f, 0.5f, {95, 98, 110}}, {0.2f, 0.95f, 0.6f, {20, 20, 24}}}}},
    {"snow", "Snow", {236, 238, 243},
     {{{0.2f, 0.2f, 0.8f, {255, 255, 255}}, {0.85f, 0.85f, 0.8f, {214, 220, 232}},
       {0.7f, 0.2f, 0.5f, {245, 246, 250}}, {0.15f, 0.9f, 0.6f, {225, 230, 240}}}}},
};

constexpr float kTwoPi = 6.2831855f;

// The three ribbons where they cross one image column: centre line and half thickness, both as
// fractions of the image height.
struct Ribbon {
    float centre[3];
    float half[3];
};

// Everything one pixel needs apart from its own position.
struct WallpaperJob {
    // The pointers are borrowed from wallpaper_with_workers, which joins its threads before the
    // row, ribbons and pixels can go away.
    const WallpaperRow* row;
    float tone;  // streak tone T
    uint32_t width, height;
    const std::vector<Ribbon>* ribbons;
    uint8_t* out;
};

// Fills rows y_begin up to but not including y_end. It writes nothing outside them, so several
// calls can share one job without a lock.
void wallpaper_rows(const WallpaperJob& job, uint32_t y_begin, uint32_t y_end) {
    const float W = float(job.width), H = float(job.height);
    const float aspect = W / H;
    const auto& blobs = job.row->blobs;
    float radius2[4];
    for (int j = 0; j < 4; ++j) radius2[j] = blobs[size_t(j)].radius * blobs[size_t(j)].radius;
    for (uint32_t y = y_begin; y < y_end; ++y) {
        const float v = float(y) / H;
        // The noise is seeded from the row number alone, so a row looks the same whichever thread
        // draws it and however the image is split.
        uint32_t n = (y * 0x85EBCA6Bu) ^ 0x9E3779B9u;
        uint8_t* px = job.out + size_t(y) * job.width * 4;
        for (uint32_t x = 0; x < job.width; ++x, px += 4) {
            const float u = float(x) / W;
            float c[3] = {float(job.row->base.r), float(job.row->base.g), float(job.row->base.b)};
            for (int j = 0; j < 4; ++j) {
                const Blob& b = blobs[size_t(j)];
                // Scaling by the aspect ratio puts both distances in image heights, which keeps
                // the blobs round on a wide image.
                const float dx = (u - b.x) * aspect, dy = v - b.y;
                // The weight is 1 at the blob's centre and about 0.11 one radius away (e to the
                // power -2.2), so a blob fades out without an edge.
                const float w = std::exp(-2.2f * (dx * dx + dy * dy) / radius2[j]);
                c[0] = c[0] + (float(b.colour.r) - c[0]) * w;
                c[1] = c[1] + (float(b.colour.g) - c[1]) * w;
                c[2] = c[2] + (float(b.colour.b) - c[2]) * w;
            }
            const Ribbon& rb = (*job.ribbons)[x];
            for (int k = 0; k < 3; ++k) {
                const float off = v - rb.centre[k];
                // Coverage of the ribbon: the distance past its edge is turned into pixels, giving
                // 0.5 exactly on the edge and a ramp one pixel wide at any image size.
                const float band = std::clamp(0.5f - (std::abs(off) - rb.half[k]) * H, 0.0f, 1.0f);
                // A thin highlight along the upper edge. It peaks 2 pixels below that edge and
                // fades to nothing 2.5 pixels to either side.
                const float edge = std::clamp(1.0f - std::abs((off + rb.half[k]) * H - 2.0f) / 2.5f, 0.0f, 1.0f);
                if (band > 0.0f || edge > 0.0f) {
                    for (float& ch : c) {
                        // The streak tone goes on first at up to 16 percent, then white at up to
                        // 38 percent, so the highlight lies on top of the ribbon.
                        ch = ch + (job.tone - ch) * band * 0.16f;
                        ch = ch + (255.0f - ch) * edge * 0.38f;
                    }
                }
            }
            // One xorshift step per pixel. It must run for every pixel of the row, or the noise
            // after a skipped one would change.
            n ^= n << 13;
            n ^= n >> 17;
            n ^= n << 5;
            // Noise from -0.75 to +0.75 breaks up visible steps in the smooth gradients. The three
            // channels share one value, so it shifts brightness rather than tint.
            const float d = (float(n & 0xFF) / 255.0f - 0.5f) * 1.5f;
            for (int ch = 0; ch < 3; ++ch) px[ch] = uint8_t(std::clamp(c[ch] + d, 0.0f, 255.0f));
            px[3] = 255;
        }
    }
}

}  // namespace

std::span<const WallpaperRow> wallpaper_table() { return kTable; }

size_t wallpaper_index(std::string_view id) {
    for (size_t i = 0; i < std::size(kTable); ++i)
        if (kTable[i].id == id) return i;
    return 0;
}

unsigned wallpaper_workers() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot tell.
    if (n <= 0) return 4;
    return unsigned(std::min(n, 16L));
}

util::Result<Image> wallpaper(std::string_view id, uint32_t width, uint32_t height) {
    return wallpaper_with_workers(id, width, height, wallpaper_workers());
}

util::Result<Image> wallpaper_with_workers(std::string_view id, uint32_t width, uint32_t height, unsigned workers) {
    // At the limit itself the pixel buffer already takes 16384 × 16384 × 4 bytes, which is 1 GiB.
    if (width > kMaxWallpaperSide || height > kMaxWallpaperSide)
        return util::failf("a wallpaper of {}×{} pixels is larger than {} pixels a side", width, height,
                           kMaxWallpaperSide);
    Image img;
    img.width = width;
    img.height = height;
    // Must come before the divisions by width and height further down. The image keeps the
    // requested sides but holds no pixels.
    if (width == 0 || height == 0) return img;
    img.pixels.resize(size_t(width) * height * 4);

    const size_t index = wallpaper_index(id);
    const WallpaperRow& row = kTable[index];
    const float phase = float(index) * 0.37f;
    // Bright bases get black streaks and dark ones white: mint sums to 685 and gives 0, aurora
    // sums to 96 and gives 255.
    const float tone = int(row.base.r) + row.base.g + row.base.b > 480 ? 0.0f : 255.0f;

    // Ribbons depend on the column only.
    std::vector<Ribbon> ribbons(width);
    const float offsets[3] = {0.0f, 1.9f, 3.8f}, lines[3] = {0.22f, 0.5f, 0.78f};
    for (uint32_t x = 0; x < width; ++x) {
        const float t = float(x) / float(width);
        for (int k = 0; k < 3; ++k) {
            const float q = phase + offsets[k];
            // A slow wave plus a smaller, faster one around each ribbon's resting line; together
            // they move it by at most 0.125 of the height.
            ribbons[x].centre[k] = (0.09f * std::sin(kTwoPi * (q + 0.55f * t)) + lines[k]) +
                                   0.035f * std::sin(kTwoPi * (1.3f * q + 1.6f * t));
            // Stays between 0.03 and 0.08 of the height, so a ribbon never closes up or turns
            // inside out.
            ribbons[x].half[k] = 0.055f + 0.025f * std::sin(kTwoPi * (0.7f * q + 0.8f * t));
        }
    }

    // Declared outside the block below because the threads hold a reference to it until they are
    // joined.
    const WallpaperJob job{&row, tone, width, height, &ribbons, img.pixels.data()};
    // Comes before the division, which a worker count of 0 would break.
    workers = std::clamp(workers, 1u, 16u);
    // Rounded up so that the chunks cover every row: 1000 rows for 16 workers make 15 chunks of 63
    // rows and a last one of 55.
    const uint32_t chunk = std::max<uint32_t>((height + workers - 1) / workers, 1);
    {
        std::vector<std::jthread> threads;
        for (uint32_t y0 = 0; y0 < height; y0 += chunk) {
            const uint32_t y1 = y0 + std::min(chunk, height - y0);
            try {
                // The row limits are captured by value, since the loop moves on while the thread
                // runs.
                threads.emplace_back([&job, y0, y1] { wallpaper_rows(job, y0, y1); });
            } catch (const std::exception&) {
                // No thread to be had: this chunk is drawn here, the image stays whole.
                wallpaper_rows(job, y0, y1);
            }
        }
    }  // jthreads join here
    return img;
}

// ---------------------------------------------------------------- cursors

namespace {

constexpr double kGrid = 6.0;    // pixels per unit
constexpr double kMargin = 4.0;  // units around the shape

// Paints a black shape with a white outline and a soft shadow. The distance function works in
// shape units; the canvas adds the margin on all sides, so 126 × 168 pixels leave 13 × 20 units
// for the shape.
template <typename Dist>
Image draw_skin(uint32_t w, uint32_t h, double outline, Dist&& d) {
    Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (uint32_t i = 0; i < h; ++i) {
        for (uint32_t j = 0; j < w; ++j) {
            const double x = (j + 0.5) / kGrid - kMargin, y = (i + 0.5) / kGrid - kMargin;
            // Sampling 0.9 units higher moves the shadow down by that much. Everything within the
            // outline counts as distance 0 and gets the full 0.35.
            const double ds = std::max(d(x, y - 0.9) - outline, 0.0);
            const double shadow = 0.35 * std::exp(-(ds * ds) / 2.5);
            const double dist = d(x, y);
            // Outline and fill both fade over an eighth of a unit, three quarters of a pixel,
            // which smooths their edges.
            const double body = std::clamp((outline - dist) * 8.0 + 0.5, 0.0, 1.0);
            const double fill = std::clamp(0.5 - dist * 8.0, 0.0, 1.0);
            // Stacks fill over outline over shadow. Only the outline adds light, as fill and
            // shadow are black.
            const double alpha = (shadow * (1.0 - body) + body) * (1.0 - fill) + fill;
            const double grey = body * (1.0 - fill);
            uint8_t* p = &img.pixels[(size_t(i) * w + j) * 4];
            p[0] = p[1] = p[2] = uint8_t(std::clamp(grey * 255.0, 0.0, 255.0));
            p[3] = uint8_t(std::clamp(alpha * 255.0, 0.0, 255.0));
        }
    }
    return img;
}

// Distance to the nearest edge of the polygon, made negative when the point lies inside.
double arrow_distance(double x, double y) {
    // The tip is at 0, 0, which the hotspot in vector_cursor relies on. Neighbouring points must
    // differ, or the projection below divides by zero.
    static constexpr double pts[][2] = {{0, 0},     {0, 16.8},  {4.1, 12.9}, {6.9, 19.4},
                                        {9.3, 18.4}, {6.6, 12.0}, {12.2, 12.0}};
    constexpr size_t n = std::size(pts);
    double best = std::numeric_limits<double>::max();
    bool inside = false;
    for (size_t i = 0; i < n; ++i) {
        const double ax = pts[i][0], ay = pts[i][1];
        const double bx = pts[(i + 1) % n][0], by = pts[(i + 1) % n][1];
        const double ex = bx - ax, ey = by - ay;
        const double t = std::clamp(((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
        best = std::min(best, std::hypot(x - ax - t * ex, y - ay - t * ey));
        // Counts the edges crossed by a ray to the right; an odd count means inside. The first
        // test skips level edges, so by - ay is never 0, and counts a shared corner once.
        if ((y < ay) != (y < by) && x < ax + (y - ay) * (bx - ax) / (by - ay)) inside = !inside;
    }
    return inside ? -best : best;
}

double ibeam_distance(double x, double y) {
    const double ax = std::abs(x - 4.5);
    // The upright bar around x = 4.5: at its middle, 4.5, 9, this gives max(0, -8) - 0.7 = -0.7,
    // which is inside.
    const double stem = std::max(ax, std::abs(y - 9.0) - 8.0) - 0.7;
    const double top = std::max((std::max(ax, std::abs(y - 0.6)) - 2.6) + 2.0, std::abs(y - 0.6) - 0.6);
    const double bottom = std::max((std::max(ax, std::abs(y - 17.4)) - 2.6) + 2.0, std::abs(y - 17.4) - 0.6);
    // The smallest distance joins the parts into one shape.
    return std::min({stem, top, bottom});
}

}  // namespace

CursorArt vector_cursor(std::optional<std::string_view> name) {
    if (name && *name == "ibeam") return {draw_skin(102, 156, 1.2, ibeam_distance), {0.5, 0.5}, 1.0};
    // The arrow's tip sits 4 margin units × 6 pixels = 24 pixels from the left and the top.
    return {draw_skin(126, 168, 1.3, arrow_distance), {24.0 / 126.0, 24.0 / 168.0}, 1.4};
}

CursorArt touch_cursor() {
    Image img;
    img.width = img.height = 96;
    img.pixels.resize(96 * 96 * 4);
    for (uint32_t i = 0; i < 96; ++i) {
        for (uint32_t j = 0; j < 96; ++j) {
            const double dx = j + 0.5 - 48.0, dy = i + 0.5 - 48.0;
            // Pixels outside a circle of radius 30, negative within it.
            const double r = std::sqrt(dx * dx + dy * dy) - 30.0;
            const double fill = std::clamp(0.5 - r, 0.0, 1.0) * 0.45;
            // The ring is strongest at radius 28 and fades out 2 pixels to either side.
            const double ring = std::clamp(1.0 - std::abs(r + 2.0) * 0.5, 0.0, 1.0) * 0.9;
            const double alpha = std::min(fill + ring, 1.0);
            // Grey must not exceed alpha, because the colour is already multiplied by it. In the
            // plain disc fill is 0.45, which gives alpha 114 and grey 63.
            const double grey = std::min(fill * 0.55 + ring, alpha);
            uint8_t* p = &img.pixels[(size_t(i) * 96 + j) * 4];
            p[0] = p[1] = p[2] = uint8_t(std::clamp(grey * 255.0, 0.0, 255.0));
            p[3] = uint8_t(std::clamp(alpha * 255.0, 0.0, 255.0));
        }
    }
    return {std::move(img), {0.5, 0.5}, 1.4};
}

}  // namespace render::art
