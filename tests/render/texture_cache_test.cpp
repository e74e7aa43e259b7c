/*
 * Checks how TextureCache::wrap chooses between a texture made on a buffer's surface and one taken
 * from the cache, and how its surface table reuses, evicts and replaces entries. A scripted
 * importer stands in for the device: each test registers surface ids by buffer address, sets
 * refusal flags, then reads the returned texture, its label and the importer's counter. The
 * importer is moved into the cache, so tests steer it through a raw pointer that is good only
 * while the cache lives. The last test uses the real device importer instead.
 */
#include "render/texture_cache.h"

#include <gtest/gtest.h>

#include <map>

#include "gpu_fixture.h"

namespace {

using render::interop::TextureCache;

// Surfaces are known by buffer identity; textures are real 1 × 1 textures
// labelled by the path that made them.
class FakeImporter final : public render::interop::Importer {
public:
    bool unified = false;
    bool refuse_surface = false;
    bool refuse_cache = false;
    int surface_makes = 0;
    // Keyed by the buffer's data address. A buffer with no entry has no surface id, and two
    // buffers may share an id to act as one surface.
    std::map<const void*, uint32_t> ids;

    bool unified_memory() const override { return unified; }
    std::optional<uint32_t> surface_id(const platform::PixelBuffer& b) override {
        auto it = ids.find(b.data());
        if (it == ids.end()) return std::nullopt;
        return it->second;
    }
    std::shared_ptr<render::gpu::Texture> texture_on_surface(const platform::PixelBuffer& b, uint32_t,
                                                             const std::string& label) override {
        if (refuse_surface) return nullptr;
        // Counted after the refusal check, so the counter holds only attempts that got as far as
        // making a texture.
        ++surface_makes;
        return make(b, label);
    }
    std::shared_ptr<render::gpu::Texture> texture_from_cache(const platform::PixelBuffer& b, uint32_t,
                                                             const std::string& label) override {
        // Only BGRA gets a texture here, so a buffer of another format finds no help on the cache
        // path.
        if (refuse_cache || b.format() != platform::kBGRA) return nullptr;
        return make(b, label);
    }
    std::shared_ptr<render::gpu::Texture> make(const platform::PixelBuffer& b, const std::string& label) {
        auto t = render::gpu::Texture::create(*test_support::shared_gpu(), b.width(), b.height(), 1, true, label);
        return t ? *t : nullptr;
    }
};

struct Fixture : ::testing::Test {
    void SetUp() override { REQUIRE_GPU(); }
    platform::PixelBuffer buffer(uint32_t w, uint32_t h, uint32_t format = platform::kBGRA) {
        auto b = platform::PixelBuffer::create(w, h, format);
        EXPECT_TRUE(b);
        return *b;
    }
};

using ZeroCopy = Fixture;

TEST_F(ZeroCopy, UnifiedMemoryAlwaysTakesTheCachePath) {
    auto imp = std::make_unique<FakeImporter>();
    auto* fake = imp.get();
    fake->unified = true;
    auto cache = TextureCache::with_importer(std::move(imp));
    auto b = buffer(8, 8);
    // The id is registered although memory is unified, so the cache path is not taken merely for
    // want of a surface.
    fake->ids[b.data()] = 1;
    auto w = cache.wrap(b, render::interop::kTextureBinding);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->via_cache);
    EXPECT_EQ(w->texture->label(), "corevideo");
    EXPECT_FALSE(cache.has_surface_table());
    EXPECT_EQ(fake->surface_makes, 0);
}

TEST_F(ZeroCopy, SurfaceTableReusesEvictsAndSeparatesUsages) {
    auto imp = std::make_unique<FakeImporter>();
    auto* fake = imp.get();
    auto cache = TextureCache::with_importer(std::move(imp));
    // Keeping all 17 buffers alive keeps their data addresses distinct, which the id map depends
    // on.
    std::vector<platform::PixelBuffer> bufs;
    for (uint32_t i = 0; i < 17; ++i) {
        bufs.push_back(buffer(4, 4));
        fake->ids[bufs.back().data()] = 100 + i;
    }
    auto first = cache.wrap(bufs[0], render::interop::kTextureBinding);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->via_cache);
    EXPECT_EQ(first->texture->label(), "iosurface");
    auto again = cache.wrap(bufs[0], render::interop::kTextureBinding);
    EXPECT_EQ(again->texture.get(), first->texture.get());
    EXPECT_EQ(fake->surface_makes, 1);
    // Another usage is another entry.
    auto target = cache.wrap(bufs[0], render::interop::kRenderAttachment);
    EXPECT_NE(target->texture.get(), first->texture.get());
    EXPECT_EQ(cache.surface_entries(), 2u);

    // 17 distinct keys evict the oldest; wrapping it again makes a new texture.
    for (uint32_t i = 1; i < 16; ++i) ASSERT_TRUE(cache.wrap(bufs[i], render::interop::kTextureBinding));
    // bufs[0] has two entries and bufs[1] to bufs[15] add 15, which makes 17 keys. The table stays
    // at 16, so the first key, bufs[0] for texture binding, is gone.
    EXPECT_EQ(cache.surface_entries(), 16u);
    int makes = fake->surface_makes;
    auto back = cache.wrap(bufs[0], render::interop::kTextureBinding);
    EXPECT_EQ(fake->surface_makes, makes + 1);
    EXPECT_NE(back->texture.get(), first->texture.get());
}

TEST_F(ZeroCopy, SizeChangeReplacesTheEntry) {
    auto imp = std::make_unique<FakeImporter>();
    auto* fake = imp.get();
    auto cache = TextureCache::with_importer(std::move(imp));
    auto small = buffer(4, 4), large = buffer(8, 4);
    fake->ids[small.data()] = 7;
    fake->ids[large.data()] = 7;  // the same surface, grown
    auto a = cache.wrap(small, render::interop::kTextureBinding);
    auto b = cache.wrap(large, render::interop::kTextureBinding);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->width, 8u);
    EXPECT_NE(a->texture.get(), b->texture.get());
    // Both wraps use id 7 and the same usage, so the 8-wide texture takes the place of the 4-wide
    // one and the count stays at 1.
    EXPECT_EQ(cache.surface_entries(), 1u);
}

TEST_F(ZeroCopy, OtherFormatsAndRefusalsFallBack) {
    auto imp = std::make_unique<FakeImporter>();
    auto* fake = imp.get();
    auto cache = TextureCache::with_importer(std::move(imp));
    auto nv12 = buffer(8, 8, platform::k420v);
    // With an id present, only the format can keep this buffer off the surface path.
    fake->ids[nv12.data()] = 9;
    EXPECT_FALSE(cache.wrap(nv12, render::interop::kTextureBinding));  // never the surface path, cache refuses
    EXPECT_EQ(fake->surface_makes, 0);

    auto b = buffer(4, 4);
    fake->ids[b.data()] = 10;
    fake->refuse_surface = true;
    auto w = cache.wrap(b, render::interop::kTextureBinding);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->via_cache);
    // The surface path still refuses from above, so with both paths closed wrap returns nothing.
    fake->refuse_cache = true;
    EXPECT_FALSE(cache.wrap(b, render::interop::kTextureBinding));
}

TEST_F(ZeroCopy, DeviceCacheAnswersNoneForMemoryBuffers) {
    auto cache = TextureCache::create(*test_support::shared_gpu());
    // Either outcome passes: a device without the import support gives no cache at all.
    if (!cache) GTEST_SUCCEED() << "this device cannot import dma-bufs: frames are copied";
    else EXPECT_FALSE(cache->wrap(buffer(4, 4), render::interop::kTextureBinding));
}

}  // namespace
