/*
 * Builds form controls on the toolkit's item protocol. The hand-drawn ones ask place() for a
 * position, reserve it with ItemSize, register with ItemAdd, take input, paint on the window's
 * draw list and end in report() with their rectangle and state; others style and size a stock
 * toolkit widget. Inside a row, RowScope brackets the control with push_row and pop_row, so
 * place() must come before the item moves the cursor. What has to survive between frames, such as
 * the slider's number width and the knob's grab offset, sits in the window's state storage under
 * keys hashed from the widget's id.
 */
#include "app/kit/widgets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_stdlib.h>
#include <imgui_internal.h>

#include "app/kit/icons.h"
#include "app/kit/popup.h"
#include "app/shell/theme.h"

namespace app::widgets {

namespace {

// Scheme colours of the kit (premultiplied bytes).
constexpr Rgba kTextDark = opaque(236, 236, 238), kTextLight = opaque(29, 29, 31);
// Translucent white on the dark scheme and translucent black on the light one, so a hairline or
// hover fill shifts whatever colour lies beneath it.
constexpr Rgba kHairDark = white_alpha(22), kHairLight = black_alpha(30);
constexpr Rgba kHoverDark = white_alpha(16), kHoverLight = black_alpha(12);
constexpr Rgba kPressDark = white_alpha(30), kPressLight = black_alpha(24);

constexpr float kSliderWidth = 100;  // the rail's length
constexpr float kHandleRadius = 7;
constexpr float kRailHeight = 4;

ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

ImU32 text_color() { return draw_color(pick(kTextDark, kTextLight)); }

// The id a widget animates under, apart from the toolkit's own use of its id.
ImGuiID anim_id(ImGuiID id) { return ImHashStr("##anim", 0, id); }

// Reads the flags the next item would get, which BeginDisabled sets, so the answer is the same
// before and after the widget submits its own item.
bool disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

}  // namespace

// Shapes put straight on a draw list bypass the style's alpha, so it is multiplied in here. With a
// style alpha of 0.6 an opaque colour's alpha byte becomes 255 * 0.6 = 153, and the colour bytes
// stay as they are.
ImU32 draw_color(Rgba c) {
    ImU32 out = to_imgui(c);
    const float alpha = ImGui::GetStyle().Alpha;
    if (alpha >= 1.0f) return out;
    const auto a = uint32_t(std::lround(float((out >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(alpha, 0.0f, 1.0f)));
    return (out & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

// Font size plus vertical frame padding, so a font or padding pushed around a row changes its
// height.
float row_height() { return ImGui::GetFrameHeight(); }

namespace detail {

// The label is drawn first because its width sets the left limit handed to push_row; the controls
// then share what remains up to the right edge.
RowScope::RowScope(std::string_view label) {
    start_ = ImGui::GetCursorScreenPos();
    // The space left can be negative in a very narrow window; zero keeps the strip's width valid.
    width_ = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
    height_ = row_height();
    const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    // Centres the label in the strip, whose height is that of a framed control and so more than
    // the text's.
    ImGui::SetCursorScreenPos({start_.x, start_.y + (height_ - text.y) * 0.5f});
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    push_row({start_.x + text.x + ImGui::GetStyle().ItemSpacing.x, start_.x + width_, start_.y, height_});
    ImGui::PushID(label.data(), label.data() + label.size());
}

// Closes the scopes in reverse order, then goes back to the row's start and submits one item of
// the strip's size. The layout thus advances by the whole strip wherever the controls left the
// cursor, and the "last item" after a row is the strip, not the control.
RowScope::~RowScope() {
    ImGui::PopID();
    pop_row();
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy({width_, height_});
}

}  // namespace detail

bool toggle_switch(bool& value, std::string_view label) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 size(30, 18);
    const ImVec2 p = place(size);
    const ImRect bb(p, p + size);
    // The id text is fixed, so two switches in one scope need a row or a PushID around them to be
    // told apart.
    const ImGuiID id = window->GetID("##switch");
    ImGui::ItemSize(bb);
    // A clipped switch still took its space through ItemSize above, so the layout does not jump
    // while scrolling; it just skips input, painting and the report.
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (pressed) {
        // Inverted before the animation is asked for, so the knob starts towards its new side in
        // the frame of the click.
        value = !value;
        ImGui::MarkItemEdited(id);
    }
    const float t = animate_bool(anim_id(id), value);
    ImDrawList* dl = window->DrawList;
    const Rgba off = pick(opaque(74, 74, 77), opaque(217, 217, 220));
    dl->AddRectFilled(bb.Min, bb.Max, draw_color(lerp_color(off, accent(), t)), 9.0f);
    // Blends between the two end centres, 9 points in from each side: on the 30-point track the
    // knob sits at 9 when off, 21 when on and 15 halfway.
    const float cx = (1 - t) * (bb.Min.x + 9) + t * (bb.Max.x - 9);
    const ImVec2 c(cx, (bb.Min.y + bb.Max.y) * 0.5f);
    dl->AddCircleFilled(c, 7.0f, draw_color(opaque(255, 255, 255)), 24);
    dl->AddCircle(c, 7.0f, draw_color(pick(kHairDark, kHairLight)), 24, 0.5f);
    report("switch", label, bb.Min, bb.Max, !disabled(), value);
    return pressed;
}

// The row's label is the id scope that makes the switch's fixed id unique here.
bool toggle_row(std::string_view label, bool& value) {
    return row(label, [&] { return toggle_switch(value, label); });
}

// Formats with fixed decimals, then strips: with 2 decimals 1.5 goes "1.50" to "1.5", and 2 goes
// "2.00" to "2." to "2".
std::string slider_text(double value, int decimals, std::string_view suffix) {
    // Infinity and NaN have no decimals to trim; they are shown as text with the suffix.
    if (!std::isfinite(value)) return fmt::format("{}{}", value, suffix);
    std::string s = fmt::format("{:.{}f}", value, std::max(decimals, 0));
    // Zeros are dropped only after a decimal point; without this test 100 with no decimals would
    // shrink to "1".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A small negative value can round to nothing: -0.001 with 2 decimals gives "-0.00", then
    // "-0", and the sign is dropped here.
    if (s == "-0") s = "0";
    return s + std::string(suffix);
}

// The result is meant for a printf-style formatter, so a percent sign in the suffix is doubled: 2
// decimals and "%" give "%.2f%%". Negative decimals count as 0.
std::string printf_format(int decimals, std::string_view suffix) {
    std::string f = fmt::format("%.{}f", std::max(decimals, 0));
    for (char ch : suffix) {
        if (ch == '%') f += '%';
        f += ch;
    }
    return f;
}

// Shifts the global mouse position for the object's lifetime. With the knob's centre at 100 and a
// press at 104 the offset is 4: the slider code sees 100 and keeps its value, and a drag to 110 is
// seen as 106.
KnobGrab::KnobGrab(ImGuiID id, ImVec2 min, ImVec2 max, float knob_x, float knob_half) {
    const ImRect frame(min, max);
    ImGuiContext& g = *GImGui;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImHashStr("##knob-grab", 0, id);
    const ImVec2 m = g.IO.MousePos;
    // The button went down in this frame and the slider is not active yet, so the object must be
    // made before the slider takes the active id.
    const bool press = g.IO.MouseClicked[0] && g.ActiveId != id;
    if (press) {
        // A press off the knob stores 0, which also wipes the offset left by an earlier drag.
        const bool on_knob = ImGui::IsWindowHovered() && frame.Contains(m) && std::abs(m.x - knob_x) <= knob_half;
        storage->SetFloat(key, on_knob ? m.x - knob_x : 0.0f);
    }
    // Applied in the press frame and while this slider is held, so a drag that belongs to another
    // widget is left unshifted.
    if (g.IO.MouseDown[0] && (press || g.ActiveId == id)) shift_ = storage->GetFloat(key, 0.0f);
    g.IO.MousePos.x -= shift_;
}

// Adds back what the constructor took; the shift is 0 if none was applied. The object must end
// before the next widget reads the mouse, or that widget would see the shifted position.
KnobGrab::~KnobGrab() { GImGui->IO.MousePos.x += shift_; }

KnobGrab KnobGrab::toolkit(ImGuiID id, float width, float ratio) {
    // The toolkit takes 2 points of padding and the knob's width off the frame.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float knob = std::min(ImGui::GetStyle().GrabMinSize, width - 4);
    // The knob's centre as the toolkit will place it: at width 104 with a 10-point knob it runs
    // from 7 (ratio 0) to 97 (ratio 1) past the cursor.
    const float x = at.x + 2 + knob / 2 + std::clamp(ratio, 0.0f, 1.0f) * (width - 4 - knob);
    // Built directly in the caller's variable, since the class cannot be copied; the pointer is
    // therefore shifted and restored once.
    return KnobGrab(id, at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight()), x, knob / 2);
}

namespace {

// The room the widest number of the range takes ("99.99%" between 0 and
// 100), so the rail keeps its place whatever value is shown: a rail that
// moved as the number changed width would slide under the pointer, and a
// number wider than the room it had would be cut at the panel's edge.
float slider_text_room(double min, double max, int decimals, std::string_view suffix) {
    float room = std::max(ImGui::CalcTextSize(slider_text(min, decimals, suffix).c_str()).x,
                          ImGui::CalcTextSize(slider_text(max, decimals, suffix).c_str()).x);
    // An infinite end has no digit count to estimate from, and without decimals the two ends are
    // taken as measured.
    if (!std::isfinite(min) || !std::isfinite(max) || decimals <= 0) return room;
    float digit = 0;
    // Digits may differ in width in a proportional font, so the widest one stands in for each
    // digit of the estimate.
    for (char d = '0'; d <= '9'; ++d) digit = std::max(digit, ImGui::CalcTextSize(&d, &d + 1).x);
    const float point = ImGui::CalcTextSize(".").x, minus = ImGui::CalcTextSize("-").x;
    const float tail = ImGui::CalcTextSize(std::string(suffix).c_str()).x;
    // The largest magnitude on each side of zero that still shows all its
    // decimals, and the width of such a number with the widest digits.
    const double least = std::pow(10.0, -std::min(decimals, 6));
    auto widest = [&](double magnitude, bool negative) {
        // Too small to show a non-zero decimal on this side of zero, so it asks for no room.
        if (magnitude < least) return 0.0f;
        // Digits before the point: log10 of 99.99 floors to 1, which gives 2. Below 1 the
        // logarithm is negative, yet one zero is still shown.
        const int whole = magnitude < 1 ? 1 : int(std::floor(std::log10(magnitude))) + 1;
        return (negative ? minus : 0) + digit * float(whole + std::min(decimals, 6)) + point + tail;
    };
    // One step inside the end: for 0 to 100 with 2 decimals this is 99.99, wider than the "100"
    // measured above. The cap at 1e15 holds the estimate to at most 16 whole digits.
    if (max > 0) room = std::max(room, widest(std::min(max, 1e15) - least, false));
    if (min < 0) room = std::max(room, widest(std::min(-min, 1e15) - least, true));
    return room;
}

}  // namespace

// Lays out rail and number as one item, then decides between two modes: a typed field laid over
// the rail, or the toolkit's slider behaviour with the rail, handle and number painted here. Both
// clamp what they write to the range.
bool slider_control(std::string_view id_text, double& value, double min, double max, std::string_view suffix,
                    int decimals) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    ImGuiContext& g = *GImGui;
    const ImGuiStyle& style = g.Style;
    const std::string text = slider_text(value, decimals, suffix);
    // The typed field finds the slider by the same hidden label.
    const std::string hidden = "##" + std::string(id_text);
    const ImGuiID id = window->GetID(hidden.c_str());
    // The current value is measured too, because the caller may pass one outside the range.
    float value_w = std::max({slider_text_room(min, max, decimals, suffix), ImGui::CalcTextSize(text.c_str()).x});
    // While the slider is held the number beside it keeps the room it had
    // at the press: a rail placed from the row's right edge must not slide
    // under the pointer as the number grows or shrinks ("2×", "1.07×").
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_key = ImHashStr("##value-width", 0, id);
    // In the press frame the slider is not active yet, since that happens further down, so the
    // width stored then is the one kept for the drag.
    if (g.ActiveId == id) value_w = storage->GetFloat(width_key, value_w);
    else storage->SetFloat(width_key, value_w);
    const float h = row_height();
    const ImVec2 size(kSliderWidth + style.ItemSpacing.x + value_w, h);
    const ImVec2 p = place(size);
    const ImRect frame(p, p + ImVec2(kSliderWidth, h));
    const ImRect total(p, p + size);
    ImGui::ItemSize(total);
    // The whole strip is the item but the rail alone is its navigation rectangle. The Inputable
    // flag lets Tab reach the slider and sets the status flag read below.
    if (!ImGui::ItemAdd(total, id, &frame, ImGuiItemFlags_Inputable)) return false;

    // The format the toolkit rounds and types with: decimals only (the
    // suffix is drawn beside the rail, and a "%" would be read as a format).
    const std::string format = printf_format(decimals, "");
    // The rail runs between the handle's two end centres.
    const float x0 = frame.Min.x + kHandleRadius, x1 = frame.Max.x - kHandleRadius;
    const double span = max - min;
    auto knob_at = [&](double v) {
        // An empty range puts the handle at the left end instead of dividing by zero. For 25 in 0
        // to 100 the handle sits 7 + 0.25 * 86 = 28.5 points into the rail.
        const float t = span > 0 ? float(std::clamp((v - min) / span, 0.0, 1.0)) : 0.0f;
        return x0 + t * (x1 - x0);
    };
    // Must precede the hover test and the slider behaviour, which both read the mouse, and must
    // stay alive until they are done.
    const KnobGrab grab_knob(id, frame.Min, frame.Max, knob_at(value), kHandleRadius);
    const bool hovered = ImGui::ItemHoverable(frame, id);
    bool typing = ImGui::TempInputIsActive(id);
    if (!typing) {
        const bool by_tab = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
        const bool clicked = hovered && g.IO.MouseClicked[0];
        const bool activate = by_tab || clicked || g.NavActivateId == id || g.NavActivateInputId == id;
        // Tab, Ctrl+click and the navigation input key open the typed field; a plain click or
        // navigation activation falls through to dragging.
        if (activate && (by_tab || (clicked && g.IO.KeyCtrl) || g.NavActivateInputId == id)) typing = true;
        if (activate && !typing) {
            // SliderBehavior changes the value only for the active id, so the slider must claim it
            // before that call.
            ImGui::SetActiveID(id, window);
            ImGui::SetFocusID(id, window);
            ImGui::FocusWindow(window);
            // Claims the left and right keys, so that they change the value instead of moving the
            // focus to a neighbour.
            g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
        }
    }
    bool changed = false;
    if (typing) {
        // Types into a copy, so the caller's value is written only once it has been clamped.
        double typed = value;
        changed = ImGui::TempInputScalar(frame, id, hidden.c_str(), ImGuiDataType_Double, &typed, format.c_str(), &min,
                                         &max);
        if (changed) value = std::clamp(typed, min, max);
    } else {
        // Map the pointer over the rail between the handle's two end centres.
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 2 * kHandleRadius - 4);
        ImRect grab;
        // With the 10-point grab size pushed above and the toolkit's 2 points of padding, the
        // grab's centre starts 2 + 5 = 7 points in. That equals kHandleRadius, so the toolkit's
        // mapping and knob_at agree; change them together.
        changed = ImGui::SliderBehavior(frame, id, ImGuiDataType_Double, &value, &min, &max, format.c_str(),
                                        ImGuiSliderFlags_AlwaysClamp, &grab);
        ImGui::PopStyleVar();
        if (changed) {
            // Rounding to the format comes after the toolkit's own clamp and can pass a bound:
            // with a maximum of 0.126 and 2 decimals the right end rounds to 0.13.
            value = std::clamp(value, min, max);
            ImGui::MarkItemEdited(id);
        }
        // Draw: the rail, filled in the accent up to the round handle.
        ImDrawList* dl = window->DrawList;
        const float cy = (frame.Min.y + frame.Max.y) * 0.5f;
        // Worked out from the value just changed, so the handle follows the pointer without a
        // frame's delay.
        const float hx = knob_at(value);
        const Rgba rail = pick(opaque(58, 58, 60), opaque(217, 217, 220));
        dl->AddRectFilled({frame.Min.x + 1, cy - kRailHeight / 2}, {frame.Max.x - 1, cy + kRailHeight / 2},
                          draw_color(rail), kRailHeight / 2);
        // The fill ends at the handle's centre; the disc drawn next covers its end.
        dl->AddRectFilled({frame.Min.x + 1, cy - kRailHeight / 2}, {hx, cy + kRailHeight / 2}, draw_color(accent()),
                          kRailHeight / 2);
        const bool active = g.ActiveId == id;
        dl->AddCircleFilled({hx, cy}, kHandleRadius, draw_color(opaque(255, 255, 255)), 24);
        dl->AddCircle({hx, cy}, kHandleRadius, draw_color(pick(kHairDark, kHairLight)), 24, active ? 1.0f : 0.5f);
        // The number ends at the row's right edge, inside the room kept for it.
        const std::string shown = slider_text(value, decimals, suffix);
        const float th = ImGui::GetFontSize();
        const float tw = ImGui::CalcTextSize(shown.c_str()).x;
        // Aligns the number to the right of its room. If it has outgrown the width kept during a
        // drag, it starts at the room's left edge rather than running back over the rail.
        dl->AddText({frame.Max.x + style.ItemSpacing.x + std::max(value_w - tw, 0.0f), cy - th * 0.5f}, text_color(),
                    shown.c_str());
    }
    report("slider", id_text, total.Min, total.Max, !disabled());
    return changed;
}

// The label serves both as the row's id scope and as the control's hidden id.
bool slider(std::string_view label, double& value, double min, double max, std::string_view suffix) {
    return row(label, [&] { return slider_control(label, value, min, max, suffix); });
}

// Measures the options first, since the placement needs the full size, then walks them left to
// right as separate buttons inside one reserved area. Text widths of 30 and 40 give buttons of 46
// and 56 and a control of 108 by 24.
int segmented_index(std::span<const std::string_view> labels, int current) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // An empty list must leave here: the unsigned size() - 1 below would wrap round to a huge gap.
    if (window->SkipItems || labels.empty()) return -1;
    // Pushed before any text is measured, so the widths match the font that draws the labels.
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
    constexpr float kMargin = 2, kGap = 2, kPadX = 8, kButtonH = 20;
    std::vector<float> widths;
    float inner = 0;
    for (auto l : labels) {
        widths.push_back(ImGui::CalcTextSize(l.data(), l.data() + l.size()).x + 2 * kPadX);
        inner += widths.back();
    }
    inner += kGap * float(labels.size() - 1);
    const ImVec2 size(inner + 2 * kMargin, kButtonH + 2 * kMargin);
    const ImVec2 p = place(size);
    const ImRect bb(p, p + size);
    // The option texts form the id scope, so two controls with the same options in one scope need
    // a PushID of their own.
    std::string joined;
    for (auto l : labels) joined.append(l).push_back('|');
    ImGui::PushID(joined.c_str());
    ImGui::ItemSize(bb);
    ImDrawList* dl = window->DrawList;
    dl->AddRectFilled(bb.Min, bb.Max, draw_color(pick(opaque(31, 31, 33), opaque(227, 227, 230))), 7.0f);
    int clicked = -1;
    float x = bb.Min.x + kMargin;
    const float th = ImGui::GetFontSize();
    for (size_t i = 0; i < labels.size(); ++i) {
        const ImRect b({x, bb.Min.y + kMargin}, {x + widths[i], bb.Min.y + kMargin + kButtonH});
        // Advanced before the clipping test, so a skipped option still keeps its place. The index
        // serves as the id, which keeps equal labels apart.
        x += widths[i] + kGap;
        const ImGuiID id = window->GetID(int(i));
        if (!ImGui::ItemAdd(b, id)) continue;
        bool hovered = false, held = false;
        if (ImGui::ButtonBehavior(b, id, &hovered, &held)) clicked = int(i);
        // The highlight follows the index passed in, so a click shows once the caller hands over
        // the new one in a later frame.
        const bool selected = int(i) == current;
        if (selected) {
            dl->AddRectFilled(b.Min, b.Max, draw_color(pick(opaque(92, 92, 96), opaque(255, 255, 255))), 5.0f);
            dl->AddRect(b.Min, b.Max, draw_color(pick(kHairDark, kHairLight)), 5.0f, 0, 0.5f);
        } else if (hovered && !disabled()) {
            dl->AddRectFilled(b.Min, b.Max, draw_color(pick(kHoverDark, kHoverLight)), 5.0f);
        }
        const auto l = labels[i];
        const float tw = ImGui::CalcTextSize(l.data(), l.data() + l.size()).x;
        dl->AddText({b.Min.x + (b.GetWidth() - tw) * 0.5f, b.Min.y + (kButtonH - th) * 0.5f}, text_color(), l.data(),
                    l.data() + l.size());
        report("segment", l, b.Min, b.Max, !disabled(), selected);
    }
    ImGui::PopID();
    return clicked;
}

void caption(std::string_view text) {
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 11});
    // Uses to_imgui rather than draw_color: the toolkit applies the style's alpha to its own
    // colours, and draw_color would apply it a second time.
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(pick(opaque(152, 152, 157), opaque(134, 134, 139))));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    report("caption", text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool primary(std::string_view text) {
    theme::FontScope font(theme::semibold(13));
    const Rgba fill = accent();
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui(lerp_color(fill, opaque(255, 255, 255), 0.08f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui(lerp_color(fill, opaque(0, 0, 0), 0.12f)));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(opaque(255, 255, 255)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 7.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Pads the text up to kPrimaryHeight: a font size of 13 gives (26 - 13) / 2 = 6.5 above and
    // below, unless the style already asks for more.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(std::max(pad.x, 12.0f),
                                                           std::max(pad.y, (kPrimaryHeight - ImGui::GetFontSize()) * 0.5f)));
    std::string label(text);
    // Works out the button's size beforehand because place() needs it; it must run after the
    // padding is pushed, and the same size then goes to Button.
    const ImVec2 size = ImGui::CalcItemSize({0, 0}, ImGui::CalcTextSize(label.c_str(), nullptr, true).x +
                                                        ImGui::GetStyle().FramePadding.x * 2,
                                            std::max(kPrimaryHeight, ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2));
    place(size);
    const bool clicked = ImGui::Button(label.c_str(), size);
    report("primary", text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), !disabled());
    // The counts must match the three style variables and four colours pushed above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(4);
    return clicked;
}

bool icon_button(int kind, bool enabled, std::string_view id_text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 size(26, 22);
    const ImVec2 p = place(size);
    const ImRect bb(p, p + size);
    const std::string name = fmt::format("##icon{}{}", kind, id_text);
    const ImGuiID id = window->GetID(name.c_str());
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false, clicked = false;
    // While disabled the button behaviour is not run, so clicked stays false; the item is still
    // tested for hover.
    if (enabled) clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    else hovered = ImGui::ItemHoverable(bb, id);
    ImDrawList* dl = window->DrawList;
    if (enabled && hovered)
        dl->AddRectFilled(bb.Min, bb.Max,
                          draw_color(held ? pick(kPressDark, kPressLight) : pick(kHoverDark, kHoverLight)), 5.0f);
    const ImU32 col = draw_color(enabled ? pick(kTextDark, kTextLight) : pick(opaque(99, 99, 102), opaque(184, 184, 188)));
    const IconShape shape = icon_shape(kind, bb.GetCenter());
    for (const auto& line : shape.lines) dl->AddPolyline(line.data(), int(line.size()), col, ImDrawFlags_None, 1.5f);
    for (const auto& t : shape.triangles) dl->AddTriangleFilled(t[0], t[1], t[2], col);
    for (const auto& b : shape.bars) dl->AddRectFilled(b[0], b[1], col, 1.0f);
    report("icon", fmt::format("icon {}{}", kind, id_text), bb.Min, bb.Max, enabled);
    return clicked;
}

bool color_edit(project::model::Color& color, std::string_view id_text) {
    // The picker edits premultiplied channels, so a translucent colour appears as it would over
    // black: 200 at alpha 128 shows as about 100.
    const Rgba shown = premultiply(color);
    float f[3] = {float(shown.r) / 255.0f, float(shown.g) / 255.0f, float(shown.b) / 255.0f};
    const float side = ImGui::GetFrameHeight();
    place({side, side});
    const std::string name = "##" + std::string(id_text);
    bool changed = false;
    {
        PopupStyle look;  // the picker pop-up opens inside the call
        changed = ImGui::ColorEdit3(name.c_str(), f,
                                    ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel |
                                        ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip);
    }
    report("colour", id_text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), !disabled());
    // Leaves the stored colour alone unless it was edited; writing it back each frame would turn a
    // translucent colour opaque.
    if (!changed) return false;
    // Rounds to the nearest byte, so 0.5 becomes 128, and clamps so that an out-of-range channel
    // cannot wrap.
    auto byte = [](float v) { return uint8_t(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
    color = unpremultiply(Rgba{byte(f[0]), byte(f[1]), byte(f[2]), 255});
    return true;
}

bool tab_button(std::string_view label, bool selected, float text_size, float rounding) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, text_size});
    const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    const ImVec2 size(text.x + 20, std::max(24.0f, text.y + 8));
    const ImVec2 p = place(size);
    const ImRect bb(p, p + size);
    // The label is the id, so tabs with equal labels need separate id scopes.
    const ImGuiID id = window->GetID(label.data(), label.data() + label.size());
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImDrawList* dl = window->DrawList;
    Rgba fill = selected ? accent() : pick(opaque(58, 58, 60), opaque(255, 255, 255));
    // Hover moves the fill towards white on dark and black on light, further while held; the
    // selected tab keeps its accent.
    if (!selected && hovered) fill = lerp_color(fill, pick(opaque(255, 255, 255), opaque(0, 0, 0)), held ? 0.12f : 0.06f);
    dl->AddRectFilled(bb.Min, bb.Max, draw_color(fill), rounding);
    if (!selected) dl->AddRect(bb.Min, bb.Max, draw_color(pick(kHairDark, kHairLight)), rounding, 0, 0.5f);
    const ImU32 ink = selected ? draw_color(opaque(255, 255, 255)) : text_color();
    dl->AddText({bb.Min.x + (size.x - text.x) * 0.5f, bb.Min.y + (size.y - text.y) * 0.5f}, ink, label.data(),
                label.data() + label.size());
    report("tab", label, bb.Min, bb.Max, !disabled(), selected);
    return clicked;
}

bool choice(std::string_view label, bool selected, ImVec2 min_size) {
    std::string text(label);
    if (selected) {
        // The three button states share one colour, so a selected choice does not react to the
        // pointer.
        ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(accent()));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_imgui(accent()));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_imgui(accent()));
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(opaque(255, 255, 255)));
    }
    const ImVec2 want = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The minimum can enlarge the button but not cut its text; text after "##" is left out of the
    // measure, as Button leaves it out.
    const ImVec2 size(std::max(min_size.x, want.x + 2 * pad.x), std::max(min_size.y, want.y + 2 * pad.y));
    place(size);
    const bool clicked = ImGui::Button(text.c_str(), size);
    report("choice", label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), !disabled(), selected);
    if (selected) ImGui::PopStyleColor(4);
    return clicked;
}

// Works through the text line by line, replacing one space at a time. At one unit per character
// and a width of 9, "one two three" breaks at the space after "two", which leaves "one two" and
// "three".
bool break_long_lines(std::string& text, float width, const std::function<float(std::string_view)>& measure) {
    bool changed = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (measure(line) > width) {
            // The last space whose left part fits; else the first space.
            size_t cut = std::string::npos;
            for (size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
                // The first space is accepted without measuring, so an overlong first word is
                // still parted from what follows it. Later spaces count while the part before them
                // fits.
                if (cut != std::string::npos && measure(line.substr(0, at)) > width) break;
                cut = at;
            }
            if (cut != std::string::npos) {
                // Replaces a character in place, so the text's length and the positions after it
                // do not move.
                text[start + cut] = '\n';
                changed = true;
                start += cut + 1;
                // Goes on with the rest of the same line, which may need another break; start has
                // moved past the cut, so the loop ends.
                continue;
            }
        }
        start = end + 1;
    }
    return changed;
}

bool text_area(const char* id, std::string& text, ImVec2 size) {
    const ImGuiStyle& st = ImGui::GetStyle();
    // The room for text: the field less its padding and a scroll bar.
    const float room = size.x - 2 * st.FramePadding.x - st.ScrollbarSize - 2;
    // Static so that the callback below can use it without a capture: the toolkit takes a plain
    // function pointer, and the width travels through its user data.
    static const std::function<float(std::string_view)> measure = [](std::string_view s) {
        return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
    };
    // While the field is being edited it owns the text; the callback breaks lines then.
    if (ImGui::GetActiveID() != ImGui::GetID(id)) break_long_lines(text, room, measure);
    float ctx = room;
    auto on_edit = [](ImGuiInputTextCallbackData* data) {
        const float width = *static_cast<float*>(data->UserData);
        std::string now(data->Buf, size_t(data->BufTextLen));
        // Spaces become line breaks: the length and the cursor stay.
        if (break_long_lines(now, width, measure)) {
            // The length is unchanged, so the copy fits the buffer; BufDirty tells the toolkit to
            // take the new contents.
            std::copy(now.begin(), now.end(), data->Buf);
            data->BufDirty = true;
        }
        return 0;
    };
    return ImGui::InputTextMultiline(id, &text, size, ImGuiInputTextFlags_CallbackEdit, on_edit, &ctx);
}

float button_width(std::string_view label) {
    // The last argument leaves out text after "##", which Button does not draw either.
    const ImVec2 text = ImGui::CalcTextSize(label.data(), label.data() + label.size(), true);
    return text.x + 2 * ImGui::GetStyle().FramePadding.x;
}

bool same_line_or_wrap(float width) {
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    // Both sides are absolute screen positions. With the last item ending at 200, 8 points of
    // spacing and a width of 90, the next one ends at 298 and still fits an edge at 297.5; the
    // half point absorbs rounding.
    if (right > ImGui::GetContentRegionMaxAbs().x + 0.5f) return false;
    ImGui::SameLine();
    return true;
}

std::optional<int> combo(std::string_view id_salt, std::string_view shown, std::span<const std::string> entries,
                         float width) {
    // Must come before the combo is drawn, since it sets the position the combo appears at.
    place({width, ImGui::GetFrameHeight()});
    ImGui::SetNextItemWidth(width);
    const std::string id = "##" + std::string(id_salt);
    const std::string preview(shown);
    std::optional<int> chosen;
    if (begin_combo(id.c_str(), preview.c_str())) {
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries are identified by index, so equal texts remain separate items.
            ImGui::PushID(int(i));
            if (list_entry(entries[i], entries[i] == shown)) chosen = int(i);
            ImGui::PopID();
        }
        // Called only when begin_combo returned true, that is while the list is open.
        ImGui::EndCombo();
    }
    report("combo", id_salt, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), !disabled());
    return chosen;
}

}  // namespace app::widgets
