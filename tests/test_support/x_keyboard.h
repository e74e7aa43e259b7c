// Another X client for keyboard tests: presses keys through XTest, toggles
// NumLock and CapsLock, and grabs key combinations of its own (the "other
// program" that holds a shortcut first).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// Xlib's macro would shadow util::Status in the including test.
#undef Status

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
    // (0 on success, 10 when another client holds it).
    int grab(KeySym key, unsigned mods) {
        last_error_ = 0;
        XErrorHandler old = XSetErrorHandler(&XKeyboard::on_error);
        XGrabKey(dpy_, XKeysymToKeycode(dpy_, key), mods, DefaultRootWindow(dpy_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(dpy_, False);
        XSetErrorHandler(old);
        return last_error_;
    }
    void ungrab(KeySym key, unsigned mods) {
        XUngrabKey(dpy_, XKeysymToKeycode(dpy_, key), mods, DefaultRootWindow(dpy_));
        XSync(dpy_, False);
    }

private:
    static int on_error(Display*, XErrorEvent* e) {
        last_error_ = e->error_code;
        return 0;
    }
    static inline int last_error_ = 0;
    Display* dpy_;
};

// ⌥⇧⌘ on a default X keymap: Alt is Mod1, Super Mod4.
inline constexpr unsigned kAltShiftSuper = Mod1Mask | ShiftMask | Mod4Mask;

}  // namespace test_support
