// The project library's scan: which folder entries are packages, their
// names, times and lengths, and the newest-first order.
#include "app/home/library.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "project/new_project.h"
#include "project/package.h"
#include "recorder/journal.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app::home::FileTime;
using app::home::ProjectEntry;
using app::home::scan_projects;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A package folder with recording/meta.json holding `meta`.
fs::path package(const fs::path& dir, const std::string& name, const std::string& meta = R"({"duration_ms": 4200})") {
    const fs::path p = dir / name;
    write(p / "recording" / "meta.json", meta);
    return p;
}

void set_time(const fs::path& p, int64_t sec, int64_t nsec = 0) {
    timespec ts[2] = {{time_t(sec), long(nsec)}, {time_t(sec), long(nsec)}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names(const std::vector<ProjectEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

TEST(Library, AMissingFolderGivesAnEmptyList) {
    test_support::TempDir tmp;
    EXPECT_TRUE(scan_projects(tmp.path() / "nowhere").empty());
}

TEST(Library, OnlyNamesEndingInTheExtensionWithReadableMetadataAreListed) {
    test_support::TempDir tmp;
    const fs::path d = tmp.path();
    package(d, "Plain.vellamor");
    package(d, "Two.dots.vellamor");
    package(d, "Upper.VELLAMOR");
    package(d, "Backup.vellamor.bak");
    package(d, ".vellamor");
    package(d, "NoDuration.vellamor", "{}");
    package(d, "Broken.vellamor", "{not json");
    fs::create_directories(d / "NoMeta.vellamor" / "recording");
    // A link counts like a folder.
    package(tmp.path() / "elsewhere", "Target.vellamor");
    fs::create_directory_symlink(tmp.path() / "elsewhere" / "Target.vellamor", d / "Linked.vellamor");

    auto list = scan_projects(d);
    auto got = names(list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"Linked", "NoDuration", "Plain", "Two.dots"}));
    for (const auto& e : list) {
        EXPECT_EQ(e.path, d / (e.name + ".vellamor"));
        EXPECT_EQ(e.duration_ms, e.name == "NoDuration" ? 0 : 4200) << e.name;
    }
}

TEST(Library, NewestFirstByProjectFileElseTheFolderItself) {
    test_support::TempDir tmp;
    const fs::path d = tmp.path();
    const fs::path a = package(d, "A.vellamor"), b = package(d, "B.vellamor"), c = package(d, "C.vellamor");
    write(a / "project.json", "{}");
    write(b / "project.json", "{}");
    set_time(a / "project.json", 1'700'000'000, 5);
    set_time(b / "project.json", 1'700'000'000, 7);
    // C has no project.json: its folder's own time counts.
    set_time(c, 1'600'000'000, 0);
    set_time(a, 1'800'000'000);  // the folder's time does not count when project.json exists
    auto list = scan_projects(d);
    EXPECT_EQ(names(list), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(list[0].modified, (FileTime{1'700'000'000, 7}));
    EXPECT_EQ(list[2].modified, (FileTime{1'600'000'000, 0}));

    // A project saved just now moves to the top on the next scan.
    write(c / "project.json", "{}");
    EXPECT_EQ(names(scan_projects(d)).front(), "C");
}

TEST(Library, EqualTimesKeepTheListingOrder) {
    test_support::TempDir tmp;
    const fs::path d = tmp.path();
    for (const char* n : {"x.vellamor", "y.vellamor", "z.vellamor", "w.vellamor"}) {
        const fs::path p = package(d, n);
        write(p / "project.json", "{}");
        set_time(p / "project.json", 1'000);
    }
    std::vector<std::string> listing;
    for (const auto& e : fs::directory_iterator(d)) listing.push_back(e.path().stem().string());
    EXPECT_EQ(names(scan_projects(d)), listing);
}

TEST(Library, NamesWithInvalidBytesAreReplaced) {
    test_support::TempDir tmp;
    package(tmp.path(), std::string("Bad\xff name.vellamor"));
    auto list = scan_projects(tmp.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Bad\xef\xbf\xbd name");
}


// The listed length is the edited one, as the export will be: the kept
// slices at their speeds with the end credit; a package without a project
// file gets its recording's first project (the whole recording and the
// credit), as the editor and the export would.
TEST(Library, TheLengthIsTheEditedOne) {
    test_support::TempDir tmp;
    const fs::path d = tmp.path();
    const fs::path edited = package(d, "Edited.vellamor", R"({"duration_ms": 10000})");
    package(d, "Fresh.vellamor", R"({"duration_ms": 10000})");
    project::recording::Recording rec;
    rec.meta.duration_ms = 10000;
    auto p = project::new_project("Edited", rec);
    // 1..5 s as it is and 6..10 s at double speed: 4 s + 2 s; no end credit.
    p.timeline.slices.at(0).start = 1000;
    p.timeline.slices.at(0).end = 5000;
    project::model::Slice fast;
    fast.id = p.timeline.take_id();
    fast.start = 6000;
    fast.end = 10000;
    fast.speed = 2;
    p.timeline.slices.push_back(fast);
    p.style.credit = false;
    ASSERT_TRUE(project::Package(edited).save_project(p));

    for (const auto& e : scan_projects(d)) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.duration_ms, 10000);
        const double want = e.name == "Edited" ? 6000 : 10000 + project::model::Style{}.credit_ms;
        EXPECT_DOUBLE_EQ(e.length_ms, want);
    }
}

}  // namespace

// A recording killed while it ran (a journal, no meta.json) is listed as
// interrupted; one whose recorder still holds the journal, or that is still
// starting (an empty journal), is not.
TEST(Library, AKilledRecordingIsListedAsInterrupted) {
    test_support::TempDir tmp;
    const fs::path d = tmp.path();
    package(d, "Done.vellamor");
    write(d / "Killed.vellamor" / "recording" / recorder::kJournalName, "{\"facts\":{}}\n");
    write(d / "Running.vellamor" / "recording" / recorder::kJournalName, "{\"facts\":{}}\n");
    write(d / "Starting.vellamor" / "recording" / recorder::kJournalName, "");
    const int held = ::open((d / "Running.vellamor" / "recording" / recorder::kJournalName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto list = scan_projects(d);
    ::close(held);
    std::sort(list.begin(), list.end(), [](const ProjectEntry& a, const ProjectEntry& b) { return a.name < b.name; });
    ASSERT_EQ(names(list), (std::vector<std::string>{"Done", "Killed"}));
    EXPECT_FALSE(list[0].interrupted);
    EXPECT_TRUE(list[1].interrupted);
    EXPECT_EQ(list[1].duration_ms, 0);
    EXPECT_EQ(std::string(app::home::kInterrupted), "Interrupted recording");
}
