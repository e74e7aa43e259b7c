// A window's queued input, a pass at a time: the GUI keeps only the last
// state of a pass, so what arrives together (a busy machine, a quick flick)
// is split where a view would otherwise miss a step.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/shell/window.h"

namespace {

// One event per letter: m(otion), d(own), u(p), w(heel), k(ey down), r (key
// up), t(ext).
std::deque<SDL_Event> events(const std::string& letters) {
    std::deque<SDL_Event> out;
    for (char c : letters) {
        SDL_Event e{};
        switch (c) {
            case 'm': e.type = SDL_MOUSEMOTION; break;
            case 'd': e.type = SDL_MOUSEBUTTONDOWN; break;
            case 'u': e.type = SDL_MOUSEBUTTONUP; break;
            case 'w': e.type = SDL_MOUSEWHEEL; break;
            case 'k': e.type = SDL_KEYDOWN; break;
            case 'r': e.type = SDL_KEYUP; break;
            case 't': e.type = SDL_TEXTINPUT; break;
            default: ADD_FAILURE() << c;
        }
        out.push_back(e);
    }
    return out;
}

// The passes the queue is handed over in, as letters.
std::vector<std::string> passes(const std::string& letters) {
    std::deque<SDL_Event> q = events(letters);
    std::vector<std::string> out;
    std::size_t at = 0;
    while (!q.empty()) {
        const std::size_t n = app::pass_events(q);
        if (n == 0) {
            ADD_FAILURE() << "a pass took nothing of " << letters.substr(at);
            break;
        }
        out.push_back(letters.substr(at, n));
        at += n;
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(n));
    }
    return out;
}

TEST(WindowInput, EachPassTakesUpToOneChangeAndNeverAChangeAfterAMove) {
    const struct {
        const char* queue;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"mmm", {"mmm"}},
        // A drag that arrived whole: hover, press, the held moves, the release, the key.
        {"mdmmmmuk", {"m", "d", "mmmm", "u", "k"}},
        // A click in place: the press and the release a pass apart.
        {"du", {"d", "u"}},
        // A key with its text, then its release.
        {"ktr", {"kt", "r"}},
        {"kk", {"k", "k"}},
        {"mw", {"m", "w"}},
        {"dmu", {"d", "m", "u"}},
        {"tm", {"tm"}},
    };
    for (const auto& c : cases) EXPECT_EQ(passes(c.queue), c.want) << c.queue;
}

}  // namespace
