// Decoding picture files for backgrounds, logos and recorded cursor images.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "render/compositor.h"
#include "render/image_data.h"

namespace render {

namespace {

// The 64-bit parameters keep w * h from wrapping for 32-bit dimensions. 16384×4096 is exactly the
// pixel limit and passes; 16384×4097 is refused though both sides are allowed.
util::Status check_size(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return util::failf("the picture is {}×{} pixels", w, h);
    if (w > kMaxDecodeSide || h > kMaxDecodeSide || w * h > kMaxDecodePixels)
        return util::failf("the picture is {}×{} pixels, larger than the {} pixels allowed per side and {} in all", w,
                           h, kMaxDecodeSide, kMaxDecodePixels);
    return {};
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Uses libpng's simplified API. Beginning the read parses the header only, so the size is checked
// before pixel memory is reserved. From then on the png_image owns read state, which an early exit
// has to free.
util::Result<Image> decode_png(FILE* f) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&img, f)) return util::fail(std::string(img.message));
    if (auto st = check_size(img.width, img.height); !st) {
        png_image_free(&img);
        return util::fail(std::move(st).error());
    }
    // Asking for RGBA makes libpng convert whatever the file holds, with alpha 255 where it has
    // none. Its alpha is straight, hence the premultiply() at the end.
    img.format = PNG_FORMAT_RGBA;
    Image out;
    out.width = img.width;
    out.height = img.height;
    out.pixels.resize(size_t(img.width) * img.height * 4);
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string msg = img.message;
        png_image_free(&img);
        return util::fail(msg);
    }
    premultiply(out.pixels);
    return out;
}

// `mgr` must stay the first member: libjpeg hands back a pointer to it, and jpeg_fail() casts that
// to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that an error_exit handler not return, and its default one ends the process.
// This one saves the message and jumps back to the setjmp in jpeg_decode_into().
void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Kept free of C++ objects with destructors between setjmp and longjmp.
bool jpeg_decode_into(FILE* f, jpeg_decompress_struct& cinfo, JpegError& err, Image& out, std::string& why) {
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // Armed before the decompressor is created, so errors from the calls below arrive here. `out`
    // and `why` belong to the caller's frame and survive the jump.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        why = err.message;
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (auto st = check_size(cinfo.image_width, cinfo.image_height); !st) {
        why = st.error().message();
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to come after jpeg_read_header(), which resets this field to a default, and before
    // decompression starts. libjpeg-turbo fills the fourth byte with 255.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.resize(size_t(out.width) * out.height * 4);
    // jpeg_read_scanlines() advances output_scanline itself, and that drives both the loop and the
    // row address.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(cinfo.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

util::Result<Image> decode_jpeg(FILE* f) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    Image out;
    std::string why;
    if (!jpeg_decode_into(f, cinfo, err, out, why)) return util::fail(why);
    return out;  // JPEG has no alpha: already premultiplied
}

// Takes over fd on every path: TIFFClose() closes it after a successful open, and the failure
// branch does so by hand. The caller must not close it again.
util::Result<Image> decode_tiff(int fd, const std::string& name) {
    // These handlers are process-wide; null silences libtiff's own printing to stderr.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFFdOpen(fd, name.c_str(), "r");
    if (!t) {
        ::close(fd);
        return util::fail("not a readable TIFF file");
    }
    // A missing tag leaves its 0 in place, which check_size() then refuses.
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    if (auto st = check_size(w, h); !st) {
        TIFFClose(t);
        return util::fail(std::move(st).error());
    }
    Image out;
    out.width = w;
    out.height = h;
    std::vector<uint32_t> raster(size_t(w) * h);
    // Top-left orientation is requested because libtiff's plain RGBA reader puts the bottom row
    // first. The final 0 tells it to carry on after read errors where it can.
    int ok = TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(t);
    if (!ok) return util::fail("corrupt TIFF data");
    out.pixels.resize(raster.size() * 4);
    // libtiff packs A B G R from the high byte down and premultiplies itself.
    for (size_t i = 0; i < raster.size(); ++i) {
        uint32_t p = raster[i];
        out.pixels[i * 4 + 0] = uint8_t(TIFFGetR(p));
        out.pixels[i * 4 + 1] = uint8_t(TIFFGetG(p));
        out.pixels[i * 4 + 2] = uint8_t(TIFFGetB(p));
        out.pixels[i * 4 + 3] = uint8_t(TIFFGetA(p));
    }
    return out;
}

}  // namespace

// Adding 127 before dividing rounds to nearest: colour 200 at alpha 128 gives 25727 / 255 = 100.
// Alpha 0 clears the colour, and an incomplete pixel at the end is left alone.
void premultiply(std::span<uint8_t> rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * a + 127) / 255);
    }
}

// The extension alone picks the decoder, in any letter case; the contents are not probed, so a
// JPEG named .png fails in the PNG decoder. Errors gain the path as context here, which is why the
// decoders leave it out.
util::Result<Image> Image::from_png(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto ctx = [&](util::Error e) { return util::fail(std::move(e).context(fmt::format("reading {}", shown))); };
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    enum { Png, Jpeg, Tiff, None } kind = None;
    if (ext == ".png") kind = Png;
    else if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") kind = Jpeg;
    else if (ext == ".tif" || ext == ".tiff") kind = Tiff;
    if (kind == None) return ctx(util::Error::format("unsupported picture format {:?}", ext));

    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is then checked
    // on the descriptor, not the path, so it describes the file actually opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ctx(util::os_error(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ctx(util::Error("not a regular file"));
    }
    if (kind == Tiff) {
        auto r = decode_tiff(fd, shown);  // TIFFClose closes fd
        if (!r) return ctx(std::move(r).error());
        return r;
    }
    // Once fdopen succeeds the FILE owns fd, and FilePtr closes both on return.
    FilePtr f(fdopen(fd, "rb"));
    if (!f) {
        ::close(fd);
        return ctx(util::os_error(errno));
    }
    auto r = kind == Png ? decode_png(f.get()) : decode_jpeg(f.get());
    if (!r) return ctx(std::move(r).error());
    return r;
}

}  // namespace render
