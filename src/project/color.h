// The one colour type of the document: four 8-bit channels packed as
// red | green << 8 | blue << 16 | alpha << 24, no colour space, not premultiplied.
// In JSON a colour is its short hexadecimal text: "#rrggbb" or "#rrggbbaa".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace project::model {

struct Color {
    uint32_t value = 0xFF000000u;  // opaque black

    static constexpr Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        return Color{uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24};
    }
    constexpr uint8_t r() const { return value & 0xFF; }
    constexpr uint8_t g() const { return (value >> 8) & 0xFF; }
    constexpr uint8_t b() const { return (value >> 16) & 0xFF; }
    constexpr uint8_t a() const { return (value >> 24) & 0xFF; }

    // "#rrggbb", with "aa" appended only when alpha is not 255; lower case.
    std::string hex() const;
    // Leading '#' characters (any number) are dropped; the rest must be exactly
    // 6 or 8 bytes of two-character hex pairs. Nothing else is trimmed.
    static std::optional<Color> parse(std::string_view text);

    bool operator==(const Color&) const = default;
};

// "bad colour \"text\"": the reading error for a refused colour text.
util::json::DeError bad_colour(std::string_view text);

}  // namespace project::model

template <>
struct util::json::Serde<project::model::Color> {
    using Color = project::model::Color;
    static constexpr std::string_view expecting = "a string";
    static DeStatus read(Parser& p, Color& out);
    static void write(Writer& w, const Color& c) { w.string(c.hex()); }
    static DeStatus from_value(const Value& v, Color& out, TreeMode);
    static Value to_value(const Color& c) { return Value(c.hex()); }
};
