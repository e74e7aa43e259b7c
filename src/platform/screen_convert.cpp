/*
 * Turns grabbed 32-bit pictures (bytes B, G, R, X) into output buffers, either BGRA or NV12, and
 * blends a mouse cursor into such a picture. `fit` places a source inside a target with its
 * proportions kept, and `convert` uses that placement to choose between two paths. An NV12 target
 * of the same even size goes through the integer routines here, which take each row as far as the
 * widest vector loop allows and pass the rest down to narrower ones. Every other case goes through
 * a swscale context, with black bars around the placed picture. That context is kept between calls
 * and dropped by `configure`, so one converter must not be used by two threads at once.
 */
#include "platform/screen_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/screen_stream.h"
#include "util/num.h"

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELLAMOR_AVX2 1
#endif

namespace platform::screen {

// Centres the source in the target at the largest scale at which both sides fit. With `even`,
// sizes and offsets are rounded down to even numbers, because NV12 stores one chroma sample per 2
// × 2 pixels. For 1000 × 500 into 640 × 486 the scale is min(0.64, 0.972) = 0.64, so the picture
// is 640 × 320; the offset (486 - 320) / 2 = 83 becomes 82, leaving bars of 82 rows above and 84
// below.
Placement fit(uint32_t w, uint32_t h, uint32_t out_w, uint32_t out_h, bool even) {
    // An empty source or target has no scale; the default placement is what `convert` tests for
    // zero sides before it does anything.
    if (w == 0 || h == 0 || out_w == 0 || out_h == 0) return Placement{};
    // Equal sizes pass unchanged, odd ones included: the even rounding below does not apply to
    // them.
    if (w == out_w && h == out_h) return Placement{0, 0, out_w, out_h};
    const double scale = std::min(double(out_w) / w, double(out_h) / h);
    auto side = [&](double v, uint32_t limit) {
        // The lower bound of 1 keeps a very thin picture from vanishing when its scaled side
        // rounds to 0.
        uint32_t s = std::clamp<uint32_t>(util::sat_round<uint32_t>(v), 1, limit);
        if (even) s = std::max<uint32_t>(2, s & ~1u);
        // The even minimum of 2 may exceed a target side of 1, so the limit is applied once more.
        return std::min(s, limit);
    };
    Placement p;
    p.width = side(w * scale, out_w);
    p.height = side(h * scale, out_h);
    p.x = (out_w - p.width) / 2;
    p.y = (out_h - p.height) / 2;
    if (even) {
        p.x &= ~1u;
        p.y &= ~1u;
    }
    return p;
}

// Shrinks a size so that its longer side is at most `max_side`, never enlarging it; 0 means no
// limit. For 1920 × 1200 with a limit of 1000 the result is 1000 × 625, or 1000 × 624 when even
// sides are asked for. Zero sides count as 1, and with `even` no side comes out below 2.
std::pair<uint32_t, uint32_t> output_size(uint32_t w, uint32_t h, uint32_t max_side, bool even) {
    double ow = std::max<uint32_t>(w, 1), oh = std::max<uint32_t>(h, 1);
    const double longest = std::max(ow, oh);
    if (max_side > 0 && longest > max_side) {
        ow = ow * max_side / longest;
        oh = oh * max_side / longest;
    }
    uint32_t rw = std::max<uint32_t>(1, util::sat_round<uint32_t>(ow));
    uint32_t rh = std::max<uint32_t>(1, util::sat_round<uint32_t>(oh));
    if (even) {
        rw = std::max<uint32_t>(2, rw & ~1u);
        rh = std::max<uint32_t>(2, rh & ~1u);
    }
    return {rw, rh};
}

// Blends the cursor into a BGRA picture with its hot spot at (x, y), in pixels of that picture.
// The cursor's colours are taken as premultiplied by alpha, so they are added as they are and only
// the background is scaled by 255 - a. The picture's fourth byte is left alone.
void composite_cursor(const CursorImage& cursor, int x, int y, uint8_t* bgra, std::size_t stride, unsigned width,
                      unsigned height) {
    // The corner may be negative near the left or top edge, hence signed arithmetic and a clip
    // test for each row and pixel.
    const int left = x - cursor.xhot, top = y - cursor.yhot;
    for (uint32_t cy = 0; cy < cursor.height; ++cy) {
        const int py = top + int(cy);
        if (py < 0 || py >= int(height)) continue;
        for (uint32_t cx = 0; cx < cursor.width; ++cx) {
            const int px = left + int(cx);
            if (px < 0 || px >= int(width)) continue;
            const uint32_t s = cursor.argb[std::size_t(cy) * cursor.width + cx];
            const uint32_t a = s >> 24;
            if (a == 0) continue;
            uint8_t* d = bgra + std::size_t(py) * stride + std::size_t(px) * 4;
            const uint32_t inv = 255 - a;
            // Adding 127 before the division rounds to nearest. With colour 128, alpha 128 and
            // background 200 this gives 128 + (200 * 127 + 127) / 255 = 228. The cap stops a wrap
            // when a cursor colour is larger than its alpha permits.
            d[0] = uint8_t(std::min<uint32_t>(255, (s & 0xff) + (d[0] * inv + 127) / 255));
            d[1] = uint8_t(std::min<uint32_t>(255, ((s >> 8) & 0xff) + (d[1] * inv + 127) / 255));
            d[2] = uint8_t(std::min<uint32_t>(255, ((s >> 16) & 0xff) + (d[2] * inv + 127) / 255));
        }
    }
}

namespace {

// BT.709 video range from full-range RGB in 15-bit fixed point:
// Y = 16 + 219/255 · (0.2126 R + 0.7152 G + 0.0722 B), Cb and Cr 128 + 224/255 · their rows.
constexpr int kShift = 15;
// Each weight fits a signed 16-bit integer, which the vector code's multiply-add needs.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
// This row and the next each add up to exactly 0, so any grey gives a chroma of exactly 128. The
// extremes come out as 16 and 240, so the narrowing to a byte needs no clamp.
constexpr int kUR = -3298, kUG = -11094, kUB = 14392;
constexpr int kVR = 14392, kVG = -13073, kVB = -1319;
// The offset 16 plus one half, so that the shift rounds to nearest. Black gives 540672 >> 15 = 16;
// white gives (28142 * 255 + 540672) >> 15 = 235.
constexpr int kYBias = (16 << kShift) + (1 << (kShift - 1));
// Chroma works on sums of four pixels: two more bits.
constexpr int kCBias = (128 << (kShift + 2)) + (1 << (kShift + 1));

// Scalar luma for the pixels from `from` up to `w`. It is the reference for the vector loops: they
// must use the same weights, bias and shift, or a seam would show where one loop hands over to the
// next.
void luma_tail(const uint8_t* s, uint8_t* y, unsigned from, unsigned w) {
    for (unsigned x = from; x < w; ++x) {
        const int b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2];
        y[x] = uint8_t((kYR * r + kYG * g + kYB * b + kYBias) >> kShift);
    }
}

// `from` and `cw` count chroma samples, not pixels: sample x covers pixels 2x and 2x + 1 of both
// rows, hence the 8-byte step. The four pixels are summed without dividing, up to 1020 per
// channel, and the average is taken by the two extra bits of the final shift, so rounding happens
// once.
void chroma_tail(const uint8_t* s0, const uint8_t* s1, uint8_t* uv, unsigned from, unsigned cw) {
    for (unsigned x = from; x < cw; ++x) {
        const uint8_t* a = s0 + 8 * x;
        const uint8_t* c = s1 + 8 * x;
        const int b = a[0] + a[4] + c[0] + c[4];
        const int g = a[1] + a[5] + c[1] + c[5];
        const int r = a[2] + a[6] + c[2] + c[6];
        uv[2 * x] = uint8_t((kUR * r + kUG * g + kUB * b + kCBias) >> (kShift + 2));
        uv[2 * x + 1] = uint8_t((kVR * r + kVG * g + kVB * b + kCBias) >> (kShift + 2));
    }
}

#if defined(__SSE2__)

// [a0 b0 a1 b1], [a2 b2 a3 b3] → [a0+b0 a1+b1 a2+b2 a3+b3]
inline __m128i sum_pairs(__m128i lo, __m128i hi) {
    // The multiply-add leaves two partial sums per pixel, B with G and R with X. Gathering the
    // even and the odd elements and adding them completes four pixels in order; the float shuffle
    // only moves bits.
    const __m128 a = _mm_castsi128_ps(lo), b = _mm_castsi128_ps(hi);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four BGRX pixels → their four weighted sums, biased and shifted.
inline __m128i weigh4(__m128i px, __m128i k, __m128i bias, int shift) {
    const __m128i z = _mm_setzero_si128();
    // The bytes are widened with zeros because the multiply-add works on signed 16-bit values. The
    // weight for the fourth byte is 0, so whatever X holds has no effect.
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, z), k);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, z), k);
    return _mm_sra_epi32(_mm_add_epi32(sum_pairs(lo, hi), bias), _mm_cvtsi32_si128(shift));
}

// Starts at pixel `x`, so it can carry on where a wider loop stopped. For a width of 1366 the AVX2
// loop ends at 1344, this one at 1360, and the scalar tail does the last 6.
void luma_row(const uint8_t* s, uint8_t* y, unsigned w, unsigned x = 0) {
    const __m128i k = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m128i bias = _mm_set1_epi32(kYBias);
    for (; x + 16 <= w; x += 16) {
        const uint8_t* p = s + 4 * x;
        const __m128i a = weigh4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k, bias, kShift);
        const __m128i b = weigh4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), k, bias, kShift);
        const __m128i c = weigh4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), k, bias, kShift);
        const __m128i d = weigh4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), k, bias, kShift);
        // Both packs saturate, but the values are already between 16 and 235, so they only narrow,
        // and pixel order is kept.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    luma_tail(s, y, x, w);
}

// Two pixels of two rows each (four BGRX pixels per row) → the sums of the
// two 2 × 2 blocks as 16-bit B G R X B G R X.
inline __m128i block_sums(__m128i row0, __m128i row1) {
    const __m128i z = _mm_setzero_si128();
    // Four bytes add up to 1020 at most, so 16-bit lanes cannot overflow and still suit the signed
    // multiply-add that follows.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(row0, z), _mm_unpacklo_epi8(row1, z));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(row0, z), _mm_unpackhi_epi8(row1, z));
    // The high half brought down by an unpack rather than a byte shift, whose
    // count must be an immediate that an unoptimised build does not see.
    return _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_unpackhi_epi64(lo, lo)), _mm_add_epi16(hi, _mm_unpackhi_epi64(hi, hi)));
}

// Makes one row of interleaved U and V bytes from two pixel rows, starting at chroma sample `x`.
void chroma_row(const uint8_t* s0, const uint8_t* s1, uint8_t* uv, unsigned cw, unsigned x = 0) {
    const __m128i ku = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i kv = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i bias = _mm_set1_epi32(kCBias);
    const __m128i shift = _mm_cvtsi32_si128(kShift + 2);
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 8 <= cw; x += 8) {  // eight blocks: sixteen pixels of each row
        __m128i u[2], v[2];
        // Each half covers four blocks, that is eight pixels or 32 bytes of each row.
        for (int half = 0; half < 2; ++half) {
            const uint8_t* a = s0 + 8 * x + 32 * half;
            const uint8_t* c = s1 + 8 * x + 32 * half;
            const __m128i b01 = block_sums(load(a), load(c));
            const __m128i b23 = block_sums(load(a + 16), load(c + 16));
            u[half] = _mm_sra_epi32(
                _mm_add_epi32(sum_pairs(_mm_madd_epi16(b01, ku), _mm_madd_epi16(b23, ku)), bias), shift);
            v[half] = _mm_sra_epi32(
                _mm_add_epi32(sum_pairs(_mm_madd_epi16(b01, kv), _mm_madd_epi16(b23, kv)), bias), shift);
        }
        // Interleaving the 16-bit values before the last pack gives the U V U V byte order that
        // NV12 stores.
        const __m128i u16 = _mm_packs_epi32(u[0], u[1]), v16 = _mm_packs_epi32(v[0], v[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x),
                         _mm_packus_epi16(_mm_unpacklo_epi16(u16, v16), _mm_unpackhi_epi16(u16, v16)));
    }
    chroma_tail(s0, s1, uv, x, cw);
}

#if defined(VELLAMOR_AVX2)

// The same passes 32 pixels at a time where the processor has AVX2: a
// quarter of a recording's own CPU time goes into this conversion. Each
// 128-bit lane does what the SSE2 code does; the lanes' results are put back
// in order at the end. The sums are the same integers, so the bytes are too.

__attribute__((target("avx2"))) inline __m256i sum_pairs8(__m256i lo, __m256i hi) {
    const __m256 a = _mm256_castsi256_ps(lo), b = _mm256_castsi256_ps(hi);
    return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

__attribute__((target("avx2"))) inline __m256i weigh8(__m256i px, __m256i k, __m256i bias) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, z), k);
    const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, z), k);
    return _mm256_sra_epi32(_mm256_add_epi32(sum_pairs8(lo, hi), bias), _mm_cvtsi32_si128(kShift));
}

__attribute__((target("avx2"))) inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Four-byte groups packed lane by lane (0 2 4 6 | 1 3 5 7) back in order.
__attribute__((target("avx2"))) inline __m256i in_order(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Returns how many pixels it wrote, a multiple of 32; the caller must finish the row from there.
// The target attribute lets this compile in a build without AVX2, so it may run only after
// `has_avx2` has said yes.
__attribute__((target("avx2"))) unsigned luma_row_avx2(const uint8_t* s, uint8_t* y, unsigned w) {
    const __m256i k = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i bias = _mm256_set1_epi32(kYBias);
    unsigned x = 0;
    for (; x + 32 <= w; x += 32) {
        const uint8_t* p = s + 4 * x;
        const __m256i a = weigh8(load(p), k, bias), b = weigh8(load(p + 32), k, bias);
        const __m256i c = weigh8(load(p + 64), k, bias), d = weigh8(load(p + 96), k, bias);
        // The packs work within each 128-bit lane, so the lower lane ends up with pixels 0-3,
        // 8-11, 16-19 and 24-27 and the upper one with the groups between them; `in_order`
        // interleaves the two.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), in_order(bytes));
    }
    return x;
}

__attribute__((target("avx2"))) inline __m256i block_sums8(__m256i row0, __m256i row1) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(row0, z), _mm256_unpacklo_epi8(row1, z));
    const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(row0, z), _mm256_unpackhi_epi8(row1, z));
    return _mm256_unpacklo_epi64(_mm256_add_epi16(lo, _mm256_unpackhi_epi64(lo, lo)),
                                 _mm256_add_epi16(hi, _mm256_unpackhi_epi64(hi, hi)));
}

// Returns the number of chroma samples written, a multiple of 16, not a number of pixels or bytes.
__attribute__((target("avx2"))) unsigned chroma_row_avx2(const uint8_t* s0, const uint8_t* s1, uint8_t* uv,
                                                         unsigned cw) {
    const __m256i ku = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i kv = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m256i bias = _mm256_set1_epi32(kCBias);
    const __m128i shift = _mm_cvtsi32_si128(kShift + 2);
    unsigned x = 0;
    for (; x + 16 <= cw; x += 16) {  // sixteen blocks: thirty-two pixels of each row
        __m256i u[2], v[2];
        for (int half = 0; half < 2; ++half) {
            const uint8_t* a = s0 + 8 * x + 64 * half;
            const uint8_t* c = s1 + 8 * x + 64 * half;
            const __m256i first = block_sums8(load(a), load(c)), second = block_sums8(load(a + 32), load(c + 32));
            u[half] = _mm256_sra_epi32(
                _mm256_add_epi32(sum_pairs8(_mm256_madd_epi16(first, ku), _mm256_madd_epi16(second, ku)), bias),
                shift);
            v[half] = _mm256_sra_epi32(
                _mm256_add_epi32(sum_pairs8(_mm256_madd_epi16(first, kv), _mm256_madd_epi16(second, kv)), bias),
                shift);
        }
        // After `sum_pairs8` the lanes of u[0] hold blocks 0 1 4 5 and 2 3 6 7, and those of u[1]
        // hold 8 9 12 13 and 10 11 14 15. Once interleaved with V and packed, each four-byte group
        // is two neighbouring U V pairs, in the same even-then-odd lane order as luma, so
        // `in_order` serves here too.
        const __m256i u16 = _mm256_packs_epi32(u[0], u[1]), v16 = _mm256_packs_epi32(v[0], v[1]);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_unpacklo_epi16(u16, v16), _mm256_unpackhi_epi16(u16, v16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * x), in_order(bytes));
    }
    return x;
}

bool has_avx2() {
    // The processor is asked once; later calls read the stored answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

#else

// Without SSE2 the same signatures lead straight to the scalar loops, so the caller needs no
// second version.
void luma_row(const uint8_t* s, uint8_t* y, unsigned w, unsigned x = 0) { luma_tail(s, y, x, w); }
void chroma_row(const uint8_t* s0, const uint8_t* s1, uint8_t* uv, unsigned cw, unsigned x = 0) {
    chroma_tail(s0, s1, uv, x, cw);
}

#endif

}  // namespace

// Converts without scaling, two rows at a time, since one chroma row serves both. Width and height
// should be even: an odd last row is not written at all, and an odd last column gets luma but no
// chroma. `wide` only permits the AVX2 loops; the output is the same either way.
void bgrx_to_nv12(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, uint8_t* y, std::size_t y_stride,
                  uint8_t* uv, std::size_t uv_stride, bool wide) {
#if defined(__SSE2__) && defined(VELLAMOR_AVX2)
    // Permission alone is not enough: running the AVX2 loops on a processor without them would be
    // an illegal instruction.
    wide = wide && has_avx2();
#else
    (void)wide;
#endif
    for (unsigned r = 0; r + 1 < h; r += 2) {
        const uint8_t* s0 = src + std::size_t(r) * stride;
        const uint8_t* s1 = s0 + stride;
        uint8_t* y0 = y + std::size_t(r) * y_stride;
        uint8_t* y1 = y0 + y_stride;
        uint8_t* c = uv + std::size_t(r / 2) * uv_stride;
        // Where the wide rows stop, the narrower loops go on.
        unsigned from0 = 0, from1 = 0, from_c = 0;
#if defined(__SSE2__) && defined(VELLAMOR_AVX2)
        if (wide) {
            from0 = luma_row_avx2(s0, y0, w);
            from1 = luma_row_avx2(s1, y1, w);
            from_c = chroma_row_avx2(s0, s1, c, w / 2);
        }
#endif
        luma_row(s0, y0, w, from0);
        luma_row(s1, y1, w, from1);
        chroma_row(s0, s1, c, w / 2, from_c);
    }
}

void bgrx_to_nv12(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, uint8_t* y, std::size_t y_stride,
                  uint8_t* uv, std::size_t uv_stride) {
    bgrx_to_nv12(src, stride, w, h, y, y_stride, uv, uv_stride, true);
}

Converter::~Converter() {
    if (ctx_) sws_freeContext(ctx_);
}

// Sets the target for later `convert` calls. The context is built for one output size and format,
// and `convert` compares only the source's properties, so it has to be dropped here.
void Converter::configure(uint32_t out_width, uint32_t out_height, uint32_t format) {
    out_w_ = out_width;
    out_h_ = out_height;
    format_ = format;
    if (ctx_) sws_freeContext(ctx_);
    ctx_ = nullptr;
}

namespace {

// Paints everything of `dst` outside `p` black (opaque; video-range black for NV12).
void fill_bars(const PixelBuffer& dst, const Placement& p) {
    const bool nv12 = dst.format() != kBGRA;
    const uint32_t w = dst.width(), h = dst.height();
    // A picture that fills the target has no bars.
    if (p.x == 0 && p.y == 0 && p.width == w && p.height == h) return;
    auto fill_bgra = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* row = dst.plane(0).data + std::size_t(y) * dst.plane(0).stride;
            for (uint32_t x = x0; x < x1; ++x) {
                row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
                row[x * 4 + 3] = 255;
            }
        }
    };
    // `x0` and `x1` count samples of the plane and `bytes` is the size of one: 1 for luma, 2 for a
    // U V pair.
    auto fill_plane = [&](std::size_t i, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint8_t v,
                          uint32_t bytes) {
        const Plane& pl = dst.plane(i);
        for (uint32_t y = y0; y < y1; ++y)
            std::memset(pl.data + std::size_t(y) * pl.stride + std::size_t(x0) * bytes, v, std::size_t(x1 - x0) * bytes);
    };
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        if (x0 >= x1 || y0 >= y1) return;
        if (!nv12) return fill_bgra(x0, y0, x1, y1);
        fill_plane(0, x0, y0, x1, y1, 16, 1);
        // Chroma has half the coordinates, with the ends rounded up so that an odd last column or
        // row is covered: a width of 641 needs 321 pairs. The value 128 in both bytes means no
        // colour.
        fill_plane(1, x0 / 2, y0 / 2, (x1 + 1) / 2, (y1 + 1) / 2, 128, 2);
    };
    // Top and bottom bars take the full width and the side bars only the rows between, so no area
    // is painted twice.
    fill(0, 0, w, p.y);
    fill(0, p.y + p.height, w, h);
    fill(0, p.y, p.x, p.y + p.height);
    fill(p.x + p.width, p.y, w, p.y + p.height);
}

}  // namespace

// Writes one picture into `dst`, which must have the size and format last given to `configure`, as
// offsets and bars are worked out from both. `alpha` says whether the source's fourth byte means
// anything.
void Converter::convert(const uint8_t* src, std::size_t stride, unsigned w, unsigned h, bool alpha,
                        const PixelBuffer& dst) {
    const bool nv12 = format_ != kBGRA;
    const Placement p = fit(w, h, out_w_, out_h_, nv12);
    if (p.width == 0 || p.height == 0) return;
    // Same-size NV12 needs neither scaling nor bars. Both sides must be even because the direct
    // routine works in 2 × 2 blocks; odd sizes take the swscale path.
    if (nv12 && w == out_w_ && h == out_h_ && w % 2 == 0 && h % 2 == 0) {
        bgrx_to_nv12(src, stride, w, h, dst.plane(0).data, dst.plane(0).stride, dst.plane(1).data,
                     dst.plane(1).stride);
        return;
    }
    // The placement depends only on the source size and the configured target, so these three
    // values and a live context are enough to tell that the context still fits.
    if (!ctx_ || w != src_w_ || h != src_h_ || alpha != src_alpha_) {
        if (ctx_) sws_freeContext(ctx_);
        const AVPixelFormat in = alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
        const AVPixelFormat outf = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
        ctx_ = sws_getContext(int(w), int(h), in, int(p.width), int(p.height), outf, SWS_BICUBIC, nullptr, nullptr,
                              nullptr);
        // On failure `dst` is left untouched, and as the context stays null the next call tries
        // again.
        if (!ctx_) return;
        if (nv12) {
            // RGB in full range to BT.709 video range.
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // The 1 marks the source as full range and the 0 after the second table the output as
            // video range; brightness 0 and 1 << 16 for contrast and saturation (1.0 in 16.16
            // fixed point) change nothing.
            sws_setColorspaceDetails(ctx_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        }
        src_w_ = w;
        src_h_ = h;
        src_alpha_ = alpha;
    }
    // Done for every picture, not just when the context is built, since each call may bring a
    // different buffer.
    fill_bars(dst, p);
    const uint8_t* in_planes[4] = {src, nullptr, nullptr, nullptr};
    const int in_strides[4] = {int(stride), 0, 0, 0};
    uint8_t* out_planes[4] = {};
    int out_strides[4] = {};
    if (nv12) {
        // swscale knows nothing of the bars, so the plane pointers are moved to the picture's
        // corner. Even offsets make the halves exact: a luma row of 82 goes with chroma row 41,
        // and x / 2 pairs of two bytes each skip the same columns.
        out_planes[0] = dst.plane(0).data + std::size_t(p.y) * dst.plane(0).stride + p.x;
        out_planes[1] = dst.plane(1).data + std::size_t(p.y / 2) * dst.plane(1).stride + std::size_t(p.x / 2) * 2;
        out_strides[0] = int(dst.plane(0).stride);
        out_strides[1] = int(dst.plane(1).stride);
    } else {
        out_planes[0] = dst.plane(0).data + std::size_t(p.y) * dst.plane(0).stride + std::size_t(p.x) * 4;
        out_strides[0] = int(dst.plane(0).stride);
    }
    // The whole source goes in as one slice, from row 0 to `h`.
    sws_scale(ctx_, in_planes, in_strides, 0, int(h), out_planes, out_strides);
}

}  // namespace platform::screen
