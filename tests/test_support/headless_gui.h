// A GUI context drawn headless on the shared test GPU, with scripted input:
// the pointer, its button and the modifier keys are set before each pass
// (fed at the start of the toolkit's frame, before it reads its input) and
// the pass draws into one window that fills the area. The last pass can be
// read back as straight-alpha RGBA, rows from the top.
#pragma once

#include <GLES3/gl3.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/shell/gui.h"
#include "render/gpu.h"
#include "render/gpu_fixture.h"

namespace test_support {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;  // straight RGBA
    const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (size_t(y) * width + x) * 4; }
};

class HeadlessGui {
public:
    // `size` in points; the picture has `scale` pixels per point.
    HeadlessGui(ImVec2 size, bool dark, float scale = 2) : size_(size), scale_(scale), dark_(dark) {
        gpu_ = shared_gpu();
        (void)gpu_->make_current();
        ctx_ = app::gui::create(nullptr, dark, scale);
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_NewFramePre;
        hook.Callback = [](ImGuiContext* ctx, ImGuiContextHook* h) {
            auto* self = static_cast<HeadlessGui*>(h->UserData);
            ctx->IO.MousePos = self->mouse;
        };
        hook.UserData = this;
        ImGui::AddContextHook(ctx_, &hook);
        // Keys by the toolkit's own numbering, with keyboard navigation as in a window.
        ImGui::SetCurrentContext(ctx_);
        for (int k = 0; k < ImGuiKey_COUNT; ++k) ctx_->IO.KeyMap[k] = k;
        ctx_->IO.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        width_ = uint32_t(size.x * scale);
        height_ = uint32_t(size.y * scale);
        auto t = render::gpu::Texture::create(*gpu_, width_, height_, 1, false, "headless-gui");
        if (t) target_ = *t;
    }
    ~HeadlessGui() {
        (void)gpu_->make_current();
        app::gui::destroy(ctx_, false);
    }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    ImGuiContext* context() const { return ctx_; }

    // Input of the next pass, in points.
    ImVec2 mouse{-FLT_MAX, -FLT_MAX};
    bool mouse_down = false;
    bool ctrl = false;
    // The pass's window lets the pointer through to windows the draw makes
    // itself (whole views with panels of their own).
    bool pass_through = false;
    void point(float x, float y) { mouse = {x, y}; }
    void point(ImVec2 p) { mouse = p; }

    // One pass of `dt` seconds: `draw` runs inside a window that fills the area.
    void pass(const std::function<void()>& draw, double dt = 1.0 / 60.0) {
        (void)gpu_->make_current();
        ImGui::SetCurrentContext(ctx_);
        ImGuiIO& io = ImGui::GetIO();
        io.MouseDown[0] = mouse_down;
        io.KeyCtrl = ctrl;
        app::gui::begin_headless_frame(ctx_, size_, scale_, dt);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size_);
        ImGui::Begin("##headless", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground |
                         (pass_through ? ImGuiWindowFlags_NoMouseInputs : 0));
        draw();
        ImGui::End();
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        if (target_) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_->name(), 0);
        const ImVec4 clear = dark_ ? ImVec4(37 / 255.0f, 37 / 255.0f, 39 / 255.0f, 1)
                                   : ImVec4(246 / 255.0f, 246 / 255.0f, 246 / 255.0f, 1);
        app::gui::render(width_, height_, clear);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
    }

    // The last pass's pixels.
    Picture picture() {
        Picture p{width_, height_, {}};
        if (!target_) return p;
        auto rows = render::gpu::read_texture(*gpu_, *target_, width_, height_);
        if (!rows) return p;
        p.px.resize(rows->size());
        const size_t stride = size_t(width_) * 4;
        // The GUI draws with the framebuffer's origin at the bottom left.
        for (uint32_t y = 0; y < height_; ++y)
            std::copy_n(rows->data() + size_t(height_ - 1 - y) * stride, stride, p.px.data() + size_t(y) * stride);
        return p;
    }
    // The pixel under a point (its top-left pixel).
    static std::array<uint8_t, 4> pixel(const Picture& p, ImVec2 at, float scale = 2) {
        const auto x = uint32_t(at.x * scale), y = uint32_t(at.y * scale);
        const uint8_t* q = p.at(x, y);
        return {q[0], q[1], q[2], q[3]};
    }

private:
    ImVec2 size_;
    float scale_ = 2;
    bool dark_ = true;
    std::optional<render::gpu::Gpu> gpu_;
    ImGuiContext* ctx_ = nullptr;
    uint32_t width_ = 0, height_ = 0;
    std::shared_ptr<render::gpu::Texture> target_;
};

}  // namespace test_support
