/*
 * Walks a JSON text with one cursor, idx_, and one nesting budget, remaining_depth_, and gives up
 * at the first error. Readers peek past white space, choose a branch by the next byte and then
 * consume it. For a container the order is enter, eat the bracket, loop on has_next_element or
 * has_next_key, leave, then end_seq or end_map. The message builders know no position, so fix
 * stamps the cursor's line and column on their errors later. The float formatter at the top also
 * supplies the number text in those messages.
 */
#include "util/json_parse.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "util/utf8.h"

namespace util::json {

namespace {

// json.h spells some of these texts again as literals in its own readers, so a changed wording has
// to be changed there too.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kColon = "expected `:`";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailing = "trailing characters";
constexpr const char* kRecursion = "recursion limit exceeded";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";

// Takes an int so that the -1 which marks the end of the text can be passed straight in and counts
// as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shortest digits and decimal exponent of a finite, non-zero value:
// value = 0.d1d2d3... shifted so that value = digits * 10^exp10.
template <typename F>
void shortest_digits(F v, std::string& digits, int& exp10) {
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // the buffer cannot run out.
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same F. The type
    // matters: 0.1f gives 1e-01 here, but widened to double first it would give
    // 1.0000000149011612e-01.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    // The view has no terminating zero, so it is copied before atoi, which accepts the sign and
    // leading zeros of forms such as +02 and -07.
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    digits.clear();
    // Dropping the point scales the digits up: 1.25e+03 becomes 125 with exp10 = 3 - 2 = 1, that
    // is 125 * 10^1.
    for (char c : mant)
        if (c >= '0' && c <= '9') digits.push_back(c);
    // mant is d.ddd: value = digits * 10^(exp - (len-1))
    exp10 = exp - static_cast<int>(digits.size() - 1);
}

// Picks plain or exponent notation from kk, the place of the decimal point counted from the first
// digit. Plain notation keeps a point even for whole numbers, so the text reads back as a float
// and not as an integer.
template <typename F>
std::string format_float(F v, int max_plain) {
    // JSON has no spelling for NaN or infinity. The null written instead is not accepted back by a
    // plain float field, only by an optional one.
    if (std::isnan(v) || std::isinf(v)) return "null";
    std::string out;
    if (std::signbit(v)) out.push_back('-');
    // Negative zero also compares equal to 0, and its sign has been written by now, so it comes
    // out as -0.0.
    if (v == 0) {
        out += "0.0";
        return out;
    }
    std::string digits;
    int k;
    // The sign is already in out, so the digits are taken from the magnitude.
    shortest_digits(std::fabs(v), digits, k);
    const int length = static_cast<int>(digits.size());
    const int kk = length + k;
    if (k >= 0 && kk <= max_plain) {
        // Whole number: 1500 has digits 15 and k = 2, so kk = 4 and the result is 15, then 00,
        // then .0.
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= max_plain) {
        // The point falls inside the digits: 12.5 has digits 125 and k = -1, so kk = 2 splits them
        // into 12 and 5.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fraction: 0.00125 has digits 125 and k = -5, so kk = -2 puts two zeros after the
        // point. The smallest power of ten still written this way is 0.00001, with kk = -4;
        // 0.000001 becomes 1e-6.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        // A single digit takes no point, as in 1e16. The exponent is kk - 1 because one digit
        // stands before the point.
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        // 1.25e-7 has digits 125 and k = -9, so kk = -6 and the exponent is -7.
        out += digits.substr(0, 1);
        out.push_back('.');
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

// The limit counts digits before the point: 1e15 has 16 and prints as 1000000000000000.0, while
// 1e16 has 17 and prints as 1e16.
std::string format_f64(double v) { return format_float(v, 16); }
// Formats the float without widening it, so 0.1f prints as 0.1. Plain notation ends sooner than
// for a double: 1e12 is written out, 1e13 is not.
std::string format_f32(float v) { return format_float(v, 13); }

std::string debug_quote(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Here continue acts on the while loop, so the checks after the switch see just the bytes
        // it did not handle.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case 0: out += "\\0"; ++i; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
            ++i;
            continue;
        }
        // C1 controls (U+0080..U+009F) are escaped too; other characters pass.
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", d);
                i += 2;
                continue;
            }
        }
        // Bytes from 0x80 up are copied one by one, which keeps multi-byte characters intact.
        out.push_back(static_cast<char>(c));
        ++i;
    }
    out += "\"";
    return out;
}

std::string DeError::text() const {
    if (!positioned()) return msg;
    return fmt::format("{} at line {} column {}", msg, line, column);
}

Unexpected Unexpected::of(const Number& n) {
    Unexpected u;
    switch (n.kind) {
        case Number::Kind::PosInt: u.kind = Kind::Unsigned; u.u = n.u; break;
        case Number::Kind::NegInt: u.kind = Kind::Signed; u.i = n.i; break;
        case Number::Kind::Float: u.kind = Kind::Float; u.f = n.f; break;
    }
    return u;
}

// Arrays and objects carry just their kind, so a message about them does not grow with their
// contents. A string is copied whole and quoted in full by text().
Unexpected Unexpected::of(const Value& v) {
    Unexpected u;
    switch (v.kind()) {
        case Value::Kind::Null: u.kind = Kind::Null; break;
        case Value::Kind::Bool: u.kind = Kind::Bool; u.b = v.as_bool(); break;
        case Value::Kind::Number: return of(v.as_number());
        case Value::Kind::String: u.kind = Kind::Str; u.s = v.as_string(); break;
        case Value::Kind::Array: u.kind = Kind::Seq; break;
        case Value::Kind::Object: u.kind = Kind::Map; break;
    }
    return u;
}

std::string Unexpected::text() const {
    switch (kind) {
        case Kind::Bool: return fmt::format("boolean `{}`", b ? "true" : "false");
        case Kind::Unsigned: return fmt::format("integer `{}`", u);
        case Kind::Signed: return fmt::format("integer `{}`", i);
        // format_f64 keeps the point, so 3.0 given for an integer field is reported as 3.0 and the
        // reader can see why it was refused.
        case Kind::Float: return fmt::format("floating point `{}`", format_f64(f));
        case Kind::Str: return "string " + debug_quote(s);
        case Kind::Null: return "null";
        case Kind::Seq: return "sequence";
        case Kind::Map: return "map";
        case Kind::Unit: return "unit value";
        // Here s is the complete description, so it gets neither quotes nor a kind word.
        case Kind::Other: return s;
    }
    return s;
}

// Like the builders after it, this fills in the message alone. Whoever holds the Parser passes the
// error through fix to add the place.
DeError invalid_type(const Unexpected& u, std::string_view expected) {
    return DeError{fmt::format("invalid type: {}, expected {}", u.text(), expected)};
}
DeError invalid_value(const Unexpected& u, std::string_view expected) {
    return DeError{fmt::format("invalid value: {}, expected {}", u.text(), expected)};
}
DeError invalid_length(std::size_t len, std::string_view expected) {
    return DeError{fmt::format("invalid length {}, expected {}", len, expected)};
}
DeError missing_field(std::string_view name) { return DeError{fmt::format("missing field `{}`", name)}; }
DeError duplicate_field(std::string_view name) { return DeError{fmt::format("duplicate field `{}`", name)}; }

// Lists the accepted names in the order given, and names must hold at least count entries. One
// name reads `a`, two read `a` or `b`, and three or more read one of `a`, `b`, `c`.
DeError unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    std::string expected;
    if (count == 0) {
        expected = "there are no variants";
        return DeError{fmt::format("unknown variant `{}`, {}", name, expected)};
    }
    if (count == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (count == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return DeError{fmt::format("unknown variant `{}`, expected {}", name, expected)};
}

// ---------------------------------------------------------------- Parser

std::pair<std::size_t, std::size_t> Parser::position_of(std::size_t i) const {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < i && k < s_.size(); ++k) {
        if (s_[k] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Points at the last consumed byte, so callers step over an offending byte before calling this.
DeError Parser::error(std::string msg) const {
    auto [l, c] = position_of(idx_);
    return DeError{std::move(msg), l, c};
}

// Points at the next, unread byte. In [1 x the cursor stops at index 3, so the x is reported at
// column 4, where error would say 3. At the end of the text the position is clamped to the last
// byte.
DeError Parser::peek_error(std::string msg) const {
    auto [l, c] = position_of(std::min(s_.size(), idx_ + 1));
    return DeError{std::move(msg), l, c};
}

// The first position wins. An error passes through fix again at each enclosing container, and
// without this check it would end up pointing at the outermost one.
DeError Parser::fix(DeError e) const {
    if (e.positioned()) return e;
    return error(std::move(e.msg));
}

int Parser::peek_ws() {
    while (idx_ < s_.size()) {
        char c = s_[idx_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++idx_;
            continue;
        }
        // The cast keeps bytes from 0x80 up positive, so they cannot be mistaken for the -1 that
        // marks the end.
        return static_cast<unsigned char>(c);
    }
    return -1;
}

DeStatus Parser::enter() {
    // Callers enter before eating the bracket, so the error points at it. A budget of n allows n -
    // 1 open containers, and each successful enter needs a leave to give its level back.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(kRecursion));
    return {};
}

// The caller has eaten the first letter. What follows the word is not looked at: in nullx the null
// passes and the x fails at the next separator or end check.
DeStatus Parser::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (idx_ >= s_.size()) return std::unexpected(error(kEofValue));
        char c = s_[idx_++];
        if (c != expected) return std::unexpected(error(kExpectedIdent));
    }
    return {};
}

// Lets the optional and enum readers in json.h finish a null whose n they have already eaten.
DeStatus Parser::read_null_ident() { return parse_ident("ull"); }

// Scans a number whose first byte ('-' or a digit) is next. On success the
// number's text is s_[start, idx_). Errors as the reader always gave them.
DeStatus Parser::scan_number(bool& is_float, bool /*validate_only*/) {
    // This records how the number is spelled, not its value: 1.0 and 1e2 are whole but still take
    // the float path in read_number.
    is_float = false;
    if (peek() == '-') eat();
    if (idx_ >= s_.size()) return std::unexpected(error(kEofValue));
    char first = s_[idx_++];
    if (first == '0') {
        // A leading zero has to stand alone, so 0, -0 and 0.5 pass and 01 fails.
        if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) eat();
    } else {
        return std::unexpected(error(kInvalidNumber));
    }
    if (peek() == '.') {
        is_float = true;
        eat();
        bool any = false;
        while (is_digit(peek())) {
            eat();
            any = true;
        }
        if (!any) {
            // At least one digit must follow the point. A wrong byte, as in 1.x, and a text that
            // ends at 1. get different messages.
            if (peek() >= 0) return std::unexpected(peek_error(kInvalidNumber));
            return std::unexpected(peek_error(kEofValue));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (idx_ >= s_.size()) return std::unexpected(error(kEofValue));
        char c = s_[idx_++];
        if (!is_digit(c)) return std::unexpected(error(kInvalidNumber));
        while (is_digit(peek())) eat();
    }
    // Scanning stops at the first byte that cannot continue the number, so 12x succeeds with 12
    // and leaves the x to the caller.
    return {};
}

De<Number> Parser::read_number(std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    // The byte starts no number, so the value that is there gets described in the error.
    if (c != '-' && !is_digit(c)) return std::unexpected(peek_invalid_type(expected));
    const std::size_t start = idx_;
    bool is_float;
    if (auto st = scan_number(is_float, false); !st) return std::unexpected(st.error());
    std::string_view text = s_.substr(start, idx_ - start);
    const bool negative = text[0] == '-';
    if (!is_float) {
        std::string_view digits = negative ? text.substr(1) : text;
        uint64_t v = 0;
        // The digits have passed scan_number, so the one way to fail here is a value above 2^64 -
        // 1.
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc()) {
            if (!negative) return Number::from_u64(v);
            // An integer cannot hold the sign of -0, so it is kept as a float.
            if (v == 0) return Number::from_f64(-0.0);
            if (v <= static_cast<uint64_t>(INT64_MAX) + 1) {
                // The magnitude of INT64_MIN is one more than INT64_MAX, so negating it as an
                // int64_t would overflow and it is chosen by name. Anything lower, such as
                // -9223372036854775809, drops to the float path.
                int64_t iv = v == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
                return Number::from_i64(iv);
            }
        }
        // Too large for an integer: read as a float.
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports overflow and underflow with the same code and leaves d alone, so strtod
    // is asked which one it was: 1e400 gives infinity, while 1e-400 ends as zero with the sign of
    // the text.
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is an error.
        double approx = std::strtod(std::string(text).c_str(), nullptr);
        if (std::isinf(approx)) return std::unexpected(error(kOutOfRange));
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return std::unexpected(error(kInvalidNumber));
    }
    if (std::isinf(d)) return std::unexpected(error(kOutOfRange));
    return Number::from_f64(d);
}

// Starts just after the opening quote and returns with the closing one consumed. On failure out
// may hold part of the string.
DeStatus Parser::parse_str_into(std::string& out) {
    out.clear();
    while (true) {
        // Copies the longest stretch that needs no decoding in one go. UTF-8 bytes are all 0x80 or
        // above, so they pass unchanged.
        std::size_t run = idx_;
        while (run < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        out.append(s_.substr(idx_, run - idx_));
        idx_ = run;
        if (idx_ >= s_.size()) return std::unexpected(error(kEofString));
        char c = s_[idx_];
        if (c == '"') {
            ++idx_;
            return {};
        }
        // The run stops at a quote, a backslash or a control byte, so what is left here is a
        // control byte. It is stepped over first so that the error points at it.
        if (c != '\\') {
            ++idx_;
            return std::unexpected(error(kControl));
        }
        ++idx_;
        if (idx_ >= s_.size()) return std::unexpected(error(kEofString));
        char e = s_[idx_++];
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Reads four hex digits from the cursor, high digit first: 00e9 gives 0xE9. It is
                // shared by both halves of a surrogate pair.
                auto hex4 = [&]() -> De<uint32_t> {
                    if (idx_ + 4 > s_.size()) {
                        // Moving to the end makes the error point there and not at the start of
                        // the cut-off escape.
                        idx_ = s_.size();
                        return std::unexpected(error(kEofString));
                    }
                    uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int h = hex_value(static_cast<unsigned char>(s_[idx_]));
                        // Advancing before the check puts the error's column on the bad digit.
                        ++idx_;
                        if (h < 0) return std::unexpected(error(kInvalidEscape));
                        v = (v << 4) | static_cast<uint32_t>(h);
                    }
                    return v;
                };
                auto n = hex4();
                if (!n) return std::unexpected(n.error());
                uint32_t cp = *n;
                // A trailing surrogate without a leading one before it stands for no character.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(kLoneSurrogate));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (idx_ >= s_.size()) return std::unexpected(error(kEofString));
                    if (s_[idx_] != '\\') {
                        ++idx_;
                        return std::unexpected(error(kEndOfHexEscape));
                    }
                    ++idx_;
                    if (idx_ >= s_.size()) return std::unexpected(error(kEofString));
                    if (s_[idx_] != 'u') {
                        ++idx_;
                        return std::unexpected(error(kEndOfHexEscape));
                    }
                    ++idx_;
                    auto n2 = hex4();
                    if (!n2) return std::unexpected(n2.error());
                    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(kLoneSurrogate));
                    // Each half carries ten bits above the first 0x10000 code points: d83d and
                    // de00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
                }
                if (cp > 0x10FFFF) return std::unexpected(error(kInvalidCodePoint));
                util::append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default: return std::unexpected(error(kInvalidEscape));
        }
    }
}

// Decodes into a throwaway string so that skipped text meets the same checks: a bad escape under
// an unknown key still fails the read.
DeStatus Parser::ignore_str() {
    std::string scratch;
    return parse_str_into(scratch);
}

De<std::string> Parser::read_string(std::string_view expected) {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    if (c != '"') return std::unexpected(peek_invalid_type(expected));
    eat();
    std::string out;
    if (auto st = parse_str_into(out); !st) return std::unexpected(st.error());
    return out;
}

De<std::string> Parser::read_key() {
    // The caller has checked that a '"' is next.
    eat();
    std::string out;
    if (auto st = parse_str_into(out); !st) return std::unexpected(st.error());
    return out;
}

De<bool> Parser::read_bool() {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    if (c == 't') {
        eat();
        if (auto st = parse_ident("rue"); !st) return std::unexpected(st.error());
        return true;
    }
    if (c == 'f') {
        eat();
        if (auto st = parse_ident("alse"); !st) return std::unexpected(st.error());
        return false;
    }
    return std::unexpected(peek_invalid_type("a boolean"));
}

// Describes the value at the cursor, which must already be past white space. Scalars are consumed
// for this, so the caller has to return the error and cannot try another reader. A syntax error
// inside the scalar replaces the type error.
DeError Parser::peek_invalid_type(std::string_view expected) {
    int c = peek();
    DeError err;
    switch (c) {
        case 'n':
            eat();
            if (auto st = parse_ident("ull"); !st) return st.error();
            err = invalid_type(Unexpected(Unexpected::Kind::Null), expected);
            break;
        case 't':
            eat();
            if (auto st = parse_ident("rue"); !st) return st.error();
            err = invalid_type(Unexpected::boolean(true), expected);
            break;
        case 'f':
            eat();
            if (auto st = parse_ident("alse"); !st) return st.error();
            err = invalid_type(Unexpected::boolean(false), expected);
            break;
        case '"': {
            eat();
            std::string s;
            if (auto st = parse_str_into(s); !st) return st.error();
            Unexpected u(Unexpected::Kind::Str);
            u.s = std::move(s);
            err = invalid_type(u, expected);
            break;
        }
        // Containers are named without reading them, so the bracket stays unread and the position
        // lies just before it.
        case '[': err = invalid_type(Unexpected(Unexpected::Kind::Seq), expected); break;
        case '{': err = invalid_type(Unexpected(Unexpected::Kind::Map), expected); break;
        default:
            if (c == '-' || is_digit(c)) {
                // read_number calls back here when no number starts, but the check above rules
                // that out, so the two cannot loop.
                auto n = read_number(expected);
                if (!n) return n.error();
                err = invalid_type(Unexpected::of(*n), expected);
                break;
            }
            return peek_error(kExpectedValue);
    }
    return fix(std::move(err));
}

De<bool> Parser::has_next_element(bool& first) {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofList));
    // The bracket stays unread, for end_seq to consume.
    if (c == ']') return false;
    // No comma is due before the first element. In [,1] the comma passes here and is refused by
    // the value reader.
    if (first) {
        first = false;
        return true;
    }
    if (c == ',') {
        eat();
        int d = peek_ws();
        // Looking past the comma here keeps a value reader from meeting the bracket and giving a
        // vaguer message.
        if (d == ']') return std::unexpected(peek_error(kTrailingComma));
        if (d < 0) return std::unexpected(peek_error(kEofValue));
        return true;
    }
    return std::unexpected(peek_error(kListCommaOrEnd));
}

De<bool> Parser::has_next_key(bool& first) {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofObject));
    if (c == '}') return false;
    if (first) {
        first = false;
        // A true result promises that a quote is next, and read_key relies on it by eating one
        // byte unchecked.
        if (c == '"') return true;
        return std::unexpected(peek_error(kKeyString));
    }
    if (c == ',') {
        eat();
        int d = peek_ws();
        if (d == '"') return true;
        if (d == '}') return std::unexpected(peek_error(kTrailingComma));
        if (d < 0) return std::unexpected(peek_error(kEofValue));
        return std::unexpected(peek_error(kKeyString));
    }
    return std::unexpected(peek_error(kObjectCommaOrEnd));
}

DeStatus Parser::parse_colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c < 0) return std::unexpected(peek_error(kEofObject));
    return std::unexpected(peek_error(kColon));
}

DeStatus Parser::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return {};
    }
    // Reached when a record in array form has filled its fields and more follows: [1,2,3] read as
    // a Vec2 stops at the second comma and fails with trailing characters.
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return std::unexpected(peek_error(kTrailingComma));
        return std::unexpected(peek_error(kTrailing));
    }
    if (c < 0) return std::unexpected(peek_error(kEofList));
    return std::unexpected(peek_error(kTrailing));
}

DeStatus Parser::end_map() {
    int c = peek_ws();
    if (c == '}') {
        // Record readers call this even after a missing key was found, so the brace is consumed
        // before fix runs and that error points at the closing brace.
        eat();
        return {};
    }
    if (c == ',') return std::unexpected(peek_error(kTrailingComma));
    if (c < 0) return std::unexpected(peek_error(kEofObject));
    return std::unexpected(peek_error(kTrailing));
}

DeStatus Parser::end() {
    if (peek_ws() >= 0) return std::unexpected(peek_error(kTrailing));
    return {};
}

// Skips one value of any kind without building it. Iterative, with the same
// depth limit as reading.
DeStatus Parser::ignore_value() {
    // Stack of open containers: '[' or '{'.
    std::string open;
    // One flag serves the whole stack: opening a container sets it, and closing one clears it,
    // because the parent then has at least one element behind it.
    bool first = true;
    while (true) {
        int c = peek_ws();
        if (c < 0) return std::unexpected(peek_error(kEofValue));
        bool opened = false;
        switch (c) {
            case 'n': eat(); if (auto st = parse_ident("ull"); !st) return st; break;
            case 't': eat(); if (auto st = parse_ident("rue"); !st) return st; break;
            case 'f': eat(); if (auto st = parse_ident("alse"); !st) return st; break;
            case '"': eat(); if (auto st = ignore_str(); !st) return st; break;
            case '[':
            case '{':
                if (auto st = enter(); !st) return st;
                eat();
                open.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    bool is_float;
                    // The number is checked for form but not converted, so 1e400 passes under an
                    // unknown key although read_number would refuse it.
                    if (auto st = scan_number(is_float, true); !st) return st;
                    break;
                }
                return std::unexpected(peek_error(kExpectedValue));
        }
        if (opened) {
            first = true;
        }
        // Close finished containers and position on the next value.
        while (true) {
            // Nothing is open, so the skipped value was a scalar or its outermost container has
            // just closed.
            if (open.empty()) return {};
            char top = open.back();
            if (top == '[') {
                auto more = has_next_element(first);
                if (!more) return std::unexpected(more.error());
                // Another value follows, so control goes back to the outer loop to skip it. In
                // [[],1] the inner list closes first, then the comma leads here for the 1.
                if (*more) break;
                eat();
                leave();
                open.pop_back();
                first = false;
            } else {
                auto more = has_next_key(first);
                if (!more) return std::unexpected(more.error());
                if (*more) {
                    // Keys are dropped without comparison, so a repeated key inside a skipped
                    // object is no error.
                    eat();
                    if (auto st = ignore_str(); !st) return st;
                    if (auto st = parse_colon(); !st) return st;
                    break;
                }
                eat();
                leave();
                open.pop_back();
                first = false;
            }
        }
    }
}

// Calls itself for nested values; the budget taken in enter is what bounds the recursion.
De<Value> Parser::read_any() {
    int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(kEofValue));
    switch (c) {
        case 'n':
            eat();
            if (auto st = parse_ident("ull"); !st) return std::unexpected(st.error());
            return Value();
        case 't':
        case 'f': {
            auto b = read_bool();
            if (!b) return std::unexpected(b.error());
            return Value(*b);
        }
        case '"': {
            auto s = read_string("a string");
            if (!s) return std::unexpected(s.error());
            return Value(std::move(*s));
        }
        case '[': {
            if (auto st = enter(); !st) return std::unexpected(st.error());
            eat();
            Array arr;
            bool first = true;
            // Errors are parked here instead of returned at once, so that leave runs however the
            // loop ends.
            DeStatus body;
            while (true) {
                auto more = has_next_element(first);
                if (!more) {
                    body = std::unexpected(more.error());
                    break;
                }
                if (!*more) break;
                auto v = read_any();
                if (!v) {
                    body = std::unexpected(v.error());
                    break;
                }
                arr.push_back(std::move(*v));
            }
            leave();
            if (!body) return std::unexpected(fix(body.error()));
            if (auto st = end_seq(); !st) return std::unexpected(fix(st.error()));
            return Value(std::move(arr));
        }
        case '{': {
            if (auto st = enter(); !st) return std::unexpected(st.error());
            eat();
            Object obj;
            bool first = true;
            DeStatus body;
            while (true) {
                auto more = has_next_key(first);
                if (!more) {
                    body = std::unexpected(more.error());
                    break;
                }
                if (!*more) break;
                auto k = read_key();
                if (!k) {
                    body = std::unexpected(k.error());
                    break;
                }
                if (auto st = parse_colon(); !st) {
                    body = st;
                    break;
                }
                auto v = read_any();
                if (!v) {
                    body = std::unexpected(v.error());
                    break;
                }
                // Members are appended in file order with no check for repeats. A repeated key is
                // caught later, when a record is filled from the tree.
                obj.members.emplace_back(std::move(*k), std::move(*v));
            }
            leave();
            if (!body) return std::unexpected(fix(body.error()));
            if (auto st = end_map(); !st) return std::unexpected(fix(st.error()));
            return Value(std::move(obj));
        }
        default:
            if (c == '-' || is_digit(c)) {
                // The first byte already starts a number, so this expected text does not reach a
                // message.
                auto n = read_number("any value");
                if (!n) return std::unexpected(n.error());
                return Value(*n);
            }
            return std::unexpected(peek_error(kExpectedValue));
    }
}

}  // namespace util::json
