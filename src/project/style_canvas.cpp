#include "project/style_canvas.h"

namespace util::json {

// Stops only ever arrive buffered (inside a background), so the text form
// reads the pair whole and converts it like a buffered value.
DeStatus Serde<project::model::GradientStop>::read(Parser& p, T& out) {
    auto v = p.read_any();
    if (!v) return std::unexpected(v.error());
    if (auto st = from_value(*v, out, TreeMode::Buffered); !st) return std::unexpected(p.fix(st.error()));
    return {};
}

void Serde<project::model::GradientStop>::write(Writer& w, const T& v) {
    w.begin_array();
    Serde<project::model::Color>::write(w, v.color);
    w.f64(v.position);
    w.end_array();
}

// Exactly two elements: fewer fail as "a tuple of size 2", more as
// "2 elements in sequence" (after the two were read).
DeStatus Serde<project::model::GradientStop>::from_value(const Value& v, T& out, TreeMode mode) {
    if (!v.is_array()) return std::unexpected(invalid_type(unexpected_of(v, mode), expecting));
    const Array& a = v.as_array();
    if (a.empty()) return std::unexpected(invalid_length(0, expecting));
    if (auto st = Serde<project::model::Color>::from_value(a[0], out.color, mode); !st) return st;
    if (a.size() < 2) return std::unexpected(invalid_length(1, expecting));
    if (auto st = Serde<double>::from_value(a[1], out.position, mode); !st) return st;
    if (a.size() > 2) return std::unexpected(invalid_length(a.size(), "2 elements in sequence"));
    return {};
}

Value Serde<project::model::GradientStop>::to_value(const T& v) {
    return Value(Array{Serde<project::model::Color>::to_value(v.color), Value::from_f64(v.position)});
}

}  // namespace util::json
