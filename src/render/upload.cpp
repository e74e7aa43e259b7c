/*
 * Shrinks or enlarges RGBA images on the CPU and moves pixels into GL textures that the renderer
 * keeps in one map from id to texture. For a still image, upload checks the byte count, builds the
 * levels through mip_chain, resize_triangle and taps, and stores the new texture once its levels
 * have been handed to GL. Video frames take a shorter path that writes into the texture already
 * there when its size fits, and wrapped textures enter the map without a copy. Failures of both
 * upload paths are returned and also queued in problems_, which take_problems empties.
 */
#include "render/upload.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>

#include "render/compositor.h"

namespace render {

namespace {

// One source pixel's share in an output pixel. After taps returns, the weights of a row add up to
// about 1, so a flat area keeps its brightness.
struct Tap {
    uint32_t index;
    float weight;
};

// Per output position, the source taps of a triangle filter of the reduction's reach.
std::vector<std::vector<Tap>> taps(uint32_t src, uint32_t dst) {
    std::vector<std::vector<Tap>> out(dst);
    const double scale = double(src) / double(dst);
    // When enlarging, the scale is below 1; the floor of 1 keeps the two neighbouring pixels in
    // reach. A smaller reach could leave a centre between two pixels with an empty row.
    const double reach = std::max(scale, 1.0);
    for (uint32_t i = 0; i < dst; ++i) {
        // Pixel centres lie at half positions. For 4 pixels reduced to 2, scale and reach are 2
        // and the first centre is 0.5, so positions -1, 0, 1 and 2 weigh 0.25, 0.75, 0.75 and
        // 0.25. They sum to 2 and become 0.125, 0.375, 0.375 and 0.125.
        double centre = (i + 0.5) * scale - 0.5;
        long lo = long(std::floor(centre - reach)), hi = long(std::ceil(centre + reach));
        double sum = 0;
        auto& row = out[i];
        for (long s = lo; s <= hi; ++s) {
            double w = 1.0 - std::abs(double(s) - centre) / reach;
            if (w <= 0) continue;
            // Positions past an edge count as the edge pixel, so one index can occur several times
            // in a row.
            long c = std::clamp<long>(s, 0, long(src) - 1);
            row.push_back({uint32_t(c), float(w)});
            sum += w;
        }
        for (auto& t : row) t.weight = float(t.weight / sum);
    }
    return out;
}

}  // namespace

Image resize_triangle(const Image& src, uint32_t w, uint32_t h) {
    Image out;
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * h * 4, 0);
    // An empty source gives an all-zero image of the requested size, and an empty target never
    // reaches the division by dst in taps.
    if (w == 0 || h == 0 || src.width == 0 || src.height == 0) return out;
    auto tx = taps(src.width, w), ty = taps(src.height, h);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> mid(size_t(w) * src.height * 4);
    // Src must hold width × height × 4 bytes, as the rows are read without a check. Going across
    // first leaves w × src.height pixels for the second pass.
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* row = src.pixels.data() + size_t(y) * src.width * 4;
        float* m = mid.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : tx[x])
                for (int c = 0; c < 4; ++c) acc[c] += row[t.index * 4 + c] * t.weight;
            for (int c = 0; c < 4; ++c) m[x * 4 + c] = acc[c];
        }
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* o = out.pixels.data() + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (const Tap& t : ty[y]) {
                const float* m = mid.data() + (size_t(t.index) * w + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += m[c] * t.weight;
            }
            // Adding 0.5 makes the cast round to nearest: 99.6 becomes 100.1 and then 100. The
            // clamp keeps 255 from becoming 255.5 and holds the value in byte range.
            for (int c = 0; c < 4; ++c) o[x * 4 + c] = uint8_t(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
        }
    }
    return out;
}

std::vector<Image> mip_chain(const Image& image) {
    std::vector<Image> levels;
    levels.push_back(image);
    // Halving rounds down and stops at 1 × 1: a 5 × 3 image gives 2 × 1, then 1 × 1.
    while (levels.size() < kMaxMipLevels && (levels.back().width >= 2 || levels.back().height >= 2)) {
        const Image& last = levels.back();
        // The reference into levels is last used while the argument is computed; push_back may
        // then move the vector's storage.
        levels.push_back(resize_triangle(last, std::max(last.width / 2, 1u), std::max(last.height / 2, 1u)));
    }
    return levels;
}

void Renderer::problem(util::Error e) { problems_.push_back(std::move(e)); }

// GL errors collected now go behind the problems already queued, and the exchange leaves the queue
// empty, so a problem is handed out once.
std::vector<util::Error> Renderer::take_problems() {
    auto errs = gpu::take_gl_errors();
    for (auto& e : errs) problems_.push_back(util::Error(e).context("drawing a frame"));
    return std::exchange(problems_, {});
}

util::Status Renderer::upload(TexId id, const Image& image, bool mipmapped) {
    auto fail = [&](util::Error e) -> util::Status {
        remove(id);
        // The queue gets a copy first, because the return below moves the error away.
        problem(e);
        return util::fail(std::move(e));
    };
    if (image.pixels.size() != size_t(image.width) * image.height * 4)
        return fail(util::Error::format("an image of {}×{} pixels has {} bytes", image.width, image.height,
                                        image.pixels.size()));
    if (auto st = gpu_.make_current(); !st) return fail(std::move(st).error());
    // An empty image still gets a 1 × 1 texture, so the entry exists.
    Image base = image;
    if (base.width == 0 || base.height == 0) {
        base.width = std::max(base.width, 1u);
        base.height = std::max(base.height, 1u);
        base.pixels.assign(size_t(base.width) * base.height * 4, 0);
    }
    std::vector<Image> levels;
    if (mipmapped) levels = mip_chain(base);
    else levels.push_back(std::move(base));
    auto tex = gpu::Texture::create(gpu_, levels[0].width, levels[0].height, uint32_t(levels.size()), false, "");
    if (!tex) return fail(std::move(tex).error().context("uploading an image"));
    glBindTexture(GL_TEXTURE_2D, (*tex)->name());
    // Unpack settings persist in the GL context, so they are set here for tightly packed rows of
    // 4-byte pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (size_t i = 0; i < levels.size(); ++i)
        glTexSubImage2D(GL_TEXTURE_2D, GLint(i), 0, 0, GLsizei(levels[i].width), GLsizei(levels[i].height), GL_RGBA,
                        GL_UNSIGNED_BYTE, levels[i].pixels.data());
    // The entry records the caller's size, not the texture's: a 0 × 0 image keeps 0 × 0 although
    // its texture has one pixel.
    textures_[id] = Tex{image.width, image.height, std::move(*tex), false};
    return {};
}

util::Status Renderer::upload_video(TexId id, const BgraView& frame) {
    auto fail = [&](util::Error e) -> util::Status {
        problem(e);
        return util::fail(std::move(e));
    };
    if (frame.width == 0 || frame.height == 0)
        return fail(util::Error::format("a {}×{} video frame cannot be shown", frame.width, frame.height));
    // The products are taken in 64 bits so that large sizes can't wrap. The last row must have its
    // full stride too, padding included.
    if (frame.stride < uint64_t(frame.width) * 4 || frame.bytes.size() < uint64_t(frame.stride) * frame.height)
        return fail(util::Error::format("a {}×{} video frame with {} bytes per row has only {} bytes", frame.width,
                                        frame.height, frame.stride, frame.bytes.size()));
    if (auto st = gpu_.make_current(); !st) return fail(std::move(st).error());
    auto it = textures_.find(id);
    // A texture is written in place only if upload_video made it and the size is unchanged;
    // entries from upload and set_wrapped have the video flag false and are replaced.
    if (it == textures_.end() || !it->second.video || it->second.width != frame.width ||
        it->second.height != frame.height) {
        auto tex = gpu::Texture::create(gpu_, frame.width, frame.height, 1, true, "video");
        if (!tex) {
            remove(id);
            return fail(std::move(tex).error().context("uploading a video frame"));
        }
        it = textures_.insert_or_assign(id, Tex{frame.width, frame.height, std::move(*tex), true}).first;
    }
    glBindTexture(GL_TEXTURE_2D, it->second.texture->name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The row length is counted in pixels, so it can express just strides that divide by 4: 7684
    // bytes become 1921 pixels. It goes back to 0 afterwards so later uploads don't inherit it.
    if (frame.stride % 4 == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(frame.stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(frame.width), GLsizei(frame.height), GL_RGBA,
                        GL_UNSIGNED_BYTE, frame.bytes.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
        // Other strides go up one row at a time, with the padding skipped by the pointer step.
        for (uint32_t y = 0; y < frame.height; ++y)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, GLint(y), GLsizei(frame.width), 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            frame.bytes.data() + size_t(y) * frame.stride);
    }
    return {};
}

// A wrapper without a texture is ignored and the id keeps its entry. Otherwise the map takes the
// texture before the wrapper is moved into a queue that holds the latest eight; a ninth pushes out
// the oldest.
void Renderer::set_wrapped(TexId id, interop::Wrapped wrapped) {
    if (!wrapped.texture) return;
    textures_[id] = Tex{wrapped.width, wrapped.height, wrapped.texture, false};
    kept_wrapped_.push_back(std::move(wrapped));
    while (kept_wrapped_.size() > 8) kept_wrapped_.pop_front();
}

// Gives null for an unknown id. The pointer leads to the map's own entry, so a later upload for
// that id changes what it shows, and it must not be kept once the entry is erased.
const Tex* Renderer::find(TexId id) const {
    auto it = textures_.find(id);
    return it == textures_.end() ? nullptr : &it->second;
}

}  // namespace render
