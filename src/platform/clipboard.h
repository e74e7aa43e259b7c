// The desktop clipboard of the windowed application. On X11 an owner thread
// with its own connection holds the CLIPBOARD selection and serves it for as
// long as the process runs (or until another program takes it): text as
// UTF8_STRING, text/plain and STRING, and a copied file also as text/uri-list
// and x-special/gnome-copied-files, so file managers and chat programs paste
// the file itself. Large texts go out in INCR chunks. Without an X11 display
// the text goes through SDL's clipboard (the event loop must run).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace platform::clipboard {

// What the clipboard offers: a text, and the addresses ("file:///…") of the
// files it stands for (none for plain text).
struct Content {
    std::string text;
    std::vector<std::string> uris;
};

// One owner of the X11 CLIPBOARD selection. Any thread may call it; the
// selection is served by its own thread on its own connection.
class Owner {
public:
    // Connects to the display that DISPLAY names; fails without one.
    static util::Result<std::unique_ptr<Owner>> start();
    // Ends the thread; a selection still held is given up with it.
    ~Owner();
    // Ends the thread but keeps the connection open until the destructor;
    // after it nothing is served. Safe to call more than once.
    void stop();

    // Replaces what is offered and claims the selection; returns at once.
    void offer(Content content);
    // Waits up to `limit` for the latest offer to be claimed (or refused by the
    // server); answers whether this owner holds the selection now.
    bool owns(std::chrono::milliseconds limit) const;

    struct State;

private:
    explicit Owner(std::unique_ptr<State> s);
    std::unique_ptr<State> st_;
};

// The process's clipboard: through one Owner made on first use and never
// ended (it serves until the process exits), else SDL's text clipboard.
void set_text(std::string_view text);
// The file addresses as files, their text (the addresses, one per line) as text.
void set_files(std::vector<std::string> uris);

}  // namespace platform::clipboard
