// A package received from someone else whose files are links to the
// recipient's own files: every command that would read or write through them
// refuses, naming the file, and nothing outside the package is touched.
#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/run_binary.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempDir;

// Gives each test its own home and working folder. Every command goes through run(), so relative
// names such as "S" or "out.mp4" resolve under work() and can be checked there.
class PackageLinks : public ::testing::Test {
protected:
    test_support::RunResult run(const std::vector<std::string>& args) {
        return test_support::run_vellamor(args, home_.path(), work_.path());
    }
    const fs::path& work() const { return work_.path(); }
    TempDir home_;
    TempDir work_;
};

TEST_F(PackageLinks, CommandsRefuseFilesThatLeadOutOfThePackage) {
    // "Mine" holds the recipient's private movie and sound (a 880 Hz tone);
    // "S" is the received package.
    ASSERT_EQ(run({"synth", "Mine", "--duration", "1", "--width", "160", "--height", "100", "--tone", "880"}).status, 0);
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "160", "--height", "100", "--tone", "440"}).status, 0);
    const fs::path mine = work() / "Mine" / "recording";
    // Path and full contents of each regular file under Mine, sorted because directory iteration
    // has no set order. Two listings are equal only if no file was added, removed, renamed or
    // rewritten.
    auto listing = [&] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : fs::recursive_directory_iterator(work() / "Mine"))
            if (e.is_regular_file()) files.emplace_back(e.path().string(), slurp(e.path()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = listing();
    const fs::path rec = work() / "S" / "recording";
    // Kept unedited, so that each case starts from the same text and the package can be restored
    // for the final export.
    const std::string project = slurp(work() / "S" / "project.json");

    struct Case {
        fs::path link;    // in S
        fs::path target;  // outside
        // The path as the error must print it: relative, beginning with the package name given on
        // the command line.
        std::string named;
    };
    const Case cases[] = {
        {rec / "screen.mov", mine / "screen.mov", "S/recording/screen.mov"},
        {rec / "system.wav", mine / "system.wav", "S/recording/system.wav"},
        {rec / "take-1.wav", mine / "system.wav", "S/recording/take-1.wav"},
        {work() / "S" / "cache", work() / "Mine", "S/cache"},
    };
    for (const auto& c : cases) {
        // The take is one the edits name.
        std::string edited = project;
        if (c.link.filename() == "take-1.wav") {
            // The search text is 16 characters long, the count that replace() takes out below, so
            // the two must change together.
            const auto at = edited.find("\"voiceovers\": []");
            ASSERT_NE(at, std::string::npos);
            edited.replace(at, 16, R"("voiceovers": [{"id": 1, "file": "take-1.wav", "start": 0.0, "duration": 1000.0, "volume": 1.0}])");
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(work() / "S" / "project.json") << edited;
        fs::path kept = c.link;
        kept += ".own";
        // Moves the package's own entry aside, for example screen.mov to screen.mov.own, because a
        // symlink cannot be created over an existing name.
        if (fs::exists(c.link)) fs::rename(c.link, kept);
        fs::create_symlink(c.target, c.link);

        const std::string says = fmt::format("refusing {}: it leads out of the project package", c.named);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"export", "S", "-o", "out.mp4"}, {"frame", "S", "-o", "f.png"},
              {"check-masks", "S"}, {"audio-check", "S"}}) {
            auto r = run(args);
            EXPECT_EQ(r.status, 1) << args[0] << " " << c.named;
            EXPECT_NE(r.err.find(says), std::string::npos) << args[0] << ": " << r.err;
        }
        EXPECT_FALSE(fs::exists(work() / "out.mp4"));
        EXPECT_FALSE(fs::exists(work() / "f.png"));
        EXPECT_EQ(listing(), before) << c.named;

        // Removes the link itself, not its target, even where the target is the folder Mine.
        fs::remove(c.link);
        if (fs::exists(kept)) fs::rename(kept, c.link);
    }

    // Restored, the package exports; an imported movie (a hard link) too.
    std::ofstream(work() / "S" / "project.json") << project;
    auto ok = run({"export", "S", "-o", "out.mp4", "--height", "100"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    auto imported = run({"import", "out.mp4", "--dir", "P"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Two names for one file prove that import linked the movie instead of copying it, so the
    // export below really meets a hard link.
    EXPECT_EQ(fs::hard_link_count(work() / "out.mp4"), 2u);
    auto again = run({"export", "P/out.vellamor", "-o", "again.mp4", "--height", "100"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(listing(), before);
}

}  // namespace
