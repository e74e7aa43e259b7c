// The program as a desktop installs it: `cmake --install` of this build and
// the Debian package that `cpack -G DEB` makes of it, checked with the
// desktop's own validators and with dpkg and apt.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "render/icon.h"
#include "render/image_data.h"
#include "render/png_write.h"
#include "test_support/files.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::run_program;
using test_support::slurp;

// The directory of the tested binary is taken as the build tree: `cmake --install` runs on it and
// CPackConfig.cmake is looked up in it.
const fs::path kBuild = fs::path(VELLAMOR_BINARY).parent_path();
constexpr const char* kMetainfo = "example.vellamor.Vellamor.metainfo.xml";

// "group/key" -> value of a desktop entry file.
std::map<std::string, std::string> desktop_keys(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string group;
    for (std::string l; std::getline(lines, l);) {
        // A header line sets the group for the lines after it, so "Exec=vellamor gui %f" under
        // "[Desktop Entry]" is stored as "Desktop Entry/Exec". The split is at the first '=',
        // later ones stay in the value, and a repeated key keeps its last value. Lines without '='
        // are skipped.
        if (l.starts_with("[") && l.ends_with("]")) group = l.substr(1, l.size() - 2);
        else if (auto eq = l.find('='); eq != std::string::npos) out[group + "/" + l.substr(0, eq)] = l.substr(eq + 1);
    }
    return out;
}

// What the validators and a reader of the files see in an installed tree.
void check_installed_tree(const fs::path& root) {
    const fs::path desktop = root / "share/applications/vellamor.desktop";
    auto valid = run_program({"desktop-file-validate", desktop.string()});
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    // The text is searched as well as the exit status, so a message that mentions an error fails
    // the test even with status 0.
    EXPECT_EQ(valid.out.find("error"), std::string::npos) << valid.out;

    const auto keys = desktop_keys(slurp(desktop));
    const std::map<std::string, std::string> want = {
        {"Desktop Entry/Name", "Vellamor"},
        {"Desktop Entry/GenericName", "Screen Recorder"},
        {"Desktop Entry/Exec", "vellamor gui %f"},
        {"Desktop Entry/Icon", "vellamor"},
        {"Desktop Entry/Categories", "AudioVideo;Video;Recorder;"},
        {"Desktop Entry/Actions", "record;stop;"},
        {"Desktop Action record/Exec", "vellamor gui --record"},
        {"Desktop Action stop/Exec", "vellamor gui --stop"},
    };
    for (const auto& [key, value] : want) {
        auto it = keys.find(key);
        // A fatal assertion returns from this helper only; the calling test carries on after it.
        // The assertion is needed here because the next line dereferences the iterator.
        ASSERT_NE(it, keys.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }

    const fs::path metainfo = root / "share/metainfo" / kMetainfo;
    // With --no-net the validator does not fetch the addresses in the file, so the result does not
    // depend on a network connection.
    auto meta = run_program({"appstreamcli", "validate", "--no-net", metainfo.string()}, {}, 60s);
    EXPECT_EQ(meta.status, 0) << meta.out << meta.err;
    const std::string xml = slurp(metainfo);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">vellamor.desktop</launchable>"), std::string::npos);
    EXPECT_NE(xml.find("<release version=\"0.2.4\""), std::string::npos) << xml;

    // The icons are the program's own drawing at each size.
    test_support::TempDir drawn;
    for (uint32_t n : render::icon::kThemeSizes) {
        const fs::path png = root / "share/icons/hicolor" / fmt::format("{}x{}", n, n) / "apps/vellamor.png";
        auto img = render::Image::from_png(png);
        ASSERT_TRUE(img) << png;
        EXPECT_EQ(img->width, n);
        EXPECT_EQ(img->height, n);
        // Sizes are checked for each icon, pixels for this one. The fresh drawing goes through a
        // PNG file too, so both sides have passed the same encoding and decoding before they are
        // compared.
        if (n == 48) {
            ASSERT_TRUE(render::write_png(drawn.path() / "48.png", 48, 48, *render::icon::render(48)));
            EXPECT_TRUE(*img == *render::Image::from_png(drawn.path() / "48.png"));
        }
    }
}

TEST(Install, TheDesktopEntryIconsAndMetadataPassTheirValidators) {
    test_support::TempDir prefix;
    // The prefix on the command line overrides the configured one, so the installation lands in
    // the temporary directory and leaves the system alone.
    auto r = run_program({"cmake", "--install", kBuild.string(), "--prefix", prefix.path().string()}, {}, 300s);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path exe = prefix.path() / "bin/vellamor";
    ASSERT_TRUE(fs::is_regular_file(exe));
    auto version = run_program({exe.string(), "--version"});
    EXPECT_EQ(version.out, "vellamor 0.2.4\n");
    check_installed_tree(prefix.path());
}

// The names of a Depends field, alternatives included, without versions.
std::vector<std::string> package_names(const std::string& field) {
    std::vector<std::string> out;
    std::string name;
    bool in_version = false;
    // The added comma ends the last name; without it, a field that does not finish with a
    // separator would lose that name.
    for (char c : field + ",") {
        // Everything between parentheses is skipped, so "libc6 (>= 2.34)" gives "libc6". Outside
        // them ',' and '|' both end a name, which puts alternatives into the same flat list.
        // Spaces and the newline at the end of dpkg-deb's output are dropped, and empty names are
        // not stored.
        if (c == '(') in_version = true;
        else if (c == ')') in_version = false;
        else if (!in_version && (c == ',' || c == '|')) {
            if (!name.empty()) out.push_back(name);
            name.clear();
        } else if (!in_version && c != ' ' && c != '\n') {
            name += c;
        }
    }
    return out;
}

TEST(DebianPackage, ItsDependenciesAreRealPackagesAndItHoldsTheDesktopFiles) {
    // The parser is checked on a known field first, because the checks on the real package below
    // rely on it.
    EXPECT_EQ(package_names("libc6 (>= 2.34), libsdl2-2.0-0 (>= 2.0.12), pulseaudio | pipewire-pulse"),
              (std::vector<std::string>{"libc6", "libsdl2-2.0-0", "pulseaudio", "pipewire-pulse"}));

    test_support::TempDir out;
    // Packing goes to a directory of its own, given with -B, so an older package in the build tree
    // cannot be mistaken for this one. The long limit leaves time for compression.
    auto made = run_program({"cpack", "-G", "DEB", "--config", (kBuild / "CPackConfig.cmake").string(), "-B",
                             out.path().string()},
                            {}, 900s);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The expected name contains the architecture, so this test holds for amd64 builds.
    const fs::path deb = out.path() / "vellamor_0.2.4_amd64.deb";
    ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;

    auto depends = run_program({"dpkg-deb", "-f", deb.string(), "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.err;
    const auto names = package_names(depends.out);
    // The libraries it links (found by dpkg-shlibdeps) and what it starts or opens.
    for (const char* expected : {"libc6", "libsdl2-2.0-0", "libpulse0", "libx11-6", "xdg-utils", "zenity", "curl",
                                 "pocketsphinx-en-us", "fonts-dejavu-core", "libgl1-mesa-dri"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected << " in " << depends.out;
    // Every name, recommended ones too, is a package Debian has (apt knows it).
    auto recommends = run_program({"dpkg-deb", "-f", deb.string(), "Recommends"});
    ASSERT_EQ(recommends.status, 0) << recommends.err;
    auto all = names;
    for (const auto& name : package_names(recommends.out)) all.push_back(name);
    // Makes sure that Recommends contributed at least one name; an empty field would otherwise
    // make the loop below check less than it seems to.
    EXPECT_GT(all.size(), names.size());
    for (const auto& name : all) {
        // apt-cache fails for a name it does not know. It looks in the local package lists, so the
        // machine running the test needs them downloaded.
        auto known = run_program({"apt-cache", "show", "--no-all-versions", name});
        EXPECT_EQ(known.status, 0) << name << " is not a known package: " << known.err;
    }
    // apt finds every dependency: the package installs as `apt-get install ./vellamor_*.deb`.
    auto sim = run_program({"apt-get", "install", "-s", "--no-install-recommends", deb.string()}, {}, 120s);
    EXPECT_EQ(sim.status, 0) << sim.out << sim.err;
    // The -s option only simulates, so nothing is installed. apt prints an "Inst" line for a
    // package it would unpack, which shows that the package itself is part of the plan.
    EXPECT_NE(sim.out.find("Inst vellamor"), std::string::npos) << sim.out;

    auto list = run_program({"dpkg-deb", "-c", deb.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> files = {
        "./usr/bin/vellamor", "./usr/share/applications/vellamor.desktop",
        std::string("./usr/share/metainfo/") + kMetainfo, "./usr/share/icons/hicolor/16x16/apps/vellamor.png",
        "./usr/share/icons/hicolor/512x512/apps/vellamor.png"};
    // The newline after the name pins the match to the end of a listing line, so a longer path
    // that merely begins with the same text does not count.
    for (const std::string& file : files)
        EXPECT_NE(list.out.find(file + "\n"), std::string::npos) << file << " not in\n" << list.out;

    // Unpacked into a scratch root, the files are what an installation holds.
    test_support::TempDir root;
    // Extracting with -x copies the files without running maintainer scripts or touching the
    // package database, so it needs no root rights.
    auto unpacked = run_program({"dpkg-deb", "-x", deb.string(), root.path().string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    auto version = run_program({(root.path() / "usr/bin/vellamor").string(), "--version"});
    EXPECT_EQ(version.out, "vellamor 0.2.4\n");
    // The package carries its files below usr, while `cmake --install` puts them directly below
    // the prefix; hence the extra path component here.
    check_installed_tree(root.path() / "usr");
}

}  // namespace
