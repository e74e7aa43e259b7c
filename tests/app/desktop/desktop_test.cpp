/*
 * Tests the desktop services by what reaches the outside. Dialogs and the browser are caught by
 * shell scripts placed first in PATH, which write their arguments to a file in a temporary
 * directory; the clipboard is read with xclip on a test X server. A dialog call returns its answer
 * directly, while the browser start and the clipboard take effect later, so those tests poll until
 * a deadline.
 */
#include "app/desktop/desktop.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

namespace {

TEST(Desktop, FileAddressesEscapeEverythingButPlainCharacters) {
    EXPECT_EQ(app::desktop::file_uri("/tmp/My Demo,1.vellamor"), "file:///tmp/My%20Demo%2C1.vellamor");
    // The ü is escaped byte by byte, as its UTF-8 form C3 BC, while the slashes stay. Left plain,
    // # and ? would start a fragment and a query.
    EXPECT_EQ(app::desktop::file_uri("/a/ü#?"), "file:///a/%C3%BC%23%3F");
}

TEST(Desktop, TheServiceHostAndTheReleasesPage) {
    EXPECT_EQ(app::desktop::service_host(), "vellamor.example");
    EXPECT_EQ(app::desktop::releases_url(), "https://vellamor.example/vellamor/releases/latest");
}

// zenity is replaced by a script that answers like it.
TEST(Desktop, FileDialogsReadTheChosenPathAndTreatCancelAsNone) {
    test_support::TempDir dir;
    const auto script = dir.path() / "zenity";
    {
        std::ofstream f(script);
        // One argument per line, so the comparison below also shows where each argument ends: the
        // title with spaces must arrive as one.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path() / "args").string() << "\"\n"
          << "[ -e \"" << (dir.path() / "cancel").string() << "\" ] && exit 1\n"
          << "echo '/home/me/Pictures/bg.png'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    auto chosen = app::desktop::choose_file("Choose an image", "Images", {"*.png", "*.jpg"});
    // Read before the second dialog runs, as that call overwrites the file.
    std::ifstream args(dir.path() / "args");
    std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    std::ofstream(dir.path() / "cancel") << "";
    auto cancelled = app::desktop::choose_folder("Folder");
    ::setenv("PATH", old_path.c_str(), 1);
    // The checks wait until PATH is restored: a failed ASSERT returns at once and would leave the
    // changed PATH to later tests.
    ASSERT_TRUE(chosen);
    // The newline that echo adds must be gone from the path.
    EXPECT_EQ(*chosen, "/home/me/Pictures/bg.png");
    EXPECT_EQ(all, "--file-selection\n--title=Choose an image\n--file-filter=Images | *.png *.jpg\n");
    EXPECT_FALSE(cancelled);
}

// With no update framework on this system, "Check for Updates…" opens the
// releases page in the browser (xdg-open, replaced here by a script).
TEST(Desktop, CheckForUpdatesOpensTheReleasesPage) {
    test_support::TempDir dir;
    const auto script = dir.path() / "xdg-open";
    const auto args = dir.path() / "args";
    {
        std::ofstream f(script);
        // Written under another name and then renamed, so that once `args` exists it is complete;
        // the loop below tests just for existence.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args.string() << ".part\"\n"
          << "mv \"" << args.string() << ".part\" \"" << args.string() << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    app::desktop::check_for_updates();
    ::setenv("PATH", old_path.c_str(), 1);
    // The script runs on its own after `check_for_updates` returns, so its file can appear later.
    // If it never does, the read gives an empty string and the comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(args) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(args);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "https://vellamor.example/vellamor/releases/latest\n");
}

// "Copy" and "Export & copy": a file manager pastes the file itself. The
// process's clipboard owner is made on first use, on this test's display.
TEST(Desktop, ACopiedFileIsOfferedAsAFile) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(640, 480));
    ASSERT_TRUE(x) << x.error().joined();
    // Has to be in place before the first copy, since the clipboard owner is made then, on the
    // display of that moment.
    test_support::ScopedDisplay on(**x);
    app::desktop::copy_file("/tmp/My Demo.mp4");
    // Both polling loops share this deadline. Each is a do loop, so the second still asks once if
    // the first used up the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    test_support::ProgramOutput got;
    do {
        got = (*x)->run({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}, std::chrono::seconds(10));
        // A uri-list ends each line with CRLF, so the exact text includes it.
        if (got.out == "file:///tmp/My%20Demo.mp4\r\n") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the owner thread claims it
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(got.out, "file:///tmp/My%20Demo.mp4\r\n") << got.err;
    auto gnome = (*x)->run({"xclip", "-selection", "clipboard", "-o", "-t", "x-special/gnome-copied-files"});
    // The form file managers of the GNOME family read: the action, then the address, with no
    // newline at the end.
    EXPECT_EQ(gnome.out, "copy\nfile:///tmp/My%20Demo.mp4");

    app::desktop::copy_text("Link copied");
    do {
        got = (*x)->run({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}, std::chrono::seconds(10));
        if (got.out == "Link copied") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(got.out, "Link copied");
    // Copying text replaces the whole offer: asking for the file list must now fail, or a paste
    // could still bring the old file.
    EXPECT_NE((*x)->run({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}).status, 0);
}

}  // namespace
