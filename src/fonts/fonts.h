// The built-in typeface (Inter 4, embedded at build time) and the measuring
// rules every text in an output frame is set by. Fonts installed on the
// machine are never used, so a frame looks the same everywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/error.h"

namespace fonts {

enum class Weight { Regular, Medium, SemiBold };

// The TrueType bytes of an embedded weight. Valid for the whole process.
std::span<const unsigned char> data(Weight weight);

// Receives a glyph outline in font units, y upwards. Every contour starts with
// move_to and is closed implicitly (the sink closes it).
class OutlineSink {
public:
    virtual ~OutlineSink() = default;
    virtual void move_to(float x, float y) = 0;
    virtual void line_to(float x, float y) = 0;
    virtual void quad_to(float cx, float cy, float x, float y) = 0;
    virtual void cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
};

struct GlyphBox {
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // font units, y upwards
};

// One parsed TrueType face (index 0). Character map, advances and the legacy
// 'kern' pairs are read into plain tables at parse time, so those lookups are
// safe from any thread; outline reads go through FreeType under a lock.
class Font {
public:
    // Parses font bytes that outlive the Font (the embedded data does).
    static util::Result<std::unique_ptr<Font>> parse(std::span<const unsigned char> bytes);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int units_per_em() const { return units_per_em_; }
    int ascender() const { return ascender_; }    // horizontal header, font units
    int descender() const { return descender_; }  // negative below the baseline
    // Pixel scale at size S: descender to ascender spans S pixels.
    float scale(float size) const { return size / float(ascender_ - descender_); }

    // Glyph of a Unicode scalar value; 0 (the missing glyph) when unmapped.
    uint32_t glyph(char32_t c) const;
    // Horizontal advance in font units (0 when the font gives none).
    int advance(uint32_t glyph) const;
    // Legacy 'kern' value of a pair in font units: horizontal, non-variation
    // format-0 subtables only; the first subtable holding the pair wins.
    int kerning(uint32_t left, uint32_t right) const;
    bool has_kerning() const { return !kern_.empty(); }
    // Bounding box and outline in font units; false for a glyph without
    // contours (a space) or an invalid glyph.
    bool outline(uint32_t glyph, GlyphBox& box, OutlineSink& sink) const;

private:
    Font() = default;
    void read_kern_table();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    mutable std::mutex outline_mutex_;
    int units_per_em_ = 0, ascender_ = 0, descender_ = 0;
    std::vector<std::pair<char32_t, uint32_t>> cmap_;  // sorted by character
    std::vector<uint16_t> advances_;                   // by glyph
    std::unordered_map<uint64_t, int16_t> kern_;       // (left << 32 | right)
};

// The process-wide parsed SemiBold face, made on first use and never released.
// Stops the program with "Inter font" should the embedded data not parse.
const Font& font();

// Unicode scalar values of UTF-8 text; an invalid byte becomes U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);
// The scalar value at byte i, advancing i past it (i < text.size()).
char32_t next_scalar(std::string_view text, size_t& i);

// Width in pixels of one line of text at size S, set by advances and legacy
// kerning in 32-bit floats; no cache, safe from any thread.
float line_width(std::string_view text, float size);
// The same with a given face (the renderer's own copy measures with it).
float line_width(const Font& face, std::string_view text, float size);

}  // namespace fonts
