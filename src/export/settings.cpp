/*
 * Works out what an encoding pass needs from the export settings, then guards the path it writes
 * to. Size comes first, because the codec depends on it and the bitrate on both. After a pass, its
 * byte count decides whether a corrected bitrate is due, which rate_choice accepts as its given
 * rate. Real-valued results become integers through saturating conversions. The path functions
 * consult the file system to resolve links but write nothing.
 */
#include "export/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hw/hw.h"
#include "util/num.h"

namespace export_ {

namespace fs = std::filesystem;

namespace {

constexpr double kAudioBitrate = 192000;  // the writer's AAC track
constexpr double kMinBitrate = 250000;
constexpr double kBytesPerMb = 1000000;

double hevc_factor(Codec codec) { return codec == Codec::Hevc ? 0.6 : 1.0; }

// Bits per second that fill a target of `mb` over `seconds`, less the soundtrack.
double target_bitrate(uint32_t mb, double seconds) {
    // Seconds must be above zero, which both callers check. Four percent of the target stays
    // unspent: 10 MB over 60 s gives 1,280,000 bit/s, less 192,000 for audio, so 1,088,000 for
    // video.
    return std::max(double(mb) * 8 * kBytesPerMb * 0.96 / seconds - kAudioBitrate, kMinBitrate);
}

// For example, 1920 × 1080 at 60 fps and Social quality gives 6,220,800 bit/s in H.264 and
// 3,732,480 in HEVC.
double size_bitrate(uint32_t w, uint32_t h, uint32_t fps, Quality q, Codec codec) {
    return std::max(double(w) * double(h) * double(fps) * bits_per_pixel(q, codec) * hevc_factor(codec), kMinBitrate);
}

// Even, at least 2, from a non-negative real.
uint32_t even_side(double v) { return std::max<uint32_t>(2, util::sat_cast<uint32_t>(2.0 * std::round(v / 2.0))); }

}  // namespace

double quality_value(Quality q) {
    switch (q) {
        case Quality::Studio: return 0.95;
        case Quality::Social: return 0.85;
        case Quality::Web: return 0.70;
        case Quality::WebLow: return 0.55;
    }
    return 0.85;
}

double bits_per_pixel(Quality q, Codec codec) {
    if (codec == Codec::Prores) return 2.5;
    switch (q) {
        case Quality::Studio: return 0.3;
        case Quality::Social: return 0.05;
        case Quality::Web: return 0.0175;
        case Quality::WebLow: return 0.0075;
    }
    return 0.05;
}

bool needs_hevc(uint64_t width, uint64_t height) {
    // Comparing longer and shorter sides treats portrait and landscape alike: 2160 × 3840 passes,
    // while 3000 × 3000 fails on its shorter side.
    return std::max(width, height) > 4096 || std::min(width, height) > 2304;
}

Codec codec_for_size(Codec requested, uint64_t width, uint64_t height) {
    return requested == Codec::H264 && needs_hevc(width, height) ? Codec::Hevc : requested;
}

FitEncoder default_fit() {
    return [](uint32_t fourcc, std::size_t w, std::size_t h) { return hw::fit_encoder(fourcc, w, h, hw::kNoCap); };
}

util::Result<OutputSize> output_size(double cw, double ch, const ExportSettings& settings, const FitEncoder& fit) {
    // The negated comparisons also catch NaN, which would slip through a plain "<= 0" test.
    if (!(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch))
        return util::failf("the canvas has no size ({}×{})", cw, ch);
    double h = settings.height;
    if (settings.height == 0) {
        // The tightest of the three limits wins: a 16384 × 4320 canvas scales by 0.5 to 8192 ×
        // 2160.
        const double s = std::min({8192.0 / cw, 4320.0 / ch, 1.0});
        h = double(util::sat_round<uint32_t>(ch * s));
    }
    OutputSize out;
    // Width is taken from the height before that is made even, so one rounding does not feed the
    // other.
    out.width = even_side(cw * h / ch);
    out.height = even_side(h);
    out.codec = settings.codec;
    if (settings.format == ExportFormat::Gif) return out;
    // The search must ask about the codec this size would really use. An empty fit function skips
    // it and keeps the computed size.
    const Codec resolved = codec_for_size(settings.codec, out.width, out.height);
    if (resolved != Codec::Prores && fit) {
        const auto [w, hh] = fit(resolved == Codec::Hevc ? hw::kHvc1 : hw::kAvc1, out.width, out.height);
        out.width = util::sat_int<uint32_t>(w);
        out.height = util::sat_int<uint32_t>(hh);
    }
    // Decided again from the requested codec, since the search may have changed the size and with
    // it the need for HEVC.
    out.codec = codec_for_size(settings.codec, out.width, out.height);
    return out;
}

double output_duration_ms(const engine::timemap::TimeMap& time_map) {
    // A NaN, infinite or negative length becomes 0, for which frame_count still gives one frame.
    const double d = time_map.playback_len();
    return std::isfinite(d) && d > 0 ? d : 0.0;
}

uint64_t frame_count(double duration_ms, uint32_t fps) {
    // A partly filled last frame counts: 1001 ms at 30 fps is 30.03, so 31 frames.
    return std::max<uint64_t>(1, util::sat_cast<uint64_t>(std::ceil(duration_ms * double(fps) / 1000.0)));
}

// Multiplying the index, rather than adding up frame lengths, keeps rounding errors from growing
// over a long export.
double frame_time_ms(uint64_t i, uint32_t fps) { return double(i) * 1000.0 / double(std::max<uint32_t>(fps, 1)); }

double source_time(const engine::timemap::TimeMap& time_map, double t_ms) { return time_map.to_source(t_ms); }

std::vector<double> source_times(const engine::timemap::TimeMap& time_map, uint64_t n, uint32_t fps,
                                 double offset_ms) {
    std::vector<double> out;
    out.reserve(std::size_t(n));
    // The offset comes off after the mapping, in source time, so early entries can be negative:
    // source time 0 with an offset of 120 gives -120.
    for (uint64_t i = 0; i < n; ++i) out.push_back(source_time(time_map, frame_time_ms(i, fps)) - offset_ms);
    return out;
}

RateChoice rate_choice(std::optional<uint64_t> given, const ExportSettings& settings, Codec codec, double duration_ms,
                       uint32_t width, uint32_t height) {
    if (given) return RateChoice{std::nullopt, *given};
    // ProRes ignores a target size. With a target but no duration to spread it over, the
    // size-based bitrate is used, still without a quality.
    const bool sized = settings.target_mb && codec != Codec::Prores;
    if (sized && duration_ms > 0)
        return RateChoice{std::nullopt, util::sat_cast<uint64_t>(target_bitrate(*settings.target_mb, duration_ms / 1000))};
    const uint64_t b = util::sat_cast<uint64_t>(size_bitrate(width, height, settings.fps, settings.quality, codec));
    if (sized) return RateChoice{std::nullopt, b};
    return RateChoice{quality_value(settings.quality), b};
}

bool needs_second_pass(const ExportSettings& settings, uint64_t bytes) {
    if (settings.format != ExportFormat::Mp4 || settings.codec == Codec::Prores || !settings.target_mb) return false;
    // Megabytes are decimal, so a target of 10 allows 10,000,000 bytes; hitting it exactly needs
    // no second pass.
    return bytes > uint64_t(*settings.target_mb) * uint64_t(kBytesPerMb);
}

uint64_t second_pass_bitrate(const ExportSettings& settings, uint64_t bytes, double video_seconds, uint32_t width,
                             uint32_t height) {
    const uint32_t mb = settings.target_mb.value_or(0);
    // Rebuilds the rate the first pass was asked for with the formulas rate_choice uses, so a
    // change there must be made here too.
    const double first = video_seconds > 0
                             ? target_bitrate(mb, video_seconds)
                             : size_bitrate(width, height, settings.fps, settings.quality,
                                            codec_for_size(settings.codec, width, height));
    const double limit = double(mb) * kBytesPerMb;
    const double audio = kAudioBitrate * video_seconds / 8;
    // Assumes video bytes grow in step with the bitrate. For 10 MB, 60 s and a first pass of
    // 12,000,000 bytes, audio takes 1,440,000; 8,060,000 of room over 10,560,000 used turns
    // 1,088,000 bit/s into about 830,400. The 20% floor keeps room positive when audio fills the
    // target.
    const double room = std::max(0.95 * limit - audio, 0.2 * limit);
    // At least one byte, so the division holds even when the file is no larger than the audio
    // estimate.
    const double rest = std::max(double(bytes) - audio, 1.0);
    return util::sat_cast<uint64_t>(std::max(room * first / rest, kMinBitrate));
}

fs::path default_output(const fs::path& package, const ExportSettings& settings) {
    const char* ext = settings.format == ExportFormat::Gif ? "gif" : settings.codec == Codec::Prores ? "mov" : "mp4";
    fs::path p = package;
    // A trailing separator leaves an empty last component; the folder's name is the one before it.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    // Only the last extension goes: "my.film.pkg" in MP4 becomes "my.film.mp4".
    std::string stem = p.stem().string();
    if (stem.empty() || stem == "." || stem == "..") stem = "export";
    return p.parent_path() / (stem + "." + ext);
}

namespace {

// The path as the file system resolves it, as far as it exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    // An output usually does not exist yet, so only its existing leading part can have links
    // resolved. The error-code overloads report failure without throwing, and the fallback just
    // tidies the path's text.
    fs::path r = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : r;
}

// Compares whole components, so "/a/demo2" is not inside "/a/demo", while a folder counts as
// inside itself. Both paths must already be resolved.
bool inside(const fs::path& child, const fs::path& folder) {
    auto c = child.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
        if (f->empty()) continue;  // a trailing separator
        if (c == child.end() || *c != *f) return false;
    }
    return true;
}

}  // namespace

util::Status check_output(const fs::path& output, const std::optional<fs::path>& package,
                          const project::recording::Recording& recording, const project::model::Style& style) {
    const fs::path out = resolved(output);
    auto refuse = [&](const fs::path& source) {
        return util::failf("refusing to export to {}: it would overwrite the project's source {}", output.string(),
                           source.string());
    };
    // Checked before the package, because music can be overwritten even when the export has no
    // package.
    if (style.audio.music && !style.audio.music->empty() && resolved(*style.audio.music) == out)
        return refuse(*style.audio.music);
    if (!package) return {};
    // Nothing of the package is written over: not its project, its recording
    // nor anything else in it (links and ".." resolved as far as they exist).
    const fs::path pkg = resolved(*package);
    if (inside(out, pkg))
        return util::failf("refusing to export to {}: it lies inside the project package {}", output.string(),
                           package->string());
    const auto& m = recording.meta;
    std::vector<std::string> files{m.screen.file};
    if (m.camera) files.push_back(m.camera->file);
    if (m.mic) files.push_back(m.mic->file);
    if (m.system_audio) files.push_back(m.system_audio->file);
    for (const auto& f : files) {
        if (f.empty()) continue;
        // Recording files are named relative to recording/; one that resolves
        // elsewhere (a hand-edited package) is still a source.
        const fs::path src = resolved(*package / "recording" / f);
        // An absolute file name replaces the package prefix when joined, so it is compared at its
        // own location.
        if (src == out) return refuse(src);
    }
    return {};
}

}  // namespace export_
