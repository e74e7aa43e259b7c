// Settings from the process environment, with the legacy "TARVEN_" fallback.
#pragma once

#include <optional>
#include <string>

namespace util {

// The legacy name of a variable: "VELLAMOR_X" -> "TARVEN_X", "X" -> "TARVEN_X".
std::string legacy_env_name(const std::string& name);

// The value as Unicode text: the name as given when it is set and valid UTF-8
// (an empty value counts), else the legacy name under the same rule.
std::optional<std::string> env(const std::string& name);

// The raw bytes: the name as given when set (any bytes), else the legacy name.
// A name with a zero byte counts as unset.
std::optional<std::string> env_os(const std::string& name);

// Whether a byte string is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Light mode: on unless VELLAMOR_LIGHT is exactly "0". Read once, on first use.
bool light();
// Tests set the switch explicitly; later calls to light() return this value.
void set_light_for_testing(bool on);

}  // namespace util
