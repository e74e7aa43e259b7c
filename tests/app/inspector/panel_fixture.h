// Inspector panels hosted in a 320-point side panel drawn headless, over an
// editing session: a synthetic package with a camera movie (lavfi) and a
// spoken microphone track (espeak-ng). Items are found through the widget
// kit's observer and driven with scripted pointer input; the working copy
// is committed at the end of each pass the way the inspector frame does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/editor/editor_fixture.h"
#include "app/kit/widgets.h"
#include "project/json_file.h"
#include "synth/synth.h"
#include "test_support/headless_gui.h"
#include "test_support/run_command.h"

namespace test_support {

namespace w = app::widgets;

// recording/camera.mov (a lavfi test picture) and recording/mic.wav (espeak-ng)
// added to a synthetic package, and named in its metadata.
inline void add_camera_and_mic(const std::filesystem::path& pkg, double seconds) {
    const auto rec = pkg / "recording";
    const std::string length = std::to_string(seconds);
    ASSERT_EQ(run_command({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=30", "-t", length, "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           (rec / "camera.mov").string()})
                  .first,
              0);
    ASSERT_EQ(run_command({"espeak-ng", "-w", (rec / "mic.wav").string(), "Hello, this is the microphone."}).first, 0);
    auto meta = project::read_json<project::recording::RecordingMeta>(rec / "meta.json");
    ASSERT_TRUE(meta) << meta.error().joined();
    meta->camera = project::recording::VideoTrack{"camera.mov", 320, 240, 30, 0};
    meta->mic = project::recording::AudioTrack{"mic.wav", 0};
    ASSERT_TRUE(project::write_json(rec / "meta.json", *meta));
}

// Whether two projects hold the same edits: everything but the time stamp
// that every installed project gets (an undo installs the old one anew).
inline bool same_edits(const project::model::Project& a, project::model::Project b) {
    b.updated_ms = a.updated_ms;
    return a == b;
}

// What the kit drew in the last pass, by "kind:label".
struct Seen {
    std::map<std::string, w::Report> items;
    std::vector<std::string> order;  // every report's key, in drawing order
    void watch() {
        items.clear();
        order.clear();
        w::set_observer([this](const w::Report& r) {
            std::string key = std::string(r.kind) + ":" + r.label;
            items[key] = r;
            order.push_back(std::move(key));
        });
    }
    // The keys of one kind, in drawing order.
    std::vector<std::string> of_kind(std::string_view kind) const {
        std::vector<std::string> out;
        for (const auto& k : order)
            if (k.compare(0, kind.size() + 1, std::string(kind) + ":") == 0) out.push_back(k.substr(kind.size() + 1));
        return out;
    }
    bool has(const std::string& key) const { return items.count(key) > 0; }
    ImVec2 centre(const std::string& key) const {
        const auto& r = items.at(key);
        return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2};
    }
};

// A panel in a 320-point side panel over an editing session.
class PanelHost {
public:
    using Panel = std::function<void(app::editor::Editor&, project::model::Project&)>;

    explicit PanelHost(bool dark = true, float height = 1400) : gui({320, height}, dark) {}

    // Opens a synthetic package of `seconds` with a camera and a microphone.
    void open_synthetic(double seconds = 3) {
        session.pkg = session.home.path() / "Panels.vellamor";
        auto written = synth::write_package(session.pkg, 640, 360, seconds);
        ASSERT_TRUE(written) << written.error().joined();
        add_camera_and_mic(session.pkg, seconds);
        session.reopen();
    }

    app::editor::Editor& ed() { return *session.ed; }

    // One pass: the panel on a copy of the project, committed afterwards
    // (nothing happens when the copy is unchanged).
    void pass(const Panel& panel, double dt = 1.0 / 60.0) {
        gui.pass(
            [&] {
                seen.watch();
                project::model::Project work = ed().project;
                panel(ed(), work);
                ed().commit(std::move(work));
            },
            dt);
    }
    // A few passes, so that fonts asked for are baked and the layout settles.
    void settle(const Panel& panel, int passes = 3) {
        for (int i = 0; i < passes; ++i) pass(panel);
    }

    // A click on the item reported as `key`: hover, press, release.
    void click(const Panel& panel, const std::string& key) {
        ASSERT_TRUE(seen.has(key)) << key << " was not drawn";
        click_at(panel, seen.centre(key));
    }
    void click_at(const Panel& panel, ImVec2 at) {
        gui.point(at);
        pass(panel);
        gui.mouse_down = true;
        pass(panel);
        gui.mouse_down = false;
        pass(panel);
        gui.point(-100, -100);
        pass(panel);
    }
    // Drags a slider reported under `label` from its handle's place for
    // `value` to the far end (`to_max`) or the near end.
    void drag_slider_to_end(const Panel& panel, const std::string& label, bool to_max) {
        const std::string key = "slider:" + label;
        ASSERT_TRUE(seen.has(key)) << key << " was not drawn";
        const auto r = seen.items.at(key);
        const float cy = (r.min.y + r.max.y) / 2;
        // Press on the rail itself (the value jumps there), then run past its end.
        gui.point(r.min.x + 50, cy);
        pass(panel);
        gui.mouse_down = true;
        pass(panel);
        gui.point(to_max ? r.min.x + 600 : r.min.x - 600, cy);
        pass(panel);
        pass(panel);
        gui.mouse_down = false;
        pass(panel);
        gui.point(-100, -100);
        pass(panel);
    }

    // Moves the editor's clock past the undo coalescing time, so that the
    // next commit is a step of its own.
    void next_step() { session.clock->advance_ms(1000); }

    // The preview's 640 × 360 frame at `t` ms for the current project.
    std::vector<uint8_t> preview_frame(double t = 1000) {
        auto& p = *ed().preview;
        p.draw(t, 640, 360);
        EXPECT_TRUE(p.wait_idle(120000));
        auto f = p.take();
        if (f) last_frame_ = f->image.pixels;
        return last_frame_;
    }

    Session session;
    HeadlessGui gui;
    Seen seen;

private:
    std::vector<uint8_t> last_frame_;
};

}  // namespace test_support
