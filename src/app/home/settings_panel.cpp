/*
 * Draws the recording options of the start view and provides the combo, choice and heading helpers
 * they are built from. record_settings runs once per frame from top to bottom, editing the
 * Settings in place, so a switch changed near the top already affects the controls below it in the
 * same frame. What it cannot do itself, such as picking a window or asking for access, it returns
 * as one HomeAction; a later assignment replaces an earlier one. source_controls supplies the part
 * that depends on the chosen source, and source_summary puts the same settings into a line of
 * text.
 */
#include "app/home/settings_panel.h"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/home/recent.h"
#include "app/home/shortcut_rows.h"
#include "app/home/size_controls.h"
#include "app/kit/camera_look.h"
#include "app/kit/color.h"
#include "app/kit/context.h"
#include "app/kit/popup.h"
#include "app/kit/widgets.h"
#include "app/shell/theme.h"

namespace app::home {

namespace {

using widgets::opaque;
using widgets::pick;

// Tests the item submitted last, so it has to follow its widget directly.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) widgets::show_tooltip(text);
}

std::string_view on_off(bool v) { return v ? "on" : "off"; }

// Replaces the lists as a whole, so pointers, references and iterators into the old ones must not
// be used afterwards. Without a loader the lists stay as they are.
void reload(Devices& devices) {
    if (desk().load_devices) devices = desk().load_devices();
}

// The amber notice box with its "Request access" button.
bool access_notice(const std::string& text) {
    ImGui::Dummy({0, 8});
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The box has to lie under the text, but its height is known only after the text is laid out.
    // The content therefore goes to channel 1 first, the background to channel 0 later, and the
    // merge puts channel 0 underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos({start.x + 10, start.y + 10});
    bool asked = false;
    ImGui::BeginGroup();
    {
        theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
        // The wrap position is relative to the window, while start is in screen coordinates. With
        // start.x 120, width 300 and the window at 100 it is 310, which is 410 on screen and 10
        // short of the box's right edge at 420.
        ImGui::PushTextWrapPos(start.x + width - 10 - ImGui::GetWindowPos().x);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
    }
    asked = ImGui::Button("Request access");
    ImGui::EndGroup();
    // The group makes text and button one item, so its lower edge plus the 10 point margin is the
    // bottom of the box.
    const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y + 10);
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, end, widgets::draw_color({30, 19, 1, 30}), 8);
    dl->ChannelsMerge();
    // Goes back to the corner and reserves the whole box as one item, so the next control starts
    // below its margin.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, end.y - start.y});
    return asked;
}

// A label and a drag field over one element of the area, `width` points in all.
void area_field(const char* label, double& v, float label_width, float width) {
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    // Places the field at a fixed offset from the label's start, so fields line up whatever the
    // width of their labels.
    ImGui::SameLine(x + label_width);
    ImGui::SetNextItemWidth(std::max(width - label_width, 24.0f));
    const double lo = 0, hi = 8000;
    // The label is part of the id because the four fields would otherwise share one.
    const std::string id = fmt::format("##area-{}", label);
    ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, &v, 4.0f, &lo, &hi, "%.0f", ImGuiSliderFlags_AlwaysClamp);
    // AlwaysClamp limits edits made in the field; this also brings a stored value from outside 0
    // to 8000 into range as soon as the field is drawn.
    v = std::clamp(v, lo, hi);
}

// Edits the settings of the chosen source and returns what the shell has to do for it, or an empty
// action. The controls of the other sources are not drawn, and their settings stay untouched.
HomeAction source_controls(Settings& s, Devices& devices) {
    HomeAction action;
    switch (s.source) {
        case SourceKind::Display: {
            // Display 0 stands for the main display and is offered even when no displays are
            // listed.
            std::vector<std::pair<uint32_t, std::string>> options{{0, "Main display"}};
            for (const auto& d : devices.displays) options.push_back(d);
            combo("display", s.display, options, true);
            break;
        }
        case SourceKind::Window: {
            std::vector<std::pair<std::optional<uint32_t>, std::string>> options{{std::nullopt, "Choose a window"}};
            for (const auto& w : devices.windows) options.emplace_back(w.id, w.label);
            // A copy from before the combo, which may write s.window, so that the change can be
            // noticed afterwards.
            const auto before = s.window;
            // The box leaves room for the refresh button beside it.
            const float refresh = widgets::button_width("\u21bb");
            // The 4 is the gap passed to SameLine below. With 300 available and a 28 wide button
            // the box gets 268; in a very narrow panel it keeps 40.
            combo("window", s.window, options, true, std::max(ImGui::GetContentRegionAvail().x - 4 - refresh, 40.0f));
            // A window chosen from the list keeps its label for finding it again.
            if (s.window != before) {
                // Cleared first, so that going back to "Choose a window" leaves no label of the
                // previous window behind.
                s.window_label.reset();
                for (const auto& w : devices.windows)
                    if (s.window && w.id == *s.window) s.window_label = w.label;
            }
            ImGui::SameLine(0, 4);
            if (ImGui::Button("\u21bb")) reload(devices);
            tooltip("Refresh windows");
            if (s.window) {
                // Looked up after the refresh button, which may just have replaced the list. A
                // chosen window that is no longer listed stays chosen but gets no size row.
                const auto it = std::find_if(devices.windows.begin(), devices.windows.end(),
                                             [&](const WindowEntry& w) { return w.id == *s.window; });
                if (it != devices.windows.end()) {
                    // A copy, so the entry does not depend on the device list while the size row
                    // runs.
                    const WindowEntry entry = *it;
                    if (auto size = window_size_row(s, entry))
                        action = HomeAction::ResizeWindow{entry.id, (*size)[0], (*size)[1]};
                }
            }
            if (ImGui::SmallButton("Pick on screen\u2026")) action = HomeAction::PickWindow{};
            tooltip("Highlight windows on the display and click one");
            break;
        }
        case SourceKind::Area: {
            if (ImGui::Button("Select area\u2026")) action = HomeAction::PickArea{};
            tooltip("Drag a region on the screen");
            ImGui::SameLine();
            // The size comes first in the text but last in the array: elements 0 and 1 are the
            // position, 2 and 3 the size.
            widgets::caption(fmt::format("{:.0f} \u00d7 {:.0f} at {:.0f}, {:.0f}", s.area[2], s.area[3], s.area[0],
                                         s.area[1]));
            if (ImGui::CollapsingHeader("Exact size")) {
                // Two fields a line (x and y, then w and h), their labels in one column.
                const char* names[] = {"x", "y", "w", "h"};
                const ImGuiStyle& st = ImGui::GetStyle();
                float label_width = 0;
                for (const char* n : names) label_width = std::max(label_width, ImGui::CalcTextSize(n).x);
                // The widest label plus the inner spacing gives one column width for the four
                // fields.
                label_width += st.ItemInnerSpacing.x;
                // Two fields and the spacing between them fill the line: with 300 available and a
                // spacing of 8, each gets 146, label included.
                const float half = (ImGui::GetContentRegionAvail().x - st.ItemSpacing.x) / 2;
                for (int i = 0; i < 4; ++i) {
                    if (i % 2 == 1) ImGui::SameLine();
                    area_field(names[i], s.area[size_t(i)], label_width, half);
                }
                const char* presets[] = {"1280\u00d7720", "1920\u00d71080", "1080\u00d71080"};
                const double sizes[][2] = {{1280, 720}, {1920, 1080}, {1080, 1080}};
                for (int i = 0; i < 3; ++i) {
                    if (i > 0) widgets::same_line_or_wrap(widgets::button_width(presets[i]));
                    // A preset changes the size and leaves the position where it is.
                    if (ImGui::Button(presets[i])) s.area[2] = sizes[i][0], s.area[3] = sizes[i][1];
                }
            }
            break;
        }
        case SourceKind::Device: {
            if (devices.ios.empty()) {
                widgets::caption("No phone or tablet can be recorded on this system.");
            } else {
                const bool listed = s.ios_device && std::any_of(devices.ios.begin(), devices.ios.end(),
                                                                [&](const Device& d) { return d.id == *s.ios_device; });
                if (!listed) s.ios_device = devices.ios.front().id;
                std::vector<std::pair<std::optional<std::string>, std::string>> options;
                for (const auto& d : devices.ios) options.emplace_back(d.id, d.name);
                combo("ios", s.ios_device, options, true);
            }
            if (ImGui::Button("Refresh")) reload(devices);
            break;
        }
    }
    return action;
}

}  // namespace

// Starts from a general text for each source and replaces it when the chosen item is found in the
// device lists, so a missing display or window still gives a readable line.
std::string source_summary(const Settings& s, const Devices& devices) {
    std::string what;
    switch (s.source) {
        case SourceKind::Display: {
            what = "Main display";
            for (const auto& [id, label] : devices.displays)
                if (id == s.display) {
                    // Keeps the part of the label before the spaced dash, so "A — B" reads "A"; a
                    // label without one is used whole.
                    const auto cut = label.find(" \u2014 ");
                    what = cut == std::string::npos ? label : label.substr(0, cut);
                    break;
                }
            break;
        }
        case SourceKind::Window: {
            // Also remains when a window is chosen but no longer listed.
            what = "A window (pick it next)";
            if (s.window)
                for (const auto& w : devices.windows)
                    if (w.id == *s.window) {
                        what = w.label;
                        break;
                    }
            break;
        }
        case SourceKind::Area: what = fmt::format("Area {:.0f} \u00d7 {:.0f}", s.area[2], s.area[3]); break;
        case SourceKind::Device: {
            what = "Phone or tablet";
            if (s.ios_device)
                for (const auto& d : devices.ios)
                    if (d.id == *s.ios_device) {
                        what = d.name;
                        break;
                    }
            break;
        }
    }
    return fmt::format("{}  \u00b7  system audio {}  \u00b7  mic {}  \u00b7  camera {}", what, on_off(s.system_audio),
                       on_off(s.mic), on_off(s.camera));
}

void heading(std::string_view text) {
    ImGui::Dummy({0, 12});
    {
        theme::FontScope font(theme::semibold(11));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(pick(opaque(152, 152, 157), opaque(134, 134, 139))));
        // The end pointer is passed because a string_view need not be null-terminated.
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy({0, 4});
}

// Returns the index clicked in this frame and leaves storing it to the caller. selected has to be
// a valid index into labels, since it is used unchecked; none shows an empty box.
std::optional<size_t> combo_index(std::string_view id_salt, std::span<const std::string> labels,
                                  std::optional<size_t> selected, bool enabled, float width) {
    const std::string id = "##" + std::string(id_salt);
    const std::string shown = selected ? labels[*selected] : std::string();
    const float w = width > 0 ? width : ImGui::GetContentRegionAvail().x;
    std::optional<size_t> clicked;
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(w);
    // A long choice is cut with an ellipsis in the box (whole in its tooltip).
    const float room = w - ImGui::GetFrameHeight() - 2 * ImGui::GetStyle().FramePadding.x;
    // The room left out is the arrow's square, one frame height, and the padding on both sides: a
    // 200 wide box with a frame height of 20 and a padding of 4 leaves 172 for the text.
    const std::string preview = widgets::fit_text(shown, room);
    const bool open = widgets::begin_combo(id.c_str(), preview.c_str());
    // Read before the entries are submitted, because each of them becomes the last item in turn.
    const ImVec2 box_min = ImGui::GetItemRectMin(), box_max = ImGui::GetItemRectMax();
    if (!open && !shown.empty() && ImGui::IsItemHovered()) widgets::show_tooltip(shown.c_str());
    if (open) {
        for (size_t i = 0; i < labels.size(); ++i) {
            // The index as id keeps entries with equal labels apart, such as two windows with the
            // same title.
            ImGui::PushID(int(i));
            if (widgets::list_entry(labels[i], selected && *selected == i)) clicked = i;
            ImGui::PopID();
        }
        // Due only when the combo is open, whereas EndDisabled below has to run either way.
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    widgets::report("combo", id_salt, box_min, box_max, enabled);
    return clicked;
}

std::optional<size_t> choice_index(std::span<const std::string> labels, std::optional<size_t> selected) {
    // Without this, the width below would be divided by zero.
    if (labels.empty()) return std::nullopt;
    // The horizontal spacing is set to the 4 points that the width calculation counts between
    // buttons; the vertical one is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4, ImGui::GetStyle().ItemSpacing.y});
    const float n = float(labels.size());
    // Three labels in 308 points lose two gaps of 4, and the remaining 300 give each button 100.
    const float w = (ImGui::GetContentRegionAvail().x - 4 * (n - 1)) / n;
    std::optional<size_t> clicked;
    theme::FontScope font(theme::FontChoice{theme::Family::Regular, 12});
    for (size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (widgets::choice(labels[i], selected && *selected == i, {w, 26})) clicked = i;
    }
    ImGui::PopStyleVar();
    return clicked;
}

HomeAction record_settings(Settings& s, Devices& devices, const std::optional<std::string>& notice) {
    HomeAction action;
    if (notice && access_notice(*notice)) action = HomeAction::RequestAccess{};

    heading("SCENE");
    choice<bool>({{false, "Screen"}, {true, "Screen + Cam"}}, s.camera);
    heading("SCREEN");
    // No phone or tablet can be attached for recording here, so that source
    // is not offered; settings that still name it record the display.
    if (s.source == SourceKind::Device) s.source = SourceKind::Display;
    choice<SourceKind>({{SourceKind::Display, "Display"}, {SourceKind::Window, "Window"}, {SourceKind::Area, "Area"}},
                       s.source);
    ImGui::Dummy({0, 6});
    // An empty result must not overwrite an access request made above.
    if (auto a = source_controls(s, devices); !a.none()) action = a;

    heading("CAMERA");
    {
        std::vector<std::pair<std::optional<std::string>, std::string>> options{{std::nullopt, "Default camera"}};
        for (const auto& d : devices.cameras) options.emplace_back(d.id, d.name);
        // With the camera off the box is disabled but the chosen device is kept for the next time.
        combo("cam", s.camera_id, options, s.camera);
    }
    if (s.camera) {
        ImGui::Dummy({0, 6});
        // A change reported while a mouse button is held asks for no save, which keeps a drag from
        // requesting one on every frame.
        if (widgets::camera_look(s.camera_style) && !ImGui::IsAnyMouseDown()) action = HomeAction::SaveSettings{};
        widgets::caption("Drag the camera in the preview to move it; it snaps to corners.");
    } else {
        widgets::caption("Pick Screen + Cam to record the camera too.");
    }

    heading("AUDIO");
    ImGui::Checkbox("System audio", &s.system_audio);
    ImGui::Checkbox("Microphone", &s.mic);
    {
        std::vector<std::pair<std::optional<std::string>, std::string>> options{{std::nullopt, "Default microphone"}};
        for (const auto& d : devices.mics) options.emplace_back(d.id, d.name);
        combo("mic", s.mic_id, options, s.mic);
    }
    // Matters only while the microphone is on, since an unused one cannot record silence.
    if (s.mic && builtin_mic_off(s.mic_id))
        widgets::caption("The lid is closed, so the built-in microphone only records silence. Choose another "
                         "microphone.");

    heading("OPTIONS");
    {
        // While the user's answer about key logging is no, no keys are
        // logged whatever the setting says: the box shows that, and ticking
        // it asks again.
        const bool refused = s.key_logging == false;
        // The box works on a local copy, so showing it unticked after a refusal does not erase the
        // stored wish. If it is then ticked, keys is true and refused still holds: the setting is
        // stored and the question is asked again.
        bool keys = s.keys && !refused;
        if (ImGui::Checkbox("Record key presses", &keys)) {
            s.keys = keys;
            if (keys && refused) action = HomeAction::AskKeyLogging{};
        }
        // Computed afresh instead of passing keys: on the frame where a refused box is ticked,
        // keys is already true but the reported state stays false.
        widgets::report("checkbox", "Record key presses", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true,
                        s.keys && !refused);
        if (refused) widgets::caption(kKeysRefusedCaption);
    }
    ImGui::Checkbox("3 s countdown", &s.countdown);
    // For a window the two boxes disappear, while their settings keep the last values.
    if (s.source == SourceKind::Display || s.source == SourceKind::Area) {
        ImGui::Checkbox("Hide desktop icons", &s.hide_desktop_icons);
        ImGui::Checkbox("Hide panels and docks", &s.hide_dock);
    }
    widgets::row("Frame rate", [&] { widgets::segmented<uint32_t>(s.fps, {{60u, "60"}, {30u, "30"}}); });

    const bool shortcuts_open = ImGui::CollapsingHeader("Global shortcuts");
    // Reported before the rows are drawn, while the header is still the last item.
    widgets::report("section", "Global shortcuts", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (shortcuts_open) {
        // As the last assignment, this one wins over any action set earlier in the frame.
        if (shortcut_rows(s.hotkeys)) action = HomeAction::HotkeysChanged{};
    }
    return action;
}

}  // namespace app::home
