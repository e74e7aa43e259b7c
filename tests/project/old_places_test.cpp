/*
 * Checks the move of files from macOS-style folders under the home folder to the XDG places, done
 * by move_all. Each test lays out old files in a temporary home, calls move_all, then compares the
 * returned message and the resulting files. An empty message means nothing was moved, and a
 * repeated call must return one. Where both places hold the same item, the new one stays and the
 * old one is left with a note. The last test skips the move and checks that newly written files go
 * to the XDG places directly.
 */
#include "project/old_places.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/editor/editor.h"
#include "platform/dirs.h"
#include "project/package.h"
#include "project/presets.h"
#include "project/settings.h"
#include "test_support/env.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"
#include "transcribe/models.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::slurp;

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so it is flushed and closed at the end of the statement and the file can be read
// right after.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own home_ and
// sees no files left by another.
class OldPlaces : public ::testing::Test {
protected:
    fs::path support() const { return home_.path() / "Library/Application Support/Vellamor"; }
    fs::path movies() const { return home_.path() / "Movies/Vellamor"; }
    // Lays out one example of each kind of data that moves: settings, the input-monitoring marker,
    // a preset and its asset, a speech model, a recovered project and a normal project. Contents
    // differ where a test later reads them back.
    void fill_old_places() {
        put(support() / "settings.json", "{\"mic\": true}");
        put(support() / "input-monitoring", "granted\n");
        put(support() / "presets/Bold.json", "{}");
        put(support() / "presets/assets/bg.png", "PNG");
        put(support() / "models/ggml-base.bin", "weights");
        put(support() / "recovered/Demo.vellamor/project.json", "{}");
        put(movies() / "Recording 1.vellamor/project.json", "{}");
    }
    test_support::TempHome home_;
};

TEST_F(OldPlaces, EverythingMovesOnceToTheXdgPlaces) {
    // The XDG folders lie inside the temporary home, which is why the expected message can shorten
    // them to ~/xdg.
    const fs::path x = home_.path() / "xdg";
    ScopedEnv c("XDG_CONFIG_HOME", (x / "config").string()), d("XDG_DATA_HOME", (x / "data").string()),
        s("XDG_STATE_HOME", (x / "state").string());
    // The videos folder is read from user-dirs.dirs in the config folder. With $HOME expanded,
    // projects belong in Clips/Vellamor instead of the default Videos/Vellamor.
    put(x / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
    fill_old_places();

    const std::string line = project::old_places::move_all();
    // The whole line is compared, so the order of the items, the plural "folders", the final "and"
    // and the newline are all fixed. The input-monitoring file moves with the settings and is not
    // named separately.
    EXPECT_EQ(line,
              "vellamor: moved settings to ~/xdg/config/vellamor, presets to ~/xdg/config/vellamor/presets, "
              "speech models to ~/xdg/data/vellamor/models, recovered projects to ~/xdg/state/vellamor/recovered "
              "and projects to ~/Clips/Vellamor from the macOS-style folders "
              "~/Library/Application Support/Vellamor and ~/Movies/Vellamor\n");

    EXPECT_EQ(slurp(x / "config/vellamor/settings.json"), "{\"mic\": true}");
    // Besides checking raw paths, the test reads through the program's own lookups
    // (Settings::load, presets::dir, models_dir, default_recovery_dir), so the mover and the
    // readers must agree on the new places.
    EXPECT_EQ(app::home::Settings::load(nullptr).mic, true);
    EXPECT_EQ(slurp(x / "config/vellamor/input-monitoring"), "granted\n");
    EXPECT_EQ(slurp(project::presets::dir() / "assets/bg.png"), "PNG");
    EXPECT_TRUE(fs::exists(project::presets::dir() / "Bold.json"));
    EXPECT_EQ(slurp(whisper::models_dir() / "ggml-base.bin"), "weights");
    EXPECT_TRUE(fs::exists(app::editor::default_recovery_dir() / "Demo.vellamor/project.json"));
    EXPECT_TRUE(fs::exists(home_.path() / "Clips/Vellamor/Recording 1.vellamor/project.json"));
    EXPECT_EQ(project::projects_dir(), home_.path() / "Clips/Vellamor");
    // The old folders, emptied, are gone with the ones above them that only we made.
    EXPECT_FALSE(fs::exists(home_.path() / "Library"));
    EXPECT_FALSE(fs::exists(home_.path() / "Movies"));

    // With the old folders gone there is nothing to move, so the second run is silent.
    EXPECT_EQ(project::old_places::move_all(), "");
}

TEST_F(OldPlaces, DefaultsUnderHome) {
    put(support() / "settings.json", "{}");
    // Only settings exist here, so the message names that one item and uses the singular "folder".
    // Without XDG variables the config place is ~/.config.
    EXPECT_EQ(project::old_places::move_all(),
              "vellamor: moved settings to ~/.config/vellamor from the macOS-style folder "
              "~/Library/Application Support/Vellamor\n");
    EXPECT_TRUE(fs::exists(home_.path() / ".config/vellamor/settings.json"));
    EXPECT_EQ(project::old_places::move_all(), "");
}

TEST_F(OldPlaces, NothingThereSaysNothing) {
    EXPECT_EQ(project::old_places::move_all(), "");
    // This makes just the parent that macOS-style programs share, without a Vellamor folder in it;
    // move_all must neither report it nor delete it.
    fs::create_directories(home_.path() / "Library/Application Support");
    EXPECT_EQ(project::old_places::move_all(), "");
    // Only folders of ours are removed.
    EXPECT_TRUE(fs::exists(home_.path() / "Library/Application Support"));
}

TEST_F(OldPlaces, ATakenPlaceKeepsBothAndALeftNoteStopsLaterTries) {
    fill_old_places();
    // Two of the old files now have a namesake at the new place, with different content so that
    // the checks below can tell which copy survived.
    put(home_.path() / ".config/vellamor/settings.json", "{\"camera\": true}");
    put(home_.path() / ".config/vellamor/presets/Bold.json", "{\"new\": 1}");

    const std::string line = project::old_places::move_all();
    // Presets still count as moved although Bold.json stays behind, because conflicts are settled
    // file by file and assets/bg.png does get across.
    EXPECT_NE(line.find(", presets to ~/.config/vellamor/presets,"), std::string::npos) << line;
    EXPECT_NE(line.find("left ~/Library/Application Support/Vellamor/settings.json (already at the new place), "
                        "~/Library/Application Support/Vellamor/presets/Bold.json (already at the new place) "
                        "where they were (see MOVED.txt)"),
              std::string::npos)
        << line;
    // The newer files win; the older ones wait beside the note.
    EXPECT_EQ(slurp(home_.path() / ".config/vellamor/settings.json"), "{\"camera\": true}");
    EXPECT_EQ(slurp(home_.path() / ".config/vellamor/presets/Bold.json"), "{\"new\": 1}");
    EXPECT_TRUE(fs::exists(home_.path() / ".config/vellamor/presets/assets/bg.png"));
    EXPECT_EQ(slurp(support() / "settings.json"), "{\"mic\": true}");
    EXPECT_NE(slurp(support() / "MOVED.txt").find(".config/vellamor"), std::string::npos);
    // The models had no conflict, so their old folder is gone even though the support folder stays
    // for the files left in it.
    EXPECT_FALSE(fs::exists(support() / "models"));

    // settings.json is still in the old folder, yet the second call is silent, so the same
    // conflict is not reported at each start.
    EXPECT_EQ(project::old_places::move_all(), "");
}

TEST_F(OldPlaces, AProjectsFolderChosenInTheSettingsStays) {
    // The settings name the old movies folder as the projects folder. That explicit choice
    // outranks the move, so the projects stay there, and the moved settings still point at them.
    put(support() / "settings.json", "{\"projects_dir\": \"" + movies().string() + "\"}");
    put(movies() / "Recording 1.vellamor/project.json", "{}");
    EXPECT_EQ(project::old_places::move_all(),
              "vellamor: moved settings to ~/.config/vellamor from the macOS-style folder "
              "~/Library/Application Support/Vellamor\n");
    EXPECT_TRUE(fs::exists(movies() / "Recording 1.vellamor/project.json"));
    EXPECT_EQ(app::home::Settings::load(nullptr).dir(), movies());
}

TEST_F(OldPlaces, ProjectsMergeIntoAnExistingVideosFolder) {
    put(movies() / "A.vellamor/project.json", "{\"old\": 1}");
    put(movies() / "B.vellamor/project.json", "{}");
    put(home_.path() / "Videos/Vellamor/A.vellamor/project.json", "{\"new\": 1}");
    const std::string line = project::old_places::move_all();
    EXPECT_NE(line.find("moved projects to ~/Videos/Vellamor"), std::string::npos) << line;
    // The conflict is reported for the package folder A.vellamor, not for the project.json inside
    // it: a package is moved whole or left whole. B.vellamor has no namesake and moves.
    EXPECT_NE(line.find("left ~/Movies/Vellamor/A.vellamor (already at the new place)"), std::string::npos) << line;
    // A package is never merged into another.
    EXPECT_EQ(slurp(home_.path() / "Videos/Vellamor/A.vellamor/project.json"), "{\"new\": 1}");
    EXPECT_EQ(slurp(movies() / "A.vellamor/project.json"), "{\"old\": 1}");
    EXPECT_TRUE(fs::exists(home_.path() / "Videos/Vellamor/B.vellamor/project.json"));
}

TEST_F(OldPlaces, WithXdgVariablesNewFilesLandInTheXdgPlaces) {
    const fs::path x = home_.path() / "xdg";
    ScopedEnv c("XDG_CONFIG_HOME", (x / "config").string()), d("XDG_DATA_HOME", (x / "data").string()),
        s("XDG_STATE_HOME", (x / "state").string());
    put(x / "config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");

    app::home::Settings settings;
    // mic is set and saved without calling move_all, so the file's place depends on the save path
    // alone.
    settings.mic = true;
    settings.save(nullptr);
    EXPECT_TRUE(fs::is_regular_file(x / "config/vellamor/settings.json"));

    ASSERT_TRUE(project::presets::save_in(project::presets::dir(), "Mine", {}, std::nullopt));
    EXPECT_TRUE(fs::is_regular_file(x / "config/vellamor/presets/Mine.json"));

    // This compares the path only; no model file is created or needed.
    EXPECT_EQ(whisper::Model(whisper::Model::Base).path(), x / "data/vellamor/models/ggml-base.bin");
    EXPECT_EQ(app::editor::default_recovery_dir(), x / "state/vellamor/recovered");

    auto package = project::new_package_path(project::projects_dir(), "T");
    ASSERT_TRUE(package) << package.error().joined();
    EXPECT_EQ(*package, home_.path() / "Clips/Vellamor/Recording T.vellamor");
    // new_package_path creates the folder as well as naming it, so the directory must exist at
    // once.
    EXPECT_TRUE(fs::is_directory(*package));
    // With XDG_CONFIG_HOME set, a .config folder in the home would mean that some write ignored
    // the variable.
    EXPECT_FALSE(fs::exists(home_.path() / ".config"));
}

}  // namespace
