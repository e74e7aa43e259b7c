/*
 * Checks the JSON file helpers, which write through a temporary file beside the target and then
 * put it in the target's place. The tests compare raw bytes, folder listings and permission bits,
 * so they see leftovers that reading the value back would hide. Errors have two parts: the message
 * names the step and the path, and the root gives the cause.
 */
#include "project/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include "util/geom.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using util::geom::Vec2;

// Reads the raw bytes without going through read_json, so the exact formatting can be checked.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonFile, TempPathReplacesTheExtension) {
    // Only the last extension of the file name is replaced, so x.tar.gz becomes x.tar.json.tmp. A
    // leading dot does not start an extension, and dots in folder names are ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/project.json", "/a/project.json.tmp"},
        {"/a/settings", "/a/settings.json.tmp"},
        {"/a/.hidden", "/a/.hidden.json.tmp"},
        {"/a/x.tar.gz", "/a/x.tar.json.tmp"},
        {"/a.b/meta.json", "/a.b/meta.json.tmp"},
        {"mouse.json", "mouse.json.tmp"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(project::temp_path_for(in).string(), out) << in;
}

TEST(JsonFile, WriteReplacesAtomicallyAndLeavesNoTemp) {
    test_support::TempDir dir;
    fs::path target = dir.path() / "mouse.json";
    std::vector<Vec2> points = {{1, 2}, {3.5, -0.0}};
    ASSERT_TRUE(project::write_json(target, points));
    // Counts the folder's entries: one means the target alone, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // Comparing text also pins the sign of -0.0, which a comparison of doubles cannot see because
    // -0.0 equals 0.0.
    EXPECT_EQ(slurp(target), "[\n  {\n    \"x\": 1.0,\n    \"y\": 2.0\n  },\n  {\n    \"x\": 3.5,\n    \"y\": -0.0\n  }\n]");
    auto back = project::read_json<std::vector<Vec2>>(target);
    ASSERT_TRUE(back) << back.error().joined();
    EXPECT_EQ(*back, points);
    // This second write goes over an existing, longer file, so any leftover of the old content
    // would show.
    ASSERT_TRUE(project::write_json(target, std::vector<Vec2>{}));
    EXPECT_EQ(slurp(target), "[]");
}

TEST(JsonFile, WriteIntoMissingFolderNamesTheTempFile) {
    test_support::TempDir dir;
    fs::path target = dir.path() / "nope" / "meta.json";
    auto st = project::write_json(target, Vec2{});
    ASSERT_FALSE(st);
    // The parent folder is not created, so the write already fails at the temporary file, and that
    // is the path the message names.
    EXPECT_EQ(st.error().message(), "writing " + (dir.path() / "nope" / "meta.json.tmp").string());
    EXPECT_EQ(st.error().root(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path() / "nope"));
}

TEST(JsonFile, StaleTempAndPlantedLinkAreNotFollowed) {
    test_support::TempDir dir;
    fs::path victim = dir.path() / "victim.txt";
    { std::ofstream(victim) << "keep me"; }
    // The link sits exactly where the temporary file for meta.json goes. Opening that path and
    // writing through it would overwrite victim.txt.
    fs::create_symlink(victim, dir.path() / "meta.json.tmp");
    ASSERT_TRUE(project::write_json(dir.path() / "meta.json", Vec2{1, 1}));
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_TRUE(project::read_json<Vec2>(dir.path() / "meta.json"));
}

TEST(JsonFile, ATargetKeepsItsPermissions) {
    test_support::TempDir dir;
    const fs::path target = dir.path() / "meta.json";
    auto mode_of = [&] {
        struct stat st {};
        ::stat(target.c_str(), &st);
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        return st.st_mode & 07777;
    };
    // The umask can be read only by setting it, so it is changed and put back at once.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    ASSERT_TRUE(project::write_json(target, Vec2{}));
    // A new file gets the default 0644 less the umask: 022 leaves 0644, and 077 would leave 0600.
    EXPECT_EQ(mode_of(), 0644u & ~umask_now);
    // (old mode, requested mode, mode after the write)
    const std::tuple<mode_t, mode_t, mode_t> cases[] = {
        {0640, 0644, 0640}, {0664, 0644, 0664}, {0600, 0644, 0600}, {0644, 0600, 0600}, {0604, 0600, 0600}};
    // A request for 0644 keeps whatever mode the file had, even the wider 0664, while a request
    // for 0600 narrows 0644 and 0604 to 0600.
    for (auto [old, requested, after] : cases) {
        // Unlike the creation of a file, chmod ignores the umask, so the starting mode is exact.
        ASSERT_EQ(::chmod(target.c_str(), old), 0);
        ASSERT_TRUE(project::write_json(target, Vec2{1, 2}, requested));
        EXPECT_EQ(mode_of(), after) << std::oct << old << " " << requested;
    }
}

TEST(JsonFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    test_support::TempDir dir;
    const fs::path target = dir.path() / "project.json";
    { std::ofstream(target) << "{\"x\": 1.0, \"y\": 2.0}"; }
    // A target that cannot be replaced: a folder with a file in it.
    const fs::path folder = dir.path() / "keys.json";
    fs::create_directories(folder / "inside");
    auto st = project::write_json(folder, Vec2{});
    ASSERT_FALSE(st);
    // Here the temporary file could be written and only the replacing failed, so the message says
    // "saving" and names the target rather than the temporary path.
    EXPECT_EQ(st.error().message(), "saving " + folder.string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keys.json", "project.json"}));
    EXPECT_EQ(slurp(target), "{\"x\": 1.0, \"y\": 2.0}");
}

TEST(JsonFile, ReadErrorsNameTheFile) {
    test_support::TempDir dir;
    fs::path missing = dir.path() / "missing.json";
    auto r = project::read_json<Vec2>(missing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reading " + missing.string());
    EXPECT_EQ(r.error().root(), "No such file or directory (os error 2)");

    fs::path empty = dir.path() / "empty.json";
    { std::ofstream(empty) << ""; }
    r = project::read_json<Vec2>(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "parsing " + empty.string());
    // An empty file can be read, so the failure belongs to the parsing step, at column 0 because
    // no character was consumed.
    EXPECT_EQ(r.error().root(), "EOF while parsing a value at line 1 column 0");

    // The byte E9 opens a three-byte sequence in UTF-8, but a quote follows it, so the text is
    // invalid.
    fs::path latin = dir.path() / "latin.json";
    { std::ofstream(latin) << "\"\xe9\""; }
    r = project::read_json<Vec2>(latin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(), "stream did not contain valid UTF-8");
}

TEST(JsonFile, RefusesWhatIsNotARegularFile) {
    test_support::TempDir dir;
    fs::path fifo = dir.path() / "meta.json";
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = project::read_json<Vec2>(fifo);  // must not block
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(), "not a regular file");
    auto d = project::read_json<Vec2>(dir.path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "reading " + dir.path().string());
}

}  // namespace
