/*
 * Checks GIF export in layers: the tile differ, the quantizer that turns a delta into palette
 * indices, and the encoder that writes the file. The first two are tested on their returned
 * values, while most encoder tests push synthetic RGBA frames, call finish and read the file back
 * through giflib into a Read. Delays are in hundredths of a second, the unit GIF stores. Index 255
 * is kept for transparent pixels, which leaves 255 entries for colours. The expected rectangles
 * rest on 32-pixel tiles that start at the top-left corner and are cut off at the right and bottom
 * edges.
 */
#include "export/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "export/neuquant.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using export_::gif::Delta;
using export_::gif::Differ;
using export_::gif::Encoder;

using Rgba = std::vector<uint8_t>;

Rgba solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Rgba v(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < v.size(); i += 4) v[i] = r, v[i + 1] = g, v[i + 2] = b, v[i + 3] = 255;
    return v;
}

void set_px(Rgba& v, uint32_t w, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    // Rows are packed without padding, so w must be the width the frame was made with. Alpha is
    // set back to 255 along with the colour.
    uint8_t* p = &v[(std::size_t(y) * w + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
}

// What giflib reads back from a file.
struct Read {
    int width = 0, height = 0;
    bool loop_block = false;
    std::vector<GraphicsControlBlock> gcbs;
    std::vector<GifImageDesc> descs;
    std::vector<std::vector<uint8_t>> pixels;
    // Borrowed from gif, as are the ColorMap pointers inside descs, so they are valid only while
    // this Read lives. pixels and gcbs hold copies.
    std::vector<ColorMapObject*> maps;
    GifFileType* gif = nullptr;
    ~Read() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
};

// giflib stores an application extension as one block and its further sub-blocks as CONTINUE
// blocks after it, so the loop marker is a pair of neighbours. The first NETSCAPE2.0 block decides
// the answer.
bool is_loop(const ExtensionBlock* blocks, int n) {
    for (int i = 0; i < n; ++i)
        if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
            std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0) {
            const ExtensionBlock& sub = blocks[i + 1];
            // The sub-block is the id 1 and a 16-bit little-endian repeat count, where 0 means
            // repeat forever; a finite count yields false.
            return i + 1 < n && sub.Function == CONTINUE_EXT_FUNC_CODE && sub.ByteCount == 3 && sub.Bytes[0] == 1 &&
                   sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
        }
    return false;
}

void read_gif(const fs::path& path, Read& out) {
    int err = 0;
    out.gif = DGifOpenFileName(path.c_str(), &err);
    ASSERT_TRUE(out.gif) << GifErrorString(err);
    ASSERT_EQ(DGifSlurp(out.gif), GIF_OK) << GifErrorString(out.gif->Error);
    out.width = out.gif->SWidth;
    out.height = out.gif->SHeight;
    EXPECT_EQ(out.gif->SColorMap, nullptr);  // no global table
    // giflib hands the extensions that precede an image to that image, so this file-level list
    // holds the loop block only when no image follows it. Otherwise it is found on image 0 below.
    out.loop_block = is_loop(out.gif->ExtensionBlocks, out.gif->ExtensionBlockCount);
    for (int i = 0; i < out.gif->ImageCount; ++i) {
        const SavedImage& im = out.gif->SavedImages[i];
        if (i == 0 && is_loop(im.ExtensionBlocks, im.ExtensionBlockCount)) out.loop_block = true;
        GraphicsControlBlock g{};
        EXPECT_EQ(DGifSavedExtensionToGCB(out.gif, i, &g), GIF_OK);
        out.gcbs.push_back(g);
        out.descs.push_back(im.ImageDesc);
        out.pixels.emplace_back(im.RasterBits, im.RasterBits + std::size_t(im.ImageDesc.Width) * im.ImageDesc.Height);
        out.maps.push_back(im.ImageDesc.ColorMap);
    }
}

Encoder::Options options(uint32_t w, uint32_t h, uint32_t fps, bool loop = true) {
    Encoder::Options o;
    o.width = w;
    o.height = h;
    o.fps = fps;
    o.loop = loop;
    o.workers = 3;
    return o;
}

std::vector<int> delays(const Read& r) {
    std::vector<int> d;
    for (auto& g : r.gcbs) d.push_back(g.DelayTime);
    return d;
}

TEST(GifDiff, ThresholdAndRectangle) {
    // With 32-pixel tiles the last column starts at 96 and is 4 wide, and the last row starts at
    // 64 and is 6 high.
    Differ d(100, 70);
    Rgba a = solid(100, 70, 10, 20, 30);
    auto first = d.diff(a);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 100);
    EXPECT_EQ(first->height, 70);
    Rgba b = a;
    set_px(b, 100, 50, 5, 12, 20, 30);  // +2 in red: not a change
    set_px(b, 100, 99, 69, 10, 20, 32);
    b[(std::size_t(69) * 100 + 99) * 4 + 3] = 7;  // alpha is not compared
    EXPECT_FALSE(d.diff(b));
    // The step from the frame just rejected is only 1 (32 to 33), so this is reported only if the
    // reference still holds 30. Changes too small to report must not enter the reference, or a
    // slow fade would never be seen.
    set_px(b, 100, 99, 69, 10, 20, 33);  // +3 in blue: the bottom-right tile changed
    auto delta = d.diff(b);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->left, 96);
    EXPECT_EQ(delta->top, 64);
    EXPECT_EQ(delta->width, 4);
    EXPECT_EQ(delta->height, 6);
    // The changed tile is copied whole, opaque.
    ASSERT_EQ(delta->rgba.size(), 4u * 6 * 4);
    EXPECT_EQ(delta->rgba[(5 * 4 + 3) * 4 + 2], 33);
    EXPECT_EQ(delta->rgba[3], 255);
    // The reference now holds the change: the same frame again is unchanged.
    EXPECT_FALSE(d.diff(b));
}

TEST(GifDiff, UnchangedTilesInsideTheBoxAreTransparent) {
    Differ d(96, 64);
    Rgba a = solid(96, 64, 0, 0, 0);
    d.diff(a);
    set_px(a, 96, 0, 0, 200, 0, 0);    // tile (0, 0)
    set_px(a, 96, 70, 40, 0, 200, 0);  // tile (2, 1)
    // The two changed tiles sit in opposite corners of a 3 by 2 grid, so their bounding box is the
    // whole picture although four of its six tiles are unchanged.
    auto delta = d.diff(a);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->left, 0);
    EXPECT_EQ(delta->width, 96);
    EXPECT_EQ(delta->height, 64);
    auto px = [&](int x, int y) { return &delta->rgba[(std::size_t(y) * 96 + x) * 4]; };
    EXPECT_EQ(px(40, 10)[3], 0);  // tile (1, 0) did not change
    EXPECT_EQ(px(0, 40)[3], 0);   // tile (0, 1) did not change
    EXPECT_EQ(px(1, 1)[3], 255);
    EXPECT_EQ(px(70, 40)[1], 200);
}

TEST(GifQuantize, ExactUpTo255ColoursThenNeuQuant) {
    constexpr int kSide = 96;
    // Red equals c, so no two colours are alike. c * 7 wraps at 256: c = 40 gives 280 - 256 = 24.
    auto colour = [](int c) { return std::array<uint8_t, 3>{uint8_t(c), uint8_t(255 - c), uint8_t(c * 7)}; };
    // 255 colours fill the free entries exactly; one more no longer fits beside the transparent
    // entry and needs the learned palette.
    for (int colours : {255, 256}) {
        Delta d;
        d.width = kSide;
        d.height = kSide;
        d.rgba.assign(std::size_t(kSide) * kSide * 4, 0);
        // Every colour many times; the last row stays transparent.
        for (int i = 0; i < kSide * (kSide - 1); ++i) {
            const auto c = colour(i % colours);
            uint8_t* p = &d.rgba[std::size_t(i) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
        auto f = export_::gif::quantize(d, 10);
        ASSERT_EQ(f.indices.size(), std::size_t(kSide) * kSide);
        EXPECT_EQ(f.indices.back(), 255);  // transparent
        EXPECT_EQ(f.table[255 * 3] + f.table[255 * 3 + 1] + f.table[255 * 3 + 2], 0);  // entry 255 black
        if (colours == 255) {
            for (int i = 0; i < 255; ++i) {
                EXPECT_EQ(f.indices[std::size_t(i)], i);  // in order of first appearance
                EXPECT_EQ(f.table[std::size_t(i) * 3], i);
                EXPECT_EQ(f.table[std::size_t(i) * 3 + 2], uint8_t(i * 7));
            }
        } else {
            std::set<int> used;
            double err = 0;
            for (int i = 0; i < colours; ++i) {
                const int k = f.indices[std::size_t(i)];
                ASSERT_LT(k, 255);
                used.insert(k);
                const auto c = colour(i);
                for (std::size_t ch = 0; ch < 3; ++ch) err += std::abs(int(f.table[std::size_t(k) * 3 + ch]) - int(c[ch]));
            }
            EXPECT_GT(used.size(), 100u);             // the palette spreads over the colours
            // Mean absolute error per channel, over 256 * 3 = 768 differences.
            EXPECT_LT(err / (colours * 3.0), 12.0);  // and stays close to them
        }
    }
}

TEST(GifQuantize, NeuQuantFindsFewClusters) {
    // Four flat colours in a large picture: the network learns each closely.
    const uint8_t cols[4][3] = {{250, 10, 10}, {10, 240, 20}, {20, 30, 230}, {240, 240, 240}};
    std::vector<uint8_t> px;
    for (int i = 0; i < 40000; ++i) {
        const auto& c = cols[(i / 7) % 4];
        px.insert(px.end(), {c[0], c[1], c[2], 255});
    }
    export_::neuquant::NeuQuant nq(px, 255, 10);
    for (const auto& c : cols) {
        const auto& p = nq.palette()[nq.index_of(c[0], c[1], c[2])];
        EXPECT_LE(std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]), 12);
    }
}

TEST(GifEncoder, StillFramesBecomeOneImage) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "still.gif";
    auto enc = Encoder::create(out, options(64, 40, 30));
    ASSERT_TRUE(enc);
    const Rgba f = solid(64, 40, 5, 90, 200);
    for (int i = 0; i < 90; ++i) ASSERT_TRUE((*enc)->push(f));
    ASSERT_TRUE((*enc)->finish());
    Read r;
    read_gif(out, r);
    EXPECT_EQ(r.width, 64);
    EXPECT_EQ(r.height, 40);
    EXPECT_TRUE(r.loop_block);
    // 90 frames at 30 fps last 3 s, all carried by a single image.
    EXPECT_EQ(delays(r), std::vector<int>{300});
    EXPECT_EQ(r.gcbs[0].TransparentColor, 255);
    EXPECT_EQ(r.gcbs[0].DisposalMode, DISPOSE_DO_NOT);
    EXPECT_FALSE(r.descs[0].Interlace);
    ASSERT_TRUE(r.maps[0]);
    EXPECT_EQ(r.maps[0]->ColorCount, 256);
    EXPECT_EQ(r.maps[0]->Colors[r.pixels[0][0]].Blue, 200);
}

// Each image's delay runs to the next change. The end times are rounded, not the delays
// themselves, so rounding errors do not add up: rounding each span alone would give 3 + 13 + 3 =
// 19 for a clip of 20.
TEST(GifEncoder, DelaysFoldUnchangedFrames) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "d.gif";
    auto enc = Encoder::create(out, options(64, 64, 30, false));
    ASSERT_TRUE(enc);
    Rgba f = solid(64, 64, 0, 0, 0);
    ASSERT_TRUE((*enc)->push(f));  // 0
    set_px(f, 64, 40, 40, 255, 255, 255);
    ASSERT_TRUE((*enc)->push(f));  // 1 changed
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*enc)->push(f));  // 2..4 unchanged
    set_px(f, 64, 1, 1, 9, 200, 9);
    ASSERT_TRUE((*enc)->push(f));  // 5 changed
    ASSERT_TRUE((*enc)->finish());
    Read r;
    read_gif(out, r);
    EXPECT_FALSE(r.loop_block);
    // 3.33 -> 3; 16.67 -> 17 - 3 = 14; 20 - 17 = 3.
    EXPECT_EQ(delays(r), (std::vector<int>{3, 14, 3}));
    // Frame 1 is only the changed tile; its other pixels are transparent.
    EXPECT_EQ(r.descs[1].Left, 32);
    EXPECT_EQ(r.descs[1].Top, 32);
    EXPECT_EQ(r.descs[1].Width, 32);
    EXPECT_EQ(r.descs[1].Height, 32);
    const auto& p = r.pixels[1];
    EXPECT_NE(p[8 * 32 + 8], 255);
    // Frame 2 covers tiles (0,0) only.
    EXPECT_EQ(r.descs[2].Left, 0);
    EXPECT_EQ(r.descs[2].Width, 32);
    const ColorMapObject* m = r.maps[2];
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Colors[r.pixels[2][1 * 32 + 1]].Green, 200);
    EXPECT_EQ(m->Colors[r.pixels[2][0]].Green, 0);
}

TEST(GifEncoder, MinimumDelayAtSixtyFps) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "fast.gif";
    auto enc = Encoder::create(out, options(32, 32, 60));
    ASSERT_TRUE(enc);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE((*enc)->push(solid(32, 32, uint8_t(i * 20), 0, 0)));
    ASSERT_TRUE((*enc)->finish());
    Read r;
    read_gif(out, r);
    // A frame lasts 1.67 hundredths, and rounding end times alone would begin 2, 1, 2. The minimum
    // of 2 holds for every image, so the file plays for 24 hundredths where the frames span 20.
    EXPECT_EQ(delays(r), std::vector<int>(12, 2));
}

TEST(GifEncoder, ZeroFramesAndLimits) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "empty.gif";
    auto enc = Encoder::create(out, options(20, 10, 30));
    ASSERT_TRUE(enc);
    ASSERT_TRUE((*enc)->finish());
    // Header, screen descriptor without a table, the loop block, the trailer.
    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 13u + 19u + 1u);
    // Width 20 and height 10 follow the signature as little-endian 16-bit values. The explicit
    // length is needed because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 10), std::string("GIF89a\x14\x00\x0a\x00", 10));
    EXPECT_EQ(uint8_t(bytes[10]) & 0x80, 0);  // no global table
    EXPECT_EQ(bytes.substr(13), std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00;", 20));

    const fs::path big = dir.path() / "big.gif";
    // GIF stores sizes in 16 bits, so 65535 is the largest side. The refusal must leave no file
    // behind, which is checked below.
    auto too = Encoder::create(big, options(65536, 10, 30));
    ASSERT_FALSE(too);
    EXPECT_EQ(too.error().message(), "GIF too large");
    EXPECT_FALSE(fs::exists(big));

    auto bad = Encoder::create(dir.path() / "no" / "such" / "x.gif", options(8, 8, 30));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("creating"), std::string::npos);
}

TEST(GifEncoder, AbandonDeletesTheFile) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "gone.gif";
    {
        auto enc = Encoder::create(out, options(64, 64, 30));
        ASSERT_TRUE(enc);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE((*enc)->push(solid(64, 64, uint8_t(i), 0, 0)));
        ASSERT_TRUE(fs::exists(out));
        (*enc)->abandon();
    }
    EXPECT_FALSE(fs::exists(out));
    {
        // Destroying an encoder without finish must remove the file just as abandon does.
        auto enc = Encoder::create(out, options(64, 64, 30));
        ASSERT_TRUE(enc);
        ASSERT_TRUE((*enc)->push(solid(64, 64, 1, 2, 3)));
    }  // dropped unfinished
    EXPECT_FALSE(fs::exists(out));
}

TEST(GifEncoder, LongStillsKeepTheirLength) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "long.gif";
    auto enc = Encoder::create(out, options(8, 8, 1));
    ASSERT_TRUE(enc);
    const Rgba f = solid(8, 8, 1, 2, 3);
    for (int i = 0; i < 700; ++i) ASSERT_TRUE((*enc)->push(f));  // 700 s
    ASSERT_TRUE((*enc)->finish());
    Read r;
    read_gif(out, r);
    // 700 s is 70000 hundredths, more than the 16-bit delay field can hold. The remaining 4465 go
    // on a second image, one pixel wide and transparent, so the picture on screen stays the same.
    EXPECT_EQ(delays(r), (std::vector<int>{65535, 70000 - 65535}));
    EXPECT_EQ(r.descs[1].Width, 1);
    EXPECT_EQ(r.pixels[1][0], 255);
}

}  // namespace
