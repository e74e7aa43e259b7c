/*
 * Tests the chime track that `refresh_audio` adds to a recording package. Each test builds a
 * package in a temporary directory with `bare_package`, runs the refresh, and looks at the files
 * left in `recording`: the sound, the metadata and the marker. Frame numbers follow from 48000
 * frames a second.
 */
#include "app/demo.h"

#include <fstream>

#include <gtest/gtest.h>

#include "media/audio.h"
#include "project/json_file.h"
#include "project/package.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A package with only the metadata the chime track needs.
fs::path bare_package(const fs::path& dir, double duration_ms) {
    // A failed write is reported by EXPECT_TRUE but the path is still returned, so the test goes
    // on.
    const fs::path pkg = dir / "P.vellamor";
    fs::create_directories(pkg / "recording");
    project::recording::RecordingMeta meta;
    meta.version = 1;
    meta.duration_ms = duration_ms;
    meta.screen.file = "screen.mov";
    EXPECT_TRUE(project::write_json(pkg / "recording" / "meta.json", meta));
    return pkg;
}

// Loudest absolute sample of the first channel in [from, to). The range is cut at the end of the
// track, and an empty range gives 0.
double peak(const media::StereoFrames& frames, std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to && i < frames.size(); ++i) p = std::max(p, double(std::abs(frames[i][0])));
    return p;
}

TEST(DemoAudio, SixChimesAsLongAsTheRecording) {
    test_support::TempDir dir;
    const fs::path pkg = bare_package(dir.path(), 8000);
    ASSERT_TRUE(app::demo::refresh_audio(pkg));
    auto frames = media::read_audio(pkg / "recording" / "system.wav", 0);
    ASSERT_TRUE(frames);
    // 8000 ms at 48000 frames a second: 8 * 48000 = 384000.
    EXPECT_EQ(frames->size(), 384000u);
    EXPECT_EQ(peak(*frames, 0, 67200), 0.0);             // silent before the first note
    // Frame 67200 is 1.4 s, where the first note starts; the window to 75360 lasts 0.17 s.
    EXPECT_GT(peak(*frames, 67200, 75360), 0.03);        // note 1
    EXPECT_GT(peak(*frames, 291360, 317760), 0.03);      // note 6
    // Note 6 starts at 291360 / 48000 = 6.07 s and must be over 26400 frames, or 0.55 s, later.
    EXPECT_EQ(peak(*frames, 291360 + 26400, 384000), 0.0);
    EXPECT_TRUE(fs::exists(pkg / "recording" / "demo-audio-2"));
    auto meta = project::read_json<project::recording::RecordingMeta>(pkg / "recording" / "meta.json");
    ASSERT_TRUE(meta);
    ASSERT_TRUE(meta->system_audio);
    EXPECT_EQ(meta->system_audio->file, "system.wav");
    EXPECT_EQ(meta->system_audio->track, 0u);

    // With the marker in place nothing is rewritten.
    fs::remove(pkg / "recording" / "system.wav");
    // The sound was deleted while the marker stayed, so a file that came back would show that the
    // refresh ignored the marker.
    ASSERT_TRUE(app::demo::refresh_audio(pkg));
    EXPECT_FALSE(fs::exists(pkg / "recording" / "system.wav"));
}

TEST(DemoAudio, ShortOrBadDurations) {
    test_support::TempDir dir;
    const fs::path pkg = bare_package(dir.path(), 1000);
    ASSERT_TRUE(app::demo::refresh_audio(pkg));
    auto frames = media::read_audio(pkg / "recording" / "system.wav", 0);
    ASSERT_TRUE(frames);
    EXPECT_EQ(peak(*frames, 0, frames->size()), 0.0);  // no note starts before 1.4 s

    test_support::TempDir neg;
    EXPECT_TRUE(app::demo::refresh_audio(bare_package(neg.path(), -5)));
    // A negative duration isn't an error but gives a track without samples: 44 bytes are just the
    // usual WAV header.
    EXPECT_EQ(fs::file_size(neg.path() / "P.vellamor" / "recording" / "system.wav"), 44u);

    test_support::TempDir huge;
    // 1e15 ms would be 4.8e16 frames. The refresh has to fail and leave no marker, which would
    // make a later refresh skip the work.
    auto r = app::demo::refresh_audio(bare_package(huge.path(), 1e15));
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(huge.path() / "P.vellamor" / "recording" / "demo-audio-2"));
}

TEST(DemoAudio, BrokenMetadataIsTheError) {
    test_support::TempDir dir;
    const fs::path pkg = dir.path() / "P.vellamor";
    fs::create_directories(pkg / "recording");
    std::ofstream(pkg / "recording" / "meta.json") << "{";
    EXPECT_FALSE(app::demo::refresh_audio(pkg));
}

}  // namespace
