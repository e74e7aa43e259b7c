/*
 * Runs read_any and then end on one Parser, turning either error into its text.
 */
#include "util/json.h"

namespace util::json {

Result<Value> parse(std::string_view text) {
    Parser p(text);
    auto v = p.read_any();
    if (!v) return fail(v.error().text());
    if (auto st = p.end(); !st) return fail(st.error().text());
    return std::move(*v);
}

}  // namespace util::json
