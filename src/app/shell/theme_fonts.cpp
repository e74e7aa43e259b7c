// The fonts of a GUI context: Inter in three weights from the executable,
// with DejaVu Sans and Symbola (monochrome symbols) filling the characters
// Inter lacks, and DejaVu Sans Mono (with Inter behind it) for monospace.
// Glyphs are rasterised at the window's pixel scale; the context draws in
// points (io.FontGlobalScale = 1 / scale).
#include <algorithm>
#include <cmath>
#include <map>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/gui.h"
#include "app/shell/theme.h"
#include "app/shell/theme_context.h"
#include "fonts/fonts.h"

namespace app::theme {

namespace detail {

ContextInfo* context_info() {
    if (!ImGui::GetCurrentContext()) return nullptr;
    return static_cast<ContextInfo*>(ImGui::GetIO().UserData);
}

ContextInfo* ensure_context_info() {
    ImGuiIO& io = ImGui::GetIO();
    if (!io.UserData) io.UserData = new ContextInfo();
    return static_cast<ContextInfo*>(io.UserData);
}

void drop_context_info() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    delete static_cast<ContextInfo*>(io.UserData);
    io.UserData = nullptr;
}

}  // namespace detail

namespace {

// A font file of the system, read once and kept for the process (the atlases
// refer to the bytes). Empty when the file is missing.
const std::vector<char>& system_font(const char* const* candidates) {
    static std::map<const char* const*, std::vector<char>> cache;
    auto it = cache.find(candidates);
    if (it != cache.end()) return it->second;
    std::vector<char> bytes;
    for (const char* const* p = candidates; *p && bytes.empty(); ++p) {
        std::ifstream f(*p, std::ios::binary);
        if (f) bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return cache.emplace(candidates, std::move(bytes)).first->second;
}

constexpr const char* kDejaVuSans[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", nullptr};
constexpr const char* kDejaVuMono[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", nullptr};
constexpr const char* kSymbola[] = {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                                    "/usr/share/fonts/truetype/symbola/Symbola.ttf", nullptr};

// Latin, punctuation (• … › —), arrows (↩ ⇧), technical symbols (⌃ ⌥ ⌘ ⎋),
// geometric shapes, the scissors and check marks, and the wave arrow of
// eased clips (⤳).
constexpr ImWchar kRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122, 0x2122, 0x2190, 0x21FF,
                               0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2702, 0x2702, 0x2713, 0x2718, 0x2933, 0x2933, 0};
// The same with the symbols and dingbats that stand in for emoji (the GUI
// toolkit keeps characters to the Basic Multilingual Plane), for body text.
constexpr ImWchar kWideRanges[] = {0x0020, 0x017F, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2122, 0x2122, 0x2190, 0x21FF,
                                   0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2600, 0x27BF, 0x2933, 0x2933, 0};

std::pair<Family, int> key_of(Family f, float size) { return {f, int(std::lround(size * 100))}; }

void merge(ImFontAtlas* atlas, const std::vector<char>& data, float px, const ImWchar* ranges, int oversample) {
    if (data.empty()) return;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.MergeMode = true;
    cfg.OversampleH = oversample;
    cfg.OversampleV = 1;
    atlas->AddFontFromMemoryTTF(const_cast<char*>(data.data()), int(data.size()), px, &cfg, ranges);
}

ImFont* add_font(detail::ContextInfo& info, Family family, float size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const float px = size * info.scale;
    const int oversample = info.scale >= 2 ? 1 : 2;
    const ImWchar* ranges = family == Family::Regular ? kWideRanges : kRanges;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.OversampleH = oversample;
    cfg.OversampleV = 1;
    ImFont* font = nullptr;
    auto inter = [](Family f) {
        return fonts::data(f == Family::Medium ? fonts::Weight::Medium
                           : f == Family::SemiBold ? fonts::Weight::SemiBold
                                                   : fonts::Weight::Regular);
    };
    const auto& mono = system_font(kDejaVuMono);
    if (family == Family::Mono && !mono.empty()) {
        font = atlas->AddFontFromMemoryTTF(const_cast<char*>(mono.data()), int(mono.size()), px, &cfg, ranges);
        auto in = inter(Family::Regular);
        ImFontConfig m;
        m.FontDataOwnedByAtlas = false;
        m.MergeMode = true;
        m.OversampleH = oversample;
        m.OversampleV = 1;
        atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(in.data()), int(in.size()), px, &m, ranges);
    } else {
        auto in = inter(family);
        font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(in.data()), int(in.size()), px, &cfg, ranges);
    }
    merge(atlas, system_font(kDejaVuSans), px, ranges, oversample);
    merge(atlas, system_font(kSymbola), px, ranges, oversample);
    info.fonts[key_of(family, size)] = font;
    return font;
}

// The sizes every context starts with: the five text styles and the sizes
// the shell's own sheets use.
constexpr std::pair<Family, float> kBaked[] = {
    {Family::Regular, 13}, {Family::Regular, 11},  {Family::SemiBold, 13}, {Family::Mono, 12},
    {Family::SemiBold, 12}, {Family::SemiBold, 15}, {Family::Regular, 16}, {Family::Medium, 13},
};

}  // namespace

void install_fonts(float pixels_per_point) {
    auto* info = detail::ensure_context_info();
    info->scale = pixels_per_point;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    info->fonts.clear();
    info->wanted.clear();
    for (auto [family, size] : kBaked) add_font(*info, family, size);
    io.FontDefault = info->fonts[key_of(Family::Regular, 13)];
    io.FontGlobalScale = 1.0f / pixels_per_point;
    io.Fonts->Build();
    info->fonts_scale = pixels_per_point;
}

bool prepare_fonts() {
    auto* info = detail::context_info();
    if (!info || info->wanted.empty()) return false;
    for (auto [family, hundredths] : info->wanted)
        if (!info->fonts.count({family, hundredths})) add_font(*info, family, float(hundredths) / 100.0f);
    info->wanted.clear();
    ImGui::GetIO().Fonts->Build();
    return true;
}

FontScope::FontScope(FontChoice choice) {
    auto* info = detail::context_info();
    if (!info || info->fonts.empty()) return;
    const auto key = key_of(choice.family, choice.size);
    auto it = info->fonts.find(key);
    if (it != info->fonts.end()) {
        font_ = it->second;
        old_scale_ = font_->Scale;
        font_->Scale = 1;
    } else {
        // Scale the nearest baked size of the family for now; bake it next
        // frame, which is asked for here: a window that would otherwise go
        // idle would keep the stand-in's slightly different layout.
        if (std::find(info->wanted.begin(), info->wanted.end(), key) == info->wanted.end()) info->wanted.push_back(key);
        gui::request_repaint(0);
        ImFont* best = nullptr;
        int best_diff = 0;
        for (auto& [k, f] : info->fonts) {
            if (k.first != choice.family) continue;
            const int diff = std::abs(k.second - key.second);
            if (!best || diff < best_diff) best = f, best_diff = diff;
        }
        if (!best) best = ImGui::GetIO().FontDefault;
        font_ = best;
        old_scale_ = font_->Scale;
        font_->Scale = choice.size * info->scale / font_->FontSize;
    }
    ImGui::PushFont(font_);
}

FontScope::~FontScope() {
    if (!font_) return;
    font_->Scale = old_scale_;
    ImGui::PopFont();
}

}  // namespace app::theme
