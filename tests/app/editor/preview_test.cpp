// The GPU preview thread on headless EGL: what it renders, when it renders,
// and that its picture matches the `frame` command's.
#include <gtest/gtest.h>

#include <fstream>

#include "app/editor/editor_fixture.h"
#include "render/image_data.h"
#include "synth/synth.h"
#include "test_support/process.h"

namespace {

namespace fs = std::filesystem;
using app::preview::Preview;

struct Synthetic {
    test_support::TempDir dir;
    fs::path pkg = dir.path() / "S.vellamor";
    project::LoadedPackage loaded;
    Synthetic() {
        auto w = synth::write_package(pkg, 640, 360, 2.0);
        EXPECT_TRUE(w) << (w ? "" : w.error().joined());
        auto l = project::Package(pkg).load();
        EXPECT_TRUE(l);
        if (l) loaded = std::move(*l);
    }
};

std::unique_ptr<Preview> make(const Synthetic& s) {
    return Preview::create(*test_support::shared_gpu(), s.pkg, s.loaded.project, s.loaded.recording);
}

// Draws and waits for the thread; the frame it delivered, if any.
std::optional<app::preview::PreviewFrame> shown(Preview& p, double t, uint32_t w, uint32_t h) {
    p.draw(t, w, h);
    EXPECT_TRUE(p.wait_idle(60000));
    return p.take();
}

TEST(Preview, SizesIndexesAndRevisions) {
    REQUIRE_GPU();
    Synthetic s;
    auto p = make(s);
    const double fps = p->scene().fps;
    auto small = shown(*p, 0, 10, 10);
    ASSERT_TRUE(small) << p->problem().value_or("");
    EXPECT_EQ(small->image.width, 16u);
    EXPECT_EQ(small->image.height, 16u);
    EXPECT_EQ(small->image.pixels.size(), 16u * 16 * 4);
    EXPECT_EQ(small->height, 16u);

    // Two times on one frame of the grid render once; the next frame renders again.
    const double one = 1000, same = 1000 + 0.24 * 1000 / fps, next = 1000 + 0.6 * 1000 / fps;
    const uint64_t before = p->rendered();
    auto a = shown(*p, one, 320, 180);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->index, int64_t(fps));
    EXPECT_FALSE(shown(*p, same, 320, 180));
    EXPECT_EQ(p->rendered(), before + 1);
    auto b = shown(*p, next, 320, 180);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->index, int64_t(fps) + 1);
    EXPECT_EQ(p->rendered(), before + 2);

    // An edit that moves neither the frame nor the size renders again.
    auto edited = s.loaded.project;
    edited.style.padding = 0;
    p->set_project(edited);
    auto c = shown(*p, next, 320, 180);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->revision, 1u);
    EXPECT_NE(c->image.pixels, b->image.pixels);
    ASSERT_TRUE(p->last_frame());
    EXPECT_EQ(p->last_frame()->height, 180);
}

TEST(Preview, NewestRequestWins) {
    REQUIRE_GPU();
    Synthetic s;
    auto p = make(s);
    // Many requests without waiting: the thread skips what is superseded and
    // the last one is the frame delivered last.
    for (int i = 0; i < 30; ++i) p->draw(i * 40.0, 320, 180);
    ASSERT_TRUE(p->wait_idle(60000));
    auto last = p->take();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->index, p->scene().frame_index(29 * 40.0));
    EXPECT_LE(p->rendered(), 30u);
    EXPECT_FALSE(p->take());
}

TEST(Preview, PosterIs540High) {
    REQUIRE_GPU();
    Synthetic s;
    s.loaded.project.export_settings.height = 1080;
    auto p = make(s);
    auto jpeg = p->poster_jpeg(500);
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const fs::path file = s.dir.path() / "poster.jpg";
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }
    auto img = render::Image::from_png(file);
    ASSERT_TRUE(img) << img.error().joined();
    EXPECT_EQ(img->height, 540u);
}

TEST(Preview, MissingMoviesStillRender) {
    REQUIRE_GPU();
    Synthetic s;
    fs::remove(s.pkg / "recording" / "screen.mov");
    auto p = make(s);
    auto f = shown(*p, 500, 160, 90);
    ASSERT_TRUE(f) << p->problem().value_or("");
    EXPECT_EQ(f->image.width, 160u);
}

// The preview's picture is the `frame` command's picture at that time and size.
TEST(Preview, MatchesTheFrameCommand) {
    REQUIRE_GPU();
    Synthetic s;
    auto p = make(s);
    const double t = 1000;
    engine::scene::Scene scene(s.loaded.project, s.loaded.recording, 60);
    const auto f = scene.frame(t, 360);
    const uint32_t w = uint32_t(std::lround(f.width)), h = 360;
    auto mine = shown(*p, t, w, h);
    ASSERT_TRUE(mine);
    const fs::path png = s.dir.path() / "frame.png";
    auto r = test_support::run_program(
        {VELLAMOR_BINARY, "frame", s.pkg.string(), "--time", "1", "--height", "360", "-o", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto theirs = render::Image::from_png(png);
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->width, w);
    ASSERT_EQ(theirs->height, h);
    double total = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < mine->image.pixels.size(); ++i) {
        const int d = std::abs(int(mine->image.pixels[i]) - int(theirs->pixels[i]));
        total += d;
        far += d > 24;
    }
    const double mean = total / double(mine->image.pixels.size());
    EXPECT_LT(mean, 1.5);
    EXPECT_LT(double(far) / double(mine->image.pixels.size()), 0.01);
}

}  // namespace
