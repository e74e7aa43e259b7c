// The frame's texts (caption, keystroke badges), masks, callouts, device
// mock-up, end credit and intro / outro cards.
#include <cctype>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <limits>
#include <numbers>

#include <locale.h>

#include "engine/device.h"
#include "engine/lookup.h"
#include "engine/scene.h"
#include "util/unicode.h"
#include "fonts/fonts.h"
#include "util/num.h"
#include "util/utf8.h"

namespace engine::scene {

using animator::ChannelTarget;
using project::model::CalloutKind;
using project::model::MaskKind;

namespace {

// Stiffness 470, damping 30, mass 1. Critical damping would be 2 × sqrt(470), about 43.4, so a
// badge overshoots a little before it settles; that is why its opacity is clamped where it is
// used.
constexpr util::spring::SpringConfig kBadgeSpring{470, 30, 1};
constexpr std::string_view kCreditText = "Made in Vellamor";
constexpr RgbaF kWhite{1, 1, 1, 1};

double clamp01(double v) { return limit(v, 0, 1); }

// The size at which a text fits `limit_px`: z, or smaller when the rough
// width estimate (n × z × 0.56 + z) exceeds the limit.
double fitted_size(std::string_view text, double z, double limit_px) {
    const double est = static_cast<double>(util::unicode::scalar_count(text)) * z * 0.56 + z;
    // The estimate grows linearly with z, so scaling z by limit / estimate lands exactly on the
    // limit. 40 scalars at z = 50 give 40 × 50 × 0.56 + 50 = 1170; with a limit of 1000 the result
    // is about 42.7.
    return est > limit_px ? limit_px * z / est : z;
}

bool blank(std::string_view text) { return util::unicode::trim(text).empty(); }

// Fills in the fields the callers here share, with white as the colour; whatever else a layer
// needs (backdrop, blur, reveal, another colour) the caller sets afterwards.
TextLayer plain_text(std::string text, double size, double x, double y, double opacity) {
    TextLayer t;
    t.text = std::move(text);
    t.size = size;
    t.x = x;
    t.y = y;
    t.opacity = opacity;
    t.color = kWhite;
    return t;
}

// Upper-case forms that are longer than one scalar (the unconditional
// special casings); everything else takes the C library's simple mapping.
std::u32string_view special_upper(char32_t c) {
    // The views point at string literals, so they stay valid after the return. An empty view means
    // there is no special form and the caller has to map the scalar itself.
    switch (c) {
        case U'\u00DF': return U"SS";
        case U'\u0149': return U"\u02BCN";
        case U'\u01F0': return U"J\u030C";
        case U'\u0390': return U"\u0399\u0308\u0301";
        case U'\u03B0': return U"\u03A5\u0308\u0301";
        case U'\u0587': return U"\u0535\u0552";
        case U'\u1E96': return U"H\u0331";
        case U'\u1E97': return U"T\u0308";
        case U'\u1E98': return U"W\u030A";
        case U'\u1E99': return U"Y\u030A";
        case U'\u1E9A': return U"A\u02BE";
        case U'\uFB00': return U"FF";
        case U'\uFB01': return U"FI";
        case U'\uFB02': return U"FL";
        case U'\uFB03': return U"FFI";
        case U'\uFB04': return U"FFL";
        case U'\uFB05': return U"ST";
        case U'\uFB06': return U"ST";
        default: return {};
    }
}

// The UTF-8 locale whose case tables the C library keeps; made once.
locale_t utf8_locale() {
    static const locale_t loc = [] {
        // A failed newlocale gives a null handle, which is kept for the rest of the run; upper()
        // tests for it and then maps ASCII letters alone.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

// Decodes one scalar at a time and tries three cases in order: an undecodable byte is copied, a
// special form is expanded, and the rest gets the one-to-one mapping. The result can hold more
// scalars than the input, so measure it after the conversion.
std::string upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t loc = utf8_locale();
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = pos;
        const char32_t c = util::unicode::next_scalar(text, pos);
        // A genuine U+FFFD in the text takes three bytes, so one that advanced pos by a single
        // non-ASCII byte marks a decoding failure. Copying the raw byte keeps it from being
        // replaced by the three-byte sign.
        if (c == U'\uFFFD' && pos == at + 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
            out += text[at];  // an invalid byte stays as it was
            continue;
        }
        if (auto sp = special_upper(c); !sp.empty()) {
            for (char32_t u : sp) util::append_utf8(out, u);
            continue;
        }
        char32_t u = c;
        if (loc) u = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
        else if (c < 0x80) u = static_cast<char32_t>(std::toupper(static_cast<int>(c)));
        util::append_utf8(out, u);
    }
    return out;
}

// ---------------------------------------------------------------- texts

void Scene::texts(Frame& f, Ctx& c) {
    const auto& style = project.style;
    const double s = c.s;
    if (style.captions.show && !lines.empty()) {
        const captions::Line* line = nullptr;
        // Both ends count as inside, and the first match in stored order wins, so at a moment
        // shared by two lines the earlier one is shown.
        for (const auto& l : lines)
            if (l.start <= s && s <= l.end) {
                line = &l;
                break;
            }
        if (line) {
            std::string text = line->text();
            if (style.captions.uppercase) text = upper(text);
            // Measured after the upper-casing, which can lengthen the text (one ß becomes SS), and
            // before the string is moved into the layer.
            const double z = fitted_size(text, style.captions.size * c.u, 0.92 * f.width);
            // place runs from the bottom up: on a 1080 px high frame, 0 puts the caption at y =
            // 1015.2 and 1 at y = 64.8.
            TextLayer t = plain_text(std::move(text), z, 0.5 * f.width, (0.94 - 0.88 * style.captions.place) * f.height,
                                     1);
            t.radius = style.captions.radius * c.k;
            const auto& cc = style.captions.color;
            t.color = {cc.r() / 255.0f, cc.g() / 255.0f, cc.b() / 255.0f, cc.a() / 255.0f};
            t.backdrop = style.captions.backdrop;
            f.texts.push_back(std::move(t));
            // Read just below, where the badges move up to leave room for the caption, so the
            // caption block has to come first.
            c.caption = true;
        }
    }

    if (!style.shortcuts.show) return;
    const double room = c.caption ? style.captions.size * c.u * 1.8 : 0.0;
    const double b = c.u * style.shortcuts.size;
    const double d = 0.6 * b;
    for (size_t i = 0; i < badges.size(); ++i) {
        const keys::Badge& badge = badges[i];
        // The window is wider than the badge's own span, leaving the spring time to fade it out
        // after the end. Written as a negated range so that a NaN time skips the badge too.
        if (!(badge.start - 600 <= s && s <= badge.end + 1500)) continue;
        // The animation is kept under the badge's index and survives from frame to frame, so the
        // order of badges must not change while anim is in use.
        auto [it, fresh] = anim.badge_anims.try_emplace(i, fps);
        // The three channels are opacity, vertical offset and blur. The callback passes its time
        // through source_at first, because badge.start and badge.end are compared in source time.
        const auto v = it->second.values_at(c.n, [&](double t_out) {
            const double src = source_at(t_out);
            std::vector<double> target;
            // y grows downwards, so a badge rises from d below its place, rests at offset 0, and
            // leaves towards d above it, blurred at both extremes.
            if (src < badge.start) target = {0, d, 6};
            else if (src <= badge.end) target = {1, 0, 0};
            else target = {0, -d, 6};
            return ChannelTarget{std::move(target), kBadgeSpring, false};
        });
        // The size test must precede the indexing. The second test drops badges that are
        // practically invisible, and a NaN opacity with them.
        if (v.size() < 3 || !(v[0] > 0.01)) continue;
        std::string text = badge.label;
        if (badge.count >= 2) text += "  \u00D7" + std::to_string(badge.count);
        // Without a caption, b = 40 on a 1080 px high frame rests at 1080 − 72 = 1008; room and
        // the animated offset v[1] then shift it.
        TextLayer t = plain_text(std::move(text), b, 0.5 * f.width, f.height - 1.8 * b - room + v[1], clamp01(v[0]));
        t.blur = v[2] * c.k;
        t.keycap = true;
        t.backdrop = true;
        f.texts.push_back(std::move(t));
    }
}

// ---------------------------------------------------------------- masks and callouts

void Scene::masks_and_callouts(Frame& f, const Ctx& c) {
    const double s = c.s;
    const util::geom::Rect content = content_rect(c.r);
    const double cx0 = sizes.crop_x, cy0 = sizes.crop_y;
    const double cx1 = sizes.crop_x + sizes.crop_w, cy1 = sizes.crop_y + sizes.crop_h;

    // A piece in recording pixels, already clipped, as a mask layer.
    const auto add_piece = [&](double x0, double y0, double x1, double y1, double radius, double amount,
                               double opacity, uint8_t kind, bool round) {
        const util::geom::Vec2 a = to_px(c.r, x0, y0);
        const util::geom::Vec2 b = to_px(c.r, x1, y1);
        MaskLayer m;
        // Taking the minimum and the absolute difference gives a proper top-left corner and
        // non-negative size in whichever order the mapped corners come.
        m.x = std::min(a.x, b.x);
        m.y = std::min(a.y, b.y);
        m.w = std::fabs(b.x - a.x);
        m.h = std::fabs(b.y - a.y);
        // The same piece as fractions of the whole recording, not of the crop: x0 = 480 in a 1920
        // px wide source gives u = 0.25.
        m.u = x0 / sizes.source_w;
        m.v = y0 / sizes.source_h;
        m.uw = (x1 - x0) / sizes.source_w;
        m.vh = (y1 - y0) / sizes.source_h;
        // Half the shorter side turns a square piece into a circle; a dab cut by the crop edge is
        // no longer square and gets rounded ends instead.
        m.radius = round ? std::min(m.w, m.h) / 2 : radius;
        m.amount = amount;
        m.opacity = opacity;
        m.clip_x = content.x;
        m.clip_y = content.y;
        m.clip_w = content.w;
        m.clip_h = content.h;
        // Takes the corner radius from f.screen, so the screen layer has to be filled in before
        // this method runs.
        m.clip_radius = f.screen.inner_radius;
        m.kind = kind;
        f.masks.push_back(m);
    };

    for (const auto& mask : project.timeline.masks) {
        if (!(mask.start <= s && s <= mask.end)) continue;
        const double fade = span_fade(mask.start, mask.end, s);
        if (!(fade > 0.002)) continue;
        // A highlight's amount is used as it stands; for the other kinds it is scaled like a
        // length, so the effect keeps its proportion to the picture under zoom.
        const double amount = mask.kind == MaskKind::Highlight ? mask.amount : mask.amount * c.k * c.zoom;
        if (mask.kind == MaskKind::Brush) {
            for (const auto& dab : mask.dabs) {
                // The radius is a fraction of the source width with a floor of 0.004, which is
                // 7.68 px in a 1920 px wide recording. Both axes use the width, which keeps the
                // dab square before clipping.
                const double r = std::max(dab[2], 0.004f);
                const double half = r * sizes.source_w;
                const double mx = dab[0] * sizes.source_w, my = dab[1] * sizes.source_h;
                const double x0 = std::max(mx - half, cx0), x1 = std::min(mx + half, cx1);
                const double y0 = std::max(my - half, cy0), y1 = std::min(my + half, cy1);
                // Drops dabs outside the crop, whose clipped sides come out negative, along with
                // slivers of half a pixel or less.
                if (!(x1 - x0 > 0.5 && y1 - y0 > 0.5)) continue;
                add_piece(x0, y0, x1, y1, 0, amount, fade, 0, true);
            }
            continue;
        }
        const double rx = mask.rect.x * sizes.source_w, ry = mask.rect.y * sizes.source_h;
        const double x0 = std::max(rx, cx0), x1 = std::min(rx + mask.rect.w * sizes.source_w, cx1);
        const double y0 = std::max(ry, cy0), y1 = std::min(ry + mask.rect.h * sizes.source_h, cy1);
        if (!(x1 - x0 > 0 && y1 - y0 > 0)) continue;
        // The enum value is passed on as a plain number, so reordering MaskKind changes what the
        // layer's consumer receives.
        add_piece(x0, y0, x1, y1, mask.radius * c.k * c.zoom, amount, fade, static_cast<uint8_t>(mask.kind), false);
    }

    for (const auto& co : project.timeline.callouts) {
        if (!(co.start <= s && s <= co.end)) continue;
        const double fade = span_fade(co.start, co.end, s);
        if (!(fade > 0.002)) continue;
        const util::geom::Vec2 p0 = to_px(c.r, co.rect.x * sizes.source_w, co.rect.y * sizes.source_h);
        const util::geom::Vec2 p1 =
            to_px(c.r, (co.rect.x + co.rect.w) * sizes.source_w, (co.rect.y + co.rect.h) * sizes.source_h);
        const double wpx = co.width * c.k * c.zoom;
        CalloutLayer l;
        l.x = std::min(p0.x, p1.x);
        l.y = std::min(p0.y, p1.y);
        l.w = std::fabs(p1.x - p0.x);
        l.h = std::fabs(p1.y - p0.y);
        // The box above is normalised, whereas these two points keep the rectangle's own corner
        // order, so a direction given by a negative width or height is not lost.
        l.x0 = p0.x;
        l.y0 = p0.y;
        l.x1 = p1.x;
        l.y1 = p1.y;
        l.width = wpx;
        l.opacity = fade;
        l.color = {co.color.r(), co.color.g(), co.color.b(), co.color.a()};
        l.kind = static_cast<uint8_t>(co.kind);
        f.callouts.push_back(l);

        // A step shows its number at the rectangle's first corner and ignores co.text; other kinds
        // show their text at the centre, at 12 px or more, unless it is blank.
        if (co.kind == CalloutKind::Step) {
            f.texts.push_back(plain_text(std::to_string(co.step), 2.4 * wpx, p0.x, p0.y, fade));
        } else if (!blank(co.text)) {
            TextLayer t = plain_text(co.text, std::max(2.2 * wpx, 12.0), (p0.x + p1.x) / 2, (p0.y + p1.y) / 2, fade);
            t.backdrop = true;
            f.texts.push_back(std::move(t));
        }
    }
}

// ---------------------------------------------------------------- device

void Scene::device(Frame& f, const Ctx& c) {
    // Parts and body both derive from the same rectangle c.r, so they stay aligned; when there is
    // no body, f.device_body is left untouched.
    f.device_parts = device::parts(project.style.device, c.r);
    if (auto b = device::body(project.style.device, c.r))
        f.device_body = DeviceBody{b->first.x, b->first.y, b->first.w, b->first.h, b->second};
}

// ---------------------------------------------------------------- end credit and cards

namespace {

// Removes everything of the screen group and what lies over the screen.
void clear_screen_layers(Frame& f) {
    // Leaves f.texts alone: both callers clear the texts themselves before adding their own.
    f.cursor.reset();
    f.circles.clear();
    f.ripples.clear();
    f.bubble.reset();
    f.camera.reset();
    f.masks.clear();
    f.callouts.clear();
    f.device_parts.clear();
    f.device_body.reset();
}

// Cubic ease from 0 to 1, fast at first: p = 0.5 gives 0.875. Clamping p lets callers pass times
// before or after their phase and get exactly 0 or 1.
double ease_out(double p) {
    const double q = 1 - clamp01(p);
    return 1 - q * q * q;
}

}  // namespace

// Replaces the finished picture with the credit, so it has to run after the methods that add
// texts, masks, callouts and device layers; anything added later would show over it.
void Scene::end_credit(Frame& f, const Ctx& c) {
    const double C = time_map.credit_ms;
    if (!(C > 0)) return;
    const double start = credit_start();
    if (!(f.time_ms >= start)) return;

    const double local = f.time_ms - start;
    const double L = std::max(0.16 * f.height, 24.0);
    const double ts = 0.36 * L;
    const int px = std::max(util::sat_round<int>(ts), 4);
    const double wt = fonts::line_width(kCreditText, static_cast<float>(px));
    // Fades in over 220 ms and out over the last 320 ms; with C = 3000 the fade-out begins at
    // 2680.
    const double O = clamp01(clamp01(local / 220) * clamp01((C - local) / 320));
    // The phases are fractions of C and overlap. With C = 3000 the mark spins from 105 to 1254 ms,
    // slides left from 1323 to 1809, and the text appears from 1545 to 2250.
    const double eb = ease_out((local - 0.035 * C) / (0.383 * C));
    const double ea = ease_out((local - 0.441 * C) / (0.162 * C));
    // The slide as it stood one frame earlier; the difference between the two positions gives the
    // motion blur.
    const double ea_prev = ease_out((local - 1000 / fps - 0.441 * C) / (0.162 * C));
    const double ec = ease_out((local - 0.515 * C) / (0.235 * C));
    // Half the text width plus half the gap. Moving the mark left by this much centres the mark,
    // the gap and the text as one group on the frame.
    const double g = (wt + 0.35 * L) / 2;

    MarkLayer m;
    m.x = f.width / 2 - ea * g;
    m.y = f.height / 2;
    m.blur_x = (m.x - (f.width / 2 - ea_prev * g)) * project.style.motion_blur.amount;
    m.blur_y = 0;
    m.size = L;
    // 4π is two full turns, slowing down as eb nears 1.
    m.angle = 4 * std::numbers::pi * eb;
    m.opacity = O;
    f.credit_mark = m;
    f.screen_hidden = true;
    f.card_background = true;
    clear_screen_layers(f);

    f.texts.clear();
    if (ec > 0 && O > 0.002) {
        // Placed relative to m.x, so the text travels with the mark while that still slides; it
        // also rises by 0.22 L as ec goes to 1.
        TextLayer t = plain_text(std::string(kCreditText), ts, m.x + 0.5 * L + 0.35 * L,
                                 f.height / 2 + (1 - ec) * 0.22 * L, O);
        t.reveal = ec;
        t.blur = 6 * (1 - ec) * c.k;
        t.left = true;
        f.texts.push_back(std::move(t));
    }
}

void Scene::cards(Frame& f, const Ctx& c) {
    const auto& style = project.style;
    // Where the recording's last link ends in output time; the links already include the shift for
    // the intro.
    const double E = time_map.links.empty() ? 0.0 : time_map.links.back().out_end;
    const project::model::Card* card = nullptr;
    double D = 0, local = 0;
    if (time_map.intro_ms > f.time_ms) {
        if (style.intro) card = &*style.intro;
        D = time_map.intro_ms;
        local = f.time_ms;
    } else if (time_map.outro_ms > 0 && f.time_ms >= E && style.outro) {
        // With a credit, the outro card gives way once its time is up. Without one it stays
        // selected past its end, where the opacity is clamped to 0 and the screen remains hidden.
        const bool credit_runs = time_map.credit_ms > 0 && f.time_ms >= E + time_map.outro_ms;
        if (!credit_runs) {
            card = &*style.outro;
            D = time_map.outro_ms;
            local = f.time_ms - E;
        }
    }
    if (!card) return;

    f.screen_hidden = true;
    clear_screen_layers(f);
    // Each fade takes a third of the card at most: a 600 ms card fades over 200 ms, a 3000 ms card
    // over 260. D is above zero in the outro branch by its own test.
    const double d = std::min(D / 3, 260.0);
    // The square root lifts the early part of the fade: a quarter of the way in, the opacity is
    // already 0.5.
    const double O = std::sqrt(clamp01(local / d) * clamp01((D - local) / d));
    // The smaller of the two bounds decides, so portrait frames get a size led by width: 1920 ×
    // 1080 gives 91.8, 1080 × 1920 gives 118.8.
    const double uc = std::max(std::min(0.085 * f.height, 0.11 * f.width), 8.0);
    const double lim = 0.8 * f.width;
    const bool has_title = !blank(card->title), has_sub = !blank(card->subtitle);

    f.texts.clear();
    if (has_title) {
        // The title moves up by 0.475 uc when a subtitle follows, and sits at the exact centre
        // without one.
        TextLayer t = plain_text(card->title, fitted_size(card->title, uc, lim), f.width / 2,
                                 f.height / 2 - (has_sub ? 0.95 * uc / 2 : 0.0), O);
        t.blur = std::max((1 - O) * 8 * c.k, 0.0);
        t.backdrop = true;
        f.texts.push_back(std::move(t));
    }
    if (has_sub) {
        TextLayer t = plain_text(card->subtitle, fitted_size(card->subtitle, 0.42 * uc, lim), f.width / 2,
                                 f.height / 2 + 0.85 * uc, 0.85 * O);
        t.blur = std::max((1 - O) * 6 * c.k, 0.0);
        t.backdrop = true;
        f.texts.push_back(std::move(t));
    }
}

}  // namespace engine::scene
