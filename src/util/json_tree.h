// Value trees as documents: object members in ascending byte order of their
// keys, each key once. Trees are built by the typed conversions
// (util::json::to_value) and edited before they are read back.
#pragma once

#include <string_view>

#include "util/error.h"
#include "util/json_value.h"

namespace util::json {

// Sorts every object's members by key; of a key given twice the later value
// stays, as when the members are set one after another.
Value normalize_tree(Value v);

// Parses JSON text into a tree (see normalize_tree). Errors are the reader's
// messages with their positions.
Result<Value> parse_tree(std::string_view text);

// Deep merge of `patch` into `base`: where both are objects, each member of
// the patch is merged into the base member of that key, or added when there
// is none; in every other case the patch replaces the base node whole (an
// array or a null is never merged element by element). Keys only the base
// has stay as they are.
void merge(Value& base, Value patch);

}  // namespace util::json
