/*
 * Checks synthetic screen frames, scripted recordings and whole packages against fixed numbers.
 * The screen tests render a frame for a size and a time in milliseconds, then compare single BGRA
 * pixels at places chosen to tell one layout state from another. The recording test checks event
 * times, scaling with frame size and repeatability. The package tests write into a temporary
 * folder and read the results back from disk; a tone can be added only once its package has been
 * written.
 */
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "media/audio.h"
#include "media/audiocheck.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/project.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using project::recording::MouseKind;

// Members follow the byte order in memory, so the constants below read blue first: kAccent is RGB
// 00 7a ff.
struct Px {
    uint8_t b, g, r, a;
    bool operator==(const Px&) const = default;
};

Px at(const std::vector<uint8_t>& px, uint32_t width, uint32_t x, uint32_t y) {
    // Rows are packed without padding and nothing is bounds-checked, so the frame must really have
    // this width. For width 1920, pixel (100, 90) starts at byte (90 * 1920 + 100) * 4 = 691600.
    // Widening y first keeps the product out of 32-bit arithmetic.
    const uint8_t* p = px.data() + (std::size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

constexpr Px kAccent{0xff, 0x7a, 0x00, 255};
constexpr Px kItem{0xd0, 0xc8, 0xc8, 255};
constexpr Px kBackground{0xf8, 0xf6, 0xf6, 255};
constexpr Px kProgress{0x59, 0xc7, 0x34, 255};
constexpr Px kCard{0xff, 0xff, 0xff, 255};

// A file that cannot be opened gives an empty string, so comparing two results proves nothing
// unless one is known to have content.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(SynthScreen, SidebarSelectionAndProgress) {
    auto f = synth::screen_bgra(1920, 1080, 0);
    ASSERT_EQ(f.size(), 1920u * 1080 * 4);
    EXPECT_EQ(at(f, 1920, 100, 90), kAccent);        // item 0 selected
    EXPECT_EQ(at(f, 1920, 100, 90 + 44), kItem);
    EXPECT_EQ(at(f, 1920, 301, 1045), kBackground);  // no progress bar yet
    EXPECT_EQ((Px{0x57, 0x5f, 0xff, 255}), at(f, 1920, 25, 25));  // red window button

    f = synth::screen_bgra(1920, 1080, 1500);
    EXPECT_EQ(at(f, 1920, 100, 90), kItem);
    EXPECT_EQ(at(f, 1920, 100, 90 + 44), kAccent);

    // Half of 1580 units at 4 s.
    f = synth::screen_bgra(1920, 1080, 4000);
    // Half of 1580 is 790, which puts the bar's end at x = 1090; the two probes sit one pixel
    // either side of it.
    EXPECT_EQ(at(f, 1920, 300 + 789, 1045), kProgress);
    EXPECT_EQ(at(f, 1920, 300 + 791, 1045), kBackground);

    // The selection wraps after 18 s.
    f = synth::screen_bgra(1920, 1080, 18000);
    EXPECT_EQ(at(f, 1920, 100, 90), kAccent);
}

TEST(SynthScreen, CardsFollowTheDesignWidth) {
    // 1280 × 720: s = 2/3, design width 1920, all nine cards.
    auto f = synth::screen_bgra(1280, 720, 0);
    ASSERT_EQ(f.size(), 1280u * 720 * 4);
    const double s = 720.0 / 1080.0;
    // Takes design coordinates, with cards 520 apart across and 320 down, and scales them to the
    // frame. Column 2 gives (300 + 1040 + 470) * 2/3, truncated to x = 1206. It holds f by
    // reference but fixes the width at 1280, so it is valid only until f is replaced below.
    auto card_px = [&](int c, int r) {
        return at(f, 1280, uint32_t((300 + 520 * c + 470) * s), uint32_t((90 + 320 * r + 5) * s));
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(card_px(c, r), kCard) << c << "," << r;

    // 960 × 1080: design width 960, only the first column.
    f = synth::screen_bgra(960, 1080, 0);
    EXPECT_EQ(at(f, 960, 770, 95), kCard);
    // With a pitch of 520 a second column would begin at 820, so 830 shows background only if that
    // column is left out.
    EXPECT_EQ(at(f, 960, 830, 95), kBackground);

    EXPECT_TRUE(synth::screen_bgra(0, 1080, 0).empty());
    EXPECT_TRUE(synth::screen_bgra(1920, 0, 0).empty());
}

TEST(SynthRecording, ScriptedEvents) {
    const auto r = synth::recording(1920, 1080, 0);
    ASSERT_EQ(r.mouse.size(), 11u);
    EXPECT_EQ(r.mouse[0].kind, MouseKind::Move);
    EXPECT_DOUBLE_EQ(r.mouse[0].x, 900);
    EXPECT_DOUBLE_EQ(r.mouse[0].y, 601.5);
    int downs = 0;
    for (std::size_t i = 1; i < r.mouse.size(); ++i) {
        // Equal times are allowed; only going backwards fails.
        EXPECT_GE(r.mouse[i].t, r.mouse[i - 1].t);
        downs += r.mouse[i].kind == MouseKind::Down;
    }
    EXPECT_EQ(downs, 5);
    EXPECT_EQ(r.mouse[1].t, 1280);
    EXPECT_EQ(r.mouse[2].t, 1360);

    const auto h = synth::recording(1280, 720, 8000);
    // Positions scale with the frame: 900 and 601.5 at 1920 × 1080 become 600 and 401 at two
    // thirds of that size.
    EXPECT_DOUBLE_EQ(h.mouse[0].x, 600);
    EXPECT_DOUBLE_EQ(h.mouse[0].y, 401);
    EXPECT_EQ(h.meta.kind, project::recording::SourceKind::Window);
    EXPECT_EQ(h.meta.screen.file, "screen.mov");
    EXPECT_EQ(h.meta.bounds.w, 640);
    EXPECT_EQ(h.keys.size(), 2u);
    EXPECT_EQ(h.keys[1].mods, 3);
    ASSERT_EQ(h.words.size(), 8u);
    EXPECT_EQ(h.words[7].text, "dashboard.");
    EXPECT_EQ(h.words[7].end, 3000);
    EXPECT_EQ(h.cursors[0].system, "arrow");
    // The 8 s demo still holds the clicks of waypoint 7 (11,080 and 11,160 ms).
    EXPECT_EQ(h.mouse.back().t, 11160);

    // Deterministic.
    const auto again = synth::recording(1280, 720, 8000);
    EXPECT_EQ(util::json::to_string_pretty(h.mouse), util::json::to_string_pretty(again.mouse));
    EXPECT_EQ(util::json::to_string_pretty(h.meta), util::json::to_string_pretty(again.meta));
}

TEST(SynthPackage, IdenticalMoviesAndAToneThatIsFound) {
    test_support::TempDir dir;
    const auto a = dir.path() / "A.vellamor", b = dir.path() / "B.vellamor";
    auto wa = synth::write_package(a, 320, 180, 1.0);
    ASSERT_TRUE(wa) << wa.error().joined();
    auto wb = synth::write_package(b, 320, 180, 1.0);
    ASSERT_TRUE(wb) << wb.error().joined();
    EXPECT_EQ(wa->frames, 60u);
    const auto ma = slurp(a / "recording" / "screen.mov");
    // Without this size check, two unreadable movies would compare equal as empty strings.
    ASSERT_GT(ma.size(), 1000u);
    EXPECT_EQ(ma, slurp(b / "recording" / "screen.mov"));

    // The package loads with its scripted logs and a project named after it.
    auto loaded = project::Package(a).load();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    EXPECT_EQ(loaded->project.name, "A");
    EXPECT_EQ(loaded->recording.keys.size(), 2u);
    EXPECT_EQ(loaded->recording.words.size(), 8u);
    EXPECT_FALSE(loaded->recording.meta.system_audio);
    EXPECT_EQ(wa->zooms, loaded->project.timeline.zooms.size());

    ASSERT_TRUE(synth::add_tone(a, 1000.0));
    // Read again from disk because `loaded` was filled before the tone was added.
    auto meta = project::read_json<project::recording::RecordingMeta>(a / "recording" / "meta.json");
    ASSERT_TRUE(meta);
    ASSERT_TRUE(meta->system_audio);
    EXPECT_EQ(meta->system_audio->file, "system.wav");
    const auto tone = media::read_audio(a / "recording" / "system.wav", 0);
    ASSERT_TRUE(tone) << tone.error().joined();
    EXPECT_EQ(tone->size(), 48000u);
    const auto report = audiocheck::analyze(*tone, 1000.0);
    EXPECT_NEAR(report.tone_seconds, 1.0, 1e-9);
    // A sine with peak 0.1 has an RMS of about 0.0707, which is -23.01 dB.
    EXPECT_NEAR(report.tone_db, -23.0, 0.05);
}

TEST(SynthPackage, DeviceRecordingHasNoInputLogs) {
    test_support::TempDir dir;
    const auto p = dir.path() / "Dev.vellamor";
    ASSERT_TRUE(synth::write_device_package(p, 180, 320, 0.25));
    // The log must exist and hold an empty array; a missing file would read as "" and fail here.
    EXPECT_EQ(slurp(p / "recording" / "mouse.json"), "[]");
    EXPECT_EQ(slurp(p / "recording" / "keys.json"), "[]");
    EXPECT_EQ(slurp(p / "recording" / "cursors.json"), "[]");
    const auto meta = slurp(p / "recording" / "meta.json");
    EXPECT_NE(meta.find("\"kind\": \"device\""), std::string::npos);
    EXPECT_NE(slurp(p / "recording" / "transcript.json").find("dashboard."), std::string::npos);
}

TEST(SynthPackage, ToneOfATwoSecondRecording) {
    test_support::TempDir dir;
    const auto p = dir.path() / "T.vellamor";
    ASSERT_TRUE(synth::write_package(p, 64, 36, 2.0));
    ASSERT_TRUE(synth::add_tone(p, 440.0));
    const auto tone = media::read_audio(p / "recording" / "system.wav", 0);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->size(), 96000u);
    float peak = 0;
    for (const auto& f : *tone) peak = std::max(peak, std::abs(f[0]));
    EXPECT_NEAR(peak, 0.1f, 1e-3);
}

TEST(SynthPackage, ErrorsAreReturned) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // A regular file stands where a parent folder is needed, so the package folder cannot be
    // created.
    EXPECT_FALSE(synth::write_package(dir.path() / "file" / "P.vellamor", 64, 36, 0.1));
    EXPECT_FALSE(synth::add_tone(dir.path() / "missing.vellamor", 1000));

    // A link at the sound file that leads out of the package is not written through.
    const auto p = dir.path() / "L.vellamor";
    ASSERT_TRUE(synth::write_package(p, 64, 36, 0.5));
    std::ofstream(dir.path() / "mine.wav") << "keep me";
    // This throws if system.wav already exists, so it also relies on write_package not creating
    // one.
    std::filesystem::create_symlink(dir.path() / "mine.wav", p / "recording" / "system.wav");
    auto st = synth::add_tone(p, 440.0);
    // Must stop the test on success, since the next line reads the error.
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("leads out of the project package"), std::string::npos);
    std::ifstream in(dir.path() / "mine.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

}  // namespace
