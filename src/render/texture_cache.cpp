/*
 * Hands out GPU textures laid over pixel buffers and remembers those made directly on a surface.
 * wrap tries the surface table first and falls back to the importer's cache path; an empty answer
 * tells the caller to copy the pixels. The table sits behind a shared pointer with its own mutex,
 * so copies of a TextureCache share one table and one lock.
 */
#include "render/texture_cache.h"

#include "platform/egl.h"

namespace render::interop {

namespace {

// The device's importer. Pixel buffers of this program live in ordinary
// memory with no dma-buf behind them, so there is no surface to import and
// every wrap answers none; the copy path runs.
class EglImporter final : public Importer {
public:
    bool unified_memory() const override { return false; }
    // With no id, wrap skips the surface table, and the null from texture_from_cache then makes it
    // answer none.
    std::optional<uint32_t> surface_id(const platform::PixelBuffer&) override { return std::nullopt; }
    std::shared_ptr<gpu::Texture> texture_on_surface(const platform::PixelBuffer&, uint32_t,
                                                     const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<gpu::Texture> texture_from_cache(const platform::PixelBuffer&, uint32_t,
                                                     const std::string&) override {
        return nullptr;
    }
};

}  // namespace

std::optional<TextureCache> TextureCache::create(const gpu::Gpu& gpu) {
    if (!platform::egl::has_dmabuf_import(*gpu.device())) return std::nullopt;
    return with_importer(std::make_unique<EglImporter>());
}

// The importer must not be null, as it is asked about unified memory at once. That answer decides
// for good whether a surface table exists.
TextureCache TextureCache::with_importer(std::unique_ptr<Importer> importer) {
    TextureCache c;
    c.importer_ = std::move(importer);
    if (!c.importer_->unified_memory()) c.table_ = std::make_shared<Table>();
    return c;
}

std::optional<Wrapped> TextureCache::wrap(const platform::PixelBuffer& buffer, uint32_t usage) {
    if (!buffer || !importer_) return std::nullopt;
    const uint32_t w = buffer.width(), h = buffer.height();
    if (buffer.format() == platform::kBGRA && table_) {
        if (auto id = importer_->surface_id(buffer)) {
            std::shared_ptr<gpu::Texture> tex;
            {
                // The lock is held across the import, so two threads asking for the same surface
                // and usage do not both import it.
                std::lock_guard lock(table_->mutex);
                auto key = std::make_pair(*id, usage);
                auto it = table_->entries.find(key);
                // The size is compared as well as the key, so a surface id that returns with other
                // dimensions does not get the old texture.
                if (it != table_->entries.end() && it->second.width == w && it->second.height == h) {
                    tex = it->second.texture;
                } else {
                    tex = importer_->texture_on_surface(buffer, usage, "iosurface");
                    if (tex) {
                        // Must be read before the assignment below inserts the key. A replaced
                        // entry keeps its place in order; queueing it again would list the key
                        // twice and upset eviction.
                        bool fresh = it == table_->entries.end();
                        table_->entries[key] = Entry{tex, w, h};  // a size change replaces the old texture
                        if (fresh) {
                            table_->order.push_back(key);
                            // The oldest insertion goes first, however recently it was used: a
                            // 17th key drops the first. A Wrapped that still holds the dropped
                            // texture keeps it alive.
                            while (table_->order.size() > kMaxSurfaces) {
                                table_->entries.erase(table_->order.front());
                                table_->order.pop_front();
                            }
                        }
                    }
                }
            }
            if (tex) return Wrapped{w, h, false, buffer, std::move(tex)};
        }
    }
    // Reached for other formats, without a table, without a surface id, or when the surface import
    // failed. These textures are not entered in the table.
    auto tex = importer_->texture_from_cache(buffer, usage, "corevideo");
    if (!tex) return std::nullopt;
    return Wrapped{w, h, true, buffer, std::move(tex)};
}

size_t TextureCache::surface_entries() const {
    if (!table_) return 0;
    std::lock_guard lock(table_->mutex);
    return table_->entries.size();
}

}  // namespace render::interop
