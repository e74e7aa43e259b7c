#include "platform/activity.h"

#include "platform/x11.h"

namespace platform::activity {

// A connection of its own, kept open while the activity lasts: the
// suspension ends when its client goes away. It goes through the program's
// X handlers, so a server that vanishes meanwhile ends nothing but it.
struct Token::State {
    x11::Connection c;
    ~State() {
        if (c.lost()) return;
        XScreenSaverSuspend(c.dpy(), False);
        XFlush(c.dpy());
    }
};

Token::Token() = default;
Token::Token(Token&&) noexcept = default;
Token& Token::operator=(Token&&) noexcept = default;
Token::~Token() = default;

Token begin(std::string_view) {
    Token t;
    auto c = x11::Connection::open();
    if (!c) return t;
    Display* d = c->dpy();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XScreenSaverQueryExtension(d, &event, &error) || !XScreenSaverQueryVersion(d, &major, &minor) ||
        major < 1 || (major == 1 && minor < 1))
        return t;
    XScreenSaverSuspend(d, True);
    XFlush(d);
    t.state_ = std::make_unique<Token::State>(std::move(*c));
    return t;
}

}  // namespace platform::activity
