#include "app/shell/gui.h"

#include <GLES3/gl3.h>

#include <imgui_internal.h>

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <cfloat>
#include <cmath>

#include "app/kit/context.h"
#include "app/shell/theme.h"

namespace app::gui {

namespace {

std::optional<double> g_repaint;  // main thread: the current pass's earliest request

// Bakes newly asked-for font sizes and hands the new atlas to the renderer.
void refresh_fonts() {
    if (theme::prepare_fonts()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
}

// Whether the content a window measured in this frame differs from the
// measure it was sized by (that of the frame before).
bool content_changed(const ImGuiWindow& w) {
    const float x = IM_FLOOR(ImMax(w.DC.CursorMaxPos.x, w.DC.IdealMaxPos.x) - w.DC.CursorStartPos.x);
    const float y = IM_FLOOR(ImMax(w.DC.CursorMaxPos.y, w.DC.IdealMaxPos.y) - w.DC.CursorStartPos.y);
    return std::abs(x - w.ContentSizeIdeal.x) > 0.5f || std::abs(y - w.ContentSizeIdeal.y) > 0.5f;
}

bool took_input(const ImGuiIO& io) {
    for (int i = 0; i < IM_ARRAYSIZE(io.MouseDown); ++i)
        if (io.MouseClicked[i] || io.MouseReleased[i]) return true;
    for (const float held : io.KeysDownDuration)
        if (held == 0.0f) return true;
    return false;
}

}  // namespace

ImGuiContext* create(SDL_Window* window, bool dark, float scale) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the GUI's own state is written to disk
    io.LogFilename = nullptr;
    theme::apply(dark, scale);
    if (window) {
        ImGui_ImplSDL2_InitForOpenGL(window, nullptr);
        // Tab, arrows, Space and Return reach the controls (the adapter maps the keys).
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    }
    ImGui_ImplOpenGL3_Init("#version 300 es");
    if (previous) ImGui::SetCurrentContext(previous);
    return ctx;
}

void destroy(ImGuiContext* ctx, bool with_window) {
    if (!ctx) return;
    ImGui::SetCurrentContext(ctx);
    ImGui_ImplOpenGL3_Shutdown();
    if (with_window) ImGui_ImplSDL2_Shutdown();
    theme::release();
    ImGui::DestroyContext(ctx);
}

void begin_window_frame(ImGuiContext* ctx, SDL_Window* window, float scale, const Pointer* pointer) {
    ImGui::SetCurrentContext(ctx);
    refresh_fonts();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The adapter reads the pointer from SDL's global position and buttons.
    // On X11 that position is a cache refreshed by the input extension's raw
    // motion, which a held button (the pointer grabbed) can leave where the
    // press was, so drags never moved; and the buttons are the state now, not
    // the state of the events this pass hands over. The window's own events
    // say both.
    if (pointer) {
        if (pointer->position && (SDL_GetMouseFocus() == window || pointer->held != 0)) io.MousePos = *pointer->position;
        const uint32_t masks[3] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK};
        for (int i = 0; i < 3; ++i) io.MouseDown[i] = ((pointer->held | pointer->pressed) & masks[i]) != 0;
    }
    // SDL reports pixels; the GUI works in points.
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    io.DisplaySize = ImVec2(float(w) / scale, float(h) / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    g_repaint.reset();
    ImGui::NewFrame();
    widgets::keyboard_focus_rings();
}

void set_space_presses(bool on) {
    // The keyboard focus reads Space through the key map; off, it points at
    // the last slot of the key table, which no key of SDL's fills (the
    // toolkit insists on some key there). Typed text comes as characters and
    // keeps its spaces.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Space] = on ? SDL_SCANCODE_SPACE : int(IM_ARRAYSIZE(io.KeysDown)) - 1;
}

void begin_headless_frame(ImGuiContext* ctx, ImVec2 size, float scale, double delta) {
    ImGui::SetCurrentContext(ctx);
    refresh_fonts();
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = size;
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.DeltaTime = float(delta > 0 ? delta : 1.0 / 60.0);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    g_repaint.reset();
    ImGui::NewFrame();
    widgets::keyboard_focus_rings();
}

void render(uint32_t width, uint32_t height, ImVec4 clear) {
    ImGui::Render();
    // A window that appeared or resizes to fit its content is measured in
    // one frame and shown in the next: ask for that frame.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows)
        if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0 ||
                          w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0))
            request_repaint(0.0);
    // A pop-up closed in this frame was still drawn in it, and one opened in
    // it is drawn from the next: either way the picture is not final yet.
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active || !(w->Flags & ImGuiWindowFlags_Popup)) continue;
        bool open = false;
        for (const ImGuiPopupData& p : g.OpenPopupStack) open = open || p.Window == w;
        if (!open) request_repaint(0.0);
    }
    for (const ImGuiPopupData& p : g.OpenPopupStack)
        if (!p.Window) request_repaint(0.0);
    // A pop-up or tooltip that fits its content (the toolkit reuses one
    // window for every tooltip) is sized by what it held in the last frame:
    // when its content changed it is cut or too wide until the next one.
    const ImGuiWindowFlags floating = ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu;
    for (ImGuiWindow* w : g.Windows)
        if (w->Active && (w->Flags & floating) && (w->Flags & ImGuiWindowFlags_AlwaysAutoResize) && content_changed(*w))
            request_repaint(0.0);
    // A click, a release or a key acts where its control is drawn, after the
    // controls above it were drawn with the state before it (a segment's old
    // choice still lit beside the new one): the next pass shows it whole.
    if (took_input(g.IO)) request_repaint(0.0);
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void request_repaint(double seconds) {
    if (!g_repaint || seconds < *g_repaint) g_repaint = seconds < 0 ? 0 : seconds;
}

std::optional<double> repaint_request() { return g_repaint; }

}  // namespace app::gui
