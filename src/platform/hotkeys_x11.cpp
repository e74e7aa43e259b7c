#include "platform/x11.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/hotkeys.h"

namespace platform {

namespace {

constexpr uint32_t kSuperL = 0xffeb, kSuperR = 0xffec, kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7,
                   kMetaR = 0xffe8, kNumLock = 0xff7f;

template <typename T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class X11Hotkeys final : public GlobalHotkeys {
public:
    static std::expected<std::unique_ptr<GlobalHotkeys>, HotkeyFailure> open() {
        // Xlib opens the connection only to ask for detectable auto-repeat
        // (a held key repeats as presses without releases between them);
        // everything else goes through XCB.
        auto opened = x11::Connection::open();
        if (!opened) return std::unexpected(HotkeyFailure{XCB_CONN_ERROR, "no X display to register shortcuts with"});
        Display* dpy = opened->dpy();
        XSetEventQueueOwner(dpy, XCBOwnsEventQueue);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy, True, &supported);
        xcb_connection_t* conn = XGetXCBConnection(dpy);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < DefaultScreen(dpy) && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            return std::unexpected(HotkeyFailure{XCB_CONN_ERROR, "the X display has no screen"});
        }
        return std::unique_ptr<GlobalHotkeys>(new X11Hotkeys(std::move(*opened), conn, it.data->root));
    }

    ~X11Hotkeys() override {
        stop_ = true;
        // Wakes the thread out of its wait with an event to our own window.
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = wake_window_;
        ev.type = XCB_ATOM_NONE;
        xcb_send_event(conn_, 0, wake_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(conn_);
        thread_.join();
    }

    std::expected<void, HotkeyFailure> bind(uint32_t id, KeyChord chord, std::function<void()> on_press) override {
        unbind(id);
        if (int err = xcb_connection_has_error(conn_); err)
            return std::unexpected(HotkeyFailure{err, "the connection to the X display was lost"});
        {
            std::lock_guard lock(mu_);
            for (const auto& [other, b] : bindings_)
                if (b.chord == chord)
                    return std::unexpected(HotkeyFailure{10, "another shortcut of this program uses the keys"});
        }
        const KeyMap km = read_key_map();
        read_modifier_map(km);
        Binding b;
        b.chord = chord;
        b.mask = mask_for(chord.mods);
        b.codes = keycodes_for(km, chord.keysym);
        if (b.codes.empty()) return std::unexpected(HotkeyFailure{2, "no key of this keyboard makes that symbol"});

        std::vector<std::pair<xcb_keycode_t, uint16_t>> grabbed;
        std::vector<std::pair<xcb_void_cookie_t, std::pair<xcb_keycode_t, uint16_t>>> cookies;
        for (xcb_keycode_t code : b.codes)
            for (uint16_t variant : lock_variants()) {
                const uint16_t m = static_cast<uint16_t>(b.mask | variant);
                cookies.push_back({xcb_grab_key_checked(conn_, 1, root_, m, code, XCB_GRAB_MODE_ASYNC,
                                                        XCB_GRAB_MODE_ASYNC),
                                   {code, m}});
            }
        int failed = 0;
        for (auto& [cookie, key] : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(conn_, cookie)) {
                if (!failed) failed = e->error_code;
                std::free(e);
            } else {
                grabbed.push_back(key);
            }
        }
        if (failed) {
            for (auto [code, m] : grabbed) xcb_ungrab_key(conn_, code, root_, m);
            sync();
            return std::unexpected(HotkeyFailure{
                failed, failed == 10 ? "another program already uses the keys" : "the X server refused the grab"});
        }
        b.grabs = std::move(grabbed);
        b.on_press = std::move(on_press);
        std::lock_guard lock(mu_);
        bindings_[id] = std::move(b);
        return {};
    }

    void unbind(uint32_t id) override {
        Binding b;
        {
            std::lock_guard lock(mu_);
            auto it = bindings_.find(id);
            if (it == bindings_.end()) return;
            b = std::move(it->second);
            bindings_.erase(it);
        }
        for (auto [code, mask] : b.grabs) xcb_ungrab_key(conn_, code, root_, mask);
        sync();
    }

private:
    struct Binding {
        KeyChord chord;
        uint16_t mask = 0;
        std::vector<xcb_keycode_t> codes;
        std::vector<std::pair<xcb_keycode_t, uint16_t>> grabs;  // key and full mask, as grabbed
        std::function<void()> on_press;
    };

    X11Hotkeys(x11::Connection c, xcb_connection_t* conn, xcb_window_t root) : c_(std::move(c)), conn_(conn), root_(root) {
        wake_window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, 0, wake_window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(conn_);
        read_modifier_map(read_key_map());
        thread_ = std::thread([this] { run(); });
    }

    // A round trip: the server has carried out every request sent before, so
    // released keys are free for other clients when we return.
    void sync() {
        Freed<xcb_get_input_focus_reply_t> r{xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)};
    }

    std::vector<uint16_t> lock_variants() const {
        std::set<uint16_t> v = {0, XCB_MOD_MASK_LOCK, numlock_, static_cast<uint16_t>(numlock_ | XCB_MOD_MASK_LOCK)};
        return {v.begin(), v.end()};
    }

    uint16_t mask_for(uint32_t mods) const {
        uint16_t m = 0;
        if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
        if (mods & kModControl) m |= XCB_MOD_MASK_CONTROL;
        if (mods & kModAlt) m |= alt_;
        if (mods & kModSuper) m |= super_;
        return m;
    }

    // The server's key map: the symbols of every key, first group.
    struct KeyMap {
        int first = 0, count = 0, per = 0;
        std::vector<xcb_keysym_t> syms;
        xcb_keysym_t at(int code, int column) const {
            const int k = code - first;
            if (k < 0 || k >= count || column >= per) return 0;
            return syms[static_cast<std::size_t>(k * per + column)];
        }
    };

    KeyMap read_key_map() {
        KeyMap km;
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        km.first = setup->min_keycode;
        km.count = setup->max_keycode - setup->min_keycode + 1;
        Freed<xcb_get_keyboard_mapping_reply_t> map{xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<uint8_t>(km.count)), nullptr)};
        if (!map) return km;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.p);
        km.per = map->keysyms_per_keycode;
        km.syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.p));
        if (static_cast<int>(km.syms.size()) < km.count * km.per) km.count = 0;
        return km;
    }

    // Which of Mod1..Mod5 carry Alt, Super and NumLock on this server.
    void read_modifier_map(const KeyMap& km) {
        uint16_t alt = XCB_MOD_MASK_1, super = XCB_MOD_MASK_4, numlock = XCB_MOD_MASK_2;
        Freed<xcb_get_modifier_mapping_reply_t> mods{
            xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr)};
        if (mods) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.p);
            const int per = mods->keycodes_per_modifier;
            bool found_alt = false, found_super = false, found_num = false;
            for (int mod = 3; mod < 8; ++mod) {
                const uint16_t bit = static_cast<uint16_t>(1u << mod);
                for (int k = 0; k < per; ++k) {
                    const xcb_keycode_t code = codes[mod * per + k];
                    if (!code) continue;
                    for (int column = 0; column < 2; ++column) {
                        const xcb_keysym_t sym = km.at(code, column);
                        if (!found_alt && (sym == kAltL || sym == kAltR || sym == kMetaL || sym == kMetaR))
                            alt = bit, found_alt = true;
                        if (!found_super && (sym == kSuperL || sym == kSuperR)) super = bit, found_super = true;
                        if (!found_num && sym == kNumLock) numlock = bit, found_num = true;
                    }
                }
            }
        }
        std::lock_guard lock(mu_);
        alt_ = alt;
        super_ = super;
        numlock_ = numlock;
    }

    // The keys whose first level makes `keysym` (or, failing that, whose second level does).
    static std::vector<xcb_keycode_t> keycodes_for(const KeyMap& km, uint32_t keysym) {
        for (int column = 0; column < 2; ++column) {
            std::vector<xcb_keycode_t> out;
            for (int code = km.first; code < km.first + km.count; ++code)
                if (km.at(code, column) == keysym) out.push_back(static_cast<xcb_keycode_t>(code));
            if (!out.empty()) return out;
        }
        return {};
    }

    void run() {
        // Keys held down: X repeats a held key as further presses.
        std::set<xcb_keycode_t> down;
        while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
            const uint8_t type = ev->response_type & 0x7f;
            if (type == XCB_KEY_PRESS) {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
                const bool repeat = !down.insert(k->detail).second;
                if (!repeat) fire(k->detail, k->state);
            } else if (type == XCB_KEY_RELEASE) {
                auto* k = reinterpret_cast<xcb_key_release_event_t*>(ev);
                down.erase(k->detail);
            }
            std::free(ev);
            if (stop_) return;
        }
    }

    void fire(xcb_keycode_t code, uint16_t state) {
        std::function<void()> callback;
        {
            std::lock_guard lock(mu_);
            const uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2 |
                                      XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
            const uint16_t mask = static_cast<uint16_t>(state & relevant & ~numlock_);
            for (const auto& [id, b] : bindings_) {
                if (b.mask != mask) continue;
                for (xcb_keycode_t c : b.codes)
                    if (c == code) callback = b.on_press;
            }
        }
        if (callback) callback();
    }

    x11::Connection c_;  // closed last, after the thread
    xcb_connection_t* conn_;
    xcb_window_t root_;
    xcb_window_t wake_window_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;  // bindings_ and the modifier bits, shared with the thread
    std::map<uint32_t, Binding> bindings_;
    uint16_t alt_ = XCB_MOD_MASK_1, super_ = XCB_MOD_MASK_4, numlock_ = XCB_MOD_MASK_2;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<GlobalHotkeys>, HotkeyFailure> x11_hotkeys() { return X11Hotkeys::open(); }

}  // namespace platform
