/*
 * Checks how pixel buffers are laid out, shared, recycled, capped and refused, with and without a
 * pool behind them. A test makes a pool, takes a buffer from it and reads the planes, strides and
 * pool counters. Copies of a buffer share its pixels, and the memory is free for reuse when the
 * last copy goes, so the inner blocks decide what the counters show. Creation yields either a
 * value or an error, and the refusal tests read that error.
 */
#include "platform/pixel_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::k420v;
using platform::kBGRA;

TEST(PixelBufferPool, HandsOutBuffersOfItsSizeAndFormat) {
    auto pool = util::make_pool(1920, 1080, kBGRA);
    ASSERT_TRUE(pool) << pool.error().joined();
    auto b = pool->buffer();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 1920u);
    EXPECT_EQ(b->height(), 1080u);
    EXPECT_EQ(b->format(), kBGRA);
    ASSERT_EQ(b->plane_count(), 1u);
    EXPECT_GE(b->stride(), 1920u * 4);
    // 1920 * 4 is 7680, which is 120 * 64, so this width meets the alignment without any padding.
    EXPECT_EQ(b->stride() % 64, 0u);
    // Every byte of the last row is writable.
    b->data()[b->stride() * 1079 + 1920 * 4 - 1] = 7;
}

TEST(PixelBufferPool, Nv12HasLumaAndHalfSizeChromaPlanes) {
    auto pool = util::make_pool(641, 361, k420v);
    ASSERT_TRUE(pool);
    auto b = pool->buffer();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->plane_count(), 2u);
    EXPECT_EQ(b->plane(0).width, 641u);
    EXPECT_EQ(b->plane(0).height, 361u);
    // Odd sizes round up: (641 + 1) / 2 is 321 and (361 + 1) / 2 is 181. Rounding down would leave
    // the last column and row without chroma.
    EXPECT_EQ(b->plane(1).width, 321u);
    EXPECT_EQ(b->plane(1).height, 181u);
    // Cb and Cr lie side by side, so a chroma row needs two bytes per sample, 642 here.
    EXPECT_GE(b->plane(1).stride, 321u * 2);
    EXPECT_GE(b->plane(1).data, b->plane(0).data + b->plane(0).stride * 361);
}

TEST(PixelBufferPool, ReusesReleasedMemory) {
    auto pool = util::make_pool(64, 32, kBGRA);
    ASSERT_TRUE(pool);
    // The bare address outlives the buffers of the block below, for comparison with what the pool
    // hands out next.
    uint8_t* first;
    {
        auto a = pool->buffer();
        ASSERT_TRUE(a);
        first = a->data();
        auto copy = *a;  // copies share the pixels
        EXPECT_EQ(a->use_count(), 2);
        EXPECT_TRUE(copy.same_pixels(*a));
        EXPECT_EQ(pool->idle_count(), 0u);
    }
    // Two handles ended with the block, but they shared one piece of memory, so one comes back.
    EXPECT_EQ(pool->idle_count(), 1u);
    auto again = pool->buffer();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), first);
    // The idle memory is in use by `again`, so this request has to get memory of its own.
    auto other = pool->buffer();
    ASSERT_TRUE(other);
    EXPECT_NE(other->data(), first);
}

TEST(PixelBufferPool, BuffersOutliveTheirPool) {
    platform::PixelBuffer kept;
    {
        auto pool = util::make_pool(16, 16, k420v);
        ASSERT_TRUE(pool);
        kept = *pool->buffer();
    }
    kept.plane(1).data[0] = 1;  // still valid memory (checked by the sanitizer build)
    EXPECT_EQ(kept.use_count(), 1);
}

TEST(PixelBufferPool, UnusableSizesAndFormatsAreRefused) {
    struct Case {
        std::size_t w, h;
        uint32_t format;
    };
    // The height of 1 << 33 does not fit in 32 bits; cut down to them it would become 0.
    const Case cases[] = {
        {0, 10, kBGRA}, {10, 0, kBGRA}, {40000, 10, kBGRA}, {10, std::size_t(1) << 33, kBGRA},
        {10, 10, platform::fourcc('y', 'u', 'v', 's')}, {10, 10, 0},
    };
    for (const auto& c : cases) {
        auto pool = util::make_pool(c.w, c.h, c.format);
        ASSERT_FALSE(pool) << c.w << "x" << c.h;
        EXPECT_EQ(pool.error().message(), "pixel buffer pool");
    }
}

TEST(PixelBufferPool, SharedAcrossThreads) {
    auto pool = util::make_pool(32, 32, kBGRA);
    ASSERT_TRUE(pool);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([p = *pool] {
            for (int i = 0; i < 200; ++i) {
                auto b = p.buffer();
                if (b) b->data()[0] = uint8_t(i);
            }
        });
    for (auto& t : threads) t.join();
    // A thread drops its buffer at the end of each round, so at most four are out at once, and
    // after the joins they are all idle.
    EXPECT_GE(pool->idle_count(), 1u);
    EXPECT_LE(pool->idle_count(), 4u);
}

TEST(PixelBuffer, StandAloneBuffer) {
    auto b = platform::PixelBuffer::create(3, 2, kBGRA);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 3u);
    EXPECT_FALSE(platform::PixelBuffer::create(0, 2, kBGRA));
    platform::PixelBuffer empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.plane_count(), 0u);
}

}  // namespace

namespace {

TEST(PixelBufferPool, LimitCapsBuffersInUse) {
    auto pool = platform::PixelBufferPool::create(8, 8, platform::kBGRA, 2);
    ASSERT_TRUE(pool);
    auto a = pool->buffer();
    auto b = pool->buffer();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool->outstanding(), 2u);
    auto c = pool->buffer();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), "no free buffer in the pool");
    *a = platform::PixelBuffer();  // released: one is free again
    EXPECT_EQ(pool->outstanding(), 1u);
    EXPECT_TRUE(pool->buffer());
}

TEST(PixelBuffer, WrapsForeignMemoryAndDropsItsOwnerWithTheLastCopy) {
    auto memory = std::make_shared<std::vector<uint8_t>>(20 * 3 * 4 + 4);
    // A weak pointer watches the memory without keeping it alive.
    std::weak_ptr<std::vector<uint8_t>> watch = memory;
    std::array<platform::Plane, 2> planes{};
    planes[0] = platform::Plane{memory->data(), 20 * 4, 20, 3};  // a tight stride, as the X server writes
    {
        // The move leaves the test without a reference of its own, so the buffer's copies alone
        // decide how long the memory lives.
        auto b = platform::PixelBuffer::wrap(20, 3, platform::kBGRA, planes, std::move(memory));
        ASSERT_TRUE(b) << b.error().joined();
        EXPECT_EQ(b->stride(), 80u);
        EXPECT_FALSE(watch.expired());
        auto copy = *b;
    }
    EXPECT_TRUE(watch.expired());

    // A row takes 20 * 4 = 80 bytes.
    planes[0].stride = 79;  // shorter than a row
    EXPECT_FALSE(platform::PixelBuffer::wrap(20, 3, platform::kBGRA, planes, nullptr));
    planes[0] = platform::Plane{};
    EXPECT_FALSE(platform::PixelBuffer::wrap(20, 3, platform::kBGRA, planes, nullptr));
}

}  // namespace
