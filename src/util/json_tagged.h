// Internally tagged values: a JSON object whose member "type" names the
// variant and whose other members are that variant's fields, such as
// {"type": "ripple", "strength": 2.0}.
//
// Declaring one: the C++ type holds a std::variant of payload structs, and
// each payload declares its tag and its fields (all of them required):
//
//   struct ClickEffect {
//       struct None { bool operator==(const None&) const = default; };
//       struct Ripple { double strength = 0; bool operator==(const Ripple&) const = default; };
//       std::variant<None, Ripple> v;
//       bool operator==(const ClickEffect&) const = default;
//   };
//   template <> struct util::json::Variant<ClickEffect::None> {
//       static constexpr std::string_view tag = "none", name = "None";
//       static constexpr auto fields = std::make_tuple();
//   };
//   template <> struct util::json::Variant<ClickEffect::Ripple> {
//       static constexpr std::string_view tag = "ripple", name = "Ripple";
//       static constexpr auto fields = std::make_tuple(field("strength", &ClickEffect::Ripple::strength));
//   };
//   template <> struct util::json::Tagged<ClickEffect> {
//       static constexpr std::string_view name = "ClickEffect";
//       static constexpr auto alternatives = &ClickEffect::v;
//   };
//
// Rules (text and value tree alike):
// - written as an object, "type" first, then the variant's fields in order;
// - an object is read whole first, so "type" may stand anywhere; it must be a
//   string ("variant identifier") naming a tag ("unknown variant"); missing
//   or repeated it fails with "missing field `type`" / "duplicate field `type`";
// - the variant's fields are then read from the other members: each one is
//   required, a repeated one fails, members that are not its fields are
//   ignored (a variant without fields ignores everything);
// - an array is read as [tag, fields in order]: too few fail with
//   "invalid length n, expected struct variant E::V with k elements", too many
//   with "invalid length n, expected k elements in sequence";
// - anything else fails with "invalid type: ..., expected internally tagged enum E".
// In a file the other members are buffered as values (TreeMode::Buffered);
// errors met in them carry the position of the enclosing value's reader.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "util/json.h"

namespace util::json {

template <typename P>
struct Variant;  // tag, name, fields: one payload of a tagged value

template <typename T>
struct Tagged;  // name, alternatives: member pointer to the std::variant of payloads

template <typename T, typename = void>
struct has_tagged : std::false_type {};
template <typename T>
struct has_tagged<T, std::void_t<decltype(Tagged<T>::alternatives)>> : std::true_type {};

namespace tagged_detail {

template <typename T>
using Alternatives = std::decay_t<decltype(std::declval<T&>().*(Tagged<T>::alternatives))>;

template <typename V>
struct TagList;
template <typename... P>
struct TagList<std::variant<P...>> {
    static constexpr std::array<std::string_view, sizeof...(P)> tags = {Variant<P>::tag...};
};

template <typename P>
constexpr std::size_t field_count() {
    return std::tuple_size_v<std::decay_t<decltype(Variant<P>::fields)>>;
}

template <typename P, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, Variant<P>::fields);
}

// "1 element in sequence", "2 elements in sequence".
inline std::string in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

template <typename T, typename P>
std::string array_expectation() {
    constexpr std::size_t n = field_count<P>();
    return fmt::format("struct variant {}::{} with {} element{}", Tagged<T>::name, Variant<P>::name, n,
                       n == 1 ? "" : "s");
}

// What follows the tag: an object's other members, or an array's other elements.
struct Rest {
    const Object* object = nullptr;
    std::span<const Value> elements;
};

template <typename T, typename P>
DeStatus read_payload(const Rest& rest, P& out, TreeMode mode) {
    constexpr std::size_t n = field_count<P>();
    if (!rest.object) {
        const auto& a = rest.elements;
        std::size_t i = 0;
        DeStatus st;
        for_each_field<P>([&](const auto& f) {
            if (!st) return;
            if (i >= a.size()) {
                st = std::unexpected(invalid_length(a.size(), array_expectation<T, P>()));
                return;
            }
            using M = std::decay_t<decltype(out.*(f.member))>;
            st = Serde<M>::from_value(a[i++], out.*(f.member), mode);
        });
        if (!st) return st;
        if (a.size() > n) return std::unexpected(invalid_length(a.size(), in_sequence(n)));
        return {};
    }
    std::array<bool, n == 0 ? 1 : n> seen{};
    for (const auto& [key, value] : *rest.object) {
        if (key == "type") continue;
        std::size_t i = 0;
        DeStatus st;
        for_each_field<P>([&](const auto& f) {
            const std::size_t idx = i++;
            if (!st || f.name != key) return;
            if (seen[idx]) {
                st = std::unexpected(duplicate_field(key));
                return;
            }
            seen[idx] = true;
            using M = std::decay_t<decltype(out.*(f.member))>;
            st = Serde<M>::from_value(value, out.*(f.member), mode);
        });
        if (!st) return st;
    }
    std::size_t i = 0;
    DeStatus st;
    for_each_field<P>([&](const auto& f) {
        const std::size_t idx = i++;
        if (!st || seen[idx]) return;
        using M = std::decay_t<decltype(out.*(f.member))>;
        if constexpr (is_optional<M>::value) (out.*(f.member)).reset();
        else st = std::unexpected(missing_field(f.name));
    });
    return st;
}

}  // namespace tagged_detail

template <typename T>
struct Serde<T, std::enable_if_t<has_tagged<T>::value>> {
    using Alts = tagged_detail::Alternatives<T>;
    static constexpr std::size_t count = std::variant_size_v<Alts>;
    static constexpr const auto& tags() { return tagged_detail::TagList<Alts>::tags; }
    static std::string expecting_text() { return "internally tagged enum " + std::string(Tagged<T>::name); }
    static constexpr std::string_view tag_expecting = "variant identifier";

    static DeStatus match(const std::string& s, std::size_t& idx) {
        const auto& ts = tags();
        for (std::size_t i = 0; i < ts.size(); ++i) {
            if (ts[i] == s) {
                idx = i;
                return {};
            }
        }
        return std::unexpected(unknown_variant(s, ts.data(), ts.size()));
    }

    // Reads the variant with this index from what followed the tag.
    static DeStatus read_variant(std::size_t idx, const tagged_detail::Rest& rest, T& out, TreeMode mode) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            DeStatus st;
            ((idx == I ? (st = read_alternative<I>(rest, out, mode), 0) : 0), ...);
            return st;
        }(std::make_index_sequence<count>{});
    }

    template <std::size_t I>
    static DeStatus read_alternative(const tagged_detail::Rest& rest, T& out, TreeMode mode) {
        using P = std::variant_alternative_t<I, Alts>;
        P payload{};
        if (auto st = tagged_detail::read_payload<T, P>(rest, payload, mode); !st) return st;
        (out.*(Tagged<T>::alternatives)).template emplace<I>(std::move(payload));
        return {};
    }

    // The tag value in a file: a string naming a variant.
    static DeStatus read_tag(Parser& p, std::size_t& idx) {
        int c = p.peek_ws();
        if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
        if (c != '"') return std::unexpected(p.peek_invalid_type(tag_expecting));
        auto s = p.read_string(tag_expecting);
        if (!s) return std::unexpected(s.error());
        if (auto st = match(*s, idx); !st) return std::unexpected(p.fix(st.error()));
        return {};
    }

    // Object members up to the closing brace (not consumed): the tag read as
    // it comes, every other member buffered.
    static DeStatus scan_object(Parser& p, std::size_t& idx, Object& rest) {
        bool first = true;
        bool have_tag = false;
        while (true) {
            auto more = p.has_next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto key = p.read_key();
            if (!key) return std::unexpected(key.error());
            if (*key == "type") {
                if (have_tag) return std::unexpected(duplicate_field("type"));
                if (auto st = p.parse_colon(); !st) return st;
                if (auto st = read_tag(p, idx); !st) return st;
                have_tag = true;
                continue;
            }
            if (auto st = p.parse_colon(); !st) return st;
            auto v = p.read_any();
            if (!v) return std::unexpected(v.error());
            rest.members.emplace_back(std::move(*key), std::move(*v));
        }
        if (!have_tag) return std::unexpected(missing_field("type"));
        return {};
    }

    // Array elements up to the closing bracket (not consumed): the tag, then
    // every other element buffered.
    static DeStatus scan_array(Parser& p, std::size_t& idx, Array& rest) {
        bool first = true;
        auto more = p.has_next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return std::unexpected(missing_field("type"));
        if (auto st = read_tag(p, idx); !st) return st;
        while (true) {
            more = p.has_next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto v = p.read_any();
            if (!v) return std::unexpected(v.error());
            rest.push_back(std::move(*v));
        }
        return {};
    }

    static DeStatus read(Parser& p, T& out) {
        int c = p.peek_ws();
        if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
        std::size_t idx = 0;
        Object members;
        Array elements;
        tagged_detail::Rest rest;
        DeStatus body;
        if (c == '{') {
            if (auto st = p.enter(); !st) return st;
            p.eat();
            body = scan_object(p, idx, members);
            p.leave();
            auto end = p.end_map();
            if (body && !end) body = end;
            rest.object = &members;
        } else if (c == '[') {
            if (auto st = p.enter(); !st) return st;
            p.eat();
            body = scan_array(p, idx, elements);
            p.leave();
            auto end = p.end_seq();
            if (body && !end) body = end;
            rest.elements = elements;
        } else {
            return std::unexpected(p.peek_invalid_type(expecting_text()));
        }
        if (!body) return std::unexpected(p.fix(body.error()));
        // Left unpositioned: the enclosing reader puts its position on it.
        return read_variant(idx, rest, out, TreeMode::Buffered);
    }

    static void write(Writer& w, const T& v) {
        std::visit(
            [&](const auto& payload) {
                using P = std::decay_t<decltype(payload)>;
                w.begin_object();
                w.key("type");
                w.string(Variant<P>::tag);
                tagged_detail::for_each_field<P>([&](const auto& f) {
                    using M = std::decay_t<decltype(payload.*(f.member))>;
                    w.key(f.name);
                    Serde<M>::write(w, payload.*(f.member));
                });
                w.end_object();
            },
            v.*(Tagged<T>::alternatives));
    }

    static DeStatus from_value(const Value& v, T& out, TreeMode mode) {
        std::size_t idx = 0;
        if (v.is_object()) {
            bool have_tag = false;
            for (const auto& [key, value] : v.as_object()) {
                if (key != "type") continue;
                if (have_tag) return std::unexpected(duplicate_field("type"));
                if (!value.is_string()) return std::unexpected(invalid_type(unexpected_of(value, mode), tag_expecting));
                if (auto st = match(value.as_string(), idx); !st) return st;
                have_tag = true;
            }
            if (!have_tag) return std::unexpected(missing_field("type"));
            tagged_detail::Rest rest;
            rest.object = &v.as_object();
            return read_variant(idx, rest, out, mode);
        }
        if (v.is_array()) {
            const Array& a = v.as_array();
            if (a.empty()) return std::unexpected(missing_field("type"));
            if (!a[0].is_string()) return std::unexpected(invalid_type(unexpected_of(a[0], mode), tag_expecting));
            if (auto st = match(a[0].as_string(), idx); !st) return st;
            tagged_detail::Rest rest;
            rest.elements = std::span<const Value>(a).subspan(1);
            return read_variant(idx, rest, out, mode);
        }
        return std::unexpected(invalid_type(unexpected_of(v, mode), expecting_text()));
    }

    static Value to_value(const T& v) {
        Object o;
        std::visit(
            [&](const auto& payload) {
                using P = std::decay_t<decltype(payload)>;
                o.set("type", Value(std::string(Variant<P>::tag)));
                tagged_detail::for_each_field<P>([&](const auto& f) {
                    using M = std::decay_t<decltype(payload.*(f.member))>;
                    o.set(std::string(f.name), Serde<M>::to_value(payload.*(f.member)));
                });
            },
            v.*(Tagged<T>::alternatives));
        return Value(std::move(o));
    }
};

}  // namespace util::json
