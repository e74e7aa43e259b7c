/*
 * Turns packed colours into hexadecimal text and back, and gives JSON reading that same text form.
 * Both JSON readers, one fed by a parser and one by a ready Value, go through Color::parse, so
 * they accept the same texts, and each assigns its output only once the whole text has been
 * accepted.
 */
#include "project/color.h"

#include <fmt/format.h>

namespace project::model {

std::string Color::hex() const {
    if (a() == 255) return fmt::format("#{:02x}{:02x}{:02x}", r(), g(), b());
    return fmt::format("#{:02x}{:02x}{:02x}{:02x}", r(), g(), b(), a());
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair is two hex digits, or '+' and one hex digit.
std::optional<uint8_t> pair(char a, char b) {
    // The second character must be a real digit, so '+' counts only in first place: "+a" gives 10,
    // while "a+" is refused.
    int lo = hex_digit(b);
    if (lo < 0) return std::nullopt;
    if (a == '+') return static_cast<uint8_t>(lo);
    int hi = hex_digit(a);
    if (hi < 0) return std::nullopt;
    return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<Color> Color::parse(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;
    // Alpha starts at 255, so six characters fill only red, green and blue and leave the colour
    // opaque; eight overwrite alpha too.
    uint8_t ch[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < text.size() / 2; ++i) {
        auto v = pair(text[2 * i], text[2 * i + 1]);
        if (!v) return std::nullopt;
        ch[i] = *v;
    }
    return Color::rgba(ch[0], ch[1], ch[2], ch[3]);
}

util::json::DeError bad_colour(std::string_view text) {
    return util::json::DeError{"bad colour " + util::json::debug_quote(text)};
}

}  // namespace project::model

namespace util::json {

DeStatus Serde<project::model::Color>::read(Parser& p, Color& out) {
    auto s = p.read_string(expecting);
    if (!s) return std::unexpected(s.error());
    auto c = Color::parse(*s);
    // Left unpositioned: the enclosing record puts its position on it.
    if (!c) return std::unexpected(project::model::bad_colour(*s));
    out = *c;
    return {};
}

DeStatus Serde<project::model::Color>::from_value(const Value& v, Color& out, TreeMode mode) {
    if (!v.is_string()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
    auto c = Color::parse(v.as_string());
    if (!c) return std::unexpected(project::model::bad_colour(v.as_string()));
    out = *c;
    return {};
}

}  // namespace util::json
