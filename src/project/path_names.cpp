/*
 * Cuts paths into name, stem and extension on their raw bytes, and checks or repairs names that
 * may hold arbitrary bytes. The stem and extension functions both start from file_name and share
 * one rule for where the extension begins, so they agree on how a name is split. Nothing here
 * touches the file system: a name that passes is_contained_relative can still lead through a link,
 * so a caller that cares must resolve the path as well.
 */
#include "project/path_names.h"

#include <cstdint>

namespace project {

std::optional<std::string> file_name(const std::filesystem::path& p) {
    std::string_view s = p.native();
    // Drop trailing separators and "." components: "a/b/." and "a/b/" name "b".
    while (true) {
        while (!s.empty() && s.back() == '/') s.remove_suffix(1);
        if (s == ".") return std::nullopt;
        // Only the dot goes here; the next round strips the slash it uncovers, so "a/b/." becomes
        // "a/b/" and then "a/b".
        if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
            s.remove_suffix(1);
            continue;
        }
        break;
    }
    if (s.empty()) return std::nullopt;
    auto slash = s.rfind('/');
    std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (last == "..") return std::nullopt;
    return std::string(last);
}

namespace {
// Position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
    // The last dot counts: "a.tar.gz" has the stem "a.tar" and the extension "gz".
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return dot;
}
}  // namespace

std::optional<std::string> file_stem(const std::filesystem::path& p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    auto dot = extension_dot(*name);
    if (dot != std::string::npos) name->resize(dot);
    return name;
}

std::optional<std::string> file_extension(const std::filesystem::path& p) {
    auto name = file_name(p);
    if (!name) return std::nullopt;
    auto dot = extension_dot(*name);
    if (dot == std::string::npos) return std::nullopt;
    return name->substr(dot + 1);
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Lead byte: length and the allowed range of the second byte.
        std::size_t len = 0;
        // The narrowed ranges keep out overlong forms (after E0 and F0), surrogates (after ED) and
        // values above U+10FFFF (after F4). Lead bytes C0, C1 and F5 upwards leave len at 0.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += replacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence is replaced by one character.
        std::size_t k = 1;
        while (k < len && i + k < n) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) break;
            ++k;
        }
        if (k == len) {
            out.append(s.substr(i, len));
        } else {
            out += replacement;
        }
        // k is at least 1, so the loop advances. For E2 82 41 it stops at 2: one replacement
        // stands for both bytes and 41 is then read as "A".
        i += k;
    }
    return out;
}

bool is_contained_relative(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // Whole components are compared, so "a/../b" is refused while "..a" passes. After the last
    // one, start is size + 1, which ends the loop.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace project
