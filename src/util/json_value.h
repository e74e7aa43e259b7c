// The generic JSON value: numbers keep their kind (unsigned, negative, float)
// and objects keep their members in order, duplicates included, so the same
// type serves as a buffered document (for tagged values) and as a value tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace util::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// Object members in order. A value tree keeps them sorted by key (see
// Value::set); a buffered document keeps the file's order.
class Object {
public:
    std::vector<Member> members;

    bool empty() const;
    std::size_t size() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();

    // First member with this key, or null.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Inserts in sorted key order, replacing an existing member of that key.
    void set(std::string key, Value v);
    // Removes the member with this key; false when there was none.
    bool erase(std::string_view key);

    bool operator==(const Object& o) const;
};

struct Number {
    enum class Kind : uint8_t { PosInt, NegInt, Float };
    Kind kind = Kind::PosInt;
    uint64_t u = 0;  // PosInt
    int64_t i = 0;   // NegInt (always < 0)
    double f = 0;    // Float

    static Number from_u64(uint64_t v) { return {Kind::PosInt, v, 0, 0}; }
    static Number from_i64(int64_t v) {
        if (v >= 0) return from_u64(static_cast<uint64_t>(v));
        return {Kind::NegInt, 0, v, 0};
    }
    static Number from_f64(double v) { return {Kind::Float, 0, 0, v}; }
    double as_f64() const;
    bool operator==(const Number& o) const;
};

class Value {
public:
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(Number n) : data_(n) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Object o) : data_(std::move(o)) {}
    // A finite double as a float number; NaN and the infinities become null.
    static Value from_f64(double v);
    static Value from_u64(uint64_t v) { return Value(Number::from_u64(v)); }
    static Value from_i64(int64_t v) { return Value(Number::from_i64(v)); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(data_); }
    const Number& as_number() const { return std::get<Number>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    bool operator==(const Value& o) const { return data_ == o.data_; }

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

inline bool Object::empty() const { return members.empty(); }
inline std::size_t Object::size() const { return members.size(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members.end(); }
inline std::vector<Member>::iterator Object::begin() { return members.begin(); }
inline std::vector<Member>::iterator Object::end() { return members.end(); }

}  // namespace util::json
