// Fixed-length JSON arrays: std::array<T, N> ("an array of length N") and
// std::pair<A, B> ("a tuple of size 2"). Exactly that many values: fewer fail
// with "invalid length", more with "trailing characters" (in a value tree:
// "invalid length {}, expected fewer elements in array").
#pragma once

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/json.h"

namespace util::json::detail {

// Reads a '['-opened sequence of exactly `count` values; read_at(i) reads the i-th.
template <typename ReadAt>
DeStatus read_fixed_seq(Parser& p, std::size_t count, std::string_view expecting, ReadAt&& read_at) {
    int c = p.peek_ws();
    if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
    if (c != '[') return std::unexpected(p.peek_invalid_type(expecting));
    // Must succeed before the bracket is eaten; each successful enter() is paired with the one
    // leave() below.
    if (auto st = p.enter(); !st) return st;
    p.eat();
    bool first = true;
    DeStatus body;
    // Errors are kept in `body` instead of being returned, so the loop stops at the first failure
    // and leave() still runs.
    for (std::size_t i = 0; i < count && body; ++i) {
        auto more = p.has_next_element(first);
        if (!more) {
            body = std::unexpected(more.error());
        } else if (!*more) {
            // Here i equals the number of values already read: "[1,2]" with a count of 3 ends at i
            // = 2 and reports length 2.
            body = std::unexpected(invalid_length(i, expecting));
        } else {
            body = read_at(i);
        }
    }
    p.leave();
    if (!body) return std::unexpected(p.fix(body.error()));
    if (auto st = p.end_seq(); !st) return std::unexpected(p.fix(st.error()));
    return {};
}

// The tree counterpart of read_fixed_seq. Elements are converted in order before the excess is
// checked, so a bad element is reported ahead of an array that is too long. After a failure, the
// targets of earlier elements have already been overwritten.
template <typename FromAt>
DeStatus fixed_from_value(const Value& v, std::size_t count, std::string_view expecting, FromAt&& from_at) {
    if (!v.is_array()) return std::unexpected(invalid_type(Unexpected::of(v), expecting));
    const Array& a = v.as_array();
    for (std::size_t i = 0; i < count; ++i) {
        // Checked inside the loop so a[i] is never read past the end; an empty array with a
        // nonzero count reports length 0.
        if (i >= a.size()) return std::unexpected(invalid_length(i, expecting));
        if (auto st = from_at(i, a[i]); !st) return st;
    }
    // Reports the real size: three elements for a pair give length 3.
    if (a.size() > count) return std::unexpected(invalid_length(a.size(), "fewer elements in array"));
    return {};
}

}  // namespace util::json::detail

template <typename T, std::size_t N>
struct util::json::Serde<std::array<T, N>> {
    // Built at run time because the text depends on N, whereas the pair below can use a constant.
    static std::string expecting() { return fmt::format("an array of length {}", N); }
    static DeStatus read(Parser& p, std::array<T, N>& out) {
        // The temporary string from expecting() lives until this full expression ends, so the view
        // made from it stays valid for the whole read, as does the lambda's reference to `out`.
        return detail::read_fixed_seq(p, N, expecting(), [&](std::size_t i) { return Serde<T>::read(p, out[i]); });
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const T& e : v) Serde<T>::write(w, e);
        w.end_array();
    }
    static DeStatus from_value(const Value& v, std::array<T, N>& out, TreeMode mode) {
        return detail::fixed_from_value(v, N, expecting(), [&](std::size_t i, const Value& e) {
            return Serde<T>::from_value(e, out[i], mode);
        });
    }
    static Value to_value(const std::array<T, N>& v) {
        Array a;
        a.reserve(N);
        for (const T& e : v) a.push_back(Serde<T>::to_value(e));
        return Value(std::move(a));
    }
};

template <typename A, typename B>
struct util::json::Serde<std::pair<A, B>> {
    static constexpr std::string_view expecting = "a tuple of size 2";
    static DeStatus read(Parser& p, std::pair<A, B>& out) {
        return detail::read_fixed_seq(p, 2, expecting, [&](std::size_t i) {
            // With a count of 2, i is only ever 0 or 1, so the second branch always means the
            // second member.
            return i == 0 ? Serde<A>::read(p, out.first) : Serde<B>::read(p, out.second);
        });
    }
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        Serde<A>::write(w, v.first);
        Serde<B>::write(w, v.second);
        w.end_array();
    }
    static DeStatus from_value(const Value& v, std::pair<A, B>& out, TreeMode mode) {
        return detail::fixed_from_value(v, 2, expecting, [&](std::size_t i, const Value& e) {
            // Both branches yield a DeStatus, which lets one callback serve two different element
            // types.
            return i == 0 ? Serde<A>::from_value(e, out.first, mode) : Serde<B>::from_value(e, out.second, mode);
        });
    }
    static Value to_value(const std::pair<A, B>& v) {
        return Value(Array{Serde<A>::to_value(v.first), Serde<B>::to_value(v.second)});
    }
};
