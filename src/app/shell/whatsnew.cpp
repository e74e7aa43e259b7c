/*
 * Supplies the release notes as plain strings and draws them in an ImGui window. While the sheet
 * is open, each pass of show draws a heading and then one section per version, newest first.
 * section fetches its lines from bullets, so wording can change without touching the drawing. The
 * open and updated fields are set from outside; show reads both and clears only open.
 */
#include "app/shell/whatsnew.h"

#include <cfloat>

#include <imgui.h>

#include "app/desktop/desktop.h"
#include "app/shell/theme.h"

namespace app::whatsnew {

// A version other than the two named constants gives an empty list, and its section would then
// show just the heading.
std::vector<std::string> bullets(std::string_view version, std::string_view host) {
    const std::string h(host);
    // The texts are tied to the constants, not to the numbers: changing kVersion in the header
    // relabels this text unless the branches are moved along with it.
    if (version == kVersion)
        return {"Share links: upload an export to " + h + " and copy its link, " + h +
                "/vellamor/<you>/<video>. Claim your handle once; it stays with this computer."};
    if (version == kPreviousVersion)
        return {
            "Intro and outro cards: a title card before the recording and an end card after it, drawn on your "
            "background.",
            "Callouts: arrows, boxes and numbered step pins that follow the zoom.",
            "Audio worth keeping: a waveform under the timeline, one-click silence trim, and fades so cuts don't "
            "click.",
            "Speed ramps and dip-at-cuts transitions.",
            "Captions can be saved as .srt or .vtt for YouTube and the web.",
            "Export presets for X, LinkedIn, Shorts and 4K, and one-click frame shapes.",
            "Drop any MP4 or MOV on the window to edit it, not just Vellamor recordings.",
            "The timeline fits its tracks in a short window, and the demo project chimes instead of droning.",
            "This sheet now opens from a ? in the toolbar and the Vellamor status icon.",
            "Imported videos keep their sound, and captions transcribe the audio track when there is no "
            "microphone.",
            "A dark end credit: the tansel spins, slides aside and \"Made in Vellamor\" wipes in beside it.",
            "\"All three shapes\" exports 16:9, square and vertical in one go, and the frame follows the action "
            "when you pick a shape.",
            "A brand kit (your logo and two colours), caption styles with presets, and a freehand blur brush.",
        };
    return {};
}

namespace {

void section(std::string_view version, const theme::Palette& p) {
    {
        theme::FontScope f(theme::semibold(12));
        ImGui::PushStyleColor(ImGuiCol_Text, p.muted);
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        ImGui::Text("Version %.*s", int(version.size()), version.data());
        ImGui::PopStyleColor();
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 4));
    for (const std::string& b : bullets(version, desktop::service_host())) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::accent());
        ImGui::TextUnformatted("•");
        ImGui::PopStyleColor();
        ImGui::SameLine();
        // Printed through %s, so a percent sign in a bullet is not read as a format.
        ImGui::TextWrapped("%s", b.c_str());
    }
    ImGui::PopStyleVar();
}

}  // namespace

void Sheet::show() {
    if (!open) return;
    const theme::Palette& p = theme::palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the sheet's middle on the viewport's: for a viewport at 0, 0 of size
    // 1000 by 700 that is 500, 350. It is set on every pass, so the sheet follows a resized
    // window.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // 460 points wide; the height follows the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(460, 0), ImVec2(460, FLT_MAX));
    bool keep = true;
    if (ImGui::Begin("What's new", &keep,
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        {
            theme::FontScope f(theme::semibold(15));
            ImGui::Text("Vellamor %.*s", int(kVersion.size()), kVersion.data());
        }
        ImGui::PushStyleColor(ImGuiCol_Text, p.muted);
        ImGui::TextWrapped("%s", updated ? "Updated while you were away. Here's what's new."
                                         : "Everything Vellamor can do, at a glance.");
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 6));
        section(kVersion, p);
        ImGui::Dummy(ImVec2(0, 4));
        section(kPreviousVersion, p);
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::Separator();
        // Only clears the flag, as Begin's close button does; the rest of this pass is still
        // drawn, and open changes after End.
        if (ImGui::Button("Got it")) keep = false;
        theme::FontScope small(theme::TextStyle::Small);
        ImGui::PushStyleColor(ImGuiCol_Text, p.muted);
        ImGui::TextWrapped("Show it again with the ? button in the toolbar or the Vellamor status icon.");
        ImGui::PopStyleColor();
    }
    // ImGui wants an End for each Begin, even one that returned false.
    ImGui::End();
    if (!keep) open = false;
}

}  // namespace app::whatsnew
