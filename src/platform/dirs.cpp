/*
 * Works out folder paths from environment variables and, for videos, from the text of
 * user-dirs.dirs. The base folders share one helper that prefers an absolute variable, then HOME
 * plus a fallback. The videos lookup reads the file, hands its text to a line parser, and falls
 * back to the environment and then to a default when no usable folder comes out. Nothing is
 * cached, so a changed environment shows in the next call.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::dirs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kApp = "vellamor";

// An XDG base variable that may be used: set, and an absolute path (the base
// directory rules say a relative one is to be ignored).
std::optional<fs::path> absolute_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return std::nullopt;
    return fs::path(v);
}

fs::path base(const char* var, const fs::path& fallback) {
    if (auto p = absolute_var(var)) return *p;
    if (auto h = home()) return *h / fallback;
    return fallback;
}

// A carriage return is cut at the end only, so files with CRLF line ends parse alike. The result
// is a view into the argument's characters.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<fs::path> home() {
    const char* h = std::getenv("HOME");
    if (!h || !*h) return std::nullopt;
    return fs::path(h);
}

fs::path config() { return base("XDG_CONFIG_HOME", ".config") / kApp; }
fs::path data() { return base("XDG_DATA_HOME", fs::path(".local") / "share") / kApp; }
fs::path state() { return base("XDG_STATE_HOME", fs::path(".local") / "state") / kApp; }

std::optional<fs::path> user_dir_in(std::string_view text, std::string_view name, const fs::path& home_dir) {
    std::optional<fs::path> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = trim(line);
        if (l.empty() || l.front() == '#') continue;
        // The name must be followed directly by '=', so a line setting XDG_VIDEOS_DIR2 does not
        // match XDG_VIDEOS_DIR. The size test keeps the index in range.
        if (!l.starts_with(name) || l.size() <= name.size() || l[name.size()] != '=') continue;
        std::string_view v = trim(l.substr(name.size() + 1));
        // The file's values are shell words: double-quoted, with \ escapes.
        std::string value;
        bool quoted = !v.empty() && v.front() == '"';
        if (quoted) v.remove_prefix(1);
        bool closed = !quoted;
        for (size_t i = 0; i < v.size(); ++i) {
            const char c = v[i];
            // A backslash that ends the text has nothing to escape and is kept as an ordinary
            // character.
            if (c == '\\' && i + 1 < v.size()) {
                value += v[++i];
            } else if (quoted && c == '"') {
                closed = true;
                break;
            } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
                break;
            } else {
                value += c;
            }
        }
        // A line whose quote never closes is skipped and leaves an earlier value standing.
        if (!closed) continue;
        std::optional<fs::path> p;
        // The six characters of "$HOME/" are cut with their slash, because appending an absolute
        // path would replace home_dir instead of extending it. A relative value leaves p empty,
        // which also clears what an earlier line gave.
        if (value == "$HOME") p = home_dir;
        else if (value.starts_with("$HOME/")) p = home_dir / value.substr(6);
        else if (value.starts_with('/')) p = fs::path(value);
        found = p;  // a later line wins, as it would when the file is sourced
    }
    return found;
}

fs::path videos() {
    const auto h = home();
    const fs::path home_dir = h ? *h : fs::path(".");
    std::optional<fs::path> named;
    {
        std::ifstream f(base("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
        if (f) {
            std::ostringstream text;
            text << f.rdbuf();
            named = user_dir_in(text.str(), "XDG_VIDEOS_DIR", home_dir);
        }
    }
    if (!named) named = absolute_var("XDG_VIDEOS_DIR");
    // A user folder set to HOME is how the user dirs say "none".
    if (named && named->lexically_normal() != home_dir.lexically_normal()) return *named;
    return home_dir / "Videos";
}

std::string tilde(const fs::path& path) {
    const auto h = home();
    if (h) {
        const std::string home_text = h->lexically_normal().string();
        const std::string p = path.string();
        std::string stem = home_text;
        // Without its final slash, HOME=/home/u/ matches both /home/u itself and /home/u/x, while
        // /home/user stays as it is.
        if (!stem.empty() && stem.back() == '/') stem.pop_back();
        if (p == stem) return "~";
        if (!stem.empty() && p.starts_with(stem + "/")) return "~" + p.substr(stem.size());
    }
    return path.string();
}

}  // namespace platform::dirs
