/*
 * Does the export sheet's arithmetic and wording, without drawing or keeping state. Settings come
 * from a preset or `switch_format`; `output_size` turns them and the canvas size into a requested
 * and a fitted size, and `estimate_mb` and `summary` work from that result. The settings and the
 * `Output` passed to them must therefore belong together. The last functions word the progress and
 * the result of an export.
 */
#include "app/editor/sheet_calc.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "hw/hw.h"
#include "util/num.h"

namespace app::editor::sheet {

namespace {

model::ExportSettings settings(model::ExportFormat format, uint32_t height, uint32_t fps, model::Quality quality) {
    model::ExportSettings s;
    s.format = format;
    s.height = height;
    s.fps = fps;
    s.quality = quality;
    s.codec = model::Codec::H264;
    s.gif_loop = true;
    s.target_mb.reset();
    return s;
}

model::Aspect ratio(uint32_t w, uint32_t h) { return model::Aspect{model::Aspect::Ratio{w, h}}; }

using F = model::ExportFormat;
using Q = model::Quality;

const std::array<Preset, 5>& table() {
    static const std::array<Preset, 5> t = {{
        {"X / Twitter", "1080p MP4, 16:9, 60 fps", settings(F::Mp4, 1080, 60, Q::Social), ratio(16, 9)},
        {"LinkedIn", "Square 1:1 MP4 for the feed, 30 fps", settings(F::Mp4, 1080, 30, Q::Social), ratio(1, 1)},
        {"Shorts / Stories", "Vertical 9:16 MP4, 30 fps", settings(F::Mp4, 1080, 30, Q::Social), ratio(9, 16)},
        {"YouTube 4K", "2160p MP4, 16:9, 60 fps, high quality", settings(F::Mp4, 2160, 60, Q::Studio), ratio(16, 9)},
        {"GIF for Slack", "Small looping GIF, 480p", settings(F::Gif, 480, 15, Q::Studio), ratio(16, 9)},
    }};
    return t;
}

// H.264 stops at 4096 × 2304 (level 5.2).
bool beyond_h264(uint32_t w, uint32_t h) { return std::max(w, h) > 4096 || std::min(w, h) >= 2305; }

// Bits per pixel per frame: Social at 1920 × 1080 and 60 fps gives 0.05 × 1920 × 1080 × 60, about
// 6.2 Mbit/s.
double quality_factor(Q q) {
    switch (q) {
        case Q::Studio: return 0.3;
        case Q::Social: return 0.05;
        case Q::Web: return 0.0175;
        case Q::WebLow: return 0.0075;
    }
    return 0.05;
}

// Nearest even number, at least 2: 853.33 halves to 426.67, rounds to 427 and gives 854.
uint32_t even(double v) { return std::max<uint32_t>(2, 2 * util::sat_cast<uint32_t>(std::round(v / 2))); }

}  // namespace

// The span stays valid for the whole run, as the table is a function-local static.
std::span<const Preset> presets() { return table(); }

std::vector<uint32_t> heights(model::ExportFormat f) {
    if (f == F::Gif) return {480, 720, 1080};
    // 0 stands for the canvas's own height, which `output_size` works out.
    return {0, 2160, 1440, 1080, 720};
}

std::vector<uint32_t> frame_rates(model::ExportFormat f) {
    if (f == F::Gif) return {50, 30, 25, 20, 15, 10};
    return {60, 50, 30, 25, 24, 20, 10};
}

std::vector<model::Quality> qualities(model::ExportFormat f) {
    if (f == F::Gif) return {Q::Studio, Q::Social};
    return {Q::Studio, Q::Social, Q::Web, Q::WebLow};
}

std::string_view quality_label(model::Quality q) {
    switch (q) {
        case Q::Studio: return "Studio";
        case Q::Social: return "Social media";
        case Q::Web: return "Web";
        case Q::WebLow: return "Web (low)";
    }
    return "Social media";
}

std::string_view codec_label(model::Codec c) {
    switch (c) {
        case model::Codec::H264: return "H.264";
        case model::Codec::Hevc: return "HEVC";
        case model::Codec::Prores: return "ProRes";
    }
    return "H.264";
}

model::ExportSettings switch_format(model::ExportSettings s, model::ExportFormat format, bool light) {
    // Choosing the current format again keeps the user's changes; a real switch replaces every
    // setting, the target size included.
    if (s.format == format) return s;
    if (format == F::Gif) return settings(F::Gif, 480, 15, Q::Studio);
    return settings(F::Mp4, 0, light ? 30 : 60, Q::Social);
}

Fit hardware_fit() {
    return [](uint32_t codec, uint32_t w, uint32_t h) {
        const auto [fw, fh] = hw::fit_encoder(codec, w, h, hw::kNoCap);
        return Size{util::sat_int<uint32_t>(fw), util::sat_int<uint32_t>(fh)};
    };
}

Output output_size(const model::ExportSettings& s, double cw, double ch, const Fit& fit) {
    Output out;
    double h = s.height;
    // Scales the canvas down to fit 8192 × 4320 and never up: 10000 × 5000 gives a factor of
    // 0.8192, so 8192 × 4096. Both canvas sides must be above zero, as they are divisors here and
    // below.
    if (s.height == 0) h = std::round(std::min({8192 / cw, 4320 / ch, 1.0}) * ch);
    out.requested = {even(h * cw / ch), even(h)};
    out.fitted = out.requested;
    if (s.format == F::Mp4 && s.codec != model::Codec::Prores) {
        // Decided from the requested size before fitting, so the encoder is asked about the codec
        // that will be used. GIF and ProRes skip this block and keep the requested size.
        const bool big = beyond_h264(out.requested.w, out.requested.h);
        out.hevc = s.codec == model::Codec::Hevc || big;
        out.h264_too_big = s.codec == model::Codec::H264 && big;
        if (fit) out.fitted = fit(out.hevc ? hw::kHvc1 : hw::kAvc1, out.requested.w, out.requested.h);
    }
    return out;
}

double estimate_mb(const model::ExportSettings& s, const Output& o, double d) {
    double mb = 0;
    if (s.format == F::Gif) {
        mb = d * double(o.requested.w) * double(o.requested.h) * double(s.fps) * 0.035 / 1e6;
    } else {
        double b = 0;
        if (s.target_mb && d > 0 && s.codec != model::Codec::Prores) {
            // Aims at 96% of the target and takes off the 192000 bit/s added back below: 100 MB
            // over 60 s leaves 12.608 Mbit/s, which comes out as 96 MB.
            b = double(*s.target_mb) * 8e6 * 0.96 / d - 192000;
        } else {
            const double factor = s.codec == model::Codec::Prores ? 2.5 : quality_factor(s.quality);
            b = factor * double(o.fitted.w) * double(o.fitted.h) * double(s.fps);
            if (s.codec == model::Codec::Hevc || (s.codec == model::Codec::H264 && beyond_h264(o.fitted.w, o.fitted.h)))
                b *= 0.6;
        }
        // The floor can lift the estimate above a small target: 1 MB over 60 s would give a
        // negative rate, so 250000 is used and the result is about 3.3 MB.
        b = std::trunc(std::max(b, 250000.0));
        mb = d * (b + 192000) / 8e6;
    }
    // NaN needs its own test because `std::max` would return it unchanged when it is the first
    // argument.
    return std::isnan(mb) ? 0.1 : std::max(mb, 0.1);
}

std::vector<std::string> summary(const model::ExportSettings& s, const Output& o, double seconds) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{}×{} • {:.1f} s • about {:.0f} MB", o.fitted.w, o.fitted.h, seconds,
                                estimate_mb(s, o, seconds)));
    if (s.format == F::Mp4 && o.h264_too_big) lines.emplace_back("HEVC at this size (H.264 stops at 4096×2304)");
    if (o.fitted != o.requested)
        lines.push_back(fmt::format("The video encoder can't take {}×{}, so it exports at {}×{}", o.requested.w,
                                    o.requested.h, o.fitted.w, o.fitted.h));
    return lines;
}

std::optional<std::string> time_left(double elapsed, double progress) {
    // Written as a negation so that NaN is turned away too. Later, 30 s at 0.25 means 120 s in all
    // and 90 s left.
    if (!(progress > 0.02)) return std::nullopt;
    return fmt::format("{:.0f} s left", std::max(elapsed / progress - elapsed, 0.0));
}

std::optional<std::string> shape_line(std::size_t total, std::size_t queued) {
    if (total <= 1) return std::nullopt;
    // With 3 shapes and 2 still queued this is shape 1 of 3. The `min` keeps the unsigned
    // subtraction from wrapping.
    return fmt::format("Shape {} of {}", total - std::min(queued, total), total);
}

std::string result_line(const std::filesystem::path& output, const export_::Stats& st) {
    const double speed = st.seconds > 0 ? st.video_seconds / st.seconds : 0;
    return fmt::format("{} • {}×{} • {:.1f} MB • {:.1f}× real time", output.filename().string(), st.width, st.height,
                       double(st.bytes) / 1e6, speed);
}

std::optional<std::string> target_line(const export_::Stats& st) {
    auto note = export_::target_note(st);
    // An empty note returns here, before its first character is read.
    if (!note || note->empty()) return note;
    if ((*note)[0] >= 'a' && (*note)[0] <= 'z') (*note)[0] = char((*note)[0] - 'a' + 'A');
    return note;
}

}  // namespace app::editor::sheet
