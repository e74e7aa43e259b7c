/*
 * Mixes short sound files and effect sounds into a sound track and checks single frames of it. A
 * test builds a project and a recording, often with Pkg writing the sound files, and mix makes the
 * time map and runs mix_unmastered; the master stage and the helpers for ducking, levelling and
 * silence are called directly. Positions are in frames at 48000 a second, so 1 ms is 48 frames.
 * When nothing was placed, mix_unmastered gives no track at all, which is different from a silent
 * one.
 */
#include "export/audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/wav.h"
#include "project/json_file.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using export_::audio::StereoFrames;
using project::model::Project;
using project::model::Slice;
using project::recording::Recording;
namespace audio = export_::audio;

StereoFrames constant(std::size_t n, float v) { return StereoFrames(n, {v, v}); }

// A project without cards or credit whose slices are given; no effect sounds.
Project project_with(std::vector<Slice> slices) {
    // With the credit off the mix is exactly as long as the slices, so tests can check m.size()
    // and the very last frame.
    Project p;
    p.style.credit = false;
    p.style.audio.enhance_mic = false;
    p.timeline.slices = std::move(slices);
    return p;
}

Slice slice(double start, double end, double speed = 1) {
    Slice s;
    s.start = start;
    s.end = end;
    s.speed = speed;
    return s;
}

// A package folder whose recording has `system` as its system sound.
struct Pkg {
    test_support::TempDir dir;
    Recording rec;
    fs::path path() const { return dir.path(); }
    // Writes the sound into the recording subfolder, where track names are looked up, and points
    // the recording's system track at it. duration_ms is given by hand and is not derived from the
    // number of frames.
    explicit Pkg(const StereoFrames& system, double duration_ms) {
        fs::create_directories(dir.path() / "recording");
        EXPECT_TRUE(app::player::write_wav(dir.path() / "recording" / "system.wav", system));
        rec.meta.duration_ms = duration_ms;
        rec.meta.system_audio = project::recording::AudioTrack{"system.wav", 0};
    }
    void add_file(const std::string& name, const StereoFrames& frames) {
        EXPECT_TRUE(app::player::write_wav(dir.path() / "recording" / name, frames));
    }
};

StereoFrames mix(const Project& p, const Recording& r, const std::optional<fs::path>& pkg, double duration) {
    const auto tm = engine::timemap::for_project(p, duration);
    auto m = audio::mix_unmastered(p, r, pkg, tm);
    EXPECT_TRUE(m);
    return m ? *m : StereoFrames{};
}

constexpr float kHalf = 16383.0f / 32768.0f;  // 0.5 after a round trip through 16-bit PCM

TEST(SoundtrackMix, FadeInFollowsSmoothstep) {
    Pkg pkg(constant(48000, 0.5f), 1000);
    auto s = slice(0, 1000);
    s.fade_in_ms = 100;
    const auto m = mix(project_with({s}), pkg.rec, pkg.path(), 1000);
    ASSERT_EQ(m.size(), 48000u);
    EXPECT_EQ(m[0][0], 0.0f);
    // The 100 ms fade is 4800 frames, so 2400 is its middle, where smoothstep is 0.5. At 1200 it
    // is 3 * 0.0625 - 2 * 0.015625 = 0.15625.
    EXPECT_NEAR(m[2400][0], kHalf * 0.5f, 1e-6);
    EXPECT_NEAR(m[1200][0], kHalf * 0.15625f, 1e-6);  // smoothstep(0.25)
    EXPECT_NEAR(m[4800][0], kHalf, 1e-6);
    EXPECT_NEAR(m[40000][1], kHalf, 1e-6);
}

TEST(SoundtrackMix, SliceVolumesAndSpeed) {
    // A ramp 0..1 over 2 s; a slice at speed 2 reads it twice as fast.
    StereoFrames ramp(96000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = {float(i) / 96000.0f, 0.25f};
    Pkg pkg(ramp, 2000);
    const auto m = mix(project_with({slice(0, 2000, 2)}), pkg.rec, pkg.path(), 2000);
    ASSERT_EQ(m.size(), 48000u);
    // Output frame j takes source frame 2 * j. The tolerance is wider than in the fade test
    // because the ramp's values are rounded to 16-bit steps of about 0.00003.
    for (std::size_t j : {100u, 10000u, 30001u}) EXPECT_NEAR(m[j][0], float(2 * j) / 96000.0f, 1e-4) << j;

    // Volume 0 leaves the system sound out; an index past the slices gives gain 1.
    auto quiet = slice(0, 2000);
    quiet.system_volume = 0;
    const auto q = mix(project_with({quiet}), pkg.rec, pkg.path(), 2000);
    EXPECT_EQ(q[50000][0], 0.0f);

    engine::timemap::TimeMap tm;
    // Slice index 7 does not exist in a project with one slice. That slice has volume 0, so a gain
    // of 1 shows that it was not used by mistake. The second channel is read because the ramp in
    // the first starts at 0.
    tm.links.push_back({0, 1000, 0, 1000, 1, 7});
    auto p = project_with({quiet});
    const auto g = audio::mix_unmastered(p, pkg.rec, pkg.path(), tm);
    ASSERT_TRUE(g);
    EXPECT_NEAR((*g)[0][1], 0.25f, 1e-4);  // no fade, full gain
}

TEST(SoundtrackMix, VoiceOverDucksTheRecording) {
    Pkg pkg(constant(48000 * 4, 0.5f), 4000);
    pkg.add_file("vo.wav", constant(48000, 0.25f));
    auto p = project_with({slice(0, 4000)});
    p.style.audio.duck_level = 0.2;
    project::model::VoiceOver vo;
    vo.file = "vo.wav";
    vo.start = 2000;
    p.timeline.voiceovers.push_back(vo);
    const auto m = mix(p, pkg.rec, pkg.path(), 4000);
    const std::size_t f = 96000;
    const float vo_level = 8191.0f / 32768.0f;
    // The take covers frames 96000 to 144000, and the recording ramps over 7200 frames, 150 ms, on
    // either side. Halfway, at 3600, the gain is 1 - 0.8 / 2 = 0.6; inside the take it is 0.2 and
    // the take's own level is added.
    EXPECT_NEAR(m[f - 7200][0], kHalf, 1e-6);
    EXPECT_NEAR(m[f - 3600][0], kHalf * 0.6f, 1e-6);
    EXPECT_NEAR(m[f + 1000][0], kHalf * 0.2f + vo_level, 1e-6);
    EXPECT_NEAR(m[f + 48000 + 3600][0], kHalf * 0.6f, 1e-6);

    // A second take 100 ms after the first ends: between them the lower of
    // the two ramps holds, far below full level.
    p.timeline.voiceovers[0].start = 1000;  // frames 48000 .. 96000
    vo.start = 2100;                        // from frame 100800
    p.timeline.voiceovers.push_back(vo);
    const auto two = mix(p, pkg.rec, pkg.path(), 4000);
    // Frame 98400 is 2400 from both takes: 0.2 + 0.8 * 2400 / 7200. Frame 97000 is 1000 after the
    // first and 3800 before the second, and the nearer take gives the lower gain.
    EXPECT_NEAR(two[98400][0], kHalf * (0.2f + 0.8f / 3.0f), 1e-6);
    EXPECT_NEAR(two[97000][0], kHalf * (0.2f + 0.8f * 1000.0f / 7200.0f), 1e-6);

    // Without ducking the recording keeps its level.
    p.style.audio.duck_under_voiceover = false;
    const auto flat = mix(p, pkg.rec, pkg.path(), 4000);
    EXPECT_NEAR(flat[98400][0], kHalf, 1e-6);
}

TEST(SoundtrackMix, FilesLeadingOutOfThePackageAreNotHeard) {
    // Someone else's sound, loud enough to be heard anywhere in the mix.
    test_support::TempDir outside;
    ASSERT_TRUE(app::player::write_wav(outside.path() / "private.wav", constant(48000 * 2, 0.5f)));
    Pkg pkg(constant(48000 * 2, 0.0f), 2000);
    auto p = project_with({slice(0, 2000)});
    project::model::VoiceOver vo;
    vo.file = "take.wav";
    p.timeline.voiceovers.push_back(vo);
    pkg.rec.meta.mic = project::recording::AudioTrack{"mic.wav", 0};
    for (const char* name : {"system.wav", "mic.wav", "take.wav"}) {
        fs::remove(pkg.path() / "recording" / name);
        fs::create_symlink(outside.path() / "private.wav", pkg.path() / "recording" / name);
    }
    // Calls mix_unmastered directly, since having no track at all is as good here as a silent one,
    // and mix would report it as a failure.
    const auto m = audio::mix_unmastered(p, pkg.rec, pkg.path(), engine::timemap::for_project(p, 2000));
    float peak = 0;
    if (m)
        for (const auto& f : *m) peak = std::max(peak, std::abs(f[0]));
    EXPECT_EQ(peak, 0.0f);
    // The same file linked from inside the package is heard.
    fs::remove(pkg.path() / "recording" / "take.wav");
    fs::copy_file(outside.path() / "private.wav", pkg.path() / "recording" / "own.wav");
    // A relative link target is resolved from the folder that holds the link. The other two names
    // still lead outside, so the take alone makes up the level of 0.5.
    fs::create_symlink("own.wav", pkg.path() / "recording" / "take.wav");
    const auto heard = audio::mix_unmastered(p, pkg.rec, pkg.path(), engine::timemap::for_project(p, 2000));
    ASSERT_TRUE(heard);
    EXPECT_NEAR((*heard)[48000][0], kHalf, 1e-3);
}

TEST(SoundtrackMix, MusicLoopsAndFadesOut) {
    test_support::TempDir dir;
    StereoFrames music(48000, {0.5f, 0.5f});
    music[0] = {1.0f, 1.0f};  // a mark at the start of every loop
    const auto path = dir.path() / "music.wav";
    ASSERT_TRUE(app::player::write_wav(path, music));
    auto p = project_with({slice(0, 3000)});
    p.style.audio.music = path.string();
    p.style.audio.music_volume = 1.0;
    p.style.audio.key_sounds = true;  // an effect track, so the mix is not absent
    Recording r;
    r.meta.duration_ms = 3000;
    const auto m = mix(p, r, std::nullopt, 3000);
    ASSERT_EQ(m.size(), 144000u);
    const float mark = 32767.0f / 32768.0f;
    EXPECT_NEAR(m[0][0], mark, 1e-6);
    EXPECT_NEAR(m[48000][0], mark, 1e-6);
    EXPECT_NEAR(m[96000][0], mark, 1e-6);  // the third loop starts at full level
    // Music fades in a straight line over the last second: the gain at frame j is (144000 - j) /
    // 48000, which is 1 at 96000 and 1 / 48000 at the last frame.
    EXPECT_NEAR(m[96001][0], kHalf * 47999.0f / 48000.0f, 1e-6);
    EXPECT_NEAR(m[143999][1], kHalf / 48000.0f, 1e-9);

    // Music alone makes no sound track.
    p.style.audio.key_sounds = false;
    EXPECT_FALSE(audio::mix_unmastered(p, r, std::nullopt, engine::timemap::for_project(p, 3000)));
}

TEST(SoundtrackMix, NoTrackWhenNothingWasPlaced) {
    auto p = project_with({slice(0, 1000)});
    Recording r;
    r.meta.duration_ms = 1000;
    const auto tm = engine::timemap::for_project(p, 1000);
    EXPECT_FALSE(audio::mix_unmastered(p, r, std::nullopt, tm));
    // A package whose sound cannot be read places nothing either.
    test_support::TempDir dir;
    r.meta.system_audio = project::recording::AudioTrack{"missing.wav", 0};
    r.meta.mic = project::recording::AudioTrack{"../outside.wav", 0};
    EXPECT_FALSE(audio::mix_unmastered(p, r, dir.path(), tm));
    // Clicks make a track without any recorded sound.
    p.style.audio.click_sounds = true;
    r.mouse.push_back({500, 1, 1, project::recording::MouseKind::Down, 0, 0});
    const auto m = audio::mix_unmastered(p, r, dir.path(), tm);
    ASSERT_TRUE(m);
    float peak = 0;
    for (std::size_t i = 24000; i < 24000 + 2160; ++i) peak = std::max(peak, std::abs((*m)[i][0]));
    EXPECT_GT(peak, 0.01f);
    // 500 ms is frame 24000, so the click must begin there and not a frame earlier.
    EXPECT_EQ((*m)[23999][0], 0.0f);
}

float energy(const StereoFrames& m, std::size_t from, std::size_t to) {
    float e = 0;
    for (std::size_t i = from; i < std::min(to, m.size()); ++i) e += m[i][0] * m[i][0];
    return e;
}

TEST(SoundtrackMix, KeySoundsSkipModifiersAndShortcuts) {
    using project::recording::KeyEvent;
    auto p = project_with({slice(0, 8000)});
    p.style.audio.key_sounds = true;
    Recording r;
    r.meta.duration_ms = 8000;
    struct Case {
        uint16_t code;
        uint8_t mods;
        bool typing_only;
        bool down;
        bool sounds;
    };
    const Case cases[] = {
        {56, 0, false, true, false},  // Shift
        {55, 0, false, true, false},  // Command
        {63, 0, false, true, false},  // fn
        {0, 0, false, true, true},    {0, 0, false, false, false},  // a release is silent
        {1, 1, true, true, false},    // Command held, typing only
        {1, 8, true, true, false},    // Control held, typing only
        {1, 2, true, true, true},     // Shift held
        {1, 4, true, true, true},     // Option held
        {1, 1, false, true, true},
    };
    for (const auto& c : cases) {
        p.style.audio.key_typing_only = c.typing_only;
        r.keys = {KeyEvent{1000, c.code, "", c.mods, c.down}};
        const auto m = mix(p, r, std::nullopt, 8000);
        // The key at 1000 ms starts at frame 48000, and 14400 frames are the 300 ms after it.
        // Comparing the two booleans checks sounding and silent cases alike.
        EXPECT_EQ(energy(m, 48000, 48000 + 14400) > 1e-3f, c.sounds) << c.code << " " << int(c.mods);
        EXPECT_EQ(energy(m, 0, 48000), 0.0f);
    }
    // A key outside every slice makes no sound.
    p.timeline.slices = {slice(2000, 8000)};
    r.keys = {KeyEvent{1000, 0, "", 0, true}};
    const auto m = mix(p, r, std::nullopt, 8000);
    // The key at 1000 ms is cut away. Taking the nearest playback time for it would put a sound at
    // 0, so the mix must drop it instead.
    EXPECT_EQ(energy(m, 0, m.size()), 0.0f);
}

TEST(SoundtrackMix, ZoomWhooshAtEnabledZooms) {
    auto p = project_with({slice(0, 3000)});
    p.style.audio.zoom_whoosh = true;
    project::model::Zoom z;
    z.start = 1000;
    p.timeline.zooms.push_back(z);
    z.start = 2000;
    z.disabled = true;
    p.timeline.zooms.push_back(z);
    Recording r;
    r.meta.duration_ms = 3000;
    const auto m = mix(p, r, std::nullopt, 3000);
    EXPECT_GT(energy(m, 48000, 48000 + 21600), 1e-3f);
    EXPECT_EQ(energy(m, 0, 48000), 0.0f);
    EXPECT_EQ(energy(m, 48000 + 21600, m.size()), 0.0f);
}

TEST(SoundtrackMix, MasterStage) {
    StereoFrames s = {{0.5f, 1.0f}, {-2.0f, std::numeric_limits<float>::quiet_NaN()}};
    audio::master(s, 1.0);
    EXPECT_EQ(s[0][0], 0.5f);
    // 0.5 passes exactly as it is, while louder samples are squeezed to full level or below with
    // their sign kept: 1.0 gives 0.9762 and -2.0 about -1.
    EXPECT_NEAR(s[0][1], 0.9762f, 1e-4);
    EXPECT_NEAR(s[1][0], -1.0f, 1e-3);
    EXPECT_EQ(s[1][1], 0.0f);  // never NaN into the encoder
    StereoFrames v = {{0.5f, 0.5f}};
    audio::master(v, 0.5);
    EXPECT_EQ(v[0][0], 0.25f);
}

TEST(SoundtrackMix, DuckEnvelopeRamps) {
    const auto g = audio::duck_envelope(40000, {{20000, 30000}}, 0.2f);
    EXPECT_FLOAT_EQ(g[20000 - 7200], 1.0f);
    EXPECT_FLOAT_EQ(g[20000 - 3600], 0.6f);
    EXPECT_FLOAT_EQ(g[25000], 0.2f);
    EXPECT_FLOAT_EQ(g[30000 + 3600], 0.6f);
    EXPECT_FLOAT_EQ(g[39999], 1.0f);
    EXPECT_FLOAT_EQ(g[0], 1.0f);
}

TEST(SoundtrackMix, ClickAndWhooshShapes) {
    // Lengths in frames, in the order of the ClickSound values: 2160 is 45 ms, 1440 is 30 ms. A
    // new or moved value needs this table, and perhaps the loop count, changed too.
    const std::size_t lengths[] = {2160, 2016, 1440, 3120, 2976, 2160};
    for (int k = 0; k < 6; ++k) {
        const auto c = audio::click_sound(project::model::ClickSound(k));
        ASSERT_EQ(c.size(), lengths[k]);
        EXPECT_EQ(c[0][0], 0.0f);  // attack starts at 0
        EXPECT_EQ(c[100][0], c[100][1]);
        // Two renderings must match sample for sample, so nothing in a click may vary from call to
        // call.
        EXPECT_EQ(c, audio::click_sound(project::model::ClickSound(k)));
        float peak = 0;
        for (const auto& f : c) peak = std::max(peak, std::abs(f[0]));
        EXPECT_GT(peak, 0.05f);
        EXPECT_LT(peak, 2.0f);
    }
    const auto w = audio::zoom_whoosh();
    ASSERT_EQ(w.size(), 21600u);
    EXPECT_EQ(w[0][0], 0.0f);
    EXPECT_NE(audio::click_sound(project::model::ClickSound::Classic),
              audio::click_sound(project::model::ClickSound::Pop));
}

TEST(SoundtrackMix, AgcAndLevelling) {
    StereoFrames short_one = constant(2399, 0.01f);
    // One frame short of 2400, the 50 ms block the gain works in, so nothing is changed.
    audio::agc(short_one, 0.006f);
    EXPECT_EQ(short_one, constant(2399, 0.01f));
    StereoFrames one_block = constant(2400, 0.01f);
    audio::agc(one_block, 0.006f);
    // rms 0.01: level 0.1135, target 1.10, gain 1 + 0.1 × 0.05 × ... rises by 5 %.
    const double level = 0.125 + (0.01 - 0.125) * 0.1;
    // 0.125 / 0.1135 is 1.101, inside the limits, and the gain moves a twentieth of the way there
    // from 1, to 1.005. The entire block gets this one gain.
    const double gain = 1.0 + (std::clamp(0.125 / level, 0.35, 2.8) - 1.0) * 0.05;
    EXPECT_NEAR(one_block[0][0], 0.01 * gain, 1e-7);
    EXPECT_NEAR(one_block[2399][1], 0.01 * gain, 1e-7);

    StereoFrames voice = constant(48000, 0.05f);
    audio::level_voice(voice);
    EXPECT_NEAR(voice[47999][0], 0.125f, 0.01f);
}

TEST(SoundtrackMix, SilentRanges) {
    std::vector<float> env(200, 0.0f);
    auto r = audio::silent_ranges(env, 0.02f, 500, 100);
    ASSERT_EQ(r.size(), 1u);
    // Each value covers 5 ms, so 200 make 0..1000, drawn in by 100 ms at each end.
    EXPECT_EQ(r[0], (std::pair<double, double>{100, 900}));
    // Two quiet runs whose padded ranges are 300 ms apart become one.
    std::vector<float> two(400, 0.0f);
    for (std::size_t j = 200; j < 220; ++j) two[j] = 1.0f;  // ranges (100, 900) and (1200, 1900)
    r = audio::silent_ranges(two, 0.02f, 500, 100);
    ASSERT_EQ(r.size(), 1u);
    // Loud values 200..219 cover 1000..1100, so the joined range also takes in that loud part.
    EXPECT_EQ(r[0], (std::pair<double, double>{100, 1900}));
    // A short run is dropped; a loud envelope has no ranges.
    EXPECT_TRUE(audio::silent_ranges(std::vector<float>(50, 0.0f), 0.02f, 500, 100).empty());
    EXPECT_TRUE(audio::silent_ranges(std::vector<float>(300, 0.5f), 0.02f, 500, 100).empty());
}

TEST(SoundtrackMix, Waveform) {
    Pkg pkg(constant(500, 0.25f), 10);
    auto tr = pkg.rec.meta.system_audio;
    const auto peaks = audio::waveform(pkg.path() / "recording", tr);
    // 500 frames do not divide evenly into three blocks, so the last peak comes from a shorter
    // block that must still count.
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_NEAR(peaks[2], 0.25f, 1e-4);
    EXPECT_TRUE(audio::waveform(pkg.path() / "recording", std::nullopt).empty());
}

}  // namespace
