// Checks on JSON value trees shared by the tests.
#pragma once

#include "util/json_value.h"

namespace test_support {

// Every object of the tree has its keys in ascending byte order.
inline bool sorted_everywhere(const util::json::Value& v) {
    if (v.is_array()) {
        for (const auto& e : v.as_array())
            if (!sorted_everywhere(e)) return false;
    }
    if (v.is_object()) {
        const auto& m = v.as_object().members;
        for (std::size_t i = 1; i < m.size(); ++i)
            if (!(m[i - 1].first < m[i].first)) return false;
        for (const auto& [_, member] : m)
            if (!sorted_everywhere(member)) return false;
    }
    return true;
}

}  // namespace test_support
