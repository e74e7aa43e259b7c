// The export sheet's sizes, estimates and texts, without a window.
#include <gtest/gtest.h>

#include "app/editor/sheet_calc.h"
#include "hw/hw.h"

namespace {

using namespace app::editor::sheet;
namespace model = project::model;

// An encoder that takes every size, and one that takes nothing above 4000
// pixels wide (and says which codec it was asked for).
Fit any_size() {
    // Handing the size back unchanged, whatever the codec, means the expected sizes come from
    // output_size's own rules and not from an encoder's limit.
    return [](uint32_t, uint32_t w, uint32_t h) { return Size{w, h}; };
}

// A height of 0 means the native size. The 60 fps and Social quality set here feed the rates
// worked out in the estimate test, so a change to either breaks those numbers.
model::ExportSettings mp4(uint32_t height, model::Codec codec = model::Codec::H264) {
    model::ExportSettings s;
    s.format = model::ExportFormat::Mp4;
    s.height = height;
    s.fps = 60;
    s.quality = model::Quality::Social;
    s.codec = codec;
    return s;
}

TEST(SheetSize, ThePartsExamples) {
    // Both sides come out even: 801 halves to 400.5, rounds to 401 and doubles to 802, and the
    // GIF's 1920 × 480 / 1080 = 853.3 becomes 854. Native height is held to 4320, so a width of
    // 8000 shrinks to 8000 × 4320 / 5000 = 6912.
    const struct {
        const char* what;
        model::ExportSettings settings;
        double cw, ch;
        Size size;
        bool hevc_line;
    } cases[] = {
        {"YouTube 4K on 16:9", presets()[3].settings, 1920, 1080, {3840, 2160}, false},
        {"native 5120×2880", mp4(0), 5120, 2880, {5120, 2880}, true},
        {"native 8000×5000", mp4(0), 8000, 5000, {6912, 4320}, true},
        {"native never scales up, halves round away", mp4(0), 1280, 801, {1280, 802}, false},
        {"1080p of 4:3", mp4(1080), 1440, 1080, {1440, 1080}, false},
        {"HEVC chosen: no line", mp4(0, model::Codec::Hevc), 5120, 2880, {5120, 2880}, false},
        {"GIF 480p", presets()[4].settings, 1920, 1080, {854, 480}, false},
    };
    for (const auto& c : cases) {
        const Output o = output_size(c.settings, c.cw, c.ch, any_size());
        EXPECT_EQ(o.fitted, c.size) << c.what;
        const auto lines = summary(c.settings, o, 10);
        // Searching the whole list leaves the note's position open. It is expected only when H.264
        // was asked for and the size is beyond it.
        const bool line = std::find(lines.begin(), lines.end(), "HEVC at this size (H.264 stops at 4096×2304)") !=
                          lines.end();
        EXPECT_EQ(line, c.hevc_line) << c.what;
    }
}

TEST(SheetSize, TheEncoderFitIsAskedForTheRightCodecAndNamed) {
    uint32_t asked = 0;
    const Fit small = [&](uint32_t codec, uint32_t w, uint32_t h) {
        asked = codec;
        return w > 4000 ? Size{w / 2, h / 2} : Size{w, h};
    };
    auto o = output_size(mp4(0), 5120, 2880, small);
    // The settings say H.264, but 5120×2880 is past its limit, so the codec changes before the fit
    // is asked. It stays HEVC even though the fitted 2560×1440 would suit H.264.
    EXPECT_EQ(asked, hw::kHvc1);
    EXPECT_TRUE(o.hevc);
    EXPECT_EQ(o.fitted, (Size{2560, 1440}));
    const auto lines = summary(mp4(0), o, 10);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "The video encoder can't take 5120×2880, so it exports at 2560×1440");
    o = output_size(mp4(1080), 1920, 1080, small);
    EXPECT_EQ(asked, hw::kAvc1);
    // ProRes and GIF are not fitted.
    asked = 0;
    (void)output_size(mp4(0, model::Codec::Prores), 5120, 2880, small);
    // The reset to 0 matters: without it the codec left by the 1080p call would look like a new
    // request.
    EXPECT_EQ(asked, 0u);
}

TEST(SheetEstimate, TargetsFloorsAndFactors) {
    const Output hd = output_size(mp4(1080), 1920, 1080, any_size());
    auto target = mp4(1080);
    target.target_mb = 10;
    // A target is planned at 96 percent, so 10 MB gives 9.6 whatever the length, until the floor
    // on the rate takes over.
    EXPECT_NEAR(estimate_mb(target, hd, 30), 9.6, 1e-9);
    EXPECT_NEAR(estimate_mb(target, hd, 173), 9.6, 1e-4);
    // 16.575 MB over 300 s is 442,000 bits a second: 192,000 for sound and a floor of 250,000 for
    // the picture. 9.6 MB falls to that rate at about 173.8 s, which is why 173 s above still
    // meets the target.
    EXPECT_NEAR(estimate_mb(target, hd, 300), 16.575, 1e-9);
    EXPECT_EQ(summary(target, hd, 30)[0], "1920×1080 • 30.0 s • about 10 MB");
    // Social H.264: 0.05 × 1920 × 1080 × 60 bits per second.
    EXPECT_NEAR(estimate_mb(mp4(1080), hd, 10), 10 * (6220800 + 192000) / 8e6, 1e-9);
    // HEVC takes 0.6 of it.
    EXPECT_NEAR(estimate_mb(mp4(1080, model::Codec::Hevc), hd, 10), 10 * (3732480 + 192000) / 8e6, 1e-9);
    // ProRes ignores a target and uses 2.5.
    auto prores = mp4(1080, model::Codec::Prores);
    prores.target_mb = 10;
    // This comes to about 38.9 MB for one second, far above the 10 MB target that was set.
    EXPECT_NEAR(estimate_mb(prores, hd, 1), (2.5 * 1920 * 1080 * 60 + 192000) / 8e6, 1e-6);
    // GIF: 0.035 bytes per pixel and frame.
    const auto gif = presets()[4].settings;
    const Output g = output_size(gif, 1920, 1080, any_size());
    EXPECT_NEAR(estimate_mb(gif, g, 4), 4 * 854 * 480 * 15 * 0.035 / 1e6, 1e-9);
    // Never below 0.1 MB, also for an empty project.
    EXPECT_EQ(estimate_mb(gif, g, 0), 0.1);
    // With no length the result drops to the 0.1 floor, not to the target's 9.6.
    EXPECT_NEAR(estimate_mb(target, hd, 0), 0.1, 1e-12);
}

TEST(SheetFormat, SwitchingResetsTheSettings) {
    auto s = mp4(1440);
    s.quality = model::Quality::Web;
    s.target_mb = 50;
    const auto gif = switch_format(s, model::ExportFormat::Gif, false);
    EXPECT_EQ(gif.height, 480u);
    EXPECT_EQ(gif.fps, 15u);
    EXPECT_EQ(gif.quality, model::Quality::Studio);
    EXPECT_FALSE(gif.target_mb);
    // Going back gives the MP4 defaults, not the 1440, Web and 50 MB that were set before the
    // switch to GIF.
    const auto back = switch_format(gif, model::ExportFormat::Mp4, false);
    EXPECT_EQ(back.height, 0u);
    EXPECT_EQ(back.fps, 60u);
    EXPECT_EQ(back.quality, model::Quality::Social);
    EXPECT_EQ(switch_format(gif, model::ExportFormat::Mp4, true).fps, 30u);
    EXPECT_EQ(switch_format(s, model::ExportFormat::Mp4, false), s);  // no switch, no change
}

TEST(SheetLists, OptionsAndPresets) {
    EXPECT_EQ(heights(model::ExportFormat::Mp4), (std::vector<uint32_t>{0, 2160, 1440, 1080, 720}));
    EXPECT_EQ(frame_rates(model::ExportFormat::Gif), (std::vector<uint32_t>{50, 30, 25, 20, 15, 10}));
    EXPECT_EQ(qualities(model::ExportFormat::Gif).size(), 2u);
    EXPECT_EQ(quality_label(model::Quality::WebLow), "Web (low)");
    // Order counts as well as number: other tests take the 4K preset by index 3 and the GIF one by
    // index 4.
    ASSERT_EQ(presets().size(), 5u);
    EXPECT_EQ(presets()[1].label, "LinkedIn");
    EXPECT_EQ(presets()[1].aspect, (model::Aspect{model::Aspect::Ratio{1, 1}}));
    EXPECT_EQ(presets()[2].settings.fps, 30u);
}

TEST(SheetTexts, ProgressAndResult) {
    EXPECT_FALSE(time_left(10, 0.02));
    // A quarter done in 10 s means 40 s in all, so 30 are left. At 2 percent, above, no estimate
    // is given yet.
    EXPECT_EQ(time_left(10, 0.25), "30 s left");
    EXPECT_FALSE(shape_line(1, 0));
    // The index counts from 0 and the text from 1. A single shape gets no line.
    EXPECT_EQ(shape_line(3, 1), "Shape 2 of 3");
    export_::Stats st;
    st.width = 1920;
    st.height = 1080;
    st.bytes = 12345678;
    st.seconds = 4;
    st.video_seconds = 10;
    EXPECT_EQ(result_line("/tmp/Demo.mp4", st), "Demo.mp4 • 1920×1080 • 12.3 MB • 2.5× real time");
    st.seconds = 0;
    // Zero seconds must not be divided by, so the speed reads 0.0×. A path without a file name
    // leaves the name empty.
    EXPECT_EQ(result_line("/", st), " • 1920×1080 • 12.3 MB • 0.0× real time");
    EXPECT_FALSE(target_line(st));
    st.missed_target_mb = 10;
    EXPECT_EQ(target_line(st), "The file is 12.3 MB, above the 10 MB target");
}

}  // namespace
