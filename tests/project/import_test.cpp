/*
 * Checks that importing a movie builds a complete package: a free folder name, the movie
 * hard-linked or copied to recording/screen with its extension, and metadata and a project that
 * load again. The movies are generated once with ffmpeg and shared by the tests, which only read
 * them, while each test imports into an output folder of its own. The failure tests check that a
 * refused or interrupted import leaves no folders behind. Tests that need a second file system use
 * /dev/shm and are skipped where it offers none.
 */
#include "project/import.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "media/media_tools.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/project.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using project::recording::RecordingMeta;

// Movies made once for the suite with ffmpeg's test sources.
class Import : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // This must come first, because make writes into this folder.
        media_ = new test_support::TempDir();
        // 1920x1080 at 10 fps with a sine tone, upper-case extension.
        make({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=10:duration=0.6", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=0.6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
              "-c:a", "aac", "-shortest"},
             "Demo.MP4");
        // 2560x1440 without sound.
        make({"-f", "lavfi", "-i", "testsrc=size=2560x1440:rate=10:duration=0.5", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p"},
             "Wide.mov");
        // Sound only.
        make({"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac"}, "voice.m4a");
        std::ofstream(media_->path() / "notes.txt") << "not a movie\n";
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    // Runs ffmpeg with the given inputs and encoder options. The output path is appended last,
    // since ffmpeg applies options to the file named after them; -nostdin keeps it from reading
    // the terminal and -y from asking before it overwrites.
    static void make(std::vector<std::string> args, const std::string& name) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back((media_->path() / name).string());
        auto [rc, out] = mediatest::run(argv);
        ASSERT_EQ(rc, 0) << "ffmpeg failed making " << name;
    }

    static fs::path movie(const std::string& name) { return media_->path() / name; }

    // Uses EXPECT because ASSERT needs a function returning void. On a read failure the caller
    // gets default metadata, so its own checks go on and fail with the values shown.
    static RecordingMeta meta_of(const fs::path& package) {
        auto meta = project::read_json<RecordingMeta>(package / "recording" / "meta.json");
        EXPECT_TRUE(meta) << meta.error().joined();
        return meta ? *meta : RecordingMeta{};
    }

    static std::string bytes(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test_support::TempDir out_;

private:
    // One pointer for the whole suite, since a new fixture object is made for every test; out_
    // above is an ordinary member and so is fresh each time.
    static inline test_support::TempDir* media_ = nullptr;
};

TEST_F(Import, TakenNameGetsANumberAndTheMovieIsLinked) {
    // Occupies the first choice of name, which pushes the import on to "Demo-2".
    fs::create_directories(out_.path() / "Demo.vellamor");
    const int64_t before = project::now_unix_ms();
    auto pkg = project::import_video(movie("Demo.MP4"), out_.path());
    ASSERT_TRUE(pkg) << pkg.error().joined();
    EXPECT_EQ(*pkg, out_.path() / "Demo-2.vellamor");

    struct stat src, dst;
    ASSERT_EQ(::stat(movie("Demo.MP4").c_str(), &src), 0);
    ASSERT_EQ(::stat((*pkg / "recording" / "screen.mp4").c_str(), &dst), 0);
    // The same inode on the same device means a hard link rather than a copy. Both are compared
    // because inode numbers are unique only within one device.
    EXPECT_EQ(src.st_ino, dst.st_ino);
    EXPECT_EQ(src.st_dev, dst.st_dev);

    const RecordingMeta m = meta_of(*pkg);
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(m.kind, project::recording::SourceKind::Display);
    EXPECT_EQ(m.screen.file, "screen.mp4");
    EXPECT_EQ(m.screen.width, 1920u);
    EXPECT_EQ(m.screen.height, 1080u);
    EXPECT_NEAR(m.screen.fps, 10.0, 0.01);
    EXPECT_EQ(m.screen.offset_ms, 0.0);
    // The tolerance is half of one 100 ms frame, which leaves room for sound and picture ending at
    // slightly different times.
    EXPECT_NEAR(m.duration_ms, 600.0, 50.0);
    EXPECT_EQ(m.scale, 2.0);
    EXPECT_EQ(m.bounds, (util::geom::Rect{0, 0, 0, 0}));
    EXPECT_FALSE(m.camera);
    EXPECT_FALSE(m.mic);
    EXPECT_FALSE(m.app_name);
    // The sound stays inside the movie, so the audio entry names the same file as the screen and
    // its first audio track.
    ASSERT_TRUE(m.system_audio);
    EXPECT_EQ(m.system_audio->file, "screen.mp4");
    EXPECT_EQ(m.system_audio->track, 0u);
    // Together with the time taken before the import, this brackets the creation time without
    // assuming how long the import took.
    EXPECT_GE(m.created_ms, before);
    EXPECT_LE(m.created_ms, project::now_unix_ms());

    auto loaded = project::Package(*pkg).load();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    const auto& p = loaded->project;
    EXPECT_FALSE(loaded->project_error);
    // The project is named after the folder that was claimed, not after the movie.
    EXPECT_EQ(p.name, "Demo-2");
    EXPECT_EQ(p.created_ms, m.created_ms);
    EXPECT_EQ(p.style.padding, 8.0);
    ASSERT_EQ(p.timeline.slices.size(), 1u);
    // A single slice spans the whole recording; the two numbers must match exactly, even after
    // both were stored as JSON.
    EXPECT_EQ(p.timeline.slices[0].end, m.duration_ms);
    EXPECT_TRUE(p.timeline.zooms.empty());
    EXPECT_EQ(p.id.size(), 16u);
}

TEST_F(Import, SilentTallMovieGetsScaleOneAndNoSystemSound) {
    // Neither "new" nor "folder" exists yet; the import has to create them.
    auto pkg = project::import_video(movie("Wide.mov"), out_.path() / "new" / "folder");
    ASSERT_TRUE(pkg) << pkg.error().joined();
    EXPECT_EQ(*pkg, out_.path() / "new" / "folder" / "Wide.vellamor");
    const RecordingMeta m = meta_of(*pkg);
    EXPECT_EQ(m.screen.file, "screen.mov");
    EXPECT_EQ(m.screen.width, 2560u);
    EXPECT_EQ(m.screen.height, 1440u);
    EXPECT_EQ(m.scale, 1.0);
    EXPECT_FALSE(m.system_audio);
}

TEST_F(Import, FromAnotherFileSystemTheMovieIsCopied) {
    struct stat shm, here;
    // Hard links cannot cross file systems, so two different devices are needed to force a copy.
    // The devices are compared only if both stat calls succeeded, as the structures are not filled
    // in otherwise.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(out_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system other than " << out_.path();
    }
    std::string tmpl = "/dev/shm/vellamor-import-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name from here on.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path src_dir = tmpl;
    const fs::path source = src_dir / "Clip.mp4";
    fs::copy_file(movie("Demo.MP4"), source);

    auto pkg = project::import_video(source, out_.path());
    ASSERT_TRUE(pkg) << pkg.error().joined();
    const fs::path copy = *pkg / "recording" / "screen.mp4";
    struct stat a, b;
    ASSERT_EQ(::stat(source.c_str(), &a), 0);
    ASSERT_EQ(::stat(copy.c_str(), &b), 0);
    EXPECT_NE(a.st_dev, b.st_dev);
    // A link count of one shows that the new file shares its data with no other name.
    EXPECT_EQ(b.st_nlink, 1u);
    EXPECT_EQ(bytes(source), bytes(copy));
    EXPECT_EQ(meta_of(*pkg).screen.width, 1920u);
    fs::remove_all(src_dir);
}

TEST_F(Import, UnreadableFilesFailAndCreateNothing) {
    // This folder does not exist beforehand, so its absence after each failure shows that the
    // import left nothing there.
    const fs::path target = out_.path() / "projects";
    for (const char* name : {"notes.txt", "voice.m4a", "missing.mp4"}) {
        SCOPED_TRACE(name);
        auto pkg = project::import_video(movie(name), target);
        ASSERT_FALSE(pkg);
        EXPECT_EQ(pkg.error().message(), "reading " + movie(name).string());
        EXPECT_FALSE(fs::exists(target));
    }
    auto pkg = project::import_video(movie("voice.m4a"), target);
    ASSERT_FALSE(pkg);
    // message() gives the outermost step, "reading ...", while root() gives the cause beneath it.
    EXPECT_EQ(pkg.error().root(), "no video track in " + movie("voice.m4a").string());
}

TEST_F(Import, AFailedCopyLeavesNoHalfBuiltPackage) {
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(out_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system other than " << out_.path();
    }
    std::string tmpl = "/dev/shm/vellamor-import-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path source = fs::path(tmpl) / "Big.mp4";
    fs::copy_file(movie("Demo.MP4"), source);
    // The movie must be larger than the 4096-byte limit set below, or the copy would succeed.
    ASSERT_GT(fs::file_size(source), 8192u);

    // The copy must fall back from linking and then run into the file size
    // limit, as it would on a full disk.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the import can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, because a process without privileges can raise that again up
    // to the hard one.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // No assertion stands between this call and the restoring of limit and handler, since an early
    // return would leave both in force for the tests that follow.
    auto pkg = project::import_video(source, out_.path() / "made" / "for it");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(pkg);
    EXPECT_EQ(pkg.error().message(), "copying " + source.string());
    // Both missing levels, "made" and "for it", were created for this import and have to go again
    // when it fails.
    EXPECT_FALSE(fs::exists(out_.path() / "made"));
    EXPECT_TRUE(fs::is_empty(out_.path()));
    fs::remove_all(tmpl);
}

TEST_F(Import, SimultaneousImportsClaimDistinctPackages) {
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread can write to its own element without a lock
    // and without the vector moving.
    std::vector<util::Result<fs::path>> results(4);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] { results[i] = project::import_video(movie("Wide.mov"), out_.path()); });
    }
    for (auto& t : threads) t.join();
    std::set<fs::path> packages;
    std::set<std::string> ids;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error().joined();
        packages.insert(*r);
        auto p = project::Package(*r).load_project();
        ASSERT_TRUE(p) << p.error().joined();
        ids.insert(p->id);
    }
    // Which thread gets which name depends on timing, so the names are compared as a set.
    EXPECT_EQ(packages, (std::set<fs::path>{out_.path() / "Wide.vellamor", out_.path() / "Wide-2.vellamor",
                                            out_.path() / "Wide-3.vellamor", out_.path() / "Wide-4.vellamor"}));
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(Import, FileWithoutStemIsImported) {
    fs::copy_file(movie("Wide.mov"), out_.path() / ".mov");
    auto pkg = project::import_video(out_.path() / ".mov", out_.path() / "p");
    ASSERT_TRUE(pkg) << pkg.error().joined();
    // A name whose only dot is its first character is kept whole.
    EXPECT_EQ(*pkg, out_.path() / "p" / ".mov.vellamor");
    // std::filesystem sees no extension in ".mov", yet the stored movie must still end in .mov.
    EXPECT_EQ(meta_of(*pkg).screen.file, "screen.mov");
}

}  // namespace
