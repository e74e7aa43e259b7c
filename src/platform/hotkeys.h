// System-wide keyboard shortcuts: a key with modifiers that reaches us while
// another application has the keyboard focus.
//
// The X11 implementation keeps its own XCB connection and a thread that waits
// for the grabbed keys; `bind` sends checked grabs on that connection from the
// caller's thread, so a combination that another client already holds fails
// at once with the X error code (10, BadAccess). Every combination is grabbed
// with and without NumLock and CapsLock, so the lock keys never stop it.
//
// Threads: `bind` and `unbind` from one thread at a time (the main thread);
// callbacks run on the hotkey thread, once per press (held-key repeats are
// dropped), and must not call `bind` or `unbind`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Modifier keys of a shortcut, as bits.
enum KeyMods : uint32_t {
    kModShift = 1,
    kModControl = 2,
    kModAlt = 4,
    kModSuper = 8,
};

// A key as its X keysym (the symbol on the key cap's first level, e.g. 0x72
// for "r", 0xffbe for F1) with modifier bits.
struct KeyChord {
    uint32_t keysym = 0;
    uint32_t mods = 0;
    bool operator==(const KeyChord&) const = default;
};

// Why a registration failed: a status code for the diagnostic line (an X
// error code such as 10 for a key another client holds, or the connection's
// error) and a description.
struct HotkeyFailure {
    int status = 0;
    std::string text;
};

class GlobalHotkeys {
public:
    virtual ~GlobalHotkeys() = default;
    // Grabs `chord` under `id`, replacing what `id` held before (released
    // first). On failure nothing stays grabbed for `id`.
    virtual std::expected<void, HotkeyFailure> bind(uint32_t id, KeyChord chord, std::function<void()> on_press) = 0;
    // Releases `id`; an id that holds nothing is no error.
    virtual void unbind(uint32_t id) = 0;
};

// The X11 shortcuts of the display in DISPLAY. Fails when no X server can be
// reached (status: the connection's error code).
std::expected<std::unique_ptr<GlobalHotkeys>, HotkeyFailure> x11_hotkeys();

}  // namespace platform
