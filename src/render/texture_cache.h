// Wrapping platform pixel buffers as GPU textures without copying their
// pixels. The table logic (which path, what is reused, what is evicted) is
// here; the actual import is an Importer's job. On Linux the importer uses
// EGL dma-buf import where the driver offers it; the program's pixel buffers
// are plain memory, so it answers none and callers copy frames instead
// (Renderer::upload_video).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pixel_buffer.h"
#include "render/gpu.h"

namespace render::interop {

// Texture usage bits a caller asks for.
enum Usage : uint32_t {
    kTextureBinding = 0x04,    // sampled by the renderer
    kStorageBinding = 0x08,
    kRenderAttachment = 0x10,  // rendered into (export targets)
};

// A texture over a pixel buffer's memory. Keeps the buffer alive as long as
// it exists.
struct Wrapped {
    uint32_t width = 0, height = 0;
    bool via_cache = false;  // made by the importer's cache path, not on the surface itself
    platform::PixelBuffer pixel_buffer;
    std::shared_ptr<gpu::Texture> texture;
};

// The platform side of wrapping. Called with the renderer's GPU context
// current; implementations need not be thread-safe beyond that.
class Importer {
public:
    virtual ~Importer() = default;
    // With unified memory every buffer takes the cache path.
    virtual bool unified_memory() const = 0;
    // The id of the shareable surface behind a buffer, when it has one.
    virtual std::optional<uint32_t> surface_id(const platform::PixelBuffer& buffer) = 0;
    // A BGRA texture made directly on the buffer's surface; null when that fails.
    virtual std::shared_ptr<gpu::Texture> texture_on_surface(const platform::PixelBuffer& buffer, uint32_t usage,
                                                             const std::string& label) = 0;
    // The cache path: the buffer presented as a BGRA texture; null when it cannot be.
    virtual std::shared_ptr<gpu::Texture> texture_from_cache(const platform::PixelBuffer& buffer, uint32_t usage,
                                                             const std::string& label) = 0;
};

class TextureCache {
public:
    // The cache over the device's own importer, or none when the device
    // cannot import buffers at all (then callers copy frames).
    static std::optional<TextureCache> create(const gpu::Gpu& gpu);
    // A cache over a given importer (tests, other platforms).
    static TextureCache with_importer(std::unique_ptr<Importer> importer);

    // The buffer as a texture with that usage, or none (callers then copy).
    // BGRA buffers with a surface reuse the surface's texture while the same
    // surface, usage and size come back. Thread-safe.
    std::optional<Wrapped> wrap(const platform::PixelBuffer& buffer, uint32_t usage);

    // Entries of the surface table (0 when there is none); for diagnostics.
    size_t surface_entries() const;
    bool has_surface_table() const { return static_cast<bool>(table_); }

    static constexpr size_t kMaxSurfaces = 16;

private:
    struct Entry {
        std::shared_ptr<gpu::Texture> texture;
        uint32_t width = 0, height = 0;
    };
    struct Table {
        mutable std::mutex mutex;
        std::map<std::pair<uint32_t, uint32_t>, Entry> entries;  // (surface id, usage)
        std::deque<std::pair<uint32_t, uint32_t>> order;          // insertion order
    };
    std::shared_ptr<Importer> importer_;
    std::shared_ptr<Table> table_;  // absent with unified memory
};

}  // namespace render::interop
