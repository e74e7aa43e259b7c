/*
 * Checks how a stored shortcut, a key code plus modifier bits, becomes a label and a platform
 * chord, how a key name from the GUI becomes a stored shortcut, and how bind_all registers the
 * record, pause and cancel shortcuts. The conversions are plain tables. bind_all runs first
 * against a fake platform handed to the Registry through a factory, then against a real X server
 * with key presses sent to it. Its result carries the labels that failed, the record shortcut's
 * label and state, and the banner text.
 */
#include "app/desktop/hotkey.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

#include "test_support/x_keyboard.h"
#include "test_support/xserver.h"

namespace {

using app::hotkey::Combo;
using app::hotkey::GuiMods;
using app::hotkey::from_gui_key;
using app::hotkey::label;

// A stored shortcut (key code, modifier bits as settings files hold them)
// and the text a person sees for it.
TEST(HotkeyLabel, Table) {
    // The modifier bits add up: 0x100 is Super, 0x200 Shift, 0x800 Alt and 0x1000 Ctrl, so 2816 =
    // 0xB00 = 0x100 + 0x200 + 0x800. The label lists them as Super, Ctrl, Alt, Shift whatever
    // their numeric order. Key codes don't follow the alphabet or the digits (22 is 6, 23 is 5),
    // and a code without a name falls back to "key 10".
    const std::tuple<uint32_t, uint32_t, const char*> cases[] = {
        {15, 2816, "Super+Alt+Shift+R"},   // the default record shortcut
        {35, 2816, "Super+Alt+Shift+P"},   // the default pause shortcut
        {53, 0x1100, "Super+Ctrl+Esc"},
        {49, 0x800, "Alt+Space"},
        {10, 0, "key 10"},
        {0, 0x400, "A"},                   // a bit that names no modifier here
        {36, 0x1A00, "Ctrl+Alt+Shift+Return"},
        {6, 0x1F00, "Super+Ctrl+Alt+Shift+Z"},
        {29, 0x100, "Super+0"},
        {22, 0x100, "Super+6"},
        {23, 0x100, "Super+5"},
        {122, 0, "F1"},
        {120, 0, "F2"},
        {99, 0, "F3"},
        {118, 0, "F4"},
        {96, 0, "F5"},
        {97, 0, "F6"},
        {98, 0, "F7"},
        {100, 0, "F8"},
        {101, 0, "F9"},
        {109, 0, "F10"},
        {103, 0, "F11"},
        {111, 0, "F12"},
        {46, 0x1000, "Ctrl+M"},
    };
    for (const auto& [key, mods, text] : cases) EXPECT_EQ(label(Combo{key, mods}), text) << key << " " << mods;
}

TEST(HotkeyFromGuiKey, Table) {
    const GuiMods none{}, shift{.shift = true}, alt{.alt = true}, super{.super = true}, ctrl{.ctrl = true},
        super_ctrl{.super = true, .ctrl = true}, all{true, true, true, true};
    // Letters, digits and Space need Alt, Ctrl or Super, as Shift alone still types text; F1 to
    // F12 may stand bare. Return is refused here even though label can name it, so a settings file
    // may hold a shortcut that can't be captured. With the four modifiers held, the bits are 0x100
    // + 0x200 + 0x800 + 0x1000 = 0x1B00.
    const std::tuple<const char*, GuiMods, std::optional<Combo>> cases[] = {
        {"A", none, std::nullopt},
        {"A", shift, std::nullopt},
        {"A", alt, Combo{0, 0x800}},
        {"a", alt, Combo{0, 0x800}},
        {"F5", none, Combo{96, 0}},
        {"F12", shift, Combo{111, 0x200}},
        {"Space", super, Combo{49, 0x100}},
        {"Space", none, std::nullopt},
        {"Return", super, std::nullopt},
        {"Tab", super, std::nullopt},
        {"Left", super, std::nullopt},
        {"F13", none, std::nullopt},
        {"K", ctrl, Combo{40, 0x1000}},
        // The command key is Super: Control held with it stays Control.
        {"K", super_ctrl, Combo{40, 0x1100}},
        {"R", all, Combo{15, 0x1B00}},
        {"7", alt, Combo{26, 0x800}},
        {"0", ctrl, Combo{29, 0x1000}},
        {"", alt, std::nullopt},
        {"\u00c9", alt, std::nullopt},
    };
    for (const auto& [name, mods, expected] : cases) EXPECT_EQ(from_gui_key(name, mods), expected) << name;
}

TEST(HotkeyChord, StoredCodesMapToKeysyms) {
    // The keysym is the lower-case 'r' although Shift is part of the chord; Shift travels in the
    // modifier mask alone.
    EXPECT_EQ(app::hotkey::chord_for({15, 2816}),
              (platform::KeyChord{'r', platform::kModAlt | platform::kModShift | platform::kModSuper}));
    EXPECT_EQ(app::hotkey::chord_for({53, 0x1000}), (platform::KeyChord{0xff1b, platform::kModControl}));
    EXPECT_EQ(app::hotkey::chord_for({111, 0}), (platform::KeyChord{0xffc9, 0}));  // F12
    EXPECT_EQ(app::hotkey::chord_for({49, 0x400}), (platform::KeyChord{' ', 0}));  // unknown bits ignored
    // A code without a keysym gives no chord, even with a valid modifier.
    EXPECT_FALSE(app::hotkey::chord_for({10, 0x100}));
}

// A platform side that refuses chosen keys, as another program holding them would.
class FakeKeys final : public platform::GlobalHotkeys {
public:
    // The registry owns the fake, so the ids it holds live in a vector of the test's own, which
    // has to outlive the registry.
    explicit FakeKeys(std::vector<uint32_t>* bound, std::vector<uint32_t> taken) : bound_(bound), taken_(taken) {}
    std::expected<void, platform::HotkeyFailure> bind(uint32_t id, platform::KeyChord chord,
                                                      std::function<void()>) override {
        // Just the keysym is compared, so a taken 'r' refuses R with whatever modifiers.
        if (std::find(taken_.begin(), taken_.end(), chord.keysym) != taken_.end())
            return std::unexpected(platform::HotkeyFailure{10, "taken"});
        // An id is noted after the refusal check, so bound lists the shortcuts held at the moment
        // and not the attempts.
        bound_->push_back(id);
        return {};
    }
    void unbind(uint32_t id) override { std::erase(*bound_, id); }

private:
    std::vector<uint32_t>* bound_;
    std::vector<uint32_t> taken_;
};

std::string read_all(std::FILE* f) {
    // The stream was just written to, so its position is at the end; C also asks for a reposition
    // between writing and reading.
    std::rewind(f);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    return out;
}

TEST(HotkeyBindAll, ReportsFailuresInIdOrder) {
    std::vector<uint32_t> bound;
    app::hotkey::Registry registry([&]() -> std::expected<std::unique_ptr<platform::GlobalHotkeys>,
                                                            platform::HotkeyFailure> {
        return std::make_unique<FakeKeys>(&bound, std::vector<uint32_t>{'r', 'p'});
    });
    app::home::Hotkeys keys;
    // Cancel has no default shortcut, so it is set here to have one binding that succeeds next to
    // the two that are refused.
    keys.cancel = Combo{53, 0x100};
    std::FILE* diag = std::tmpfile();
    auto out = app::hotkey::bind_all(registry, keys, [](uint32_t) {}, diag);
    EXPECT_EQ(read_all(diag), "vellamor: could not register Super+Alt+Shift+R (error 10)\n"
                              "vellamor: could not register Super+Alt+Shift+P (error 10)\n");
    std::fclose(diag);
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Super+Alt+Shift+R", "Super+Alt+Shift+P"}));
    EXPECT_EQ(out.banner(),
              "Another app already uses Super+Alt+Shift+R, Super+Alt+Shift+P \u2014 pick a different shortcut.");
    EXPECT_FALSE(out.record_ok);
    // A refusal doesn't stop the run: cancel, id 3, is still bound after record and pause failed.
    EXPECT_EQ(bound, (std::vector<uint32_t>{3}));

    // Record unset: unbound and no label; nothing failing leaves no banner.
    keys.record.reset();
    keys.pause = Combo{15, 0x1000};  // ⌃R is taken as well
    // The first call left id 3 bound. With cancel unset, bound ends up empty below, which shows
    // that a new bind_all releases what the previous one held.
    keys.cancel.reset();
    out = app::hotkey::bind_all(registry, keys, [](uint32_t) {}, nullptr);
    EXPECT_EQ(out.record_label, "");
    // A shortcut that is not set counts as fine, not as failed.
    EXPECT_TRUE(out.record_ok);
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Ctrl+R"}));
    EXPECT_TRUE(bound.empty());

    keys = app::home::Hotkeys{};
    // Record and pause share one combination. The fake refuses only 'r' and 'p', and bind_all adds
    // no failure of its own for the duplicate.
    keys.record = Combo{17, 0x100};
    keys.pause = Combo{17, 0x100};
    out = app::hotkey::bind_all(registry, keys, [](uint32_t) {}, nullptr);
    EXPECT_TRUE(out.failed.empty());
    EXPECT_EQ(out.banner(), "");
}

TEST(HotkeyBindAll, NoPlatformMeansEveryShortcutFailsAndIsRetried) {
    int attempts = 0;
    app::hotkey::Registry registry(
        [&]() -> std::expected<std::unique_ptr<platform::GlobalHotkeys>, platform::HotkeyFailure> {
            ++attempts;
            return std::unexpected(platform::HotkeyFailure{1, "no X display"});
        });
    auto out = app::hotkey::bind_all(registry, app::home::Hotkeys{}, [](uint32_t) {}, nullptr);
    EXPECT_EQ(out.failed.size(), 2u);
    // Two shortcuts are set by default, and each bind asks the factory again, so a failed start of
    // the platform is not remembered.
    EXPECT_EQ(attempts, 2);
}

// The real thing: the default shortcuts queue their ids, and a combination
// another client holds is reported.
TEST(HotkeyBindAll, DefaultsUnderX) {
    auto x = test_support::XServer::shared();
    ASSERT_TRUE(x) << x.error().joined();
    test_support::ScopedDisplay on(**x);
    test_support::XKeyboard kb((*x)->display());
    ASSERT_TRUE(kb.ok());

    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint32_t> pressed;
    // Presses arrive on another thread while the test waits, so the list is guarded by the mutex.
    const auto on_press = [&](uint32_t id) {
        std::lock_guard lock(mu);
        pressed.push_back(id);
        cv.notify_all();
    };
    const auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(mu);
        // The predicate also counts presses that came before the wait began. After 30 seconds the
        // shorter list is returned, so a lost press fails the comparison instead of hanging.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return pressed.size() >= n; });
        return pressed;
    };

    {
        // The inner scope ends this registry, and with it its grabs, before the keyboard client
        // grabs the same combination below.
        app::hotkey::Registry registry;
        auto out = app::hotkey::bind_all(registry, app::home::Hotkeys{}, on_press, nullptr);
        EXPECT_TRUE(out.failed.empty());
        EXPECT_EQ(out.record_label, "Super+Alt+Shift+R");
        kb.press({XK_Super_L, XK_Alt_L, XK_Shift_L, XK_r});
        // Num Lock is a modifier in X, and a key grab matches the exact modifier state. Pause is
        // therefore pressed with Num Lock on, and the second press switches it off again for what
        // follows.
        kb.press({XK_Num_Lock});
        kb.press({XK_Super_L, XK_Alt_L, XK_Shift_L, XK_p});
        kb.press({XK_Num_Lock});
        EXPECT_EQ(wait_for(2), (std::vector<uint32_t>{app::hotkey::kRecordId, app::hotkey::kPauseId}));
    }

    // The keyboard helper is a client of its own; 0 means that it got the grab, so bind_all now
    // meets a held combination.
    ASSERT_EQ(kb.grab(XK_r, test_support::kAltShiftSuper), 0);
    app::hotkey::Registry registry;
    std::FILE* diag = std::tmpfile();
    auto out = app::hotkey::bind_all(registry, app::home::Hotkeys{}, on_press, diag);
    EXPECT_EQ(read_all(diag), "vellamor: could not register Super+Alt+Shift+R (error 10)\n");
    std::fclose(diag);
    EXPECT_FALSE(out.record_ok);
    EXPECT_EQ(out.banner(), "Another app already uses Super+Alt+Shift+R \u2014 pick a different shortcut.");
    kb.ungrab(XK_r, test_support::kAltShiftSuper);

    // While a shortcut field captures keys the shortcuts are released, so the
    // keys are free for others (and reach the field).
    out = app::hotkey::bind_all(registry, app::home::Hotkeys{}, on_press, nullptr);
    ASSERT_TRUE(out.failed.empty());
    // X error 10, BadAccess, shows that the registry really holds the key before the release is
    // tried.
    EXPECT_EQ(kb.grab(XK_p, test_support::kAltShiftSuper), 10);
    // Cancel was not bound by the defaults, so unbind also has to accept an id that holds nothing.
    for (uint32_t id : {app::hotkey::kRecordId, app::hotkey::kPauseId, app::hotkey::kCancelId}) registry.unbind(id);
    EXPECT_EQ(kb.grab(XK_p, test_support::kAltShiftSuper), 0);
    kb.ungrab(XK_p, test_support::kAltShiftSuper);
}

}  // namespace
