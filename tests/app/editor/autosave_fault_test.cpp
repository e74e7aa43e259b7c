// Autosave against a read-only and then a full disk. As root chmod stops no
// write, so the test runs itself again inside a private user and mount
// namespace (unshare), where it may mount a small tmpfs, remount it
// read-only and fill it.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <fstream>

#include "app/editor/editor_fixture.h"
#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
using test_support::Session;

constexpr const char* kChildVar = "VELLAMOR_TEST_FAULT_DIR";

std::vector<std::string> temporary_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp") != std::string::npos) out.push_back(e.path().filename());
    return out;
}

void remount(const fs::path& dir, bool read_only) {
    const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    ASSERT_EQ(::mount("none", dir.c_str(), "tmpfs", flags, "size=2m"), 0) << std::strerror(errno);
}

// Runs only inside the namespace that EditorAutosave.ReadOnlyThenFullDisk makes.
TEST(EditorAutosaveInNamespace, ReadOnlyThenFullDisk) {
    const char* dir_env = std::getenv(kChildVar);
    if (!dir_env) GTEST_SKIP() << "runs inside EditorAutosave.ReadOnlyThenFullDisk";
    REQUIRE_GPU();
    const fs::path disk = fs::path(dir_env) / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("none", disk.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);

    Session s;
    s.pkg = test_support::write_package(disk, test_support::bare_recording(10000), test_support::plain_project(10000));
    s.reopen();
    auto& ed = *s.ed;
    const auto good = project::read_text(s.pkg / "project.json");
    ASSERT_TRUE(good);

    // Read-only: the save fails, says so once, and keeps the file as it was.
    remount(disk, true);
    ed.edit([](project::model::Project& p) { p.style.padding = 3; });
    s.clock->advance_ms(900);
    ed.tick();
    ASSERT_TRUE(ed.status);
    EXPECT_TRUE(ed.status->starts_with("Couldn't save: ")) << *ed.status;
    EXPECT_TRUE(ed.unsaved());
    EXPECT_EQ(project::read_text(s.pkg / "project.json"), good);
    EXPECT_TRUE(temporary_files(s.pkg).empty());
    ed.status = "something else";
    for (int i = 0; i < 5; ++i) {
        s.clock->advance_ms(30000);
        ed.tick();
    }
    EXPECT_EQ(ed.status, "something else");  // retried, not repeated

    // Writable again: a later tick saves the edit without being asked.
    remount(disk, false);
    s.clock->advance_ms(30000);
    ed.tick();
    EXPECT_FALSE(ed.unsaved());
    EXPECT_EQ(s.saved().style.padding, 3);

    // Full: the same, and a close that still fails leaves a recovery file.
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const auto kept = project::read_text(s.pkg / "project.json");
    ed.edit([](project::model::Project& p) { p.style.padding = 5; });
    s.clock->advance_ms(900);
    ed.tick();
    ASSERT_TRUE(ed.status);
    EXPECT_TRUE(ed.status->starts_with("Couldn't save: ")) << *ed.status;
    EXPECT_EQ(project::read_text(s.pkg / "project.json"), kept);
    EXPECT_TRUE(temporary_files(s.pkg).empty());

    const auto message = ed.close();
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("your edits are kept in"), std::string::npos) << *message;
    std::vector<fs::path> recovered;
    for (const auto& e : fs::directory_iterator(s.home.path() / "recovered")) recovered.push_back(e.path());
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_NE(message->find(recovered[0].string()), std::string::npos);
    auto copy = project::read_json<project::model::Project>(recovered[0]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->style.padding, 5);
    EXPECT_TRUE(temporary_files(s.pkg).empty());
    s.ed.reset();
    ::umount2(disk.c_str(), MNT_DETACH);
}

TEST(EditorAutosave, ReadOnlyThenFullDisk) {
    REQUIRE_GPU();
    if (std::getenv(kChildVar)) GTEST_SKIP() << "already inside the namespace";
    test_support::TempDir dir;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    auto probe = test_support::run_program({"unshare", "--user", "--map-root-user", "--mount", "true"});
    if (probe.status != 0) GTEST_SKIP() << "no private user and mount namespaces here: " << probe.err;
    auto r = test_support::run_program(
        {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", self.string(),
         "--gtest_filter=EditorAutosaveInNamespace.ReadOnlyThenFullDisk"},
        // The child starts the whole test program, the GPU and an editor: on a
        // loaded machine (or under the sanitizers) that alone can take minutes.
        {std::string(kChildVar) + "=" + dir.path().string()}, std::chrono::seconds(540));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
