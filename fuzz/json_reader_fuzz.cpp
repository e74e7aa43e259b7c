// libFuzzer target for the JSON reader: any bytes must give a value or an
// error, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/geom.h"
#include "project/color.h"
#include "util/json.h"

namespace {
struct Doc {
    std::string name;
    uint32_t count = 0;
    double scale = 1;
    std::optional<engine::geom::Rect> rect;
    std::vector<engine::geom::Vec2> points;
    project::model::Color color;
    bool operator==(const Doc&) const = default;
};
}  // namespace

template <>
struct util::json::Record<Doc> {
    static constexpr std::string_view name = "Doc";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("name", &Doc::name), field("count", &Doc::count),
                                                   field("scale", &Doc::scale), field("rect", &Doc::rect),
                                                   field("points", &Doc::points), field("color", &Doc::color));
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto v = util::json::parse(text)) {
        // What was read must write and read back to the same tree.
        auto again = util::json::parse(util::json::to_pretty(*v));
        if (!again || !(*again == *v)) __builtin_trap();
        (void)util::json::from_value<Doc>(*v);
    }
    if (auto d = util::json::from_str<Doc>(text)) {
        auto back = util::json::from_str<Doc>(util::json::to_string_pretty(*d));
        if (!back) __builtin_trap();
    }
    return 0;
}
