/*
 * Builds a project's sound as one buffer of stereo frames held in memory. mix_unmastered sizes the
 * buffer from the time map, adds the recorded tracks, lowers them under the voice-overs, and then
 * adds voices, music and effects, so ducking reaches the recorded tracks alone. Everything is
 * summed without a limit there; master is a separate last step that brings the peaks down. Around
 * this sit generators for the click and whoosh sounds, voice levelling, and a peak envelope whose
 * 5 ms step silent_ranges relies on.
 */
#include "export/audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/events.h"
#include "export/samples.h"
#include "export/voice_cache.h"
#include "project/package.h"
#include "project/path_names.h"
#include "util/num.h"

namespace export_::audio {

namespace {

using project::model::ClickSound;
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Longest soundtrack we build in memory: six hours.
constexpr std::size_t kMaxMixFrames = std::size_t(48000) * 3600 * 6;

// ⌊ms / 1000 × 48000⌋ as a frame index, negatives (and NaN) counting as 0.
std::size_t frame_at(double ms) {
    const double f = std::floor(ms / 1000.0 * kRate);
    return f > 0 ? util::sat_cast<std::size_t>(f) : 0;
}

// A small noise source that repeats exactly for the same seed, so a sound comes out the same in
// each export. The seed must not be zero, as the state would then stay zero for good.
class XorShift32 {
public:
    explicit XorShift32(uint32_t seed) : x_(seed) {}
    // Uniform noise in [-1, 1).
    float noise() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return float(double(x_) * 0x1p-32 * 2.0 - 1.0);
    }

private:
    uint32_t x_;
};

// Source at fractional frame p, linearly interpolated; silence outside.
std::array<float, 2> sample_at(const StereoFrames& s, double p) {
    // The negated test turns away a NaN position as well as a negative one.
    if (s.empty() || !(p >= 0)) return {0, 0};
    const double kf = std::floor(p);
    if (kf >= double(s.size())) return {0, 0};
    const auto k = util::sat_cast<std::size_t>(kf);
    // Position 10.25 mixes three quarters of frame 10 with a quarter of frame 11. The last frame
    // has no right neighbour and is returned as it is.
    if (k + 1 < s.size()) {
        const auto frac = float(p - kf);
        return {s[k][0] + (s[k + 1][0] - s[k][0]) * frac, s[k][1] + (s[k + 1][1] - s[k][1]) * frac};
    }
    return s[k];
}

// Adds a recording track into the bed along the time map, with each slice's
// gain (chosen by `volume_of`) and fades.
template <typename VolumeOf>
void place_track(StereoFrames& bed, const StereoFrames& track, const engine::timemap::TimeMap& tm,
                 const std::vector<project::model::Slice>& slices, VolumeOf volume_of) {
    const std::size_t n = bed.size();
    for (const auto& seg : tm.links) {
        // A link whose slice index is out of range plays at full volume and without fades.
        float gain = 1.0f;
        double fade_in = 0, fade_out = 0;
        if (seg.slice < slices.size()) {
            const auto& sl = slices[seg.slice];
            const double vol = volume_of(sl);
            // Volumes this small become zero as a float, so skipping them loses nothing; negative
            // volumes are skipped too.
            if (vol <= 0x1p-150) continue;
            gain = float(vol);
            // Fade lengths are in output frames, because w below counts output frames. A slice
            // played at double speed still fades over the full fade time.
            fade_in = std::max(0.0, sl.fade_in_ms / 1000.0 * kRate);
            fade_out = std::max(0.0, sl.fade_out_ms / 1000.0 * kRate);
        }
        const std::size_t a = frame_at(seg.out_start);
        const std::size_t b = std::min(n, frame_at(seg.out_end));
        if (a >= b) continue;
        for (std::size_t j = a; j < b; ++j) {
            const double w = double(j - a);
            // With out_start 1000, src_start 5000 and speed 2, frame 48480 lies at 1010 ms and
            // reads the source at 10 × 2 + 5000 = 5020 ms, frame 240960. Working from j each time,
            // not from a running sum, keeps rounding errors from piling up over a long link.
            const double p = ((double(j) / kRate * 1000.0 - seg.out_start) * seg.speed + seg.src_start) / 1000.0 * kRate;
            const auto v = sample_at(track, p);
            double q = 1.0;
            if (fade_in > 0) q = std::min(w / fade_in, 1.0);
            // Where both fades overlap in a short slice, the lower one counts.
            if (fade_out > 0) q = std::min(q, (double(b - a) - w) / fade_out);
            const double c = std::clamp(q, 0.0, 1.0);
            // Smooths the straight ramp so that it starts and ends level: 0.25 becomes 0.156,
            // while 0, 0.5 and 1 stay put.
            const auto factor = float((3.0 - 2.0 * c) * c * c);
            bed[j][0] += v[0] * gain * factor;
            bed[j][1] += v[1] * gain * factor;
        }
    }
}

// The output time of a source time through the first link that contains it.
std::optional<double> through_link(const engine::timemap::TimeMap& tm, double t) {
    // Both ends count as inside, so a time on the border of two links goes to the earlier one. A
    // time inside no link gives none, and callers then drop the sound. For a link from source 5000
    // at speed 2 placed at 1000, source time 6000 gives 1500.
    for (const auto& l : tm.links)
        if (l.src_start <= t && t <= l.src_end) return l.out_start + (t - l.src_start) / l.speed;
    return std::nullopt;
}

// Adds to what is already there, so sounds may overlap. A sound starting past the end is ignored
// and one running over the end is cut off.
void add_at(StereoFrames& bed, std::size_t f, const StereoFrames& sound, float gain) {
    if (f >= bed.size()) return;
    const std::size_t count = std::min(sound.size(), bed.size() - f);
    for (std::size_t i = 0; i < count; ++i) {
        bed[f + i][0] += sound[i][0] * gain;
        bed[f + i][1] += sound[i][1] * gain;
    }
}

// Settings of one click. gm, gs and gb are decay rates per second for the first hit, the delayed
// second hit and the body tone; as, at, an and ab are the strengths of the second hit, the tone,
// the noise and the body. click_sound picks a row by the number of the ClickSound value, so the
// rows must keep the order of that enum.
struct ClickParams {
    double length_ms, gm, delay_ms, gs, as, tone_start, tone_end, sweep_ms, at, low_hz, high_hz, an, body_hz, gb, ab;
};

// One row per kind: classic, soft, sharp, thock, typewriter, pop.
constexpr std::array<ClickParams, 6> kClicks = {{
    {45, 900, 25, 1100, 0.6, 2400, 2400, 1, 0.25, 40, 16000, 0.5, 5200, 60, 0},
    {42, 1500, 22, 1600, 0.25, 820, 600, 20, 0.3, 150, 2600, 0.3, 2600, 60, 0},
    {30, 2100, 12, 2400, 0.3, 3600, 3100, 10, 0.3, 900, 12000, 0.65, 6000, 60, 0},
    {65, 650, 28, 700, 0.35, 175, 130, 30, 0.55, 80, 1600, 0.35, 900, 60, 0},
    {62, 1300, 24, 2100, 0.4, 2300, 1400, 25, 0.3, 300, 7000, 0.55, 5200, 55, 0.09},
    {45, 1300, 20, 1000, 0, 900, 420, 22, 0.7, 200, 4000, 0.12, 3000, 60, 0},
}};

}  // namespace

std::optional<StereoFrames> load(const std::filesystem::path& recording_dir,
                                 const std::optional<project::recording::AudioTrack>& track) {
    if (!track) return std::nullopt;
    const auto file = project::resolve_inside(recording_dir, track->file);
    if (!file) return std::nullopt;
    auto frames = media::read_audio(*file, std::size_t(track->track));
    // An empty track counts as absent, so a caller that gets a track can rely on at least one
    // frame.
    if (!frames || frames->empty()) return std::nullopt;
    return std::move(*frames);
}

std::vector<float> duck_envelope(std::size_t n, const Ranges& ranges, float level) {
    std::vector<float> gain(n, 1.0f);
    constexpr std::size_t kRamp = 7200;
    for (const auto& [s, e] : ranges) {
        // The subtraction is unsigned, so a range near the start must stop at 0 instead of
        // wrapping round; the next line guards the far end against overflow in the same way.
        const std::size_t from = s > kRamp ? s - kRamp : 0;
        const std::size_t to = std::min(e > SIZE_MAX - kRamp ? SIZE_MAX : e + kRamp, n);
        for (std::size_t i = from; i < to; ++i) {
            // d is the distance to the range, 0 inside it. With s = 10000 and level 0.2, frame
            // 6400 is 3600 away, half the ramp, and gets 0.5 × 0.8 + 0.2 = 0.6.
            const std::size_t d = i < s ? s - i : (i > e ? i - e : 0);
            const float g = std::min(float(d) / float(kRamp), 1.0f) * (1.0f - level) + level;
            gain[i] = std::min(gain[i], g);
        }
    }
    return gain;
}

StereoFrames click_sound(ClickSound kind) {
    // A kind outside the table falls back to the first row.
    const auto index = std::size_t(kind) < kClicks.size() ? std::size_t(kind) : 0;
    const ClickParams& c = kClicks[index];
    const auto n = util::sat_round<std::size_t>(c.length_ms / 1000.0 * kRate);
    // Setting the lowest bit keeps the seed from being zero.
    XorShift32 rng(samples::lowbias32(uint32_t(index + 1)) | 1u);
    // Coefficients of two one-pole low-pass filters. Subtracting the lower one from the higher one
    // below leaves the noise between low_hz and high_hz.
    const double c_lo = 1.0 - std::exp(-kTwoPi * c.low_hz / kRate);
    const double c_hi = 1.0 - std::exp(-kTwoPi * c.high_hz / kRate);
    const double body_rate = kTwoPi * c.body_hz;  // stored as an angular rate
    double lo = 0, hi = 0, phi = 0, psi = 0;
    StereoFrames out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double noise = rng.noise();
        const double t = double(i) / kRate;
        double e = std::exp(-c.gm * t);
        if (t >= c.delay_ms / 1000.0) e += c.as * std::exp(-(t - c.delay_ms / 1000.0) * c.gs);
        // The pitch slides in a straight line from tone_start to tone_end over sweep_ms and then
        // holds: 820 to 600 Hz over 20 ms is at 710 Hz after 10 ms. Adding each step to the phase
        // keeps the wave free of jumps while the pitch changes.
        phi += (std::min(1000.0 * t / c.sweep_ms, 1.0) * (c.tone_end - c.tone_start) + c.tone_start) * kTwoPi / kRate;
        const double tone = std::sin(phi);
        psi += body_rate / kRate;
        const double body = std::sin(psi);
        const double body_env = std::exp(-c.gb * t);
        lo += (noise - lo) * c_lo;
        hi += (noise - hi) * c_hi;
        const double band = hi - lo;
        // The first two frames are scaled by 0 and 0.5, so the click starts from silence.
        const double attack = std::min(double(i) / 2.0, 1.0);
        const auto v = float((tone * c.at + band * c.an) * e * attack + body * c.ab * body_env * attack);
        out[i] = {v, v};
    }
    return out;
}

StereoFrames zoom_whoosh() {
    constexpr std::size_t n = 21600;
    XorShift32 rng(0x51ED2701u);
    double a = 0, b = 0;
    StereoFrames out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double noise = rng.noise();
        const double p = double(i) / double(n);
        // The cutoff climbs evenly in pitch from 380 Hz to about 2400 Hz. b follows the noise at a
        // quarter of a's rate, so a - b keeps a band that rises along with the cutoff.
        const double fc = 380.0 * std::pow(6.3157897, p);
        const double k = std::exp(-kTwoPi * fc / kRate);
        a += (noise - a) * (1.0 - k);
        b += (noise - b) * (1.0 - k) * 0.25;
        // Rises over the first eighteenth of the sound, 25 ms, then dies away to nothing at the
        // end.
        const double env = std::pow(1.0 - p, 1.4) * std::min(18.0 * p, 1.0);
        const auto v = float((a - b) * env * 1.2);
        out[i] = {v, v};
    }
    return out;
}

void level_voice(StereoFrames& s) {
    constexpr float kGate = 0.006f;
    double sum = 0;
    std::size_t count = 0;
    for (const auto& f : s) {
        const double energy = (double(f[0]) * f[0] + double(f[1]) * f[1]) / 2.0;
        // Quiet frames are left out so that pauses do not pull the measured loudness down. Squares
        // are compared, which spares a root per frame.
        if (energy > double(kGate) * kGate) {
            sum += energy;
            ++count;
        }
    }
    if (count > 0) {
        const double rms = std::sqrt(sum / double(count));
        // An RMS of 0.05 is raised 2.5 times; one of 0.02 would need 6.25 and stops at 4. When no
        // frame passes the gate, this step is skipped and agc holds its gain at 1.
        const auto gain = float(std::min(0.125 / std::max(rms, 1e-6), 4.0));
        for (auto& f : s) {
            f[0] *= gain;
            f[1] *= gain;
        }
    }
    agc(s, kGate);
}

void agc(StereoFrames& s, float gate) {
    constexpr std::size_t kBlock = 2400;
    if (s.size() < kBlock) return;
    const std::size_t blocks = (s.size() + kBlock - 1) / kBlock;
    std::vector<double> gains(blocks);
    // Starting at the target level with gain 1 leaves the opening unchanged until a block passes
    // the gate.
    double level = 0.125, gain = 1.0;
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t from = k * kBlock, to = std::min(from + kBlock, s.size());
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += (double(s[i][0]) * s[i][0] + double(s[i][1]) * s[i][1]) / 2.0;
        const double rms = std::sqrt(sum / double(to - from));
        // Blocks under the gate keep the last gain, so a pause is not turned up. The level
        // estimate moves a tenth of the way per block, and the gain falls three times as fast as
        // it rises, which tames a sudden loud passage sooner.
        if (rms > gate) {
            level += (rms - level) * 0.1;
            const double target = std::clamp(0.125 / std::max(level, 1e-6), 0.35, 2.8);
            gain += (target - gain) * (gain > target ? 0.15 : 0.05);
        }
        gains[k] = gain;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Shifts the scale so that whole numbers fall on block centres: frame 1200 gives 0 and
        // frame 3600 gives 1. Before the first centre and after the last one the nearest block's
        // gain holds.
        const double x = double(i) / double(kBlock) - 0.5;
        const std::size_t k0 = std::min(util::sat_cast<std::size_t>(std::floor(std::max(x, 0.0))), blocks - 1);
        const std::size_t k1 = std::min(k0 + 1, blocks - 1);
        const double f = std::clamp(x - double(k0), 0.0, 1.0);
        const auto g = float(gains[k0] + (gains[k1] - gains[k0]) * f);
        s[i][0] *= g;
        s[i][1] *= g;
    }
}

std::vector<float> waveform(const std::filesystem::path& recording_dir,
                            const std::optional<project::recording::AudioTrack>& track) {
    const auto s = load(recording_dir, track);
    if (!s) return {};
    // Rounded up, so a remainder of fewer than 240 frames still gets its own peak.
    std::vector<float> peaks((s->size() + 239) / 240, 0.0f);
    for (std::size_t i = 0; i < s->size(); ++i) {
        float& bin = peaks[i / 240];
        bin = std::max(bin, std::max(std::abs((*s)[i][0]), std::abs((*s)[i][1])));
    }
    return peaks;
}

std::vector<std::pair<double, double>> silent_ranges(const std::vector<float>& env, float threshold, double min_ms,
                                                     double margin_ms) {
    std::vector<std::pair<double, double>> runs;
    auto close = [&](std::size_t f, std::size_t j) {
        // j is the first value after the run. Values 100 to 299 with a margin of 100 ms span 500
        // to 1500 ms and yield 600 to 1400.
        const double lo = 5.0 * double(f) + margin_ms, hi = 5.0 * double(j) - margin_ms;
        if (hi - lo >= min_ms) runs.emplace_back(lo, hi);
    };
    std::optional<std::size_t> open;
    for (std::size_t j = 0; j < env.size(); ++j) {
        if (env[j] < threshold) {
            if (!open) open = j;
        } else if (open) {
            close(*open, j);
            open.reset();
        }
    }
    // A run that lasts to the end of the envelope has no loud value to close it.
    if (open) close(*open, env.size());
    std::vector<std::pair<double, double>> merged;
    for (const auto& r : runs) {
        // The gap is measured after shrinking, so it includes both margins: with 100 ms margins,
        // 100 ms of sound makes a gap of 300 and is swallowed. The length test came earlier, so
        // two runs that were each too short are not rescued by merging.
        if (!merged.empty() && r.first - merged.back().second < 350.0) merged.back().second = r.second;
        else merged.push_back(r);
    }
    return merged;
}

void master(StereoFrames& mix, double volume) {
    const auto vol = float(volume);
    for (auto& f : mix)
        for (float& x : f) {
            float y = x * vol;
            if (std::isnan(y)) y = 0.0f;
            else if (std::abs(y) > 0.9f) y = std::copysign(0.9f + 0.1f * std::tanh((std::abs(y) - 0.9f) / 0.1f), y);
            x = y;
        }
}

std::optional<StereoFrames> mix_unmastered(const project::model::Project& project,
                                           const project::recording::Recording& recording,
                                           const std::optional<std::filesystem::path>& package,
                                           const engine::timemap::TimeMap& tm) {
    const auto& st = project.style.audio;
    const auto& slices = project.timeline.slices;
    const double len = std::max(tm.playback_len(), 0.0);
    const double frames = std::ceil(len / 1000.0 * kRate);
    // Checked before the buffers are allocated. The negation also refuses a NaN length.
    if (!(frames <= double(kMaxMixFrames))) return std::nullopt;
    const auto n = util::sat_cast<std::size_t>(frames);

    StereoFrames bed(n, {0.0f, 0.0f});
    // Voice-overs gather in their own buffer, so that ducking can lower the bed without touching
    // them.
    StereoFrames voice(n, {0.0f, 0.0f});
    bool sound_placed = false;
    Ranges ducks;

    if (package) {
        const auto rec_dir = *package / "recording";
        if (!st.mute_system) {
            if (auto sys = load(rec_dir, recording.meta.system_audio)) {
                // Set as soon as a track loads, even when its slices turn out to be silent.
                sound_placed = true;
                place_track(bed, *sys, tm, slices, [](const auto& sl) { return sl.system_volume; });
            }
        }
        if (!st.mute_mic) {
            if (auto mic = load(rec_dir, recording.meta.mic)) {
                sound_placed = true;
                if (st.enhance_mic)
                    *mic = cleaned(*package, recording.meta.mic->file, recording.meta.mic->track, std::move(*mic));
                place_track(bed, *mic, tm, slices, [](const auto& sl) { return sl.mic_volume; });
            }
        }
        for (const auto& vo : project.timeline.voiceovers) {
            const auto file = project::Package(*package).rec_file(vo.file);
            if (!file) continue;
            auto take = media::read_audio(*file, 0);
            if (!take || take->empty()) continue;
            if (st.enhance_mic) *take = cleaned(*package, vo.file, 0, std::move(*take));
            // Only the start goes through the time map; the take then plays at its own speed,
            // across any slice borders that follow.
            const std::size_t f = frame_at(tm.to_playback_nearest(vo.start));
            const auto gain = float(vo.volume);
            const std::size_t count = f < n ? std::min(take->size(), n - f) : 0;
            for (std::size_t i = 0; i < count; ++i) {
                voice[f + i][0] += (*take)[i][0] * gain;
                voice[f + i][1] += (*take)[i][1] * gain;
            }
            const std::size_t end = take->size() > SIZE_MAX - f ? SIZE_MAX : f + take->size();
            ducks.emplace_back(std::min(n, f), std::min(n, end));
            sound_placed = true;
        }
        // Waits until all voice-overs are known, so that one envelope covers overlapping takes
        // without lowering the bed twice.
        if (st.duck_under_voiceover && !ducks.empty()) {
            const auto gains = duck_envelope(n, ducks, float(st.duck_level));
            for (std::size_t i = 0; i < n; ++i) {
                bed[i][0] *= gains[i];
                bed[i][1] *= gains[i];
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            bed[i][0] += voice[i][0];
            bed[i][1] += voice[i][1];
        }
    }

    if (st.music) {
        auto music = media::read_audio(*st.music, 0);
        if (music && !music->empty()) {
            // The music fades over the last second, or over the whole output when that is shorter.
            // With 96000 frames, frame 72000 plays at 24000 / 48000, half volume.
            const std::size_t fade = std::min<std::size_t>(std::max<std::size_t>(n, 1), 48000);
            const auto vol = float(st.music_volume);
            std::size_t m = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float f = i + fade > n ? float(n - i) / float(fade) : 1.0f;
                bed[i][0] += (*music)[m][0] * vol * f;
                bed[i][1] += (*music)[m][1] * vol * f;
                // Wraps at the end of the file, so short music repeats until the output ends.
                if (++m == music->size()) m = 0;
            }
        }
    }

    bool effects = false;
    if (st.click_sounds) {
        // Switching an effect on is enough to yield a track, even if no press, key or zoom then
        // places a sound.
        effects = true;
        const auto click = click_sound(st.click_sound);
        const auto vol = float(st.click_volume);
        const engine::events::Events events(recording.mouse);
        for (const auto& press : events.presses)
            if (const auto out = through_link(tm, press.t)) add_at(bed, frame_at(*out), click, vol);
    }
    if (st.key_sounds) {
        effects = true;
        const auto vol = float(st.key_volume);
        constexpr uint8_t kHeld = project::recording::kModCommand | project::recording::kModControl;
        for (const auto& k : recording.keys) {
            if (!k.down || (k.code >= 54 && k.code <= 63)) continue;
            // A press with command or control held is a shortcut, not typing.
            if (st.key_typing_only && (k.mods & kHeld) != 0) continue;
            const auto out = through_link(tm, k.t);
            if (!out) continue;
            add_at(bed, frame_at(*out), samples::key(st.key_sound, k.code), vol);
        }
    }
    if (st.zoom_whoosh) {
        effects = true;
        const auto whoosh = zoom_whoosh();
        const auto vol = float(st.whoosh_volume);
        for (const auto& z : project.timeline.zooms) {
            if (z.disabled) continue;
            if (const auto out = through_link(tm, z.start)) add_at(bed, frame_at(*out), whoosh, vol);
        }
    }

    if (!effects && !sound_placed) return std::nullopt;
    return bed;
}

}  // namespace export_::audio
