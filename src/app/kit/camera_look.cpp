/*
 * Draws the controls for the camera bubble's look and computes the outlines of its shapes.
 * camera_look edits the style in place and reports whether it differs from the copy taken at the
 * start. The outline code has two forms, rounded corners and a superellipse, and the shape tiles
 * draw their glyphs with it using the style's current roundness, so they follow the slider.
 * Positions and sizes are stored as fractions; percentages exist only while a slider is drawn.
 */
#include "app/kit/camera_look.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"

namespace app::widgets {

namespace {

using project::model::CameraShape;
using project::model::CameraStyle;

constexpr float kPi = std::numbers::pi_v<float>;

// The name is also the tile's ImGui id, so it must be unique within the row.
struct Tile {
    CameraShape shape;
    const char* name;
};
constexpr Tile kTiles[] = {{CameraShape::Circle, "Circle"},
                           {CameraShape::Rounded, "Rounded"},
                           {CameraShape::Square, "Square"},
                           {CameraShape::Pill, "Pill"},
                           {CameraShape::Squircle, "Squircle"}};

float sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// The outline without repeated points: where round corners meet (a circle,
// a pill) they share an end, and a thick polyline would spike there.
std::vector<ImVec2> without_repeats(const std::vector<ImVec2>& points) {
    // Keeps the first point of each run closer than 0.01 px, then trims the end where it meets the
    // start, because the polyline is drawn closed. A circle's 68 points become 64; a square with
    // no rounding, whose corners are 17 equal points each, becomes 4.
    std::vector<ImVec2> out;
    auto same = [](ImVec2 a, ImVec2 b) { return std::abs(a.x - b.x) < 0.01f && std::abs(a.y - b.y) < 0.01f; };
    for (ImVec2 p : points)
        if (out.empty() || !same(out.back(), p)) out.push_back(p);
    while (out.size() > 1 && same(out.front(), out.back())) out.pop_back();
    return out;
}

// The glyph of a shape drawn in a tile centred at c.
std::vector<ImVec2> glyph(CameraShape shape, ImVec2 c, double roundness) {
    // Rounded and Pill get a 22 × 13 glyph, which sets them apart from Square and Circle at 16 ×
    // 16.
    const bool wide = shape == CameraShape::Rounded || shape == CameraShape::Pill;
    const ImVec2 half = wide ? ImVec2(11, 6.5f) : ImVec2(8, 8);
    const ImVec2 min(c.x - half.x, c.y - half.y), max(c.x + half.x, c.y + half.y);
    // The full shorter side; half of it is the largest possible radius, giving the circle its
    // shape and the pill its round ends.
    const float side = std::min(half.x, half.y) * 2;
    switch (shape) {
        case CameraShape::Circle:
        case CameraShape::Pill: return bubble_outline(min, max, side / 2, 0);
        case CameraShape::Squircle: return bubble_outline(min, max, side / 2, squircle_exponent(roundness));
        case CameraShape::Rounded:
        case CameraShape::Square:
            return bubble_outline(min, max, side * float(std::clamp(roundness, 0.0, 0.5)), 0);
    }
    return {};
}

// One tile of the shape row; true when clicked.
bool shape_tile(const Tile& tile, float width, bool current, double roundness) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect bb(p, {p.x + width, p.y + 30});
    const ImGuiID id = window->GetID(tile.name);
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    if (hovered) show_tooltip(tile.name);
    ImDrawList* dl = window->DrawList;
    // The current tile is tested first, so hovering doesn't change its accent fill.
    const Rgba fill = current   ? accent()
                      : hovered ? pick(white_alpha(16), black_alpha(12))
                                : pick(opaque(58, 58, 60), opaque(255, 255, 255));
    dl->AddRectFilled(bb.Min, bb.Max, draw_color(fill), 6.0f);
    const auto outline = without_repeats(glyph(tile.shape, bb.GetCenter(), roundness));
    const Rgba ink = current ? opaque(255, 255, 255) : pick(opaque(236, 236, 238), opaque(29, 29, 31));
    dl->AddPolyline(outline.data(), int(outline.size()), draw_color(ink), ImDrawFlags_Closed, 1.5f);
    report("tile", tile.name, bb.Min, bb.Max, true, current);
    return clicked;
}

// A row whose slider shows value × scale as a whole percentage.
void percent_row(const char* label, double& value, double lo, double hi, double scale, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    row(label, [&] {
        // The slider works on the scaled copy: a size of 0.35 shows as 35 with scale 100, and a
        // roundness of 0.5 as 100 with scale 200. The stored value is replaced only when the
        // slider reports a change.
        double shown = value * scale;
        if (slider_control(label, shown, lo * scale, hi * scale, " %", 0)) value = shown / scale;
    });
    ImGui::EndDisabled();
}

// x and y are the style position that the button sets: 0 is left or top, 1 is right or bottom.
struct Corner {
    const char* glyph;
    const char* hover;
    double x, y;
};
constexpr Corner kCorners[] = {
    {"↖", "Top left", 0, 0}, {"↗", "Top right", 1, 0}, {"↙", "Bottom left", 0, 1}, {"↘", "Bottom right", 1, 1}};

}  // namespace

std::vector<ImVec2> bubble_outline(ImVec2 min, ImVec2 max, float radius, float n) {
    const float cx = (min.x + max.x) * 0.5f, cy = (min.y + max.y) * 0.5f;
    const float hw = (max.x - min.x) * 0.5f, hh = (max.y - min.y) * 0.5f;
    std::vector<ImVec2> out;
    // With a positive n the radius is ignored and the outline is a superellipse: 2 gives an
    // ellipse, and larger values push the curve towards the rectangle's corners.
    if (n > 0) {
        out.reserve(128);
        for (int i = 0; i < 128; ++i) {
            const float th = 2 * kPi * float(i) / 128.0f;
            const float c = std::cos(th), s = std::sin(th);
            // The power is taken of the absolute value and the sign put back afterwards, since a
            // negative base with a fractional exponent gives NaN.
            out.push_back({cx + hw * sign(c) * std::pow(std::abs(c), 2 / n),
                           cy + hh * sign(s) * std::pow(std::abs(s), 2 / n)});
        }
        return out;
    }
    const float limit = std::min(hw, hh);
    // A reversed rectangle makes the limit negative, and std::clamp requires its lower bound not
    // to exceed the upper one, so that case takes radius 0 without calling it.
    const float r = limit <= 0 ? 0.0f : std::clamp(radius, 0.0f, limit);
    // Centres of the corner arcs with their starting angles, clockwise on screen from the top
    // right, as y grows downwards. Each arc begins on the side where the previous one ended, so
    // joining the points draws the straight sides too.
    const struct {
        float x, y, a0;
    } corners[] = {{cx + hw - r, cy - hh + r, -kPi / 2},
                   {cx + hw - r, cy + hh - r, 0},
                   {cx - hw + r, cy + hh - r, kPi / 2},
                   {cx - hw + r, cy - hh + r, kPi}};
    // Four corners of 17 points, both ends of each quarter turn included.
    out.reserve(68);
    for (const auto& k : corners)
        for (int i = 0; i <= 16; ++i) {
            const float a = k.a0 + (kPi / 2) * float(i) / 16.0f;
            out.push_back({k.x + r * std::cos(a), k.y + r * std::sin(a)});
        }
    return out;
}

float squircle_exponent(double roundness) {
    // Full roundness, 0.5, gives k = 0 and exponent 2, an ellipse; 0.25 gives 0.5 and 4; 0 gives 1
    // and 10, nearly a rectangle. The clamp keeps the exponent between 2 and 10.
    const double k = 1.0 - std::clamp(2.0 * roundness, 0.0, 1.0);
    return float(2.0 + 8.0 * k * k);
}

bool camera_look(CameraStyle& style) {
    const CameraStyle before = style;
    ImGui::PushID("camera-look");

    // 1. Shape tiles.
    const float width = std::max(30.0f, (ImGui::GetContentRegionAvail().x - 16) / 5);
    // The tile width above allows 16 px for four gaps of 4 between five tiles, so this spacing and
    // the number of tiles must stay in step with it. In 266 px each tile is 50 wide; below 166 px
    // they stay at 30 and the row runs over.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
    for (size_t i = 0; i < std::size(kTiles); ++i) {
        if (i > 0) ImGui::SameLine();
        if (shape_tile(kTiles[i], width, style.shape == kTiles[i].shape, style.roundness)) style.shape = kTiles[i].shape;
    }
    ImGui::PopStyleVar();
    ImGui::Dummy({0, 4});

    // 3, 4. Size and roundness.
    percent_row("Size", style.size, 0.1, 0.8, 100, true);
    // The same three shapes whose glyphs use the roundness. For Circle and Pill the slider is
    // disabled but the value is kept.
    const bool rounds = style.shape == CameraShape::Rounded || style.shape == CameraShape::Square ||
                        style.shape == CameraShape::Squircle;
    percent_row("Roundness", style.roundness, 0, 0.5, 200, rounds);

    // 5. Border: the swatch at the right edge, the width slider left of it.
    row("Border", [&] {
        // A border without width has no visible colour to choose. The swatch comes first because
        // the row fills from the right edge.
        ImGui::BeginDisabled(!(style.border > 0));
        color_edit(style.border_color, "border-colour");
        ImGui::EndDisabled();
        slider_control("border", style.border, 0, 20, " px", 0);
    });

    // 6. Corner buttons, reading ↖ ↗ ↙ ↘ from left to right.
    row("Position", [&] {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(3, ImGui::GetStyle().ItemSpacing.y));
        // Walks the list backwards because the first button drawn takes the rightmost place. The
        // index is signed so that the loop can end below 0.
        for (int i = int(std::size(kCorners)) - 1; i >= 0; --i) {
            const Corner& k = kCorners[i];
            // Exact comparison works because the buttons store these same 0 and 1 values; a
            // position elsewhere selects none.
            const bool selected = style.position.x == k.x && style.position.y == k.y;
            if (choice(k.glyph, selected, {26, 22})) style.position = {k.x, k.y};
            if (ImGui::IsItemHovered()) show_tooltip(k.hover);
        }
        ImGui::PopStyleVar();
    });

    // 7. Shadow and mirror.
    toggle_row("Shadow", style.shadow);
    toggle_row("Mirror", style.mirror);
    ImGui::PopID();
    // Compares the values, so clicking the shape that is already current reports no change.
    return !(style == before);
}

}  // namespace app::widgets
