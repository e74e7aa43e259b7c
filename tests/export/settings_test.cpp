/*
 * Checks the decisions made around an export against worked values: size and codec, frame and
 * source times, bitrate, file name and refused destinations. The mp4 helper builds the settings
 * that the tests vary, and a small function or lambda plays the encoder's size probe. Results feed
 * one another: the codec follows from the size, and the bitrate from codec, size and duration. The
 * destination test is the one that needs real files, which it makes in a temporary folder.
 */
#include "export/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "export/job.h"
#include "export/pump.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using export_::Codec;
using export_::ExportFormat;
using export_::ExportSettings;
using export_::Quality;

// The encoder accepts every size.
std::pair<std::size_t, std::size_t> accept_all(uint32_t, std::size_t w, std::size_t h) { return {w, h}; }

ExportSettings mp4(uint32_t height = 0, Codec codec = Codec::H264) {
    ExportSettings s;
    s.height = height;
    s.codec = codec;
    s.fps = 30;
    return s;
}

TEST(ExportTables, QualityTable) {
    struct Row {
        Quality q;
        double value, bpp;
    };
    for (auto [q, value, bpp] : {Row{Quality::Studio, 0.95, 0.3}, Row{Quality::Social, 0.85, 0.05},
                                 Row{Quality::Web, 0.70, 0.0175}, Row{Quality::WebLow, 0.55, 0.0075}}) {
        EXPECT_DOUBLE_EQ(export_::quality_value(q), value);
        EXPECT_DOUBLE_EQ(export_::bits_per_pixel(q, Codec::H264), bpp);
        EXPECT_DOUBLE_EQ(export_::bits_per_pixel(q, Codec::Hevc), bpp);
        // ProRes ignores the quality row here, and HEVC shares the H.264 figure because its saving
        // comes later, as the factor 0.6 in RateChoice.
        EXPECT_DOUBLE_EQ(export_::bits_per_pixel(q, Codec::Prores), 2.5);
    }
}

TEST(ExportTables, OutputSizes) {
    struct Case {
        double cw, ch;
        uint32_t height;
        uint32_t w, h;
    };
    // Both sides land on even numbers: 1366x768 at 720 gives a width of 1280.6, hence 1280, while
    // 641x361 goes up to 642x362. 10000x5000 shrinks by 0.8192 to bring the longer side to 8192.
    // Height 0 asks for the canvas size.
    for (auto c : {Case{10000, 5000, 0, 8192, 4096}, Case{1280, 720, 0, 1280, 720}, Case{1280, 720, 1, 2, 2},
                   Case{1366, 768, 720, 1280, 720}, Case{1280, 800, 1080, 1728, 1080}, Case{3000, 3000, 0, 3000, 3000},
                   Case{641, 361, 0, 642, 362}}) {
        auto s = export_::output_size(c.cw, c.ch, mp4(c.height, Codec::Prores), accept_all);
        ASSERT_TRUE(s) << c.cw;
        EXPECT_EQ(s->width, c.w) << c.cw << "x" << c.ch << " at " << c.height;
        EXPECT_EQ(s->height, c.h) << c.cw << "x" << c.ch << " at " << c.height;
    }
    EXPECT_FALSE(export_::output_size(0, 720, mp4(), accept_all));
    EXPECT_FALSE(export_::output_size(1280, std::nan(""), mp4(), accept_all));
}

TEST(ExportTables, CodecFollowsSize) {
    struct Case {
        uint32_t w, h;
        Codec want;
    };
    // The limit holds for each side, not the area: 4096 for the longer and 2304 for the shorter,
    // in either orientation. 2306x2306 has fewer pixels than 4096x2304, yet needs HEVC.
    for (auto c : {Case{3840, 2160, Codec::H264}, Case{4096, 2304, Codec::H264}, Case{4098, 2304, Codec::Hevc},
                   Case{2306, 2306, Codec::Hevc}, Case{2304, 4096, Codec::H264}}) {
        EXPECT_EQ(export_::codec_for_size(Codec::H264, c.w, c.h), c.want) << c.w << "x" << c.h;
        EXPECT_EQ(export_::codec_for_size(Codec::Prores, c.w, c.h), Codec::Prores);
        EXPECT_EQ(export_::codec_for_size(Codec::Hevc, c.w, c.h), Codec::Hevc);
        auto s = export_::output_size(c.w, c.h, mp4(c.h), accept_all);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->codec, c.want) << c.w << "x" << c.h;
    }
    // The probe runs with the codec the size needs, and the written codec
    // follows the size it gives back.
    uint32_t asked = 0;
    // Taking 2 off each side turns 4098x2304, an HEVC size, into 4096x2302, which fits H.264
    // again, so the codec asked for differs from the one written.
    auto shrink = [&](uint32_t fourcc, std::size_t w, std::size_t h) {
        asked = fourcc;
        return std::pair<std::size_t, std::size_t>(w - 2, h - 2);
    };
    auto s = export_::output_size(4098, 2304, mp4(2304), shrink);
    ASSERT_TRUE(s);
    EXPECT_EQ(asked, 0x68766331u);  // hvc1
    EXPECT_EQ(s->width, 4096u);
    EXPECT_EQ(s->height, 2302u);
    EXPECT_EQ(s->codec, Codec::H264);
    // ProRes and GIF skip the probe.
    asked = 0;
    ASSERT_TRUE(export_::output_size(4098, 2304, mp4(2304, Codec::Prores), shrink));
    ExportSettings gif = mp4(2304);
    // The codec stays H.264, so the format alone has to keep the probe from running.
    gif.format = ExportFormat::Gif;
    auto g = export_::output_size(4098, 2304, gif, shrink);
    ASSERT_TRUE(g);
    EXPECT_EQ(asked, 0u);
    EXPECT_EQ(g->width, 4098u);
}

TEST(ExportTables, FrameGrid) {
    // A partial frame counts as a whole one, and a zero duration still gives one frame: 2500 ms at
    // 15 fps is 37.5 frames, hence 38.
    EXPECT_EQ(export_::frame_count(0, 30), 1u);
    EXPECT_EQ(export_::frame_count(1000, 30), 30u);
    EXPECT_EQ(export_::frame_count(1001, 30), 31u);
    EXPECT_EQ(export_::frame_count(2500, 15), 38u);
    EXPECT_DOUBLE_EQ(export_::frame_time_ms(3, 30), 100.0);

    engine::timemap::TimeMap tm;
    EXPECT_DOUBLE_EQ(export_::source_time(tm, 123), 123);
    // A link maps an output range to a source range at a speed: output 1500 to 2000 plays source
    // 5000 to 6000 at speed 2. Output 1750 is 250 ms into it, so it lands at 5000 + 250 x 2 =
    // 5500.
    tm.links = {{500, 1500, 2000, 3000, 1, 0}, {1500, 2000, 5000, 6000, 2, 1}};
    tm.intro_ms = 500;
    tm.outro_ms = 700;
    tm.credit_ms = 300;
    EXPECT_DOUBLE_EQ(export_::source_time(tm, 0), 2000);     // the intro shows the first source frame
    EXPECT_DOUBLE_EQ(export_::source_time(tm, 1000), 2500);
    EXPECT_DOUBLE_EQ(export_::source_time(tm, 1750), 5500);  // double speed
    EXPECT_DOUBLE_EQ(export_::source_time(tm, 2600), 6000);  // past the end: clamped
    // The output lasts as long as the soundtrack: the links already follow the intro.
    EXPECT_DOUBLE_EQ(export_::output_duration_ms(tm), 2000 + 700 + 300);
    // At 1 fps the frames fall at 0, 1000 and 2000 ms. The 100 ms are taken off after the mapping,
    // so the first time, 2000 - 100 = 1900, may lie before the first link's source start.
    auto cam = export_::source_times(tm, 3, 1, 100);
    ASSERT_EQ(cam.size(), 3u);
    EXPECT_DOUBLE_EQ(cam[0], 1900);
    EXPECT_DOUBLE_EQ(cam[1], 2400);
}

TEST(ExportTables, RateChoice) {
    using export_::RateChoice;
    ExportSettings s = mp4();
    s.fps = 60;
    // Quality first, with a size-based fallback bitrate.
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::H264, 60000, 1920, 1080),
              (RateChoice{0.85, uint64_t(1920.0 * 1080 * 60 * 0.05)}));
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::Hevc, 60000, 1920, 1080),
              (RateChoice{0.85, uint64_t(1920.0 * 1080 * 60 * 0.05 * 0.6)}));
    // 64 x 64 x 60 x 0.05 is 12288 bit/s, so the floor of 250000 applies.
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::H264, 60000, 64, 64), (RateChoice{0.85, 250000}));
    // A target spreads over the duration.
    s.target_mb = 10;
    // 10 MB over 60 s is about 1333333 bit/s, and the expected rate stays below that. At 1 MB the
    // share is about 133333, so the floor applies again.
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::H264, 60000, 1920, 1080), (RateChoice{std::nullopt, 1088000}));
    s.target_mb = 1;
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::H264, 60000, 1920, 1080), (RateChoice{std::nullopt, 250000}));
    // ... unless there is no duration, where the size-based bitrate is used alone.
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::H264, 0, 1920, 1080),
              (RateChoice{std::nullopt, uint64_t(1920.0 * 1080 * 60 * 0.05)}));
    // ProRes ignores the target.
    EXPECT_EQ(export_::rate_choice(std::nullopt, s, Codec::Prores, 60000, 100, 100),
              (RateChoice{0.85, uint64_t(100.0 * 100 * 60 * 2.5)}));
    // A given bitrate wins.
    EXPECT_EQ(export_::rate_choice(777777, s, Codec::H264, 60000, 1920, 1080), (RateChoice{std::nullopt, 777777}));
}

// A megabyte is a million bytes here: 10000000 bytes still meet a target of 10, and one more byte
// does not. ProRes, GIF and a missing target each rule out a second pass, however large the file.
TEST(ExportTables, SecondPass) {
    ExportSettings s = mp4();
    s.target_mb = 10;
    EXPECT_EQ(export_::second_pass_bitrate(s, 15000000, 60, 1920, 1080), 646702u);
    EXPECT_FALSE(export_::needs_second_pass(s, 10000000));  // exactly at the limit
    EXPECT_TRUE(export_::needs_second_pass(s, 10000001));
    s.codec = Codec::Prores;
    EXPECT_FALSE(export_::needs_second_pass(s, 99000000));
    s.codec = Codec::H264;
    s.format = ExportFormat::Gif;
    EXPECT_FALSE(export_::needs_second_pass(s, 99000000));
    s.format = ExportFormat::Mp4;
    s.target_mb.reset();
    EXPECT_FALSE(export_::needs_second_pass(s, 99000000));
    // The floor holds whatever the first pass gave.
    s.target_mb = 1;
    EXPECT_EQ(export_::second_pass_bitrate(s, 900000000, 60, 1920, 1080), 250000u);
}

TEST(ExportTables, DefaultOutput) {
    ExportSettings s = mp4();
    EXPECT_EQ(export_::default_output("/m/Recording 5.vellamor", s), fs::path("/m/Recording 5.mp4"));
    EXPECT_EQ(export_::default_output("/m/Recording 5.vellamor/", s), fs::path("/m/Recording 5.mp4"));
    s.codec = Codec::Prores;
    EXPECT_EQ(export_::default_output("/m/a.b.vellamor", s), fs::path("/m/a.b.mov"));
    // The codec is still ProRes, so the .gif ending shows that the format outranks it.
    s.format = ExportFormat::Gif;
    EXPECT_EQ(export_::default_output("/m/demo.vellamor", s), fs::path("/m/demo.gif"));
    EXPECT_EQ(export_::default_output("/", s), fs::path("/export.gif"));
}

TEST(ExportTables, OutputNeverOverwritesThePackageOrASource) {
    test_support::TempDir dir;
    // The accepted p.vellamor.mp4 begins with this same text, so the package has to be matched by
    // whole path components, not by string prefix.
    const fs::path pkg = dir.path() / "p.vellamor";
    fs::create_directories(pkg / "recording");
    fs::create_directories(pkg / "assets");
    std::ofstream(pkg / "recording" / "screen.mov") << "x";
    std::ofstream(pkg / "project.json") << "{}";
    std::ofstream(dir.path() / "music.wav") << "x";
    // The path into/out.mp4 does not name the package, so refusing it depends on resolving this
    // link.
    fs::create_directory_symlink(pkg, dir.path() / "into");
    fs::create_hard_link(pkg / "recording" / "screen.mov", dir.path() / "linked.mov");
    project::recording::Recording rec;
    rec.meta.screen.file = "screen.mov";
    project::model::Style style;
    style.audio.music = (dir.path() / "music.wav").string();

    const std::string inside = "it lies inside the project package " + pkg.string();
    // Some of these files do not exist, such as recording/sub/x.gif, so the check must also work
    // for paths not yet created.
    const std::pair<fs::path, std::string> bad[] = {
        {pkg / "project.json", inside},
        {pkg / "anything.mp4", inside},
        {pkg, inside},
        {pkg / ".", inside},
        {pkg / "recording" / "screen.mov", inside},
        {pkg / "recording" / "sub" / "x.gif", inside},
        {pkg / "assets" / ".." / "recording" / "cam.mov", inside},
        {dir.path() / "into" / "out.mp4", inside},
        {dir.path() / "music.wav", "it would overwrite the project's source " + (dir.path() / "music.wav").string()},
    };
    for (const auto& [path, says] : bad) {
        auto st = export_::check_output(path, pkg, rec, style);
        ASSERT_FALSE(st) << path;
        EXPECT_EQ(st.error().message(), "refusing to export to " + path.string() + ": " + says);
    }
    // A hard link to a recording file is a name of its own: the finished
    // export replaces that name, never the package's file.
    for (const fs::path& good : {dir.path() / "p.mp4", dir.path() / "p.vellamor.mp4", dir.path() / "linked.mov"})
        EXPECT_TRUE(export_::check_output(good, pkg, rec, style)) << good;
    // Without a package only the music is a source.
    EXPECT_TRUE(export_::check_output(pkg / "recording" / "screen.mov", std::nullopt, rec, style));
}

TEST(ExportTables, PaddedRows) {
    // A row takes 4 bytes per pixel, rounded up to a multiple of 256: 1366 x 4 = 5464 becomes
    // 5632, 64 x 4 = 256 fits exactly, and 65 x 4 = 260 becomes 512.
    EXPECT_EQ(export_::padded_row(1920), 7680u);
    EXPECT_EQ(export_::padded_row(1366), 5632u);
    EXPECT_EQ(export_::padded_row(2), 256u);
    EXPECT_EQ(export_::padded_row(64), 256u);
    EXPECT_EQ(export_::padded_row(65), 512u);
}

TEST(ExportTables, StatsTexts) {
    export_::Stats s{1, 2, 4, 0.5, 1.0, 3, std::nullopt};
    EXPECT_EQ(export_::debug_text(s), "Stats { frames: 1, width: 2, height: 4, seconds: 0.5, video_seconds: 1.0, bytes: 3 }");
    EXPECT_FALSE(export_::target_note(s));
    s.bytes = 12300000;
    // The note appears once this field is set; the debug text above leaves the field out.
    s.missed_target_mb = 10;
    EXPECT_EQ(export_::target_note(s).value_or(""), "the file is 12.3 MB, above the 10 MB target");
}

}  // namespace
