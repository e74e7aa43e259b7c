#include "app/shell/drivers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/shell/app.h"
#include "util/env.h"

namespace app {

namespace {

double since(Instant now, Instant then) { return now > then ? std::chrono::duration<double>(now - then).count() : 0; }

void report(const char* prefix, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", prefix, text.c_str());
    std::fflush(stderr);
}

// A failed run ends at once, without the normal shut-down (nothing saved).
[[noreturn]] void fail(const char* prefix, const std::string& text) {
    report(prefix, "FAIL " + text);
    std::_Exit(1);
}

void playtest_step(App& app, PlayTest& t) {
    constexpr const char* kPrefix = "playtest";
    const Instant now = app.now();
    if (since(now, t.start) > 90) fail(kPrefix, fmt::format("timed out in phase {}", t.phase));
    if (t.phase == 0) {
        if (since(now, t.phase_start) > t.delay) {
            push(Cmd::Open{t.path});
            t.phase = 1;
            t.phase_start = now;
        }
        return;
    }
    if (!app.editor) {
        if (since(now, t.phase_start) > 10) {
            const std::string banner = app.error_banner ? *app.error_banner : "no error shown";
            fail(kPrefix, fmt::format("couldn't open {}: {}", t.path, banner));
        }
        return;
    }
    // The listening checks need the editor's audio preview.
    fail(kPrefix, "the project has nothing to hear");
}

void selftest_step(App& app, SelfTest& t) {
    constexpr const char* kPrefix = "selftest";
    const Instant now = app.now();
    if (since(now, t.phase_start) > 120) fail(kPrefix, fmt::format("timed out in phase {}", t.phase));
}

}  // namespace

double env_seconds(const char* name, double fallback) {
    auto v = util::env(name);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    if (end == v->c_str() || *end != '\0' || !std::isfinite(d)) return fallback;
    return d;
}

std::unique_ptr<SelfTest> selftest_from_env(Instant now) {
    if (!util::env_os("VELLAMOR_GUI_SELFTEST")) return nullptr;
    auto t = std::make_unique<SelfTest>();
    t->start = t->phase_start = now;
    return t;
}

std::unique_ptr<PlayTest> playtest_from_env(Instant now) {
    auto path = util::env_os("VELLAMOR_GUI_PLAYTEST");
    if (!path) return nullptr;
    auto t = std::make_unique<PlayTest>();
    t->path = *path;
    t->start = t->phase_start = now;
    t->seconds = env_seconds("VELLAMOR_PLAYTEST_SECONDS", 3.0);
    t->delay = env_seconds("VELLAMOR_PLAYTEST_DELAY", 0.5);
    return t;
}

void step_drivers(App& app) {
    if (app.selftest) selftest_step(app, *app.selftest);
    if (app.playtest) playtest_step(app, *app.playtest);
}

}  // namespace app
