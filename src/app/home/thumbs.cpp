/*
 * Turns a package directory into a small picture and keeps such pictures available as GUI
 * textures. A call to `get` puts an unseen package on a queue, a detached worker makes the picture
 * outside the locks and appends it to a finished list, and a later `get` uploads that list. The
 * queue and the finished list each have their own mutex and are held by shared pointers. The
 * request marks, the stale names and `sender_` have no lock, so `get`, `forget` and destruction
 * belong on one thread.
 */
#include "app/home/thumbs.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/home/library.h"
#include "app/shell/gui_texture.h"
#include "engine/scene.h"
#include "media/reader.h"
#include "project/json_file.h"
#include "project/package.h"
#include "project/project.h"
#include "render/compositor.h"
#include "render/gpu.h"
#include "render/png_write.h"

namespace app::home {

namespace fs = std::filesystem;

namespace {

// Straight alpha from the renderer's and the decoder's premultiplied bytes.
void unpremultiply(std::vector<uint8_t>& px) {
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const unsigned a = px[i + 3];
        // Alpha 0 would divide by zero, and at 255 the colours are already straight.
        if (a == 0 || a == 255) continue;
        // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap handles a colour larger than its alpha.
        for (int c = 0; c < 3; ++c) px[i + c] = uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a));
    }
}

// The recording time of an output time: through the first link that ends
// after it (else the last), capped at that link's end.
double recording_time(const engine::timemap::TimeMap& map, double t) {
    // With no links the output time is used unchanged.
    if (map.links.empty()) return t;
    const engine::timemap::Link* link = &map.links.back();
    for (const auto& l : map.links)
        if (l.out_end > t) {
            link = &l;
            break;
        }
    // For a link with src_start 2000, out_start 1000 and speed 2, t = 1500 gives 2000 + 500 * 2 =
    // 3000. A t before the link's out_start gives src_start.
    return std::min(link->src_start + std::max(t - link->out_start, 0.0) * link->speed, link->src_end);
}

// The frame of a movie shown at t uploaded under id; false when the movie
// has no frame there.
bool upload_frame(render::Renderer& r, render::TexId id, media::VideoReader reader, double t) {
    media::FrameSource source(std::move(reader));
    auto frame = source.frame_at(t);
    if (!frame) return false;
    auto up = frame->with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, size_t stride) {
        return r.upload_video(id, {bytes, uint32_t(stride), w, h});
    });
    return bool(up);
}

std::optional<render::Image> render_thumbnail(const fs::path& package) {
    const project::Package pkg(package);
    auto loaded = pkg.load();
    if (!loaded) return std::nullopt;
    const auto& project = loaded->project;
    const auto& recording = loaded->recording;
    engine::scene::Scene scene(project, recording, 30.0);
    const double t = thumbnail_time(scene.time_map, project.timeline.zooms);
    const engine::scene::Frame frame = scene.frame(t, double(kThumbHeight));

    auto gpu = render::gpu::Gpu::headless();
    if (!gpu) return std::nullopt;
    auto renderer = render::Renderer::create(std::move(*gpu));
    if (!renderer) return std::nullopt;
    renderer->prepare(project.style, recording, package);
    (void)renderer->take_problems();

    const auto& meta = recording.meta;
    auto screen = pkg.rec_file(meta.screen.file);
    if (!screen) return std::nullopt;
    auto screen_reader = media::VideoReader::open(*screen);
    if (!screen_reader) return std::nullopt;
    // A missing frame does not end the work: the picture is then rendered with the screen marked
    // as unbound.
    renderer->screen_bound = upload_frame(*renderer, render::TexId::Screen, std::move(*screen_reader), frame.source_ms);
    renderer->camera_bound = false;
    // The camera movie has its own clock: with offset_ms 200, source time 1500 is read at 1300.
    if (meta.camera) {
        // A camera movie that is missing or unreadable is left out.
        if (auto file = pkg.rec_file(meta.camera->file))
            if (auto reader = media::VideoReader::open(*file))
                renderer->camera_bound = upload_frame(*renderer, render::TexId::Camera, std::move(*reader),
                                                      frame.source_ms - meta.camera->offset_ms);
    }
    auto image = renderer->render_to_image(frame, project.style);
    if (!image || image->width == 0 || image->height == 0) return std::nullopt;
    // Done before encoding, so the stored file and the returned picture both hold straight alpha.
    unpremultiply(image->pixels);
    // Written through a file of its own renamed over thumb.png, so a link
    // placed there is replaced rather than followed.
    if (auto png = render::encode_png(image->width, image->height, image->pixels))
        (void)project::write_text_atomic(package / "thumb.png",
                                         std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    return std::move(*image);
}

}  // namespace

double thumbnail_time(const engine::timemap::TimeMap& map, const std::vector<project::model::Zoom>& zooms) {
    const double len = map.playback_len();
    // For a length of 10000 the candidates are 1500, 1000, 5000, 7500 and 0, tried in that order.
    const double candidates[] = {std::min(0.25 * len, 1500.0), 0.1 * len, 0.5 * len, 0.75 * len, 0.0};
    for (double c : candidates) {
        // Candidates are output times but zoom ranges are compared in recording time, hence the
        // conversion. Both ends of a zoom count as inside it.
        const double rt = recording_time(map, c);
        const bool zoomed = std::any_of(zooms.begin(), zooms.end(),
                                        [&](const auto& z) { return !z.disabled && z.start <= rt && rt <= z.end; });
        if (!zoomed) return c;
    }
    return 0;
}

std::optional<render::Image> thumbnail(const fs::path& package) {
    const fs::path stored = package / "thumb.png";
    const auto project_time = modification_time(package / "project.json", true);
    // Equal times count as fresh. If project.json has a time and thumb.png has none, the picture
    // is rendered.
    const auto picture_time = modification_time(stored, true);
    // The stored picture is fresh unless project.json is known to be newer.
    const bool fresh = !project_time || (picture_time && !later(*project_time, *picture_time));
    if (fresh) {
        // A stored picture that does not decode falls through to rendering, which writes a new
        // one.
        if (auto image = render::Image::from_png(stored)) {
            unpremultiply(image->pixels);
            return std::move(*image);
        }
    }
    return render_thumbnail(package);
}

std::string Thumbs::texture_name(const fs::path& package) { return "thumb:" + package.string(); }

Thumbs::Thumbs(std::function<void()> repaint, Make make) : repaint_(std::move(repaint)), make_(std::move(make)) {}

// Does not wait for the worker, which keeps the queue and finished list alive through its own
// pointers. It may still call its copy of `repaint` once after this returns, so whatever that
// callback uses must outlive the picture in progress.
Thumbs::~Thumbs() {
    if (!sender_) return;
    std::lock_guard lock(sender_->mutex);
    sender_->closed = true;
    sender_->ready.notify_all();
}

void Thumbs::work(std::shared_ptr<Queue> queue, std::shared_ptr<Done> done, Make make, std::function<void()> repaint) {
    for (;;) {
        fs::path path;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return queue->closed || !queue->paths.empty(); });
            // Checked before taking a path, so packages still queued at closing are dropped.
            if (queue->closed) return;
            path = std::move(queue->paths.front());
            queue->paths.pop_front();
        }
        // A picture that fails in any way is simply not made.
        std::optional<render::Image> image;
        try {
            image = make(path);
        } catch (...) {
            image.reset();
        }
        if (!image) continue;
        {
            std::lock_guard lock(done->mutex);
            done->images.emplace_back(std::move(path), std::move(*image));
        }
        // Called after the lock is released, so a `get` it leads to can take the finished list. An
        // exception leaving a detached thread would end the program, hence the catch.
        if (repaint) {
            try {
                repaint();
            } catch (...) {
            }
        }
    }
}

std::optional<ImTextureID> Thumbs::get(const fs::path& package) {
    // Old textures go before the uploads below; the other way round, a new picture under the same
    // name would be dropped at once.
    for (const auto& name : stale_) gui::drop_texture(name);
    stale_.clear();
    {
        std::lock_guard lock(done_->mutex);
        for (auto& [path, image] : done_->images)
            (void)gui::make_texture(texture_name(path), image.width, image.height, image.pixels);
        done_->images.clear();
    }
    const std::string name = texture_name(package);
    if (auto id = gui::find_texture(name)) return id;
    // The mark stays after a failure too, which keeps a package without a picture from being
    // queued every frame.
    if (!requested_.insert(package.string()).second) return std::nullopt;
    if (!sender_) {
        auto queue = std::make_shared<Queue>();
        try {
            std::thread(&Thumbs::work, queue, done_, make_, repaint_).detach();
            // Set only once the thread has started, so a failed start leaves `sender_` empty.
            sender_ = std::move(queue);
        } catch (const std::system_error&) {
            // No thread: this package gets no picture now; the next new one tries again.
            return std::nullopt;
        }
    }
    std::lock_guard lock(sender_->mutex);
    sender_->paths.push_back(package);
    sender_->ready.notify_one();
    return std::nullopt;
}

void Thumbs::forget(const fs::path& package) {
    requested_.erase(package.string());
    stale_.insert(texture_name(package));
}

}  // namespace app::home
