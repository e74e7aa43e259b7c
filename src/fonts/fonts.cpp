/*
 * Reads the embedded fonts through FreeType and answers questions about glyphs, widths and shapes
 * in font units. `Font::parse` copies the character map, advances and kerning pairs into plain
 * tables, so lookups need no FreeType call; `outline` goes back to the face and takes a lock for
 * it. `line_width` decodes UTF-8 one character at a time and adds up advances and kerning from
 * those tables. FreeType reads the font from the caller's memory without copying it, so those
 * bytes must outlive the `Font`.
 */
#include "fonts/fonts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

// Symbols of the generated embedding source (cmake/gen_fonts.cmake).
extern "C" {
// Declared as arrays because the symbols are the data itself; declared as pointers, the first font
// bytes would be read as an address. The end symbol lies one past the last byte.
extern const unsigned char vellamor_font_inter_regular_begin[], vellamor_font_inter_regular_end[];
extern const unsigned char vellamor_font_inter_medium_begin[], vellamor_font_inter_medium_end[];
extern const unsigned char vellamor_font_inter_semibold_begin[], vellamor_font_inter_semibold_end[];
}

namespace fonts {

// The spans refer to data built into the program, so they stay valid for its whole run and can be
// passed to `Font::parse`.
std::span<const unsigned char> data(Weight weight) {
    switch (weight) {
        case Weight::Regular:
            return {vellamor_font_inter_regular_begin, vellamor_font_inter_regular_end};
        case Weight::Medium:
            return {vellamor_font_inter_medium_begin, vellamor_font_inter_medium_end};
        case Weight::SemiBold:
            // Leaves the switch for the return below, so the function has a result even for a
            // value outside the enumeration.
            break;
    }
    return {vellamor_font_inter_semibold_begin, vellamor_font_inter_semibold_end};
}

// Owns the two FreeType handles. Either may still be null when `parse` gives up early, hence the
// tests in the destructor.
struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Impl() {
        // The face goes first: closing the library also destroys its faces, and releasing one
        // afterwards would touch freed memory.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Font::~Font() = default;

util::Result<std::unique_ptr<Font>> Font::parse(std::span<const unsigned char> bytes) {
    std::unique_ptr<Font> f(new Font());
    f->impl_ = std::make_unique<Impl>();
    if (FT_Init_FreeType(&f->impl_->library) != 0) return util::fail("cannot start the font library");
    // The length is passed on as a signed `FT_Long`, so a larger size would turn into a wrong or
    // negative number.
    if (bytes.size() > size_t(std::numeric_limits<FT_Long>::max())) return util::fail("font data too large");
    if (FT_New_Memory_Face(f->impl_->library, bytes.data(), FT_Long(bytes.size()), 0, &f->impl_->face) != 0)
        return util::fail("not a font file");
    FT_Face face = f->impl_->face;
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return util::fail("the font has no outlines");
    // The table belongs to the face and must not be freed here.
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (!hhea) return util::fail("the font has no horizontal header");
    f->units_per_em_ = face->units_per_EM;
    f->ascender_ = hhea->Ascender;
    f->descender_ = hhea->Descender;
    // The descender is normally negative, so subtracting it adds: 1900 and -500 give a height of
    // 2400.
    if (f->ascender_ - f->descender_ <= 0) return util::fail("the font's ascender lies below its descender");

    // A font without a Unicode map is still accepted; `cmap_` then stays empty and each character
    // resolves to glyph 0.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        FT_UInt gi = 0;
        FT_ULong c = FT_Get_First_Char(face, &gi);
        // FreeType signals the end of the map with glyph index 0, not with a special character
        // code.
        while (gi != 0) {
            f->cmap_.emplace_back(char32_t(c), uint32_t(gi));
            c = FT_Get_Next_Char(face, c, &gi);
        }
        // `glyph` does a binary search, which relies on this order.
        std::ranges::sort(f->cmap_);
    }

    f->advances_.resize(size_t(face->num_glyphs));
    // A glyph whose advance cannot be read keeps 0, and the rest of the font stays usable.
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
        FT_Fixed adv = 0;
        if (FT_Get_Advance(face, FT_UInt(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &adv) == 0)
            f->advances_[size_t(g)] = uint16_t(std::clamp<FT_Fixed>(adv, 0, 0xFFFF));
    }
    f->read_kern_table();
    return f;
}

namespace {
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
// The high half is widened before the shift, because shifting a promoted `int` by 16 could run
// into its sign bit.
uint32_t be32(const unsigned char* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }
}  // namespace

// The legacy table in both its layouts (Microsoft version 0, Apple version 1);
// only format-0 pair lists of horizontal, non-cross-stream, non-variation
// subtables count. Every offset is checked against the table's length.
void Font::read_kern_table() {
    FT_ULong length = 0;
    // With a null buffer FreeType only reports the table's length; the second call fetches the
    // bytes. A font without the table leaves `kern_` empty, which is not an error.
    if (FT_Load_Sfnt_Table(impl_->face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return;
    std::vector<unsigned char> t(length);
    if (FT_Load_Sfnt_Table(impl_->face, TTAG_kern, 0, t.data(), &length) != 0) return;
    const size_t n = t.size();
    const bool apple = be16(t.data()) == 1;
    size_t pos = 0;
    uint32_t tables = 0;
    if (apple) {
        if (n < 8) return;
        // The Apple layout has 32-bit fields for version and count, the Microsoft one 16-bit
        // fields, so the first subtable starts at 8 or at 4.
        tables = be32(t.data() + 4);
        pos = 8;
    } else {
        tables = be16(t.data() + 2);
        pos = 4;
    }
    for (uint32_t i = 0; i < tables; ++i) {
        size_t header = apple ? 8 : 6;
        if (pos + header > n) return;
        size_t sub_len = 0;
        int format = 0;
        bool usable = false;
        if (apple) {
            sub_len = be32(t.data() + pos);
            uint16_t coverage = be16(t.data() + pos + 4);
            // The format is the low byte of the coverage field in the Apple layout and the high
            // byte in the Microsoft one.
            format = coverage & 0xFF;
            usable = (coverage & 0xE000) == 0;  // not vertical, cross-stream or variation
        } else {
            sub_len = be16(t.data() + pos + 2);
            uint16_t coverage = be16(t.data() + pos + 4);
            format = coverage >> 8;
            usable = (coverage & 0x1) != 0 && (coverage & 0x4) == 0;  // horizontal, not cross-stream
        }
        if (sub_len < header || pos + sub_len > n) {
            // The Microsoft layout's 16-bit length overflows for big subtables;
            // the last one may then run to the end of the table.
            if (apple || i + 1 != tables) return;
            sub_len = n - pos;
        }
        // The 8 bytes are the pair list's own head, with the pair count first; shorter subtables
        // have nothing to read.
        if (usable && format == 0 && sub_len >= header + 8) {
            const unsigned char* p = t.data() + pos + header;
            size_t pairs = be16(p);
            size_t avail = (sub_len - header - 8) / 6;
            // The stated count is not relied on: a Microsoft subtable of 50 bytes has room for (50
            // - 6 - 8) / 6 = 6 pairs, so a count of 10 is cut to 6.
            pairs = std::min(pairs, avail);
            for (size_t k = 0; k < pairs; ++k) {
                const unsigned char* e = p + 8 + k * 6;
                // Left glyph in the upper half, right glyph in the lower; `kerning` must build its
                // key the same way.
                uint64_t key = uint64_t(be16(e)) << 32 | be16(e + 2);
                // If a pair occurs more than once, the first value stays. The cast restores the
                // sign: 0xFFCE becomes -50, which moves the glyphs closer.
                kern_.try_emplace(key, int16_t(be16(e + 4)));
            }
        }
        // `sub_len` counts the header too and is at least that large here, so the position always
        // moves forward.
        pos += sub_len;
    }
}

// Finds the first entry not below `c` and accepts it on an exact match. Otherwise the result is 0,
// the font's glyph for missing characters.
uint32_t Font::glyph(char32_t c) const {
    auto it = std::ranges::lower_bound(cmap_, c, {}, &std::pair<char32_t, uint32_t>::first);
    return it != cmap_.end() && it->first == c ? it->second : 0;
}

int Font::advance(uint32_t glyph) const { return glyph < advances_.size() ? advances_[glyph] : 0; }

int Font::kerning(uint32_t left, uint32_t right) const {
    if (kern_.empty()) return 0;
    auto it = kern_.find(uint64_t(left) << 32 | right);
    return it == kern_.end() ? 0 : it->second;
}

namespace {
// Connects FreeType's C callbacks to an `OutlineSink`; `u` is the `Decompose` that `outline`
// passes in. Returning 0 tells FreeType to go on, while another value would end the walk.
struct Decompose {
    OutlineSink* sink;
    static int move(const FT_Vector* to, void* u) {
        static_cast<Decompose*>(u)->sink->move_to(float(to->x), float(to->y));
        return 0;
    }
    static int line(const FT_Vector* to, void* u) {
        static_cast<Decompose*>(u)->sink->line_to(float(to->x), float(to->y));
        return 0;
    }
    static int conic(const FT_Vector* c, const FT_Vector* to, void* u) {
        static_cast<Decompose*>(u)->sink->quad_to(float(c->x), float(c->y), float(to->x), float(to->y));
        return 0;
    }
    static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
        static_cast<Decompose*>(u)->sink->cubic_to(float(c1->x), float(c1->y), float(c2->x), float(c2->y),
                                                   float(to->x), float(to->y));
        return 0;
    }
};
}  // namespace

bool Font::outline(uint32_t glyph, GlyphBox& box, OutlineSink& sink) const {
    // Loading a glyph overwrites the face's single glyph slot, so although the method is const,
    // two threads must not run it at once. The lock has to last until the outline has been walked.
    std::lock_guard lock(outline_mutex_);
    FT_Face face = impl_->face;
    if (glyph >= FT_ULong(face->num_glyphs)) return false;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    // A glyph without contours, such as a space, returns false and leaves `box` as it was.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) return false;
    FT_BBox cbox;
    // This box encloses the control points, so it may be somewhat larger than the curves
    // themselves.
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    box = {int(cbox.xMin), int(cbox.yMin), int(cbox.xMax), int(cbox.yMax)};
    Decompose d{&sink};
    // Zeroed so that FreeType's shift and delta fields are 0 and the coordinates arrive unchanged
    // in font units.
    FT_Outline_Funcs funcs{};
    funcs.move_to = &Decompose::move;
    funcs.line_to = &Decompose::line;
    funcs.conic_to = &Decompose::conic;
    funcs.cubic_to = &Decompose::cubic;
    return FT_Outline_Decompose(&slot->outline, &funcs, &d) == 0;
}

const Font& font() {
    // Parsed on first use, once even when several threads arrive together. The font is
    // deliberately not freed, so it can still be used while other static objects are being
    // destroyed.
    static const Font* const parsed = [] {
        auto f = Font::parse(data(Weight::SemiBold));
        if (!f) {
            std::fputs("Inter font\n", stderr);
            std::abort();
        }
        return f->release();
    }();
    return *parsed;
}

// Decodes the character at `i`, which must be below the size, and moves `i` past it. E2 82 AC
// gives 0x20AC and moves by 3. Malformed input gives 0xFFFD and moves by one byte, so callers'
// loops always end.
char32_t next_scalar(std::string_view s, size_t& i) {
    auto cont = [&](size_t j) { return j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80; };
    auto bits = [&](size_t j) { return char32_t(static_cast<unsigned char>(s[j]) & 0x3F); };
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        i += 1;
        return b;
    }
    // Starts at 0xC2 because C0 and C1 could only begin overlong forms of ASCII characters.
    if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
        char32_t v = char32_t(b & 0x1F) << 6 | bits(i + 1);
        i += 2;
        return v;
    }
    if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
        char32_t v = char32_t(b & 0x0F) << 12 | bits(i + 1) << 6 | bits(i + 2);
        // Refuses overlong forms and surrogates. ED A0 80 would be 0xD800, so it falls through to
        // the end and yields three replacement characters, one per byte.
        if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
            i += 3;
            return v;
        }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        char32_t v = char32_t(b & 0x07) << 18 | bits(i + 1) << 12 | bits(i + 2) << 6 | bits(i + 3);
        if (v >= 0x10000 && v <= 0x10FFFF) {
            i += 4;
            return v;
        }
    }
    i += 1;
    return 0xFFFD;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    // Each character uses at least one byte, so this capacity is always enough.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(next_scalar(s, i));
    return out;
}

// Adds each glyph's advance and, from the second on, the kerning with its left neighbour. With `k`
// at 0.01, advances of 1000 and 1200 and a kerning of -50 give 10 - 0.5 + 12 = 21.5. Empty text
// has width 0.
float line_width(const Font& face, std::string_view text, float size) {
    const float k = face.scale(size);
    float width = 0.0f;
    bool first = true;
    uint32_t prev = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t g = face.glyph(next_scalar(text, i));
        if (first) {
            width = float(face.advance(g)) * k;
            first = false;
        } else {
            width += float(face.kerning(prev, g)) * k;
            width += float(face.advance(g)) * k;
        }
        prev = g;
    }
    return width;
}

float line_width(std::string_view text, float size) { return line_width(font(), text, size); }

}  // namespace fonts
