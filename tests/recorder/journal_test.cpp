// The recording journal and the recovery of a package whose recorder was
// killed: records merged in order, a torn last line, the recorder's lock, a
// movie cut after its last whole fragment, and the finished package.
#include "recorder/journal.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>

#include "capture/mixer_convert.h"
#include "capture/writer.h"
#include "media/fragments.h"
#include "media/media_tools.h"
#include "platform/clock.h"
#include "project/project.h"
#include "test_support/files.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using recorder::Journal;
using recorder::JournalEntry;

// With the origin at (0, 0) and scale 1, raw pointer positions equal movie pixels. Size, rate and
// system audio match what record_killed feeds its sink.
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

// Creates the folders and nothing else: with no metadata and no project file, the package counts
// as unfinished once a journal is in it.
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
    // A label with quotes and a line break has to be escaped, or it would split its record over
    // two lines of the journal.
    e.log.keys = {{"\"Q\"\n", 100.7, 12, true, 3}};
    ASSERT_TRUE(j->append(e));
    // This record has no first-frame time, and merging must keep the 100.5 of the first one.
    JournalEntry p;
    // Each record with pauses holds the full list so far, and a later list replaces the earlier
    // one. The open pause from 101.0 and its ended form from the next record therefore merge into
    // a single span.
    p.pauses = std::vector<recorder::PauseSpan>{{101.0, std::nullopt}};
    ASSERT_TRUE(j->append(p));
    p.pauses = std::vector<recorder::PauseSpan>{{101.0, 102.0}};
    // Log entries are added up and not replaced: this release joins the press of the first record,
    // which makes two mouse events.
    p.log.mouse = {{102.5, 11, 21, 1, 0, recorder::input::MouseKind::Up}};
    p.log.cursors = {project::recording::CursorImage{0, "cursor-0.png", {0.5, 0.5}, {16, 16}, std::nullopt}};
    ASSERT_TRUE(j->append(p));
    {
        std::ofstream torn(j->path(), std::ios::app);
        // No line break follows, just like a write that was cut off halfway.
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
        // The leading line break ends the torn line and a whole record follows, so the damage is
        // no longer in the last line.
        more << "\n{}\n";
    }
    EXPECT_FALSE(recorder::read_journal(j->path()));
}

TEST(RecordingJournal, ARunningRecorderKeepsItsPackageFromRecovery) {
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    auto j = Journal::create(pkg, facts());
    ASSERT_TRUE(j);
    // True while the recorder is still running as well: it tells that a journal is waiting, not
    // that its writer is gone. What keeps recovery out is the lock held by `j`.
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
    // The sink goes on owning this file; the tests work on a copy of it.
    const fs::path live = movie.parent_path() / "live.mov";
    auto sink = capture::writer::Sink::create(live, c, o);
    ASSERT_TRUE(sink) << sink.error().joined();
    auto pool = *util::make_pool(320, 240, platform::k420v);
    auto fmt48 = std::make_shared<const platform::AudioFormat>(platform::stereo_float_format(48000));
    // Given back to the caller, as the journal needs the same first-frame time for its samples to
    // line up with the movie.
    t0 = platform::host_seconds();
    // 78 frames at 30 per second make 2.6 s, enough for at least two whole one-second fragments.
    for (int k = 0; k < 78; ++k) {
        const double t = t0 + k / 30.0;
        // Keeps to real time, so the frames reach the sink at the pace of a live recording.
        platform::sleep_until(t);
        auto b = *pool.buffer();
        // The brightness rises by 2 per frame, from 16 to 16 + 2 × 77 = 170, which still fits in a
        // byte, so no two frames are alike.
        std::memset(b.plane(0).data, 16 + 2 * k, b.plane(0).stride * 240);
        // The chroma plane has half the rows, 120 for a height of 240, and 128 means no colour.
        std::memset(b.plane(1).data, 128, b.plane(1).stride * 120);
        sink->push_screen(platform::host_time(t), b);
        // 3200 floats are 1600 stereo frames, which at 48000 Hz last exactly one thirtieth of a
        // second, so the sound has no gaps between video frames.
        sink->push_audio(0, *capture::mixer::pcm_buffer(fmt48, std::vector<float>(3200, 0.1f), platform::host_time(t)));
        sink->emit_until(t - 0.05);
    }
    // Copied before the sink is ended, so the copy lacks whatever a proper finish would have
    // written.
    fs::copy_file(live, movie);
    std::move(*sink).discard();
    // Taking 100 bytes off the end makes sure that the last fragment is torn, wherever the writer
    // happened to be.
    fs::resize_file(movie, fs::file_size(movie) - 100);
}

TEST(RecordingJournal, AKilledMovieIsCutAfterItsLastWholeFragment) {
    test_support::TempDir dir;
    const fs::path movie = dir.path() / "screen.mov";
    double t0 = 0;
    record_killed(movie, t0);
    // With -xerror ffmpeg exits with a failure on a damaged input instead of carrying on past it.
    auto [rc0, out0] = mediatest::run({"ffmpeg", "-v", "error", "-xerror", "-i", movie.string(), "-f", "null", "-"});
    EXPECT_NE(rc0, 0);  // the torn fragment is an error to a reader
    const auto cut = media::cut_torn_fragment(movie);
    ASSERT_TRUE(cut) << cut.error().joined();
    EXPECT_GE(cut->fragments, 2u);
    EXPECT_GT(cut->removed, 0u);
    // The file is cut in place, and the reported size must be what is left on disk.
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
    // Hooks recovery into package loading; the load further down relies on it.
    recorder::install_recovery();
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
    // That folder does not exist, so the call fails, and assigning the failure destroys the
    // journal held so far. This lets go of the lock but leaves the file, as a kill would.
    j = Journal::create(project::Package(home.path() / "none"), facts());  // closes the first: the "kill"
    EXPECT_FALSE(j);

    // One call does the whole recovery: the movie is cut, the metadata and the project are
    // written, and the journal goes away.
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
    // The press was logged half a second after the first frame, which is 500 ms in the movie.
    EXPECT_NEAR(loaded->recording.mouse[0].t, 500, 1e-3);
}

TEST(RecordingJournal, NothingToKeepBeforeTheFirstFrame) {
    recorder::install_recovery();
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    { auto j = Journal::create(pkg, facts()); }
    // The journal holds the facts alone, with no first-frame time, and there is no movie.
    auto r = pkg.load_recording();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(), "the recording was interrupted before its first frame");
    EXPECT_TRUE(fs::exists(pkg.rec(recorder::kJournalName)));  // nothing is deleted
}

// A package as a killed recorder leaves it: a movie with a torn last
// fragment and a journal (facts, first frame, `mouse` samples), no meta.json.
project::Package killed_package(const fs::path& dir, const std::vector<recorder::input::RawMouse>& mouse,
                                recorder::PackageFacts f = facts()) {
    auto pkg = make_package(dir);
    double t0 = 0;
    record_killed(pkg.rec("screen.mov"), t0);
    auto j = Journal::create(pkg, f);
    // Not an ASSERT, which works only in functions that return nothing; hence the separate early
    // return below.
    EXPECT_TRUE(j);
    if (!j) return pkg;
    JournalEntry e;
    e.t0 = t0;
    e.log.mouse = mouse;
    for (auto& m : e.log.mouse) m.t += t0;  // given relative to the first frame
    EXPECT_TRUE(j->append(e));
    // Lets go of the lock and leaves the file, so that recovery in this same process is not told
    // that the recorder is still running.
    j->close();
    return pkg;
}

// Names and sizes of every entry under `dir`.
std::vector<std::pair<std::string, uintmax_t>> listing(const fs::path& dir) {
    std::vector<std::pair<std::string, uintmax_t>> out;
    // Folders are listed with size 0, so an added or removed folder shows up too.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.emplace_back(fs::relative(e.path(), dir).string(), e.is_regular_file() ? e.file_size() : 0);
    // Directory iteration has no fixed order, and two listings are compared as a whole.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RecordingJournal, AFifoInPlaceOfTheJournalFailsAtOnce) {
    recorder::install_recovery();
    test_support::TempDir dir;
    auto pkg = make_package(dir.path());
    // Opening a FIFO for reading normally waits for a writer, and none is coming here.
    ASSERT_EQ(::mkfifo(pkg.rec(recorder::kJournalName).c_str(), 0644), 0);
    // Runs on its own thread, so that a load that hangs can be noticed.
    auto loading = std::async(std::launch::async, [&] { return pkg.load_recording(); });
    const bool done = loading.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!done) {
        // Let the stuck open go on, so the test ends.
        const int fd = ::open(pkg.rec(recorder::kJournalName).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    ASSERT_TRUE(done) << "opening the package waited on the FIFO";
    auto r = loading.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().joined(), "recovering " + pkg.path().string() + ": reading " +
                                      pkg.rec(recorder::kJournalName).string() + ": not a regular file");
    // A new recording into the package is refused at once too.
    auto again = Journal::create(pkg, facts());
    ASSERT_FALSE(again);
}

TEST(RecordingJournal, ALinkedRecordingFolderLeavesItsTargetUntouched) {
    recorder::install_recovery();
    test_support::TempHome home;
    // A killed package elsewhere, whose recording/ another package links to.
    auto elsewhere = killed_package(home.path() / "elsewhere", {{0.5, 10, 10, 0, 0, recorder::input::MouseKind::Down}});
    const fs::path target = elsewhere.path() / "recording";
    const auto before = listing(target);
    // The listing compares names and sizes; the content is kept as well, to catch a change that
    // leaves the size as it was.
    const std::string movie = test_support::slurp(target / "screen.mov");
    const project::Package linked(home.path() / "Linked.vellamor");
    fs::create_directories(linked.path());
    fs::create_directory_symlink(target, linked.path() / "recording");

    auto r = linked.load_recording();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(),
              "refusing " + (linked.path() / "recording").string() + ": it leads out of the project package");
    EXPECT_EQ(listing(target), before);
    EXPECT_EQ(test_support::slurp(target / "screen.mov"), movie);
    EXPECT_FALSE(fs::exists(linked.project_path()));
}

TEST(RecordingJournal, ValuesThatCannotBeStoredAreRefusedBeforeAnyFileIsWritten) {
    recorder::install_recovery();
    test_support::TempHome home;
    struct Case {
        std::string name;
        double scale;
        std::optional<std::string> cursor_file;
        std::string error;
    };
    // Each row is stopped by a different check. In the first, 100 × 1e308 is beyond the range of a
    // double and becomes infinite. In the second, the scale itself is refused. In the third, the
    // cursor file name leads out of its folder.
    const Case cases[] = {
        {"Huge", 1e308, std::nullopt, "cannot store the recording: mouse event 0 is inf"},
        {"Zero", 0, std::nullopt, "the recording's facts are out of range"},
        {"Escape", 1, "../../escape.png",
         "cannot store the recording: cursor image 0 names the file \"../../escape.png\" outside cursors/"},
    };
    for (const auto& c : cases) {
        auto f = facts();
        f.scale = c.scale;
        auto pkg = killed_package(home.path() / c.name, {{0.5, 100, 100, 0, 0, recorder::input::MouseKind::Move}}, f);
        if (c.cursor_file) {
            // Added to the journal as text, after the recorder's side has closed it, so the bad
            // name is met when the journal is read back.
            std::ofstream(pkg.rec(recorder::kJournalName), std::ios::app)
                << R"({"log":{"cursors":[{"id":0,"file":")" << *c.cursor_file
                << R"(","hotspot":[0,0],"size":[16,16]}]}})" << "\n";
        }
        const auto before = listing(pkg.path() / "recording");
        auto r = pkg.load_recording();
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().root().ends_with(c.error)) << r.error().joined();
        // Nothing written: the journal still holds the whole recording.
        for (const char* file : {"meta.json", "mouse.json", "keys.json", "cursors.json"})
            EXPECT_FALSE(fs::exists(pkg.rec(file))) << c.name << " " << file;
        EXPECT_FALSE(fs::exists(pkg.project_path())) << c.name;
        EXPECT_TRUE(recorder::interrupted(pkg)) << c.name;
        // Compares the number of entries and not their sizes, since cutting the torn fragment may
        // shorten the movie.
        auto after = listing(pkg.path() / "recording");
        EXPECT_EQ(after.size(), before.size()) << c.name;
    }
}

// A full disk is made in a private user and mount namespace (a small tmpfs);
// the test program runs itself again inside one.
constexpr const char* kFullDiskVar = "VELLAMOR_TEST_JOURNAL_DISK";

TEST(RecordingJournalInNamespace, AFullDiskWhileFinishingLeavesTheMouseEventsToRecover) {
    // The variable both marks the inner run and carries the folder to work in.
    const char* dir_env = std::getenv(kFullDiskVar);
    if (!dir_env) GTEST_SKIP() << "runs inside RecordingJournal.AFullDiskWhileFinishingLeavesTheMouseEventsToRecover";
    recorder::install_recovery();
    const fs::path disk = fs::path(dir_env) / "disk";
    fs::create_directories(disk);
    // Mounting needs the rights that the outer test gets by mapping the user to root in a new
    // namespace. The size limit makes the disk quick to fill.
    ASSERT_EQ(::mount("none", disk.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);

    // 20,000 pointer samples in the first 0.9 s (the movie keeps at least a
    // second): a mouse.json far bigger than the room left.
    std::vector<recorder::input::RawMouse> mouse;
    // The last sample is at 0.1 + 19999 × 0.00004 ≈ 0.9 s, so none falls past the end of the cut
    // movie.
    for (int i = 0; i < 20000; ++i)
        mouse.push_back({0.1 + i * 4e-5, double(i % 320), double(i % 240), 0, 0, recorder::input::MouseKind::Move});
    auto pkg = killed_package(disk, mouse);
    // The journal is read, the movie cut and its length taken while there is still room; only the
    // writing of the package then meets the full disk.
    auto state = recorder::read_journal(pkg.rec(recorder::kJournalName));
    ASSERT_TRUE(state) << state.error().joined();
    ASSERT_EQ(state->log.mouse.size(), 20000u);
    const auto cut = media::cut_torn_fragment(pkg.rec("screen.mov"));
    ASSERT_TRUE(cut);
    const double duration_ms = *media::video_packets_ms(pkg.rec("screen.mov"));
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        // Writes until the stream fails, which is when the disk is full.
        while (filler.write(block.data(), block.size())) {
        }
    }
    // This frees 65536 bytes, about three for each of the 20000 events, so mouse.json cannot fit.
    fs::resize_file(disk / "filler", fs::file_size(disk / "filler") - 64 * 1024);  // room for a small file

    // The recorder's finishing step, as stop runs it, on the full disk.
    auto finished = recorder::write_package(pkg, state->facts, state->log, *state->t0, std::nullopt, duration_ms);
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().joined().find("No space left on device"), std::string::npos)
        << finished.error().joined();
    // The missing meta.json and the journal still in place are what let the package be recovered
    // later.
    EXPECT_FALSE(fs::exists(pkg.rec("meta.json")));  // not marked finished
    EXPECT_TRUE(recorder::interrupted(pkg));

    // With room again, opening the package recovers every event.
    fs::remove(disk / "filler");
    auto loaded = pkg.load_recording();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    EXPECT_EQ(loaded->mouse.size(), 20000u);
    EXPECT_FALSE(fs::exists(pkg.rec(recorder::kJournalName)));
    ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(RecordingJournal, AFullDiskWhileFinishingLeavesTheMouseEventsToRecover) {
    if (std::getenv(kFullDiskVar)) GTEST_SKIP() << "already inside the namespace";
    test_support::TempDir dir;
    // Tries the same kind of namespace with a command that does nothing, so that a system that
    // forbids it skips the test instead of failing it.
    auto probe = test_support::run_program({"unshare", "--user", "--map-root-user", "--mount", "true"});
    if (probe.status != 0) GTEST_SKIP() << "no private user and mount namespaces here: " << probe.err;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // Private propagation keeps the inner mount from showing up outside, and the filter limits the
    // inner run to the one test meant for it.
    auto r = test_support::run_program(
        {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", self.string(),
         "--gtest_filter=RecordingJournalInNamespace.AFullDiskWhileFinishingLeavesTheMouseEventsToRecover"},
        {std::string(kFullDiskVar) + "=" + dir.path().string()}, std::chrono::seconds(300));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A skipped test also exits with 0, so the output must show that one test really ran and
    // passed.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
