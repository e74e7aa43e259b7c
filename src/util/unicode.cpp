/*
 * Decodes UTF-8 and builds counting, trimming and splitting on it. The callers loop over
 * `next_scalar`, which moves the position by at least one byte each time, so the loops end on
 * invalid input too. Trimmed and split results are views into the caller's text and live no longer
 * than it does.
 */
#include "util/unicode.h"

namespace util::unicode {

// `pos` must be below s.size(), since the first byte is read unchecked.
char32_t next_scalar(std::string_view s, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    size_t len;
    char32_t c, min;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest value that needs this length. C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return U'\uFFFD';
    }
    if (pos + len > s.size()) {
        ++pos;
        return U'\uFFFD';
    }
    for (size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: C3
            // 41 gives U+FFFD, then "A".
            ++pos;
            return U'\uFFFD';
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return U'\uFFFD';
    }
    pos += len;
    return c;
}

bool is_white_space(char32_t c) {
    // PropList.txt, White_Space (Unicode 15).
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t scalar_count(std::string_view text) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
    return n;
}

std::string_view trim(std::string_view text) {
    // begin == text.size() means that no non-space scalar was seen yet; for blank text begin stays
    // above or equal to end and the result is empty.
    size_t begin = text.size(), end = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        if (!is_white_space(next_scalar(text, pos))) {
            if (begin == text.size()) begin = at;
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    bool in_token = false;
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        const bool space = is_white_space(next_scalar(text, pos));
        if (!space && !in_token) start = at, in_token = true;
        // The token ends at `at`, before the space just decoded; text that ends inside a token is
        // handled after the loop.
        if (space && in_token) out.push_back(text.substr(start, at - start)), in_token = false;
    }
    if (in_token) out.push_back(text.substr(start));
    return out;
}

}  // namespace util::unicode
