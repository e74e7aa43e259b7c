/*
 * Turns values into indented JSON text and implements the lookups, edits and comparisons of the
 * value types. Writer appends to one string and keeps a stack of open containers, each remembering
 * whether anything has been written in it yet. Separators come from before_value for array
 * elements and from key for object members, so callers must call key before each member's value
 * and close each container they open.
 */
#include "util/json_write.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/json_parse.h"

namespace util::json {

// Unescaped bytes are copied in runs that begin at `start`. For a, newline, b: at i = 1 the run
// "a" is appended, then the escape, start becomes 2, and the final append adds "b".
void append_quoted(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and the
        // array index and range test below would go wrong.
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            case '\b': esc = "\\b"; break;
            case '\f': esc = "\\f"; break;
            default: break;
        }
        if (!esc && c >= 0x20) continue;
        out.append(s.substr(start, i - start));
        if (esc) {
            out += esc;
        } else {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        start = i + 1;
    }
    out.append(s.substr(start));
    out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    // A top-level value needs no separator, and for an object member key() has already written the
    // comma and the indent.
    if (stack_.empty() || !stack_.back().is_array) return;
    Level& top = stack_.back();
    if (!top.first) out_.push_back(',');
    top.first = false;
    newline_indent(stack_.size());
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void Writer::u64(uint64_t v) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::i64(int64_t v) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::f64(double v) {
    before_value();
    out_ += format_f64(v);
}

void Writer::f32(float v) {
    before_value();
    out_ += format_f32(v);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
}

void Writer::begin_object() {
    // Must come before the push, because the separator belongs to the enclosing container.
    before_value();
    out_.push_back('{');
    stack_.push_back({false, true});
}

void Writer::key(std::string_view k) {
    // Needs an open object: back() on an empty stack is undefined.
    Level& top = stack_.back();
    if (!top.first) out_.push_back(',');
    top.first = false;
    newline_indent(stack_.size());
    append_quoted(out_, k);
    out_ += ": ";
}

void Writer::end_object() {
    // If `first` is still set, nothing was written inside, and the braces stay together as "{}".
    bool empty = stack_.back().first;
    stack_.pop_back();
    // The level is already popped, so the closing brace lines up with the line that opened the
    // object: at the outermost level the indent is zero.
    if (!empty) newline_indent(stack_.size());
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({true, true});
}

void Writer::end_array() {
    bool empty = stack_.back().first;
    stack_.pop_back();
    if (!empty) newline_indent(stack_.size());
    out_.push_back(']');
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::Number: {
            const Number& n = v.as_number();
            // `kind` decides which field holds the number; the factory functions leave the other
            // two at zero.
            if (n.kind == Number::Kind::PosInt) u64(n.u);
            else if (n.kind == Number::Kind::NegInt) i64(n.i);
            else f64(n.f);
            break;
        }
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            // Recurses once per nesting level, so stack use grows with the depth of the value.
            for (const Value& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const auto& [k, e] : v.as_object()) {
                key(k);
                value(e);
            }
            end_object();
            break;
    }
}

std::string to_pretty(const Value& v) {
    Writer w;
    w.value(v);
    return w.take();
}

// ---------------------------------------------------------------- Value

const Value* Object::find(std::string_view key) const {
    // A linear scan, since a buffered document's members need not be sorted.
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

void Object::set(std::string key, Value v) {
    // Binary search is valid only while the members are sorted. Setting "b" among "a" and "c"
    // lands on "c", and the new member goes in before it.
    auto it = std::lower_bound(members.begin(), members.end(), key,
                               [](const Member& m, const std::string& k) { return m.first < k; });
    if (it != members.end() && it->first == key) {
        it->second = std::move(v);
        return;
    }
    members.emplace(it, std::move(key), std::move(v));
}

bool Object::erase(std::string_view key) {
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == key) {
            // The erase invalidates `it`, hence the immediate return; only the first match is
            // removed.
            members.erase(it);
            return true;
        }
    }
    return false;
}

// Order counts: the same members in a different order compare unequal.
bool Object::operator==(const Object& o) const { return members == o.members; }

double Number::as_f64() const {
    switch (kind) {
        // Integers above 2^53 may be rounded here.
        case Kind::PosInt: return static_cast<double>(u);
        case Kind::NegInt: return static_cast<double>(i);
        case Kind::Float: return f;
    }
    return f;
}

bool Number::operator==(const Number& o) const {
    // Numbers of different kinds are never equal, so an unsigned 1 differs from a float 1.0.
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::PosInt: return u == o.u;
        case Kind::NegInt: return i == o.i;
        case Kind::Float: return f == o.f;
    }
    return false;
}

Value Value::from_f64(double v) {
    if (!std::isfinite(v)) return Value();
    return Value(Number::from_f64(v));
}

}  // namespace util::json
