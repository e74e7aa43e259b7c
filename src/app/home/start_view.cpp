/*
 * Draws the home window as four fixed panels in ImGui's immediate mode: toolbar, controls bar,
 * sidebar and the canvas with the live picture. start_view lays them out on each pass; the panels
 * read the LiveView, write changes straight into the settings and report requests through one
 * shared HomeAction, where a later request replaces an earlier one. The canvas publishes its pixel
 * size in CANVAS_PX for the capture side and places the camera bubble over the picture. The
 * bubble's place is stored as fractions from 0 to 1: bubble_layout turns them into a rectangle and
 * bubble_position turns a dragged corner back into them.
 */
#include "app/home/start_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/home/recent.h"
#include "app/home/settings_panel.h"
#include "app/kit/camera_look.h"
#include "app/kit/context.h"
#include "app/kit/logo.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/app.h"
#include "app/shell/gui_texture.h"
#include "app/shell/theme.h"
#include "project/package.h"

namespace app::home {

namespace fs = std::filesystem;
using project::model::CameraAspect;
using project::model::CameraShape;
using project::model::CameraStyle;
using widgets::opaque;
using widgets::pick;
using widgets::Rgba;

namespace {

// The casts keep the low byte of each shift, so 0x2B2B2D becomes 43, 43, 45 and anything above 24
// bits is dropped.
constexpr Rgba hex(uint32_t rgb) { return opaque(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

// These colours are functions because `pick` chooses between the two values at each call; the
// record dot and the meter colours below are constants with a single value.
Rgba panel_fill() { return pick(hex(0x2B2B2D), hex(0xF6F6F6)); }
Rgba sidebar_fill() { return pick(hex(0x262628), hex(0xEEEEF0)); }
Rgba badge_fill() { return pick(hex(0x3A3A3C), hex(0xFFFFFF)); }
Rgba primary_text() { return pick(hex(0xECECEE), hex(0x1D1D1F)); }
Rgba muted_text() { return pick(hex(0x98989D), hex(0x86868B)); }
Rgba dim_text() { return pick(hex(0x636366), hex(0xB8B8BC)); }
Rgba hairline() { return pick(hex(0x3A3A3C), hex(0xDCDCDE)); }
Rgba canvas_fill() { return pick(hex(0x1C1C1E), hex(0xE4E4E7)); }
constexpr Rgba kRecordDot = hex(0xFF453A);
constexpr Rgba kGreen = hex(0x34C759), kYellow = hex(0xFFCC00), kRed = hex(0xFF453A);

// ImGui has its own vector operators under IMGUI_DEFINE_MATH_OPERATORS; with that macro set, these
// two would be ambiguous with them.
ImVec2 operator+(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }
ImVec2 operator-(ImVec2 a, ImVec2 b) { return {a.x - b.x, a.y - b.y}; }

void tooltip(const std::string& text) {
    // Refers to the item submitted last, so the call must directly follow its button.
    if (ImGui::IsItemHovered()) widgets::show_tooltip(text.c_str());
}

// A panel: a window over a fixed rectangle of the viewport with its fill
// and inner margins (left, top, right, bottom); the content region is the
// rectangle less the margins.
struct Margins {
    float left, top, right, bottom;
};
// ImGui::End must follow whatever this returns, because Begin has opened the window even when the
// result is false.
bool begin_panel(const char* id, ImVec2 min, ImVec2 size, Rgba fill, Margins m) {
    // Position and size are set on every pass, so the panel follows the viewport when the window
    // is resized.
    ImGui::SetNextWindowPos(min);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(fill));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // ImGui's padding is the same on opposite sides. It is zeroed here, and the four separate
    // margins are applied by hand below.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    const bool open = ImGui::Begin(id, nullptr,
                                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse);
    // Begin has already read these values. Popping them now keeps them from reaching child
    // windows, pop-ups and tooltips opened inside the panel.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // The margins become the window's work area.
    w->WorkRect.Min = {min.x + m.left, min.y + m.top};
    w->WorkRect.Max = {min.x + size.x - m.right, min.y + size.y - m.bottom};
    w->ContentRegionRect = w->WorkRect;
    // The layout cursor was placed by Begin for zero padding, so it has to move to the margin
    // corner before the first item is submitted.
    w->DC.CursorPos = w->DC.CursorStartPos = w->WorkRect.Min;
    w->DC.CursorMaxPos = w->WorkRect.Min;
    w->DC.CursorPosPrevLine = w->WorkRect.Min;
    // ImGui starts each new line at the window's left edge plus this indent. Without it the second
    // line would ignore the left margin.
    w->DC.Indent.x = m.left;
    return open;
}

// --- the camera bubble's drawing ---

// The shadow picture of the 9-slice: a black rounded square (radius 16
// pixels, 16 pixels from each side) blurred over 16 pixels, 65 × 65 with
// the middle row and column as the stretched centre.
constexpr int kShadowSide = 65;
constexpr float kShadowInset = 16;

// Works in three steps: the coverage of a sharp rounded square, a blur across and then down, and a
// copy into the alpha channel.
std::vector<uint8_t> shadow_pixels() {
    const int n = kShadowSide;
    std::vector<float> a(size_t(n * n), 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Signed distance to the rounded square's edge, pixel centres.
            const float px = std::abs(float(x) + 0.5f - n / 2.0f), py = std::abs(float(y) + 0.5f - n / 2.0f);
            // Half is 32.5 - 16 = 16.5, which leaves only 0.5 of straight side beyond the radius
            // of 16. On the middle row, pixel 48 has a distance of -0.5 and is full; pixel 49 has
            // 0.5 and is empty.
            const float half = n / 2.0f - kShadowInset, r = 16;
            const float qx = std::max(px - (half - r), 0.0f), qy = std::max(py - (half - r), 0.0f);
            // The root gives the distance to the corner circle from outside. The last term is
            // negative only where both offsets are, deep inside, where the root is 0.
            const float d = std::sqrt(qx * qx + qy * qy) - r + std::min(std::max(px - (half - r), py - (half - r)), 0.0f);
            // Turns the distance into coverage over one pixel: half covered on the edge itself,
            // full from half a pixel inside.
            a[size_t(y * n + x)] = std::clamp(0.5f - d, 0.0f, 1.0f);
        }
    // Two separable Gaussian passes, sigma 5 pixels.
    std::array<float, 31> k{};
    float sum = 0;
    // The 31 weights reach three sigmas to each side. Dividing by their sum makes them add up to
    // 1, so the blur does not lighten or darken the picture as a whole.
    for (int i = -15; i <= 15; ++i) sum += k[size_t(i + 15)] = std::exp(-float(i * i) / (2 * 25.0f));
    for (auto& v : k) v /= sum;
    auto pass = [&](bool horizontal) {
        std::vector<float> out(a.size(), 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float acc = 0;
                for (int i = -15; i <= 15; ++i) {
                    // Samples beyond the picture repeat its edge pixel, which is empty there
                    // because of the 16 pixel inset.
                    const int sx = horizontal ? std::clamp(x + i, 0, n - 1) : x;
                    const int sy = horizontal ? y : std::clamp(y + i, 0, n - 1);
                    acc += k[size_t(i + 15)] * a[size_t(sy * n + sx)];
                }
                out[size_t(y * n + x)] = acc;
            }
        // The result replaces the input only after the whole pass, so the second pass blurs the
        // output of the first and no pass reads its own results.
        a = std::move(out);
    };
    pass(true);
    pass(false);
    std::vector<uint8_t> px(size_t(n * n * 4), 0);
    // Only the alpha byte is written. Red, green and blue stay 0, so the picture is black and the
    // tint's alpha sets its strength.
    for (size_t i = 0; i < a.size(); ++i) px[i * 4 + 3] = uint8_t(std::lround(std::clamp(a[i], 0.0f, 1.0f) * 255));
    return px;
}

std::optional<ImTextureID> shadow_texture() {
    // The picture is computed once and then found by name. After a failed upload the next call
    // tries again, and the shadow is left out meanwhile.
    if (auto t = gui::find_texture("camera-bubble-shadow")) return t;
    const auto px = shadow_pixels();
    auto made = gui::make_texture("camera-bubble-shadow", kShadowSide, kShadowSide, px);
    if (!made) return std::nullopt;
    return *made;
}

// The pre-blurred shadow stretched over `min`..`max` (the shadow's rectangle)
// spreading `blur` points across its edge, with corners of `radius`.
void draw_shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float blur, float radius, ImU32 tint) {
    const auto tex = shadow_texture();
    if (!tex) return;
    // The blur lies half inside and half outside the edge, so the drawn rectangle grows by half of
    // it on each side.
    const float out = blur / 2;
    const ImVec2 a = min - ImVec2(out, out), b = max + ImVec2(out, out);
    // The size of the corner tiles. With a blur of 32 and a radius of 20 they are 52 points, but
    // at most half the rectangle, so that opposite corners meet on a small bubble instead of
    // overlapping.
    const float c = std::min({blur + radius, (b.x - a.x) / 2, (b.y - a.y) / 2});
    const float xs[] = {a.x, a.x + c, b.x - c, b.x}, ys[] = {a.y, a.y + c, b.y - c, b.y};
    // Texel 32 of 65 is the middle one. The centre tiles stretch just this texel, so the corners
    // keep their shape at any bubble size.
    const float lo = 32.0f / kShadowSide, hi = 33.0f / kShadowSide;
    const float us[] = {0, lo, hi, 1};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            dl->AddImage(*tex, {xs[i], ys[j]}, {xs[i + 1], ys[j + 1]}, {us[i], us[j]}, {us[i + 1], us[j + 1]}, tint);
}

// Fills a convex outline as a triangle fan from its centre, anti-aliased by
// a ring 0.5 points inside (opaque) and 0.5 outside (transparent). `uv`
// maps a point to its texture coordinate.
template <typename Uv>
void fill_outline(ImDrawList* dl, const std::vector<ImVec2>& pts, ImVec2 centre, ImU32 col, Uv&& uv) {
    const int n = int(pts.size());
    // Fewer than three points enclose no area; leaving here also means that no space is reserved
    // in the draw list.
    if (n < 3) return;
    std::vector<ImVec2> normals(pts.size());
    for (int i = 0; i < n; ++i) {
        // Adding n before the modulo keeps the index of the point before the first one from going
        // negative.
        const ImVec2 p0 = pts[size_t((i + n - 1) % n)], p1 = pts[size_t(i)], p2 = pts[size_t((i + 1) % n)];
        auto edge_normal = [&](ImVec2 a, ImVec2 b) {
            ImVec2 d = b - a;
            const float len = std::sqrt(d.x * d.x + d.y * d.y);
            // Two equal points have no direction. A zero normal leaves the other edge to decide
            // and avoids a division by zero.
            if (len < 1e-6f) return ImVec2(0, 0);
            ImVec2 nrm(d.y / len, -d.x / len);
            const ImVec2 mid((a.x + b.x) / 2 - centre.x, (a.y + b.y) / 2 - centre.y);
            // The normal is turned away from the centre, so outlines running in either direction
            // work. This relies on the centre lying inside a convex shape.
            if (nrm.x * mid.x + nrm.y * mid.y < 0) nrm = ImVec2(-nrm.x, -nrm.y);
            return nrm;
        };
        // The sum of both unit normals points along the bisector of the corner. It is brought back
        // to length 1 so that the soft edge has an even width.
        ImVec2 nn = edge_normal(p0, p1) + edge_normal(p1, p2);
        const float len = std::sqrt(nn.x * nn.x + nn.y * nn.y);
        normals[size_t(i)] = len > 1e-6f ? ImVec2(nn.x / len, nn.y / len) : ImVec2(0, 0);
    }
    // Same colour with zero alpha, so the edge fades without shifting towards black.
    const ImU32 clear = col & ~IM_COL32_A_MASK;
    // The counts must match the writes below exactly: per point three indices for the fan and six
    // for the ring, with one centre vertex and two vertices per point. Four points need 36 indices
    // and 9 vertices.
    dl->PrimReserve(n * 3 + n * 6, 1 + 2 * n);
    // Read after PrimReserve, which can restart the vertex numbering when 16-bit indices run out,
    // and before the first vertex is written, which advances it.
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(centre, uv(centre), col);
    for (int i = 0; i < n; ++i) {
        const ImVec2 in = pts[size_t(i)] - ImVec2(normals[size_t(i)].x * 0.5f, normals[size_t(i)].y * 0.5f);
        const ImVec2 out = pts[size_t(i)] + ImVec2(normals[size_t(i)].x * 0.5f, normals[size_t(i)].y * 0.5f);
        dl->PrimWriteVtx(in, uv(in), col);
        dl->PrimWriteVtx(out, uv(out), clear);
    }
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        // Vertices lie as centre, inner 0, outer 0, inner 1, outer 1 and so on, so point i has its
        // inner vertex at 1 + 2i and its outer one right after.
        const ImDrawIdx in_i = ImDrawIdx(base + 1 + 2 * i), out_i = ImDrawIdx(in_i + 1);
        const ImDrawIdx in_j = ImDrawIdx(base + 1 + 2 * j), out_j = ImDrawIdx(in_j + 1);
        // Each edge gets three triangles: one from the centre to the inner ring, then two that
        // fill the strip between inner and outer. The last edge wraps round to point 0.
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(in_i);
        dl->PrimWriteIdx(in_j);
        dl->PrimWriteIdx(in_i);
        dl->PrimWriteIdx(out_i);
        dl->PrimWriteIdx(out_j);
        dl->PrimWriteIdx(in_i);
        dl->PrimWriteIdx(out_j);
        dl->PrimWriteIdx(in_j);
    }
}

// The camera bubble over the preview rectangle; sets `action` when a drag ends.
void camera_bubble(Settings& s, const LiveImage& cam, ImVec2 r_min, ImVec2 r_size, HomeAction& action) {
    CameraStyle& style = s.camera_style;
    const double aspect = bubble_aspect(style, cam.size.x, cam.size.y);
    // This first layout uses the stored position and serves the pointer test. It is computed again
    // after the drag below, so the bubble is drawn where the pointer has just moved it.
    BubbleLayout layout = bubble_layout(r_min, r_size, aspect, style);
    ImGui::SetCursorScreenPos(layout.min);
    // ImGui does not accept an invisible button of zero size, so a collapsed bubble still gets one
    // point each way.
    ImGui::InvisibleButton("camera-drag", {std::max(layout.size.x, 1.0f), std::max(layout.size.y, 1.0f)});
    const bool hovered = ImGui::IsItemHovered(), dragging = ImGui::IsItemActive();
    if (dragging) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        // The pointer's movement shifts the current corner, and bubble_position turns that back
        // into fractions clamped to the allowed area.
        style.position = bubble_position(layout, r_min, layout.min + delta);
    }
    // True once, when the button is released. Saving here writes the settings once per drag and
    // not on every pass.
    if (ImGui::IsItemDeactivated()) {
        if (in_snap_zone(style.position)) style.position = snap_corner(style.position);
        action = HomeAction::SaveSettings{};
    }
    widgets::report("bubble", "camera", layout.min, layout.min + layout.size, true, dragging);
    layout = bubble_layout(r_min, r_size, aspect, style);
    const ImVec2 min = layout.min, max = layout.min + layout.size;
    const float w = layout.size.x, h = layout.size.y, shorter = std::min(w, h);
    // Border and shadow are measured for a bubble 1080 wide. At a width of 270, k is 0.25, so a
    // border of 8 becomes 2 points and the shadow moves down by 2 with a blur of 8.
    const float k = w / 1080.0f;
    const double roundness = style.roundness;
    // `n` stays 0 for all shapes except the squircle, which gets its exponent from the roundness.
    float r = 0, n = 0;
    switch (style.shape) {
        case CameraShape::Circle:
        case CameraShape::Pill: r = shorter / 2; break;
        case CameraShape::Squircle:
            r = shorter / 2;
            n = widgets::squircle_exponent(roundness);
            break;
        // Roundness counts as a share of the shorter side; at the cap of 0.5 the ends are full
        // half circles.
        default: r = shorter * float(std::clamp(roundness, 0.0, 0.5)); break;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (style.shadow) {
        const float dy = std::clamp(std::round(8 * k), -128.0f, 127.0f);
        const float blur = std::trunc(std::clamp(32 * k, 4.0f, 60.0f));
        // The shadow picture has circular corners only, so the squircle is given a radius of 0.3
        // of the shorter side in place of its own outline.
        const float radius = style.shape == CameraShape::Squircle ? 0.3f * shorter : std::min(255.0f, r);
        draw_shadow(dl, {min.x, min.y + dy}, {max.x, max.y + dy}, blur, radius, IM_COL32(0, 0, 0, 115));
    }
    // Capped at half the shorter side, so that the inner rectangle can shrink to nothing but not
    // turn inside out.
    const float b = std::min(std::round(float(style.border) * k), shorter / 2);
    ImVec2 cmin = min, cmax = max;
    float cr = r;
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    // The border is painted as a full shape in its colour and the camera is laid over a smaller
    // one, leaving a ring visible.
    if (b > 0) {
        const auto c = style.border_color;
        const ImU32 col = IM_COL32(c.r(), c.g(), c.b(), 255);
        // The font atlas holds a white pixel. Using it for every point gives a plain colour
        // without changing the texture.
        const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
        fill_outline(dl, widgets::bubble_outline(min, max, r, n), centre, col, [&](ImVec2) { return white; });
        cmin = min + ImVec2(b, b);
        cmax = max - ImVec2(b, b);
        // Reducing the radius by the border width keeps the ring equally thick round the corners.
        cr = std::max(0.0f, r - b);
    }
    // The camera cropped to cover the bubble, mirrored when asked.
    const float cw = cmax.x - cmin.x, ch = cmax.y - cmin.y;
    // Nothing is left to draw when the border fills the whole bubble or no texture is set.
    if (cw > 0 && ch > 0 && cam.texture) {
        const double c_aspect = cam.size.y > 0 ? double(cam.size.x) / double(cam.size.y) : 16.0 / 9.0;
        const double q = double(cw) / double(ch);
        float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
        // A camera wider than the bubble loses its sides, otherwise its top and bottom. A 16:9
        // camera in a square bubble has a span of 0.5625 and shows u from about 0.22 to 0.78.
        if (c_aspect > q) {
            const float span = float(q / c_aspect);
            u0 = 0.5f - span / 2;
            u1 = 0.5f + span / 2;
        } else {
            const float span = float(c_aspect / q);
            v0 = 0.5f - span / 2;
            v1 = 0.5f + span / 2;
        }
        const bool mirror = style.mirror;
        // The picture is drawn with its own texture, so the pop below is needed before other
        // shapes and text go back to the font atlas.
        dl->PushTextureID(cam.texture);
        fill_outline(dl, widgets::bubble_outline(cmin, cmax, cr, n), {(cmin.x + cmax.x) / 2, (cmin.y + cmax.y) / 2},
                     IM_COL32_WHITE, [&](ImVec2 p) {
                         float u = u0 + (p.x - cmin.x) / cw * (u1 - u0);
                         const float v = v0 + (p.y - cmin.y) / ch * (v1 - v0);
                         // The crop is centred on 0.5, so 1 - u mirrors the picture and still
                         // covers the same part of it.
                         if (mirror) u = 1 - u;
                         return ImVec2(u, v);
                     });
        dl->PopTextureID();
    }
    if (dragging) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    else if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // While dragging near a corner, an outline shows where a release would put the bubble. It uses
    // the same test and corner as the release above.
    if (dragging && in_snap_zone(style.position)) {
        const auto corner = snap_corner(style.position);
        // The same formula as in bubble_layout with fractions of 0 or 1, so the outline matches
        // the final place.
        const ImVec2 at = r_min + ImVec2(layout.margin, layout.margin) +
                          ImVec2(float(corner.x) * (layout.free.x - layout.size.x),
                                 float(corner.y) * (layout.free.y - layout.size.y));
        Rgba accent = widgets::accent();
        accent = {uint8_t(accent.r * 0.8f), uint8_t(accent.g * 0.8f), uint8_t(accent.b * 0.8f), 204};
        dl->AddRect(at, at + layout.size, widgets::draw_color(accent), 6, 0, 1.5f);
        widgets::report("snap", "camera", at, at + layout.size);
    }
}

// --- panels ---

void toolbar(Settings& s, Devices& devices, std::span<const ProjectEntry> projects, Thumbs& thumbs,
             const LiveView& live, HomeAction& action) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 min = w->Pos, max = w->Pos + w->Size;
    const float line = widgets::row_height();
    ImGui::SetCursorScreenPos({w->WorkRect.Min.x, min.y + (40 - line) / 2});
    if (auto choice = widgets::logo(true)) {
        switch (*choice) {
            case widgets::LogoChoice::WhatsNew: action = HomeAction::WhatsNew{}; break;
            case widgets::LogoChoice::Feedback: action = HomeAction::Feedback{}; break;
            case widgets::LogoChoice::CheckUpdates: action = HomeAction::CheckUpdates{}; break;
            case widgets::LogoChoice::OpenProjectsFolder: action = HomeAction::OpenProjectsFolder{}; break;
        }
    }
    ImGui::SameLine(0, 0);
    // Chrome starts with an empty action, and it is copied only when something was chosen;
    // otherwise it would erase a choice made in the logo menu.
    Chrome chrome{HomeAction{}, s, devices, projects, thumbs};
    chrome.title_left("New recording", std::nullopt);
    if (!chrome.action.none()) action = chrome.action;
    if (live.preview) {
        ImGui::SameLine(0, 4);
        const float pill_h = 11 + 6;
        ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, min.y + (40 - pill_h) / 2 - 1});
        pill("PREVIEW", badge_fill(), muted_text());
    }
    // Half a point above the lower edge, so that a line one point thick stays wholly inside the
    // panel.
    ImGui::GetWindowDrawList()->AddLine({min.x, max.y - 0.5f}, {max.x, max.y - 0.5f}, widgets::draw_color(hairline()),
                                        1);
    // Last, so that the controls above take the pointer first.
    toolbar_drag(min, max);
}

void controls_bar(Settings& s, const Devices& devices, const LiveView& live, HomeAction& action) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 cmin = w->WorkRect.Min, cmax = w->WorkRect.Max;
    const float mid = (cmin.y + cmax.y) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    // The record button.
    ImGui::SetCursorScreenPos({cmin.x, mid - 22});
    // The click is kept in a variable because the item queries and the tooltip below must follow
    // the button directly.
    const bool clicked = ImGui::InvisibleButton("record", {44, 44});
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 c = ImGui::GetItemRectMin() + ImVec2(22, 22);
    dl->AddCircle(c, 21, widgets::draw_color(hovered ? primary_text() : muted_text()), 48, 3);
    dl->AddCircleFilled(c, 16, widgets::draw_color(kRecordDot), 48);
    widgets::report("record", "Start recording", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    tooltip(fmt::format("Start recording  {}\n{}", record_shortcut_label(s), source_summary(s, devices)));
    if (clicked) action = HomeAction::Record{};
    // From here `x` moves to the right as each part is placed, while the folder button and the
    // text are placed from the right edge.
    float x = ImGui::GetItemRectMax().x + 10;

    // The time placeholder.
    {
        // The braces end the font's scope, so the size of 22 applies to measuring and drawing the
        // time and to nothing after it.
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 22});
        const ImVec2 size = ImGui::CalcTextSize("00:00");
        ImGui::SetCursorScreenPos({x, mid - size.y / 2});
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(dim_text()));
        ImGui::TextUnformatted("00:00");
        ImGui::PopStyleColor();
        x += size.x + 16;
    }

    // The meters, a column centred across the bar.
    {
        // Four points of lead, two rows of 14 and the spacing between them; the lead and first row
        // include what the Dummy below adds.
        const float column_h = 4 + 14 + ImGui::GetStyle().ItemSpacing.y + 14;
        ImGui::SetCursorScreenPos({x, mid - column_h / 2});
        ImGui::BeginGroup();
        // ImGui adds its item spacing after the Dummy, so the height is reduced by it to make the
        // lead four points in total.
        ImGui::Dummy({0, 4 - ImGui::GetStyle().ItemSpacing.y});
        // A sound that is switched off passes no level even if one is still measured, and the
        // meter then shows "off".
        meter("System", s.system_audio ? live.system_level : std::nullopt);
        meter("Mic", s.mic ? live.mic_level : std::nullopt);
        ImGui::EndGroup();
    }

    // From the right: the folder button, then what happens next.
    const char* folder = "Open Folder";
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // A button is as wide as its text plus the padding on both sides. This must be known before
    // drawing to align it to the right edge.
    const float bw = ImGui::CalcTextSize(folder).x + 2 * pad.x;
    ImGui::SetCursorScreenPos({cmax.x - bw, mid - ImGui::GetFrameHeight() / 2});
    if (ImGui::Button(folder)) {
        const fs::path dir = s.projects_dir ? *s.projects_dir : project::projects_dir();
        // The hook may be unset, in which case the click does nothing.
        if (desk().open_folder) desk().open_folder(dir);
    }
    tooltip("Show the projects folder in the file manager");
    // Opened after the button, so that its label keeps the normal font and only the text beside it
    // is smaller.
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 11});
    const std::string text = next_step_text(s);
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    ImGui::SetCursorScreenPos({cmax.x - bw - 8 - ts.x, mid - ts.y / 2});
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(muted_text()));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

void sidebar(Settings& s, Devices& devices, std::span<const ProjectEntry> projects, Thumbs& thumbs,
             const std::optional<std::string>& notice, bool demo_building, HomeAction& action) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 cmin = w->WorkRect.Min, cmax = w->WorkRect.Max;
    ImGui::SetCursorScreenPos(cmin);
    // The scrolling child takes its padding and background from the style, so both are pushed
    // before it opens: no padding, and a clear fill that shows the panel's own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    // The content is 268 points wide; the pointer's wheel scrolls it and a
    // thin bar in the margin shows where it is.
    if (ImGui::BeginChild("sidebar-scroll", {268, std::max(cmax.y - cmin.y, 1.0f)}, false,
                          ImGuiWindowFlags_NoScrollbar)) {
        // Copied only when something was chosen, so an empty result does not wipe out an action
        // set by the toolbar or controls bar.
        if (auto a = record_settings(s, devices, notice); !a.none()) action = a;
        heading("RECENT RECORDINGS");
        const fs::path dir = s.projects_dir ? *s.projects_dir : project::projects_dir();
        // The button stands first in the condition and is therefore drawn even when no hook is
        // set; the hook is then checked before it is called.
        if (ImGui::Button("Open a recording\u2026", {268, 26}) && desk().open_package) desk().open_package(dir);
        if (ImGui::Button("Import a video\u2026", {268, 26}) && desk().import_video) desk().import_video(dir);
        tooltip("Open an MP4 or MOV as a new project, or just drag one in");
        if (demo_building) {
            // Making the demo encodes its movie: the button waits, saying so.
            ImGui::BeginDisabled();
            ImGui::Button("Preparing the demo\u2026", {268, 26});
            ImGui::EndDisabled();
            // Reported with a false flag here, unlike the active button in the other branch.
            widgets::report("button", "Preparing the demo\u2026", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                            false);
        } else {
            if (ImGui::Button("See what it can do\u2026", {268, 26})) action = HomeAction::Demo{};
            widgets::report("button", "See what it can do\u2026", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            tooltip("Open a ready-made demo project showing cards, callouts, masks and captions");
        }
        ImGui::Dummy({0, 4});
        if (auto p = recent_list(projects, thumbs, std::nullopt, 268, 12)) action = HomeAction::Open{*p};
        ImGui::Dummy({0, 8});
    }
    // Both values belong to the current window and must be read before EndChild returns to the
    // panel. EndChild stands outside the condition because ImGui requires it even when BeginChild
    // returns false.
    const float max_scroll = ImGui::GetScrollMaxY(), scroll = ImGui::GetScrollY();
    ImGui::EndChild();
    // The bar goes on the sidebar's own window, under pop-ups and tooltips.
    if (max_scroll > 0) {
        const float view = cmax.y - cmin.y, total = view + max_scroll;
        // The bar takes the visible share of the content. With 600 points in view and 200 more to
        // scroll it is 600 × 600 / 800 = 450 long; the minimum of 24 keeps it visible in long
        // lists.
        const float bar = std::max(view * view / total, 24.0f);
        // The scroll share moves the bar through the space it leaves free: in that example from 0
        // to 150 points, so it ends flush with the bottom.
        const float top = cmin.y + (view - bar) * scroll / max_scroll;
        ImGui::GetWindowDrawList()->AddRectFilled({cmin.x + 268 + 4, top}, {cmin.x + 268 + 7, top + bar},
                                                  widgets::draw_color(dim_text()), 1.5f);
    }
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void canvas(Settings& s, const LiveView& live, HomeAction& action) {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Rounds to steps of 1/32 point, which binary floating point holds exactly, so rounding noise
    // does not alter the size computed from these corners.
    auto grid = [](float v) { return std::round(v * 32) / 32; };
    const ImVec2 min(grid(w->WorkRect.Min.x), grid(w->WorkRect.Min.y));
    const ImVec2 max(grid(w->WorkRect.Max.x), grid(w->WorkRect.Max.y));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, widgets::draw_color(canvas_fill()), 8);
    const float ppp = theme::scale();
    auto px = [](double v) -> uint64_t {
        // Written as a negation so that NaN also gives 0. The cap below keeps each side within 32
        // bits, so the height cannot spill into the width when both are packed.
        if (!(v > 0)) return 0;
        return v >= 4294967295.0 ? 4294967295u : uint64_t(std::floor(v));
    };
    const ImVec2 size = max - min;
    // Width in the upper half, height in the lower: 800 × 500 points at scale 2 are stored as 1600
    // and 1000. This happens before the early return, so the capture side learns the size before
    // the first picture arrives.
    CANVAS_PX = (px(double(size.x) * ppp) << 32) | px(double(size.y) * ppp);

    if (!live.preview) {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 13});
        const std::string text = live.message.value_or("Starting preview\u2026");
        const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
        dl->AddText({(min.x + max.x - ts.x) / 2, (min.y + max.y - ts.y) / 2}, widgets::draw_color(muted_text()),
                    text.c_str());
        return;
    }
    const ImVec2 want = live.preview->size;
    // Starting from 1 means the picture is only made smaller here. A size of 1000 × 500 on a
    // canvas of 800 × 600 gets 0.8 and is shown as 800 × 400.
    float scale = 1;
    if (want.x > 0) scale = std::min(scale, size.x / want.x);
    if (want.y > 0) scale = std::min(scale, size.y / want.y);
    const ImVec2 shown(want.x * scale, want.y * scale);
    // Rounds to whole screen pixels. A picture edge lying between two pixels would be smeared
    // across both.
    auto pixel = [&](float v) { return std::round(v * ppp) / ppp; };
    const ImVec2 r_min(pixel(min.x + (size.x - shown.x) / 2), pixel(min.y + (size.y - shown.y) / 2));
    const ImVec2 r_max(pixel(r_min.x + shown.x), pixel(r_min.y + shown.y));
    dl->AddImageRounded(live.preview->texture, r_min, r_max, {0, 0}, {1, 1}, IM_COL32_WHITE, 6);
    widgets::report("preview", "preview", r_min, r_max);
    if (live.note) {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 13});
        // The 48 points keep the note's box, with its 16 points of inner margin on each side,
        // narrower than the picture. The floor of 1 keeps wrapping on for a tiny picture.
        const float wrap = std::max(r_max.x - r_min.x - 48, 1.0f);
        const ImVec2 ts = ImGui::CalcTextSize(live.note->c_str(), nullptr, false, wrap);
        const ImVec2 box(ts.x + 32, ts.y + 20);
        const ImVec2 bmin((r_min.x + r_max.x - box.x) / 2, (r_min.y + r_max.y - box.y) / 2);
        dl->AddRectFilled(bmin, bmin + box, widgets::draw_color(widgets::black_alpha(150)), 8);
        // Needs the same wrap width as the measurement above, or the text would not fit its box.
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), bmin + ImVec2(16, 10), widgets::draw_color(muted_text()),
                    live.note->c_str(), nullptr, wrap);
    }
    // Drawn last, so the bubble lies over both picture and note. The setting is checked too, since
    // a camera picture can still be present just after the camera was switched off.
    if (live.camera && s.camera) camera_bubble(s, *live.camera, r_min, r_max - r_min, action);
}

}  // namespace

void pill(std::string_view text, Rgba fill, Rgba text_color) {
    theme::FontScope font(theme::semibold(11));
    // The text is a view and need not end in a zero byte, so its end is passed to both measuring
    // and drawing.
    const ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 size(ts.x + 16, ts.y + 6);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Reserves the space in the layout; the shapes below go straight to the draw list and would
    // not move the cursor.
    ImGui::Dummy(size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, p + size, widgets::draw_color(fill), 9);
    dl->AddText(p + ImVec2(8, 3), widgets::draw_color(text_color), text.data(), text.data() + text.size());
    widgets::report("pill", text, p, p + size);
}

float meter_position(float level) {
    // The floor of 0.000001 avoids the logarithm of zero. A level of 1 is 0 dB and gives 1, 0.1 is
    // -20 dB and gives 0.67, and 0.001 is -60 dB and gives 0.
    const float db = 20 * std::log10(std::max(level, 0.000001f));
    return std::clamp((db + 60) / 60, 0.0f, 1.0f);
}

void meter(std::string_view label, std::optional<float> level) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 11});
        const ImVec2 ts = ImGui::CalcTextSize(label.data(), label.data() + label.size());
        dl->AddText({p.x, p.y + (14 - ts.y) / 2}, widgets::draw_color(muted_text()), label.data(),
                    label.data() + label.size());
    }
    // The label has a fixed column of 44 points, so the tracks of both meters start at the same
    // place whatever their labels say.
    const ImVec2 t(p.x + 44 + ImGui::GetStyle().ItemSpacing.x, p.y + 3);
    const ImVec2 t_max(t.x + 180, t.y + 8);
    ImGui::Dummy({44 + ImGui::GetStyle().ItemSpacing.x + 180, 14});
    dl->AddRectFilled(t, t_max, widgets::draw_color(badge_fill()), 3);
    // A level that is missing, infinite or NaN shows "off", while a level of 0 shows an empty
    // track.
    if (level && std::isfinite(*level)) {
        const float v = meter_position(*level);
        auto piece = [&](float from, float to, Rgba col) {
            if (to > from) dl->AddRectFilled({t.x + from * 180, t.y}, {t.x + to * 180, t_max.y}, widgets::draw_color(col), 2);
        };
        if (std::min(v, 0.7f) > 0) piece(0, std::min(v, 0.7f), kGreen);
        // The colours change at 0.7 and 0.9 of the track, which are -18 and -6 dB. A position of
        // 0.8 draws green up to 0.7 and yellow from there to 0.8.
        if (std::min(v, 0.9f) > 0.7f) piece(0.7f, std::min(v, 0.9f), kYellow);
        if (v > 0.9f) piece(0.9f, v, kRed);
    } else {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 9});
        const ImVec2 ts = ImGui::CalcTextSize("off");
        dl->AddText({(t.x + t_max.x - ts.x) / 2, (t.y + t_max.y - ts.y) / 2}, widgets::draw_color(dim_text()), "off");
    }
    widgets::report("meter", label, t, t_max, level.has_value());
}

std::string next_step_text(const Settings& s) {
    std::string what;
    // An area is always announced as still to be drawn, a window only while none is chosen. Just
    // the remaining cases mention the countdown.
    if (s.source == SourceKind::Area) what = "You'll drag to select the area next";
    else if (s.source == SourceKind::Window && !s.window) what = "You'll pick the window on screen next";
    else {
        const char* name = s.source == SourceKind::Display ? "display" : s.source == SourceKind::Window ? "window" : "iphone";
        what = s.countdown ? fmt::format("Record {}  \u00b7  3 s countdown", name) : fmt::format("Record {}", name);
    }
    return fmt::format("{}  \u00b7  {}", what, record_shortcut_label(s));
}

double bubble_aspect(const CameraStyle& style, double camera_w, double camera_h) {
    // These three shapes are as wide as they are high, so the aspect chosen in the style has no
    // effect on them.
    if (style.shape == CameraShape::Circle || style.shape == CameraShape::Square ||
        style.shape == CameraShape::Squircle)
        return 1;
    switch (style.aspect) {
        // A camera height of zero falls back to 16:9 and avoids the division.
        case CameraAspect::Original: return camera_h != 0 ? camera_w / camera_h : 16.0 / 9.0;
        case CameraAspect::Square: return 1;
        case CameraAspect::Vertical: return 0.5625;
        case CameraAspect::Horizontal: return 16.0 / 9.0;
    }
    // Reached only by a value outside the four listed ones.
    return 1;
}

BubbleLayout bubble_layout(ImVec2 r_min, ImVec2 r_size, double aspect, const CameraStyle& style) {
    BubbleLayout l;
    // Example: a picture of 800 × 450 has a margin of 22.5 and a free area of 755 × 405. A square
    // bubble of size 0.2 is 81 × 81, and position 1, 1 puts its corner 696.5 and 346.5 from the
    // picture's corner.
    l.margin = 0.05f * std::min(r_size.x, r_size.y);
    l.free = {r_size.x - 2 * l.margin, r_size.y - 2 * l.margin};
    // NaN passes through std::clamp unchanged, so it is replaced first. Stored sizes outside the
    // range are pulled into 0.02 to 1.
    const float s = float(std::clamp(std::isfinite(style.size) ? style.size : 0.02, 0.02, 1.0));
    const float a = float(aspect > 0 && std::isfinite(aspect) ? aspect : 1.0);
    ImVec2 box;
    // The box is the largest one of this aspect that fits the free area: full height if that area
    // is wider than the aspect, full width otherwise.
    if (l.free.y > 0 && l.free.x / l.free.y > a) box = {l.free.y * a, l.free.y};
    else box = {l.free.x, l.free.x / a};
    l.size = {box.x * s, box.y * s};
    auto clamp01 = [](double v) { return float(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); };
    const float px = clamp01(style.position.x), py = clamp01(style.position.y);
    // The fraction applies to the space left beside the bubble, so 1 puts it against the far
    // margin and not beyond it.
    l.min = {r_min.x + l.margin + px * (l.free.x - l.size.x), r_min.y + l.margin + py * (l.free.y - l.size.y)};
    return l;
}

util::geom::Vec2 bubble_position(const BubbleLayout& l, ImVec2 r_min, ImVec2 corner) {
    // The reverse of the last step in bubble_layout: 674 of 674 points gives 1. The divisor is at
    // least 1, because a bubble as wide as the free area leaves no space to divide by.
    const double x = double(corner.x - r_min.x - l.margin) / std::max(1.0, double(l.free.x - l.size.x));
    const double y = double(corner.y - r_min.y - l.margin) / std::max(1.0, double(l.free.y - l.size.y));
    return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

bool in_snap_zone(util::geom::Vec2 p) {
    auto zone = [](double v) { return v < 0.12 || v > 0.88; };
    // Both directions must be near an end. A bubble at 0.05, 0.5 lies on the edge but at no corner
    // and stays where it was dropped.
    return zone(p.x) && zone(p.y);
}

// Expects a position that passed in_snap_zone: whatever is not below 0.12 goes to 1, so 0.5 would
// jump to the far side.
util::geom::Vec2 snap_corner(util::geom::Vec2 p) { return {p.x < 0.12 ? 0.0 : 1.0, p.y < 0.12 ? 0.0 : 1.0}; }

HomeAction start_view(Settings& settings, Devices& devices, std::span<const ProjectEntry> projects, Thumbs& thumbs,
                      const std::optional<std::string>& notice, const LiveView& live, bool demo_building) {
    HomeAction action;
    // The work area: the window less the shell's banners.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 o = vp->WorkPos, size = vp->WorkSize;
    const float left = theme::FULLSCREEN ? 16 : 88;
    // What remains between the toolbar of 40 and the controls bar of 68, so a height of 800 leaves
    // 692. The floor keeps a very low window from giving a negative size.
    const float middle_h = std::max(size.y - 40 - 68, 0.0f);
    // Toolbar, controls bar, sidebar, then the centre, as the panels stack.
    if (begin_panel("start-toolbar", o, {size.x, 40}, panel_fill(), {left, 0, 12, 0}))
        toolbar(settings, devices, projects, thumbs, live, action);
    // Called whether or not the panel was drawn, as each Begin needs its End.
    ImGui::End();
    if (begin_panel("start-controls", {o.x, o.y + size.y - 68}, {size.x, 68}, panel_fill(), {16, 10, 16, 10}))
        controls_bar(settings, devices, live, action);
    ImGui::End();
    if (begin_panel("start-sidebar", {o.x + size.x - 300, o.y + 40}, {300, middle_h}, sidebar_fill(), {14, 4, 4, 6}))
        sidebar(settings, devices, projects, thumbs, notice, demo_building, action);
    ImGui::End();
    if (begin_panel("start-central", {o.x, o.y + 40}, {std::max(size.x - 300, 0.0f), middle_h}, panel_fill(),
                    {16, 16, 16, 16}))
        canvas(settings, live, action);
    ImGui::End();
    // Holds at most one request per pass. The canvas runs last, so a finished bubble drag takes
    // precedence over the other panels.
    return action;
}

}  // namespace app::home
