/*
 * Draws the panel that edits a project's look: background, watermark, brand, credits, frame,
 * shadow, crop and cards. background_style runs the sections in order on one Style, each writing
 * its edits straight into it. Pictures come in over two steps: a button opens a dialog under a key
 * made from the package path, and a later pass takes the answer, checks that it decodes and copies
 * it into the package. Problems are reported through ed.status and leave the style unchanged. The
 * helpers at the end convert between stored values and what the controls show.
 */
#include "app/inspector/background.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop/desktop.h"
#include "app/inspector/dialog.h"
#include "app/editor/editor.h"
#include "app/inspector/card.h"
#include "app/inspector/layout.h"
#include "app/kit/widgets.h"
#include "app/shell/gui_texture.h"
#include "project/package.h"
#include "project/path_names.h"
#include "render/art.h"
#include "render/image_data.h"

namespace app::inspector {

namespace fs = std::filesystem;
namespace w = app::widgets;
namespace model = project::model;
using model::Color;

namespace {

// The same colours as the "Dusk" preset, and default_background uses the same angle, so switching
// to Gradient shows that swatch as selected.
constexpr Color kGradientFrom = Color::rgba(0xff, 0x78, 0x50), kGradientTo = Color::rgba(0x82, 0x46, 0xdc);

// The first colours must stay distinct, because gradient_swatches finds the current preset by that
// colour alone.
constexpr std::array<GradientPreset, 6> kGradients{{
    {"Dusk", Color::rgba(0xff, 0x78, 0x50), Color::rgba(0x82, 0x46, 0xdc), 135},
    {"Ocean", Color::rgba(0x28, 0xa0, 0xff), Color::rgba(0x14, 0xdc, 0xbe), 120},
    {"Candy", Color::rgba(0xff, 0x6e, 0xc4), Color::rgba(0x78, 0x73, 0xf5), 90},
    {"Forest", Color::rgba(0x1e, 0x78, 0x5a), Color::rgba(0x96, 0xd2, 0x78), 160},
    {"Night", Color::rgba(0x14, 0x18, 0x28), Color::rgba(0x46, 0x3c, 0x78), 180},
    {"Paper", Color::rgba(0xf5, 0xf5, 0xf0), Color::rgba(0xdc, 0xdc, 0xd7), 180},
}};

model::Aspect ratio(uint32_t w, uint32_t h) { return {model::Aspect::Ratio{w, h}}; }

// The combo in frame_section returns an index into this order, and aspect_label searches it for
// the stored value.
const std::array<AspectChoice, 7> kAspects{{
    {"Auto", {model::Aspect::Auto{}}},
    {"Wide 16:9", ratio(16, 9)},
    {"Square 1:1", ratio(1, 1)},
    {"Classic 4:3", ratio(4, 3)},
    {"Vertical 9:16", ratio(9, 16)},
    {"Tall 3:4", ratio(3, 4)},
    {"Portrait 4:5", ratio(4, 5)},
}};

// Thumbnails are rendered at this size and drawn scaled down to kTileSize.
constexpr uint32_t kThumbW = 96, kThumbH = 60;
const ImVec2 kTileSize{52, 34}, kSwatchSize{34, 34};

ImVec2 add(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// A clickable square of a wrapping grid with the selection outline; true
// when clicked. `paint` fills the square.
template <typename Paint>
bool grid_tile(std::string_view name, ImVec2 size, bool current, Paint&& paint) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect bb(p, add(p, size));
    // The id comes from the name and the current id stack, so two tiles in one scope need
    // different names.
    const ImGuiID id = window->GetID(name.data(), name.data() + name.size());
    // Takes up the space before ItemAdd can reject a tile that is scrolled out of view, so the
    // layout and scroll height do not depend on what is visible.
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    const bool clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImDrawList* dl = window->DrawList;
    // Painted before the outline, which would otherwise be covered.
    paint(dl, bb);
    if (current) dl->AddRect(bb.Min, bb.Max, w::draw_color(w::accent()), 6.0f, 0, 2.5f);
    else dl->AddRect(bb.Min, bb.Max, w::draw_color(w::pick(w::white_alpha(22), w::black_alpha(30))), 6.0f, 0, 1.0f);
    w::report("tile", name, bb.Min, bb.Max, true, current);
    return clicked;
}

// The ten wallpaper thumbnails stay as textures of the GUI context once made.
std::optional<ImTextureID> wallpaper_thumbnail(std::string_view id) {
    // The name is the cache key: a hit returns at once, so each wallpaper is rendered only until a
    // texture for it exists. A failure is not stored and is tried again on a later pass.
    const std::string name = fmt::format("wall-{}", id);
    if (auto t = gui::find_texture(name)) return t;
    auto img = render::art::wallpaper(id, kThumbW, kThumbH);
    // The texture upload expects four bytes per pixel, here 96 × 60 × 4 = 23040; an image of
    // another size is refused.
    if (!img || img->pixels.size() != size_t(kThumbW) * kThumbH * 4) return std::nullopt;
    // Wallpapers are opaque, so their premultiplied bytes are straight too.
    auto t = gui::make_texture(name, kThumbW, kThumbH, img->pixels);
    if (!t) return std::nullopt;
    return *t;
}

void wallpaper_grid(model::Style& style) {
    // Points into the style. Choosing a tile assigns the same variant alternative, which writes
    // into the held value, so the pointer stays usable for the remaining tiles.
    const auto* current = std::get_if<model::Background::Wallpaper>(&style.background.v);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6, 6});
    const auto table = render::art::wallpaper_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& row = table[i];
        wrap_before(i, kTileSize.x);
        const auto texture = wallpaper_thumbnail(row.id);
        const bool chosen = grid_tile(row.name, kTileSize, current && current->id == row.id, [&](ImDrawList* dl, const ImRect& bb) {
            // Without a texture the tile keeps its outline and can still be chosen.
            if (texture) dl->AddImageRounded(*texture, bb.Min, bb.Max, {0, 0}, {1, 1}, IM_COL32_WHITE, 6.0f);
        });
        if (chosen) style.background.v = model::Background::Wallpaper{std::string(row.id)};
    }
    ImGui::PopStyleVar();
}

void gradient_swatches(model::Style& style) {
    const auto* current = std::get_if<model::Background::Gradient>(&style.background.v);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {6, 6});
    for (size_t i = 0; i < kGradients.size(); ++i) {
        const auto& g = kGradients[i];
        wrap_before(i, kSwatchSize.x);
        // Highlighted by the first colour alone: the angle may have been changed since.
        const bool highlighted = current && !current->stops.empty() && current->stops.front().color == g.from;
        const bool chosen = grid_tile(g.name, kSwatchSize, highlighted, [&](ImDrawList* dl, const ImRect& bb) {
            const w::Rgba from = w::premultiply(g.from), to = w::premultiply(g.to);
            // The corners run clockwise from the top left, so giving both off-diagonal corners the
            // midpoint colour makes a diagonal blend. The swatch does not show the preset's own
            // angle.
            const ImU32 mid = w::draw_color(w::lerp_color(from, to, 0.5f));
            dl->AddRectFilledMultiColor(bb.Min, bb.Max, w::draw_color(from), mid, w::draw_color(to), mid);
        });
        if (chosen) style.background = gradient_of(g);
    }
    ImGui::PopStyleVar();
}

void background_section(editor::Editor& ed, model::Style& style) {
    // A picture chosen in a dialog opened on an earlier pass (by the kind
    // switch or "Choose image…").
    if (auto path = chosen_image(ed)) style.background.v = model::Background::Image{*path};
    first_section("Background");
    if (style.padding <= 0 && style.device == model::DeviceFrame::None)
        w::caption("Hidden at 0 % padding. Pick a background (or raise Padding) to show it.");
    // A local copy, so choosing Image changes only this variable: the control goes back to the
    // real kind on the next pass unless a picture has arrived.
    BackgroundKind kind = kind_of(style.background);
    if (w::segmented(kind, {{BackgroundKind::Wallpaper, "Wallpaper"},
                            {BackgroundKind::Gradient, "Gradient"},
                            {BackgroundKind::Color, "Color"},
                            {BackgroundKind::Image, "Image"}})) {
        if (kind == BackgroundKind::Image) {
            // The picture arrives on a later pass; until then, and when the
            // choice is cancelled or unusable, the background and its kind stay.
            choose_image(ed);
        } else {
            // Starts the new kind from its defaults; the settings of the previous kind are not
            // kept.
            style.background = default_background(kind);
        }
    }
    space(6);
    auto& v = style.background.v;
    if (std::holds_alternative<model::Background::Wallpaper>(v)) {
        wallpaper_grid(style);
    } else if (auto* g = std::get_if<model::Background::Gradient>(&v)) {
        gradient_swatches(style);
        // The swatches may have replaced the gradient.
        if ((g = std::get_if<model::Background::Gradient>(&v))) {
            w::slider("Angle", g->angle, 0, 360, "°");
            for (size_t i = 0; i < g->stops.size(); ++i) {
                ImGui::PushID(int(i));
                // The first stop is "From" and each later one "To", so the pushed index keeps the
                // ids apart if there are more than two.
                const char* label = i == 0 ? "From" : "To";
                w::row(label, [&] { w::color_edit(g->stops[i].color, label); });
                ImGui::PopID();
            }
        }
    } else if (auto* c = std::get_if<model::Background::Color>(&v)) {
        w::row("Color", [&] { w::color_edit(c->color, "Color"); });
    } else if (std::holds_alternative<model::Background::Image>(v)) {
        if (button("Choose image…")) choose_image(ed);
        ImGui::SameLine();
        if (button("Desktop wallpaper", "Use your current desktop picture")) {
            if (auto path = use_desktop_wallpaper(ed)) v = model::Background::Image{*path};
        }
        // Looked up again because the desktop wallpaper may just have replaced the value.
        if (const auto* img = std::get_if<model::Background::Image>(&v))
            w::caption(file_caption(img->path).value_or("No image"));
    }
    // Read again from the style, since the controls above may have switched the kind. Blur is
    // offered only for the picture kinds.
    const BackgroundKind now = kind_of(style.background);
    if (now == BackgroundKind::Wallpaper || now == BackgroundKind::Image)
        w::slider("Blur", style.background_blur, 0, 60, " px");
}

void brand_section(editor::Editor& ed, model::Style& style) {
    next_section("Brand");
    // Taken before the controls are drawn, so the caption and the "Remove" button already reflect
    // a new logo on this pass.
    if (auto path = chosen_logo(ed)) style.brand.logo = *path;
    ImGui::TextUnformatted("Brand kit");
    if (button("Choose logo…")) choose_logo(ed);
    if (style.brand.logo) {
        ImGui::SameLine();
        if (button("Remove")) style.brand.logo.reset();
    }
    if (style.brand.logo) w::caption(file_caption(*style.brand.logo).value_or(""));
    else w::caption("No logo yet: the tansel stands in for it.");
    w::row("Accent", [&] { w::color_edit(style.brand.color, "Accent"); });
    w::row("Credit background", [&] { w::color_edit(style.brand.background, "Credit background"); });
    w::caption("Your logo replaces the tansel on the end credit and the corner mark.");
}

void frame_section(model::Style& style) {
    next_section("Frame");
    w::slider("Padding", style.padding, 0, 40, "%");
    w::row("Device", [&] {
        w::segmented(style.device, {{model::DeviceFrame::None, "None"},
                                    {model::DeviceFrame::Laptop, "Laptop"},
                                    {model::DeviceFrame::Phone, "Phone"},
                                    {model::DeviceFrame::Tablet, "Tablet"}});
    });
    // Corner rounding is offered only without a device frame. The stored radius is left alone and
    // returns when the device is set back to None.
    if (style.device == model::DeviceFrame::None) w::slider("Roundness", style.corner_radius, 0, 60, " px");
    w::slider("Inset", style.inset.padding, 0, 60, " px");
    if (style.inset.padding > 0) {
        w::row("Inset color", [&] { w::color_edit(style.inset.color, "Inset color"); });
        w::slider("Inset opacity", style.inset.alpha, 0, 1);
    }
    w::row("Aspect ratio", [&] {
        std::vector<std::string> labels;
        for (const auto& a : kAspects) labels.emplace_back(a.label);
        // The labels are built in the order of kAspects, so the chosen index selects the matching
        // entry. A stored ratio outside the list shows as "Custom" and stays until another is
        // chosen.
        if (auto chosen = w::combo("aspect", aspect_label(style.aspect), labels)) style.aspect = kAspects[*chosen].aspect;
    });
    if (std::holds_alternative<model::Aspect::Ratio>(style.aspect.v)) {
        w::toggle_row("Follow the action", style.auto_reframe);
        w::caption("Keeps the click or zoom target centred in the new shape instead of the middle of the recording.");
    }
}

void crop_section(model::Style& style) {
    next_section("Crop");
    // The crop is stored as a rect in fractions of the picture, but edited as the share cut from
    // each side.
    CropSides sides = crop_sides(style.crop);
    bool changed = false;
    changed |= w::slider("Left", sides.left, 0, 0.45);
    changed |= w::slider("Right", sides.right, 0, 0.45);
    changed |= w::slider("Top", sides.top, 0, 0.45);
    changed |= w::slider("Bottom", sides.bottom, 0, 0.45);
    // Written back only after an edit, so merely showing the panel does not pass the stored crop
    // through the conversion, where rounding or the minimum size could alter it.
    if (changed) style.crop = crop_from_sides(sides);
    if (button("Reset crop")) style.crop = {0, 0, 1, 1};
}

// The keys of this panel's dialogs; the package in them keeps an answer
// from landing in another project.
std::string image_key(const editor::Editor& ed) { return "background-image:" + ed.package.string(); }
std::string logo_key(const editor::Editor& ed) { return "logo:" + ed.package.string(); }

// The file the user picked, decoded to make sure it is a usable picture and
// copied into the package's assets under `prefix`.
std::optional<std::string> import_picture(editor::Editor& ed, const fs::path& file, std::string_view prefix,
                                          std::string_view what) {
    // The decoded picture is dropped; decoding only serves as the check before anything is copied.
    // `prefix` goes to the package import, while `what` appears only in the messages.
    auto decoded = render::Image::from_png(file);
    if (!decoded) {
        ed.status = fmt::format("Couldn't use that {}: {}", what, decoded.error().message());
        return std::nullopt;
    }
    auto copied = project::Package(ed.package).import_asset(file, prefix);
    if (!copied) {
        ed.status = fmt::format("Couldn't use that {}: {}", what, copied.error().message());
        return std::nullopt;
    }
    return *copied;
}

}  // namespace

// Relies on BackgroundKind listing its values in the same order as the variant's alternatives;
// reordering either one breaks this cast.
BackgroundKind kind_of(const model::Background& background) {
    return static_cast<BackgroundKind>(background.v.index());
}

model::Background default_background(BackgroundKind kind) {
    switch (kind) {
        case BackgroundKind::Gradient:
            return {model::Background::Gradient{135, {{kGradientFrom, 0.0}, {kGradientTo, 1.0}}}};
        case BackgroundKind::Color:
            return {model::Background::Color{Color::rgba(0x34, 0x78, 0xf6)}};
        // An Image has no default picture, so it falls back to the default wallpaper along with
        // Wallpaper itself.
        case BackgroundKind::Wallpaper:
        case BackgroundKind::Image:
            break;
    }
    return {model::Background::Wallpaper{"aurora"}};
}

// The span views a static table, so it stays valid for the whole run; aspect_choices does the
// same.
std::span<const GradientPreset> gradient_presets() { return kGradients; }

model::Background gradient_of(const GradientPreset& preset) {
    return {model::Background::Gradient{preset.angle, {{preset.from, 0.0}, {preset.to, 1.0}}}};
}

std::span<const AspectChoice> aspect_choices() { return kAspects; }

std::string_view aspect_label(const model::Aspect& aspect) {
    for (const auto& a : kAspects)
        if (a.aspect == aspect) return a.label;
    return "Custom";
}

// A crop of x 0.1, y 0.2, w 0.6, h 0.5 gives left 0.1, right 0.3, top 0.2 and bottom 0.3.
CropSides crop_sides(const util::geom::Rect& crop) {
    return {crop.x, 1 - crop.x - crop.w, crop.y, 1 - crop.y - crop.h};
}

util::geom::Rect crop_from_sides(const CropSides& s) {
    return {s.left, s.top, std::max(1 - s.left - s.right, 0.1), std::max(1 - s.top - s.bottom, 0.1)};
}

// None when the path has no file name, so the caller can choose its own text. Bytes that are not
// valid UTF-8 are replaced for display.
std::optional<std::string> file_caption(std::string_view path) {
    auto name = project::file_name(fs::path(std::string(path)));
    if (!name) return std::nullopt;
    return project::utf8_lossy(*name);
}

void background(editor::Editor& ed, model::Project& work) { background_style(ed, work.style); }

void background_style(editor::Editor& ed, model::Style& style) {
    // The style as it came in: the reveal step compares the edits with it.
    const model::Style before = style;
    ImGui::PushID("background-panel");
    background_section(ed, style);

    next_section("Watermark");
    w::toggle_row("Tansel mark", style.watermark);
    w::caption("Shown in the bottom-left corner of the export.");

    brand_section(ed, style);

    next_section("End credit");
    w::toggle_row("Made in Vellamor", style.credit);
    // Stored in milliseconds, so the range is 2 to 6 seconds.
    if (style.credit) w::slider("Length", style.credit_ms, 2000, 6000, " ms");
    w::caption("A dark card at the end where the tansel spins and the words appear.");

    frame_section(style);

    next_section("Shadow");
    // "Angle" and "Blur" are also slider labels in the background section; without a scope of
    // their own the ids would clash.
    ImGui::PushID("shadow");
    w::slider("Intensity", style.shadow.intensity, 0, 1);
    w::slider("Angle", style.shadow.angle, 0, 360, "°");
    w::slider("Distance", style.shadow.distance, 0, 100, " px");
    w::slider("Blur", style.shadow.blur, 0, 100, " px");
    ImGui::PopID();

    // A background, blur or shadow edit at 0 % padding would stay invisible.
    if (style.reveal_background(before))
        ed.status = fmt::format("Padding was 0 %, which hides the background, so it's now {} %.", style.padding);

    crop_section(style);

    next_section("Intro & outro cards");
    card_editor("Intro card", style.intro, "Plays before the recording, drawn on your background.");
    space(6);
    card_editor("Outro card", style.outro, "Plays after the recording. Good for a link or a thanks.");
    ImGui::PopID();
}

// Only opens the dialog. The answer arrives under the same key and is collected by chosen_image on
// a later pass; the logo pair below works the same way.
bool choose_image(editor::Editor& ed) {
    return dialog::open_file(image_key(ed), "Choose a background image", "Images", {"*.png", "*.jpg", "*.jpeg"});
}

std::optional<std::string> chosen_image(editor::Editor& ed) {
    auto answer = dialog::take(image_key(ed));
    // No answer yet and an answer without a file both end here, with no message and no change.
    if (!answer || !*answer) return std::nullopt;
    return import_picture(ed, **answer, "background", "image");
}

bool choose_logo(editor::Editor& ed) {
    return dialog::open_file(logo_key(ed), "Choose a logo", "Image",
                             {"*.png", "*.jpg", "*.jpeg", "*.tiff", "*.webp"});
}

std::optional<std::string> chosen_logo(editor::Editor& ed) {
    auto answer = dialog::take(logo_key(ed));
    if (!answer || !*answer) return std::nullopt;
    // Decoded first: a file the renderer cannot read would leave the logo silently missing.
    return import_picture(ed, **answer, "logo", "logo");
}

// Saves the desktop picture into a temporary folder, then imports it into the package. The
// returned path is the package's copy, which is why the folder can be removed before returning.
std::optional<std::string> use_desktop_wallpaper(editor::Editor& ed) {
    // A private folder of our own, not a predictable name in the shared
    // temporary folder that someone else could have placed first.
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    std::string templ = ((ec ? fs::path("/tmp") : tmp) / "vellamor-wallpaper-XXXXXX").string();
    // mkdtemp replaces the X characters in `templ` itself, so the string holds the real folder
    // name only after this call.
    if (!::mkdtemp(templ.data())) {
        ed.status = fmt::format("Couldn't use the desktop wallpaper: {}", std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
    }
    const fs::path folder = templ;
    const fs::path file = folder / fmt::format("vellamor-wallpaper-{}.png", ::getpid());
    std::optional<std::string> out;
    // Each step runs only if the one before it worked, and either failure leaves `out` empty. All
    // three outcomes continue to the cleanup below.
    if (auto saved = desktop::save_desktop_wallpaper(file); !saved) {
        ed.status = fmt::format("Couldn't use the desktop wallpaper: {}", saved.error().message());
    } else if (auto copied = project::Package(ed.package).import_asset(file, "wallpaper"); !copied) {
        ed.status = fmt::format("Couldn't use the desktop wallpaper: {}", copied.error().message());
    } else {
        out = *copied;
    }
    fs::remove_all(folder, ec);  // failures to clean up are of no consequence
    return out;
}

}  // namespace app::inspector
