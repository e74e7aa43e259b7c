// The kit gallery drawn headless, dark and light, with pixel probes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/kit/gallery.h"
#include "render/png_write.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

struct Shot {
    test_support::Picture picture;
    std::map<std::string, w::Report> items;
};

Shot gallery(bool dark) {
    test_support::HeadlessGui gui({340, 640}, dark);
    test_support::GalleryState state;
    Shot shot;
    // Several passes: fonts asked for in one pass are baked for the next.
    for (int i = 0; i < 4; ++i)
        gui.pass([&] {
            shot.items.clear();
            w::set_observer([&](const w::Report& r) { shot.items[std::string(r.kind) + ":" + r.label] = r; });
            test_support::draw_gallery(state);
        });
    shot.picture = gui.picture();
    if (const char* dir = std::getenv("VELLAMOR_KIT_GALLERY_DIR"))
        (void)render::write_png(std::string(dir) + (dark ? "/gallery-dark.png" : "/gallery-light.png"),
                                shot.picture.width, shot.picture.height, shot.picture.px);
    return shot;
}

std::array<uint8_t, 4> probe(const Shot& s, ImVec2 at) { return test_support::HeadlessGui::pixel(s.picture, at); }

class KitGallery : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_F(KitGallery, DarkAndLightColoursOfTheControls) {
    for (bool dark : {true, false}) {
        const Shot s = gallery(dark);
        SCOPED_TRACE(dark ? "dark" : "light");
        // Switch tracks left of the knob: off grey, on the accent.
        const auto off = s.items.at("switch:Switch off");
        const auto on = s.items.at("switch:Switch on");
        const float mid_off = (off.min.y + off.max.y) / 2, mid_on = (on.min.y + on.max.y) / 2;
        using Px = std::array<uint8_t, 4>;
        auto p = probe(s, {off.max.x - 3, mid_off});
        EXPECT_EQ((dark ? Px{74, 74, 77, 255} : Px{217, 217, 220, 255}), p);
        EXPECT_EQ((Px{0, 122, 255, 255}), probe(s, {on.min.x + 3, mid_on}));
        // The selected segment.
        const auto ripple = s.items.at("segment:Ripple");
        p = probe(s, {ripple.min.x + 2, (ripple.min.y + ripple.max.y) / 2});
        EXPECT_EQ((dark ? Px{92, 92, 96, 255} : Px{255, 255, 255, 255}), p);
        // A disabled icon's ink: the pause bars.
        const auto pause = s.items.at("icon:icon 4off");
        p = probe(s, {(pause.min.x + pause.max.x) / 2 - 3, (pause.min.y + pause.max.y) / 2});
        EXPECT_EQ((dark ? Px{99, 99, 102, 255} : Px{184, 184, 188, 255}), p);
        // The half-transparent white swatch shows premultiplied: grey.
        const auto half = s.items.at("colour:half");
        p = probe(s, {(half.min.x + half.max.x) / 2, (half.min.y + half.max.y) / 2});
        EXPECT_EQ((Px{128, 128, 128, 255}), p);
    }
}

}  // namespace
