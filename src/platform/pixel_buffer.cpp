#include "platform/pixel_buffer.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "util/num.h"

namespace platform {

namespace {

constexpr std::size_t kAlign = 64;

std::size_t round_up(std::size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

struct PixelBuffer::Store {
    uint32_t width = 0, height = 0, format = 0;
    std::size_t planes = 0;
    std::array<Plane, 2> plane{};
    std::unique_ptr<uint8_t, FreeDeleter> memory;
    std::shared_ptr<void> keep;  // the owner of wrapped pixels
};

bool pixel_format_supported(uint32_t format) { return format == kBGRA || format == k420v || format == k420f; }

namespace {

// The plane layout of a buffer, or false when the size or format is unusable
// or the bytes would overflow.
bool layout(uint32_t w, uint32_t h, uint32_t format, PixelBuffer::Store& s, std::size_t& total) {
    if (w == 0 || h == 0 || w > kMaxPixelSide || h > kMaxPixelSide || !pixel_format_supported(format)) return false;
    s.width = w;
    s.height = h;
    s.format = format;
    if (format == kBGRA) {
        s.planes = 1;
        s.plane[0] = Plane{nullptr, round_up(std::size_t(w) * 4), w, h};
    } else {
        s.planes = 2;
        s.plane[0] = Plane{nullptr, round_up(w), w, h};
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        s.plane[1] = Plane{nullptr, round_up(std::size_t(cw) * 2), cw, ch};
    }
    total = 0;
    for (std::size_t i = 0; i < s.planes; ++i) {
        std::size_t bytes;
        if (!util::checked_mul(s.plane[i].stride, s.plane[i].height, bytes)) return false;
        if (__builtin_add_overflow(total, bytes, &total)) return false;
    }
    return true;
}

// Allocates the memory of a laid-out store; false when the system refuses.
bool allocate(PixelBuffer::Store& s, std::size_t total) {
    void* p = nullptr;
    if (posix_memalign(&p, kAlign, total) != 0 || !p) return false;
    s.memory.reset(static_cast<uint8_t*>(p));
    uint8_t* at = s.memory.get();
    for (std::size_t i = 0; i < s.planes; ++i) {
        s.plane[i].data = at;
        at += s.plane[i].stride * s.plane[i].height;
    }
    return true;
}

std::unique_ptr<PixelBuffer::Store> new_store(uint32_t w, uint32_t h, uint32_t format) {
    auto s = std::make_unique<PixelBuffer::Store>();
    std::size_t total = 0;
    if (!layout(w, h, format, *s, total) || !allocate(*s, total)) return nullptr;
    return s;
}

const Plane kNoPlane{};

}  // namespace

util::Result<PixelBuffer> PixelBuffer::create(uint32_t width, uint32_t height, uint32_t format) {
    auto s = new_store(width, height, format);
    if (!s) return util::fail("pixel buffer");
    return PixelBuffer(std::shared_ptr<Store>(std::move(s)));
}

util::Result<PixelBuffer> PixelBuffer::wrap(uint32_t width, uint32_t height, uint32_t format,
                                            const std::array<Plane, 2>& planes, std::shared_ptr<void> keep) {
    auto s = std::make_shared<Store>();
    std::size_t total = 0;
    if (!layout(width, height, format, *s, total)) return util::fail("pixel buffer");
    for (std::size_t i = 0; i < s->planes; ++i) {
        const Plane& want = s->plane[i];
        const Plane& got = planes[i];
        const std::size_t row = format == kBGRA ? std::size_t(want.width) * 4 : std::size_t(want.width) * (i ? 2 : 1);
        if (!got.data || got.stride < row || got.width != want.width || got.height != want.height)
            return util::fail("pixel buffer");
        s->plane[i] = got;
    }
    s->keep = std::move(keep);
    return PixelBuffer(std::move(s));
}

uint32_t PixelBuffer::width() const { return store_ ? store_->width : 0; }
uint32_t PixelBuffer::height() const { return store_ ? store_->height : 0; }
uint32_t PixelBuffer::format() const { return store_ ? store_->format : 0; }
std::size_t PixelBuffer::plane_count() const { return store_ ? store_->planes : 0; }
const Plane& PixelBuffer::plane(std::size_t i) const {
    if (!store_ || i >= store_->planes) return kNoPlane;
    return store_->plane[i];
}

struct PixelBufferPool::State {
    uint32_t width = 0, height = 0, format = 0;
    std::size_t limit = 0;
    std::mutex mu;
    std::size_t outstanding = 0;  // guarded by mu
    std::vector<std::unique_ptr<PixelBuffer::Store>> idle;
};

namespace {

// Gives a released buffer's memory back to its pool while the pool lives.
struct Recycle {
    std::weak_ptr<PixelBufferPool::State> pool;
    void operator()(PixelBuffer::Store* s) const {
        std::unique_ptr<PixelBuffer::Store> owned(s);
        if (auto p = pool.lock()) {
            std::lock_guard lock(p->mu);
            --p->outstanding;
            p->idle.push_back(std::move(owned));
        }
    }
};

}  // namespace

util::Result<PixelBufferPool> PixelBufferPool::create(uint32_t width, uint32_t height, uint32_t format,
                                                      std::size_t limit) {
    PixelBuffer::Store probe;
    std::size_t total = 0;
    if (!layout(width, height, format, probe, total)) return util::fail("pixel buffer pool");
    PixelBufferPool pool;
    pool.state_ = std::make_shared<State>();
    pool.state_->width = width;
    pool.state_->height = height;
    pool.state_->format = format;
    pool.state_->limit = limit;
    return pool;
}

util::Result<PixelBuffer> PixelBufferPool::buffer() const {
    if (!state_) return util::fail("pixel buffer pool");
    std::unique_ptr<PixelBuffer::Store> s;
    {
        std::lock_guard lock(state_->mu);
        if (state_->limit && state_->outstanding >= state_->limit) return util::fail("no free buffer in the pool");
        if (!state_->idle.empty()) {
            s = std::move(state_->idle.back());
            state_->idle.pop_back();
        }
        ++state_->outstanding;  // taken back below when the allocation fails
    }
    if (!s) s = new_store(state_->width, state_->height, state_->format);
    if (!s) {
        std::lock_guard lock(state_->mu);
        --state_->outstanding;
        return util::fail("pixel buffer alloc");
    }
    return PixelBuffer(std::shared_ptr<PixelBuffer::Store>(s.release(), Recycle{state_}));
}

uint32_t PixelBufferPool::width() const { return state_ ? state_->width : 0; }
uint32_t PixelBufferPool::height() const { return state_ ? state_->height : 0; }
uint32_t PixelBufferPool::format() const { return state_ ? state_->format : 0; }
std::size_t PixelBufferPool::outstanding() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mu);
    return state_->outstanding;
}
std::size_t PixelBufferPool::limit() const { return state_ ? state_->limit : 0; }
std::size_t PixelBufferPool::idle_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mu);
    return state_->idle.size();
}

}  // namespace platform

namespace util {

Result<platform::PixelBufferPool> make_pool(std::size_t width, std::size_t height, uint32_t format) {
    if (width > platform::kMaxPixelSide || height > platform::kMaxPixelSide) return fail("pixel buffer pool");
    return platform::PixelBufferPool::create(uint32_t(width), uint32_t(height), format);
}

}  // namespace util
