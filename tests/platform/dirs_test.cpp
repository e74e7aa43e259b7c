/*
 * Checks how the program finds its config, data, state and videos folders. Most tests work in a
 * temporary home and change environment variables for the length of a block, so the order of the
 * blocks matters. Parsing of the user-dirs file is tested on plain strings, and the resulting
 * videos folder is then compared with the answer of the xdg-user-dir tool.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/env.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace dirs = platform::dirs;
using test_support::ScopedEnv;

TEST(Dirs, BaseFoldersFollowTheXdgVariablesElseHome) {
    test_support::TempHome home;
    EXPECT_EQ(dirs::config(), home.path() / ".config/vellamor");
    EXPECT_EQ(dirs::data(), home.path() / ".local/share/vellamor");
    EXPECT_EQ(dirs::state(), home.path() / ".local/state/vellamor");
    {
        // Each variable replaces the whole base folder, so neither .config nor .local/share
        // remains in the result; the program's own folder name is still added.
        ScopedEnv c("XDG_CONFIG_HOME", "/x/conf"), d("XDG_DATA_HOME", "/x/data"), s("XDG_STATE_HOME", "/x/state");
        EXPECT_EQ(dirs::config(), fs::path("/x/conf/vellamor"));
        EXPECT_EQ(dirs::data(), fs::path("/x/data/vellamor"));
        EXPECT_EQ(dirs::state(), fs::path("/x/state/vellamor"));
    }
    {
        // Relative or empty values are to be ignored.
        ScopedEnv c("XDG_CONFIG_HOME", "conf"), d("XDG_DATA_HOME", "");
        EXPECT_EQ(dirs::config(), home.path() / ".config/vellamor");
        EXPECT_EQ(dirs::data(), home.path() / ".local/share/vellamor");
    }
    ::unsetenv("HOME");
    // With no HOME the results are relative paths. Paths are compared element by element without
    // being normalized, so the leading dot in ./Videos is part of what is expected.
    EXPECT_EQ(dirs::config(), fs::path(".config/vellamor"));
    EXPECT_EQ(dirs::videos(), fs::path("./Videos"));
}

TEST(Dirs, UserDirsFileLines) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        std::optional<fs::path> want;
    };
    // A value counts if it is absolute or starts with $HOME, and its closing quote must be
    // present. Escaped quotes lose their backslash, leading spaces are allowed, and the last
    // matching line wins, so A followed by B gives /home/ann/B. The name must match in full:
    // XDG_VIDEOS_DIRECTORY is a different key.
    const Case cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", fs::path("/home/ann/Videos")},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\nXDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n", fs::path("/home/ann/Vidéos")},
        {"XDG_VIDEOS_DIR=\"/srv/clips\"", fs::path("/srv/clips")},
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n", fs::path("/home/ann/My \"Films\"")},
        {"  XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", fs::path("/home/ann/B")},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", fs::path("/home/ann")},
        {"XDG_VIDEOS_DIR=\"relative/path\"\n", std::nullopt},
        {"XDG_VIDEOS_DIR=\"$HOME/unclosed\n", std::nullopt},
        {"XDG_VIDEOS_DIRECTORY=\"/x\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dirs::user_dir_in(c.text, "XDG_VIDEOS_DIR", home), c.want) << c.text;
}

// The videos folder is the one `xdg-user-dir VIDEOS` names, in each set-up.
TEST(Dirs, VideosFolderAgreesWithXdgUserDir) {
    test_support::TempHome home;
    // The newline the tool prints would make the path differ, so it is trimmed off.
    auto tool = [] {
        auto [status, out] = test_support::run_command({"xdg-user-dir", "VIDEOS"});
        EXPECT_EQ(status, 0);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return fs::path(out);
    };
    auto user_dirs = [](const fs::path& config, const std::string& text) {
        fs::create_directories(config);
        // Opening the stream truncates the file, so a second call replaces the earlier settings
        // rather than adding to them.
        std::ofstream(config / "user-dirs.dirs") << text;
    };
    // No file: the tool answers HOME (the user dirs' "none"), we ~/Videos.
    EXPECT_EQ(tool(), home.path());
    EXPECT_EQ(dirs::videos(), home.path() / "Videos");

    user_dirs(home.path() / ".config", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(dirs::videos(), home.path() / "Filme");
    EXPECT_EQ(dirs::videos(), tool());

    {
        // Moving the config folder also moves the user-dirs file that is read, so the Filme entry
        // in the home must have no effect inside this block.
        ScopedEnv c("XDG_CONFIG_HOME", (home.path() / "conf").string());
        user_dirs(home.path() / "conf", "XDG_VIDEOS_DIR=\"/srv/clips\"\n");
        EXPECT_EQ(dirs::videos(), fs::path("/srv/clips"));
        EXPECT_EQ(dirs::videos(), tool());
    }
    {
        // The file wins over the environment, which is used when the file is silent.
        ScopedEnv v("XDG_VIDEOS_DIR", "/from/env");
        // The file in .config still holds the Filme entry written above, and it beats the
        // variable.
        EXPECT_EQ(dirs::videos(), home.path() / "Filme");
        // Rewriting the file without a videos line is what lets the variable through.
        user_dirs(home.path() / ".config", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
        EXPECT_EQ(dirs::videos(), fs::path("/from/env"));
        EXPECT_EQ(dirs::videos(), tool());
    }
}

TEST(Dirs, TildeShortensHome) {
    test_support::TempHome home;
    EXPECT_EQ(dirs::tilde(home.path() / ".config/vellamor"), "~/.config/vellamor");
    EXPECT_EQ(dirs::tilde(home.path()), "~");
    EXPECT_EQ(dirs::tilde("/etc/x"), "/etc/x");
    // Appending x to the home path names a sibling folder: for a home of /tmp/h it is /tmp/hx/y. A
    // plain prefix test would wrongly shorten it, so the match must end at a path separator.
    EXPECT_EQ(dirs::tilde(home.path().string() + "x/y"), home.path().string() + "x/y");
}

}  // namespace
