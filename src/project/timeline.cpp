/*
 * Converts a ZoomMode to and from JSON, both as text and as a value tree. Reading text first
 * buffers the whole value and then hands it to the tree reader, so both routes accept the same
 * object and array shapes and apply the same checks. Both writers produce only the object shape.
 * The tag table, the variant's alternatives and the index tests in the readers must all keep one
 * order.
 */
#include "project/timeline.h"

namespace util::json {

namespace {

using project::model::ZoomMode;

// A tag's position is the index of its alternative in ZoomMode::value: 0 Auto, 1 Manual, 2
// FollowMouse. The writers look tags up by that index.
constexpr std::array<std::string_view, 3> kModeTags = {"auto", "manual", "follow-mouse"};

// The match is exact, including case; "follow-mouse" sets index to 2. On failure index is left as
// it was.
DeStatus mode_tag(const Value& tag, std::size_t& index) {
    if (!tag.is_string()) return std::unexpected(invalid_type(Unexpected::of(tag), "variant identifier"));
    for (std::size_t i = 0; i < kModeTags.size(); ++i) {
        if (kModeTags[i] == tag.as_string()) {
            index = i;
            return {};
        }
    }
    return std::unexpected(unknown_variant(tag.as_string(), kModeTags.data(), kModeTags.size()));
}

DeStatus read_target(const Value& v, engine::geom::Vec2& out, TreeMode mode) {
    return Serde<engine::geom::Vec2>::from_value(v, out, mode);
}

// The tag may stand anywhere among the keys; the variant's own fields come
// from the other keys, unknown ones ignored.
DeStatus mode_from_object(const Object& o, ZoomMode& out, TreeMode mode) {
    const Value* tag = nullptr;
    std::size_t index = 0;
    // The scan goes on after the tag is found so that a second "type" is reported as a duplicate.
    // Each tag is checked as it is met, so an unknown first tag is reported before any repeat.
    for (const auto& [key, value] : o) {
        if (key != "type") continue;
        if (tag) return std::unexpected(duplicate_field("type"));
        tag = &value;
        if (auto st = mode_tag(value, index); !st) return st;
    }
    if (!tag) return std::unexpected(missing_field("type"));
    // Only manual needs more than the tag. For the other two modes a "target" key is ignored like
    // any unknown key, even when repeated or malformed.
    switch (index) {
        case 0: out = ZoomMode::automatic(); return {};
        case 2: out = ZoomMode::follow_mouse(); return {};
        default: break;
    }
    const Value* target = nullptr;
    for (const auto& [key, value] : o) {
        if (key != "target") continue;
        if (target) return std::unexpected(duplicate_field("target"));
        target = &value;
    }
    if (!target) return std::unexpected(missing_field("target"));
    engine::geom::Vec2 t;
    if (auto st = read_target(*target, t, mode); !st) return st;
    // Assigned only once the target has been read, so a failed read leaves the caller's value
    // unchanged.
    out = ZoomMode::manual(t);
    return {};
}

// Tag first, then the variant's fields in order.
DeStatus mode_from_array(const Array& a, ZoomMode& out, TreeMode mode) {
    if (a.empty()) return std::unexpected(missing_field("type"));
    std::size_t index = 0;
    if (auto st = mode_tag(a[0], index); !st) return st;
    // Counts the elements after the tag: ["manual", target] gives 1 and is accepted, while
    // ["auto", 5] also gives 1 and is refused, because auto takes none.
    const std::size_t rest = a.size() - 1;
    if (index != 1) {
        if (rest > 0) return std::unexpected(invalid_length(rest, "0 elements in sequence"));
        out = index == 0 ? ZoomMode::automatic() : ZoomMode::follow_mouse();
        return {};
    }
    if (rest == 0) return std::unexpected(invalid_length(0, "struct variant ZoomMode::Manual with 1 element"));
    if (rest > 1) return std::unexpected(invalid_length(rest, "1 element in sequence"));
    engine::geom::Vec2 t;
    if (auto st = read_target(a[1], t, mode); !st) return st;
    out = ZoomMode::manual(t);
    return {};
}

}  // namespace

DeStatus Serde<ZoomMode>::read(Parser& p, ZoomMode& out) {
    int c = p.peek_ws();
    if (c < 0) return std::unexpected(p.peek_error("EOF while parsing a value"));
    if (c != '{' && c != '[') return std::unexpected(p.peek_invalid_type(expecting));
    // Buffered as a document (duplicates kept) because the tag may come last.
    auto doc = p.read_any();
    if (!doc) return std::unexpected(doc.error());
    if (auto st = from_value(*doc, out, TreeMode::Buffered); !st) return std::unexpected(p.fix(st.error()));
    return {};
}

void Serde<ZoomMode>::write(Writer& w, const ZoomMode& v) {
    w.begin_object();
    w.key("type");
    w.string(kModeTags[v.value.index()]);
    // target() is null unless the mode is manual, so the other modes are written with "type"
    // alone.
    if (const auto* t = v.target()) {
        w.key("target");
        Serde<engine::geom::Vec2>::write(w, *t);
    }
    w.end_object();
}

DeStatus Serde<ZoomMode>::from_value(const Value& v, ZoomMode& out, TreeMode mode) {
    if (v.is_object()) return mode_from_object(v.as_object(), out, mode);
    if (v.is_array()) return mode_from_array(v.as_array(), out, mode);
    return std::unexpected(invalid_type(Unexpected::of(v), expecting));
}

Value Serde<ZoomMode>::to_value(const ZoomMode& v) {
    Object o;
    o.set("type", Value(std::string(kModeTags[v.value.index()])));
    if (const auto* t = v.target()) o.set("target", Serde<engine::geom::Vec2>::to_value(*t));
    return Value(std::move(o));
}

}  // namespace util::json
