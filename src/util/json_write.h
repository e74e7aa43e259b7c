// The pretty JSON writer: two-space indent, one member or element per line,
// ": " after keys, "{}" and "[]" for empty containers, no final newline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_value.h"

namespace util::json {

class Writer {
public:
    Writer() { out_.reserve(128); }

    void null();
    void boolean(bool b);
    void u64(uint64_t v);
    void i64(int64_t v);
    void f64(double v);  // NaN and the infinities are written as null
    void f32(float v);
    void string(std::string_view s);
    void value(const Value& v);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    // Bytes written so far, and room for about `more` further bytes: a long
    // list reserves its whole text once instead of doubling its way there.
    std::size_t size() const { return out_.size(); }
    void reserve_more(std::size_t more) { out_.reserve(out_.size() + more); }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(std::size_t depth);

    struct Level {
        bool is_array;
        bool first;
    };
    std::string out_;
    std::vector<Level> stack_;
};

// Appends a JSON string literal with the standard escapes.
void append_quoted(std::string& out, std::string_view s);

// Compact and pretty text of a value.
std::string to_pretty(const Value& v);

}  // namespace util::json
