// The editor's GPU preview: the finished video at the playhead. A preview
// thread with its own context of the application's GPU device owns the
// renderer and the random-access readers of the screen and camera movies;
// the main thread posts the newest request (frame index, size, revision) and
// takes finished frames as RGBA pictures with their frame description. A
// request that a newer one replaces before the thread gets to it is dropped,
// and the main thread never waits for a render (the poster excepted).
//
// Threads: every member function is for the main thread. The preview thread
// touches only what a request hands it and the two slots below their mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/scene.h"
#include "project/project.h"
#include "project/recording.h"
#include "render/gpu.h"
#include "render/image_data.h"

namespace app::preview {

// One finished frame.
struct PreviewFrame {
    int64_t index = 0;      // frame index at the scene's frame rate
    uint32_t height = 0;    // requested height (at least 16)
    uint64_t revision = 0;  // scene revision it was drawn from
    render::Image image;    // premultiplied RGBA, the requested width × height
    bool opaque = false;    // every pixel of it has full alpha
    engine::scene::Frame frame;  // its description (output size, screen window)
};

class Preview {
public:
    // Never fails: a movie that cannot be opened leaves its layer empty, and a
    // device on which the thread cannot render gives no frames (the reason is
    // in `problem`). `on_frame` is called on the preview thread after each
    // finished frame (the application wakes its loop with it); may be empty.
    static std::unique_ptr<Preview> create(const render::gpu::Gpu& gpu, std::filesystem::path package,
                                           const project::model::Project& project,
                                           const project::recording::Recording& recording,
                                           std::function<void()> on_frame = {});
    ~Preview();  // stops the thread after its current frame
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // A new scene from a copy of the project at the scene's frame rate, a new
    // preparation of the renderer; `revision` goes up.
    void set_project(const project::model::Project& project, const project::recording::Recording& recording);
    // The same with the recording unchanged (every edit of the project).
    void set_project(const project::model::Project& project);

    // Asks for the frame at output time t (ms) at width × height pixels (each
    // at least 16). Nothing is asked when the same frame index, size and
    // revision were asked last; otherwise the request replaces any request
    // the thread has not started. Never waits.
    void draw(double t, uint32_t width, uint32_t height);

    // The newest frame finished since the last call, if any; never waits.
    // Sets `last_frame` to its description.
    std::optional<PreviewFrame> take();

    // Waits (at most `limit_ms`) until a finished frame waits to be taken;
    // true when one does. For the benchmark and tests.
    bool wait_frame(double limit_ms);

    // Waits (at most `limit_ms`) until the thread has finished everything
    // asked so far; true when it has. For tests and the benchmark.
    bool wait_idle(double limit_ms);

    // The frame at t for an output height of 540 as JPEG (quality 88), or
    // none on any failure. Renders on the preview thread and waits for it.
    std::optional<std::vector<uint8_t>> poster_jpeg(double t);

    // Tells this preview from every other one made in the process (an
    // address may be reused by a later preview; this number never is).
    uint64_t serial() const { return serial_; }

    // Frames rendered by the thread so far.
    uint64_t rendered() const;

    // The scene of the current revision, for the main thread's reading
    // (frame rate, time map, sizes); never used to draw.
    const engine::scene::Scene& scene() const { return *scene_; }
    uint64_t revision() const { return revision_; }
    // The description of the frame last taken.
    const std::optional<engine::scene::Frame>& last_frame() const { return last_frame_; }
    // Why the preview thread cannot render, when it cannot.
    std::optional<std::string> problem() const;

    struct Shared;

private:
    Preview();
    uint64_t serial_ = 0;
    std::shared_ptr<const engine::scene::Scene> scene_;
    std::shared_ptr<const project::recording::Recording> recording_;
    uint64_t revision_ = 0;
    std::optional<engine::scene::Frame> last_frame_;
    struct Asked {
        int64_t index;
        uint32_t width, height;
        uint64_t revision;
        bool operator==(const Asked&) const = default;
    };
    std::optional<Asked> asked_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The preview's frame rate: 30 in light mode, 60 otherwise.
double preview_fps();

}  // namespace app::preview
