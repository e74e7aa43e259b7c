#include "platform/activity.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>

namespace platform::activity {

// A connection of its own, kept open while the activity lasts: the
// suspension ends when its client goes away.
struct Token::State {
    Display* display = nullptr;
    ~State() {
        if (!display) return;
        XScreenSaverSuspend(display, False);
        XCloseDisplay(display);
    }
};

Token::Token() = default;
Token::Token(Token&&) noexcept = default;
Token& Token::operator=(Token&&) noexcept = default;
Token::~Token() = default;

Token begin(std::string_view) {
    Token t;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return t;
    Display* d = XOpenDisplay(name);
    if (!d) return t;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error) || !XScreenSaverQueryVersion(d, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1)) {
        XCloseDisplay(d);
        return t;
    }
    XScreenSaverSuspend(d, True);
    XFlush(d);
    t.state_ = std::make_unique<Token::State>();
    t.state_->display = d;
    return t;
}

}  // namespace platform::activity
