// Another X client for keyboard tests: presses keys through XTest, toggles
// NumLock and CapsLock, and grabs key combinations of its own (the "other
// program" that holds a shortcut first).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// Xlib's macro would shadow util::Status in the including test.
#undef Status

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace test_support {

class XKeyboard {
public:
    explicit XKeyboard(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
    ~XKeyboard() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool ok() const { return dpy_ != nullptr; }

    // Presses the keys in order and releases them in reverse order.
    void press(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, CurrentTime);
        XSync(dpy_, False);
    }
    void down(KeySym k) {
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
        XSync(dpy_, False);
    }
    void up(KeySym k) {
        XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), False, CurrentTime);
        XSync(dpy_, False);
    }

    // The locked modifiers now (LockMask for CapsLock, the NumLock bit).
    unsigned locked_mods() {
        XkbStateRec st{};
        XkbGetState(dpy_, XkbUseCoreKbd, &st);
        return st.locked_mods;
    }

    // Grabs a key with modifiers on the root window; returns the X error code
    // (0 on success, 10 when another client holds it). A checked request on
    // the connection's XCB side hands the error back here: Xlib's error
    // handler is one for the whole process, which a running application's
    // threads set too, so the error could reach theirs and end the test.
    int grab(KeySym key, unsigned mods) {
        xcb_connection_t* c = XGetXCBConnection(dpy_);
        const auto cookie = xcb_grab_key_checked(c, 1, xcb_window_t(DefaultRootWindow(dpy_)), uint16_t(mods),
                                                 xcb_keycode_t(XKeysymToKeycode(dpy_, key)), XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c, cookie);
        const int code = e ? e->error_code : 0;
        std::free(e);
        return code;
    }
    void ungrab(KeySym key, unsigned mods) {
        XUngrabKey(dpy_, XKeysymToKeycode(dpy_, key), mods, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// ⌥⇧⌘ on a default X keymap: Alt is Mod1, Super Mod4.
inline constexpr unsigned kAltShiftSuper = Mod1Mask | ShiftMask | Mod4Mask;

}  // namespace test_support
