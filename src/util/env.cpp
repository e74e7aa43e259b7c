/*
 * Looks up environment variables under the given name first and the legacy name second, both
 * through raw. env asks more than env_os: a value that is not UTF-8 is passed over and the legacy
 * name gets its turn. The light switch lives in light_state, filled once from the environment
 * unless a test sets it first.
 */
#include "util/env.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace util {

std::string legacy_env_name(const std::string& name) {
    constexpr std::string_view prefix = "VELLAMOR_";
    std::string_view rest = name;
    if (rest.size() >= prefix.size() && rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    return "TARVEN_" + std::string(rest);
}

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain ASCII runs (most of every JSON file) eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // Any byte with its top bit set is not ASCII; the mask tests all eight at once,
            // whatever the byte order.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms are refused: C0 AF would decode to 2F, which fits in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // F4 90 80 80 decodes to 110000 hex, just past the last code point; D800 to DFFF are
        // surrogates, which UTF-8 excludes.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

namespace {
std::optional<std::string> raw(const std::string& name) {
    // getenv reads a name up to its first zero byte and would look up a shorter one.
    if (name.find('\0') != std::string::npos || name.empty() || name.find('=') != std::string::npos) return std::nullopt;
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}
}  // namespace

std::optional<std::string> env(const std::string& name) {
    if (auto v = raw(name); v && is_utf8(*v)) return v;
    if (auto v = raw(legacy_env_name(name)); v && is_utf8(*v)) return v;
    return std::nullopt;
}

std::optional<std::string> env_os(const std::string& name) {
    if (auto v = raw(name)) return v;
    return raw(legacy_env_name(name));
}

namespace {
std::once_flag light_once;
std::atomic<int> light_state{-1};
}  // namespace

bool light() {
    std::call_once(light_once, [] {
        int expected = -1;
        auto v = env("VELLAMOR_LIGHT");
        light_state.compare_exchange_strong(expected, (v && *v == "0") ? 0 : 1);
    });
    return light_state.load() == 1;
}

void set_light_for_testing(bool on) {
    // Uses up the flag, so a later light() cannot read the environment and the stored value holds.
    std::call_once(light_once, [] {});
    light_state.store(on ? 1 : 0);
}

}  // namespace util
