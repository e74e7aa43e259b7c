/*
 * Puts object members in key order and merges trees built that way. parse_tree passes the parser's
 * result through normalize_tree, and merge adds members with Object::set, whose binary search
 * relies on that order.
 */
#include "util/json_tree.h"

#include "util/json.h"

namespace util::json {

Value normalize_tree(Value v) {
    if (v.is_array()) {
        for (Value& e : v.as_array()) e = normalize_tree(std::move(e));
    } else if (v.is_object()) {
        Object sorted;
        // Object::set replaces on an equal key, so {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
        for (auto& [key, member] : v.as_object()) sorted.set(std::move(key), normalize_tree(std::move(member)));
        return Value(std::move(sorted));
    }
    return v;
}

Result<Value> parse_tree(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return normalize_tree(std::move(*v));
}

void merge(Value& base, Value patch) {
    // Recursion ends here, once either side is not an object.
    if (!base.is_object() || !patch.is_object()) {
        base = std::move(patch);
        return;
    }
    Object& target = base.as_object();
    for (auto& [key, member] : patch.as_object()) {
        if (Value* existing = target.find(key)) {
            merge(*existing, std::move(member));
        } else {
            target.set(key, std::move(member));
        }
    }
}

}  // namespace util::json
