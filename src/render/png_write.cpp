/*
 * Turns RGBA pixels into PNG bytes and optionally stores them in a file. libpng sends its output
 * and its errors through callbacks that share one Sink, so the bytes collect in a vector and the
 * error text outlasts the jump back to the setjmp point. The file writer encodes first and opens
 * the file afterwards, so a failed encode leaves an existing file untouched.
 */
#include "render/png_write.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <png.h>

#include "util/num.h"

namespace render {

namespace {

struct Sink {
    std::vector<uint8_t>* out;
    std::string error;
};

void on_write(png_structp png, png_bytep data, png_size_t len) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + len);
}
void on_flush(png_structp) {}
void on_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<Sink*>(png_get_error_ptr(png));
    s->error = msg ? msg : "unknown error";
    // libpng does not allow an error handler to return; this lands in the setjmp branch of
    // encode_png, which frees both structs.
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

util::Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    size_t need = 0;
    // The byte count must match exactly. An image of width 0 with an empty buffer passes here,
    // since 0 equals 0, and is refused by the size check that follows.
    if (!util::checked_mul(size_t(width) * 4, height, need) || rgba.size() != need)
        return util::failf("{} bytes are not a {}×{} RGBA image", rgba.size(), width, height);
    if (width == 0 || height == 0 || width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX)
        return util::failf("a PNG cannot be {}×{} pixels", width, height);

    std::vector<uint8_t> out;
    Sink sink{&out, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
    if (!png) return util::fail("cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return util::fail("cannot start the PNG encoder");
    }
    std::vector<png_const_bytep> rows(height);
    // libpng takes an array of row pointers; they point into the caller's buffer, so no pixels are
    // copied here.
    for (uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + size_t(y) * width * 4;
    // Nothing with a destructor may be created between setjmp and the last libpng call.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return util::failf("encoding PNG: {}", sink.error);
    }
    png_set_write_fn(png, &sink, on_write, on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), height);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

util::Status write_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       std::span<const uint8_t> rgba) {
    auto bytes = TRY(encode_png(width, height, rgba));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return util::fail(util::os_error(errno).context(fmt::format("writing {}", path.string())));
    // Flushing here brings out errors for bytes that stdio had only buffered, while errno still
    // describes them.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fflush(f.get()) != 0)
        return util::fail(util::os_error(errno).context(fmt::format("writing {}", path.string())));
    // release() gives up ownership first, so the file is closed once and the result of closing can
    // still be checked.
    if (std::fclose(f.release()) != 0)
        return util::fail(util::os_error(errno).context(fmt::format("writing {}", path.string())));
    return {};
}

}  // namespace render
