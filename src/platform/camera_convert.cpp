/*
 * Turns one raw camera frame at a time into a BGRA pixel buffer of fixed output size. The
 * constructor makes the state that lasts from frame to frame: the output pool, the scaler if one
 * is needed and, for Motion-JPEG, one decompressor. convert() takes a buffer from the pool, then
 * either patches and decodes a JPEG or hands the raw planes to swscale. libjpeg reports fatal
 * errors through a longjmp that ends inside decode_jpeg, so a damaged frame becomes an error
 * result and the decompressor can take the next one.
 */
#include "platform/camera_convert.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::camera {

namespace {

// The standard Huffman tables (ITU-T T.81, annex K.3) as a DHT
// segment, for Motion-JPEG frames that leave them out.
const uint8_t kStandardDht[] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // luminance DC
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // chrominance DC
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // luminance AC
    0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01, 0x02,
    0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81,
    0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16,
    0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67,
    0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2,
    0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
    // chrominance AC
    0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00, 0x01,
    0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08,
    0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34,
    0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66,
    0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
};

// Where the Huffman tables must go when a frame has none: before the first
// start-of-scan; npos when the frame has its own tables (or no scan at all).
std::size_t missing_dht_at(const uint8_t* d, std::size_t n) {
    // At the top of each turn i stands on a marker's 0xFF byte, so the walk jumps from segment to
    // segment and never searches image data.
    std::size_t i = 2;  // after SOI
    while (i + 4 <= n) {
        // Out of step with the markers: the frame goes on unpatched and the decoder judges it.
        if (d[i] != 0xFF) return std::string::npos;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0xC4) return std::string::npos;
        // The offset of the marker itself, so the inserted tables end up directly in front of it.
        if (m == 0xDA) return i;
        // The big-endian length counts its own two bytes but not the marker. A segment FF DB 00 43
        // has length 67, so i moves on by 69.
        const std::size_t len = std::size_t(d[i + 2]) << 8 | d[i + 3];
        i += 2 + len;
    }
    return std::string::npos;
}

// mgr has to stay the first member: libjpeg only knows a pointer to it, and the callbacks cast
// that pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool truncated = false;  // the data ended before the image did
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// to decode_jpeg makes the error cost one frame only.
void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Warnings are not printed; the one that matters marks a frame cut short
// (libjpeg would fill the rest with grey).
void jpeg_warning(j_common_ptr cinfo, int level) {
    // libjpeg passes -1 for warnings about corrupt data and 0 or more for trace messages.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

// Decodes a JPEG into BGRA rows; false for a damaged frame or another size.
// No object with a destructor lives between setjmp and a longjmp here.
bool decode_jpeg(jpeg_decompress_struct* cinfo, JpegError* err, const uint8_t* data, std::size_t size,
                 uint32_t want_w, uint32_t want_h, uint8_t* out, std::size_t stride) {
    // The error state is reused for each frame, so a mark left by the previous one must go first.
    err->truncated = false;
    // setjmp returns 0 when called and 1 when jpeg_fail jumps back here. Aborting drops the
    // current image but keeps the decompressor usable for the next frame.
    if (setjmp(err->jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    // The source is read in place, so data must stay valid until decoding is finished or aborted.
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    // Output settings count only between jpeg_read_header, which resets them to defaults, and
    // jpeg_start_decompress.
    cinfo->out_color_space = JCS_EXT_BGRA;
    cinfo->dct_method = JDCT_ISLOW;
    // Plain chroma replication: faster (libjpeg-turbo's merged upsampler),
    // and the colours then agree with FFmpeg's decoding of the same frames.
    cinfo->do_fancy_upsampling = FALSE;
    jpeg_start_decompress(cinfo);
    // Must come before the first row is written: out has room for want_w × want_h only, and a
    // larger image would run past it.
    if (cinfo->output_width != want_w || cinfo->output_height != want_h) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        // Rows are placed by the buffer's stride, which may exceed width × 4. With a stride of
        // 5120, row 2 starts at byte 10240.
        JSAMPROW row = out + std::size_t(cinfo->output_scanline) * stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return !err->truncated;
}

}  // namespace

// To be asked before a Converter is made: its constructor takes any code other than MJPG and NV12
// for YUYV.
bool convertible(uint32_t fourcc) { return fourcc == kYUYV || fourcc == kNV12 || fourcc == kMJPG; }

struct Converter::Impl {
    uint32_t fourcc, in_w, in_h, out_w, out_h;
    PixelBufferPool pool;
    SwsContext* sws = nullptr;  // YUYV/NV12 to BGRA, or a decoded JPEG's BGRA to the output size
    jpeg_decompress_struct jpeg{};
    JpegError jerr{};
    // Set once the decompressor exists, so that the destructor leaves it alone for the other
    // formats.
    bool jpeg_ready = false;
    std::vector<uint8_t> patched;  // a frame with the standard Huffman tables put in
    PixelBuffer decoded;           // a JPEG at its own size, before scaling

    ~Impl() {
        if (sws) sws_freeContext(sws);
        if (jpeg_ready) jpeg_destroy_decompress(&jpeg);
    }
};

// Cannot report failure itself: a missing pool or scaler is left empty, and convert() checks for
// it.
Converter::Converter(uint32_t fourcc, uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h)
    : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.fourcc = fourcc;
    m.in_w = in_w;
    m.in_h = in_h;
    // Each zero is replaced by the input's own measure, width and height separately.
    m.out_w = out_w ? out_w : in_w;
    m.out_h = out_h ? out_h : in_h;
    if (auto p = util::make_pool(m.out_w, m.out_h, kBGRA)) m.pool = *p;
    const bool jpeg = fourcc == kMJPG;
    const AVPixelFormat src = jpeg ? AV_PIX_FMT_BGRA : fourcc == kNV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422;
    // Raw formats need swscale even at equal sizes, for the colour conversion. A JPEG is decoded
    // to BGRA already, so 1280 × 720 to 1280 × 720 has no scaler, while 1280 × 720 to 640 × 360
    // does.
    if (!jpeg || m.out_w != in_w || m.out_h != in_h)
        m.sws = sws_getContext(int(in_w), int(in_h), src, int(m.out_w), int(m.out_h), AV_PIX_FMT_BGRA, SWS_BICUBIC,
                               nullptr, nullptr, nullptr);
    if (jpeg) {
        // The error manager must be in place before jpeg_create_decompress, which already reports
        // through it.
        m.jpeg.err = jpeg_std_error(&m.jerr.mgr);
        m.jerr.mgr.error_exit = jpeg_fail;
        m.jerr.mgr.emit_message = jpeg_warning;
        jpeg_create_decompress(&m.jpeg);
        m.jpeg_ready = true;
    }
}

Converter::~Converter() = default;

uint32_t Converter::out_width() const { return impl_->out_w; }
uint32_t Converter::out_height() const { return impl_->out_h; }

util::Result<PixelBuffer> Converter::convert(const uint8_t* data, std::size_t size, std::size_t stride) {
    auto& m = *impl_;
    if (!m.pool) return util::fail("camera frame: no buffers of that size");
    auto out = TRY(m.pool.buffer());
    if (m.fourcc == kMJPG) {
        // Also guarantees the two SOI bytes that missing_dht_at skips without looking.
        if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return util::fail("camera frame: not a JPEG image");
        // data and size are redirected to the patched copy, which keeps its capacity from frame to
        // frame.
        if (const std::size_t at = missing_dht_at(data, size); at != std::string::npos) {
            m.patched.assign(data, data + at);
            m.patched.insert(m.patched.end(), std::begin(kStandardDht), std::end(kStandardDht));
            m.patched.insert(m.patched.end(), data + at, data + size);
            data = m.patched.data();
            size = m.patched.size();
        }
        // Relies on copies of a PixelBuffer sharing their pixels: without a scaler, decoding
        // writes through target and out is what is returned.
        PixelBuffer target = out;
        if (m.sws) {
            // Made at the first frame that needs scaling and then reused; it never leaves the
            // converter, so overwriting it disturbs no caller.
            if (!m.decoded) m.decoded = TRY(PixelBuffer::create(m.in_w, m.in_h, kBGRA));
            target = m.decoded;
        }
        if (!decode_jpeg(&m.jpeg, &m.jerr, data, size, m.in_w, m.in_h, target.data(), target.stride()))
            return util::fail("camera frame: damaged JPEG image");
        if (!m.sws) return out;
        const uint8_t* src[1] = {m.decoded.data()};
        const int src_stride[1] = {int(m.decoded.stride())};
        uint8_t* dst[1] = {out.data()};
        const int dst_stride[1] = {int(out.stride())};
        sws_scale(m.sws, src, src_stride, 0, int(m.in_h), dst, dst_stride);
        return out;
    }
    if (!m.sws) return util::fail("camera frame: unsupported format");
    // NV12 has a full-height luma plane and then a half-height one of interleaved chroma, rounded
    // up for odd heights. 1280 × 720 gives 720 + 360 = 1080 rows of at least 1280 bytes, 1382400
    // in all; YUYV gives 720 rows of 2560 bytes, 1843200.
    const std::size_t rows = m.fourcc == kNV12 ? std::size_t(m.in_h) + (m.in_h + 1) / 2 : m.in_h;
    const std::size_t min_stride = m.fourcc == kNV12 ? m.in_w : std::size_t(m.in_w) * 2;
    // A stride of 0, or one too small for a row, is taken to mean tightly packed rows.
    if (stride < min_stride) stride = min_stride;
    if (size < stride * rows) return util::fail("camera frame: too short");
    // The second pointer is NV12's chroma plane, right after in_h luma rows; YUYV is a single
    // plane and has no use for it.
    const uint8_t* src[2] = {data, data + stride * m.in_h};
    const int src_stride[2] = {int(stride), int(stride)};
    uint8_t* dst[1] = {out.data()};
    const int dst_stride[1] = {int(out.stride())};
    sws_scale(m.sws, src, src_stride, 0, int(m.in_h), dst, dst_stride);
    return out;
}

}  // namespace platform::camera
