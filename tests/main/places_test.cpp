// The program as a user runs it, with XDG folder variables set and files of
// an earlier build at the old macOS-style places.
#include <gtest/gtest.h>

#include <fstream>

#include "main/run_binary.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::slurp;

// Creates the folders above p, then writes the text. The temporary stream closes within the
// statement, so the file is complete when the program starts.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(Places, OldFilesMoveOnceAndNewProjectsLandInTheXdgPlaces) {
    test_support::TempDir home, work;
    const fs::path x = home.path() / "xdg";
    const std::vector<std::string> env{"XDG_CONFIG_HOME=" + (x / "config").string(),
                                       "XDG_DATA_HOME=" + (x / "data").string(),
                                       "XDG_STATE_HOME=" + (x / "state").string()};
    // A folder name of the test's own: a project that turns up in Clips shows that this setting
    // was followed.
    put(x / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
    const fs::path old = home.path() / "Library/Application Support/Vellamor";
    put(old / "settings.json", "{\"countdown\": false}");
    put(old / "models/ggml-base.bin", "weights");
    put(home.path() / "Movies/Vellamor/Old.vellamor/project.json", "{}");

    auto first = test_support::run_vellamor({"demo"}, home.path(), work.path(), env);
    ASSERT_EQ(first.status, 0) << first.err;
    // Compares the first line only, newline included. Without a newline, npos + 1 wraps to 0 and
    // the empty string fails the comparison.
    EXPECT_EQ(first.err.substr(0, first.err.find('\n') + 1),
              "vellamor: moved settings to ~/xdg/config/vellamor, speech models to ~/xdg/data/vellamor/models "
              "and projects to ~/Clips/Vellamor from the macOS-style folders "
              "~/Library/Application Support/Vellamor and ~/Movies/Vellamor\n");
    EXPECT_EQ(first.out, (home.path() / "Clips/Vellamor/Vellamor Demo.vellamor").string() + "\n");
    EXPECT_EQ(slurp(x / "config/vellamor/settings.json"), "{\"countdown\": false}");
    EXPECT_EQ(slurp(x / "data/vellamor/models/ggml-base.bin"), "weights");
    EXPECT_TRUE(fs::exists(home.path() / "Clips/Vellamor/Old.vellamor/project.json"));
    // The emptied folders must go as well, up to Library and Movies, which held nothing but the
    // files put there above.
    EXPECT_FALSE(fs::exists(home.path() / "Library"));
    EXPECT_FALSE(fs::exists(home.path() / "Movies"));

    // Once: the next run finds nothing to move and says nothing about it.
    auto second = test_support::run_vellamor({"demo"}, home.path(), work.path(), env);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("moved"), std::string::npos) << second.err;
    // "vellamor: " takes 10 characters, so the expected "moved" starts at index 10. Searching from
    // 20 skips it and finds only a second notice.
    EXPECT_EQ(first.err.find("moved", 20), std::string::npos) << "one line: " << first.err;
    // The second demo must print the same path as the first, not a numbered or relocated one.
    EXPECT_EQ(second.out, first.out);
}

}  // namespace
