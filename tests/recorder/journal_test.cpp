// The recording journal and the recovery of a package whose recorder was
// killed: records merged in order, a torn last line, the recorder's lock, a
// movie cut after its last whole fragment, and the finished package.
#include "recorder/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "capture/mixer_convert.h"
#include "capture/writer.h"
#include "media/fragments.h"
#include "media/media_tools.h"
#include "platform/clock.h"
#include "project/project.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::Journal;
using recorder::JournalEntry;

recorder::PackageFacts facts() {
    recorder::PackageFacts f;
    f.fps = 30;
    f.width = 320;
    f.height = 240;
    f.bounds = {0, 0, 320, 240};
    f.scale = 1;
    f.system_audio = true;
    return f;
}

project::Package make_package(const fs::path& dir) {
    fs::create_directories(dir / "Take.vellamor" / "recording");
    return project::Package(dir / "Take.vellamor");
}

TEST(RecordingJournal, RecordsMergeInOrderAndATornLastLineIsIgnored) {
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    auto j = Journal::create(pkg, facts());
    ASSERT_TRUE(j) << j.error().joined();
    JournalEntry e;
    e.t0 = 100.5;
    e.log.mouse = {{100.6, 10, 20, 0, 0, recorder::input::MouseKind::Down}};
    e.log.keys = {{"\"Q\"\n", 100.7, 12, true, 3}};
    ASSERT_TRUE(j->append(e));
    JournalEntry p;
    p.pauses = std::vector<recorder::PauseSpan>{{101.0, std::nullopt}};
    ASSERT_TRUE(j->append(p));
    p.pauses = std::vector<recorder::PauseSpan>{{101.0, 102.0}};
    p.log.mouse = {{102.5, 11, 21, 1, 0, recorder::input::MouseKind::Up}};
    p.log.cursors = {project::recording::CursorImage{0, "cursor-0.png", {0.5, 0.5}, {16, 16}, std::nullopt}};
    ASSERT_TRUE(j->append(p));
    {
        std::ofstream torn(j->path(), std::ios::app);
        torn << R"({"log":{"mouse":[{"t":103)";
    }
    auto s = recorder::read_journal(j->path());
    ASSERT_TRUE(s) << s.error().joined();
    EXPECT_EQ(s->t0, 100.5);
    EXPECT_EQ(s->facts.width, 320u);
    EXPECT_TRUE(s->facts.system_audio);
    ASSERT_EQ(s->facts.pauses.size(), 1u);
    EXPECT_EQ(s->facts.pauses[0].second, 102.0);
    ASSERT_EQ(s->log.mouse.size(), 2u);
    EXPECT_EQ(s->log.mouse[1].kind, recorder::input::MouseKind::Up);
    ASSERT_EQ(s->log.keys.size(), 1u);
    EXPECT_EQ(s->log.keys[0].key, "\"Q\"\n");
    EXPECT_EQ(s->log.cursors.size(), 1u);

    // A damaged line before the end is an error, not something to skip.
    {
        std::ofstream more(j->path(), std::ios::app);
        more << "\n{}\n";
    }
    EXPECT_FALSE(recorder::read_journal(j->path()));
}

TEST(RecordingJournal, ARunningRecorderKeepsItsPackageFromRecovery) {
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    auto j = Journal::create(pkg, facts());
    ASSERT_TRUE(j);
    EXPECT_TRUE(recorder::interrupted(pkg));
    auto r = recorder::recover(pkg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the recording is still running");
    EXPECT_FALSE(Journal::create(pkg, facts()));  // one journal per package
    j->remove();
    EXPECT_FALSE(fs::exists(pkg.rec(recorder::kJournalName)));
    EXPECT_FALSE(recorder::interrupted(pkg));
}

// Records about 2.6 s with the real sink and copies the movie as a killed
// recorder would leave it: what had reached the file, its last fragment torn.
void record_killed(const fs::path& movie, double& t0) {
    capture::writer::VideoConfig c;
    c.width = 320;
    c.height = 240;
    c.fps = 30;
    c.bitrate = 1000000;
    capture::writer::SinkOptions o;
    o.system = true;
    const fs::path live = movie.parent_path() / "live.mov";
    auto sink = capture::writer::Sink::create(live, c, o);
    ASSERT_TRUE(sink) << sink.error().joined();
    auto pool = *util::make_pool(320, 240, platform::k420v);
    auto fmt48 = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(48000));
    t0 = platform::host_seconds();
    for (int k = 0; k < 78; ++k) {
        const double t = t0 + k / 30.0;
        platform::sleep_until(t);
        auto b = *pool.buffer();
        std::memset(b.plane(0).data, 16 + 2 * k, b.plane(0).stride * 240);
        std::memset(b.plane(1).data, 128, b.plane(1).stride * 120);
        sink->push_screen(platform::host_time(t), b);
        sink->push_audio(0, *capture::mixer::pcm_buffer(fmt48, std::vector<float>(3200, 0.1f), platform::host_time(t)));
        sink->emit_until(t - 0.05);
    }
    fs::copy_file(live, movie);
    std::move(*sink).discard();
    fs::resize_file(movie, fs::file_size(movie) - 100);
}

TEST(RecordingJournal, AKilledMovieIsCutAfterItsLastWholeFragment) {
    test_support::TempDir dir;
    const fs::path movie = dir.path() / "screen.mov";
    double t0 = 0;
    record_killed(movie, t0);
    auto [rc0, out0] = mediatest::run({"ffmpeg", "-v", "error", "-xerror", "-i", movie.string(), "-f", "null", "-"});
    EXPECT_NE(rc0, 0);  // the torn fragment is an error to a reader
    const auto cut = media::cut_torn_fragment(movie);
    ASSERT_TRUE(cut) << cut.error().joined();
    EXPECT_GE(cut->fragments, 2u);
    EXPECT_GT(cut->removed, 0u);
    EXPECT_EQ(fs::file_size(movie), cut->kept);
    auto [rc, out] = mediatest::run({"ffmpeg", "-v", "error", "-xerror", "-i", movie.string(), "-f", "null", "-"});
    EXPECT_EQ(rc, 0);
    const auto ms = media::video_packets_ms(movie);
    ASSERT_TRUE(ms);
    // Fragments close each second; the encoder and the clock keep a few frames back.
    EXPECT_GE(*ms, 1000.0);
    EXPECT_LE(*ms, 2600.0);
    // A second cut finds nothing torn.
    const auto again = media::cut_torn_fragment(movie);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->removed, 0u);
    EXPECT_EQ(again->fragments, cut->fragments);
}

TEST(RecordingJournal, LoadingAnInterruptedPackageFinishesIt) {
    test_support::TempHome home;
    auto pkg = make_package(home.path());
    double t0 = 0;
    record_killed(pkg.rec("screen.mov"), t0);
    auto j = Journal::create(pkg, facts());
    ASSERT_TRUE(j);
    JournalEntry e;
    e.t0 = t0;
    e.log.mouse = {{t0 + 0.5, 100, 100, 0, 0, recorder::input::MouseKind::Down},
                   {t0 + 0.6, 100, 100, 0, 0, recorder::input::MouseKind::Up}};
    ASSERT_TRUE(j->append(e));
    j = Journal::create(project::Package(home.path() / "none"), facts());  // closes the first: the "kill"
    EXPECT_FALSE(j);

    auto loaded = pkg.load();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    EXPECT_FALSE(fs::exists(pkg.rec(recorder::kJournalName)));
    EXPECT_TRUE(fs::exists(pkg.project_path()));
    const auto& meta = loaded->recording.meta;
    EXPECT_GE(meta.duration_ms, 1000.0);
    EXPECT_LE(meta.duration_ms, 2600.0);
    EXPECT_EQ(meta.screen.width, 320u);
    ASSERT_TRUE(meta.system_audio);
    EXPECT_EQ(loaded->recording.mouse.size(), 2u);
    EXPECT_NEAR(loaded->recording.mouse[0].t, 500, 1e-3);
}

TEST(RecordingJournal, NothingToKeepBeforeTheFirstFrame) {
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    { auto j = Journal::create(pkg, facts()); }
    auto r = pkg.load_recording();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(), "the recording was interrupted before its first frame");
    EXPECT_TRUE(fs::exists(pkg.rec(recorder::kJournalName)));  // nothing is deleted
}

}  // namespace
