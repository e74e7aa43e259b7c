#include "project/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/secret_store_fake.h"
#include "project/package.h"
#include "test_support/temp_dir.h"
#include "hw/hw.h"

namespace {

namespace fs = std::filesystem;
using app::home::Settings;
using app::home::WindowEntry;
using app::hotkey::Combo;

class SettingsFile : public ::testing::Test {
protected:
    fs::path path() const { return app::home::settings_path(); }
    void write(const std::string& text) {
        fs::create_directories(path().parent_path());
        std::ofstream(path()) << text;
    }
    std::string read() const {
        std::ifstream f(path());
        return {std::istreambuf_iterator<char>(f), {}};
    }
    test_support::TempHome home_;
};

TEST_F(SettingsFile, PathUnderHome) {
    EXPECT_EQ(path(), home_.path() / ".config/vellamor/settings.json");
}

TEST(SettingsPath, WithoutHomeIsRelative) {
    test_support::TempHome home;  // also clears the XDG variables
    ::unsetenv("HOME");
    EXPECT_EQ(app::home::settings_path(), fs::path(".config/vellamor/settings.json"));
}

TEST_F(SettingsFile, NoFileGivesTheDefaults) {
    Settings s = Settings::load(nullptr);
    EXPECT_EQ(s, Settings::defaults());
    EXPECT_EQ(s.fps, hw::light() ? 30u : 60u);
    EXPECT_EQ(s.area, (std::array<double, 4>{200, 150, 1280, 720}));
    EXPECT_EQ(s.hotkeys.record, (Combo{15, 2816}));
    EXPECT_EQ(s.hotkeys.pause, (Combo{35, 2816}));
    EXPECT_FALSE(s.hotkeys.cancel);
    EXPECT_TRUE(s.camera_style.mirror);
    EXPECT_TRUE(s.system_audio && s.keys && s.countdown);
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(SettingsFile, MissingKeysTakeTheirDefaults) {
    write(R"({"mic": true, "unknown": {"a": 1}, "hotkeys": {"cancel": {"key": 53, "mods": 256, "x": 0}}})");
    Settings s = Settings::load(nullptr);
    EXPECT_TRUE(s.mic);
    EXPECT_EQ(s.hotkeys.record, (Combo{15, 2816}));
    EXPECT_EQ(s.hotkeys.pause, (Combo{35, 2816}));
    EXPECT_EQ(s.hotkeys.cancel, (Combo{53, 256}));
    Settings want;
    want.mic = true;
    want.hotkeys.cancel = Combo{53, 256};
    EXPECT_EQ(s, want);

    write(R"({"hotkeys": {"record": null}})");
    Settings none = Settings::load(nullptr);
    EXPECT_FALSE(none.hotkeys.record);
    EXPECT_EQ(none.hotkeys.pause, (Combo{35, 2816}));
}

TEST_F(SettingsFile, AnUnusableFileIsKeptAsBadAndDefaultsAreUsed) {
    const char* bad[] = {
        R"({"source": "Display"})",
        R"({"fps": 30.5})",
        R"({"fps": -1})",
        R"({"area": [1, 2, 3]})",
        R"({"mic": true, "mic": false})",
        R"({"hotkeys": {"record": {"key": 1}}})",
        R"({"mic": null})",
        R"({"window_sizes": [[1, 2, 3]]})",
        "",
        "null",
        "{} x",
    };
    for (const char* text : bad) {
        write(text);
        testing::internal::CaptureStderr();
        Settings s = Settings::load(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s, Settings::defaults()) << text;
        EXPECT_FALSE(fs::exists(path())) << text;
        fs::path kept = path();
        kept += ".bad";
        ASSERT_TRUE(fs::exists(kept)) << text;
        std::ifstream f(kept);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), text);
        EXPECT_TRUE(err.starts_with("vellamor: ")) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(SettingsFile, SaveWritesEveryKeyInOrderWithMode0600) {
    Settings s;
    s.window = 42;
    s.projects_dir = "/tmp/projects";
    s.window_sizes = {{1280, 720}};
    s.save(nullptr);
    const std::string text = read();
    const char* keys[] = {"source",       "display",      "window",     "window_label",       "area",
                          "system_audio", "mic",          "mic_id",     "camera",             "camera_id",
                          "camera_style", "keys",         "countdown",  "fps",                "projects_dir",
                          "hide_desktop_icons", "hide_dock", "hotkeys", "ios_device",         "window_sizes",
                          "last_version", "share_handle", "share_token"};
    std::size_t at = 0;
    for (const char* k : keys) {
        auto pos = text.find(std::string("\n  \"") + k + "\": ", at);
        ASSERT_NE(pos, std::string::npos) << k << " missing or out of order in\n" << text;
        at = pos + 1;
    }
    EXPECT_NE(text.find("\"area\": [\n    200.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"share_token\": null"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Settings::load(nullptr), s);
}

TEST_F(SettingsFile, TheTokenGoesToTheStoreNeverIntoTheFile) {
    platform::MemorySecretStore store;
    Settings s;
    s.share_handle = "me";
    s.share_token = "secret-1";
    s.save(&store);
    EXPECT_EQ(store.items.at(std::string(app::home::kShareTokenKey)), "secret-1");
    EXPECT_EQ(read().find("secret-1"), std::string::npos);
    Settings back = Settings::load(&store);
    EXPECT_EQ(back.share_token, "secret-1");
    EXPECT_EQ(back.share_handle, "me");
    // Without a store the token is neither read nor written.
    EXPECT_FALSE(Settings::load(nullptr).share_token);
    Settings other = s;
    other.share_token = "secret-2";
    other.save(nullptr);
    EXPECT_EQ(read().find("secret-2"), std::string::npos);
}

TEST_F(SettingsFile, ALegacyTokenLeavesTheFileOnlyOnceStored) {
    write(R"({"share_handle": "me", "share_token": "legacy"})");
    platform::MemorySecretStore store;
    store.fail = true;
    Settings s = Settings::load(&store);
    EXPECT_EQ(s.share_token, "legacy");
    s.mic = true;
    s.save(&store);
    // The store failed: the file keeps the token it had, nothing else is lost.
    EXPECT_NE(read().find("\"share_token\": \"legacy\""), std::string::npos) << read();
    EXPECT_NE(read().find("\"mic\": true"), std::string::npos);

    store.fail = false;
    Settings again = Settings::load(&store);
    again.save(&store);
    EXPECT_EQ(store.items.at("share_token"), "legacy");
    EXPECT_EQ(read().find("legacy"), std::string::npos) << read();
    EXPECT_EQ(Settings::load(&store).share_token, "legacy");
    // Once moved, a later save never writes it back.
    store.fail = true;
    Settings later = Settings::load(nullptr);
    later.share_token = "legacy";
    later.save(&store);
    EXPECT_EQ(read().find("legacy"), std::string::npos);
}

TEST_F(SettingsFile, OutputDirOverridesThisRunOnly) {
    Settings s;
    ::setenv("VELLAMOR_OUTPUT_DIR", "/tmp/elsewhere", 1);
    s.apply_output_dir_env();
    ::unsetenv("VELLAMOR_OUTPUT_DIR");
    EXPECT_EQ(s.dir(), fs::path("/tmp/elsewhere"));
    s.save(nullptr);
    EXPECT_EQ(read().find("elsewhere"), std::string::npos);
    EXPECT_NE(read().find("\"projects_dir\": null"), std::string::npos);
    EXPECT_EQ(Settings::load(nullptr).dir(), project::projects_dir());
    Settings chosen;
    chosen.projects_dir = "/data/p";
    EXPECT_EQ(chosen.dir(), fs::path("/data/p"));
}

TEST_F(SettingsFile, SaveIntoAFolderThatCannotBeMadeIsQuiet) {
    std::ofstream(home_.path() / ".config") << "a file in the way";
    Settings s;
    s.save(nullptr);
    EXPECT_FALSE(fs::exists(path()));
}

TEST(ResolveWindow, FindsTheChosenWindowAgain) {
    const std::string groceries = "Notes \u2014 Groceries";
    auto base = [&] {
        Settings s;
        s.window = 42;
        s.window_label = groceries;
        return s;
    };
    struct Case {
        std::vector<WindowEntry> list;
        bool changed;
        std::optional<uint32_t> window;
        std::optional<std::string> label;
    };
    auto entry = [](uint32_t id, std::string label) {
        WindowEntry e;
        e.id = id;
        e.label = std::move(label);
        return e;
    };
    const Case cases[] = {
        {{entry(42, groceries)}, false, 42, groceries},
        {{entry(42, "Notes \u2014 Shopping")}, true, 42, "Notes \u2014 Shopping"},
        {{entry(7, "Mail \u2014 Inbox"), entry(57, groceries)}, true, 57, groceries},
        {{entry(60, "Notes \u2014 Recipes")}, true, 60, "Notes \u2014 Recipes"},
        {{entry(61, "Mail \u2014 Inbox")}, true, std::nullopt, std::nullopt},
        {{}, false, 42, groceries},
    };
    for (const auto& c : cases) {
        Settings s = base();
        EXPECT_EQ(s.resolve_window(c.list), c.changed);
        EXPECT_EQ(s.window, c.window);
        EXPECT_EQ(s.window_label, c.label);
    }
    Settings none;
    EXPECT_FALSE(none.resolve_window(std::vector<WindowEntry>{entry(1, "A")}));
    Settings unlabelled;
    unlabelled.window = 9;
    EXPECT_TRUE(unlabelled.resolve_window(std::vector<WindowEntry>{entry(1, "A")}));
    EXPECT_FALSE(unlabelled.window);
}

TEST(SecretStore, SystemStoreWithoutASessionBusFailsAtOnce) {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    std::string a = addr ? addr : "", r = rt ? rt : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-vellamor-test", 1);
    auto store = platform::system_secret_store();
    auto got = store->get("share_token");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "no secret service (no D-Bus session)");
    EXPECT_FALSE(store->set("share_token", "x"));
    if (addr) ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
    if (rt) ::setenv("XDG_RUNTIME_DIR", r.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
