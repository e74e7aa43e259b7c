/*
 * Runs two scripted drivers that operate the live application step by step and judge what it did:
 * one goes through picking, recording, export and reopening, the other measures a project's
 * playback sound. Each is a state machine over `phase`: a step returns to wait, fails, or moves
 * on, often after queuing a command whose effect a later step checks. They act through the command
 * queue, the editor and the self-test hooks, and report through DriverIO. A failure sets `ended`
 * and exits with status 1; success prints PASS and queues Quit. Environment variables decide at
 * start-up which driver exists, and step_drivers then advances it.
 */
#include "app/shell/drivers.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/shell/app.h"
#include "app/shell/window.h"
#include "export/job.h"
#include "platform/x11_window.h"
#include "render/png_write.h"
#include "util/env.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Clamped at 0, so a `then` later than `now` reads as no time passed instead of a negative
// duration.
double since(Instant now, Instant then) { return now > then ? std::chrono::duration<double>(now - then).count() : 0; }

bool grab_png(unsigned long window, const fs::path& png) {
    auto pixels = platform::x11win::grab(nullptr, window);
    if (!pixels) return false;
    return bool(render::write_png(png, pixels->width, pixels->height, pixels->rgba));
}

std::string yes(bool b) { return b ? "true" : "false"; }

template <class T>
std::string some(const std::optional<T>& v) {
    return v ? fmt::format("{}", *v) : std::string("none");
}

const char* source_name(home::SourceKind k) {
    switch (k) {
        case home::SourceKind::Display: return "Display";
        case home::SourceKind::Window: return "Window";
        case home::SourceKind::Area: return "Area";
        case home::SourceKind::Device: return "Device";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "?";
}

// The same package: equal paths, or the same file on disk.
bool same_package(const fs::path& a, const fs::path& b) {
    // The textual test comes first because it needs no file: "a/./b" and "a/b" match even if
    // neither exists.
    if (a == b || a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    // The error_code overload reports false instead of throwing when the files cannot be examined.
    return fs::equivalent(a, b, ec);
}

// A driver's reporting: its prefix, its failure (which ends the process).
struct Out {
    // `io` and `ended` refer into the driver's own state, so an Out is made anew in each step and
    // must not outlive it.
    const char* prefix;
    DriverIO& io;
    bool& ended;
    void line(const std::string& text) const { io.line(fmt::format("{}: {}", prefix, text)); }
    void fail(const std::string& text) const {
        line("FAIL " + text);
        // Set before the exit call: the default exit never returns, but a replaced one may, and
        // then the flag stops later steps. The caller must still return, hence the `return
        // out.fail(...)` form.
        ended = true;
        io.exit(1);
    }
};

// The screenshot folder; none when screenshots are not asked for.
std::optional<fs::path> shots_folder() {
    auto dir = util::env_os("VELLAMOR_SELFTEST_SHOTS");
    if (!dir || dir->empty()) return std::nullopt;
    return fs::path(*dir);
}

void screenshot(const Out& out, unsigned long window, const std::string& name, const std::string& what) {
    auto dir = shots_folder();
    // Without a folder or a window this does nothing and prints nothing. A failed picture shows
    // only as ok=false in the report; it does not fail the run.
    if (!dir || window == 0) return;
    const fs::path path = *dir / name;
    const bool ok = out.io.screenshot(window, path);
    out.line(fmt::format("{} screenshot {} ok={}", what, path.string(), yes(ok)));
}

Win* overlay_by_id(App& app, WindowId id) {
    for (auto& o : app.overlays)
        if (o->id == id) return o.get();
    return nullptr;
}

}  // namespace

// The default exit is _Exit, which ends the process at once without destructors or atexit
// handlers. Each line is therefore flushed as soon as it is written.
DriverIO::DriverIO()
    : line([](const std::string& text) {
          std::fprintf(stderr, "%s\n", text.c_str());
          std::fflush(stderr);
      }),
      exit([](int status) { std::_Exit(status); }),
      screenshot(grab_png) {}

// Turns a sum of squared samples into decibels. A sum of 480 over 48000 frames has a mean of 0.01,
// an RMS of 0.1 and so a level of -20 dB. `floor` keeps log10 away from 0: no frames, or pure
// silence, with a floor of 1e-9 gives -180 dB.
double level_db(double sum_squares, uint64_t frames, double floor) {
    const double rms = frames > 0 ? std::sqrt(std::max(sum_squares, 0.0) / double(frames)) : 0;
    return 20 * std::log10(std::max(rms, floor));
}

// --- the self-test ---

void selftest_step(App& app, SelfTest& t) {
    if (t.ended) return;
    const Out out{"selftest", t.io, t.ended};
    const SelfTestHooks& hooks = app.selftest_hooks;
    const Instant now = app.now();
    const double in_phase = since(now, t.phase_start);
    // The limit is per phase, not for the whole run, because next() restarts `phase_start`. Phases
    // 12 and 3 also restart it themselves.
    if (in_phase > 120) return out.fail(fmt::format("timed out in phase {}", t.phase));
    auto next = [&](uint8_t phase) {
        t.phase = phase;
        t.phase_start = now;
    };

    // The numbers are labels, not the order. A passing run goes 0, 10, 11, 12, 13, 1, 2, 3, 4, 5,
    // 6.
    switch (t.phase) {
        case 0: {
            if (in_phase <= 0.8) return;
            app.settings.source = home::SourceKind::Display;
            const bool access = app.services.capture->screen_access();
            const auto live = hooks.live_preview_size ? hooks.live_preview_size() : std::nullopt;
            // With screen access the preview gets until 6 s into the phase to show a size; after
            // that its absence is a failure. Without access there is no wait and "none" is
            // accepted.
            if (access && !live && in_phase <= 6) return;
            const std::string size = live ? fmt::format("{}x{}", live->first, live->second) : "none";
            out.line(fmt::format("launched main_window={} menubar={} start_view={} live_preview={}",
                                 yes(app.main_window() != nullptr), yes(app.menubar.has_value()), yes(!app.editor),
                                 size));
            if (app.editor) return out.fail("didn't open on recording setup");
            if (access && !live) return out.fail("no live preview frames");
            next(10);
            // The command is only queued here, so the next phase starts with a short wait before
            // it looks for the picker.
            push(Cmd::PickArea{false});
            return;
        }
        case 10: {
            if (in_phase <= 0.6) return;
            const auto id = hooks.area_overlay ? hooks.area_overlay() : std::nullopt;
            Win* w = id ? overlay_by_id(app, *id) : nullptr;
            if (!w) return out.fail("area picker did not open");
            out.line(fmt::format("area picker open {}x{} px, {} displays covered", w->width, w->height,
                                 app.overlays.size()));
            screenshot(out, w->xid, "area-picker.png", "area picker");
            next(11);
            // The corners (200, 150) and (840, 550) span 840 - 200 = 640 by 550 - 150 = 400, the
            // rectangle the next phase expects. Change both together.
            if (hooks.finish_area) hooks.finish_area(std::pair{ScreenPoint{200, 150}, ScreenPoint{840, 550}});
            return;
        }
        case 11: {
            if (in_phase <= 0.3) return;
            const auto& a = app.settings.area;
            out.line(fmt::format("area saved source={} area=({}, {}, {}, {}) overlay_closed={}",
                                 source_name(app.settings.source), a[0], a[1], a[2], a[3], yes(app.overlays.empty())));
            // Stored as x, y, width, height. Exact comparison works because whole numbers of this
            // size are exact in a double.
            const bool right = a == std::array<double, 4>{200, 150, 640, 400};
            if (!right || app.settings.source != home::SourceKind::Area || !app.overlays.empty())
                return out.fail("area picker result");
            next(12);
            push(Cmd::PickWindow{false});
            return;
        }
        case 12: {
            if (in_phase <= 0.8) return;
            const auto list = hooks.picker_windows ? hooks.picker_windows() : std::nullopt;
            if (app.overlays.empty() || !list) return out.fail("window picker did not open");
            const auto chosen = hooks.chosen_window ? hooks.chosen_window() : std::nullopt;
            // Chooses a window on the first overlay's display, or the first one listed when none
            // is there. With an empty list nothing can be chosen, and the run goes on with "none"
            // selected.
            if (!chosen && !list->empty() && hooks.choose_window) {
                const uint32_t display = app.overlays.front()->display;
                uint32_t pick = list->front().id;
                for (const auto& e : *list)
                    if (e.display == display) {
                        pick = e.id;
                        break;
                    }
                hooks.choose_window(pick);
                app.redraw_all();
                // Starting the phase over gives the overlays another 0.8 s to be drawn with the
                // selection before the screenshots are taken.
                t.phase_start = now;
                return;
            }
            out.line(fmt::format("window picker open on {} displays with {} windows, selected {}",
                                 app.overlays.size(), list->size(), some(chosen)));
            // The window id in the file name keeps the pictures of several displays from
            // overwriting each other.
            for (auto& o : app.overlays)
                screenshot(out, o->xid, fmt::format("window-picker-{}.png", o->xid), "window picker");
            next(13);
            // Finishing with no window is the cancel case. The next phase checks that the source
            // is still the area saved in phase 11.
            if (hooks.finish_window) hooks.finish_window(std::nullopt);
            return;
        }
        case 13: {
            if (in_phase <= 0.3) return;
            out.line(fmt::format("window picker cancelled overlay_closed={} source={}", yes(app.overlays.empty()),
                                 source_name(app.settings.source)));
            if (!app.overlays.empty() || app.settings.source != home::SourceKind::Area)
                return out.fail("window picker cancel");
            // Only the variable's presence counts, not its value. Without it the settings keep the
            // area source.
            if (util::env_os("VELLAMOR_SELFTEST_REAL")) {
                app.settings.source = home::SourceKind::Display;
                app.settings.display = 0;
            }
            next(1);
            push(Cmd::ToggleRecording{});
            return;
        }
        case 1: {
            // Checked before the running state, so a start that ended in an error banner is
            // reported at once rather than as a timeout 120 s later.
            if (app.error_banner) return out.fail(*app.error_banner);
            if (app.recorder.kind != RecState::Kind::Running || !app.recorder.take) return;
            Take& take = *app.recorder.take;
            const double elapsed = take.elapsed();
            // Pause is queued at 1.0 s recorded, checked 0.7 s later and lifted, and the phase
            // goes on at 3.0 s recorded. As `elapsed` leaves pauses out, that takes at least about
            // 3.7 s of real time.
            if (!t.paused_at) {
                if (elapsed >= 1.0) {
                    t.paused_at = now;
                    push(Cmd::TogglePause{});
                }
                return;
            }
            if (!t.pause_verified) {
                // Measured on the clock, since the recorded time stands still during a pause.
                if (since(now, *t.paused_at) < 0.7) return;
                const bool paused = take.paused();
                out.line(fmt::format("paused={}", yes(paused)));
                if (!paused) return out.fail("pause had no effect");
                // Set together with queuing the resume, so later steps do not toggle the pause
                // again.
                t.pause_verified = true;
                push(Cmd::TogglePause{});
                return;
            }
            if (elapsed < 3.0) return;
            const auto bar = hooks.record_bar ? hooks.record_bar() : std::nullopt;
            const bool live = hooks.live_running && hooks.live_running();
            const std::string bar_text =
                bar ? fmt::format("({}, draggable={})", bar->number, yes(bar->draggable)) : "none";
            const std::string origin =
                bar ? fmt::format("({}, {})", std::lround(bar->origin.x), std::lround(bar->origin.y)) : "none";
            out.line(fmt::format("recording bar={} origin={} elapsed={:.1f}s live_preview_running={}", bar_text,
                                 origin, elapsed, yes(live)));
            if (bar) screenshot(out, bar->number, "record-bar.png", "recording bar");
            if (!bar || !bar->draggable) return out.fail("recording bar missing or not draggable");
            if (live) return out.fail("live preview kept running while recording");
            next(2);
            push(Cmd::ToggleRecording{});
            return;
        }
        case 2: {
            if (app.error_banner) return out.fail(*app.error_banner);
            // Both conditions must hold: the stop has been dealt with and its package is open in
            // the editor.
            if (!app.editor || app.stop_pending) return;
            editor::Editor& ed = *app.editor;
            out.line(fmt::format("editor opened {} duration={:.0f}ms zooms={} mouse_events={}", ed.package.string(),
                                 ed.playback_length(), ed.project.timeline.zooms.size(), ed.recording.mouse.size()));
            // Kept for phases 4 and 5, which compare the library entry and the reopened project
            // with it.
            t.package = ed.package;
            ed.start_export();
            next(3);
            return;
        }
        case 3: {
            if (!app.editor) return;
            const auto& state = app.editor->export_state;
            if (state.run) {
                // A slow machine exports slowly; only an export that stops
                // moving times out.
                const double done = state.run->progress ? state.run->progress->load() : 0;
                // Only a rise above the highest progress seen restarts the limit: an export
                // standing at 0.4 fails 120 s after it got there. A run without a progress counter
                // reads as 0 and never extends it.
                if (done > t.export_done) {
                    t.export_done = done;
                    t.phase_start = now;
                }
                return;
            }
            if (!state.last) return;
            // The outcome holds either an error text or the written path with its statistics, so
            // the text must be ruled out before std::get<0>.
            if (auto* error = std::get_if<std::string>(&*state.last)) return out.fail("export: " + *error);
            const auto& [path, stats] = std::get<0>(*state.last);
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            // On failure file_size returns the largest uintmax_t, so without the `ec` test a file
            // that is not there would pass as a huge export.
            const uintmax_t bytes = ec ? 0 : size;
            out.line(fmt::format("exported {} bytes={} {}", path.string(), bytes, export_::debug_text(stats)));
            if (bytes == 0) return out.fail("empty export");
            next(4);
            push(Cmd::CloseProject{});
            return;
        }
        case 4: {
            if (in_phase <= 0.3) return;
            // The list is newest first, so the package just recorded must be at its front.
            const std::optional<fs::path> recent =
                app.projects.empty() ? std::nullopt : std::optional<fs::path>(app.projects.front().path);
            out.line(fmt::format("back start_view={} recent={}", yes(!app.editor),
                                 recent ? recent->string() : std::string("none")));
            if (app.editor || !recent || !t.package || !same_package(*recent, *t.package))
                return out.fail("back to recording setup / recents");
            next(5);
            // Opens the path taken from the library, not the remembered one, so the entry itself
            // is put to the test.
            push(Cmd::Open{*recent});
            return;
        }
        case 5: {
            if (in_phase <= 0.3) return;
            const bool reopened = app.editor && t.package && same_package(app.editor->package, *t.package);
            out.line(fmt::format("reopened from recents={}", yes(reopened)));
            if (!reopened) return out.fail("reopen from recents");
            out.line("PASS");
            // Phase 6 has no work of its own, but the 120 s limit above the switch still covers
            // it: a quit that hangs while steps keep coming ends as a failure.
            next(6);
            push(Cmd::Quit{});
            return;
        }
        default: return;  // quitting
    }
}

// --- the play-test ---

namespace {

// The audio preview's running measure.
struct Meter {
    uint64_t frames = 0;
    // The defaults match what read_meter gives for no frames. `out_db` is in decibels, while
    // `in_rms` is linear and needs converting before the two are compared.
    double out_db = -180, in_rms = 0;
};

Meter read_meter(const player::Shared& sh) {
    Meter m;
    m.frames = sh.played.load(std::memory_order_relaxed);
    m.out_db = level_db(sh.sum_out.load(), m.frames, 1e-9);
    m.in_rms = m.frames > 0 ? std::sqrt(std::max(sh.sum_in.load(), 0.0) / double(m.frames)) : 0;
    return m;
}

void reset_meter(player::Shared& sh) {
    sh.played.store(0, std::memory_order_relaxed);
    sh.sum_out.store(0);
    sh.sum_in.store(0);
    sh.peak.store(0);
    sh.meter_reset.store(true);
}

// Output position of the preview audio, ms (its 48 kHz play position).
double audio_ms(const player::Shared& sh) { return sh.position.load() / 48000.0 * 1000.0; }

// Changes the project's audio style on a copy handed to the one edit path.
template <class F>
void change_audio(editor::Editor& ed, F&& change) {
    auto next = ed.project;
    change(next.style.audio);
    ed.commit(std::move(next));
}

}  // namespace

void playtest_step(App& app, PlayTest& t) {
    if (t.ended) return;
    const Out out{"playtest", t.io, t.ended};
    const Instant now = app.now();
    // Unlike the self-test's limit, this one spans the whole run, so the configured delay and
    // listening time must fit within 90 s together with the other phases.
    if (since(now, t.start) > 90) return out.fail(fmt::format("timed out in phase {}", t.phase));
    const double in_phase = since(now, t.phase_start);
    auto next = [&](uint8_t phase) {
        t.phase = phase;
        t.phase_start = now;
    };
    // Handled ahead of the editor check below, because no editor needs to be open before the
    // project is asked for.
    if (t.phase == 0) {
        if (in_phase > t.delay) {
            push(Cmd::Open{t.path});
            next(1);
        }
        return;
    }
    if (!app.editor) {
        // Phase 1 begins when Open is queued, so the project has 10 s to appear before this counts
        // as a failure.
        if (in_phase > 10)
            out.fail(fmt::format("couldn't open {}: {}", t.path.string(),
                                 app.error_banner ? "Some(" + *app.error_banner + ")" : std::string("None")));
        return;
    }
    editor::Editor& ed = *app.editor;
    if (!ed.audio) return out.fail("the project has nothing to hear");
    player::AudioPreview& audio = *ed.audio;
    player::Shared& sh = *audio.shared();
    const bool busy = audio.mix_pending();

    switch (t.phase) {
        case 1: {
            // Whether there is anything to hear is judged only once no mix is pending.
            if (busy) return;
            if (!audio.has_audio()) return out.fail("the project has nothing to hear");
            t.base_volume = ed.project.style.audio.volume;
            // Looping keeps a project shorter than the listening time from running out while it is
            // measured.
            ed.looping = true;
            ed.seek(0);
            if (!ed.playing()) ed.toggle_play();
            reset_meter(sh);
            out.line(fmt::format("playing {} ({:.1f} s)", t.path.string(), ed.playback_length() / 1000));
            next(2);
            return;
        }
        case 2: {
            // The first 0.5 s are left out, so the start of playback does not count as drift.
            // After that the largest gap seen is kept.
            if (in_phase >= 0.5)
                t.max_drift_ms = std::max(t.max_drift_ms, std::abs(audio_ms(sh) - ed.playhead_now()));
            if (in_phase <= t.seconds) return;
            const Meter m = read_meter(sh);
            t.last_level_db = float(m.out_db);
            out.line(fmt::format("output frames={} rms={:.1f} dBFS peak={:.3f} max_drift={:.0f} ms", m.frames, m.out_db,
                                 sh.peak.load(), t.max_drift_ms));
            // Asks for 70% of the frames a 44.1 kHz output would play: 3 s needs 3 * 0.7 * 44100 =
            // 92610, where a 48 kHz output would give 144000.
            if (double(m.frames) < t.seconds * 0.7 * 44100)
                return out.fail(fmt::format("the output only rendered {} frames in {:.1f} s", m.frames, t.seconds));
            if (m.out_db < -45) return out.fail(fmt::format("playback is silent ({:.1f} dBFS)", m.out_db));
            if (t.max_drift_ms > 80)
                return out.fail(fmt::format("audio drifted {:.0f} ms from the playhead", t.max_drift_ms));
            change_audio(ed, [&](project::model::AudioStyle& a) { a.volume = t.base_volume * 0.25; });
            // The level compared next is that of the new volume only.
            reset_meter(sh);
            next(3);
            return;
        }
        case 3: {
            if (in_phase <= 0.7) return;
            const Meter m = read_meter(sh);
            // An input RMS of 1e-5 is -100 dB. Below that there is too little signal to compare,
            // and 0 would break the logarithm, so the step waits up to 4 s for sound.
            if (m.frames > 0 && m.in_rms > 1e-5) {
                t.last_level_db = float(m.out_db);
                // Subtracting the input level cancels the loudness of the soundtrack itself. With
                // a base volume of 1, `want` is 20 * log10(0.25), about -12 dB; an input at -20 dB
                // must then come out near -32 dB, within 2 dB.
                const double relative = m.out_db - 20 * std::log10(m.in_rms);
                const double want = 20 * std::log10(t.base_volume * 0.25);
                out.line(fmt::format("volume x0.25 rms={:.1f} dBFS, {:.1f} dB relative to the soundtrack (want {:.1f})",
                                     m.out_db, relative, want));
                if (std::abs(relative - want) > 2) return out.fail("the volume didn't change what's heard");
                // The base volume returns in the same edit that mutes, so the sound after unmuting
                // is heard at its original volume.
                change_audio(ed, [&](project::model::AudioStyle& a) {
                    a.volume = t.base_volume;
                    a.mute_mic = true;
                    a.mute_system = true;
                });
                next(4);
            } else if (in_phase > 4) {
                out.fail("the soundtrack stayed silent");
            }
            return;
        }
        // A settling phase shared by mute and unmute: it waits for the new mix and a further
        // moment, then empties the meter so sound from before the change is not counted. It leads
        // from 4 to 5 and from 6 to 7.
        case 4:
        case 6: {
            if (busy || in_phase <= 0.2) return;
            reset_meter(sh);
            next(t.phase + 1);
            return;
        }
        case 5: {
            if (in_phase <= 0.6) return;
            const Meter m = read_meter(sh);
            t.last_level_db = float(m.out_db);
            out.line(fmt::format("muted rms={:.1f} dBFS frames={}", m.out_db, m.frames));
            // No frames also reads as -180 dB, so without the frame test a stalled output would
            // pass as muted.
            if (m.out_db > -70 || m.frames == 0) return out.fail("mute didn't silence playback");
            change_audio(ed, [](project::model::AudioStyle& a) {
                a.mute_mic = false;
                a.mute_system = false;
            });
            next(6);
            return;
        }
        case 7: {
            if (in_phase <= 0.6) return;
            const Meter m = read_meter(sh);
            if (m.frames > 0 && m.in_rms > 1e-5) {
                t.last_level_db = float(m.out_db);
                out.line(fmt::format("unmuted rms={:.1f} dBFS, {:.1f} dB relative to the soundtrack", m.out_db,
                                     m.out_db - 20 * std::log10(m.in_rms)));
                if (m.out_db < -70) return out.fail("unmuting didn't bring the sound back");
                ed.seek(ed.playback_length() / 2);
                next(8);
            } else if (in_phase > 4) {
                out.fail("unmuting didn't bring the sound back");
            }
            return;
        }
        case 8: {
            if (in_phase <= 0.4) return;
            // Both positions are read in the same step, so their difference is the real offset and
            // not time passing between reads.
            const double a = audio_ms(sh), p = ed.playhead_now();
            out.line(fmt::format("after seek audio={:.0f} ms playhead={:.0f} ms", a, p));
            if (std::abs(a - p) > 80) return out.fail(fmt::format("audio is {:.0f} ms off the playhead after a seek", a - p));
            // toggle_play would start a stopped playback, hence the check.
            if (ed.playing()) ed.toggle_play();
            ed.looping = false;
            out.line("PASS");
            next(9);
            push(Cmd::Quit{});
            return;
        }
        default: return;  // quitting
    }
}

// --- start-up ---

double env_seconds(const char* name, double fallback) {
    auto v = util::env(name);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    // The whole text must be one finite number: "2.5" is taken, while "2.5s", "abc" and "inf" give
    // the fallback. Negative numbers are passed on as they are.
    if (end == v->c_str() || *end != '\0' || !std::isfinite(d)) return fallback;
    return d;
}

std::unique_ptr<SelfTest> selftest_from_env(Instant now) {
    // Being set is enough; the value is not looked at.
    if (!util::env_os("VELLAMOR_GUI_SELFTEST")) return nullptr;
    auto t = std::make_unique<SelfTest>();
    t->phase_start = now;
    return t;
}

std::unique_ptr<PlayTest> playtest_from_env(Instant now) {
    auto path = util::env_os("VELLAMOR_GUI_PLAYTEST");
    if (!path) return nullptr;
    auto t = std::make_unique<PlayTest>();
    t->path = *path;
    // `start` stays fixed for the 90 s limit, while `phase_start` moves with each phase.
    t->start = t->phase_start = now;
    t->seconds = env_seconds("VELLAMOR_PLAYTEST_SECONDS", 3.0);
    t->delay = env_seconds("VELLAMOR_PLAYTEST_DELAY", 0.5);
    return t;
}

void step_drivers(App& app) {
    // A driver that was not asked for is null and skipped, so an ordinary run does nothing here.
    // With both present, the self-test steps first.
    if (app.selftest) selftest_step(app, *app.selftest);
    if (app.playtest) playtest_step(app, *app.playtest);
}

}  // namespace app
