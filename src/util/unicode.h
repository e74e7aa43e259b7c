// The little Unicode the captions need, from a table of our own: counting
// scalar values of UTF-8 text and the White_Space property for trimming and
// splitting. Invalid UTF-8 bytes count as one non-space scalar each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace util::unicode {

// Decodes the scalar at text[pos] and advances pos past it; an invalid or
// truncated sequence yields U+FFFD and advances by one byte.
char32_t next_scalar(std::string_view text, size_t& pos);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Number of scalar values (code points) of UTF-8 text.
size_t scalar_count(std::string_view text);

// The text without White_Space at either end.
std::string_view trim(std::string_view text);

// The maximal runs of non-White_Space scalars, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace util::unicode
