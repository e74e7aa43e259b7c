/*
 * Compresses packed RGB rows into a JPEG held in memory. The public function checks the size and
 * owns the compressor state, error record and output pointer, while a helper drives libjpeg. A
 * libjpeg failure stores its message in that record and jumps back into the helper, which returns
 * false so that the caller can report the message.
 */
#include "render/jpeg_write.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace render {

namespace {

struct JpegError {
    // Must stay the first member, because jpeg_fail casts libjpeg's pointer to it back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // libjpeg requires error_exit not to return, so control leaves through the jump.
    std::longjmp(err->jump, 1);
}

// Kept free of C++ objects with destructors between setjmp and longjmp; the
// output buffer is libjpeg's malloc'd memory, freed by the caller.
bool encode_into(jpeg_compress_struct& c, JpegError& err, uint32_t w, uint32_t h, const uint8_t* rgb, int quality,
                 unsigned char** out, unsigned long* size) {
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, out, size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Picks its defaults from in_color_space, so the input fields have to be set before it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The row offset is computed in size_t because a 32-bit product would wrap for very large
        // images.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(c.next_scanline) * w * 3);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

}  // namespace

util::Result<std::vector<uint8_t>> encode_jpeg(uint32_t width, uint32_t height, std::span<const uint8_t> rgb,
                                               int quality) {
    if (width == 0 || height == 0) return util::fail("empty image");
    // Dividing avoids an overflowing product: for 2×2 pixels, 11 bytes give 11 / 3 / 2 = 1 and
    // fail, while 12 give 2 and pass.
    if (rgb.size() / 3 / width < height) return util::fail("too few pixels for the image size");
    jpeg_compress_struct c{};
    JpegError err{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool ok = encode_into(c, err, width, height, rgb.data(), quality, &out, &size);
    std::vector<uint8_t> bytes;
    if (ok && out) bytes.assign(out, out + size);
    std::free(out);
    if (!ok) return util::fail(util::Error(err.message).context("encoding JPEG"));
    return bytes;
}

}  // namespace render
