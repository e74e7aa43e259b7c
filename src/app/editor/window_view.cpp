/*
 * Draws one frame of the editor window and turns its input into edits. ui() runs the shortcuts
 * first, so the panels drawn after them show the result in the same frame; it then lays out
 * toolbar, inspector and timeline, and gives the preview the space that remains. The panels act on
 * the Editor directly, while requests that concern the surrounding application, such as closing
 * the project, leave through chrome.action. Changes to the project made here are built on a copy
 * and handed to commit(), with history.last_commit deciding where an undo step begins. Geometry
 * comes from window_calc, so the same preview box serves painting, pointer input and overlays.
 */
#include "app/editor/window_view.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/desktop/desktop.h"
#include "app/editor/editor.h"
#include "app/editor/overlay_view.h"
#include "app/editor/preview_texture.h"
#include "app/editor/response.h"
#include "app/editor/timeline_geom.h"
#include "app/editor/timeline_view.h"
#include "app/editor/window_calc.h"
#include "app/editor/window_parts.h"
#include "app/inspector/inspector.h"
#include "app/kit/context.h"
#include "app/kit/logo.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/app.h"
#include "app/shell/theme.h"
#include "hw/hw.h"

namespace app::editor {

namespace {

constexpr float kToolbarH = 40;
constexpr float kInspectorW = 320;
// The panels tile the window, while the banner and the export window float over them. Without
// NoBringToFrontOnFocus a click on a panel would raise it above those. NoDecoration also removes
// the scroll bars, so a panel whose content can overflow needs a scrolling child.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// A fixed, undecorated window at (pos, size) filled with `fill`; the inner
// margin is `pad`. End it with ImGui::End whatever this returns.
bool begin_panel(const char* name, ImVec2 pos, ImVec2 size, ImU32 fill, ImVec2 pad) {
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
    // ImGui reads a size of 0 as a request to fit the content, so a panel squeezed to nothing is
    // kept at 1 point instead of springing open.
    ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pad);
    const bool open = ImGui::Begin(name, nullptr, kPanelFlags);
    // Begin has already taken these values for the panel, so they are popped before the content is
    // drawn; otherwise child windows and popups opened inside would inherit the padding and fill.
    // The count must match the three pushes above.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return open;
}

bool has_camera(const Editor& ed) { return ed.recording.meta.camera.has_value(); }

bool has_warnings(const Editor& ed) {
    // Both are needed: the exposures come from the mask watch, and the preview's scene holds the
    // time map that places them on the timeline.
    if (!ed.mask_watch || !ed.preview) return false;
    return !timeline::warnings(ed.mask_watch->exposures(), ed.preview->scene().time_map).empty();
}

// --- toolbar ---

void toolbar(Editor& ed, Chrome& chrome, ImVec2 origin, float width) {
    const ImU32 fill = theme::palette().background;
    const float left = theme::FULLSCREEN ? 16.0f : 88.0f;
    if (begin_panel("editor-toolbar", origin, ImVec2(width, kToolbarH), fill, ImVec2(0, 0))) {
        const float row_h = widgets::row_height();
        // Rounded to a whole point so that text and outlines stay sharp: a row 27 high would start
        // at 6.5 and is put at 7.
        const float y = origin.y + std::round((kToolbarH - row_h) / 2);
        ImGui::SetCursorScreenPos(ImVec2(origin.x + left, y));
        // The pick is only noted in chrome.action for the caller to carry out. It is a single
        // slot, so a later control that sets it in the same frame replaces this one.
        if (auto choice = widgets::logo(true)) {
            switch (*choice) {
                case widgets::LogoChoice::WhatsNew: chrome.action = HomeAction::WhatsNew{}; break;
                case widgets::LogoChoice::Feedback: chrome.action = HomeAction::Feedback{}; break;
                case widgets::LogoChoice::CheckUpdates: chrome.action = HomeAction::CheckUpdates{}; break;
                case widgets::LogoChoice::OpenProjectsFolder: chrome.action = HomeAction::OpenProjectsFolder{}; break;
            }
        }
        ImGui::SameLine(0, 12);
        // A title_left callback takes over the whole left side: the Back button and the project
        // name below are then not drawn.
        if (chrome.title_left) {
            chrome.title_left(ed.project.name, ed.package);
        } else {
            if (parts::button("‹ Back")) chrome.action = HomeAction::CloseProject{};
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Close this recording and set up a new one");
            ImGui::SameLine(0, 8);
            // The font holds until the end of this block, so the controls on the right are drawn
            // in the normal one.
            theme::FontScope title(theme::semibold(13));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(ed.project.name.c_str());
        }

        // Right to left from the right edge.
        parts::RightToLeft rtl(origin.x + width - 12, y);
        // Each item is placed left of the one before it, so the code runs opposite to the screen:
        // Export stands rightmost, and Undo, which comes after Redo here, appears to its left. The
        // ids key the remembered widths and must stay distinct.
        rtl.item("export", [&] {
            if (widgets::primary("Export")) ed.export_state.sheet_open = true;
        });
        rtl.space(6);
        rtl.item("presets", [&] { presets_menu(ed); });
        rtl.space(4);
        rtl.item("redo", [&] {
            if (widgets::icon_button(1, !ed.history.redo.empty())) ed.redo();
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Redo Ctrl+Shift+Z");
        });
        rtl.item("undo", [&] {
            if (widgets::icon_button(0, !ed.history.undo.empty())) ed.undo();
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Undo Ctrl+Z");
        });
        rtl.space(10);
        // The gap belongs to the optional item, so without record controls no double space is
        // left.
        if (chrome.record_controls) {
            rtl.item("record", [&] { chrome.record_controls(); });
            rtl.space(6);
        }
        rtl.item("whats-new", [&] {
            // The small button is a text line high: on the row's middle line like the others.
            ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x,
                                             y + std::round((row_h - ImGui::GetTextLineHeight()) / 2)));
            if (ImGui::SmallButton("?")) chrome.action = HomeAction::WhatsNew{};
            if (ImGui::IsItemHovered()) widgets::show_tooltip("What's New — what this version added");
        });
        // Last, so the controls above take the pointer first.
        toolbar_drag(origin, ImVec2(origin.x + width, origin.y + kToolbarH));
    }
    ImGui::End();
}

// --- inspector ---

void inspector_panel(Editor& ed, ImVec2 origin, ImVec2 size) {
    if (begin_panel("inspector", origin, size, theme::palette().panel, ImVec2(14, 10))) {
        // The panel itself neither shows a scroll bar nor follows the wheel, so this child filling
        // it does the scrolling. EndChild must be called whatever BeginChild returns.
        ImGui::BeginChild("inspector-scroll", ImGui::GetContentRegionAvail(), false);
        inspector::ui(ed);
        ImGui::EndChild();
    }
    ImGui::End();
}

// --- timeline ---

void timeline_panel(Editor& ed, ImVec2 origin, ImVec2 size) {
    if (begin_panel("timeline", origin, size, theme::palette().sidebar, ImVec2(12, 8))) {
        transport(ed);
        ImGui::Dummy(ImVec2(0, 4));
        timeline::ui(ed);
    }
    ImGui::End();
}

// --- status line ---

// The status text over the preview's lower left corner, on the floating
// fill with its outline so it reads over any video (and over the corner
// mark); a text wider than the preview is cut with an ellipsis.
void status_line(ImDrawList* dl, const std::string& status, ImVec2 pmin, ImVec2 pmax) {
    constexpr float kPadX = 7, kPadY = 3;
    const auto& pal = theme::palette();
    theme::FontScope font({theme::Family::Regular, 11});
    // Leaves 10 points on each side of the preview and the box's own padding: a preview 400 wide
    // gives 400 - 20 - 14 = 366 for the text. The floor of 20 keeps the width positive on a tiny
    // preview.
    const std::string text = widgets::fit_text(status, std::max(pmax.x - pmin.x - 20 - 2 * kPadX, 20.0f));
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    // The position is measured up from the bottom edge: the text ends 9 points above it and the
    // box 6, since the padding takes 3.
    const ImVec2 at(pmin.x + 10, pmax.y - 9 - ts.y);
    const ImVec2 bmin(at.x - kPadX, at.y - kPadY), bmax(at.x + ts.x + kPadX, at.y + ts.y + kPadY);
    dl->AddRectFilled(bmin, bmax, pal.window, 6);
    dl->AddRect(bmin, bmax, pal.hairline, 6);
    dl->AddText(at, pal.muted, text.c_str());
    // Reports the full status and not the shortened text, so an observer can read a message that
    // was cut on screen.
    widgets::report("status", status, bmin, bmax);
}

// --- central area ---

void banner(Editor& ed, const window::Box& preview) {
    const window::Box b = window::banner_box(preview);
    const auto& pal = theme::palette();
    // A window of its own: it hangs from the toolbar's lower edge, which the
    // preview area's clipping would cut off.
    ImGui::SetNextWindowPos(ImVec2(float(b.min.x), float(b.min.y)), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(float(b.width()), float(b.height())), ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, pal.window);
    ImGui::PushStyleColor(ImGuiCol_Border, pal.hairline);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 6));
    if (ImGui::Begin("fresh-banner", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoNav)) {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        // The 12 matches the window padding pushed above, so the buttons keep the same margin on
        // the right as the label has on the left.
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 12;
        parts::RightToLeft rtl(right, start.y);
        rtl.item("dismiss", [&] {
            if (widgets::icon_button(3)) ed.new_recording_banner = false;
            if (ImGui::IsItemHovered()) widgets::show_tooltip("Dismiss");
        });
        // Only a starting value. item() runs its callback at once, so by the time the label is
        // placed, mid holds the measured middle of the export button. The label must therefore
        // stay after this item.
        float mid = start.y + ImGui::GetFrameHeight() / 2;
        rtl.item("export-copy", [&] {
            if (widgets::primary("Export & copy")) {
                ed.new_recording_banner = false;
                // The flags are set before start_export(), so the copy request is already in place
                // when the export begins. The sheet is opened along with it.
                ed.copy_after_export = true;
                ed.export_state.sheet_open = true;
                ed.start_export();
            }
            mid = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2;
            if (ImGui::IsItemHovered())
                widgets::show_tooltip("Export with the current settings and put the file on the clipboard");
        });
        // The label on the buttons' middle line.
        const std::string label = "Recorded " + timeline::time_label(ed.playback_length());
        ImGui::SetCursorScreenPos(ImVec2(start.x, std::round(mid - ImGui::GetTextLineHeight() / 2)));
        ImGui::TextUnformatted(label.c_str());
    }
    ImGui::End();
    // Popped after End, unlike in begin_panel, so these styles also hold while the content is
    // drawn. The pops stand outside the if because the pushes happen even when Begin returns
    // false.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

// The order here is the painting order: shadow, picture, handles of the selected mask or callout,
// then the status text. The pointer is read once for the whole preview, and a click goes to the
// first taker: a selected mask or callout, then a selected zoom, then play and pause.
void central(Editor& ed, ImVec2 origin, ImVec2 size) {
    const bool dark = theme::dark();
    const ImU32 fill = dark ? IM_COL32(28, 28, 30, 255) : IM_COL32(228, 228, 231, 255);
    if (begin_panel("preview-area", origin, size, fill, ImVec2(0, 0))) {
        const window::Box area{{origin.x, origin.y}, {origin.x + size.x, origin.y + size.y}};
        double aspect = 16.0 / 9.0;
        if (ed.preview) {
            const auto& s = ed.preview->scene().sizes;
            // A canvas without height would divide by zero, so 16:9 stays in force until the scene
            // has usable sizes.
            if (s.canvas_h > 0 && std::isfinite(s.canvas_w / s.canvas_h)) aspect = s.canvas_w / s.canvas_h;
        }
        const window::Box p = window::preview_box(area, aspect);
        const ImVec2 pmin(float(p.min.x), float(p.min.y)), pmax(float(p.max.x), float(p.max.y));
        ImDrawList* dl = ImGui::GetWindowDrawList();

        std::optional<ImTextureID> tex;
        if (ed.preview) {
            // The frame is asked for at the size it will have on screen, capped in light mode.
            // Painting still uses the box in points, so a capped texture is stretched to fill it.
            const window::Pixels px = window::preview_pixels(p, theme::scale(), hw::light());
            tex = preview_texture::show(*ed.preview, ed.playhead, px.w, px.h);
        }
        if (tex) {
            const ImRect under(pmin, pmax);
            // Drawn before the picture, which covers its middle, and 6 points lower so that more
            // shows below than above. The part under the picture may be left out only when the
            // texture is opaque; through a transparent one the gap would be seen.
            parts::shadow(dl, ImVec2(pmin.x, pmin.y + 6), ImVec2(pmax.x, pmax.y + 6), 4, IM_COL32(0, 0, 0, 60), 24,
                          preview_texture::opaque() ? &under : nullptr);
            dl->AddImage(*tex, pmin, pmax, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
        }

        // Runs even without a texture, so a click can still toggle playback while there is no
        // picture.
        const Response r = interact("preview", pmin, pmax);
        const auto& tl = ed.project.timeline;
        // Set as soon as the selected mask or callout is found, even if there is no picture to
        // draw handles on, so clicks meant for it do not start playback. A selection whose id is
        // no longer in the timeline leaves it false, and the click falls through.
        bool handled = false;
        if (ed.selection.kind == SelectionKind::Mask) {
            for (const auto& m : tl.masks)
                if (m.id == ed.selection.id) {
                    if (tex) mask_on_preview(ed, dl, p, r, m);
                    handled = true;
                }
        } else if (ed.selection.kind == SelectionKind::Callout) {
            for (const auto& c : tl.callouts)
                if (c.id == ed.selection.id) {
                    if (tex) callout_on_preview(ed, dl, p, r, c);
                    handled = true;
                }
        }
        if (!handled && r.clicked) {
            bool aimed = false;
            if (ed.selection.kind == SelectionKind::Zoom && r.pointer && ed.preview) {
                // The edit is made on a copy and committed only if the selected zoom was found, so
                // a stale selection changes nothing.
                project::model::Project next = ed.project;
                for (auto& z : next.timeline.zooms)
                    if (z.id == ed.selection.id) {
                        const auto t = window::zoom_target({r.pointer->x, r.pointer->y}, p, ed.preview->scene().sizes);
                        // Whatever mode the zoom had, a click makes it manual with this target.
                        z.mode = project::model::ZoomMode::manual({t.x, t.y});
                        aimed = true;
                    }
                if (aimed) {
                    // Gives the new target an undo step of its own instead of joining the previous
                    // commit.
                    ed.history.last_commit.reset();
                    ed.commit(std::move(next));
                }
            }
            // Also reached when a zoom is selected but could not be aimed, for example because its
            // id is gone.
            if (!aimed) ed.toggle_play();
        }

        if (ed.status) status_line(dl, *ed.status, pmin, pmax);
        if (ed.new_recording_banner && !ed.export_state.run) banner(ed, p);
    }
    ImGui::End();
}

// --- export window ---

void export_window(Editor& ed, Chrome& chrome) {
    if (!ed.export_state.sheet_open) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred only when it appears, through the 0.5 pivot, so it can be moved afterwards. The size
    // below is set on each pass: 380 wide, with height 0 meaning as tall as the content.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(380, 0), ImGuiCond_Always);
    bool open = true;
    if (ImGui::Begin("Export", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        export_sheet(ed, chrome);
    }
    ImGui::End();
    // While an export runs the close button has no effect: sheet_open stays true and the window is
    // drawn again in the next frame.
    if (!open && !ed.export_state.run) ed.export_state.sheet_open = false;
}

}  // namespace

void ui(Editor& ed, Chrome& chrome) {
    // A press begins a new undo step; what the held button drags joins it.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ed.history.last_commit.reset();
    // Refreshed before the shortcuts and panels run, so a commit made in this frame sees the
    // current state of the button.
    ed.history.pointer_held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // 1. Shortcuts, unless a text field has the keyboard.
    if (!ImGui::GetIO().WantTextInput) handle_keys(ed);

    // The work area: the window less the shell's banners.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 o = vp->WorkPos;
    const float W = vp->WorkSize.x, H = vp->WorkSize.y;

    // 3-5. Toolbar across, inspector down the right, timeline along the bottom.
    toolbar(ed, chrome, o, W);
    // With a 1280 x 800 work area, 760 points remain below the toolbar. The inspector takes 320 of
    // the width and leaves 960; if the timeline asks for 240, the preview gets 960 x 520.
    const float below = std::max(H - kToolbarH, 0.0f);
    // In a window narrower than 320 the inspector takes the full width and the left column drops
    // to 0, which begin_panel raises to 1.
    const float insp_w = std::min(kInspectorW, W);
    inspector_panel(ed, ImVec2(o.x + W - insp_w, o.y + kToolbarH), ImVec2(insp_w, below));
    const float left_w = std::max(W - insp_w, 0.0f);
    // Must be known before the preview is drawn, because the preview gets the rest. Warnings and a
    // camera are passed in since the panel's height depends on them.
    const float tl_h = float(timeline::panel_height(below, has_warnings(ed), has_camera(ed)));
    timeline_panel(ed, ImVec2(o.x, o.y + H - tl_h), ImVec2(left_w, tl_h));
    // 6. The preview in what is left.
    central(ed, ImVec2(o.x, o.y + kToolbarH), ImVec2(left_w, std::max(below - tl_h, 0.0f)));
    // 7-8. Sheets.
    export_window(ed, chrome);
    // The share window needs an account to work with and is skipped without one.
    if (chrome.account) sharewin::window(ed, *chrome.account, chrome.share_services);
}

// Works in two steps: first it picks out the presses that are shortcuts and claims them, then it
// runs their commands in the order typed. Unclaimed presses are left for other parts of the
// interface.
void handle_keys(Editor& ed) {
    std::vector<window::Press> presses;
    std::vector<widgets::KeyPress> taken;
    for (const auto& k : widgets::key_presses()) {
        // Alt and Super combinations belong to the desktop.
        if (k.mods & (widgets::mods::Alt | widgets::mods::Super)) continue;
        const window::Press p{k.key, (k.mods & widgets::mods::Ctrl) != 0, (k.mods & widgets::mods::Shift) != 0};
        // Trying the press alone shows whether the editor answers it; plain E, for instance, gives
        // no command and is not taken.
        if (window::shortcuts(std::span(&p, 1)).empty()) continue;
        presses.push_back(p);
        taken.push_back(k);
    }
    // Done after the walk over key_presses() has ended, so that loop does not depend on what
    // taking a press does to the list.
    for (const auto& k : taken) widgets::take(k);
    using K = window::Command::Kind;
    for (const auto& c : window::shortcuts(presses)) {
        switch (c.kind) {
            case K::TogglePlay: ed.toggle_play(); break;
            case K::Undo: ed.undo(); break;
            case K::Redo: ed.redo(); break;
            case K::OpenSheet: ed.export_state.sheet_open = true; break;
            case K::Save: ed.save(); break;
            case K::Split: ed.split(); break;
            case K::AddZoom: ed.add_zoom(); break;
            case K::AddMask: ed.add_mask(); break;
            case K::AddCallout: ed.add_callout(); break;
            case K::ToggleLoop: ed.looping = !ed.looping; break;
            case K::Delete: ed.delete_selection(); break;
            // The offset is signed and relative to the playhead as it is now, after the commands
            // before it in this frame have run.
            case K::Seek: ed.seek(ed.playhead + c.by); break;
            case K::Escape:
                // Escape does one thing at a time: an open sheet is closed first and the selection
                // survives until the next press. During an export the sheet stays, and Escape
                // clears the selection instead.
                if (ed.export_state.sheet_open && !ed.export_state.run) ed.export_state.sheet_open = false;
                else ed.selection = Selection::none();
                break;
        }
    }
}

}  // namespace app::editor
