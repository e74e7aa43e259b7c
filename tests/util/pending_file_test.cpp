/*
 * Follows pending files through a real temporary folder: created under a generated name, written,
 * finished, then either renamed into place or removed when their object is dropped. Folder
 * listings after each scope closes show what was left behind. The last test calls the clean-up
 * function directly and raises no signal; since it takes no arguments, it has to find the files
 * through state shared by the whole process.
 */
#include "util/pending_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;

using test_support::names_in;

using test_support::slurp;

TEST(PendingFile, UniqueNamesRenamedWhenWholeRemovedWhenDropped) {
    test_support::TempDir dir;
    const fs::path target = dir.path() / "out.mp4";
    std::set<std::string> seen;
    {
        // Both calls pass the same prefix and suffix, so only the generated middle part can keep
        // the two names apart.
        auto a = util::PendingFile::create(dir.path() / "out.tmp-", ".mp4", 0644);
        auto b = util::PendingFile::create(dir.path() / "out.tmp-", ".mp4", 0644);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->path(), b->path());
        const std::string name = a->path().filename().string();
        // The prefix takes 8 characters and the suffix 4, which leaves 6 generated ones: 8 + 6 + 4
        // = 18.
        EXPECT_TRUE(name.starts_with("out.tmp-") && name.ends_with(".mp4") && name.size() == 18) << name;
        ASSERT_TRUE(a->write_all("whole"));
        ASSERT_TRUE(a->finish());
        ASSERT_TRUE(a->rename_to(target));
        EXPECT_TRUE(a->path().empty());
        // b is dropped unfinished: removed.
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(slurp(target), "whole");

    // A failed rename keeps the file pending; it goes when dropped.
    fs::create_directories(dir.path() / "busy" / "inside");
    {
        auto c = util::PendingFile::create(dir.path() / "c.", "", 0600);
        ASSERT_TRUE(c);
        struct stat st {};
        ASSERT_EQ(::stat(c->path().c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(c->set_mode(0640));
        ASSERT_EQ(::stat(c->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        ASSERT_TRUE(c->finish());
        // A file cannot be renamed over a directory, so this fails whatever the user's rights.
        EXPECT_FALSE(c->rename_to(dir.path() / "busy"));
        EXPECT_TRUE(fs::exists(c->path()));
        // Moving hands over the duty to remove the file without removing it; the listing after the
        // scope shows it gone.
        util::PendingFile moved = std::move(*c);
        EXPECT_TRUE(fs::exists(moved.path()));
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"busy", "out.mp4"}));

    // Never created in a folder that is not there.
    EXPECT_FALSE(util::PendingFile::create(dir.path() / "none" / "x.", "", 0644));
}

TEST(PendingFile, ASignalHandlerRemovesEveryPendingFile) {
    test_support::TempDir dir;
    auto a = util::PendingFile::create(dir.path() / "a.", ".tmp", 0644);
    auto b = util::PendingFile::create(dir.path() / "b.", ".tmp", 0644);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->finish());
    ASSERT_TRUE(b->rename_to(dir.path() / "b"));  // no longer pending
    // Both objects are still in scope here, so a's file disappears through this call and not
    // through its destructor, which runs later with the file already gone.
    util::remove_pending_files();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"b"});
}

}  // namespace
