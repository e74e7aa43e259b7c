#include "project/presets.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "project/json_file.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace presets = project::presets;
using project::model::Background;
using project::model::Style;

std::string bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names(const std::vector<presets::Preset>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
}

Style image_style(std::string path) {
    Style s;
    s.background.v = Background::Image{std::move(path)};
    s.padding = 3;
    return s;
}

class Presets : public ::testing::Test {
protected:
    test_support::TempHome home_;
    fs::path folder_ = presets::dir();
};

TEST_F(Presets, FolderUnderHome) {
    EXPECT_EQ(folder_, home_.path() / ".config" / "vellamor" / "presets");
    const std::string home = std::getenv("HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(presets::dir(), fs::path(".config/vellamor/presets"));
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(Presets, NamesAreSanitized) {
    const struct {
        const char* typed;
        const char* name;
    } cases[] = {
        {"  Talks/Demo: Two  ", "Talks-Demo- Two"},
        {"a\\b:c/d", "a-b-c-d"},
        {"\u3000\tDark\u00a0mode\n", "Dark\u00a0mode"},
        {"Ünïcödé", "Ünïcödé"},
    };
    for (const auto& c : cases) EXPECT_EQ(presets::sanitize(c.typed), c.name) << c.typed;

    Style s;
    s.padding = 17;
    auto saved = presets::save_in(folder_, "  Talks/Demo: Two  ", s, std::nullopt);
    ASSERT_TRUE(saved) << saved.error().joined();
    EXPECT_EQ(saved->name, "Talks-Demo- Two");
    EXPECT_EQ(saved->path, folder_ / "Talks-Demo- Two.json");
    auto back = project::read_json<Style>(saved->path);
    ASSERT_TRUE(back) << back.error().joined();
    EXPECT_EQ(*back, s);
}

TEST_F(Presets, EmptyOrDotNamesAreRefused) {
    for (const char* typed : {"", "   ", "\t\n", ".hidden", " .x", "..", "./y"}) {
        auto saved = presets::save_in(folder_, typed, Style{}, std::nullopt);
        ASSERT_FALSE(saved) << typed;
        EXPECT_EQ(saved.error().message(), "preset names can't be empty or start with a dot");
    }
    EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(Presets, ListingKeepsJsonFilesInCaseFreeOrder) {
    EXPECT_TRUE(presets::list_in(folder_).empty());
    for (const char* f : {"b.json", "A.json", "c.txt", "C.JSON", ".default", "\u03a9mega.json", "\u03b1lpha.json"}) {
        put(folder_ / f, "{}");
    }
    fs::create_directories(folder_ / "assets");
    const auto list = presets::list_in(folder_);
    // Lower-cased, omega sorts after alpha although its capital's bytes do not.
    EXPECT_EQ(names(list), (std::vector<std::string>{"A", "b", "\u03b1lpha", "\u03a9mega"}));
    EXPECT_EQ(list[0].path, folder_ / "A.json");
}

TEST_F(Presets, DefaultMark) {
    EXPECT_EQ(presets::default_name_in(folder_), std::nullopt);
    EXPECT_EQ(presets::default_style(), std::nullopt);

    put(folder_ / ".default", "Demo\n");
    EXPECT_EQ(presets::default_name_in(folder_), std::nullopt);  // no Demo.json yet
    Style s;
    s.corner_radius = 3;
    ASSERT_TRUE(presets::save_in(folder_, "Demo", s, std::nullopt));
    EXPECT_EQ(presets::default_name_in(folder_), "Demo");
    EXPECT_EQ(presets::default_style(), s);

    ASSERT_TRUE(presets::set_default_in(folder_, "Other"));
    EXPECT_EQ(bytes(folder_ / ".default"), "Other");
    EXPECT_EQ(presets::default_name_in(folder_), std::nullopt);
    ASSERT_TRUE(presets::set_default_in(folder_, std::nullopt));
    EXPECT_FALSE(fs::exists(folder_ / ".default"));
    EXPECT_TRUE(presets::set_default_in(folder_, std::nullopt));  // already gone

    // A mark that is no preset name never reaches outside the folder.
    put(folder_ / "sub" / "x.json", "{}");
    put(folder_ / ".default", "sub/x");
    EXPECT_EQ(presets::default_name_in(folder_), std::nullopt);

    // set_default_in creates the folder.
    const fs::path elsewhere = home_.path() / "p" / "q";
    ASSERT_TRUE(presets::set_default_in(elsewhere, "Demo"));
    EXPECT_EQ(bytes(elsewhere / ".default"), "Demo");
}

TEST_F(Presets, DeletingTheDefaultClearsTheMark) {
    auto a = presets::save_in(folder_, "A", Style{}, std::nullopt);
    auto b = presets::save_in(folder_, "B", Style{}, std::nullopt);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(presets::set_default_in(folder_, "A"));

    ASSERT_TRUE(presets::delete_preset(*b));
    EXPECT_FALSE(fs::exists(b->path));
    EXPECT_EQ(presets::default_name_in(folder_), "A");

    ASSERT_TRUE(presets::delete_preset(*a));
    EXPECT_FALSE(fs::exists(a->path));
    EXPECT_FALSE(fs::exists(folder_ / ".default"));
    EXPECT_TRUE(presets::list_in(folder_).empty());

    EXPECT_FALSE(presets::delete_preset(*a));  // nothing left to remove
}

TEST_F(Presets, ApplyKeepsCropAndCameraPosition) {
    Style project;
    project.crop = {0.1, 0.2, 0.5, 0.6};
    project.camera.position = {0.0, 0.25};
    project.padding = 30;

    Style preset;
    preset.crop = {0, 0, 1, 1};
    preset.camera.position = {1, 1};
    preset.camera.size = project.camera.size + 5;
    preset.padding = 2;
    preset.background.v = Background::Image{"/wallpapers/x.png"};
    preset.default_zoom = 3;

    presets::apply(project, preset);
    Style expected = preset;
    expected.crop = {0.1, 0.2, 0.5, 0.6};
    expected.camera.position = {0.0, 0.25};
    EXPECT_EQ(project, expected);
}

TEST_F(Presets, BackgroundImageIsCopiedIntoTheAssets) {
    const fs::path package = home_.path() / "Videos" / "Vellamor" / "P.vellamor";
    put(package / "assets" / "background-1741338301000.png", "PNG bytes");
    auto saved =
        presets::save_in(folder_, "Look", image_style("assets/background-1741338301000.png"), package);
    ASSERT_TRUE(saved) << saved.error().joined();
    const fs::path copy = folder_ / "assets" / "Look.png";
    EXPECT_EQ(bytes(copy), "PNG bytes");
    auto back = project::read_json<Style>(saved->path);
    ASSERT_TRUE(back) << back.error().joined();
    EXPECT_EQ(*back, image_style(copy.string()));

    // The extension is kept as it is; none gives "png".
    put(package / "assets" / "photo.JPG", "J");
    ASSERT_TRUE(presets::save_in(folder_, "Photo", image_style("assets/photo.JPG"), package));
    EXPECT_EQ(bytes(folder_ / "assets" / "Photo.JPG"), "J");
    put(package / "assets" / "plain", "P");
    ASSERT_TRUE(presets::save_in(folder_, "Plain", image_style("assets/plain"), package));
    EXPECT_EQ(bytes(folder_ / "assets" / "Plain.png"), "P");

    // An absolute path is kept, and without a package nothing is copied.
    auto abs = presets::save_in(folder_, "Abs", image_style("/usr/share/x.png"), package);
    ASSERT_TRUE(abs);
    EXPECT_EQ(project::read_json<Style>(abs->path).value(), image_style("/usr/share/x.png"));
    auto loose = presets::save_in(folder_, "Loose", image_style("assets/plain"), std::nullopt);
    ASSERT_TRUE(loose);
    EXPECT_EQ(project::read_json<Style>(loose->path).value(), image_style("assets/plain"));
    EXPECT_FALSE(fs::exists(folder_ / "assets" / "Abs.png"));
    EXPECT_FALSE(fs::exists(folder_ / "assets" / "Loose.png"));
}

TEST_F(Presets, OnlyFilesInsideThePackageAreCopied) {
    const fs::path package = home_.path() / "P.vellamor";
    put(home_.path() / "secret.txt", "private");
    put(package / "assets" / "ok.png", "ok");
    fs::create_symlink(home_.path() / "secret.txt", package / "assets" / "link.png");
    fs::create_directory_symlink(home_.path(), package / "assets" / "up");

    for (const char* path : {"../secret.txt", "assets/../../secret.txt", "assets/link.png", "assets/up/secret.txt"}) {
        SCOPED_TRACE(path);
        auto saved = presets::save_in(folder_, "Evil", image_style(path), package);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message().find("does not lie inside the project package"), std::string::npos)
            << saved.error().joined();
    }
    EXPECT_FALSE(fs::exists(folder_ / "assets" / "Evil.png"));
    EXPECT_FALSE(fs::exists(folder_ / "assets" / "Evil.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "Evil.json"));

    // A missing image is an error of its own, not a silent preset.
    EXPECT_FALSE(presets::save_in(folder_, "Gone", image_style("assets/gone.png"), package));
    EXPECT_TRUE(presets::save_in(folder_, "Fine", image_style("assets/ok.png"), package));
}

}  // namespace
