// The small text-value parsers that several commands share (inspector tab
// names, "WxH" sizes, "x,y,w,h" rectangles, window selectors), the number
// forms of the command line, and the range checks that keep a number from an
// argument from ever reaching a division or an integer conversion unchecked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/error.h"

namespace cli {

// ------------------------------------------------------------ number forms

// A decimal float as the standard text conversion takes it: optional sign,
// digits with an optional fraction and exponent, or "inf", "infinity", "nan"
// in any case. No blanks, no hexadecimal. Errors: "cannot parse float from
// empty string", "invalid float literal". Too large a value gives infinity.
util::Result<double> parse_f64(std::string_view text);
// The same form read as a 32-bit float.
util::Result<float> parse_f32(std::string_view text);
// A decimal integer from 0 to 4294967295: an optional "+" and digits.
std::optional<uint32_t> parse_u32(std::string_view text);
// A decimal integer of 32 bits: an optional "+" or "-" and digits.
std::optional<int32_t> parse_i32(std::string_view text);

// Shortest decimal text that reads back as the same value, without a
// fraction when the value is whole: 2.0 -> "2", 0.5 -> "0.5".
std::string shortest(double v);

// ------------------------------------------------------------ shared parsers

inline constexpr uint8_t kNoTab = 255;

// "Background" 0, "Cursor" 1, "Camera" 2, "Captions" 3, "Audio" 4, "Keys" 5,
// "Motion" 6; whole-name, ASCII case-insensitive. Else "unknown tab".
util::Result<uint8_t> parse_tab(std::string_view name);

// "WxH" split at the first "x" or "X", each side trimmed and read as a 32-bit
// float; nothing when either side does not parse.
std::optional<std::pair<float, float>> parse_wxh(std::string_view text);

// "x,y,w,h": exactly four comma-separated pieces, each trimmed; a piece that
// is not a number counts as 0. Else "--area expects x,y,w,h".
util::Result<std::array<double, 4>> parse_area(std::string_view text);

// "WxH" split at the first "x" or "×"; each side trimmed and parsed, the
// width first, with the number parser's own message on failure. No
// separator: "size must look like 1920x1080".
util::Result<std::pair<double, double>> parse_resize_size(std::string_view text);

// The window argument of `resize-window`.
struct WindowSelector {
    struct Pid {
        int32_t pid;
        bool operator==(const Pid&) const = default;
    };
    struct Id {
        uint32_t id;
        bool operator==(const Id&) const = default;
    };
    struct Search {
        std::string text;
        bool operator==(const Search&) const = default;
    };
    std::variant<Pid, Id, Search> v;
    bool operator==(const WindowSelector&) const = default;
};

// "pid:<i32>" is a process, else a u32 is a window id, else the whole text
// is searched for.
WindowSelector parse_window_selector(std::string_view text);

// ------------------------------------------------------------ range checks

// Largest output or window side, in pixels or points, that a command takes.
inline constexpr double kMaxSide = 16384;
// Largest frame rate a command takes.
inline constexpr uint32_t kMaxFps = 240;
// Longest span of seconds a command takes (a day).
inline constexpr double kMaxSeconds = 86400;

// `value` of `option` must be finite and lie in [lo, hi]; the message names
// the option and the range: "--time must be a number from 0 to 86400 (got nan)".
util::Status check_range(std::string_view option, double value, double lo, double hi);
// Finite, above zero and at most `hi`: "--duration must be a number above 0 and at most 86400 (got 0)".
util::Status check_positive(std::string_view option, double value, double hi);
// The same for whole numbers: "--fps must be from 1 to 240 (got 0)".
util::Status check_range_u32(std::string_view option, uint32_t value, uint32_t lo, uint32_t hi);

}  // namespace cli
