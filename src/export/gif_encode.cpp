// The GIF branch's frame loop: scene, inputs and pump feed the encoder.
#include <chrono>

#include "engine/scene.h"
#include "export/gif.h"
#include "export/pump.h"
#include "export/settings.h"

namespace export_::gif {

util::Result<uint64_t> encode(const std::filesystem::path& path, const project::model::ExportSettings& settings,
                              engine::scene::Scene& scene, FramePump& pump, Inputs& inputs, uint64_t n,
                              const std::function<void(double)>& progress, const std::atomic<bool>& cancel) {
    Encoder::Options opt;
    opt.width = pump.width();
    opt.height = pump.height();
    opt.fps = std::max<uint32_t>(settings.fps, 1);
    opt.loop = settings.gif_loop;
    opt.sample_factor = sample_factor(settings.quality);
    opt.workers = worker_count();
    auto enc = TRY(Encoder::create(path, opt));
    const Wait wait{&cancel, std::chrono::milliseconds(60000)};
    const auto& style = scene.project.style;

    auto take_one = [&]() -> util::Status {
        auto rgba = TRY(pump.take(wait));
        if (rgba) TRY(enc->push(*rgba));
        return {};
    };
    // Any failure drops the encoder, which stops its workers and deletes the file.
    for (uint64_t i = 0; i < n; ++i) {
        if (cancel.load(std::memory_order_relaxed)) {
            enc->abandon();
            return util::fail(cancelled_error());
        }
        const engine::scene::Frame frame = scene.frame(frame_time_ms(i, opt.fps), double(pump.height()));
        TRY(inputs.feed_index(pump.renderer(), i, nullptr, frame.source_ms, wait));
        TRY(pump.submit(frame, style));
        if (pump.pending() >= FramePump::kSlots) TRY(take_one());
        if (progress) progress(double(i) / double(n) * 0.95);
    }
    // The final drain ignores the cancel flag: the file is nearly done.
    const Wait drain{nullptr, wait.limit};
    while (pump.pending() > 0) {
        auto rgba = TRY(pump.take(drain));
        if (rgba) TRY(enc->push(*rgba));
    }
    TRY(enc->finish());
    return n;
}

}  // namespace export_::gif
