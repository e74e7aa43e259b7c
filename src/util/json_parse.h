// The JSON pull reader. It reads typed values straight from text, with the
// error texts and positions our files have always reported:
// "{message} at line {l} column {c}", columns counting bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json_value.h"

namespace util::json {

// A reading error; line 0 means "not yet positioned" (the nearest enclosing
// value reader puts its current position on it).
struct DeError {
    std::string msg;
    std::size_t line = 0;
    std::size_t column = 0;

    bool positioned() const { return line != 0; }
    // "msg at line L column C", or just msg when not positioned.
    std::string text() const;
};

using DeStatus = std::expected<void, DeError>;
template <typename T>
using De = std::expected<T, DeError>;

inline std::unexpected<DeError> de_fail(std::string msg) { return std::unexpected(DeError{std::move(msg)}); }

// What a value turned out to be, for "invalid type: {}, expected {}".
struct Unexpected {
    enum class Kind : uint8_t { Bool, Unsigned, Signed, Float, Str, Null, Seq, Map, Unit, Other };
    Kind kind = Kind::Other;
    bool b = false;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    std::string s;

    Unexpected() = default;
    explicit Unexpected(Kind k) : kind(k) {}
    static Unexpected boolean(bool v) {
        Unexpected u(Kind::Bool);
        u.b = v;
        return u;
    }
    static Unexpected of(const Value& v);
    static Unexpected of(const Number& n);
    std::string text() const;
};

DeError invalid_type(const Unexpected& u, std::string_view expected);
DeError invalid_value(const Unexpected& u, std::string_view expected);
DeError invalid_length(std::size_t len, std::string_view expected);
DeError missing_field(std::string_view name);
DeError duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "`a` or `b`", "`a`").
DeError unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

// Number formatting: the shortest text that reads back to the same value,
// with ".0" on integral values and exponents as in 1e300 or 1.5e-7.
std::string format_f64(double v);
std::string format_f32(float v);
// A text in quoted, escaped form: "a\"b" (used by "bad colour {:?}").
std::string debug_quote(std::string_view s);

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Skips white space and returns the next byte without consuming it, or -1 at the end.
    int peek_ws();
    int peek() const { return idx_ < s_.size() ? static_cast<unsigned char>(s_[idx_]) : -1; }
    void eat() { ++idx_; }
    std::size_t index() const { return idx_; }

    // Error at the current position (after what was consumed).
    DeError error(std::string msg) const;
    // Error at the next, unconsumed byte.
    DeError peek_error(std::string msg) const;
    // Positions an unpositioned error at the current position.
    DeError fix(DeError e) const;

    // Depth guard: call enter() before consuming '[' or '{' and leave() after
    // the matching close. 127 levels are allowed.
    DeStatus enter();
    void leave() { ++remaining_depth_; }

    // Primitive readers. Each consumes one value and positions its errors.
    De<Number> read_number(std::string_view expected);
    De<std::string> read_string(std::string_view expected);
    De<bool> read_bool();
    DeStatus read_null_ident();  // after 'n' was seen and eaten: "ull"
    DeStatus ignore_value();
    De<Value> read_any();
    // Error for a value of the wrong kind at the next byte: reads the value
    // for its description ("invalid type: string \"x\", expected u32").
    DeError peek_invalid_type(std::string_view expected);

    // Sequence and map protocol, as the typed readers drive it.
    // has_next_element: after '[' was eaten; false at ']' (not consumed).
    De<bool> has_next_element(bool& first);
    De<bool> has_next_key(bool& first);
    DeStatus parse_colon();
    DeStatus end_seq();
    DeStatus end_map();
    // Reads an object key (a JSON string, the '"' not yet consumed).
    De<std::string> read_key();
    // After a value: only white space may follow.
    DeStatus end();

private:
    DeStatus parse_ident(std::string_view rest);
    DeStatus parse_str_into(std::string& out);  // after the opening quote
    DeStatus ignore_str();
    DeStatus scan_number(bool& is_float, bool validate_only);
    std::pair<std::size_t, std::size_t> position_of(std::size_t i) const;

    std::string_view s_;
    std::size_t idx_ = 0;
    int remaining_depth_ = 128;
};

}  // namespace util::json
