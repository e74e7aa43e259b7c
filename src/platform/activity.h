// A user-initiated, latency-critical activity (a recording): while one is
// held, the screen saver and display blanking stay away (X11 ScreenSaver
// extension, when a display can be opened). Holding one never fails: without
// a display it simply does nothing.
#pragma once

#include <memory>
#include <string_view>

namespace platform::activity {

class Token {
public:
    Token();
    Token(Token&&) noexcept;
    Token& operator=(Token&&) noexcept;
    // Ends the activity.
    ~Token();
    // Whether the screen saver is actually held off.
    bool active() const { return static_cast<bool>(state_); }

    struct State;

private:
    friend Token begin(std::string_view reason);
    std::unique_ptr<State> state_;
};

// Begins an activity; `reason` says why (for diagnostics).
Token begin(std::string_view reason);

}  // namespace platform::activity
