// The background self-test: renders one frame of a loaded project with a
// fixed base style, then applies 22 background changes one after another and
// checks that each visibly changes the frame compared with the one before.
// Everything runs on the caller's thread; the caller supplies the rendering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project/style.h"
#include "render/image_data.h"
#include "util/error.h"

namespace render::bgcheck {

struct Step {
    std::string label;
    std::function<void(project::model::Style&)> apply;
    double needs = 0;        // least fraction of compared pixels that must change
    uint32_t tolerance = 0;  // a pixel changed when |dR| + |dG| + |dB| exceeds this
    bool whole_frame = false;  // compare every pixel, not only the border band
};

struct Outcome {
    std::string label;
    double changed = 0;
    double needs = 0;
    bool passed() const { return changed >= needs; }
};

// Turns a style into one RGBA frame of the loaded project (same time and size every call).
using RenderFn = std::function<util::Result<Image>(const project::model::Style&)>;

// Writes the 320 × 200 amber and blue checkerboard PNG.
util::Status checkerboard(const std::filesystem::path& path);
// The base style: a copy with aspect 16:10 when auto, the aurora wallpaper,
// no background blur and a padding of 8 when not positive.
project::model::Style base(const project::model::Style& style);
// The 22 steps; the image step uses the picture at image_path.
std::vector<Step> steps(const std::string& image_path);
// The fraction of compared pixels that changed; fails with "frames of
// different sizes" when the two frames differ in size.
util::Result<double> changed(const Image& current, const Image& previous, bool whole_frame, uint32_t tolerance);
// Renders the base frame and one frame per step; the first render error ends
// the run and is returned unchanged.
util::Result<std::vector<Outcome>> run(const project::model::Style& style, const std::string& image_path,
                                       const RenderFn& render);

}  // namespace render::bgcheck
