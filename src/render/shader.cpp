/*
 * Holds the GLSL sources for drawing layers and mask coverage, and builds GL programs from them.
 * One fragment source serves ten draw modes; variant_of looks at a draw record and its texture
 * size and names the mode and optional paths that the draw needs, and compile_program turns that
 * answer into preprocessor definitions so the rest is compiled out. Without a variant the program
 * chooses its mode per draw from the record. The coverage program has to run before a mask draw,
 * which reads the texture it fills. Compiling and linking need a current GL context, and the
 * programs returned belong to the caller.
 */
#include "render/shader.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace render {

namespace {

// Both stages paste in this same text, because a uniform block used by two stages must be declared
// identically or linking fails. With std140 each vec4, array elements included, takes 16 bytes
// without padding: 12 single vectors, 4 stops and stop_pos make 17 × 16 = 272 bytes. The bytes in
// the bound buffer must follow this order, so a field added or moved here has to move there too.
#define DRAW_BLOCK                                                                    \
    "layout(std140) uniform Draw {\n"                                                 \
    "  vec4 rect; vec4 xform; vec4 uv; vec4 color; vec4 shape;\n"                    \
    "  vec4 p0; vec4 p1; vec4 p2; vec4 p3; vec4 p4; vec4 outp; vec4 g0;\n"           \
    "  vec4 stops[4]; vec4 stop_pos;\n"                                               \
    "} d;\n"

// Builds a quad of six vertices from gl_VertexID, so it reads no vertex attributes. The rectangle
// grows by xform.w on each side to leave room for soft edges: a rect at 10 with size 20 and a
// margin of 5 spans 5 to 35. It is then turned by xform.z about xform.xy, while v_local keeps the
// unturned position, so the fragment stage can measure distances along the rectangle's own axes.
// For world.y = 0, u_flip = 1 gives clip y = -1, which is row 0 of a texture, and u_flip = -1
// gives +1, the top of a window.
constexpr const char* kVertex = "#version 300 es\n"
                                "precision highp float;\n"
                                "precision highp int;\n" DRAW_BLOCK R"GLSL(
// 1: rows from the top (row 0 of an offscreen texture is the top row, as
// read-back and layer sampling expect); -1: upright for a window's framebuffer.
uniform float u_flip;
out vec2 v_local;
void main() {
    vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                              vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
    vec2 c = corners[gl_VertexID];
    float m = d.xform.w;
    vec2 lo = d.rect.xy - vec2(m);
    vec2 size = d.rect.zw + vec2(2.0 * m);
    vec2 local = lo + c * size;
    vec2 dd = local - d.xform.xy;
    float cs = cos(d.xform.z), sn = sin(d.xform.z);
    vec2 world = d.xform.xy + vec2(cs * dd.x - sn * dd.y, sn * dd.x + cs * dd.y);
    v_local = local;
    gl_Position = vec4(world.x / d.outp.x * 2.0 - 1.0, (1.0 - world.y / d.outp.y * 2.0) * -u_flip, 0.0, 1.0);
}
)GLSL";

// A mask's blur amount travels through the coverage texture as a 24-bit
// number of 1/16384 px in red, green and blue (high byte first): amounts up
// to 1024 px. The blocks of a blur or pixelation are laid from the screen's
// edge, so a coarser amount would move the far blocks visibly.
#define AMOUNT_SCALE "const float AMOUNT_SCALE = 16384.0;\n"

// main() sends each pixel to one mode function, and the result is colour premultiplied by alpha.
// The p0 to p4 fields are reused, so their meaning depends on the mode: p2.x is a blur radius in
// mode_texture but a border width in mode_fill. HAS bits are reused in the same way: HAS(4) guards
// the wipe in mode_texture and the 64-sample grid that mode_window reaches through sample_area.
// Shapes use signed distances, negative inside, and coverage() turns them into a one-pixel edge:
// distance 0 gives 0.5, and -0.5 or less gives 1.
constexpr const char* kFragment = "#version 300 es\n"
                                  "precision highp float;\n"
                                  "precision highp int;\n"
                                  "precision highp sampler2D;\n" AMOUNT_SCALE DRAW_BLOCK R"GLSL(
// FEATURES switches on the optional paths a variant keeps (see
// render::features_of); the general program keeps them all.
#ifndef FEATURES
#define FEATURES 0xFFFF
#endif
#define HAS(bit) ((FEATURES & (bit)) != 0)
uniform sampler2D tex;
// A mask draw's coverage (alpha) and blur amount (red, green, blue) per
// output pixel, drawn by the coverage program (see render::MaskPiece).
uniform sampler2D cover;
in vec2 v_local;
out vec4 frag;

const float PI = 3.14159265;
const vec2 DISC[12] = vec2[12](
    vec2(-0.326, -0.406), vec2(-0.840, -0.074), vec2(-0.696, 0.457), vec2(-0.203, 0.621),
    vec2(0.962, -0.195), vec2(0.473, -0.480), vec2(0.519, 0.767), vec2(0.185, -0.893),
    vec2(0.507, 0.064), vec2(0.896, 0.412), vec2(-0.322, -0.933), vec2(-0.792, -0.598));

vec2 dims() { return vec2(textureSize(tex, 0)); }

float sd_round_rect(vec2 p, vec2 centre, vec2 half_, float r) {
    float rr = min(r, min(half_.x, half_.y));
    vec2 q = abs(p - centre) - half_ + vec2(rr);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - rr;
}

float sd_shape(vec2 p, vec2 centre, vec2 half_, float r, float n) {
#if HAS(32)
    if (n > 0.0) {
        vec2 q = abs(p - centre) / max(half_, vec2(0.001));
        float k = pow(pow(q.x, n) + pow(q.y, n), 1.0 / n);
        return (k - 1.0) * min(half_.x, half_.y);
    }
#endif
    return sd_round_rect(p, centre, half_, r);
}

float coverage(float dist) { return clamp(0.5 - dist, 0.0, 1.0); }

vec4 sample_at(vec2 uv, float level) { return textureLod(tex, uv, level); }

float cubic_w(float x) {
    float t = abs(x);
    if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
    if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
    return 0.0;
}

vec4 sample_area(vec2 uv, vec2 foot) {
    if (foot.x <= 1.001 && foot.y <= 1.001) return sample_at(uv, 0.0);
    vec2 dm = dims();
    vec2 f = max(foot, vec2(1.0));
#if HAS(4)
    if (f.x > 4.0 || f.y > 4.0) {
        vec4 sum = vec4(0.0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                vec2 o = (vec2(float(x), float(y)) + 0.5) / 8.0 - 0.5;
                sum += sample_at(uv + o * f / dm, 0.0);
            }
        return sum / 64.0;
    }
#endif
    vec2 c = uv * dm - 0.5;
    vec2 r = 2.0 * f;
    ivec2 lo = ivec2(ceil(c - r));
    ivec2 hi = ivec2(floor(c + r));
    ivec2 top = ivec2(dm) - 1;
    vec4 sum = vec4(0.0);
    float wsum = 0.0;
#if defined(TAPS_X) && defined(TAPS_Y)
    // The variant knows how many texels the kernel can reach per axis: the
    // weights are worked out once per axis and the loops have fixed bounds.
    // Texels past hi weigh nothing, as in the open loop below.
    float wx[TAPS_X];
    float wy[TAPS_Y];
    float sx = 0.0, sy = 0.0;
    for (int i = 0; i < TAPS_X; ++i) {
        wx[i] = lo.x + i <= hi.x ? cubic_w((float(lo.x + i) - c.x) / f.x) : 0.0;
        sx += wx[i];
    }
    for (int j = 0; j < TAPS_Y; ++j) {
        wy[j] = lo.y + j <= hi.y ? cubic_w((float(lo.y + j) - c.y) / f.y) : 0.0;
        sy += wy[j];
    }
    for (int j = 0; j < TAPS_Y; ++j) {
        int y = clamp(lo.y + j, 0, top.y);
        vec4 row = vec4(0.0);
        for (int i = 0; i < TAPS_X; ++i) row += texelFetch(tex, ivec2(clamp(lo.x + i, 0, top.x), y), 0) * wx[i];
        sum += row * wy[j];
    }
    wsum = sx * sy;
#else
    for (int y = lo.y; y <= hi.y; ++y) {
        float wy = cubic_w((float(y) - c.y) / f.y);
        for (int x = lo.x; x <= hi.x; ++x) {
            float w = cubic_w((float(x) - c.x) / f.x) * wy;
            sum += texelFetch(tex, clamp(ivec2(x, y), ivec2(0), top), 0) * w;
            wsum += w;
        }
    }
#endif
    return clamp(sum / max(wsum, 0.000001), 0.0, 1.0);
}

vec4 sample_fast(vec2 uv, vec2 foot) {
    if (foot.x <= 1.001 && foot.y <= 1.001) return sample_at(uv, 0.0);
    vec2 o = max(foot, vec2(1.0)) * 0.25 / dims();
    return (sample_at(uv + vec2(-o.x, -o.y), 0.0) + sample_at(uv + vec2(o.x, -o.y), 0.0) +
            sample_at(uv + vec2(-o.x, o.y), 0.0) + sample_at(uv + vec2(o.x, o.y), 0.0)) * 0.25;
}

vec4 sample_blur(vec2 uv, float radius) {
    if (radius < 0.5) return sample_at(uv, 0.0);
    float level = max(log2(radius / 3.0), 0.0);
    vec2 dm = dims();
    vec4 sum = 2.0 * sample_at(uv, level);
    for (int i = 0; i < 12; ++i) sum += sample_at(uv + DISC[i] * radius / dm, level);
    return sum / 14.0;
}

int flags() { return int(max(d.p2.w, 0.0)); }

vec2 rect_uv(vec2 local) {
    vec2 t = (local - d.rect.xy) / d.rect.zw;
    if ((flags() & 1) != 0) t.x = 1.0 - t.x;
    return d.uv.xy + t * d.uv.zw;
}

vec4 premul(vec4 c) { return vec4(c.rgb * c.a, c.a); }

vec2 erf2(vec2 x) {
    vec2 s = sign(x), a = abs(x);
    vec2 r = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
    r = r * r;
    return s - s / (r * r);
}

float gaussian(float x, float sigma) {
    return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma);
}

float shadow_x(float x, float y, float sigma, float corner, vec2 half_) {
    float delta = min(half_.y - corner - abs(y), 0.0);
    float curved = half_.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
    vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * sqrt(0.5) / sigma);
    return integral.y - integral.x;
}

float rounded_box_shadow(vec2 lo, vec2 hi, vec2 p, float sigma, float corner) {
    vec2 centre = (lo + hi) * 0.5;
    vec2 half_ = (hi - lo) * 0.5;
    p -= centre;
    float low = p.y - half_.y;
    float high = p.y + half_.y;
    float start = clamp(-3.0 * sigma, low, high);
    float end_ = clamp(3.0 * sigma, low, high);
    float step_ = (end_ - start) / 4.0;
    float y = start + step_ * 0.5;
    float value = 0.0;
    for (int i = 0; i < 4; ++i) {
        value += shadow_x(p.x, p.y - y, sigma, corner, half_) * gaussian(y, sigma) * step_;
        y += step_;
    }
    return value;
}

vec2 rotate(vec2 v, float a) {
    float c = cos(a), s = sin(a);
    return vec2(c * v.x - s * v.y, s * v.x + c * v.y);
}

bool inside_rect(vec2 p) {
    return p.x >= d.rect.x && p.y >= d.rect.y && p.x <= d.rect.x + d.rect.z && p.y <= d.rect.y + d.rect.w;
}

vec4 texture_tap(vec2 uv, float blur) {
#if HAS(2)
    return sample_blur(uv, blur);
#else
    return sample_at(uv, 0.0);
#endif
}

vec4 mode_texture(vec2 local) {
    vec2 uv = rect_uv(local);
    float blur = d.p2.x * (dims().x * d.uv.z / max(d.rect.z, 1.0));
    vec4 c = vec4(0.0);
#if HAS(1)
    vec2 v = d.p2.yz;
    if (length(v) > 0.5) {
        for (int i = 0; i < 9; ++i) {
            float k = float(i) / 8.0 - 0.5;
            vec2 lp = local - rotate(v * k, -d.xform.z);
            if (inside_rect(lp)) c += texture_tap(rect_uv(lp), blur);
        }
        c /= 9.0;
    } else
#endif
    if (inside_rect(local)) {
        c = texture_tap(uv, blur);
    }
    c = vec4(c.rgb * d.color.rgb, c.a) * d.color.a * d.p0.w;
#if HAS(4)
    if (d.p1.z > 0.5) {
        float across = (local.x - d.rect.x) / max(d.rect.z, 1.0);
        c *= 1.0 - smoothstep(d.p1.x - d.p1.y, d.p1.x + d.p1.y, across);
    }
#endif
#if HAS(8)
    if ((flags() & 2) != 0) {
        vec2 half_ = d.shape.zw * 0.5;
        vec2 centre = d.shape.xy + half_;
        float outer = coverage(sd_shape(local, centre, half_, d.p0.x, d.p0.z));
#if HAS(16)
        float bw = d.p0.y;
        if (bw > 0.0) {
            float inner = coverage(sd_shape(local, centre, max(half_ - bw, vec2(0.0)), max(d.p0.x - bw, 0.0), d.p0.z));
            vec4 border = vec4(d.p4.rgb * d.p4.a, d.p4.a) * d.p0.w;
            c = border * (1.0 - inner) + c * inner;
        }
#endif
        c *= outer;
    }
#endif
    return c;
}

vec4 mode_shadow(vec2 local) {
    float sigma = max(d.p2.x, 0.5);
    float v = rounded_box_shadow(d.shape.xy, d.shape.xy + d.shape.zw, local, sigma, d.p0.x);
    float a = clamp(v, 0.0, 1.0) * d.color.a * d.p0.w;
    return vec4(d.color.rgb * a, a);
}

vec2 ripple_offset(vec2 p) {
    float strength = d.p3.w;
    if (strength <= 0.0) return vec2(0.0);
    vec2 c = d.p3.xy;
    float progress = d.p3.z, reach = d.p4.x;
    vec2 dd = p - c;
    float dist = length(dd);
    float ring = progress * reach;
    float band = reach * 0.18;
    float x = (dist - ring) / band;
    if (abs(x) > 1.0 || dist < 0.001) return vec2(0.0);
    float wave = sin(x * PI) * (1.0 - abs(x));
    float amplitude = strength * reach * 0.012 * (1.0 - progress);
    return dd / dist * wave * amplitude;
}

vec4 mode_window(vec2 local) {
    vec2 half_ = d.shape.zw * 0.5;
    vec2 centre = d.shape.xy + half_;
    float cov = coverage(sd_round_rect(local, centre, half_, d.p0.x));
    if (cov <= 0.0) return vec4(0.0);
    vec2 ih = half_ - vec2(d.p0.z);
    float icov = coverage(sd_round_rect(local, centre, ih, d.p0.y));
    vec4 screen = vec4(0.0);
    if (icov > 0.0) {
#if HAS(8)
        vec2 p = local - ripple_offset(local);
#else
        vec2 p = local;
#endif
        vec2 lo = centre - ih;
        vec2 t = clamp((p - lo) / (2.0 * ih), 0.0, 1.0);
        vec2 foot = d.uv.zw * dims() / max(2.0 * ih, vec2(1.0));
        vec2 suv = d.uv.xy + t * d.uv.zw;
#if !HAS(1)
        screen = sample_at(suv, 0.0);
#elif HAS(2) && HAS(16)
        screen = d.p4.y > 0.5 ? sample_fast(suv, foot) : sample_area(suv, foot);
#elif HAS(2)
        screen = sample_fast(suv, foot);
#else
        screen = sample_area(suv, foot);
#endif
        screen.a = 1.0;
    }
    return (screen * icov + premul(d.p1) * (1.0 - icov)) * cov * d.p0.w;
}

vec4 mode_circle(vec2 local) {
    vec2 half_ = d.shape.zw * 0.5;
    vec2 centre = d.shape.xy + half_;
    float r = half_.x;
    float dist = length(local - centre) - r;
    float soft = max(d.p2.x, 0.75);
    float a = clamp(0.5 - dist / soft, 0.0, 1.0) * d.color.a * d.p0.w;
    float rim = clamp(1.0 - abs(dist + 1.0) / 1.5, 0.0, 1.0) * 0.5 * d.p0.w;
    return vec4(d.color.rgb * a * (1.0 - rim), max(a, rim * a));
}

vec4 mode_gradient(vec2 local) {
    vec2 u = (local - d.rect.xy) / d.rect.zw;
    vec2 dir = d.g0.xy;
    float t = clamp(dot(u - 0.5, dir) / (abs(dir.x) * 0.5 + abs(dir.y) * 0.5) * 0.5 + 0.5, 0.0, 1.0);
    int n = int(max(d.outp.w, 0.0));
    vec4 c = d.stops[0];
    for (int i = 1; i < 4; ++i) {
        if (i < n && t >= d.stop_pos[i - 1]) {
            float span = max(d.stop_pos[i] - d.stop_pos[i - 1], 0.0001);
            c = mix(d.stops[i - 1], d.stops[i], clamp((t - d.stop_pos[i - 1]) / span, 0.0, 1.0));
        }
    }
    return premul(vec4(c.rgb, c.a * d.p0.w));
}

vec4 mode_composite(vec2 local) {
    vec2 size = d.outp.xy;
    vec2 uv = local / size;
    vec2 v = d.p2.yz;
    float zs = d.p4.y;
#if HAS(1)
    if (length(v) > 0.5) {
        vec4 sum = vec4(0.0);
        for (int i = 0; i < 15; ++i) {
            float k = float(i) / 14.0 - 0.5;
            sum += sample_at(uv - v * k / size, 0.0);
        }
        return sum / 15.0 * d.p0.w;
    }
#endif
#if HAS(2)
    if (zs > 0.0005) {
        vec2 zc = d.p4.zw;
        vec4 sum = vec4(0.0);
        for (int i = 0; i < 15; ++i) {
            float k = float(i) / 14.0 - 0.5;
            sum += sample_at((zc + (local - zc) * (1.0 + zs * k)) / size, 0.0);
        }
        return sum / 15.0 * d.p0.w;
    }
#endif
    return sample_at(uv, 0.0) * d.p0.w;
}

// Taps stay half a texel inside the visible crop, so bilinear filtering can
// never blend in a texel that the crop leaves out.
vec4 block_average(vec2 centre, vec2 block, vec2 lo, vec2 hi) {
    vec4 sum = vec4(0.0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            vec2 o = (vec2(float(x), float(y)) + 0.5) / 4.0 - 0.5;
            sum += sample_at(clamp(centre + o * block, lo, hi), 0.0);
        }
    return sum / 16.0;
}

vec4 mode_mask(vec2 local) {
    vec4 k = texelFetch(cover, ivec2(gl_FragCoord.xy), 0);
    float cov = k.a;
    if (cov <= 0.0) return vec4(0.0);
    vec3 bytes = floor(k.rgb * 255.0 + 0.5);
    float amount = (bytes.r * 65536.0 + bytes.g * 256.0 + bytes.b) / AMOUNT_SCALE;
    vec2 dm = dims();
    float texels = max(amount * dm.x * d.uv.z / max(d.rect.z, 1.0), 2.0);
    vec2 block = vec2(texels) / dm;
    vec2 halftexel = 0.5 / dm;
    vec2 lo = d.p3.xy + halftexel;
    vec2 hi = d.p3.xy + d.p3.zw - halftexel;
    vec2 mid = d.p3.xy + d.p3.zw * 0.5;
    lo = min(lo, mid);
    hi = max(hi, mid);
    vec2 uv = rect_uv(local);
    vec4 c;
#if HAS(1)
    if ((flags() & 4) != 0) {
        c = block_average((floor(uv / block) + 0.5) * block, block, lo, hi);
    } else
#endif
#if HAS(2)
    {
        vec2 g = uv / block - 0.5;
        vec2 i = floor(g);
        vec2 f = fract(g);
        vec2 s = f * f * (3.0 - 2.0 * f);
        vec4 a = block_average((i + vec2(0.5, 0.5)) * block, block, lo, hi);
        vec4 b = block_average((i + vec2(1.5, 0.5)) * block, block, lo, hi);
        vec4 e = block_average((i + vec2(0.5, 1.5)) * block, block, lo, hi);
        vec4 h = block_average((i + vec2(1.5, 1.5)) * block, block, lo, hi);
        c = mix(mix(a, b, s.x), mix(e, h, s.x), s.y);
    }
#else
    c = vec4(0.0);
#endif
    return vec4(c.rgb, 1.0) * cov;
}

vec4 mode_dim(vec2 local) {
    vec2 sh = d.p3.zw * 0.5;
    float screen = coverage(sd_round_rect(local, d.p3.xy + sh, sh, d.p0.y));
    vec2 hh = d.shape.zw * 0.5;
    float feather = max(d.p0.z, 1.0);
    float hole = clamp(0.5 - sd_round_rect(local, d.shape.xy + hh, hh, d.p0.x) / feather, 0.0, 1.0);
    float a = d.color.a * d.p0.w * screen * (1.0 - hole);
    return vec4(d.color.rgb * a, a);
}

vec4 mode_fill(vec2 local) {
    vec2 half_ = d.shape.zw * 0.5;
    float dist = sd_round_rect(local, d.shape.xy + half_, half_, d.p0.x);
    float cov = coverage(dist);
    if (cov <= 0.0) return vec4(0.0);
    float t = clamp((local.y - d.shape.y) / max(d.shape.w, 1.0), 0.0, 1.0);
    vec4 c = mix(d.color, d.p1, t);
#if HAS(1)
    float bw = d.p2.x;
    if (bw > 0.0) {
        float edge = clamp(1.0 - (-dist) / bw, 0.0, 1.0);
        c = mix(c, d.p4, edge);
    }
#endif
    return premul(vec4(c.rgb, c.a * cov * d.p0.w));
}

vec4 mode_callout(vec2 local) {
    float thickness = max(d.p0.x, 1.0);
    float dist = 0.0;
#if HAS(1)
    if (d.outp.w < 0.5) {
        vec2 half_ = d.shape.zw * 0.5;
        dist = abs(sd_round_rect(local, d.shape.xy + half_, half_, d.p0.z)) - thickness * 0.5;
    }
#endif
#if HAS(2)
    if (d.outp.w >= 0.5) {
        vec2 a = d.p3.xy, b = d.p3.zw;
        vec2 ab = b - a;
        float h = clamp(dot(local - a, ab) / max(dot(ab, ab), 0.001), 0.0, 1.0);
        float shaft = length(local - a - ab * h) - thickness * 0.5;
        float head = max(d.p0.y, thickness);
        vec2 u = ab / max(length(ab), 0.001);
        vec2 n = vec2(-u.y, u.x);
        vec2 rel = local - b;
        float t = -dot(rel, u);
        float s = dot(rel, n);
        float slope = 0.6;
        float inv = 1.0 / sqrt(1.0 + slope * slope);
        float dhead = max(max(-t, t - head), max((s - slope * t) * inv, (-s - slope * t) * inv));
        dist = min(shaft, dhead);
    }
#endif
    float cov = coverage(dist);
    if (cov <= 0.0) return vec4(0.0);
    return premul(vec4(d.p4.rgb, d.p4.a * cov * d.p0.w));
}

void main() {
    vec2 local = v_local;
#if defined(FIXED_MODE)
    // A variant draws one mode (see render::Variant).
    int mode = FIXED_MODE;
#else
    float mf = d.outp.z;
    int mode = (mf >= 1.0 && mf < 10.0) ? int(mf) : 0;
#endif
    vec4 c;
    if (mode == 1) c = mode_shadow(local);
    else if (mode == 2) c = mode_window(local);
    else if (mode == 3) c = mode_circle(local);
    else if (mode == 4) c = mode_gradient(local);
    else if (mode == 5) c = mode_composite(local);
    else if (mode == 6) c = mode_mask(local);
    else if (mode == 7) c = mode_dim(local);
    else if (mode == 8) c = mode_fill(local);
    else if (mode == 9) c = mode_callout(local);
    else c = mode_texture(local);
    frag = c;
}
)GLSL";

// The coverage program: every piece of a mask group in one instanced draw,
// each adding its rounded rectangle's coverage × opacity to the alpha of the
// coverage texture (blended "over", so overlaps count once) and writing its
// blur amount where it covers (the last piece wins).
constexpr const char* kCoverVertex = R"GLSL(#version 300 es
precision highp float;
layout(location = 0) in vec4 a_rect;    // left, top, width, height (px)
layout(location = 1) in vec4 a_params;  // corner radius, opacity, amount (px), unused
uniform vec2 u_size;                    // the target's size (px); rows from the top
out vec2 v_local;
flat out vec4 v_rect;
flat out vec4 v_params;
void main() {
    vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0),
                              vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0));
    vec2 local = a_rect.xy + corners[gl_VertexID] * a_rect.zw;
    v_local = local;
    v_rect = a_rect;
    v_params = a_params;
    gl_Position = vec4(local.x / u_size.x * 2.0 - 1.0, local.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// Splits the amount into three bytes that mode_mask joins again. An amount of 2.5 px becomes 2.5 ×
// 16384 = 40960, stored as 0, 160, 0, and reads back as 160 × 256 / 16384 = 2.5. The clamp to
// 16777215 keeps amounts just under 1024 px. The colour channels must replace what is there and
// not blend, since a mixture of the bytes of two amounts would decode to an unrelated number.
// Pixels without coverage are discarded so that a piece cannot overwrite the amount of an earlier
// one outside its own shape.
constexpr const char* kCoverFragment = "#version 300 es\n"
                                       "precision highp float;\n" AMOUNT_SCALE R"GLSL(
in vec2 v_local;
flat in vec4 v_rect;
flat in vec4 v_params;
out vec4 frag;
float sd_round_rect(vec2 p, vec2 centre, vec2 half_, float r) {
    float rr = min(r, min(half_.x, half_.y));
    vec2 q = abs(p - centre) - half_ + vec2(rr);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - rr;
}
void main() {
    vec2 half_ = v_rect.zw * 0.5;
    float cov = clamp(0.5 - sd_round_rect(v_local, v_rect.xy + half_, half_, v_params.x), 0.0, 1.0);
    if (cov <= 0.0) discard;
    float q = clamp(floor(v_params.z * AMOUNT_SCALE + 0.5), 0.0, 16777215.0);
    float hi = floor(q / 65536.0);
    float mid = floor((q - hi * 65536.0) / 256.0);
    frag = vec4(vec3(hi, mid, q - hi * 65536.0 - mid * 256.0) / 255.0, cov * v_params.y);
}
)GLSL";

// Gives back a shader object that the caller must delete. On failure the object is already deleted
// here and the driver's log becomes the error text.
util::Result<unsigned> compile(GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
        // The reported length includes the closing zero and may be 0 when there is no log, so at
        // least one byte is kept. Passing c_str() on later cuts the text at that zero.
        std::string log(size_t(len > 0 ? len : 1), '\0');
        glGetShaderInfoLog(s, GLsizei(log.size()), nullptr, log.data());
        // The log belongs to the shader object, so it has to be read before this.
        glDeleteShader(s);
        return util::fail(util::Error(log.c_str()).context(kind == GL_VERTEX_SHADER ? "compiling the vertex stage"
                                                                                      : "compiling the fragment stage"));
    }
    return s;
}

// Compiles and links a vertex and a fragment shader into a program; `what`
// names it in a failure.
util::Result<unsigned> link(const char* vertex, const char* fragment, const char* what) {
    GLuint vs = TRY(compile(GL_VERTEX_SHADER, vertex));
    // Not wrapped in TRY, because an early return here would leak the vertex shader that is
    // already compiled.
    auto fs = compile(GL_FRAGMENT_SHADER, fragment);
    if (!fs) {
        glDeleteShader(vs);
        return util::fail(std::move(fs).error());
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, *fs);
    glLinkProgram(p);
    // Deleting an attached shader only marks it; GL frees it together with the program. Both the
    // success path and the failed link below therefore have just the program left to clean up.
    glDeleteShader(vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint len = 0;
        glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
        std::string log(size_t(len > 0 ? len : 1), '\0');
        glGetProgramInfoLog(p, GLsizei(log.size()), nullptr, log.data());
        glDeleteProgram(p);
        return util::fail(util::Error(log.c_str()).context(fmt::format("linking the {}", what)));
    }
    return p;
}

}  // namespace

std::string_view vertex_source() { return kVertex; }
// This is the general source, without the definitions that compile_program inserts for a variant.
// The view refers to a string constant, so it stays valid for the whole run.
std::string_view fragment_source() { return kFragment; }

// Must agree with the mode choice in the fragment shader's main(), or a variant would draw a
// different mode than the general program. Both cut off the fraction and fall back to 0 outside 1
// to 10: 9.7 gives 9, while 10, -1 and NaN give 0. Testing the range first also keeps the cast
// defined, since converting a negative or huge float to uint32_t is not.
uint32_t mode_of(float value) { return (value >= 1.0f && value < 10.0f) ? uint32_t(value) : 0u; }

// Repeats the shader's own conditions on the CPU to find which optional paths a draw can enter.
// Keeping a path that is not needed costs only speed, because the shader still tests most
// conditions at run time, but dropping a needed one changes the picture. Computed values therefore
// go through `above`: for a limit of 0.5 it already answers yes from just over 0.49995, which
// absorbs rounding differences between double here and float on the GPU. Any condition changed in
// the shader has to change here as well.
Variant variant_of(const Draw& d, uint32_t tex_w, uint32_t tex_h) {
    using namespace feature;
    // "Above t" with a margin towards keeping the path.
    auto above = [](double v, double t) { return v > t * (1 - 1e-4); };
    Variant v{mode_of(d.out[2]), 0};
    const double tw = std::max(tex_w, 1u), th = std::max(tex_h, 1u);
    // Mirrors flags() in the shader, with negative values and NaN counting as 0. Bit 1, the
    // horizontal mirroring in rect_uv, needs no feature because that code is never compiled out.
    const uint32_t flags = d.p2[3] > 0 ? uint32_t(d.p2[3]) : 0;
    const double speed = std::hypot(double(d.p2[1]), double(d.p2[2]));
    switch (v.mode) {
    case MODE_TEXTURE: {
        // Matches the length(v) > 0.5 test in mode_texture, where nine taps are averaged along the
        // movement. For shorter movements the shader takes a single tap.
        if (above(speed, 0.5)) v.features |= kSmear;
        // Converts the radius from output pixels to texels as mode_texture does. With a radius of
        // 4, a texture 2000 wide, half of it shown and a rect 500 wide, this is 4 × (2000 × 0.5 /
        // 500) = 8 texels. sample_blur falls back to a plain sample below 0.5.
        double blur = double(d.p2[0]) * (tw * d.uv[2] / std::max(double(d.rect[2]), 1.0));
        if (above(blur, 0.5)) v.features |= kBlur;
        // An exact comparison is enough, since the shader tests the stored value itself against
        // the same limit and nothing is computed that could round differently.
        if (d.p1[2] > 0.5f) v.features |= kWipe;
        // The shader reads the border width and the superellipse exponent only inside its
        // rounded-corner block, so without this flag neither feature is worth keeping.
        if (flags & 2) {
            v.features |= kRounded;
            if (d.p0[1] > 0.0f) v.features |= kBorder;
            if (d.p0[2] > 0.0f) v.features |= kSuperellipse;
        }
        break;
    }
    case MODE_WINDOW: {
        // ripple_offset returns zero for a strength of 0 or less, so leaving the path out then
        // gives the same picture. This comes before the early break below because a ripple does
        // not depend on how far the screen is shrunk.
        if (d.p3[3] > 0.0f) v.features |= kRipple;
        // The inner rectangle the screen fills: the shape less the inset.
        double iw = std::max(2 * (d.shape[2] * 0.5 - d.p0[2]), 1.0);
        double ih = std::max(2 * (d.shape[3] * 0.5 - d.p0[2]), 1.0);
        // Texels covered by one output pixel on each axis, the same as `foot` in mode_window. An
        // inner width of 980 showing all of a texture 1960 wide gives 2; values below 1 mean the
        // screen is enlarged.
        double fx = d.uv[2] * tw / iw, fy = d.uv[3] * th / ih;
        // Up to 1.001 texels per pixel, sample_area and sample_fast both return a single plain
        // sample. Without kMinify the variant takes that sample directly and contains neither
        // filter.
        if (!(above(fx, 1.001) || above(fy, 1.001))) break;
        v.features |= kMinify;
        // The shader makes this same choice at run time only when both filters are compiled in. A
        // variant settles it here and keeps one: either four bilinear taps or the weighted kernel
        // of sample_area.
        if (d.p4[1] > 0.5f) {
            v.features |= kFast;
        } else {
            // sample_area weights texels with cubic_w, which is 1 at distance 0, 0 at distance 1
            // and slightly negative beyond: at 1.5 it gives -0.0625. The negative part keeps edges
            // crisp but can overshoot, hence the shader's final clamp to 0..1.
            v.features |= kArea;
            if (above(fx, 4) || above(fy, 4)) {
                // Past 4 texels per pixel on either axis the shader takes a fixed 8 × 8 grid of
                // samples, so the cost stops growing. No tap counts are set here: if the margin
                // brought in a footprint that is really just below 4, the shader falls through to
                // its open loops, which work for any size.
                v.features |= kGrid;
            } else {
                // At most floor(4f) + 1 texels lie within the kernel's reach of 2f per side.
                v.taps_x = uint32_t(std::floor(4 * std::max(fx, 1.0) * (1 + 1e-4))) + 1;
                // At 2 texels per pixel the kernel reaches 4 to each side, and a span of 8 can
                // hold 9 texels: floor(4 × 2 × 1.0001) + 1 = 9. An axis that is not shrunk counts
                // as 1 and gets 5, as the shader also raises its footprint to 1. A count that is
                // too low would silently drop texels at the far end of the kernel; one too many
                // does no harm, because texels past the end weigh 0.
                v.taps_y = uint32_t(std::floor(4 * std::max(fy, 1.0) * (1 + 1e-4))) + 1;
            }
        }
        break;
    }
    case MODE_COMPOSITE:
        // Both features may be kept together, but the shader tests movement first and returns from
        // there, so a draw that has both shows only the motion blur.
        if (above(speed, 0.5)) v.features |= kMotion;
        if (d.p4[1] > 0.0005f) v.features |= kZoomBlur;
        break;
    // Exactly one path is kept, and it must match the flag: a mask variant with the wrong one
    // would find no code for its case or draw the other effect. Pixelation gives each block one
    // average of 16 taps, while the blur blends the averages of the four nearest blocks smoothly,
    // taking 64 taps in all.
    case MODE_MASK: v.features |= (flags & 4) ? kPixelate : kMaskBlur; break;
    // The same out component holds the number of stops in mode_gradient, so it may be read as a
    // shape choice only for this mode.
    case MODE_CALLOUT: v.features |= d.out[3] < 0.5f ? kBox : kArrow; break;
    case MODE_FILL:
        // Without a border width mode_fill never mixes in the border colour, so the plain vertical
        // blend of the two fill colours remains.
        if (d.p2[0] > 0.0f) v.features |= kFillBorder;
        break;
    // Shadow, circle, gradient and dim have no optional paths. Their feature set stays 0, and all
    // draws of such a mode can share one variant.
    default: break;
    }
    return v;
}

// Builds the general program when no variant is given; that one reads its mode from the draw
// record for every pixel. A variant ignores the mode stored in the record, so it must be used only
// for draws that variant_of maps to it.
util::Result<Program> compile_program(std::optional<Variant> variant) {
    std::string frag = kFragment;
    if (variant) {
        // The definitions go right after the version and precision lines.
        size_t at = frag.find("// FEATURES switches");
        // The definitions cannot simply go in front, as #version has to come first, and they must
        // precede the #ifndef that would otherwise set FEATURES to 0xFFFF. The place is found
        // through the wording of a comment inside kFragment: if that wording changes, find()
        // returns npos and insert() throws std::out_of_range. Mode 6 with features 1, for example,
        // adds "#define FIXED_MODE 6" and "#define FEATURES 1".
        std::string defs = fmt::format("#define FIXED_MODE {}\n#define FEATURES {}\n", variant->mode, variant->features);
        // The fixed loops need both counts. With neither defined, sample_area compiles its open
        // loops instead.
        if (variant->taps_x > 0 && variant->taps_y > 0)
            defs += fmt::format("#define TAPS_X {}\n#define TAPS_Y {}\n", variant->taps_x, variant->taps_y);
        frag.insert(at, defs);
    }
    GLuint p = TRY(link(kVertex, frag.c_str(), "layer shader"));
    Program prog;
    prog.program = p;
    prog.block_index = glGetUniformBlockIndex(p, "Draw");
    if (prog.block_index == GL_INVALID_INDEX) {
        // The program is not yet in the caller's hands at this point, so it has to be deleted
        // before the error is returned.
        glDeleteProgram(p);
        return util::fail("the layer shader has no draw record");
    }
    // Ties the block to binding point 0, so the buffer with the draw record must be bound at index
    // 0 when drawing.
    glUniformBlockBinding(p, prog.block_index, 0);
    // Uniforms start at 0 after linking, and a flip of 0 would squash every quad onto the line y =
    // 0. It must therefore be set to 1 or -1 before the first draw.
    prog.flip_location = glGetUniformLocation(p, "u_flip");
    prog.texture_location = glGetUniformLocation(p, "tex");
    // Variants that do not sample may report -1 for a texture, and GL ignores values set at that
    // location. In a mask draw both samplers are in use and both start at texture unit 0, so they
    // have to be pointed at different units.
    prog.cover_location = glGetUniformLocation(p, "cover");
    return prog;
}

// Links the program that fills the coverage texture. It has no draw record: each instance supplies
// its rectangle and parameters through attributes 0 and 1, which must advance once per instance
// because the six corners come from gl_VertexID. u_size has to be set before drawing, as positions
// are divided by it. mode_mask fetches by gl_FragCoord, so the coverage texture must line up pixel
// for pixel with the target of the mask draw, rows from the top included.
util::Result<CoverProgram> compile_cover_program() {
    GLuint p = TRY(link(kCoverVertex, kCoverFragment, "mask coverage shader"));
    return CoverProgram{p, glGetUniformLocation(p, "u_size")};
}

}  // namespace render
