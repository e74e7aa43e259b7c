/*
 * Edits a style by turning it into a tree, merging the parsed patch over it and reading a new
 * style back, so the style passed in is never changed.
 */
#include "project/style_tree.h"

namespace project::model {

void put_style(util::json::Object& project, const Style& style) { project.set("style", to_tree(style)); }

util::Result<Style> apply_style_patch(const Style& style, std::string_view patch_text) {
    auto patch = util::json::parse_tree(patch_text);
    if (!patch) return std::unexpected(std::move(patch.error()));
    util::json::Object root;
    put_style(root, style);
    util::json::Value merged(std::move(root));
    util::json::merge(merged, std::move(*patch));
    // A patch such as 5 replaces the root object, which leaves no member to look up.
    if (!merged.is_object()) {
        using namespace util::json;
        return util::fail(invalid_type(unexpected_of(merged, TreeMode::Tree), "struct Project").msg);
    }
    const util::json::Value* tree = merged.as_object().find("style");
    // The base held "style", and a merge never removes a member.
    return from_tree<Style>(*tree);
}

}  // namespace project::model
