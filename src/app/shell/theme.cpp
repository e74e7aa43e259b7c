/*
 * Turns a scheme, a scale and an accent colour into ImGui style settings. `apply` is the way in:
 * it records scheme and scale in the current context's info, rebuilds the fonts if the scale
 * changed and lets `style_for` fill the style; `dark`, `scale` and the argument-free `palette`
 * then read that info back. The accent is shared by all contexts through `ACCENT`.
 * `read_appearance` only returns what the desktop says, so the caller has to store the accent and
 * apply the scheme.
 */
#include "app/shell/theme.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/shell/theme_context.h"
#include "util/process.h"

namespace app::theme {

namespace {

constexpr ImU32 rgb(uint32_t hex) { return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 255); }

// A premultiplied colour given as bytes, turned into ImGui's straight alpha.
ImU32 premul(std::array<uint8_t, 4> c) {
    const unsigned a = c[3];
    if (a == 0) return IM_COL32(0, 0, 0, 0);
    // Divides the alpha back out, rounding to nearest: 16 at alpha 16 gives 255, so {16, 16, 16,
    // 16} becomes white at alpha 16. The zero check above avoids a division by zero.
    auto un = [a](uint8_t v) { return unsigned(std::clamp(double(v) * 255.0 / a + 0.5, 0.0, 255.0)); };
    return IM_COL32(un(c[0]), un(c[1]), un(c[2]), a);
}

// Equal colour and alpha bytes are premultiplied white, zero colour bytes are black: overlays
// lighten the dark scheme and darken the light one.
constexpr std::array<uint8_t, 4> kHoverDark{16, 16, 16, 16}, kPressedDark{30, 30, 30, 30};
constexpr std::array<uint8_t, 4> kHoverLight{0, 0, 0, 12}, kPressedLight{0, 0, 0, 24};
constexpr std::array<uint8_t, 4> kHairDark{22, 22, 22, 22}, kHairLight{0, 0, 0, 30};

// The values are matched to `Palette` by position, so reordering its members means reordering both
// lists here.
Palette make_palette(bool dark) {
    if (dark)
        return {rgb(0x2b2b2d), rgb(0x262628), rgb(0x252527), rgb(0x3a3a3c), premul(kHairDark),
                rgb(0x1f1f21), rgb(0xececee), rgb(0x98989d), rgb(0x636366), rgb(0x3a3a3c),
                premul(kHoverDark), premul(kPressedDark), rgb(0x323234)};
    return {rgb(0xf6f6f6), rgb(0xeeeef0), rgb(0xf6f6f6), rgb(0xffffff), premul(kHairLight),
            rgb(0xffffff), rgb(0x1d1d1f), rgb(0x86868b), rgb(0xb8b8bc), rgb(0xdcdcde),
            premul(kHoverLight), premul(kPressedLight), rgb(0xfcfcfc)};
}

ImVec4 v4(ImU32 c) { return ImGui::ColorConvertU32ToFloat4(c); }

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// The value gsettings prints for a key, without its quotes; none when the
// tool, the schema or the key is missing.
std::optional<std::string> gsetting(const char* schema, const char* key) {
    auto r = util::process::run({"gsettings", "get", schema, key}, std::chrono::seconds(2));
    if (!r || r->status != 0) return std::nullopt;
    std::string v = trimmed(r->out);
    // Strings are printed in quotes, booleans without, so 'blue' loses its quotes and false passes
    // unchanged. The size check stops a lone quote from counting as both ends.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

ImU32 accent() {
    // Relaxed order is enough because the colour is one self-contained value and no other data is
    // published with it.
    const uint32_t a = ACCENT.load(std::memory_order_relaxed);
    return IM_COL32((a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, 255);
}

const Palette& palette(bool dark) {
    // Both palettes are built on the first call and live until the program ends, so callers may
    // keep the reference.
    static const Palette d = make_palette(true), l = make_palette(false);
    return dark ? d : l;
}

const Palette& palette() { return palette(dark()); }

bool dark() {
    auto* info = detail::context_info();
    // A context without a theme counts as dark, the same default that `ContextInfo` has.
    return info ? info->dark : true;
}

float scale() {
    auto* info = detail::context_info();
    return info ? info->scale : 1.0f;
}

uint32_t accent_from_name(std::string_view value) {
    std::string v = trimmed(value);
    // Trims again inside the quotes, so "' red '" still matches. The lookup is exact and
    // case-sensitive: "Red" or an unlisted name such as "teal" ends up blue.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = trimmed(std::string_view(v).substr(1, v.size() - 2));
    struct Entry {
        std::string_view name;
        uint32_t rgba;
    };
    static constexpr Entry kTable[] = {
        {"slate", 0x8C8C8CFF},  {"red", 0xFF3B30FF},  {"orange", 0xFF9500FF}, {"yellow", 0xFFCC00FF},
        {"green", 0x28CD41FF},  {"blue", 0x007AFFFF}, {"purple", 0xAF52DEFF}, {"pink", 0xFF2D55FF},
    };
    for (const auto& e : kTable)
        if (v == e.name) return e.rgba;
    return 0x007AFFFF;
}

// Runs gsettings three times in a row and waits for each, so an unresponsive tool can hold the
// caller for about 6 s. Each key falls back to its default by itself.
Appearance read_appearance() {
    Appearance a;
    if (auto v = gsetting("org.gnome.desktop.interface", "accent-color")) a.accent = accent_from_name(*v);
    // Any value other than prefer-dark, including "default", selects the light scheme.
    if (auto v = gsetting("org.gnome.desktop.interface", "color-scheme")) a.dark = *v == "prefer-dark";
    if (auto v = gsetting("org.gnome.desktop.interface", "enable-animations")) a.reduce_motion = *v == "false";
    return a;
}

// Costs the same three gsettings runs as `read_appearance`, not just one.
uint32_t system_accent() { return read_appearance().accent; }

// Mixes each channel by the overlay's alpha and returns an opaque colour; the base's own alpha is
// ignored. Black at alpha 12 over 255 gives 255 × (1 - 12/255) = 243; white at alpha 16 over 58
// gives 16 + 54.36, rounded to 70.
ImU32 overlay_on(ImU32 base, std::array<uint8_t, 4> c) {
    const float a = c[3];
    auto channel = [&](int shift, uint8_t pc) {
        const float b = float((base >> shift) & 0xFF);
        const float o = a > 0 ? std::floor(std::clamp(float(pc) * 255.0f / a + 0.5f, 0.0f, 255.0f)) : 0.0f;
        const float mixed = o * a / 255.0f + b * (1.0f - a / 255.0f);
        return unsigned(std::clamp(std::round(mixed), 0.0f, 255.0f));
    };
    return IM_COL32(channel(IM_COL32_R_SHIFT, c[0]), channel(IM_COL32_G_SHIFT, c[1]), channel(IM_COL32_B_SHIFT, c[2]),
                    255);
}

void style_for(ImGuiStyle& style, bool dark) {
    // The colour presets below leave the sizes alone, so a fresh style comes first. Changes made
    // to this style elsewhere are lost on each call.
    style = ImGuiStyle();
    if (dark) ImGui::StyleColorsDark(&style);
    else ImGui::StyleColorsLight(&style);
    // Follows the parameter, which hides the function `dark()` here, so a style can be filled
    // without regard to the current context's scheme.
    const Palette& p = palette(dark);
    const ImU32 base = p.control;
    const ImU32 hovered_weak = overlay_on(base, dark ? kHoverDark : kHoverLight);
    const ImU32 pressed = overlay_on(base, dark ? kPressedDark : kPressedLight);
    const ImU32 weak_text = dark ? rgb(0x98989d) : rgb(0x86868b);
    const ImU32 quiet_outline = dark ? rgb(0x3a3a3c) : rgb(0xdcdcde);
    // The accent is copied into the style here, so a change to `ACCENT` reaches these colours only
    // when the style is filled again.
    const ImU32 acc = accent();

    // Spacing, in points.
    style.ItemSpacing = {6, 4};
    // Controls are 22 points high (13-point text plus padding); the widget
    // kit lays rows out on that height.
    style.FramePadding = {8, 4.5f};
    style.WindowPadding = {12, 12};
    style.ItemInnerSpacing = {6, 4};
    style.ScrollbarSize = 7;
    style.GrabMinSize = 24;
    style.ScrollbarRounding = 4;
    // Rounding and outlines.
    style.WindowRounding = 10;
    style.PopupRounding = 10;
    style.ChildRounding = 6;
    style.FrameRounding = 6;
    style.GrabRounding = 6;
    style.TabRounding = 6;
    style.WindowBorderSize = 1;
    style.PopupBorderSize = 1;
    style.FrameBorderSize = 1;
    style.ChildBorderSize = 1;
    style.IndentSpacing = 14;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = v4(p.text);
    c[ImGuiCol_TextDisabled] = v4(weak_text);
    c[ImGuiCol_WindowBg] = v4(p.window);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = v4(p.window);
    c[ImGuiCol_Border] = v4(p.hairline);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = v4(base);
    // Same as the resting fill: frames don't react to hovering, only to being pressed, while
    // buttons have a hover fill of their own.
    c[ImGuiCol_FrameBgHovered] = v4(base);
    c[ImGuiCol_FrameBgActive] = v4(pressed);
    c[ImGuiCol_TitleBg] = v4(p.window);
    c[ImGuiCol_TitleBgActive] = v4(p.window);
    c[ImGuiCol_TitleBgCollapsed] = v4(p.window);
    c[ImGuiCol_MenuBarBg] = v4(p.panel);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ScrollbarGrab] = v4(p.faint);
    c[ImGuiCol_ScrollbarGrabHovered] = v4(p.muted);
    c[ImGuiCol_ScrollbarGrabActive] = v4(p.muted);
    c[ImGuiCol_CheckMark] = v4(acc);
    c[ImGuiCol_SliderGrab] = v4(acc);
    c[ImGuiCol_SliderGrabActive] = v4(acc);
    c[ImGuiCol_Button] = v4(base);
    c[ImGuiCol_ButtonHovered] = v4(hovered_weak);
    c[ImGuiCol_ButtonActive] = v4(pressed);
    c[ImGuiCol_Header] = v4(pressed);
    c[ImGuiCol_HeaderHovered] = v4(hovered_weak);
    c[ImGuiCol_HeaderActive] = v4(pressed);
    c[ImGuiCol_Separator] = v4(quiet_outline);
    c[ImGuiCol_SeparatorHovered] = v4(quiet_outline);
    c[ImGuiCol_SeparatorActive] = v4(acc);
    c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_Tab] = v4(base);
    c[ImGuiCol_TabHovered] = v4(hovered_weak);
    c[ImGuiCol_TabActive] = v4(pressed);
    c[ImGuiCol_TabUnfocused] = v4(base);
    c[ImGuiCol_TabUnfocusedActive] = v4(pressed);
    // The accent is opaque, so its alpha bits are cleared first; OR-ing 110 into 255 would leave
    // 255 and hide what lies behind the selection.
    c[ImGuiCol_TextSelectedBg] = ImGui::ColorConvertU32ToFloat4((acc & ~IM_COL32_A_MASK) | IM_COL32(0, 0, 0, 110));
    c[ImGuiCol_DragDropTarget] = v4(acc);
    c[ImGuiCol_NavHighlight] = v4(acc);
    c[ImGuiCol_ModalWindowDimBg] = dark ? ImVec4(0, 0, 0, 0.35f) : ImVec4(0, 0, 0, 0.15f);
}

FontChoice text_style(TextStyle style) {
    switch (style) {
        case TextStyle::Small: return {Family::Regular, 11};
        case TextStyle::Body: return {Family::Regular, 13};
        case TextStyle::Button: return {Family::Regular, 13};
        case TextStyle::Heading: return {Family::SemiBold, 13};
        case TextStyle::Monospace: return {Family::Mono, 12};
    }
    // Reached only by a value outside the enumerators; it gets the body style.
    return {Family::Regular, 13};
}

// Needs a current context and must run outside a frame, because rebuilding the fonts changes the
// atlas, which ImGui locks while a frame is open.
void apply(bool dark, float pixels_per_point) {
    auto* info = detail::ensure_context_info();
    info->dark = dark;
    info->scale = pixels_per_point;
    // `fonts_scale` starts at 0, so the first call installs the fonts. Later calls with the same
    // scale, such as a switch of scheme, skip the costly rebuild.
    if (info->fonts_scale != pixels_per_point) install_fonts(pixels_per_point);
    style_for(ImGui::GetStyle(), dark);
}

// The info hangs on the context's io.UserData, which ImGui doesn't free, so this must run while
// that context is still current. Afterwards `dark()` and `scale()` give their defaults.
void release() { detail::drop_context_info(); }

}  // namespace app::theme
