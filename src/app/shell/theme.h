// One look for every window: the embedded Inter typeface (with DejaVu Sans
// and Symbola for the symbols Inter lacks), the program's text sizes and
// spacing, a dark and a light colour scheme, and the desktop's accent colour.
// Each window has its own GUI context; `apply` gives a context the theme.
// Everything here runs on the main thread (the snapshot harness's thread).
//
// Dear ImGui 1.86 draws no shadows, circles for slider handles or floating
// scroll bars: the nearest settings stand in (noted where they are set).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace app::theme {

// The accent colour as 0xRRGGBBAA (initially blue). Readers use red, green
// and blue with alpha 255. Written by start-up and on focus (appearance
// re-read), read by every view each frame.
inline std::atomic<uint32_t> ACCENT{0x007AFFFF};
// The main window is full screen (_NET_WM_STATE_FULLSCREEN), and the id of
// the display it fills (0 when not full screen). Refreshed before each frame
// of the main window.
inline std::atomic<bool> FULLSCREEN{false};
inline std::atomic<uint32_t> FULLSCREEN_DISPLAY{0};

// The accent as an opaque ImGui colour.
ImU32 accent();

// The thirteen interface colours (straight alpha, as ImGui wants them).
struct Palette {
    ImU32 background, sidebar, panel, control, hairline, field, text, muted, faint, separator, hover, pressed, window;
};
const Palette& palette(bool dark);
// The palette of the GUI context being drawn (its dark flag).
const Palette& palette();

// Whether the current GUI context uses the dark scheme.
bool dark();
// The current context's pixels per point.
float scale();

// Reading the desktop's settings (gsettings, at most 2 s each, never through
// a shell). A missing key or a failing tool gives the default.
struct Appearance {
    uint32_t accent = 0x007AFFFF;
    bool dark = false;           // color-scheme "prefer-dark"
    bool reduce_motion = false;  // enable-animations false
};
Appearance read_appearance();

// The accent of GNOME's accent-color value ("blue", "slate", …; quotes and
// blanks around it are ignored); unknown or missing values give blue.
uint32_t accent_from_name(std::string_view value);
// `system_accent`: the desktop's accent colour (read_appearance().accent).
uint32_t system_accent();

// A premultiplied overlay (alpha a) laid over an opaque base, as the hover
// and pressed fills are computed.
ImU32 overlay_on(ImU32 base, std::array<uint8_t, 4> premultiplied);

// Sets the style to the program's dark or light scheme (everything not named
// keeps ImGui's own preset for that scheme). Sizes are in points.
void style_for(ImGuiStyle& style, bool dark);

// Font families and the text styles built from them.
enum class Family : uint8_t { Regular, Medium, SemiBold, Mono };
enum class TextStyle : uint8_t { Small, Body, Button, Heading, Monospace };

struct FontChoice {
    Family family = Family::Regular;
    float size = 13;  // points
};
FontChoice text_style(TextStyle style);
// The named family "semibold" at `size` points.
inline FontChoice semibold(float size) { return {Family::SemiBold, size}; }

// Pushes a font for the current GUI context for the scope's lifetime. A size
// that is not baked yet is drawn by scaling the nearest baked size for this
// frame and baked before the next one.
class FontScope {
public:
    explicit FontScope(FontChoice choice);
    explicit FontScope(TextStyle style) : FontScope(text_style(style)) {}
    ~FontScope();
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    ImFont* font_ = nullptr;
    float old_scale_ = 1;
};

// Registers the font data and families in the current GUI context at
// `pixels_per_point` (glyphs are rasterised at full resolution and the
// context draws in points).
void install_fonts(float pixels_per_point);

// Installs fonts and the dark or light scheme in the current GUI context.
// The context remembers both flags (dark(), scale()).
void apply(bool dark, float pixels_per_point);

// Before a GUI pass: bakes the font sizes that the previous pass asked for.
// True when the font atlas changed (its texture must be uploaded again).
bool prepare_fonts();

// Forgets what `apply` stored for the current context (before it is destroyed).
void release();

}  // namespace app::theme
