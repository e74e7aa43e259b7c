/*
 * Runs a render loop on its own thread and trades work with the main thread through slots in one
 * mutex-guarded structure. A draw overwrites the pending request and wakes the loop, which moves
 * it out, renders unlocked, stores the picture, signals waiters and calls the callback; a take
 * then moves the picture out. Scenes and recordings cross as shared pointers to const data, with a
 * revision that tells the worker when to copy the scene and prepare its renderer again. Once the
 * stop flag is set, the loop ends and new requests are turned away.
 */
#include "app/editor/preview.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "hw/hw.h"
#include "media/reader.h"
#include "project/package.h"
#include "render/compositor.h"
#include "render/jpeg_write.h"
#include "util/num.h"

namespace app::preview {

namespace fs = std::filesystem;

namespace {

// Shares ownership of the scene and recording, so the main thread can replace its own while the
// worker still draws from these.
struct Request {
    double t = 0;
    int64_t index = 0;
    uint32_t width = 0, height = 0;
    uint64_t revision = 0;
    std::shared_ptr<const engine::scene::Scene> scene;
    std::shared_ptr<const project::recording::Recording> recording;
};

}  // namespace

// The two slots between the main thread and the preview thread.
struct Preview::Shared {
    std::mutex mutex;
    std::condition_variable wake;  // the thread waits for work here
    std::condition_variable idle;  // the main thread waits for the thread here
    std::optional<Request> request;
    std::optional<Request> poster;  // t and the scene of a poster request
    // The outer optional is empty until the thread has answered; the inner one is empty when the
    // poster failed. A failure thus ends the wait at once instead of running into the time limit.
    std::optional<std::optional<std::vector<uint8_t>>> poster_result;
    // Set under the same lock that empties a slot, so an empty slot with work in progress is not
    // mistaken for idle.
    bool busy = false;
    bool stop = false;
    std::optional<PreviewFrame> done;
    uint64_t rendered = 0;
    std::optional<std::string> problem;
    // Set before the thread starts and not changed afterwards, which is why the worker may call it
    // without the lock.
    std::function<void()> on_frame;
};

namespace {

// What the preview thread owns: its renderer, the movie readers, the scene
// copy it draws from and the target texture.
class Worker {
public:
    // Runs on the preview thread. A movie that can't be found or opened leaves its optional empty,
    // and supply_video then skips that layer.
    Worker(render::gpu::Gpu gpu, fs::path package, std::shared_ptr<const project::recording::Recording> recording,
           std::shared_ptr<Preview::Shared> shared)
        : gpu_(std::move(gpu)), package_(std::move(package)), shared_(std::move(shared)) {
        const project::Package pkg(package_);
        if (auto file = pkg.rec_file(recording->meta.screen.file))
            if (auto reader = media::VideoReader::open(*file)) screen_.emplace(std::move(*reader));
        if (const auto& cam = recording->meta.camera) {
            camera_offset_ = cam->offset_ms;
            if (auto file = pkg.rec_file(cam->file))
                if (auto reader = media::VideoReader::open(*file)) camera_.emplace(std::move(*reader));
        }
    }

    // Without a renderer the loop still runs and consumes requests, so waiters are released and a
    // poster gets its empty answer instead of hanging.
    void run() {
        auto renderer = render::Renderer::create(gpu_);
        if (!renderer) {
            std::lock_guard lock(shared_->mutex);
            shared_->problem = renderer.error().joined();
        } else {
            renderer_.emplace(std::move(*renderer));
        }
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            // The predicate is tested before sleeping, so work posted while the thread was
            // rendering is found even though its notification met no waiter.
            shared_->wake.wait(lock, [&] { return shared_->stop || shared_->request || shared_->poster; });
            // Tested before the slots, so pending work is dropped on shutdown.
            if (shared_->stop) return;
            shared_->busy = true;
            // A poster goes first because a caller is blocked on it; a frame request stays in its
            // slot for the next round.
            if (shared_->poster) {
                Request poster = std::move(*shared_->poster);
                shared_->poster.reset();
                lock.unlock();
                auto jpeg = renderer_ ? poster_jpeg(poster) : std::nullopt;
                lock.lock();
                shared_->poster_result = std::move(jpeg);
            } else {
                // Moved out before unlocking, so a draw can fill the slot again during the render.
                Request req = std::move(*shared_->request);
                shared_->request.reset();
                lock.unlock();
                std::optional<PreviewFrame> frame;
                if (renderer_) frame = render(req);
                lock.lock();
                // A failed render leaves an earlier picture that was not yet taken in place and
                // does not count as rendered.
                if (frame) {
                    shared_->done = std::move(frame);
                    ++shared_->rendered;
                }
            }
            shared_->busy = false;
            shared_->idle.notify_all();
            // Runs after every handled request, posters and failures included. The lock is
            // released first because the mutex is not recursive and the callback may call a member
            // that takes it.
            if (shared_->on_frame) {
                lock.unlock();
                shared_->on_frame();
                lock.lock();
            }
        }
    }

private:
    void use_scene(const Request& req) {
        // Both revisions start at 0, so the number alone would skip the very first scene; the null
        // test forces that preparation.
        if (scene_ && revision_ == req.revision) return;
        scene_ = std::make_unique<engine::scene::Scene>(*req.scene);
        renderer_->prepare(scene_->project.style, *req.recording, package_);
        revision_ = req.revision;
    }

    // Hands the movie frames at the frame's source time to the renderer; a
    // time without a frame leaves the slot as it was.
    void supply_video(const engine::scene::Frame& f) {
        // An early return leaves both the texture and its bound flag alone, so the last picture
        // stays visible. A failed upload clears the flag.
        auto upload = [&](std::optional<media::FrameSource>& source, double t, render::TexId id, bool& bound) {
            if (!source) return;
            auto frame = source->frame_at(t);
            if (!frame) return;
            auto ok = frame->with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, std::size_t stride) {
                return renderer_->upload_video(id, {bytes, static_cast<uint32_t>(stride), w, h});
            });
            bound = static_cast<bool>(ok);
        };
        upload(screen_, f.source_ms, render::TexId::Screen, renderer_->screen_bound);
        // The camera movie has its own clock: with an offset of 120 ms, source time 5000 reads the
        // camera frame at 4880.
        upload(camera_, f.source_ms - camera_offset_, render::TexId::Camera, renderer_->camera_bound);
    }

    void report_problems() {
        for (const auto& p : renderer_->take_problems()) {
            const std::string text = p.joined();
            // Each distinct text is printed once per worker, since a lasting problem would
            // otherwise be logged with every frame.
            if (reported_.insert(text).second) std::fprintf(stderr, "vellamor: preview: %s\n", text.c_str());
        }
    }

    // Must be called without the shared lock, because its failure paths take that lock to record
    // the problem.
    std::optional<PreviewFrame> render(const Request& req) {
        use_scene(req);
        engine::scene::Frame f = scene_->frame(req.t, req.height);
        supply_video(f);
        // The target is kept between frames of equal size. The old one is let go before the new
        // one is created, so this worker does not hold two at once.
        if (!target_ || target_->width() != req.width || target_->height() != req.height) {
            target_.reset();
            auto tex = render::gpu::Texture::create(gpu_, req.width, req.height, 1, false, "preview");
            if (!tex) {
                std::lock_guard lock(shared_->mutex);
                shared_->problem = tex.error().joined();
                return std::nullopt;
            }
            target_ = std::move(*tex);
        }
        renderer_->render(f, scene_->project.style, *target_);
        auto pixels = render::gpu::read_texture(gpu_, *target_, req.width, req.height);
        report_problems();
        if (!pixels) {
            std::lock_guard lock(shared_->mutex);
            shared_->problem = pixels.error().joined();
            return std::nullopt;
        }
        // Whether the picture hides what lies under it in the window (the
        // window leaves out its shadow there).
        bool opaque = !pixels->empty();
        // Alpha is every fourth byte, at 3, 7, 11 and so on. The scan stops at the first value
        // below 255, and an empty picture counts as not opaque.
        for (std::size_t i = 3; opaque && i < pixels->size(); i += 4) opaque = (*pixels)[i] == 255;
        return PreviewFrame{req.index, req.height, req.revision,
                            render::Image{req.width, req.height, std::move(*pixels)}, opaque, std::move(f)};
    }

    // Renders to an image of its own, so the preview's target keeps its size for the next frame.
    std::optional<std::vector<uint8_t>> poster_jpeg(const Request& req) {
        use_scene(req);
        engine::scene::Frame f = scene_->frame(req.t, 540);
        supply_video(f);
        auto image = renderer_->render_to_image(f, scene_->project.style);
        report_problems();
        if (!image) return std::nullopt;
        const std::size_t n = std::size_t(image->width) * image->height;
        // A buffer shorter than four bytes per pixel is refused, as the copy below would read past
        // its end.
        if (n == 0 || image->pixels.size() < n * 4) return std::nullopt;
        std::vector<uint8_t> rgb(n * 3);
        // Drops the alpha byte: pixel 2 goes from bytes 8 to 10 of the source to bytes 6 to 8 of
        // the result.
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = image->pixels[i * 4 + c];
        auto jpeg = render::encode_jpeg(image->width, image->height, rgb, 88);
        if (!jpeg) return std::nullopt;
        return std::move(*jpeg);
    }

    render::gpu::Gpu gpu_;
    fs::path package_;
    std::shared_ptr<Preview::Shared> shared_;
    std::optional<render::Renderer> renderer_;
    std::optional<media::FrameSource> screen_, camera_;
    double camera_offset_ = 0;
    std::unique_ptr<engine::scene::Scene> scene_;
    uint64_t revision_ = 0;
    std::shared_ptr<render::gpu::Texture> target_;
    std::set<std::string> reported_;
};

}  // namespace

double preview_fps() { return hw::light() ? 30.0 : 60.0; }

// Counts from 1, so 0 can stand for "no preview" wherever a serial is stored.
Preview::Preview() {
    static std::atomic<uint64_t> made{0};
    serial_ = ++made;
}

std::unique_ptr<Preview> Preview::create(const render::gpu::Gpu& gpu, fs::path package,
                                         const project::model::Project& project,
                                         const project::recording::Recording& recording,
                                         std::function<void()> on_frame) {
    std::unique_ptr<Preview> p(new Preview());
    // The scene below is built from this stored copy, so it has to exist first.
    p->recording_ = std::make_shared<const project::recording::Recording>(recording);
    p->scene_ = std::make_shared<const engine::scene::Scene>(project, *p->recording_, preview_fps());
    p->shared_ = std::make_shared<Shared>();
    p->shared_->on_frame = std::move(on_frame);
    try {
        // Captures shared pointers and copies, not the preview itself, so the thread has no need
        // of the object's address.
        p->thread_ = std::thread([gpu, package = std::move(package), recording = p->recording_, shared = p->shared_] {
            try {
                Worker(gpu, package, recording, shared).run();
            } catch (const std::exception& e) {
                // Unwinding has already released any lock that the loop held, so taking it here
                // can't deadlock. Setting stop frees blocked waiters and makes later draws return
                // at once.
                std::lock_guard lock(shared->mutex);
                shared->problem = std::string("the preview crashed: ") + e.what();
                shared->stop = true;
                shared->busy = false;
                shared->idle.notify_all();
            }
        });
    } catch (const std::system_error& e) {
        p->shared_->problem = std::string("couldn't start the preview thread: ") + e.what();
        p->shared_->stop = true;
    }
    return p;
}

// The join waits for a render in progress. If the thread never started, there is nothing to join.
Preview::~Preview() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Preview::set_project(const project::model::Project& project, const project::recording::Recording& recording) {
    recording_ = std::make_shared<const project::recording::Recording>(recording);
    set_project(project);
}

void Preview::set_project(const project::model::Project& project) {
    // The frame rate is read from the old scene before it is replaced, so it stays what it was at
    // creation.
    scene_ = std::make_shared<const engine::scene::Scene>(project, *recording_, scene_->fps);
    // Makes the next draw differ from the last one asked, so an edit is redrawn even with the
    // playhead at rest.
    ++revision_;
}

void Preview::draw(double t, uint32_t width, uint32_t height) {
    const uint32_t w = std::max<uint32_t>(width, 16), h = std::max<uint32_t>(height, 16);
    // Compares frame indices, not times, so small moves of t within one frame ask for nothing.
    const Asked asked{scene_->frame_index(t), w, h, revision_};
    if (asked_ == asked) return;
    asked_ = asked;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stop) return;
        shared_->request = Request{t, asked.index, w, h, revision_, scene_, recording_};
    }
    shared_->wake.notify_one();
}

std::optional<PreviewFrame> Preview::take() {
    std::optional<PreviewFrame> out;
    {
        std::lock_guard lock(shared_->mutex);
        out = std::move(shared_->done);
        // A moved-from optional still holds a value, so without this the next take would return an
        // emptied frame.
        shared_->done.reset();
    }
    if (out) last_frame_ = out->frame;
    return out;
}

// Also returns true once the thread has stopped, even if work was left undone.
bool Preview::wait_idle(double limit_ms) {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.wait_for(lock, std::chrono::duration<double, std::milli>(limit_ms), [&] {
        return shared_->stop || (!shared_->request && !shared_->poster && !shared_->busy);
    });
}

bool Preview::wait_frame(double limit_ms) {
    std::unique_lock lock(shared_->mutex);
    // A stop also ends the wait, so the slot is checked once more, still under the lock.
    return shared_->idle.wait_for(lock, std::chrono::duration<double, std::milli>(limit_ms),
                                  [&] { return shared_->stop || shared_->done.has_value(); }) &&
           shared_->done.has_value();
}

std::optional<std::vector<uint8_t>> Preview::poster_jpeg(double t) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stop) return std::nullopt;
    shared_->poster = Request{t, 0, 0, 540, revision_, scene_, recording_};
    // An older answer is cleared under the lock that posts the request, so it can't satisfy the
    // wait below.
    shared_->poster_result.reset();
    shared_->wake.notify_one();
    // A poster is one frame at 540 px; a minute covers a very slow machine.
    if (!shared_->idle.wait_for(lock, std::chrono::seconds(60),
                                [&] { return shared_->stop || shared_->poster_result.has_value(); }))
        return std::nullopt;
    // Reached without a result when the thread stopped during the wait.
    if (!shared_->poster_result) return std::nullopt;
    auto out = std::move(*shared_->poster_result);
    shared_->poster_result.reset();
    return out;
}

uint64_t Preview::rendered() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->rendered;
}

std::optional<std::string> Preview::problem() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->problem;
}

}  // namespace app::preview
