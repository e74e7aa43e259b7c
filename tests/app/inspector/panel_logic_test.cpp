// The rules behind the background, selected-item, transcription and motion
// panels, without a window.
#include <gtest/gtest.h>

#include "app/inspector/background.h"
#include "app/inspector/selected.h"
#include "app/inspector/transcription.h"

namespace {

namespace model = project::model;
namespace ins = app::inspector;
using model::Color;

TEST(BackgroundRules, KindsAndTheirDefaults) {
    EXPECT_EQ(ins::kind_of(model::Background{}), ins::BackgroundKind::Wallpaper);
    EXPECT_EQ(ins::kind_of({model::Background::Image{"a.png"}}), ins::BackgroundKind::Image);

    const auto g = ins::default_background(ins::BackgroundKind::Gradient);
    // get_if gives null when another kind is held, so the assertion below ends the test before
    // `grad` is dereferenced.
    const auto* grad = std::get_if<model::Background::Gradient>(&g.v);
    ASSERT_TRUE(grad);
    EXPECT_EQ(grad->angle, 135);
    ASSERT_EQ(grad->stops.size(), 2u);
    EXPECT_EQ(grad->stops[0].color.hex(), "#ff7850");
    EXPECT_EQ(grad->stops[0].position, 0.0);
    EXPECT_EQ(grad->stops[1].color.hex(), "#8246dc");
    EXPECT_EQ(grad->stops[1].position, 1.0);

    const auto c = ins::default_background(ins::BackgroundKind::Color);
    ASSERT_TRUE(std::holds_alternative<model::Background::Color>(c.v));
    EXPECT_EQ(std::get<model::Background::Color>(c.v).color.hex(), "#3478f6");
    const auto wp = ins::default_background(ins::BackgroundKind::Wallpaper);
    // std::get throws if the default held another kind, so this line checks the kind as well as
    // the id.
    EXPECT_EQ(std::get<model::Background::Wallpaper>(wp.v).id, "aurora");
}

TEST(BackgroundRules, GradientPresetsInOrder) {
    const auto presets = ins::gradient_presets();
    // Asserted, not just expected, because the loop below indexes six presets.
    ASSERT_EQ(presets.size(), 6u);
    struct Row {
        const char* from;
        const char* to;
        double angle;
    };
    // The rows stand in the order in which the presets are returned, so moving a preset fails the
    // test just as a changed colour does.
    const Row want[] = {{"#ff7850", "#8246dc", 135}, {"#28a0ff", "#14dcbe", 120}, {"#ff6ec4", "#7873f5", 90},
                        {"#1e785a", "#96d278", 160}, {"#141828", "#463c78", 180}, {"#f5f5f0", "#dcdcd7", 180}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(presets[i].name);
        EXPECT_EQ(presets[i].from.hex(), want[i].from);
        EXPECT_EQ(presets[i].to.hex(), want[i].to);
        EXPECT_EQ(presets[i].angle, want[i].angle);
        // The preset is also turned into a background: a gradient with the same angle and two
        // stops, where `to` sits at position 1.
        const auto bg = ins::gradient_of(presets[i]);
        const auto& gr = std::get<model::Background::Gradient>(bg.v);
        EXPECT_EQ(gr.angle, want[i].angle);
        ASSERT_EQ(gr.stops.size(), 2u);
        EXPECT_EQ(gr.stops[1].color, presets[i].to);
        EXPECT_EQ(gr.stops[1].position, 1.0);
    }
}

TEST(BackgroundRules, AspectLabels) {
    auto ratio = [](uint32_t w, uint32_t h) { return model::Aspect{model::Aspect::Ratio{w, h}}; };
    // The label depends on the stored pair of numbers and not on their quotient: 32:18 has the
    // same shape as 16:9 and is still "Custom".
    const std::pair<model::Aspect, std::string_view> cases[] = {
        {model::Aspect{}, "Auto"},          {ratio(16, 9), "Wide 16:9"},     {ratio(1, 1), "Square 1:1"},
        {ratio(4, 3), "Classic 4:3"},       {ratio(9, 16), "Vertical 9:16"}, {ratio(3, 4), "Tall 3:4"},
        {ratio(4, 5), "Portrait 4:5"},      {ratio(239, 100), "Custom"},     {ratio(32, 18), "Custom"},
    };
    for (const auto& [aspect, label] : cases) EXPECT_EQ(ins::aspect_label(aspect), label);
    // Seven is the number of cases above that have a label other than "Custom": Auto and six
    // ratios.
    EXPECT_EQ(ins::aspect_choices().size(), 7u);
}

TEST(BackgroundRules, CropSidesKeepAtLeastATenth) {
    struct Case {
        double left, right, top, bottom;
        util::geom::Rect want;
    };
    // Each side is a fraction cut off the picture, so the width is 1 - left - right and the height
    // 1 - top - bottom. The second case gives 1 - 0.3 - 0.3 = 0.4 and 1 - 0.1 - 0.2 = 0.7. The
    // third cuts 0.45 from each side and leaves exactly a tenth both ways.
    const Case cases[] = {
        {0, 0, 0, 0, {0, 0, 1, 1}},
        {0.3, 0.3, 0.1, 0.2, {0.3, 0.1, 0.4, 0.7}},
        {0.45, 0.45, 0.45, 0.45, {0.45, 0.45, 0.1, 0.1}},
        {0.45, 0.3, 0, 0.45, {0.45, 0, 0.25, 0.55}},
    };
    for (const auto& c : cases) {
        // The sides go in as left, right, top, bottom, while the result is x, y, width, height.
        // Left becomes x and top becomes y unchanged.
        const auto r = ins::crop_from_sides({c.left, c.right, c.top, c.bottom});
        EXPECT_DOUBLE_EQ(r.x, c.want.x);
        EXPECT_DOUBLE_EQ(r.y, c.want.y);
        // Width and height come out of subtractions that binary fractions cannot hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(r.w, c.want.w, 1e-12);
        EXPECT_NEAR(r.h, c.want.h, 1e-12);
    }
    // The way back from a rectangle: right is 1 - 0.1 - 0.5 = 0.4 and bottom is 1 - 0.2 - 0.6 =
    // 0.2.
    const auto sides = ins::crop_sides({0.1, 0.2, 0.5, 0.6});
    EXPECT_DOUBLE_EQ(sides.left, 0.1);
    EXPECT_NEAR(sides.right, 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(sides.top, 0.2);
    EXPECT_NEAR(sides.bottom, 0.2, 1e-12);
}

TEST(BackgroundRules, FileCaptions) {
    EXPECT_EQ(ins::file_caption("assets/background-17.png"), "background-17.png");
    EXPECT_EQ(ins::file_caption("/home/me/logo.tiff"), "logo.tiff");
    // A lone e9 byte is not valid UTF-8. The caption carries U+FFFD in its place, the bytes ef bf
    // bd, and keeps the rest of the name.
    EXPECT_EQ(ins::file_caption("assets/caf\xe9.png"), "caf\xef\xbf\xbd.png");
    EXPECT_EQ(ins::file_caption(""), std::nullopt);
    // The last part of this path is not empty, yet it names no file, so there is no caption.
    EXPECT_EQ(ins::file_caption("assets/.."), std::nullopt);
}

TEST(SelectedRules, SpeedLabelsMaskAmountsAndSpans) {
    std::vector<std::string> labels;
    // Labels are made in the order of the speed list, so the comparison below fixes that order
    // together with the number format, which drops trailing zeros.
    for (double s : ins::kSliceSpeeds) labels.push_back(ins::speed_label(s));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.25×", "0.5×", "0.75×", "1×", "1.25×", "1.5×", "2×", "3×", "4×",
                                                "8×"}));
    EXPECT_EQ(ins::mask_default_amount(model::MaskKind::Blur), 16);
    EXPECT_EQ(ins::mask_default_amount(model::MaskKind::Pixelate), 14);
    EXPECT_EQ(ins::mask_default_amount(model::MaskKind::Highlight), 0.6);
    EXPECT_EQ(ins::mask_default_amount(model::MaskKind::Brush), 16);
    // On the timeline's clock: 0..4 s plays as it is, 6..800 s after it.
    engine::timemap::TimeMap map;
    // Two seconds of the recording, 4000 to 6000, are cut out. Times after the cut therefore show
    // 2000 ms earlier.
    map.links = {{0, 4000, 0, 4000, 1, 0}, {4000, 798000, 6000, 800000, 1, 1}};
    EXPECT_EQ(ins::span_label(map, 1000, 3000), "0:01.0 – 0:03.0");
    // 7000 becomes 5000, and 752500 becomes 750500 ms, which is 12 minutes and 30.5 seconds.
    EXPECT_EQ(ins::span_label(map, 7000, 752500), "0:05.0 – 12:30.5");
    // A start in the cut shows where the next kept part begins.
    EXPECT_EQ(ins::span_label(map, 5000, 61960), "0:04.0 – 1:00.0");
}

TEST(TranscriptionRules, ModelEntriesAndStatusTexts) {
    using whisper::Model;
    EXPECT_EQ(ins::model_entry(Model::Base, false), "base (148 MB download)");
    EXPECT_EQ(ins::model_entry(Model::Small, false), "small (488 MB download)");
    EXPECT_EQ(ins::model_entry(Model::Medium, false), "medium (1533 MB download)");
    EXPECT_EQ(ins::model_entry(Model::Small, true), "small (downloaded)");

    struct Case {
        uint32_t progress;
        bool recognising;
        std::optional<Model> model;
        bool downloaded;
        const char* want;
    };
    // Progress is in thousandths: 425 is 42.5%, 7 is 0.7%, and whole values show no decimal.
    // Without a model there is no percentage. With one, the text speaks of a download only while
    // recognition has not begun and the model is not downloaded; the second row shows that
    // recognition outweighs a false `downloaded`.
    const Case cases[] = {
        {425, false, std::nullopt, false, "Transcribing on device…"},
        {425, true, Model::Small, false, "Transcribing on device… 42.5%"},
        {0, false, Model::Base, true, "Transcribing on device… 0%"},
        {1000, true, Model::Base, true, "Transcribing on device… 100%"},
        {425, false, Model::Medium, false, "Downloading Whisper medium… 42.5%"},
        {7, false, Model::Base, false, "Downloading Whisper base… 0.7%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ins::transcribe_status(c.progress, c.recognising, c.model, c.downloaded), c.want);
}

}  // namespace
