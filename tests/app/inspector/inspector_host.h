// The inspector hosted in a 320-point side panel of a headless GUI, over an
// editing session of a synthetic package (the synthetic screen, a lavfi
// camera movie and an espeak-ng microphone track). Clicks and drags are
// scripted between passes at the rectangles the kit items report; the
// session's clock is manual so that a test decides which commits coalesce.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "app/editor/editor.h"
#include "app/inspector/inspector.h"
#include "app/kit/context.h"
#include "platform/audio_out_fake.h"
#include "project/json_file.h"
#include "project/package.h"
#include "render/gpu_fixture.h"
#include "synth/synth.h"
#include "test_support/headless_gui.h"
#include "test_support/process.h"
#include "test_support/temp_dir.h"

namespace test_support {

// What the package holds besides the synthetic screen.
struct PackageParts {
    bool camera = true;
    bool mic = true;
    bool system = false;
};

// Writes the synthetic package (640 × 360, 2 s) into `folder`/Demo.vellamor.
inline std::filesystem::path write_inspector_package(const std::filesystem::path& folder, PackageParts parts = {}) {
    const auto pkg = folder / "Demo.vellamor";
    auto w = synth::write_package(pkg, 640, 360, 2.0);
    EXPECT_TRUE(w) << (w ? "" : w.error().joined());
    if (parts.system) {
        EXPECT_TRUE(synth::add_tone(pkg, 440));
    }
    auto meta = project::read_json<project::recording::RecordingMeta>(pkg / "recording" / "meta.json");
    EXPECT_TRUE(meta);
    if (!meta) return pkg;
    const auto rec = pkg / "recording";
    if (parts.camera) {
        const auto r = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc=size=320x240:rate=30:duration=2", "-pix_fmt", "yuv420p",
                                    (rec / "camera.mov").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        meta->camera = project::recording::VideoTrack{"camera.mov", 320, 240, 30, 0};
    }
    if (parts.mic) {
        const auto r = run_program({"espeak-ng", "-g", "90", "-w", (rec / "mic.wav").string(), "hello world"});
        EXPECT_EQ(r.status, 0) << r.err;
        meta->mic = project::recording::AudioTrack{"mic.wav", 0};
    }
    EXPECT_TRUE(project::write_json(rec / "meta.json", *meta));
    return pkg;
}

class InspectorHost {
public:
    explicit InspectorHost(PackageParts parts = {}, bool dark = true, float height = 1200)
        : gui({320, height}, dark) {
        pkg = write_inspector_package(home.path(), parts);
        app::editor::Options o;
        o.clock = clock;
        o.audio = audio;
        o.recovery_dir = home.path() / "recovered";
        auto e = app::editor::Editor::open(pkg, *shared_gpu(), o);
        EXPECT_TRUE(e) << (e ? "" : e.error().joined());
        if (e) ed = std::move(*e);
        if (ed) ed->audio_checked = true;
    }

    // One pass of the inspector inside a 320-point side panel.
    void pass(double dt = 1.0 / 60.0) {
        gui.pass(
            [&] {
                items.clear();
                app::widgets::set_observer([this](const app::widgets::Report& r) {
                    items[std::string(r.kind) + ":" + r.label] = r;
                });
                // The side panel: 320 points from the left edge, with its own padding.
                ImGui::SetCursorScreenPos({0, 0});
                ImGui::BeginChild("inspector", {320, 0}, false, ImGuiWindowFlags_AlwaysUseWindowPadding);
                app::inspector::ui(*ed);
                ImGui::EndChild();
            },
            dt);
    }

    // A few passes, so fonts asked for are baked and layouts settle.
    void settle() {
        for (int i = 0; i < 3; ++i) pass();
    }

    bool has(const std::string& key) const { return items.count(key) > 0; }
    const app::widgets::Report& item(const std::string& key) const {
        auto it = items.find(key);
        if (it == items.end()) {
            ADD_FAILURE() << "no item " << key;
            static app::widgets::Report none;
            return none;
        }
        return it->second;
    }
    ImVec2 centre(const std::string& key) const {
        const auto& r = item(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }

    // Hover, press, release on an item; then the pointer leaves.
    void click(const std::string& key) { click_at(centre(key)); }
    void click_at(ImVec2 p) {
        gui.point(p);
        pass();
        gui.mouse_down = true;
        pass();
        gui.mouse_down = false;
        pass();
        gui.point(-100, -100);
        pass();
    }
    // Presses on the item's handle area and drags to x (points), then releases.
    void drag(const std::string& key, ImVec2 from, float to_x) {
        (void)key;
        gui.point(from);
        pass();
        gui.mouse_down = true;
        pass();
        for (int i = 1; i <= 4; ++i) {
            gui.point(from.x + (to_x - from.x) * float(i) / 4, from.y);
            pass();
        }
        gui.mouse_down = false;
        pass();
        gui.point(-100, -100);
        pass();
    }
    // Drags a kit slider's rail to its far right (or left) end.
    void drag_slider(const std::string& label, bool to_max) {
        const auto& r = item("slider:" + label);
        const float y = (r.min.y + r.max.y) / 2;
        drag("slider:" + label, {r.min.x + 50, y}, to_max ? r.min.x + 400 : r.min.x - 300);
    }

    // Moves the session's clock past the undo coalescing window.
    void next_step() { clock->advance_ms(700); }

    // The preview's frame for the current project at 640 × 360, rendered anew.
    std::optional<render::Image> preview_frame() {
        ed->preview->set_project(ed->project, ed->recording);
        ed->preview->draw(500, 640, 360);
        EXPECT_TRUE(ed->preview->wait_idle(60000));
        auto f = ed->preview->take();
        if (!f) return std::nullopt;
        return f->image;
    }

    TempHome home;
    std::shared_ptr<app::editor::ManualClock> clock = std::make_shared<app::editor::ManualClock>();
    std::shared_ptr<platform::audio_out::PulledBackend> audio =
        std::make_shared<platform::audio_out::PulledBackend>(platform::audio_out::Config{});
    std::filesystem::path pkg;
    std::unique_ptr<app::editor::Editor> ed;
    HeadlessGui gui;
    std::map<std::string, app::widgets::Report> items;
};

}  // namespace test_support
