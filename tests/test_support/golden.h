// Golden pictures of the user interface: a picture is compared with
// tests/data/golden/<name>.png pixel by pixel with a per-channel tolerance
// and an allowance of differing pixels (text antialiasing may move by a
// shade between drivers). On a mismatch the actual picture and a diff
// picture (differing pixels in red over a faded copy) are written next to
// each other and named in the failure.
//
//     auto shot = test_support::read_png(out);           // a file the program wrote
//     EXPECT_TRUE(test_support::matches_golden("ui/whats-new-dark", *shot));
//
// VELLAMOR_UPDATE_GOLDENS=1 writes the goldens instead of comparing; look at
// every new golden before committing it. Diffs go to VELLAMOR_GOLDEN_DIFFS,
// else to a "vellamor-golden-diffs" folder in the temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/image_data.h"
#include "render/png_write.h"

namespace test_support {

// Straight-alpha RGBA, rows from the top.
struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(uint32_t x, uint32_t y) const { return px.data() + (size_t(y) * width + x) * 4; }
};

inline std::optional<Rgba> read_png(const std::filesystem::path& path) {
    auto img = render::Image::from_png(path);
    if (!img) return std::nullopt;
    Rgba r{img->width, img->height, std::move(img->pixels)};
    for (size_t i = 0; i + 3 < r.px.size(); i += 4) {
        const unsigned a = r.px[i + 3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c) r.px[i + c] = uint8_t(std::min(255u, (r.px[i + c] * 255u + a / 2) / a));
    }
    return r;
}

struct GoldenOptions {
    int channel_tolerance = 24;      // a pixel differs when a channel moves by more
    double allowed_fraction = 0.002;  // share of pixels that may differ
};

struct Comparison {
    bool same_size = false;
    size_t differing = 0;
    int worst = 0;  // largest channel difference seen
    double fraction = 0;
};

inline Comparison compare(const Rgba& a, const Rgba& b, const GoldenOptions& opt, Rgba* diff = nullptr) {
    Comparison c;
    c.same_size = a.width == b.width && a.height == b.height;
    if (!c.same_size) return c;
    if (diff) *diff = Rgba{a.width, a.height, std::vector<uint8_t>(a.px.size())};
    for (size_t i = 0; i + 3 < a.px.size(); i += 4) {
        int d = 0;
        for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(a.px[i + k]) - int(b.px[i + k])));
        c.worst = std::max(c.worst, d);
        const bool bad = d > opt.channel_tolerance;
        c.differing += bad ? 1 : 0;
        if (diff) {
            uint8_t* o = diff->px.data() + i;
            if (bad) o[0] = 255, o[1] = 0, o[2] = 0;
            else for (int k = 0; k < 3; ++k) o[k] = uint8_t(160 + a.px[i + k] / 3);
            o[3] = 255;
        }
    }
    c.fraction = a.px.empty() ? 0 : double(c.differing) / double(a.px.size() / 4);
    return c;
}

inline std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(VELLAMOR_TEST_DATA) / "golden" / (name + ".png");
}

inline ::testing::AssertionResult matches_golden(const std::string& name, const Rgba& actual,
                                                 const GoldenOptions& opt = {}) {
    const auto golden = golden_path(name);
    if (const char* u = std::getenv("VELLAMOR_UPDATE_GOLDENS"); u && std::string(u) == "1") {
        std::filesystem::create_directories(golden.parent_path());
        auto st = render::write_png(golden, actual.width, actual.height, actual.px);
        if (!st) return ::testing::AssertionFailure() << "writing " << golden << ": " << st.error().joined();
        return ::testing::AssertionSuccess() << "wrote " << golden;
    }
    auto want = read_png(golden);
    if (!want) return ::testing::AssertionFailure() << "no golden " << golden << " (VELLAMOR_UPDATE_GOLDENS=1 makes it)";
    Rgba diff;
    const Comparison c = compare(actual, *want, opt, &diff);
    if (c.same_size && c.fraction <= opt.allowed_fraction) return ::testing::AssertionSuccess();
    const char* d = std::getenv("VELLAMOR_GOLDEN_DIFFS");
    const auto dir = d ? std::filesystem::path(d) : std::filesystem::temp_directory_path() / "vellamor-golden-diffs";
    std::string flat = name;
    for (char& ch : flat)
        if (ch == '/') ch = '-';
    std::filesystem::create_directories(dir);
    (void)render::write_png(dir / (flat + ".actual.png"), actual.width, actual.height, actual.px);
    if (c.same_size) (void)render::write_png(dir / (flat + ".diff.png"), diff.width, diff.height, diff.px);
    auto f = ::testing::AssertionFailure();
    if (!c.same_size)
        f << name << ": " << actual.width << "×" << actual.height << " against the golden's " << want->width << "×"
          << want->height;
    else
        f << name << ": " << c.differing << " pixels (" << c.fraction * 100 << " %) differ by more than "
          << opt.channel_tolerance << " (worst " << c.worst << ")";
    return f << "; see " << (dir / (flat + ".actual.png")) << " and the .diff.png beside it";
}

}  // namespace test_support
