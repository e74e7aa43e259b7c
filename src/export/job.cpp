/*
 * Exports a project to a movie or GIF through a temporary file that replaces the output once it is
 * complete. A pass builds the scene, opens the video inputs, and then hands the frame loop to the
 * GIF encoder or to one of two movie loops: one renders into the encoder's own buffers, the other
 * reads frames back from the GPU. `run` measures the first pass and, when the size calls for it,
 * encodes again at a bitrate derived from that result. The cancel flag and a time limit travel
 * together in `Wait`.
 */
#include "export/job.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <sys/stat.h>

#include "engine/scene.h"
#include "export/audio.h"
#include "export/gif.h"
#include "export/pump.h"
#include "media/writer.h"
#include "project/package.h"
#include "render/gpu.h"
#include "util/env.h"
#include "util/pending_file.h"

namespace export_ {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the export waits for the GPU or a decoder before it gives up.
constexpr std::chrono::milliseconds kWaitLimit{60000};

// A float as a record's debug form writes it: always with a fraction.
std::string debug_float(double v) {
    // These two return early because their text may hold neither "." nor "e" and would get a stray
    // ".0" below.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // A whole number such as 30 comes out as "30" and becomes "30.0"; 1e+20 already has an "e" and
    // stays as it is.
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

double since(Clock::time_point a, Clock::time_point b) {
    return b > a ? std::chrono::duration<double>(b - a).count() : 0.0;
}

// Accumulated stage times of a pass's frame loop.
struct Profile {
    // Sums in seconds over the whole loop, not per frame.
    double scene = 0, decode = 0, render = 0, gpu_wait = 0, encoder = 0;
    void print() const {
        std::fprintf(stderr, "%s",
                     fmt::format("\nprofile: scene {}s  decode+upload {}s  render+submit {}s  gpu wait {}s  encoder {}s\n",
                                 scene, decode, render, gpu_wait, encoder)
                         .c_str());
    }
};

// What a pass resolved before its frame loop.
struct Plan {
    OutputSize size;
    double duration_ms = 0;
    uint64_t frames = 0;
};

// The read-back way into the movie writer.
util::Status readback_loop(engine::scene::Scene& scene, FramePump& pump, Inputs& inputs,
                           media::writer::MovieWriter& writer, const Job& job, const Plan& plan,
                           const Progress& progress, const Wait& wait, uint64_t& written, Profile& prof) {
    const auto& style = job.project.style;
    // Moves the oldest pending frame from the pump to the writer. The encoder buffer is fetched
    // first because the rows can be read only inside the callback and need somewhere to go.
    auto drain = [&]() -> util::Status {
        const auto t0 = Clock::now();
        platform::PixelBuffer buf = TRY(writer.buffer());
        const auto t1 = Clock::now();
        // Starts equal to `t1`, so when the callback does not run, the GPU wait counts as zero and
        // the rest goes to the encoder.
        Clock::time_point t2 = t1;
        const bool swap = !pump.reads_bgra();
        auto took = TRY(pump.take_with(
            [&](std::span<const uint8_t> rows, std::size_t stride) -> util::Status {
                t2 = Clock::now();
                copy_rows(rows, stride, buf.data(), buf.stride(), pump.width(), pump.height(), swap);
                return {};
            },
            wait));
        // A take may succeed without a frame; then the buffer is not pushed and `written` does not
        // count it.
        if (took) {
            TRY(writer.push_frame(buf));
            ++written;
        }
        const auto t3 = Clock::now();
        prof.gpu_wait += since(t1, t2);
        prof.encoder += since(t0, t1) + since(t2, t3);
        return {};
    };
    const uint32_t fps = job.settings.fps;
    for (uint64_t i = 0; i < plan.frames; ++i) {
        if (wait.cancelled()) return util::fail(cancelled_error());
        const auto t0 = Clock::now();
        const engine::scene::Frame frame = scene.frame(frame_time_ms(i, fps), double(plan.size.height));
        const auto t1 = Clock::now();
        // The null argument is where the zero-copy loop passes its texture cache.
        TRY(inputs.feed_index(pump.renderer(), i, nullptr, frame.source_ms, wait));
        const auto t2 = Clock::now();
        TRY(pump.submit(frame, style));
        const auto t3 = Clock::now();
        prof.scene += since(t0, t1);
        prof.decode += since(t1, t2);
        prof.render += since(t2, t3);
        // Frames are drained only once the slots are full, so the GPU can work on later frames
        // while an earlier one is encoded.
        if (pump.pending() >= FramePump::kSlots) TRY(drain());
        // Stays below 1 here; `pass_into` reports 1.0 after the file is finished.
        progress(double(i) / double(plan.frames));
    }
    while (pump.pending() > 0) TRY(drain());
    return {};
}

// The zero-copy way: frames rendered straight into the encoder's buffers.
util::Status zero_copy_loop(engine::scene::Scene& scene, FramePump& pump, Inputs& inputs,
                            render::interop::TextureCache& cache, media::writer::MovieWriter& writer, const Job& job,
                            const Plan& plan, const Progress& progress, const Wait& wait, uint64_t& written,
                            Profile& prof) {
    const auto& style = job.project.style;
    // Frames whose drawing may still be running on the GPU, oldest first. Each entry holds the
    // wrapped encoder buffer and the fence taken after its render call.
    std::deque<InFlight> queue;
    auto clear = [&] {
        for (auto& f : queue) drop_fence(f.fence);
        queue.clear();
    };
    auto drain = [&]() -> util::Status {
        // The device wait and the append are timed apart.
        if (queue.empty()) return {};
        const auto t0 = Clock::now();
        // Taking the fence out of the entry passes it to this scope. It is dropped before a failed
        // wait returns, and `clear` finds null there instead of dropping it a second time.
        if (void* f = std::exchange(queue.front().fence, nullptr)) {
            auto waited = wait_fence(f, wait);
            drop_fence(f);
            TRY(waited);
        }
        const auto t1 = Clock::now();
        // Called after the front fence has been waited for, so its time counts as encoder work
        // rather than GPU wait.
        auto st = mp4_zero_copy(queue, writer, wait, written);
        const auto t2 = Clock::now();
        prof.gpu_wait += since(t0, t1);
        prof.encoder += since(t1, t2);
        return st;
    };
    const uint32_t fps = job.settings.fps;
    // Errors are collected here instead of returned through TRY, so every way out of the loop
    // still reaches `clear` and the remaining fences are dropped.
    util::Status st;
    for (uint64_t i = 0; i < plan.frames && st; ++i) {
        if (wait.cancelled()) {
            st = util::fail(cancelled_error());
            break;
        }
        const auto t0 = Clock::now();
        const engine::scene::Frame frame = scene.frame(frame_time_ms(i, fps), double(plan.size.height));
        const auto t1 = Clock::now();
        st = inputs.feed_index(pump.renderer(), i, &cache, frame.source_ms, wait);
        if (!st) break;
        const auto t2 = Clock::now();
        auto buf = writer.buffer();
        if (!buf) {
            st = util::fail(std::move(buf).error());
            break;
        }
        auto wrapped = cache.wrap(*buf, render::interop::kRenderAttachment);
        if (!wrapped) {
            st = util::fail("cannot wrap encoder buffer");
            break;
        }
        pump.renderer().render(frame, style, *wrapped->texture);
        // The fence is taken right after the render call, so waiting on it covers this frame's
        // drawing. The wrapped texture moves into the queue because it must outlive that drawing.
        queue.push_back(InFlight{std::move(*wrapped), fence_now()});
        const auto t3 = Clock::now();
        prof.scene += since(t0, t1);
        prof.decode += since(t1, t2);
        prof.render += since(t2, t3);
        // The third queued frame triggers a drain, which lets drawing and encoding overlap while
        // limiting how many encoder buffers are held.
        if (queue.size() >= 3) st = drain();
        progress(double(i) / double(plan.frames));
    }
    while (st && !queue.empty()) st = drain();
    clear();
    return st;
}

}  // namespace

std::string debug_text(const Stats& s) {
    return fmt::format("Stats {{ frames: {}, width: {}, height: {}, seconds: {}, video_seconds: {}, bytes: {} }}",
                       s.frames, s.width, s.height, debug_float(s.seconds), debug_float(s.video_seconds), s.bytes);
}

std::optional<std::string> target_note(const Stats& s) {
    if (!s.missed_target_mb) return std::nullopt;
    // Megabytes are decimal here: 52,300,000 bytes read as 52.3 MB.
    return fmt::format("the file is {:.1f} MB, above the {} MB target", double(s.bytes) / 1e6, *s.missed_target_mb);
}

namespace {

// The output's temporary file beside it: "<stem>.tmp-XXXXXX<.ext>", the
// extension kept so the container is chosen as for the output itself. The
// folder is created when missing; an output that exists lends its
// permissions.
util::Result<util::PendingFile> pending_output(const Job& job) {
    // Runs before any folder or file is created, so a refused output leaves nothing behind.
    TRY(check_output(job.output, job.package, job.recording, job.project.style));
    const fs::path& out = job.output;
    if (out.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(out.parent_path(), ec);
        if (ec)
            return util::fail(util::os_error(ec.value()).context(fmt::format("creating {}", out.parent_path().string())));
    }
    // For "out/clip.mp4" the head is "out/clip.tmp-" and the extension ".mp4" is passed
    // separately. Staying in the output's folder keeps the later rename within one file system.
    fs::path head = out.parent_path() / out.stem();
    head += ".tmp-";
    auto file = util::PendingFile::create(head, out.extension().string(), 0666);
    if (!file) return util::fail(std::move(file.error()).context(fmt::format("creating a file beside {}", out.string())));
    struct stat st;
    // Regular files only: a folder or device at the output path does not lend its mode. `stat`
    // follows a symbolic link, so the mode is that of the file it points to.
    if (::stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode)) TRY(file->set_mode(st.st_mode));
    return file;
}

// Puts a finished file in the output's place: synced first, so the name
// never leads to a file whose data did not reach the disk. A cancel that came
// while the file was finished still wins.
util::Status publish(util::PendingFile& file, const fs::path& output, const std::atomic<bool>& cancel) {
    // The last look at the flag; a cancel that comes later no longer stops the save.
    if (cancel.load()) return util::fail(cancelled_error());
    if (auto st = file.finish(); !st) return util::fail(std::move(st.error()).context("writing " + file.path().string()));
    if (auto st = file.rename_to(output); !st) return util::fail(std::move(st.error()).context("saving " + output.string()));
    return {};
}

// One pass written into `file` (the output's temporary file).
util::Result<Stats> pass_into(const Job& job, const fs::path& file, std::optional<uint64_t> bitrate,
                              const Progress& progress_in, const std::atomic<bool>& cancel) {
    const auto start = Clock::now();
    // An empty callback is replaced by one that does nothing, so the movie loops can call it
    // without a test.
    const Progress progress = progress_in ? progress_in : [](double) {};
    const auto& settings = job.settings;
    if (settings.fps < 1) return util::fail("the export frame rate must be at least 1");
    const bool gif = settings.format == ExportFormat::Gif;
    const Wait wait{&cancel, kWaitLimit};

    engine::scene::Scene scene(job.project, job.recording, double(settings.fps));
    Plan plan;
    plan.duration_ms = output_duration_ms(scene.time_map);
    plan.size = TRY(output_size(scene.sizes.canvas_w, scene.sizes.canvas_h, settings, default_fit()));
    plan.frames = frame_count(plan.duration_ms, settings.fps);

    auto gpu = TRY(render::gpu::Gpu::headless());
    // GIF quantisation takes RGBA pixels, while the movie path prefers BGRA and so can copy
    // read-back rows without swapping channels.
    FramePump pump = TRY(FramePump::create(gpu, plan.size.width, plan.size.height,
                                           gif ? render::gpu::Order::Rgba : render::gpu::Order::Bgra));
    pump.renderer().prepare(job.project.style, job.recording, job.package);
    std::vector<std::string> left_out;
    // Problems met while preparing do not stop the export; their texts reach the caller in
    // `left_out`.
    for (const auto& e : pump.renderer().take_problems()) left_out.push_back(e.joined());

    // Video inputs.
    Inputs inputs;
    std::optional<fs::path> screen_path, camera_path;
    const auto& meta = job.recording.meta;
    if (job.package) {
        const project::Package pkg(*job.package);
        screen_path = TRY(pkg.rec_file(meta.screen.file));
        // The screen recording is required, so a failure here ends the pass. A camera that cannot
        // be found or opened is left out and the export goes on.
        inputs.screen.emplace(TRY(media::VideoReader::open(*screen_path)));
        if (meta.camera) {
            if (auto p = pkg.rec_file(meta.camera->file))
                if (auto r = media::VideoReader::open(*p)) {
                    inputs.camera.emplace(std::move(*r));
                    camera_path = *p;
                }
            inputs.camera_offset = meta.camera->offset_ms;
        }
    } else {
        inputs.synthetic = std::make_pair(meta.screen.width, meta.screen.height);
    }
    // Decoder threads for both formats: they run ahead of the frame loop, and
    // waiting for them has a time limit and sees the cancel flag.
    if (job.package) {
        // One source time per output frame, computed up front so the decoder threads know what
        // comes next.
        const auto times = source_times(scene.time_map, plan.frames, settings.fps);
        if (auto p = media::Prefetch::spawn(*screen_path, times)) inputs.screen_prefetch.emplace(std::move(*p));
        if (camera_path) {
            auto cam = times;
            // Camera time is screen time less the offset: with an offset of 200 ms, source time
            // 1000 becomes 800, and times before 200 become negative.
            for (double& t : cam) t -= inputs.camera_offset;
            if (auto p = media::Prefetch::spawn(*camera_path, std::move(cam)))
                inputs.camera_prefetch.emplace(std::move(*p));
        }
    }

    uint64_t frames = 0;
    if (gif) {
        frames = TRY(gif::encode(file, settings, scene, pump, inputs, plan.frames, progress, cancel));
    } else {
        // Mixed before the writer exists, because its configuration must already say whether there
        // is an audio track.
        std::optional<audio::StereoFrames> mix =
            audio::mix_unmastered(job.project, job.recording, job.package, scene.time_map);
        if (mix) audio::master(*mix, job.project.style.audio.volume);
        const RateChoice rate =
            rate_choice(bitrate, settings, plan.size.codec, plan.duration_ms, plan.size.width, plan.size.height);
        media::writer::WriterConfig cfg;
        cfg.quality = rate.quality;
        cfg.bitrate = rate.bitrate;
        cfg.width = plan.size.width;
        cfg.height = plan.size.height;
        cfg.fps = settings.fps;
        cfg.audio = mix.has_value();
        cfg.codec = plan.size.codec;
        auto writer = std::make_unique<media::writer::MovieWriter>(TRY(media::writer::MovieWriter::create(file, cfg)));
        if (mix) writer->set_audio(std::make_shared<const audio::StereoFrames>(std::move(*mix)));

        // Zero-copy only when the cache can really wrap the encoder's buffers.
        std::optional<render::interop::TextureCache> cache = render::interop::TextureCache::create(gpu);
        if (cache) {
            // Tries one real encoder buffer. Failing to get it or to wrap it selects the read-back
            // loop instead of failing the pass.
            auto probe = writer->buffer();
            if (!probe || !cache->wrap(*probe, render::interop::kRenderAttachment)) cache.reset();
        }
        Profile prof;
        auto st = cache ? zero_copy_loop(scene, pump, inputs, *cache, *writer, job, plan, progress, wait, frames, prof)
                        : readback_loop(scene, pump, inputs, *writer, job, plan, progress, wait, frames, prof);
        if (!st) {
            // The writer is dropped; the caller removes the temporary file.
            writer.reset();
            return util::fail(std::move(st).error());
        }
        if (util::env_os("VELLAMOR_PROFILE")) prof.print();
        TRY(std::move(*writer).finish());
    }

    progress(1.0);
    std::error_code ec;
    // Read after the encoder or writer has finished, so the size is that of the complete file. If
    // it cannot be read, 0 is reported and the pass still succeeds.
    const auto size = fs::file_size(file, ec);
    Stats s;
    s.frames = frames;
    s.width = plan.size.width;
    s.height = plan.size.height;
    s.seconds = since(start, Clock::now());
    // The length of the exported video, unlike `seconds`, which is the time the pass took.
    s.video_seconds = plan.duration_ms / 1000.0;
    s.bytes = ec ? 0 : uint64_t(size);
    s.left_out = std::move(left_out);
    return s;
}

}  // namespace

// Runs a single pass at the caller's bitrate and saves it whatever its size; it neither tries
// again nor sets `missed_target_mb`.
util::Result<Stats> run_pass(const Job& job, std::optional<uint64_t> bitrate, const Progress& progress,
                             const std::atomic<bool>& cancel) {
    auto file = TRY(pending_output(job));
    Stats s = TRY(pass_into(job, file.path(), bitrate, progress, cancel));
    TRY(publish(file, job.output, cancel));
    return s;
}

util::Result<Stats> run(const Job& job, const Progress& progress, const std::atomic<bool>& cancel) {
    // Whatever is at the output stays until a finished file replaces it: a
    // failed, cancelled or interrupted export leaves the earlier one.
    auto file = TRY(pending_output(job));
    Stats first = TRY(pass_into(job, file.path(), std::nullopt, progress, cancel));
    if (!needs_second_pass(job.settings, first.bytes)) {
        TRY(publish(file, job.output, cancel));
        return first;
    }
    // The first attempt is removed before the second starts, so the two files never take up disk
    // space together.
    file.discard();
    const uint64_t bitrate =
        second_pass_bitrate(job.settings, first.bytes, first.video_seconds, first.width, first.height);
    file = TRY(pending_output(job));
    // Renders everything again from the start, so the caller sees progress fall back and run up to
    // 1 a second time.
    Stats second = TRY(pass_into(job, file.path(), bitrate, progress, cancel));
    TRY(publish(file, job.output, cancel));
    // Time covers both passes; the other figures describe the file that was kept.
    second.seconds += first.seconds;
    // There is no third pass; a file still too large is reported as such.
    if (needs_second_pass(job.settings, second.bytes)) second.missed_target_mb = job.settings.target_mb;
    return second;
}

util::Result<Job> job_for_package(const fs::path& package, std::optional<ExportSettings> settings,
                                  std::optional<fs::path> output) {
    const project::Package pkg(package);
    auto loaded = TRY(pkg.load_saved());
    Job job;
    // Must come before the project is moved out of `loaded` on the next line. The default output
    // below also depends on these settings.
    job.settings = settings.value_or(loaded.project.export_settings);
    job.project = std::move(loaded.project);
    job.recording = std::move(loaded.recording);
    job.package = package;
    job.output = output.value_or(default_output(package, job.settings));
    return job;
}

}  // namespace export_
