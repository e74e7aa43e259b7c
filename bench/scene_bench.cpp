// The scene's cost per output frame: sequential playback (one spring step per
// channel value) and random access (a replay of up to 3.5 s of frames).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/scene.h"

namespace {

namespace pm = project::model;
namespace rec = project::recording;

// A minute of recording with a mouse sample every 16 ms, clicks, keys and words.
rec::Recording minute() {
    rec::Recording r;
    r.meta.duration_ms = 60000;
    r.meta.screen.width = 2560;
    r.meta.screen.height = 1600;
    r.meta.camera = rec::VideoTrack{"camera.mov", 1280, 720, 30, 0};
    // 3750 samples of 16 ms fill the minute: the last lands at 59984 ms, just inside the
    // recording.
    for (int i = 0; i < 3750; ++i) {
        rec::MouseEvent e;
        e.t = i * 16.0;
        e.x = 1280 + 900 * std::sin(e.t / 1500.0);
        e.y = 800 + 500 * std::cos(e.t / 1900.0);
        // The button goes down every 200 samples and comes up 3 samples later, so a click lasts 48
        // ms and the next one starts 3.2 s after it.
        e.kind = i % 200 == 0 ? rec::MouseKind::Down : i % 200 == 3 ? rec::MouseKind::Up : rec::MouseKind::Move;
        r.mouse.push_back(e);
    }
    for (int i = 0; i < 60; ++i) {
        rec::KeyEvent k;
        k.t = i * 1000.0;
        k.key = "K";
        k.mods = rec::kModCommand;
        k.down = true;
        r.keys.push_back(k);
        r.words.push_back(rec::Word{i * 1000.0, i * 1000.0 + 400, "word"});
    }
    return r;
}

pm::Project project_for(const rec::Recording& r) {
    pm::Project p;
    p.style.shortcuts.show = true;
    p.style.cursor.click_effect.v = pm::ClickEffect::Circle{};
    for (int i = 0; i < 10; ++i) {
        pm::Zoom z;
        z.id = uint64_t(i + 1), z.start = i * 6000.0 + 500, z.end = i * 6000.0 + 3500;
        p.timeline.zooms.push_back(z);
        pm::Mask m;
        // Masks are numbered from 100, so their ids can't meet those of the zooms, 1 to 10, or the
        // slice's 50.
        m.id = uint64_t(100 + i), m.start = i * 6000.0, m.end = i * 6000.0 + 4000;
        p.timeline.masks.push_back(m);
    }
    p.timeline.slices = {pm::Slice{.id = 50, .start = 0, .end = r.meta.duration_ms}};
    return p;
}

void BM_SceneSequential(benchmark::State& state) {
    const rec::Recording r = minute();
    engine::scene::Scene scene(project_for(r), r, 60);
    int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene.frame(double(n) * 1000.0 / 60, 1080));
        // 3600 frames at 60 per second are exactly one minute; wrapping keeps the time below
        // duration_ms, at the price of one jump back to 0 per round.
        n = (n + 1) % 3600;
    }
}
BENCHMARK(BM_SceneSequential)->Unit(benchmark::kMicrosecond);

void BM_SceneRandomAccess(benchmark::State& state) {
    const rec::Recording r = minute();
    const pm::Project p = project_for(r);
    double t = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine::scene::Scene scene(p, r, 60);  // fresh channels: nothing cached
        state.ResumeTiming();
        benchmark::DoNotOptimize(scene.frame(t, 1080));
        // A step of 7919 ms, wrapped at a minute, gives 0, 7919 and so on up to 55433, then 3352.
        // As 7919 shares no factor with 60000, no time repeats within 60000 iterations.
        t = std::fmod(t + 7919.0, 60000.0);
    }
}
BENCHMARK(BM_SceneRandomAccess)->Unit(benchmark::kMillisecond);

}  // namespace
