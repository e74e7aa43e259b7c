/*
 * Turns command-line text into numbers, tab indexes, sizes, rectangles and window selectors, and
 * checks that numbers lie in a range. The compound parsers cut the text at their separators, trim
 * the pieces and pass them to the number parsers, which accept no blanks themselves. Parsing and
 * range checking are separate steps: infinity and nan parse as floats and are turned away by
 * check_range or check_positive. Nothing here keeps state between calls.
 */
#include "main/args.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <type_traits>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace cli {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks as the standard trim removes them (ASCII white space is all that
// reaches here in practice; other Unicode spaces make the number invalid).
std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Whether the text has the decimal float form (sign already removed).
bool decimal_form(std::string_view s) {
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." does
    // not. An exponent mark needs at least one digit after it, and leftover text fails the form.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

template <typename F>
util::Result<F> parse_float(std::string_view text) {
    if (text.empty()) return util::fail("cannot parse float from empty string");
    // One sign is taken off here and multiplied back in at the end. "-+5" therefore fails, since
    // its body still starts with a sign, and a lone "-" fails because its body has no digits.
    std::string_view body = text;
    bool negative = false;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    F sign = negative ? F(-1) : F(1);
    if (iequals(body, "inf") || iequals(body, "infinity")) return sign * std::numeric_limits<F>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<F>::quiet_NaN();
    // Checked before the conversion because strtod by itself would also take hexadecimal and
    // leading blanks, and would stop at trailing text without an error.
    if (!decimal_form(body)) return util::fail("invalid float literal");
    // strtod/strtof read this form in the C locale, which the program never
    // changes; overflow gives infinity and underflow zero, as wanted.
    std::string copy(body);
    errno = 0;
    F v;
    if constexpr (std::is_same_v<F, float>) v = std::strtof(copy.c_str(), nullptr);
    else v = std::strtod(copy.c_str(), nullptr);
    return sign * v;
}

template <typename U>
std::optional<U> parse_unsigned_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        // The limit is tested after each digit, so v is at most the 32-bit maximum before the next
        // step and the product cannot overflow 64 bits. "4294967296" is refused at its last digit.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > std::numeric_limits<U>::max()) return std::nullopt;
    }
    return static_cast<U>(v);
}

}  // namespace

util::Result<double> parse_f64(std::string_view text) { return parse_float<double>(text); }
util::Result<float> parse_f32(std::string_view text) { return parse_float<float>(text); }

std::optional<uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_unsigned_digits<uint32_t>(text);
}

std::optional<int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude is read unsigned because 2147483648 does not fit an int32_t. The sign is
    // applied in 64 bits and the range tested after that, so "-2147483648" is accepted and
    // "2147483648" is not.
    auto magnitude = parse_unsigned_digits<uint32_t>(text);
    if (!magnitude) return std::nullopt;
    int64_t v = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

std::string shortest(double v) { return fmt::format("{}", v); }

util::Result<uint8_t> parse_tab(std::string_view name) {
    // The position in this list is the number returned, so reordering it changes the result for
    // callers.
    static constexpr std::array<std::string_view, 7> kTabs = {"Background", "Cursor", "Camera", "Captions",
                                                              "Audio",      "Keys",   "Motion"};
    for (std::size_t i = 0; i < kTabs.size(); ++i)
        if (iequals(name, kTabs[i])) return static_cast<uint8_t>(i);
    return util::fail("unknown tab");
}

std::optional<std::pair<float, float>> parse_wxh(std::string_view text) {
    auto at = text.find_first_of("xX");
    if (at == std::string_view::npos) return std::nullopt;
    auto w = parse_f32(trim(text.substr(0, at)));
    auto h = parse_f32(trim(text.substr(at + 1)));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

util::Result<std::array<double, 4>> parse_area(std::string_view text) {
    std::array<double, 4> out{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto comma = text.find(',', start);
        auto piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Pieces after the fourth are counted but not stored, which keeps the write inside the
        // array and lets the count test refuse them. "1,,3,4" gives 1, 0, 3, 4, while "1,2,3,4,"
        // has five pieces and fails.
        if (count < out.size()) {
            auto v = parse_f64(trim(piece));
            out[count] = v ? *v : 0.0;
        }
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (count != 4) return util::fail("--area expects x,y,w,h");
    return out;
}

util::Result<std::pair<double, double>> parse_resize_size(std::string_view text) {
    static constexpr std::string_view kTimes = "\u00d7";
    auto x = text.find('x');
    auto times = text.find(kTimes);
    // npos is the largest size_t, so the minimum picks whichever separator is present, or the
    // earlier of two, and is npos only when both are missing.
    std::size_t at = std::min(x, times);
    if (at == std::string_view::npos) return util::fail("size must look like 1920x1080");
    std::size_t skip = (at == x) ? 1 : kTimes.size();
    double w = TRY(parse_f64(trim(text.substr(0, at))));
    double h = TRY(parse_f64(trim(text.substr(at + skip))));
    return std::pair{w, h};
}

WindowSelector parse_window_selector(std::string_view text) {
    // A "pid:" text whose number does not parse falls through: "pid:abc" is no window id either
    // and ends as a search for "pid:abc".
    if (text.starts_with("pid:"))
        if (auto pid = parse_i32(text.substr(4))) return {WindowSelector::Pid{*pid}};
    if (auto id = parse_u32(text)) return {WindowSelector::Id{*id}};
    return {WindowSelector::Search{std::string(text)}};
}

util::Status check_range(std::string_view option, double value, double lo, double hi) {
    if (std::isfinite(value) && value >= lo && value <= hi) return {};
    return util::failf("{} must be a number from {} to {} (got {})", option, shortest(lo), shortest(hi),
                       shortest(value));
}

util::Status check_positive(std::string_view option, double value, double hi) {
    if (std::isfinite(value) && value > 0 && value <= hi) return {};
    return util::failf("{} must be a number above 0 and at most {} (got {})", option, shortest(hi), shortest(value));
}

util::Status check_range_u32(std::string_view option, uint32_t value, uint32_t lo, uint32_t hi) {
    if (value >= lo && value <= hi) return {};
    return util::failf("{} must be from {} to {} (got {})", option, lo, hi, value);
}

}  // namespace cli
