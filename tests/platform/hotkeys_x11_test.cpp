/*
 * Drives the global X11 shortcuts with simulated key presses on a test X server. The fixture
 * connects an XKeyboard and a GlobalHotkeys object to the same display; bound callbacks run on the
 * hotkey thread and store ids in Presses, where the tests wait for them. The keyboard also grabs
 * keys itself, playing another program that competes for them. Because the server is shared, lock
 * keys must be switched off again after each test.
 */
#include "platform/hotkeys.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/x_keyboard.h"
#include "test_support/xserver.h"

namespace {

using platform::KeyChord;
using test_support::XKeyboard;

// These are the platform's own modifier flags, for use with bind. The keyboard's grab and ungrab
// take the constant of the same name in test_support, which is combined with X masks such as
// Mod2Mask.
constexpr uint32_t kAltShiftSuper = platform::kModAlt | platform::kModShift | platform::kModSuper;

// Ids of pressed shortcuts, in the order the hotkey thread reported them.
class Presses {
public:
    std::function<void()> record(uint32_t id) {
        // The callback keeps a pointer to this object, so it must not run after the object is
        // gone.
        return [this, id] {
            std::lock_guard lock(mu_);
            ids_.push_back(id);
            cv_.notify_all();
        };
    }
    // Waits until `n` presses arrived; returns them.
    std::vector<uint32_t> wait(std::size_t n) {
        std::unique_lock lock(mu_);
        // After 30 seconds this gives up and returns what has arrived, so a missing press shows up
        // as a failed comparison in the test. More than n ids can come back too.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ids_.size() >= n; });
        return ids_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<uint32_t> ids_;
};

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared();
        ASSERT_TRUE(x) << x.error().joined();
        x_ = *x;
        display_.emplace(*x_);
        keyboard_.emplace(x_->display());
        ASSERT_TRUE(keyboard_->ok());
        auto keys = platform::x11_hotkeys();
        ASSERT_TRUE(keys) << keys.error().text;
        keys_ = std::move(*keys);
    }
    // This runs even when SetUp stopped early, so the keyboard may not exist. A press toggles a
    // lock key, hence the check that it is on.
    void TearDown() override {
        // Leave the shared server's lock keys off for the next test.
        if (keyboard_ && keyboard_->locked_mods() & LockMask) keyboard_->press({XK_Caps_Lock});
        if (keyboard_ && keyboard_->locked_mods() & Mod2Mask) keyboard_->press({XK_Num_Lock});
    }
    // The modifiers come first and the key last, so they are already held when the key goes down.
    void press_combo(KeySym key) { keyboard_->press({XK_Super_L, XK_Alt_L, XK_Shift_L, key}); }

    test_support::XServer* x_ = nullptr;
    std::optional<test_support::ScopedDisplay> display_;
    std::optional<XKeyboard> keyboard_;
    std::unique_ptr<platform::GlobalHotkeys> keys_;
    Presses presses_;
};

TEST_F(X11Hotkeys, PressesReachTheirIdWhateverTheLockKeys) {
    ASSERT_TRUE(keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1)));
    ASSERT_TRUE(keys_->bind(2, {'p', kAltShiftSuper}, presses_.record(2)));
    ASSERT_TRUE(keys_->bind(3, {0xffbe /* F1 */, 0}, presses_.record(3)));

    // The presses that must be ignored come between or before bound ones. If either were reported,
    // its id would appear in the list and {1, 2, 3} would not match.
    press_combo(XK_t);  // not bound: nothing
    press_combo(XK_r);
    keyboard_->press({XK_Super_L, XK_Shift_L, XK_r});  // one modifier short: nothing
    press_combo(XK_p);
    keyboard_->press({XK_F1});
    EXPECT_EQ(presses_.wait(3), (std::vector<uint32_t>{1, 2, 3}));

    // X counts Num Lock and Caps Lock as modifiers, and a key grab matches the exact set. The
    // steps below therefore try Num Lock alone, then both locks, then Caps Lock alone.
    keyboard_->press({XK_Num_Lock});
    ASSERT_TRUE(keyboard_->locked_mods() & Mod2Mask);
    press_combo(XK_r);
    EXPECT_EQ(presses_.wait(4).back(), 1u);
    keyboard_->press({XK_Caps_Lock});
    ASSERT_TRUE(keyboard_->locked_mods() & LockMask);
    press_combo(XK_p);
    EXPECT_EQ(presses_.wait(5).back(), 2u);
    keyboard_->press({XK_Num_Lock});
    press_combo(XK_r);
    EXPECT_EQ(presses_.wait(6), (std::vector<uint32_t>{1, 2, 3, 1, 2, 1}));
}

TEST_F(X11Hotkeys, AHeldKeyCountsOnce) {
    ASSERT_TRUE(keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1)));
    keyboard_->down(XK_Super_L);
    keyboard_->down(XK_Alt_L);
    keyboard_->down(XK_Shift_L);
    keyboard_->down(XK_r);
    // There is no release in between, which is how a repeat looks to the hotkey thread.
    keyboard_->down(XK_r);  // a repeat of the held key
    keyboard_->up(XK_r);
    keyboard_->up(XK_Shift_L);
    keyboard_->up(XK_Alt_L);
    keyboard_->up(XK_Super_L);
    // A fresh press after the repeat: it arrives second, so nothing came between.
    ASSERT_TRUE(keys_->bind(2, {'p', kAltShiftSuper}, presses_.record(2)));
    press_combo(XK_p);
    // Had the repeat been counted, a second 1 would stand before the 2.
    EXPECT_EQ(presses_.wait(2), (std::vector<uint32_t>{1, 2}));
}

TEST_F(X11Hotkeys, AKeyAnotherClientHoldsFailsWithBadAccess) {
    // Just the Num Lock variant is taken, so the binding fails on one of the lock combinations it
    // needs and not on the plain keys.
    ASSERT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper | Mod2Mask), 0);
    auto r = keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1));
    ASSERT_FALSE(r);
    // 10 is the X error code BadAccess, given when another client already holds the grab.
    EXPECT_EQ(r.error().status, 10);
    // Nothing of the failed registration stays: the plain variant is still free.
    EXPECT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper), 0);
    keyboard_->ungrab(XK_r, test_support::kAltShiftSuper);
    keyboard_->ungrab(XK_r, test_support::kAltShiftSuper | Mod2Mask);
    EXPECT_TRUE(keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1)));
}

TEST_F(X11Hotkeys, UnbindFreesTheKeysAndRebindReplaces) {
    ASSERT_TRUE(keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1)));
    // The keyboard is a separate client, so being refused here proves that the binding really
    // holds the keys.
    EXPECT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper), 10);
    keys_->unbind(1);
    keys_->unbind(1);  // twice is no error
    EXPECT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper), 0);
    keyboard_->ungrab(XK_r, test_support::kAltShiftSuper);

    ASSERT_TRUE(keys_->bind(1, {'r', kAltShiftSuper}, presses_.record(1)));
    // The same id gets new keys and a new callback. Recording 7 instead of 1 shows that the new
    // callback is the one that runs.
    ASSERT_TRUE(keys_->bind(1, {'t', kAltShiftSuper}, presses_.record(7)));
    EXPECT_EQ(keyboard_->grab(XK_r, test_support::kAltShiftSuper), 0);  // r was released
    keyboard_->ungrab(XK_r, test_support::kAltShiftSuper);
    press_combo(XK_t);
    EXPECT_EQ(presses_.wait(1), (std::vector<uint32_t>{7}));

    // The same keys under a second id are refused like another program's.
    auto dup = keys_->bind(2, {'t', kAltShiftSuper}, presses_.record(2));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().status, 10);
}

TEST(X11HotkeysNoDisplay, FailsWithoutAServer) {
    // Hides the display for the length of this test, which is why it does not use the fixture that
    // would start a server.
    test_support::ScopedDisplay none = test_support::ScopedDisplay::none();
    auto keys = platform::x11_hotkeys();
    ASSERT_FALSE(keys);
    EXPECT_NE(keys.error().status, 0);
}

}  // namespace
