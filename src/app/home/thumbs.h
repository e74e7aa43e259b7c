// Small pictures of the library's packages. The list rows ask `Thumbs` for a
// package's texture every frame; the first ask hands the package to one
// background thread, which reads the package's thumb.png when it is fresh
// or renders one frame of the project headless on its own GPU context (and
// stores it as thumb.png), then hands the picture back; the next ask uploads
// it as a GUI texture. A package that gets no picture is not tried again
// until `forget`.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <imgui.h>

#include "engine/timemap.h"
#include "project/timeline.h"
#include "render/image_data.h"

namespace app::home {

// Height of a thumbnail in pixels; its width follows the project's canvas.
inline constexpr uint32_t kThumbHeight = 270;

// The package's thumbnail as straight-alpha RGBA, or none when the package
// cannot be loaded, has no screen movie or no GPU can be had. Uses thumb.png
// when it is not older than project.json (or project.json has no readable
// time) and decodes; otherwise renders the frame of `thumbnail_time` at 270
// pixels high and writes it to thumb.png (a failed write is ignored). Runs on
// the worker thread; safe on any thread.
std::optional<render::Image> thumbnail(const std::filesystem::path& package);

// The output time (ms) the picture shows: the first of min(0.25 L, 1500),
// 0.1 L, 0.5 L, 0.75 L and 0 (L the playback length) whose recording time
// lies in no enabled zoom; 0 when all do.
double thumbnail_time(const engine::timemap::TimeMap& map, const std::vector<project::model::Zoom>& zooms);

class Thumbs {
public:
    using Make = std::function<std::optional<render::Image>(const std::filesystem::path&)>;
    // `repaint` is called on the worker after each finished picture (the
    // shell wakes its loop); `make` draws one picture (tests replace it).
    explicit Thumbs(std::function<void()> repaint = {}, Make make = thumbnail);
    // Closes the worker's queue: it ends after the picture it is making.
    ~Thumbs();
    Thumbs(const Thumbs&) = delete;
    Thumbs& operator=(const Thumbs&) = delete;

    // The texture of the package in the current GUI context (GL context
    // current), or none: then the package is asked for once. Uploads every
    // picture the worker finished since the last call first.
    std::optional<ImTextureID> get(const std::filesystem::path& package);
    // Forgets the package's texture (freed at the next `get`) and its request
    // mark, so the next `get` asks for a new picture.
    void forget(const std::filesystem::path& package);

    // The GUI texture name of a package's picture.
    static std::string texture_name(const std::filesystem::path& package);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::filesystem::path> paths;
        bool closed = false;
    };
    struct Done {
        std::mutex mutex;
        std::vector<std::pair<std::filesystem::path, render::Image>> images;
    };
    static void work(std::shared_ptr<Queue> queue, std::shared_ptr<Done> done, Make make,
                     std::function<void()> repaint);

    std::function<void()> repaint_;
    Make make_;
    std::shared_ptr<Queue> sender_;  // none until the first request starts the worker
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    std::unordered_set<std::string> requested_;
    std::unordered_set<std::string> stale_;  // forgotten textures to free at the next `get`
};

}  // namespace app::home
