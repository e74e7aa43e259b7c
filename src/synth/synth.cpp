/*
 * Draws the frames of an imitation application window and scripts the pointer, keys and words that
 * go with them, then stores both as a package. Rectangles and pointer waypoints share one
 * coordinate system, design units on a screen 1080 units high, scaled to pixels by height / 1080.
 * The two package functions build the recording first and pass it to write, which encodes the
 * video, then saves the logs and creates the project last. add_tone works afterwards, on a package
 * that can already be loaded. Calls share nothing but constant tables.
 */
#include "synth/synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "media/wav.h"
#include "media/writer.h"
#include "project/json_file.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/project.h"
#include "util/num.h"

namespace synth {

namespace {

namespace fs = std::filesystem;
using project::recording::CursorImage;
using project::recording::KeyEvent;
using project::recording::MouseEvent;
using project::recording::MouseKind;
using project::recording::Recording;
using project::recording::Word;

// A stop of the pointer: t in milliseconds, x and y in design units.
struct Waypoint {
    double t, x, y;
    bool click;
};

// Times must ascend and start at 0, because the lookup in recording walks forward while the next
// stop's time has been reached.
constexpr std::array<Waypoint, 8> kPath = {{
    {0, 900, 600, false},
    {1200, 420, 340, true},
    {2600, 460, 360, true},
    {4500, 1450, 720, true},
    {6200, 1500, 680, false},
    {8000, 110, 300, true},
    {9500, 900, 900, false},
    {11000, 1000, 500, true},
}};

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBackground{0xf6, 0xf6, 0xf8};
constexpr Rgb kTopBar{0xe8, 0xe8, 0xec};
constexpr Rgb kButtons[3] = {{0xff, 0x5f, 0x57}, {0xfe, 0xbc, 0x2e}, {0x28, 0xc8, 0x40}};
constexpr Rgb kSidebar{0xec, 0xec, 0xf0};
constexpr Rgb kSidebarItem{0xc8, 0xc8, 0xd0};
constexpr Rgb kAccent{0x00, 0x7a, 0xff};
constexpr Rgb kCard{0xff, 0xff, 0xff};
constexpr Rgb kCardTitle{0x28, 0x28, 0x30};
constexpr Rgb kCardText{0xaa, 0xaa, 0xb4};
constexpr Rgb kProgress{0x34, 0xc7, 0x59};

// Fills a rectangle given in design units, scaled by s and clipped.
class Canvas {
public:
    // Keeps a reference to px, which must outlive the canvas and hold w × h × 4 bytes.
    Canvas(std::vector<uint8_t>& px, uint32_t w, uint32_t h, double s) : px_(px), w_(w), h_(h), s_(s) {}
    void fill(double x, double y, double w, double h, Rgb c) {
        const int64_t x0 = std::max<int64_t>(util::sat_cast<int64_t>(x * s_), 0);
        // The right edge is scaled from x + w, not from a scaled width, so rectangles that share
        // an edge in design units meet at the same pixel column.
        const int64_t x1 = std::min<int64_t>(util::sat_cast<int64_t>((x + w) * s_), w_);
        const int64_t y0 = std::max<int64_t>(util::sat_cast<int64_t>(y * s_), 0);
        const int64_t y1 = std::min<int64_t>(util::sat_cast<int64_t>((y + h) * s_), h_);
        for (int64_t row = y0; row < y1; ++row) {
            uint8_t* p = px_.data() + (std::size_t(row) * w_ + std::size_t(x0)) * 4;
            for (int64_t col = x0; col < x1; ++col, p += 4) {
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 255;
            }
        }
    }

private:
    std::vector<uint8_t>& px_;
    uint32_t w_, h_;
    double s_;
};

}  // namespace

std::vector<uint8_t> screen_bgra(uint32_t width, uint32_t height, double t) {
    if (width == 0 || height == 0) return {};
    std::vector<uint8_t> px(std::size_t(width) * height * 4, 0);
    const double s = double(height) / 1080.0;
    // Width in design units: 1280×720 gives s = 2/3 and dw = 1920, so the layout depends on the
    // aspect ratio, not on the resolution.
    const double dw = double(width) / s;
    Canvas c(px, width, height, s);
    c.fill(0, 0, dw, 1080, kBackground);
    c.fill(0, 0, dw, 52, kTopBar);
    for (int i = 0; i < 3; ++i) c.fill(20 + 22 * i, 20, 12, 12, kButtons[i]);
    c.fill(0, 52, 260, 1028, kSidebar);
    const double step = std::floor(t / 1500.0);
    // The highlight moves down one item every 1.5 s and wraps after 12: t = 4000 gives 2. Adding
    // 12 before the second remainder keeps a negative t in range, so t = -1 gives 11.
    const int64_t selected = ((util::sat_cast<int64_t>(step) % 12) + 12) % 12;
    for (int k = 0; k < 12; ++k) c.fill(20, 80 + 44 * k, 200, 22, k == selected ? kAccent : kSidebarItem);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            const double x = 300 + 520 * col, y = 90 + 320 * r;
            // A card that would cross the right edge is left out, not cut: at 1440×1080 the third
            // column would end at 1820, so two columns remain.
            if (x + 480 > dw) continue;
            c.fill(x, y, 480, 290, kCard);
            c.fill(x + 24, y + 24, 260, 26, kCardTitle);
            // Line lengths cycle through 300, 330, 360 and 390 units; l = 2, col = 1, r = 1 gives
            // 6 % 4 = 2, hence 360.
            for (int l = 0; l < 5; ++l) c.fill(x + 24, y + 76 + 32 * l, 300 + 30 * ((l + col + 3 * r) % 4), 14, kCardText);
            c.fill(x + 24, y + 236, 120, 32, kAccent);
        }
    // The bar fills once every 8 s: at t = 2000 and dw = 1920 it is 0.25 × 1580 = 395 units wide.
    const double cycle = t / 8000.0;
    c.fill(300, 1040, (dw - 340) * (cycle - std::floor(cycle)), 10, kProgress);
    return px;
}

Recording recording(uint32_t width, uint32_t height, double duration_ms) {
    const double s = double(height) / 1080.0;
    Recording rec;
    auto& m = rec.meta;
    m.version = 1;
    m.kind = project::recording::SourceKind::Window;
    m.duration_ms = duration_ms;
    m.screen = {"screen.mov", width, height, 60.0, 0.0};
    m.scale = 2.0;
    m.bounds = {0.0, 0.0, double(width) / 2.0, double(height) / 2.0};
    m.created_ms = 0;

    std::vector<MouseEvent> path;
    for (double t = 0; t <= duration_ms; t += 16.666666666666668) {
        // k becomes the last stop reached by t. Past the final stop a and b are the same entry, so
        // the pointer rests there.
        std::size_t k = 0;
        while (k + 1 < kPath.size() && kPath[k + 1].t <= t) ++k;
        const Waypoint& a = kPath[k];
        const Waypoint& b = kPath[std::min(k + 1, kPath.size() - 1)];
        // The lower bound of 1 prevents a division by zero once a and b coincide.
        const double u = std::clamp((t - a.t) / std::max(b.t - a.t, 1.0), 0.0, 1.0);
        // Smoothstep easing, with zero speed at both stops. At t = 1900, u = 700 / 1400 = 0.5 and
        // e = 0.5, so the pointer is at (440, 350) before the wobble of up to 1.5 units is added.
        const double e = u * u * (3.0 - 2.0 * u);
        const double x = (a.x + e * (b.x - a.x) + 1.5 * std::sin(0.05 * t)) * s;
        const double y = (a.y + e * (b.y - a.y) + 1.5 * std::cos(0.037 * t)) * s;
        path.push_back({t, x, y, MouseKind::Move, 0, 0});
    }
    std::vector<MouseEvent> clicks;
    for (const Waypoint& w : kPath) {
        if (!w.click) continue;
        // Clicks use the exact stop, without wobble; the stop at 1200 is pressed at 1280 and
        // released at 1360.
        clicks.push_back({w.t + 80, w.x * s, w.y * s, MouseKind::Down, 0, 0});
        clicks.push_back({w.t + 160, w.x * s, w.y * s, MouseKind::Up, 0, 0});
    }
    rec.mouse = std::move(path);
    rec.mouse.insert(rec.mouse.end(), clicks.begin(), clicks.end());
    // Path samples come first, so a stable sort keeps them ahead of clicks at equal times.
    std::stable_sort(rec.mouse.begin(), rec.mouse.end(), [](const MouseEvent& a, const MouseEvent& b) {
        // strong_order is a total order over doubles, NaN included, as the sort requires.
        return std::strong_order(a.t, b.t) < 0;
    });

    rec.keys = {KeyEvent{3200, 1, "S", project::recording::kModCommand, true},
                KeyEvent{7000, 8, "K", project::recording::kModCommand | project::recording::kModShift, true}};
    rec.cursors = {CursorImage{0, std::nullopt, {0.0, 0.0}, {17.0, 23.0}, "arrow"}};
    static constexpr std::array<const char*, 8> kWords = {"Here's", "a", "quick", "tour", "of", "the", "new",
                                                          "dashboard."};
    for (std::size_t i = 0; i < kWords.size(); ++i)
        rec.words.push_back(Word{500.0 + 320.0 * double(i), 760.0 + 320.0 * double(i), kWords[i]});
    return rec;
}

util::Result<Written> write(const fs::path& folder, Recording rec, double seconds) {
    const project::Package pkg(folder);
    const fs::path rec_dir = folder / "recording";
    std::error_code ec;
    fs::create_directories(rec_dir, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context("creating " + rec_dir.string()));

    const uint32_t w = rec.meta.screen.width, h = rec.meta.screen.height;
    media::writer::WriterConfig config;
    config.width = w;
    config.height = h;
    config.fps = 60;
    config.bitrate = uint64_t(w) * h * 8;
    config.audio = false;
    config.codec = media::writer::Codec::Hevc;
    auto writer = TRY(media::writer::MovieWriter::create(pkg.rec("screen.mov"), config));

    // The frame count comes from seconds, not from rec.meta.duration_ms, so callers must pass
    // matching values. 2.51 s gives 150 frames; a negative or NaN length gives none.
    const double n_real = std::trunc(seconds * 60.0);
    const uint64_t n = n_real > 0 ? util::sat_cast<uint64_t>(n_real) : 0;
    for (uint64_t i = 0; i < n; ++i) {
        // Computed from the index so that rounding errors don't add up; frame 90 is exactly 1500
        // ms.
        const auto px = screen_bgra(w, h, double(i) * 1000.0 / 60.0);
        auto buf = TRY(writer.buffer());
        const std::size_t row = std::size_t(w) * 4;
        // Copied row by row because the writer's stride may be larger than the packed w × 4 bytes.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(buf.data() + y * buf.stride(), px.data() + y * row, row);
        TRY(writer.push_frame(buf));
    }
    TRY(std::move(writer).finish());

    TRY(project::write_json(pkg.rec("meta.json"), rec.meta));
    TRY(project::write_json(pkg.rec("mouse.json"), rec.mouse));
    TRY(project::write_json(pkg.rec("keys.json"), rec.keys));
    TRY(project::write_json(pkg.rec("cursors.json"), rec.cursors));
    TRY(project::write_json(pkg.rec("transcript.json"), rec.words));

    const auto proj = project::new_project_unique_id(pkg.name(), rec);
    TRY(pkg.save_project(proj));
    return Written{n, proj.timeline.zooms.size()};
}

util::Result<Written> write_package(const fs::path& folder, uint32_t width, uint32_t height, double seconds) {
    return write(folder, recording(width, height, seconds * 1000.0), seconds);
}

util::Result<Written> write_device_package(const fs::path& folder, uint32_t width, uint32_t height, double seconds) {
    auto rec = recording(width, height, seconds * 1000.0);
    // Changed before write, so the new project is also built without pointer data; the emptied
    // logs are still written as files.
    rec.meta.kind = project::recording::SourceKind::Device;
    rec.mouse.clear();
    rec.keys.clear();
    rec.cursors.clear();
    return write(folder, std::move(rec), seconds);
}

util::Status add_tone(const fs::path& folder, double frequency) {
    const project::Package pkg(folder);
    auto loaded = TRY(pkg.load());
    auto meta = loaded.recording.meta;
    const double n_real = std::trunc(meta.duration_ms / 1000.0 * 48000.0);
    // The tone covers the recording; a length past a day is not a recording of ours.
    if (!(n_real <= 48000.0 * 86400.0)) return util::fail("recording too long for a test tone");
    const std::size_t n = n_real > 0 ? util::sat_cast<std::size_t>(n_real) : 0;
    std::vector<std::array<float, 2>> tone(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = float(0.1 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / 48000.0));
        tone[i] = {v, v};
    }
    // Never written through a link that leads out of the package.
    TRY(app::player::write_wav(TRY(pkg.rec_file("system.wav")), tone));
    // The metadata names the sound only after the WAV was written, so a failed write leaves
    // meta.json as it was.
    meta.system_audio = project::recording::AudioTrack{"system.wav", 0};
    TRY(project::write_json(pkg.rec("meta.json"), meta));
    return {};
}

}  // namespace synth
