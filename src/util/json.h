// Typed JSON: every record is declared once, as a field table, and that one
// declaration drives reading from text, pretty writing, conversion to and from
// a value tree, and (with `= default` equality) comparison.
//
// Declaring a record:
//
//   struct Vec2 { double x = 0, y = 0; bool operator==(const Vec2&) const = default; };
//   template <> struct util::json::Record<Vec2> {
//       static constexpr std::string_view name = "Vec2";      // "struct Vec2" in errors
//       static constexpr bool defaults = false;               // missing keys fail
//       static constexpr auto fields = std::make_tuple(
//           util::json::field("x", &Vec2::x), util::json::field("y", &Vec2::y));
//   };
//
// Rules (the same for every record):
// - object form: keys in any order, unknown keys skipped, a repeated key fails
//   with "duplicate field `k`", a missing key takes the default record's value
//   (`defaults = true` or the field's Need::Default), is absent for an optional
//   field, or fails with "missing field `k`";
// - array form: values in key order; missing trailing values take defaults as
//   above (an optional one without a default fails with "invalid length");
// - written as an object, keys in declaration order, every key, null for none.
//
// Enumerations of plain names specialise Enum<E> with `names` in value order
// (and optionally `accepted`/`accepted_as` for names folded onto a value).
// Internally tagged values ({"type": ..., fields}) are declared in json_tagged.h.
// Anything else (tagged values, colours) specialises Serde<T> directly.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/error.h"
#include "util/json_parse.h"
#include "util/json_value.h"
#include "util/json_write.h"

namespace util::json {

template <typename T, typename = void>
struct Serde;  // read(Parser&, T&), write(Writer&, const T&), from_value(const Value&, T&), to_value(const T&)

template <typename T>
struct Record;  // name, defaults, fields

template <typename E>
struct Enum;  // names: std::array<std::string_view, N>, in the order of the enum's values 0..N-1

enum class Need : uint8_t {
    Auto,     // the record's rule: its default when `defaults`, else required (optional: absent)
    Default,  // this key takes the default record's value even in a record of required keys
};

template <typename C, typename M>
struct Field {
    std::string_view name;
    M C::*member;
    Need need = Need::Auto;
};

template <typename C, typename M>
constexpr Field<C, M> field(std::string_view name, M C::*member, Need need = Need::Auto) {
    return {name, member, need};
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T, typename = void>
struct has_record : std::false_type {};
template <typename T>
struct has_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <typename T, typename = void>
struct has_enum : std::false_type {};
template <typename T>
struct has_enum<T, std::void_t<decltype(Enum<T>::names)>> : std::true_type {};

// How a value tree is being read: a document tree (as converted from a
// project) or a buffered piece of a file (a tagged value's members).
enum class TreeMode : uint8_t { Tree, Buffered };

// The description of a value of the wrong kind. A document tree calls null
// "unit value"; a buffered piece of a file keeps the text reader's "null".
inline Unexpected unexpected_of(const Value& v, TreeMode mode) {
    if (mode == TreeMode::Tree && v.is_null()) return Unexpected(Unexpected::Kind::Unit);
    return Unexpected::of(v);
}

// ------------------------------------------------------------ primitives

template <typename I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, uint8_t>) return "u8";
    else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, int8_t>) return "i8";
    else if constexpr (std::is_same_v<I, int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, int32_t>) return "i32";
    else return "i64";
}

// A number given for an integer field: ints in range pass, others fail as
// "invalid value" (out of range) or "invalid type" (a float).
template <typename I>
DeStatus number_to_int(const Number& n, I& out) {
    constexpr std::string_view name = int_name<I>();
    switch (n.kind) {
        case Number::Kind::PosInt:
            if (n.u > static_cast<uint64_t>(std::numeric_limits<I>::max()))
                return std::unexpected(invalid_value(Unexpected::of(n), name));
            out = static_cast<I>(n.u);
            return {};
        case Number::Kind::NegInt:
            if constexpr (std::is_unsigned_v<I>) {
                return std::unexpected(invalid_value(Unexpected::of(n), name));
            } else {
                if (n.i < static_cast<int64_t>(std::numeric_limits<I>::min()))
                    return std::unexpected(invalid_value(Unexpected::of(n), name));
                out = static_cast<I>(n.i);
                return {};
            }
        case Number::Kind::Float: return std::unexpected(invalid_type(Unexpected::of(n), name));
    }
    return {};
}

template <typename I>
struct Serde<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static constexpr std::string_view expecting = int_name<I>();
    static DeStatus read(Parser& p, I& out) {
        auto n = p.read_number(expecting);
        if (!n) return std::unexpected(n.error());
        if (auto st = number_to_int(*n, out); !st) return std::unexpected(p.fix(st.error()));
        return {};
    }
    static void write(Writer& w, const I& v) {
        if constexpr (std::is_unsigned_v<I>) w.u64(v);
        else w.i64(v);
    }
    static DeStatus from_value(const Value& v, I& out, TreeMode mode) {
        if (!v.is_number()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        return number_to_int(v.as_number(), out);
    }
    static Value to_value(const I& v) {
        if constexpr (std::is_unsigned_v<I>) return Value::from_u64(v);
        else return Value::from_i64(v);
    }
};

template <typename F>
struct Serde<F, std::enable_if_t<std::is_floating_point_v<F>>> {
    static constexpr std::string_view expecting = std::is_same_v<F, float> ? "f32" : "f64";
    static DeStatus read(Parser& p, F& out) {
        auto n = p.read_number(expecting);
        if (!n) return std::unexpected(n.error());
        out = static_cast<F>(n->as_f64());
        return {};
    }
    static void write(Writer& w, const F& v) {
        if constexpr (std::is_same_v<F, float>) w.f32(v);
        else w.f64(v);
    }
    static DeStatus from_value(const Value& v, F& out, TreeMode mode) {
        if (!v.is_number()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        out = static_cast<F>(v.as_number().as_f64());
        return {};
    }
    static Value to_value(const F& v) { return Value::from_f64(static_cast<double>(v)); }
};

template <>
struct Serde<bool> {
    static constexpr std::string_view expecting = "a boolean";
    static DeStatus read(Parser& p, bool& out) {
        auto b = p.read_bool();
        if (!b) return std::unexpected(b.error());
        out = *b;
        return {};
    }
    static void write(Writer& w, const bool& v) { w.boolean(v); }
    static DeStatus from_value(const Value& v, bool& out, TreeMode mode) {
        if (!v.is_bool()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        out = v.as_bool();
        return {};
    }
    static Value to_value(const bool& v) { return Value(v); }
};

template <>
struct Serde<std::string> {
    static constexpr std::string_view expecting = "a string";
    static DeStatus read(Parser& p, std::string& out) {
        auto s = p.read_string(expecting);
        if (!s) return std::unexpected(s.error());
        out = std::move(*s);
        return {};
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static DeStatus from_value(const Value& v, std::string& out, TreeMode mode) {
        if (!v.is_string()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        out = v.as_string();
        return {};
    }
    static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Serde<std::filesystem::path> {
    static constexpr std::string_view expecting = "path string";
    static DeStatus read(Parser& p, std::filesystem::path& out) {
        auto s = p.read_string(expecting);
        if (!s) return std::unexpected(s.error());
        out = std::move(*s);
        return {};
    }
    static void write(Writer& w, const std::filesystem::path& v) { w.string(v.string()); }
    static DeStatus from_value(const Value& v, std::filesystem::path& out, TreeMode mode) {
        if (!v.is_string()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        out = v.as_string();
        return {};
    }
    static Value to_value(const std::filesystem::path& v) { return Value(v.string()); }
};

template <typename T>
struct Serde<std::optional<T>> {
    static DeStatus read(Parser& p, std::optional<T>& out) {
        if (p.peek_ws() == 'n') {
            p.eat();
            if (auto st = p.read_null_ident(); !st) return st;
            out.reset();
            return {};
        }
        T v{};
        if (auto st = Serde<T>::read(p, v); !st) return st;
        out = std::move(v);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Serde<T>::write(w, *v);
        else w.null();
    }
    static DeStatus from_value(const Value& v, std::optional<T>& out, TreeMode mode) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T t{};
        if (auto st = Serde<T>::from_value(v, t, mode); !st) return st;
        out = std::move(t);
        return {};
    }
    static Value to_value(const std::optional<T>& v) { return v ? Serde<T>::to_value(*v) : Value(); }
};

template <typename T>
struct Serde<std::vector<T>> {
    static constexpr std::string_view expecting = "a sequence";
    static DeStatus read(Parser& p, std::vector<T>& out) {
        int c = p.peek_ws();
        if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
        if (c != '[') return std::unexpected(p.peek_invalid_type(expecting));
        if (auto st = p.enter(); !st) return st;
        p.eat();
        out.clear();
        bool first = true;
        DeStatus body;
        while (true) {
            auto more = p.has_next_element(first);
            if (!more) {
                body = std::unexpected(more.error());
                break;
            }
            if (!*more) break;
            T v{};
            if (auto st = Serde<T>::read(p, v); !st) {
                body = st;
                break;
            }
            out.push_back(std::move(v));
        }
        p.leave();
        if (!body) return std::unexpected(p.fix(body.error()));
        if (auto st = p.end_seq(); !st) return std::unexpected(p.fix(st.error()));
        return {};
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        const std::size_t start = w.size();
        for (std::size_t i = 0; i < v.size(); ++i) {
            Serde<T>::write(w, v[i]);
            // A long list (an hour's mouse log is 50 MB of text) reserves
            // from its first elements' size, with an eighth more for margin.
            if (i == 15 && v.size() > 1024) {
                const std::size_t each = (w.size() - start) / 16 + 1;
                w.reserve_more(each * (v.size() - 16) / 8 * 9);
            }
        }
        w.end_array();
    }
    static DeStatus from_value(const Value& v, std::vector<T>& out, TreeMode mode) {
        if (!v.is_array()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
        out.clear();
        out.reserve(v.as_array().size());
        for (const Value& e : v.as_array()) {
            T t{};
            if (auto st = Serde<T>::from_value(e, t, mode); !st) return st;
            out.push_back(std::move(t));
        }
        return {};
    }
    static Value to_value(const std::vector<T>& v) {
        Array a;
        a.reserve(v.size());
        for (const T& e : v) a.push_back(Serde<T>::to_value(e));
        return Value(std::move(a));
    }
};

// ------------------------------------------------------------ enumerations

// An enumeration may accept more names than it writes: Enum<E>::accepted
// lists every name the reader takes (in the order its error lists them) and
// Enum<E>::accepted_as the value each one reads as.
template <typename E, typename = void>
struct has_enum_aliases : std::false_type {};
template <typename E>
struct has_enum_aliases<E, std::void_t<decltype(Enum<E>::accepted), decltype(Enum<E>::accepted_as)>>
    : std::true_type {};

template <typename E>
struct Serde<E, std::enable_if_t<has_enum<E>::value>> {
    static constexpr std::string_view expecting = "variant identifier";
    static constexpr const auto& names() { return Enum<E>::names; }

    static DeStatus match(const std::string& name, E& out) {
        if constexpr (has_enum_aliases<E>::value) {
            const auto& ns = Enum<E>::accepted;
            static_assert(std::size(Enum<E>::accepted) == std::size(Enum<E>::accepted_as));
            for (std::size_t i = 0; i < ns.size(); ++i) {
                if (ns[i] == name) {
                    out = Enum<E>::accepted_as[i];
                    return {};
                }
            }
            return std::unexpected(unknown_variant(name, ns.data(), ns.size()));
        } else {
            const auto& ns = names();
            for (std::size_t i = 0; i < ns.size(); ++i) {
                if (ns[i] == name) {
                    out = static_cast<E>(i);
                    return {};
                }
            }
            return std::unexpected(unknown_variant(name, ns.data(), ns.size()));
        }
    }

    // The variant name as a string, or an object {"name": null}.
    static DeStatus read(Parser& p, E& out) {
        int c = p.peek_ws();
        if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
        if (c == '"') {
            auto s = p.read_string("variant identifier");
            if (!s) return std::unexpected(s.error());
            if (auto st = match(*s, out); !st) return std::unexpected(p.fix(st.error()));
            return {};
        }
        if (c != '{') return std::unexpected(p.peek_error("expected value"));
        if (auto st = p.enter(); !st) return st;
        p.eat();
        auto s = p.read_string("variant identifier");
        if (!s) return std::unexpected(s.error());
        if (auto st = match(*s, out); !st) return std::unexpected(p.fix(st.error()));
        if (auto st = p.parse_colon(); !st) return st;
        int n = p.peek_ws();
        if (n == 'n') {
            p.eat();
            if (auto st = p.read_null_ident(); !st) return st;
        } else if (n < 0) {
            return std::unexpected(p.peek_error("EOF while parsing a value"));
        } else {
            return std::unexpected(p.peek_invalid_type("unit"));
        }
        p.leave();
        int close = p.peek_ws();
        if (close == '}') {
            p.eat();
            return {};
        }
        if (close < 0) return std::unexpected(p.error("EOF while parsing an object"));
        return std::unexpected(p.error("expected value"));
    }
    static void write(Writer& w, const E& v) { w.string(names()[static_cast<std::size_t>(v)]); }
    static DeStatus from_value(const Value& v, E& out, TreeMode mode) {
        if (v.is_string()) return match(v.as_string(), out);
        if (v.is_object()) {
            const Object& o = v.as_object();
            if (o.size() != 1) return std::unexpected(invalid_value(Unexpected(Unexpected::Kind::Map), "map with a single key"));
            if (auto st = match(o.members[0].first, out); !st) return st;
            const Value& inner = o.members[0].second;
            if (!inner.is_null()) return std::unexpected(invalid_type(unexpected_of(inner, mode), "unit"));
            return {};
        }
        return std::unexpected(invalid_type(unexpected_of(v, mode), "string or map"));
    }
    static Value to_value(const E& v) { return Value(std::string(names()[static_cast<std::size_t>(v)])); }
};

// ------------------------------------------------------------ records

namespace detail {

template <typename T>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
}

template <typename T, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, Record<T>::fields);
}

// Calls fn(field) for the field with this index; returns false when out of range.
template <typename T, typename Fn>
bool with_field(std::size_t index, Fn&& fn) {
    bool found = false;
    std::size_t i = 0;
    for_each_field<T>([&](const auto& f) {
        if (i++ == index) {
            fn(f);
            found = true;
        }
    });
    return found;
}

template <typename T>
int field_index(std::string_view key) {
    int found = -1;
    int i = 0;
    for_each_field<T>([&](const auto& f) {
        if (found < 0 && f.name == key) found = i;
        ++i;
    });
    return found;
}

template <typename T>
std::string struct_name() {
    return "struct " + std::string(Record<T>::name);
}

template <typename T>
std::string struct_with_elements() {
    return fmt::format("struct {} with {} elements", Record<T>::name, field_count<T>());
}

template <typename T, typename F>
bool field_has_default(const F& f) {
    return Record<T>::defaults || f.need == Need::Default;
}

// Fills fields not seen in an object: defaults, absent optionals, or the
// first missing required key's error (in declaration order).
template <typename T>
DeStatus finish_missing(T& out, const bool* seen) {
    DeStatus status;
    std::size_t i = 0;
    const T def{};
    for_each_field<T>([&](const auto& f) {
        const std::size_t idx = i++;
        if (!status || seen[idx]) return;
        using M = std::decay_t<decltype(out.*(f.member))>;
        if (field_has_default<T>(f)) {
            out.*(f.member) = def.*(f.member);
        } else if constexpr (is_optional<M>::value) {
            (out.*(f.member)).reset();
        } else {
            status = std::unexpected(missing_field(f.name));
        }
    });
    return status;
}

// A missing trailing element of the array form: a default, or an error.
template <typename T>
DeStatus finish_short_array(T& out, std::size_t given) {
    DeStatus status;
    std::size_t i = 0;
    const T def{};
    for_each_field<T>([&](const auto& f) {
        const std::size_t idx = i++;
        if (!status || idx < given) return;
        if (field_has_default<T>(f)) {
            out.*(f.member) = def.*(f.member);
        } else {
            status = std::unexpected(invalid_length(given, struct_with_elements<T>()));
        }
    });
    return status;
}

template <typename T>
DeStatus read_record_map(Parser& p, T& out) {
    constexpr std::size_t n = field_count<T>();
    std::array<bool, n == 0 ? 1 : n> seen{};
    bool first = true;
    while (true) {
        auto more = p.has_next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = p.read_key();
        if (!key) return std::unexpected(key.error());
        int idx = field_index<T>(*key);
        if (idx < 0) {
            if (auto st = p.parse_colon(); !st) return st;
            if (auto st = p.ignore_value(); !st) return st;
            continue;
        }
        if (seen[static_cast<std::size_t>(idx)]) return std::unexpected(duplicate_field(*key));
        seen[static_cast<std::size_t>(idx)] = true;
        if (auto st = p.parse_colon(); !st) return st;
        DeStatus st;
        with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
            using M = std::decay_t<decltype(out.*(f.member))>;
            st = Serde<M>::read(p, out.*(f.member));
        });
        if (!st) return st;
    }
    return finish_missing(out, seen.data());
}

template <typename T>
DeStatus read_record_seq(Parser& p, T& out) {
    bool first = true;
    std::size_t given = 0;
    DeStatus status;
    bool ended = false;
    for_each_field<T>([&](const auto& f) {
        if (!status || ended) return;
        auto more = p.has_next_element(first);
        if (!more) {
            status = std::unexpected(more.error());
            return;
        }
        if (!*more) {
            ended = true;
            return;
        }
        using M = std::decay_t<decltype(out.*(f.member))>;
        status = Serde<M>::read(p, out.*(f.member));
        if (status) ++given;
    });
    if (!status) return status;
    return finish_short_array(out, given);
}

}  // namespace detail

template <typename T>
struct Serde<T, std::enable_if_t<has_record<T>::value>> {
    static std::string expecting_text() { return detail::struct_name<T>(); }

    static DeStatus read(Parser& p, T& out) {
        int c = p.peek_ws();
        if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
        DeStatus body;
        if (c == '[') {
            if (auto st = p.enter(); !st) return st;
            p.eat();
            out = T{};
            body = detail::read_record_seq(p, out);
            p.leave();
            auto end = p.end_seq();
            if (body && !end) body = end;
        } else if (c == '{') {
            if (auto st = p.enter(); !st) return st;
            p.eat();
            out = T{};
            body = detail::read_record_map(p, out);
            p.leave();
            auto end = p.end_map();
            if (body && !end) body = end;
        } else {
            return std::unexpected(p.peek_invalid_type(expecting_text()));
        }
        if (!body) return std::unexpected(p.fix(body.error()));
        return {};
    }

    static void write(Writer& w, const T& v) {
        w.begin_object();
        detail::for_each_field<T>([&](const auto& f) {
            using M = std::decay_t<decltype(v.*(f.member))>;
            w.key(f.name);
            Serde<M>::write(w, v.*(f.member));
        });
        w.end_object();
    }

    static DeStatus from_value(const Value& v, T& out, TreeMode mode) {
        out = T{};
        if (v.is_object()) {
            constexpr std::size_t n = detail::field_count<T>();
            std::array<bool, n == 0 ? 1 : n> seen{};
            for (const auto& [key, value] : v.as_object()) {
                int idx = detail::field_index<T>(key);
                if (idx < 0) continue;
                if (seen[static_cast<std::size_t>(idx)]) return std::unexpected(duplicate_field(key));
                seen[static_cast<std::size_t>(idx)] = true;
                DeStatus st;
                detail::with_field<T>(static_cast<std::size_t>(idx), [&](const auto& f) {
                    using M = std::decay_t<decltype(out.*(f.member))>;
                    st = Serde<M>::from_value(value, out.*(f.member), mode);
                });
                if (!st) return st;
            }
            return detail::finish_missing(out, seen.data());
        }
        if (v.is_array()) {
            const Array& a = v.as_array();
            std::size_t given = 0;
            DeStatus status;
            detail::for_each_field<T>([&](const auto& f) {
                if (!status || given >= a.size()) return;
                using M = std::decay_t<decltype(out.*(f.member))>;
                status = Serde<M>::from_value(a[given], out.*(f.member), mode);
                if (status) ++given;
            });
            if (!status) return status;
            if (auto st = detail::finish_short_array(out, given); !st) return st;
            if (given < a.size()) {
                if (mode == TreeMode::Buffered)
                    return std::unexpected(invalid_length(a.size(), fmt::format("{} elements in sequence", given)));
                return std::unexpected(invalid_length(a.size(), "fewer elements in array"));
            }
            return {};
        }
        return std::unexpected(invalid_type(unexpected_of(v, mode), expecting_text()));
    }

    static Value to_value(const T& v) {
        Object o;
        detail::for_each_field<T>([&](const auto& f) {
            using M = std::decay_t<decltype(v.*(f.member))>;
            o.set(std::string(f.name), Serde<M>::to_value(v.*(f.member)));
        });
        return Value(std::move(o));
    }
};

// ------------------------------------------------------------ entry points

// Reads one value of type T from a whole text; only white space may follow.
// The error text carries " at line {} column {}" where the reader knows it.
template <typename T>
Result<T> from_str(std::string_view text) {
    Parser p(text);
    T out{};
    if (auto st = Serde<T>::read(p, out); !st) return fail(st.error().text());
    if (auto st = p.end(); !st) return fail(st.error().text());
    return out;
}

template <typename T>
std::string to_string_pretty(const T& v) {
    Writer w;
    Serde<T>::write(w, v);
    return w.take();
}

template <typename T>
Value to_value(const T& v) {
    return Serde<T>::to_value(v);
}

template <typename T>
Result<T> from_value(const Value& v) {
    T out{};
    if (auto st = Serde<T>::from_value(v, out, TreeMode::Tree); !st) return fail(st.error().text());
    return out;
}

// Parses any JSON text into a value tree (object members in file order).
Result<Value> parse(std::string_view text);

}  // namespace util::json
