// An editing session over a small package on disk, with a manual clock and
// a pulled audio device, for the editor's tests. The package has the
// recording's metadata and a project; movies are absent unless a test
// writes them (the preview then leaves the screen layer out).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/editor/editor.h"
#include "platform/audio_out_fake.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/project.h"
#include "render/gpu_fixture.h"
#include "test_support/temp_dir.h"

namespace test_support {

// recording/meta.json of a 1920 × 1080 display recording of `duration_ms`.
inline project::recording::Recording bare_recording(double duration_ms) {
    project::recording::Recording r;
    r.meta.version = 1;
    r.meta.duration_ms = duration_ms;
    r.meta.screen = {"screen.mov", 1920, 1080, 60, 0};
    r.meta.scale = 1;
    r.meta.bounds = {0, 0, 1920, 1080};
    return r;
}

// A project with one slice over the whole recording and no cards or credit,
// so playback time equals source time.
inline project::model::Project plain_project(double duration_ms) {
    project::model::Project p;
    p.id = "0123456789abcdef";
    p.name = "P";
    p.style.credit = false;
    p.style.watermark = false;
    project::model::Slice s;
    s.id = p.timeline.take_id();
    s.end = duration_ms;
    p.timeline.slices.push_back(s);
    return p;
}

inline std::filesystem::path write_package(const std::filesystem::path& folder, const project::recording::Recording& r,
                                           const std::optional<project::model::Project>& project) {
    const auto pkg = folder / "P.vellamor";
    std::filesystem::create_directories(pkg / "recording");
    EXPECT_TRUE(project::write_json(pkg / "recording" / "meta.json", r.meta));
    if (project) {
        EXPECT_TRUE(project::Package(pkg).save_project(*project));
    }
    return pkg;
}

struct Session {
    TempHome home;
    std::shared_ptr<app::editor::ManualClock> clock = std::make_shared<app::editor::ManualClock>();
    std::shared_ptr<platform::audio_out::PulledBackend> audio =
        std::make_shared<platform::audio_out::PulledBackend>(platform::audio_out::Config{});
    std::filesystem::path pkg;
    std::unique_ptr<app::editor::Editor> ed;
    // Most tests read the status line and have silent recordings: the
    // one-time silence message would race with what they check.
    bool skip_silence_check = true;
    // The transcription driver the session uses (the real one when empty).
    app::editor::Transcriber transcriber;

    app::editor::Options options() {
        app::editor::Options o;
        o.clock = clock;
        o.audio = audio;
        o.recovery_dir = home.path() / "recovered";
        o.transcriber = transcriber;
        return o;
    }

    // Opens the package (made from a recording and a project unless given).
    void open(double duration_ms = 10000, std::optional<project::model::Project> project = std::nullopt,
              std::optional<project::recording::Recording> recording = std::nullopt) {
        if (!recording) recording = bare_recording(duration_ms);
        if (!project) project = plain_project(duration_ms);
        pkg = write_package(home.path(), *recording, project);
        reopen();
    }

    void reopen() {
        auto e = app::editor::Editor::open(pkg, *shared_gpu(), options());
        ASSERT_TRUE(e) << e.error().joined();
        ed = std::move(*e);
        if (skip_silence_check) ed->audio_checked = true;
    }

    // Waits until the waveform worker has delivered (it always does).
    void wait_peaks() {
        std::unique_lock lock(ed->peaks->mutex);
        ASSERT_TRUE(ed->peaks->ready.wait_for(lock, std::chrono::seconds(60), [&] { return ed->peaks->value.has_value(); }));
    }

    // The project as saved in project.json.
    project::model::Project saved() {
        auto p = project::Package(pkg).load_project();
        EXPECT_TRUE(p) << (p ? "" : p.error().joined());
        return p ? *p : project::model::Project{};
    }
};

}  // namespace test_support
