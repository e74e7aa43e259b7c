/*
 * Runs the launch animation as a small state machine that the caller drives with one `show` call
 * per frame. `show` starts the clock, turns it into elapsed seconds and hands these to `paint`,
 * which asks `pose` for size, angle and alpha. `pose` depends on its arguments alone, so a given
 * moment looks the same at any frame rate. The texture is made on the first frame that gets as far
 * as painting, and once `done` is set each later call returns false at once.
 */
#include "app/shell/splash.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/shell/gui.h"
#include "render/icon.h"

namespace app::splash {

namespace {

constexpr uint32_t kMarkSize = 256;

// Gives 0 when b is not after a, so elapsed time never goes negative.
double seconds(Instant a, Instant b) { return b > a ? std::chrono::duration<double>(b - a).count() : 0.0; }

}  // namespace

util::Result<std::shared_ptr<render::gpu::Texture>> mark_texture(const render::gpu::Gpu& gpu) {
    auto pixels = TRY(render::icon::render_mark_with(kMarkSize, true));
    auto tex = TRY(render::gpu::Texture::create(gpu, kMarkSize, kMarkSize, 1, false, "splash-tansel"));
    TRY(gpu.make_current());
    glBindTexture(GL_TEXTURE_2D, tex->name());
    // Unpack settings persist in the GL context, so an earlier upload could have left others. Row
    // length 0 means tightly packed rows, here 256 × 4 = 1024 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kMarkSize, kMarkSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (auto errs = render::gpu::take_gl_errors(); !errs.empty())
        return util::fail(util::Error(errs.front()).context("uploading the splash mark"));
    return tex;
}

Pose pose(float w, float h, double t, bool reduce_motion) {
    Pose p;
    // 30 % of the shorter side, held to 96–200 points: 800 × 600 gives 180, and a shorter side of
    // 1000 would give 300 and is cut to 200.
    p.side = std::min(200.0f, std::max(96.0f, 0.3f * std::min(w, h)));
    if (!reduce_motion) {
        const double q = std::clamp(t / kTurnSeconds, 0.0, 1.0);
        // Cubic ease-out over two turns (4π): at 0.7 s q is 0.5, so 1 - 0.125 = 0.875 of the way,
        // or 1.75 turns, is already done.
        p.angle = 4.0 * std::numbers::pi * (1.0 - std::pow(1.0 - q, 3.0));
    }
    // Stays at 1 until the turning ends at 1.4 s, then falls to 0 at 1.8 s; at 1.7 s it is 0.25,
    // which gives alpha 64.
    const double a = std::clamp((kEndSeconds - t) / (kEndSeconds - kTurnSeconds), 0.0, 1.0);
    p.alpha = uint8_t(std::clamp(std::round(a * 255.0), 0.0, 255.0));
    return p;
}

void paint(ImDrawList* list, ImVec2 p0, ImVec2 p1, ImTextureID mark, double t, bool reduce_motion) {
    const ImU32 top = IM_COL32(0x3c, 0x3f, 0x47, 255), bottom = IM_COL32(0x0d, 0x0e, 0x11, 255);
    list->AddRectFilledMultiColor(p0, p1, top, top, bottom, bottom);
    const Pose p = pose(p1.x - p0.x, p1.y - p0.y, t, reduce_motion);
    const ImVec2 c((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
    const float s = p.side / 2, cs = float(std::cos(p.angle)), sn = float(std::sin(p.angle));
    // Rotates an offset from the centre. With y growing downwards, a positive angle turns
    // clockwise.
    auto corner = [&](float dx, float dy) { return ImVec2(c.x + dx * cs - dy * sn, c.y + dx * sn + dy * cs); };
    list->AddImageQuad(mark, corner(-s, -s), corner(s, -s), corner(s, s), corner(-s, s), ImVec2(0, 0), ImVec2(1, 0),
                       ImVec2(1, 1), ImVec2(0, 1), IM_COL32(255, 255, 255, p.alpha));
}

bool Splash::show(const render::gpu::Gpu& gpu, Instant now, bool pressed) {
    if (done) return false;
    if (!first_seen) first_seen = now;
    double t = 0;
    // Until the window is on screen the mark stands still at t = 0, so a slow start doesn't eat
    // into the animation. The fallback starts the clock anyway after 1 s.
    if (!started && (on_screen || seconds(*first_seen, now) > kStartFallbackSeconds)) {
        started = now;
        reduce_motion = read_reduce_motion ? read_reduce_motion() : false;
    }
    if (started) t = seconds(*started, now);
    if (pressed || t >= kEndSeconds) {
        done = true;
        return false;
    }
    if (!texture) {
        auto made = mark_texture(gpu);
        if (!made) {
            // Without its mark there is nothing to show: the window goes on.
            done = true;
            return false;
        }
        texture = *made;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    paint(ImGui::GetBackgroundDrawList(), vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
          gui::texture_id(*texture), t, reduce_motion);
    // The animation advances only when `show` runs again, so each painted frame asks for the next.
    gui::request_repaint(0);
    return true;
}

}  // namespace app::splash
