/*
 * Keeps one State per GUI context, made on first use and erased by that context's shutdown hook.
 * Key presses are stored with the frame count at their arrival and can be read only in the frame
 * after it; taking one marks it, which hides it from later readers. Controls in a row share the
 * top entry of a layout stack, whose free right end moves left with each placement.
 */
#include "app/kit/context.h"

#include <algorithm>
#include <map>
#include <memory>

#include <imgui_internal.h>

#include "app/shell/gui.h"

namespace app::widgets {

namespace {

struct State {
    struct Entry {
        KeyPress press;
        int frame = 0;  // the frame count when it arrived: it belongs to the next frame
        bool taken = false;
    };
    std::vector<Entry> presses;
    uint64_t next_seq = 1;
    Observer observer;
    std::vector<detail::RowLayout> rows;
    bool keyboard_moving = false;  // the last input moved the focus with the keyboard
};

// The state of each live context; removed by the context's shutdown hook.
std::map<ImGuiContext*, std::unique_ptr<State>>& states() {
    static std::map<ImGuiContext*, std::unique_ptr<State>> all;
    return all;
}

void forget(ImGuiContext* ctx, ImGuiContextHook*) { states().erase(ctx); }

// Null without a current context. The hook is added only on the path that creates the State, so a
// live context gets it once; the returned pointer holds until that context shuts down.
State* state() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    auto& all = states();
    auto it = all.find(ctx);
    if (it != all.end()) return it->second.get();
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = &forget;
    ImGui::AddContextHook(ctx, &hook);
    return all.emplace(ctx, std::make_unique<State>()).first->second.get();
}

// Shift, Ctrl, Alt and Super, left and right (USB usage ids).
constexpr int kFirstModifierKey = 224, kLastModifierKey = 231;

// Drops the presses of earlier frames.
void prune(State& s) {
    const int now = ImGui::GetFrameCount();
    // A press that arrived at count 10 is readable at count 11 and dropped at 12, because 10 < 12
    // − 1.
    std::erase_if(s.presses, [now](const State::Entry& e) { return e.frame < now - 1; });
}

bool visible_now(const State::Entry& e) { return !e.taken && e.frame == ImGui::GetFrameCount() - 1; }

}  // namespace

void key_pressed(int key, uint8_t mods) {
    State* s = state();
    if (!s) return;
    prune(*s);
    s->presses.push_back({KeyPress{key, mods, s->next_seq++}, ImGui::GetFrameCount(), false});
}

std::vector<KeyPress> key_presses() {
    std::vector<KeyPress> out;
    State* s = state();
    if (!s) return out;
    prune(*s);
    for (const auto& e : s->presses)
        if (visible_now(e)) out.push_back(e.press);
    return out;
}

bool take(int key, uint8_t mods) {
    State* s = state();
    if (!s) return false;
    for (auto& e : s->presses)
        if (visible_now(e) && e.press.key == key && e.press.mods == mods) {
            // The entry stays in the list until prune drops it; visible_now hides it from here on.
            e.taken = true;
            return true;
        }
    return false;
}

bool take(const KeyPress& press) {
    State* s = state();
    if (!s) return false;
    for (auto& e : s->presses)
        if (visible_now(e) && e.press.seq == press.seq) {
            e.taken = true;
            return true;
        }
    return false;
}

void keyboard_focus_rings() {
    State* s = state();
    if (!s) return;
    // Taken presses are missing from this list, so a view that took one earlier in the frame would
    // keep it from counting here.
    for (const KeyPress& k : key_presses()) {
        // Shift is left out of the test so that Shift+Tab still counts as moving.
        const bool plain = (k.mods & (mods::Ctrl | mods::Alt | mods::Super)) == 0;
        const bool modifier = k.key >= kFirstModifierKey && k.key <= kLastModifierKey;
        const bool move = plain && (k.key == key::Tab || k.key == key::Left || k.key == key::Right ||
                                    k.key == key::Up || k.key == key::Down);
        const bool press_ringed = plain && (k.key == key::Return || k.key == key::KeypadEnter || k.key == key::Space);
        // A modifier alone changes nothing, otherwise pressing Shift on the way to Shift+Tab would
        // hide the ring. Presses are handled in order, so the last deciding one wins.
        if (move) s->keyboard_moving = true;
        else if (!modifier && !press_ringed) s->keyboard_moving = false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    for (bool clicked : io.MouseClicked)
        if (clicked) s->keyboard_moving = false;
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 || io.MouseWheelH != 0)
        s->keyboard_moving = false;
    // Repeated on every call while the ring is hidden, since the toolkit clears the flag itself
    // when a key moves the focus.
    if (!s->keyboard_moving) GImGui->NavDisableHighlight = true;
}

void set_observer(Observer observer) {
    if (State* s = state()) s->observer = std::move(observer);
}

void report(std::string_view kind, std::string_view label, ImVec2 min, ImVec2 max, bool enabled, bool selected) {
    State* s = state();
    if (!s || !s->observer) return;
    // The label is copied but the kind stays a view, so an observer that keeps the report needs
    // the kind's text to outlive it.
    s->observer(Report{kind, std::string(label), min, max, enabled, selected});
}

float animate_bool(ImGuiID id, bool target) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float goal = target ? 1.0f : 0.0f;
    // Real positions lie in 0..1, so −1 can mark an id not yet seen in this window.
    float* t = storage->GetFloatRef(id, -1.0f);
    if (*t < 0) *t = goal;  // first seen: no animation
    if (*t != goal) {
        // At 60 frames a second the step is 12/60 = 0.2, so a full swing takes about five frames.
        // The min and max land exactly on the goal, which lets the comparison below end the
        // repaints.
        const float step = ImGui::GetIO().DeltaTime / kAnimationSeconds;
        *t = goal > *t ? std::min(goal, *t + step) : std::max(goal, *t - step);
        if (*t != goal) gui::request_repaint(0);
    }
    return *t;
}

ImVec2 place(ImVec2 size) {
    State* s = state();
    if (!s || s->rows.empty()) return ImGui::GetCursorScreenPos();
    auto& r = s->rows.back();
    // With right 300, top 10, height 28 and a 40 × 20 control, the control lands at (260, 14);
    // with a spacing of 8 the next one ends at 252. The first control placed is therefore the
    // rightmost.
    r.right -= size.x;
    const ImVec2 at(r.right, r.top + (r.height - size.y) * 0.5f);
    r.right -= ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorScreenPos(at);
    return at;
}

bool in_row() {
    State* s = state();
    return s && !s->rows.empty();
}

float row_free_width() {
    State* s = state();
    if (!s || s->rows.empty()) return 0;
    // Wide controls can move right past left, so the width is held at 0.
    return std::max(0.0f, s->rows.back().right - s->rows.back().left);
}

namespace detail {

void push_row(RowLayout layout) {
    if (State* s = state()) s->rows.push_back(layout);
}

void pop_row() {
    State* s = state();
    if (s && !s->rows.empty()) s->rows.pop_back();
}

}  // namespace detail

}  // namespace app::widgets
