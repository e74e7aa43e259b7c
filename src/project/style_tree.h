// The style and every record and enumeration of its family as a generic
// JSON value tree: the same members, tags, names, colours and numbers as the
// file form, but object members in key order. Reading a tree follows the
// file's rules (missing members take the record's defaults, unknown members
// are skipped, tagged variants' fields are required); its errors carry no
// position, and a record array longer than the record fails with
// "invalid length {}, expected fewer elements in array".
#pragma once

#include <string_view>

#include "project/style.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_tree.h"

namespace project::model {

// Any type of the style family into a tree. Cannot fail.
template <typename T>
util::json::Value to_tree(const T& value) {
    return util::json::to_value(value);
}

// Any type of the style family from a tree; the first fault met (members in
// key order, depth first) is the error's message.
template <typename T>
util::Result<T> from_tree(const util::json::Value& tree) {
    return util::json::from_value<T>(tree);
}

// Stores the style's tree as the member "style" of a project's tree object,
// replacing a member of that name.
void put_style(util::json::Object& project, const Style& style);

// Applies a partial project text (such as {"style": {"padding": 30}}) to a
// style: the style's tree under "style" is merged with the parsed text
// (util::json::merge) and the style read back from the merged "style"
// member. Members the text leaves out keep the style's values. Fails with
// the JSON reader's message when the text does not parse or the merged tree
// does not read back; a text that is not an object replaces the whole
// project and fails as "invalid type: {}, expected struct Project".
util::Result<Style> apply_style_patch(const Style& style, std::string_view patch_text);

}  // namespace project::model
