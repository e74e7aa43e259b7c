// Unicode case mapping of UTF-8 text, for matching names without regard to
// case and for key labels. Mappings come from the C library's C.UTF-8 locale
// (simple mappings), plus the full upper-case mappings that turn one letter
// into several (ß → SS, ﬁ → FI ...). Invalid bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace util {

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace util
