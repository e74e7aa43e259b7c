/*
 * Maps the case of UTF-8 text one scalar at a time: `map` decodes, and a callback appends the
 * mapped form to the output. Lower case uses the C library alone; upper case asks `full_upper`
 * first, because the library can return just one character for one.
 */
#include "util/text_case.h"

#include <locale.h>
#include <wctype.h>

#include "util/unicode.h"
#include "util/utf8.h"

namespace util {

namespace {

locale_t utf8_locale() {
    // Made once, on first use, and kept for the life of the process. The "C" locale is the
    // fallback where C.UTF-8 isn't installed.
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    return loc;
}

// Upper-case mappings to more than one scalar (Unicode SpecialCasing, the
// unconditional ones of Latin, Armenian and the Latin ligatures).
const char* full_upper(char32_t c) {
    switch (c) {
        case 0x00DF: return "SS";
        case 0x0149: return "\u02BCN";
        case 0x01F0: return "J\u030C";
        case 0x0587: return "\u0535\u0552";
        case 0x1E96: return "H\u0331";
        case 0x1E97: return "T\u0308";
        case 0x1E98: return "W\u030A";
        case 0x1E99: return "Y\u030A";
        case 0x1E9A: return "A\u02BE";
        case 0xFB00: return "FF";
        case 0xFB01: return "FI";
        case 0xFB02: return "FL";
        case 0xFB03: return "FFI";
        case 0xFB04: return "FFL";
        case 0xFB05: return "ST";
        case 0xFB06: return "ST";
        default: return nullptr;
    }
}

template <typename F>
std::string map(std::string_view text, F&& f) {
    std::string out;
    // A first guess, not a bound: U+0149 takes two bytes, its upper case U+02BC plus N three.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) f(unicode::next_scalar(text, pos), out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    return map(text, [](char32_t c, std::string& out) {
        append_utf8(out, char32_t(towlower_l(wint_t(c), utf8_locale())));
    });
}

std::string to_upper(std::string_view text) {
    return map(text, [](char32_t c, std::string& out) {
        // The table must come before towupper_l, which could never turn U+FB01 into the two
        // letters "FI".
        if (const char* full = full_upper(c)) out += full;
        else append_utf8(out, char32_t(towupper_l(wint_t(c), utf8_locale())));
    });
}

}  // namespace util
