#include "app/desktop/desktop.h"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace {

TEST(Desktop, FileAddressesEscapeEverythingButPlainCharacters) {
    EXPECT_EQ(app::desktop::file_uri("/tmp/My Demo,1.vellamor"), "file:///tmp/My%20Demo%2C1.vellamor");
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
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path() / "args").string() << "\"\n"
          << "[ -e \"" << (dir.path() / "cancel").string() << "\" ] && exit 1\n"
          << "echo '/home/me/Pictures/bg.png'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    auto chosen = app::desktop::choose_file("Choose an image", "Images", {"*.png", "*.jpg"});
    std::ifstream args(dir.path() / "args");
    std::string all((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    std::ofstream(dir.path() / "cancel") << "";
    auto cancelled = app::desktop::choose_folder("Folder");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, "/home/me/Pictures/bg.png");
    EXPECT_EQ(all, "--file-selection\n--title=Choose an image\n--file-filter=Images | *.png *.jpg\n");
    EXPECT_FALSE(cancelled);
}

}  // namespace
