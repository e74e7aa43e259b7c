/*
 * Converts shortcuts between their stored form, display text, captured key presses and X key
 * chords, and registers three of them. One table ties each known key code to its name and X
 * symbol, and the conversions look keys up there. bind_all walks the settings and drives a
 * Registry, which turns each shortcut into a chord with chord_for before handing it to the
 * platform. Shortcuts that fail are collected by label, and the banner is built from those labels.
 */
#include "app/desktop/hotkey.h"

#include <fmt/format.h>

namespace app::hotkey {

namespace {

struct KeyEntry {
    uint32_t code;
    std::string_view name;
    uint32_t keysym;
};

// F1 to F12 have consecutive X symbols, 0xffbe to 0xffc9, which is_function_key relies on.
constexpr uint32_t kF1Sym = 0xffbe;

// The stored key codes we know: their names and their X symbols.
constexpr KeyEntry kKeys[] = {
    {0, "A", 'a'},   {1, "S", 's'},   {2, "D", 'd'},   {3, "F", 'f'},   {4, "H", 'h'},   {5, "G", 'g'},
    {6, "Z", 'z'},   {7, "X", 'x'},   {8, "C", 'c'},   {9, "V", 'v'},   {11, "B", 'b'},  {12, "Q", 'q'},
    {13, "W", 'w'},  {14, "E", 'e'},  {15, "R", 'r'},  {16, "Y", 'y'},  {17, "T", 't'},  {18, "1", '1'},
    {19, "2", '2'},  {20, "3", '3'},  {21, "4", '4'},  {22, "6", '6'},  {23, "5", '5'},  {25, "9", '9'},
    {26, "7", '7'},  {28, "8", '8'},  {29, "0", '0'},  {31, "O", 'o'},  {32, "U", 'u'},  {34, "I", 'i'},
    {35, "P", 'p'},  {37, "L", 'l'},  {38, "J", 'j'},  {40, "K", 'k'},  {45, "N", 'n'},  {46, "M", 'm'},
    {36, "Return", 0xff0d},
    {49, "Space", ' '},
    {53, "Esc", 0xff1b},
    {122, "F1", kF1Sym + 0},  {120, "F2", kF1Sym + 1},  {99, "F3", kF1Sym + 2},   {118, "F4", kF1Sym + 3},
    {96, "F5", kF1Sym + 4},   {97, "F6", kF1Sym + 5},   {98, "F7", kF1Sym + 6},   {100, "F8", kF1Sym + 7},
    {101, "F9", kF1Sym + 8},  {109, "F10", kF1Sym + 9}, {103, "F11", kF1Sym + 10}, {111, "F12", kF1Sym + 11},
};

// The result points into the constant table, so it stays valid; null means the code has no entry,
// as for 10.
const KeyEntry* by_code(uint32_t code) {
    for (const KeyEntry& k : kKeys)
        if (k.code == code) return &k;
    return nullptr;
}

const KeyEntry* by_name(std::string_view name) {
    for (const KeyEntry& k : kKeys)
        if (k.name == name) return &k;
    return nullptr;
}

// Tests the symbol because the key codes of F1 to F12 are scattered: F5 is code 96 but symbol
// 0xffc2, inside the range, while Esc at 0xff1b falls below it.
bool is_function_key(uint32_t code) {
    const KeyEntry* k = by_code(code);
    return k && k->keysym >= kF1Sym && k->keysym < kF1Sym + 12;
}

}  // namespace

std::string label(Combo combo) {
    std::string out;
    if (combo.mods & kCommand) out += "Super+";
    if (combo.mods & kControl) out += "Ctrl+";
    if (combo.mods & kOption) out += "Alt+";
    if (combo.mods & kShift) out += "Shift+";
    if (const KeyEntry* k = by_code(combo.key)) out += k->name;
    else out += fmt::format("key {}", combo.key);
    return out;
}

std::optional<Combo> from_gui_key(std::string_view key_name, GuiMods mods) {
    std::optional<uint32_t> code;
    if (key_name.size() == 1) {
        char c = key_name[0];
        // Table names are upper case, so a captured "r" becomes "R" and finds code 15.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            if (const KeyEntry* k = by_name(std::string_view(&c, 1))) code = k->code;
    } else if (key_name.size() >= 2 && key_name[0] == 'F') {
        // A lone "F" took the letter branch above; here "F5" gives 96 and "F13" finds no entry.
        if (const KeyEntry* k = by_name(key_name); k && is_function_key(k->code)) code = k->code;
    } else if (key_name == "Space") {
        code = 49;
    }
    if (!code) return std::nullopt;
    uint32_t mask = 0;
    if (mods.super) mask |= kCommand;
    if (mods.shift) mask |= kShift;
    if (mods.alt) mask |= kOption;
    if (mods.ctrl) mask |= kControl;
    // Shift+R has mask 0x200 and is refused, while F5 passes with mask 0.
    if (!is_function_key(*code) && !(mask & (kCommand | kOption | kControl))) return std::nullopt;
    return Combo{*code, mask};
}

std::optional<platform::KeyChord> chord_for(Combo combo) {
    const KeyEntry* k = by_code(combo.key);
    if (!k) return std::nullopt;
    // Modifier bits are translated one by one into the platform's own set; bits other than these
    // four are dropped.
    platform::KeyChord chord{k->keysym, 0};
    if (combo.mods & kCommand) chord.mods |= platform::kModSuper;
    if (combo.mods & kShift) chord.mods |= platform::kModShift;
    if (combo.mods & kOption) chord.mods |= platform::kModAlt;
    if (combo.mods & kControl) chord.mods |= platform::kModControl;
    return chord;
}

Registry::Registry(Factory make) : make_(std::move(make)) {}

std::expected<void, platform::HotkeyFailure> Registry::bind(uint32_t id, Combo combo,
                                                            std::function<void()> callback) {
    // Runs first, so the id's old shortcut is gone even when a later step fails.
    unbind(id);
    if (!keys_) {
        auto made = make_();
        if (!made) return std::unexpected(made.error());
        keys_ = std::move(*made);
    }
    const auto chord = chord_for(combo);
    if (!chord) return std::unexpected(platform::HotkeyFailure{2, "no key of this keyboard has that code"});
    return keys_->bind(id, *chord, std::move(callback));
}

void Registry::unbind(uint32_t id) {
    // Until a bind has made the platform side, nothing is registered and there is nothing to
    // remove.
    if (keys_) keys_->unbind(id);
}

std::string BindOutcome::banner() const {
    if (failed.empty()) return {};
    return fmt::format("Another app already uses {} \u2014 pick a different shortcut.", fmt::join(failed, ", "));
}

BindOutcome bind_all(Registry& registry, const home::Hotkeys& keys, std::function<void(uint32_t id)> on_press,
                     std::FILE* diag) {
    BindOutcome out;
    const std::pair<uint32_t, const std::optional<Combo>*> ids[] = {
        {kRecordId, &keys.record}, {kPauseId, &keys.pause}, {kCancelId, &keys.cancel}};
    for (const auto& [id, combo] : ids) {
        if (!*combo) {
            registry.unbind(id);
            continue;
        }
        // The callback can run after this function has returned, so it holds its own copies of
        // on_press and the id.
        auto bound = registry.bind(id, **combo, [on_press, id = id] { on_press(id); });
        if (!bound) {
            const std::string name = label(**combo);
            if (diag) std::fprintf(diag, "vellamor: could not register %s (error %d)\n", name.c_str(), bound.error().status);
            out.failed.push_back(name);
        }
    }
    if (keys.record) out.record_label = label(*keys.record);
    // label never returns an empty string, so an unset record shortcut, with its empty
    // record_label, matches no failure and record_ok stays true.
    for (const std::string& f : out.failed)
        if (f == out.record_label) out.record_ok = false;
    return out;
}

}  // namespace app::hotkey
