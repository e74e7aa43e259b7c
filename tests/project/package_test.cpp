/*
 * Checks the project package, a folder holding a recording, its logs, assets and project.json. The
 * tests cover how names are taken from paths, the order in which loading reads files, how new
 * package folders are claimed, and how assets are imported. Loading runs an installed finisher
 * first, then reads meta.json and the logs, then project.json or a rebuilt project in its place.
 * Several tests check that neither a stored name nor a symbolic link can lead outside the package.
 * Most work in a temporary folder, writing files with spit and reading them with slurp.
 */
#include "project/package.h"

#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "project/path_names.h"
#include "project/project.h"
#include "test_support/temp_dir.h"
#include "util/env.h"

namespace {

namespace fs = std::filesystem;
namespace json = util::json;
using project::Package;

// A file that can't be opened gives an empty string and no exception, so a missing file shows up
// as a failed content comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Existing content is replaced, which the tests use to swap a good file for a broken one and back.
// Binary mode keeps the bytes exactly as given.
void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A small meta that loads. It names screen.mov, which most tests never create: loading accepts a
// media file that is not there.
const char* kMeta = R"({"version": 1, "kind": "display", "duration_ms": 3000, "screen": {"file": "screen.mov"}})";

TEST(PathNames, OurOwnStemAndExtensionRules) {
    // A null pointer means that the part does not exist, while "" means that it exists and is
    // empty. "README" has no extension; "a." has an empty one.
    struct Case {
        const char* path;
        const char* name;  // nullptr: none
        const char* stem;
        const char* ext;
    };
    const Case cases[] = {
        {"/a/My Demo.vellamor", "My Demo.vellamor", "My Demo", "vellamor"},
        {"x.vellamor/", "x.vellamor", "x", "vellamor"},  // std::filesystem: empty name
        {"/a/x.y.vellamor", "x.y.vellamor", "x.y", "vellamor"},
        {"a.", "a.", "a", ""},                           // std::filesystem: extension "."
        {"..", nullptr, nullptr, nullptr},               // std::filesystem: stem ".."
        {"/a/..", nullptr, nullptr, nullptr},
        {".profile", ".profile", ".profile", nullptr},
        {"README", "README", "README", nullptr},
        {"/x/Photo.JPG", "Photo.JPG", "Photo", "JPG"},
        {"/", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {".", nullptr, nullptr, nullptr},
        {"a/b/.", "b", "b", nullptr},
        {"/a/b.tar.gz//", "b.tar.gz", "b.tar", "gz"},
    };
    // Both helpers turn "no value" into the same visible text, so a missing part and an empty one
    // compare as different and a failure prints readably.
    auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(none)"); };
    auto want = [](const char* s) { return s ? std::string(s) : std::string("(none)"); };
    for (const auto& c : cases) {
        EXPECT_EQ(text(project::file_name(c.path)), want(c.name)) << c.path;
        EXPECT_EQ(text(project::file_stem(c.path)), want(c.stem)) << c.path;
        EXPECT_EQ(text(project::file_extension(c.path)), want(c.ext)) << c.path;
    }
    // Each broken sequence becomes one replacement character: the lone 0xff gives one, and the
    // cut-off pair e2 82 also gives one, not two. The literals are split because a hex escape
    // would otherwise take the following "b" as another digit.
    EXPECT_EQ(project::utf8_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(project::utf8_lossy("\xc3\xa9"), "\xc3\xa9");
    // The file reader's UTF-8 check skips ASCII runs by words: faults after them still count.
    EXPECT_FALSE(util::is_utf8("0123456789abcdef\xff"));
    // Eight ASCII bytes come first, then a lead byte with nothing after it; the check must still
    // notice that the sequence is incomplete.
    EXPECT_FALSE(util::is_utf8("01234567\xc3"));
    EXPECT_TRUE(util::is_utf8("0123456789abcdef\xc3\xa9xyz"));
}

TEST(Package, NamesAndPaths) {
    EXPECT_EQ(Package("/a/My Demo.vellamor").name(), "My Demo");
    EXPECT_EQ(Package("/a/x.y.vellamor").name(), "x.y");
    // A trailing slash does not hide the name, and a path without a usable last part gives an
    // empty name instead of an error.
    EXPECT_EQ(Package("/a/x.vellamor/").name(), "x");
    EXPECT_EQ(Package("/").name(), "");
    EXPECT_EQ(Package("/a/..").name(), "");
    EXPECT_EQ(Package("/a/b\xff.vellamor").name(), "b\xEF\xBF\xBD");
    EXPECT_EQ(Package("/p.vellamor").rec("screen.mov"), fs::path("/p.vellamor/recording/screen.mov"));

    // Names read from package files must stay inside the package.
    Package p("/p.vellamor");
    EXPECT_EQ(p.rec_file("voiceover-1741338301000.m4a").value(),
              fs::path("/p.vellamor/recording/voiceover-1741338301000.m4a"));
    // Subfolders are allowed in stored names; what counts is that the path stays below the
    // recording folder. cursor_file starts one level deeper, in recording/cursors.
    EXPECT_EQ(p.rec_file("takes/a.m4a").value(), fs::path("/p.vellamor/recording/takes/a.m4a"));
    EXPECT_EQ(p.cursor_file("cursor-0.png").value(), fs::path("/p.vellamor/recording/cursors/cursor-0.png"));
    // The refused names cover climbing out, climbing out after a harmless first part, an absolute
    // path, and names that end at a folder: "a/.." comes back to the recording folder itself, and
    // "" names no file.
    for (const char* bad : {"../x.m4a", "a/../../x", "/etc/passwd", "..", "", "a/.."}) {
        auto r = p.rec_file(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().message().find(json::debug_quote(bad)), std::string::npos) << r.error().message();
    }
}

TEST(Package, ProjectsFolderUnderHome) {
    {
        test_support::TempHome home;
        EXPECT_EQ(project::projects_dir(), home.path() / "Videos" / "Vellamor");
        // Asking for the projects folder must not create it; new_package_path does that when a
        // package is made.
        EXPECT_FALSE(fs::exists(home.path() / "Videos"));
    }
    test_support::TempHome home;  // also clears the XDG variables
    ::unsetenv("HOME");
    // Without HOME the path falls back to the current directory, written as ".".
    EXPECT_EQ(project::projects_dir(), fs::path("./Videos/Vellamor"));
}

TEST(Package, LoadRecordingReadsMetaThenTheLogsInOrder) {
    test_support::TempDir dir;
    Package pkg(dir.path() / "R.vellamor");
    spit(pkg.rec("meta.json"), kMeta);
    // The mouse log accepts two forms of an event, an object with named fields and a compact
    // array. One of each is written, so a size of 2 shows that both were read.
    spit(pkg.rec("mouse.json"), R"([{"t": 0, "x": 1, "y": 2, "kind": "move"}, [5, 1, 2, "down"]])");
    auto r = pkg.load_recording();
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->meta.duration_ms, 3000.0);
    EXPECT_EQ(r->mouse.size(), 2u);
    EXPECT_TRUE(r->keys.empty());  // absent logs are empty lists
    EXPECT_TRUE(r->cursors.empty());
    EXPECT_TRUE(r->words.empty());

    // keys.json holds an object: the load stops there, the later logs unread.
    spit(pkg.rec("keys.json"), R"({"t": 1})");
    // Both later logs are broken as well. An error that names keys.json therefore proves that
    // reading stopped there.
    spit(pkg.rec("cursors.json"), "not json");
    spit(pkg.rec("transcript.json"), "not json either");
    auto bad = pkg.load_recording();
    ASSERT_FALSE(bad);
    // message() gives the outer step with the file's path, while root() gives the innermost cause,
    // here the parser's own text with its position.
    EXPECT_EQ(bad.error().message(), "parsing " + pkg.rec("keys.json").string());
    EXPECT_EQ(bad.error().root(), "invalid type: map, expected a sequence at line 1 column 0");

    // With the keys log repaired, the error moves on to cursors.json although the transcript is
    // still broken too, which fixes the order keys, cursors, transcript.
    spit(pkg.rec("keys.json"), "[]");
    EXPECT_EQ(pkg.load_recording().error().message(), "parsing " + pkg.rec("cursors.json").string());

    // Without meta.json nothing else matters.
    fs::remove(pkg.rec("meta.json"));
    auto none = pkg.load_recording();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "reading " + pkg.rec("meta.json").string());
}

// The finisher that the program installs runs before the recording is read
// and may make the files that reading needs; its error ends the load.
TEST(Package, TheInstalledFinisherRunsBeforeTheRecordingIsRead) {
    test_support::TempDir dir;
    // A static local can be used inside the lambda without a capture, so the lambda stays free of
    // captures.
    static int calls = 0;
    // The static is initialised once per process; setting it again keeps the counts right when the
    // test is repeated in the same run.
    calls = 0;
    project::set_recording_finisher([](const Package& p) -> util::Status {
        ++calls;
        if (p.name() == "Broken") return util::fail("the journal is damaged");
        spit(p.rec("meta.json"), kMeta);
        return {};
    });
    // No meta.json was written for this package, so a successful load means that the finisher made
    // it before the read. The name "Killed" takes the successful branch.
    auto r = Package(dir.path() / "Killed.vellamor").load_recording();
    ASSERT_TRUE(r) << r.error().joined();
    EXPECT_EQ(r->meta.duration_ms, 3000.0);
    EXPECT_EQ(calls, 1);
    auto broken = Package(dir.path() / "Broken.vellamor").load_recording();
    ASSERT_FALSE(broken);
    // joined() is exactly the finisher's text: the load passes the error on without adding context
    // of its own.
    EXPECT_EQ(broken.error().joined(), "the journal is damaged");
    EXPECT_EQ(calls, 2);
    // The finisher is shared by the whole process. Left installed, it would create meta.json in
    // later tests that expect the file to be missing.
    project::set_recording_finisher(nullptr);
}

// The document model sits below the recorder: it names no module above it.
TEST(Package, TheDocumentModelIncludesNoRecorderHeader) {
    // Two levels above the test data must be the folder that contains src, so moving the test data
    // breaks this path.
    const fs::path src = fs::path(VELLAMOR_TEST_DATA).parent_path().parent_path() / "src" / "project";
    std::size_t files = 0;
    // The iterator does not descend into subfolders; only entries directly in src/project are
    // searched.
    for (const auto& e : fs::directory_iterator(src)) {
        ++files;
        const std::string text = slurp(e.path());
        EXPECT_EQ(text.find("#include \"recorder/"), std::string::npos) << e.path();
        EXPECT_EQ(text.find("#include \"capture/"), std::string::npos) << e.path();
        EXPECT_EQ(text.find("#include \"app/"), std::string::npos) << e.path();
    }
    // Without this count, a folder with few or no files would let the test pass while checking
    // next to nothing.
    EXPECT_GT(files, 10u);
}

TEST(Package, CraftedFileNamesAreRefused) {
    test_support::TempDir dir;
    Package pkg(dir.path() / "C.vellamor");
    // Each meta carries one bad name in a different field, so the screen, camera and system audio
    // names are each shown to be checked.
    const std::pair<const char*, const char*> metas[] = {
        {R"({"screen": {"file": "../../outside.mov"}})", "../../outside.mov"},
        {R"({"camera": {"file": "/etc/passwd"}})", "/etc/passwd"},
        {R"({"system_audio": {"file": "a/../../x.wav"}})", "a/../../x.wav"},
    };
    for (auto [meta, name] : metas) {
        spit(pkg.rec("meta.json"), meta);
        auto r = pkg.load_recording();
        ASSERT_FALSE(r) << meta;
        // The error must quote the offending name and also say which file it came from.
        EXPECT_NE(r.error().message().find(json::debug_quote(name)), std::string::npos) << r.error().message();
        EXPECT_NE(r.error().message().find("meta.json"), std::string::npos) << r.error().message();
    }
    spit(pkg.rec("meta.json"), kMeta);
    spit(pkg.rec("cursors.json"), R"([{"id": 0, "file": "../../x.png", "hotspot": [0, 0], "size": [1, 1]}])");
    auto r = pkg.load_recording();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("\"../../x.png\""), std::string::npos) << r.error().message();
    // The same entry with a plain name loads although no cursor-0.png exists, so the refusal above
    // was about the name and not about a missing image.
    spit(pkg.rec("cursors.json"), R"([{"id": 0, "file": "cursor-0.png", "hotspot": [0, 0], "size": [1, 1]}])");
    EXPECT_TRUE(pkg.load_recording());
}

TEST(Package, ImportAssetCopiesUnderATimeStampedName) {
    test_support::TempDir dir;
    Package pkg(dir.path() / "A.vellamor");
    struct Case {
        const char* source;
        const char* ext;
    };
    // The expected extension is the last one, in lower case: "x.Tar.GZ" gives "gz". No extension,
    // or one that is not UTF-8, becomes "bin", while "odd." keeps its empty extension.
    const Case cases[] = {{"Photo.JPG", "jpg"}, {"README", "bin"}, {".profile", "bin"}, {"odd.", ""},
                          {"x.Tar.GZ", "gz"}, {"bad.\xff", "bin"}};
    for (const auto& c : cases) {
        const fs::path src = dir.path() / "src" / c.source;
        spit(src, std::string("content of ") + c.source);
        // Reading the clock on both sides of the import gives the range in which the time stamp in
        // the new name must fall.
        const int64_t before = project::now_unix_ms();
        auto rel = pkg.import_asset(src, "background");
        const int64_t after = project::now_unix_ms();
        ASSERT_TRUE(rel) << rel.error().joined();
        const std::string prefix = "assets/background-";
        ASSERT_EQ(rel->rfind(prefix, 0), 0u) << *rel;
        const std::string rest = rel->substr(prefix.size());
        const auto dot = rest.find('.');
        // The dot is required for "odd." too: its new name ends in a dot, so the text after it is
        // empty, as the table expects.
        ASSERT_NE(dot, std::string::npos) << *rel;
        const int64_t t = std::stoll(rest.substr(0, dot));
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(rest.substr(dot + 1), c.ext) << *rel;
        // The returned path is relative to the package folder, so it has to be joined with
        // pkg.path() before use.
        EXPECT_EQ(slurp(pkg.path() / *rel), std::string("content of ") + c.source);
    }
    auto missing = pkg.import_asset(dir.path() / "nope.png", "logo");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "copying " + (dir.path() / "nope.png").string());
}

TEST(Package, NewPackagePathTakesTheNextFreeName) {
    test_support::TempDir dir;
    const std::string stamp = "2025-03-07 at 09.05.01";
    // The plain name and the one numbered 2 are taken beforehand, so the first free name is number
    // 3. Numbering starts at 2 because the unnumbered name counts as the first.
    fs::create_directory(dir.path() / ("Recording " + stamp + ".vellamor"));
    fs::create_directory(dir.path() / ("Recording " + stamp + " 2.vellamor"));
    auto third = project::new_package_path(dir.path(), stamp);
    ASSERT_TRUE(third) << third.error().joined();
    EXPECT_EQ(*third, dir.path() / ("Recording " + stamp + " 3.vellamor"));
    EXPECT_TRUE(fs::is_directory(*third));  // claimed, not just named

    spit(dir.path() / "Recording S.vellamor", "a plain file counts as taken");
    EXPECT_EQ(project::new_package_path(dir.path(), "S").value(), dir.path() / "Recording S 2.vellamor");

    // The projects folder is created when missing.
    auto nested = project::new_package_path(dir.path() / "Movies" / "Vellamor", "T");
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, dir.path() / "Movies" / "Vellamor" / "Recording T.vellamor");

    // The last argument goes between the name and the number. The first call creates
    // Demo.vellamor, so the same call again finds it taken and gives Demo-2.vellamor.
    EXPECT_EQ(project::claim_package_dir(dir.path(), "Demo", "-").value(), dir.path() / "Demo.vellamor");
    EXPECT_EQ(project::claim_package_dir(dir.path(), "Demo", "-").value(), dir.path() / "Demo-2.vellamor");
}

TEST(Package, RecordingsStartedInTheSameSecondGetTheirOwnFolders) {
    test_support::TempDir dir;
    constexpr int kThreads = 8;
    // The vector has its full size before the threads start, so it never reallocates, and each
    // thread writes to its own element without a lock.
    std::vector<fs::path> got(kThreads);
    // The barrier holds the threads until all eight have arrived, so that they compete for the
    // same name at nearly the same moment.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing its own copy; everything else
        // is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // A failed claim is stored as an empty path, which the check on distinct looks for, so
            // errors surface after the join.
            got[i] = project::new_package_path(dir.path(), "2025-03-07 at 09.05.01").value_or(fs::path());
        });
    }
    for (auto& t : threads) t.join();
    std::set<fs::path> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(distinct.count(fs::path()), 0u);
    for (const auto& p : got) EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST(Package, LinksLeadingOutOfThePackageAreRefused) {
    test_support::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    // The outside folder holds exactly two files, and the count after the loop relies on that to
    // show that no load added or removed anything there.
    spit(outside / "private.json", "[]");
    spit(outside / "private.mov", "someone else's movie");
    // system_audio lies in a subfolder so that one row can replace the folder sys with a link
    // while the file name itself stays harmless.
    const char* kFullMeta = R"({"version": 1, "kind": "display", "duration_ms": 3000,
        "screen": {"file": "screen.mov"}, "mic": {"file": "mic.wav", "track": 0},
        "system_audio": {"file": "sys/system.wav", "track": 0}})";
    const char* kCursors = R"([{"id": 0, "file": "c.png", "hotspot": [0, 0], "size": [1, 1]}])";
    // The voiceover is named in project.json rather than in the meta, so its row shows that names
    // from the project are checked as well.
    const char* kProject = R"({"timeline": {"voiceovers": [{"id": 1, "file": "take-1.wav"}]}})";

    // Each entry in turn becomes a link to a file or folder outside; the
    // load is refused naming it, and nothing outside changes.
    // (entry made a link, its target outside, the file the error names)
    const std::tuple<const char*, const char*, const char*> links[] = {
        {"recording/screen.mov", "private.mov", "recording/screen.mov"},
        {"recording/mic.wav", "private.mov", "recording/mic.wav"},
        {"recording/sys", ".", "recording/sys/system.wav"},
        {"recording/transcript.json", "private.json", "recording/transcript.json"},
        {"recording/mouse.json", "private.json", "recording/mouse.json"},
        {"recording/meta.json", "private.json", "recording/meta.json"},
        {"recording/cursors/c.png", "private.mov", "recording/cursors/c.png"},
        {"recording/take-1.wav", "private.mov", "recording/take-1.wav"},
        {"cache", ".", "cache"},
    };
    for (auto [entry, target, named] : links) {
        // Each row gets a new package, so the link from one row can't be the cause of the next
        // refusal.
        test_support::TempDir pdir;
        Package pkg(pdir.path() / "L.vellamor");
        spit(pkg.rec("meta.json"), kFullMeta);
        spit(pkg.rec("cursors.json"), kCursors);
        spit(pkg.project_path(), kProject);
        const fs::path at = pkg.path() / entry;
        fs::create_directories(at.parent_path());
        // The entry must be gone before a link can take its name. Removing one that was never
        // written, such as screen.mov, is not an error.
        fs::remove(at);
        fs::create_symlink(outside / target, at);
        auto r = pkg.load();
        ASSERT_FALSE(r) << entry;
        // The full message is compared. For the sys row it names the file below the linked folder,
        // not the link itself.
        EXPECT_EQ(r.error().message(),
                  "refusing " + (pkg.path() / named).string() + ": it leads out of the project package");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);

    // Links that stay inside, hard links (as import makes them) and files
    // that do not exist yet are fine; a link that leads nowhere is not.
    Package pkg(dir.path() / "In.vellamor");
    spit(pkg.rec("meta.json"), kFullMeta);
    spit(pkg.rec("cursors.json"), kCursors);
    spit(pkg.project_path(), kProject);
    spit(pkg.path() / "assets" / "movie.mov", "inside");
    // A relative link target is resolved from the link's own folder, recording, so
    // "../assets/movie.mov" ends up inside the package.
    fs::create_symlink("../assets/movie.mov", pkg.rec("screen.mov"));
    // A hard link is an ordinary directory entry with no target path to follow, so it counts as
    // inside even though the same file also has a name outside.
    fs::create_hard_link(outside / "private.mov", pkg.rec("mic.wav"));
    fs::create_directories(pkg.path() / "cache");
    auto ok = pkg.load();
    ASSERT_TRUE(ok) << ok.error().joined();
    // resolve takes a path relative to the package, and neither the file nor its folders have to
    // exist yet.
    EXPECT_TRUE(pkg.resolve("cache/new-file.f32"));
    EXPECT_TRUE(pkg.resolve("not/there/yet"));
    fs::create_symlink(dir.path() / "gone", pkg.rec("take-1.wav"));
    auto dangling = pkg.load();
    ASSERT_FALSE(dangling);
    // A dangling link fails as a read error and not as a refusal, since there is no target whose
    // place could be judged.
    EXPECT_EQ(dangling.error().message(), "reading " + pkg.rec("take-1.wav").string());
    // A file to be made below a folder that leads out is refused too.
    fs::create_directory_symlink(outside, pkg.path() / "out");
    // new.f32 does not exist, so the decision has to come from the existing part of the path, the
    // link "out".
    auto below = pkg.resolve("out/new.f32");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message(),
              "refusing " + (pkg.path() / "out" / "new.f32").string() + ": it leads out of the project package");
}

TEST(Package, LoadRebuildsAMissingOrDamagedProjectAndKeepsTheDamagedFile) {
    test_support::TempDir dir;
    Package pkg(dir.path() / "Demo.vellamor");
    spit(pkg.rec("meta.json"), kMeta);

    // No project.json: a new project from the package's name; nothing written.
    auto fresh = pkg.load();
    ASSERT_TRUE(fresh) << fresh.error().joined();
    // kMeta holds no project name, so "Demo" can only come from the folder name.
    EXPECT_EQ(fresh->project.name, "Demo");
    EXPECT_EQ(fresh->project.timeline.slices.size(), 1u);
    EXPECT_FALSE(fresh->project_error);
    EXPECT_FALSE(fs::exists(pkg.project_path()));

    // A damaged project.json: rebuilt in memory, the failure reported, the file untouched.
    const std::string damaged = R"({"name": "My edits", "timeline": {"slices": [)";
    spit(pkg.project_path(), damaged);
    auto loaded = pkg.load();
    ASSERT_TRUE(loaded) << loaded.error().joined();
    // The name "My edits" is still legible in the damaged text but is not salvaged; the rebuilt
    // project takes the folder name.
    EXPECT_EQ(loaded->project.name, "Demo");
    ASSERT_TRUE(loaded->project_error);
    EXPECT_EQ(loaded->project_error->message(), "parsing " + pkg.project_path().string());
    EXPECT_EQ(slurp(pkg.project_path()), damaged);

    // The first save moves the damaged file aside before replacing it.
    fs::path bad = pkg.project_path();
    // The += operator appends to the file name without a separator, giving the project file's own
    // name followed by ".bad"; /= would name a file inside it.
    bad += ".bad";
    ASSERT_TRUE(pkg.save_project(loaded->project));
    EXPECT_EQ(slurp(bad), damaged);
    EXPECT_EQ(pkg.load_project().value(), loaded->project);
    // Later saves over a good file leave the kept copy alone.
    ASSERT_TRUE(pkg.save_project(loaded->project));
    EXPECT_EQ(slurp(bad), damaged);
    // The next failure replaces the older copy.
    spit(pkg.project_path(), "second damage");
    // One kept copy is held at a time: this save puts "second damage" in the place of the first
    // damaged text.
    ASSERT_TRUE(pkg.save_project(loaded->project));
    EXPECT_EQ(slurp(bad), "second damage");

    // A recording that cannot be loaded fails the whole load, project or not.
    fs::remove(pkg.rec("meta.json"));
    // project.json is valid again at this point, yet the load fails, because a project is of no
    // use without its recording.
    auto broken = pkg.load();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "reading " + pkg.rec("meta.json").string());
}

}  // namespace
