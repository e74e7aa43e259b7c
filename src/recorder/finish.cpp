/*
 * Converts host-clock input into events on the movie's clock and stores them with the metadata and
 * a first project. derived_ms is the one place where time is converted, so mouse and key events
 * drop the same pauses. write_package builds everything in memory, checks it, writes the files,
 * then loads them again and makes the project from what was read.
 */
#include "recorder/finish.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "project/json_file.h"
#include "project/new_project.h"
#include "project/path_names.h"
#include "project/presets.h"
#include "project/project.h"

namespace recorder {

namespace rec = project::recording;

namespace {

// The start belongs to the pause and the end does not, so an event exactly at the resume is kept.
bool inside_pause(double h, const std::vector<PauseSpan>& pauses) {
    for (const auto& [start, end] : pauses)
        if (start <= h && (!end || h < *end)) return true;
    return false;
}

}  // namespace

// With t0 = 10 and a pause from 12 to 15, host 16 gives (16 - 10 - 3) · 1000 = 3000 ms, host 15
// gives 2000 ms and host 13 gives none.
std::optional<double> derived_ms(double host, double t0, const std::vector<PauseSpan>& pauses) {
    if (inside_pause(host, pauses)) return std::nullopt;
    double paused = 0;
    for (const auto& [start, end] : pauses)
        if (end && *end <= host) paused += *end - start;
    return (host - t0 - paused) * 1000.0;
}

std::vector<rec::MouseEvent> mouse_events(const PackageFacts& facts, const input::InputLog& log, double t0,
                                          double duration_ms) {
    // The sample just before the movie began (the last one when all are earlier).
    std::size_t count = 0;
    for (const auto& m : log.mouse) {
        const auto t = derived_ms(m.t, t0, facts.pauses);
        // A sample inside a pause has no time and is counted as earlier too. Times of -20, -5 and
        // 3 ms give a count of 2, so the sample at -5 becomes the starting one.
        if (t && *t >= 0) break;
        ++count;
    }
    const std::size_t first = count > 0 ? count - 1 : 0;

    std::vector<rec::MouseEvent> out;
    for (std::size_t i = 0; i < log.mouse.size(); ++i) {
        const auto& m = log.mouse[i];
        auto t = derived_ms(m.t, t0, facts.pauses);
        if (!t) continue;
        if (*t < 0) {
            // The starting sample is moved to 0 so the pointer has a place from the first frame. A
            // release is not moved, since its press lies before the movie.
            if (i != first || m.kind == input::MouseKind::Up) continue;
            t = 0.0;
        }
        // Mouse events up to 50 ms past the end are kept; key events get no such margin.
        if (*t > duration_ms + 50.0) continue;
        double ox = facts.bounds.x, oy = facts.bounds.y;
        // A window can move while recording, so the origin is the last bounds sample not later
        // than the event, or the first one for events before it. This relies on the samples being
        // in time order.
        if (facts.window && !log.bounds.empty()) {
            const input::BoundsSample* at = &log.bounds.front();
            for (const auto& b : log.bounds)
                if (b.t <= m.t) at = &b;
            ox = at->rect.x;
            oy = at->rect.y;
        }
        rec::MouseEvent e;
        e.t = *t;
        // Global points become movie pixels: x = 150 with the origin at 100 and a scale of 2 gives
        // 100.
        e.x = (m.x - ox) * facts.scale;
        e.y = (m.y - oy) * facts.scale;
        // The cast needs both enums to keep the same numeric values; reordering one alone would
        // change the stored kinds.
        e.kind = static_cast<rec::MouseKind>(m.kind);
        e.button = m.button;
        e.cursor = m.cursor;
        out.push_back(e);
    }
    return out;
}

std::vector<rec::KeyEvent> key_events(const PackageFacts& facts, const input::InputLog& log, double t0,
                                      double duration_ms) {
    std::vector<rec::KeyEvent> out;
    for (const auto& k : log.keys) {
        const auto t = derived_ms(k.t, t0, facts.pauses);
        if (!t || *t < 0 || *t > duration_ms) continue;
        out.push_back({*t, k.code, k.key, k.mods, k.down});
    }
    return out;
}

rec::RecordingMeta recording_meta(const PackageFacts& facts, bool camera_present, std::optional<double> camera_t0,
                                  double t0, double duration_ms) {
    rec::RecordingMeta m;
    m.version = 1;
    m.kind = facts.kind;
    m.duration_ms = duration_ms;
    m.screen = {"screen.mov", facts.width, facts.height, double(facts.fps), 0.0};
    m.scale = facts.scale;
    m.bounds = facts.bounds;
    // The offset is positive when the camera began after the screen: 10.2 against a t0 of 10 gives
    // 200 ms. An unknown camera start counts as 0.
    if (camera_present) m.camera = rec::VideoTrack{"camera.mov", 1280, 720, 30.0, camera_t0 ? (*camera_t0 - t0) * 1000.0 : 0.0};
    const bool device = facts.kind == rec::SourceKind::Device;
    // System sound takes audio track 0 when requested, which moves the microphone to track 1;
    // alone, the microphone is track 0. Device recordings list neither.
    if (facts.mic && !device) m.mic = rec::AudioTrack{"screen.mov", facts.system_audio ? 1u : 0u};
    if (facts.system_audio && !device) m.system_audio = rec::AudioTrack{"screen.mov", 0};
    m.app_name = facts.app_name;
    m.created_ms = project::now_unix_ms();
    return m;
}

util::Status check_storable(const rec::RecordingMeta& meta, const std::vector<rec::MouseEvent>& mouse,
                            const std::vector<rec::KeyEvent>& keys, const std::vector<rec::CursorImage>& cursors) {
    auto number = [](double v, std::string_view what) -> util::Status {
        if (std::isfinite(v)) return {};
        return util::failf("cannot store the recording: {} is {}", what, v);
    };
    TRY(number(meta.duration_ms, "its duration"));
    TRY(number(meta.scale, "its scale"));
    TRY(number(meta.screen.fps, "its frame rate"));
    TRY(number(meta.screen.offset_ms, "the screen movie's start"));
    for (double v : {meta.bounds.x, meta.bounds.y, meta.bounds.w, meta.bounds.h}) TRY(number(v, "its bounds"));
    if (meta.camera) TRY(number(meta.camera->offset_ms, "the camera movie's start"));
    // The index goes into the message, so an error points at the event that caused it.
    for (std::size_t i = 0; i < mouse.size(); ++i)
        for (double v : {mouse[i].t, mouse[i].x, mouse[i].y}) TRY(number(v, fmt::format("mouse event {}", i)));
    for (std::size_t i = 0; i < keys.size(); ++i) TRY(number(keys[i].t, fmt::format("key event {}", i)));
    for (const auto& c : cursors) {
        for (double v : {c.hotspot.first, c.hotspot.second, c.size.first, c.size.second})
            TRY(number(v, fmt::format("cursor image {}", c.id)));
        if (c.file && !project::is_contained_relative(*c.file))
            return util::failf("cannot store the recording: cursor image {} names the file {:?} outside cursors/",
                               c.id, *c.file);
    }
    return {};
}

util::Status write_package(const project::Package& package, const PackageFacts& facts, input::InputLog log,
                           double t0, std::optional<double> camera_t0, double duration_ms) {
    std::error_code ec;
    // The error code overload does not throw; a failed lookup counts as no camera.
    const bool camera_present = std::filesystem::exists(package.rec("camera.mov"), ec);
    const auto meta = recording_meta(facts, camera_present, camera_t0, t0, duration_ms);
    const auto mouse = mouse_events(facts, log, t0, duration_ms);
    const auto keys = key_events(facts, log, t0, duration_ms);
    // Nothing is written unless all of it can be read back.
    TRY(check_storable(meta, mouse, keys, log.cursors));
    TRY(project::write_json(package.rec("mouse.json"), mouse));
    TRY(project::write_json(package.rec("keys.json"), keys));
    TRY(project::write_json(package.rec("cursors.json"), log.cursors));
    // Last: meta.json says the recording is finished, and recovery trusts it.
    TRY(project::write_json(package.rec("meta.json"), meta));

    const auto recording = TRY(package.load_recording());
    auto project = project::new_project_unique_id(package.name(), recording);
    if (auto preset = project::presets::default_style()) {
        project::presets::apply(project.style, *preset);
        // The zooms were created before the preset was applied, so they are set again to its
        // default zoom.
        for (auto& z : project.timeline.zooms) z.scale = project.style.default_zoom;
    }
    // Applied after the preset, so the requested camera style wins over the preset's. Its hide
    // flag is cleared whatever the request held.
    if (facts.camera_style) {
        project.style.camera = *facts.camera_style;
        project.style.camera.hide = false;
    }
    return package.save_project(project);
}

}  // namespace recorder
