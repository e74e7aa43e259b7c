/*
 * Stores styles as JSON files in a folder, lists them, and tracks which one is the default through
 * a small marker file. Saving turns the typed text into a file name, brings a package-relative
 * background image into the preset folder, and writes the JSON last. The marker holds only a name,
 * so it is checked again whenever it is read: default_name_in ignores one whose preset file is
 * gone, and both default_style and delete_preset rely on that. No state is kept in memory between
 * calls except the locale used for lower-casing.
 */
#include "project/presets.h"

#include <algorithm>
#include <cerrno>
#include <locale.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "util/unicode.h"
#include "project/json_file.h"
#include "project/package.h"
#include "platform/dirs.h"
#include "project/path_names.h"
#include "util/env.h"
#include "util/utf8.h"

namespace project::presets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultMark = ".default";
constexpr std::string_view kBadName = "preset names can't be empty or start with a dot";

// Lower case by the Unicode character tables (the C library's UTF-8 locale
// carries them), with the one mapping to two characters that the tables
// cannot give: capital I with dot above becomes "i" and a combining dot.
std::string unicode_lower(std::string_view text) {
    // Created on the first call and kept for the life of the process. If the system has no such
    // locale, only A to Z are lowered and other characters pass unchanged.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = util::unicode::next_scalar(text, pos);
        if (c == 0x130) {
            out += "i\xCC\x87";
        } else if (utf8 != locale_t(0)) {
            util::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8)));
        } else {
            util::append_utf8(out, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    return out;
}

// A name that sanitize can give: what may be joined under the presets folder.
bool is_preset_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

util::Status create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    return {};
}

// The package-relative image at `image`, resolved, when it really lies inside
// the package: a relative path without "..", which after following every link
// still names a place below the package folder.
util::Result<fs::path> image_inside_package(const fs::path& package, const std::string& image) {
    const auto refused = [&] {
        return util::failf("the background image \"{}\" does not lie inside the project package {}", image,
                           package.string());
    };
    if (!is_contained_relative(image)) return refused();
    std::error_code ec;
    // Both sides are resolved before they are compared, since the package itself may be reached
    // through a link. canonical also fails for a missing image, which gives the system's error.
    const fs::path root = fs::canonical(package, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    const fs::path source = fs::canonical(package / image, ec);
    if (ec) return util::fail(util::os_error(ec.value()));
    // With root "/v/a.vellamor", a source of "/v/b/x.png" gives "../b/x.png" and is refused; "."
    // would be the package folder itself. The resolved path is returned, so the copy reads the
    // file that was checked.
    const fs::path rel = source.lexically_relative(root);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return refused();
    return source;
}

}  // namespace

fs::path dir() { return platform::dirs::config() / "presets"; }

std::vector<Preset> list_in(const fs::path& folder) {
    std::vector<Preset> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        // No extension compares unequal to "json", so the default mark and a file named just
        // ".json" are skipped along with the assets folder.
        if (file_extension(p) != "json") continue;
        out.push_back(Preset{utf8_lossy(file_stem(p).value_or(std::string())), p});
    }
    std::vector<std::pair<std::string, Preset>> keyed;
    keyed.reserve(out.size());
    // The key is worked out once per entry instead of at each comparison. std::move is only a cast
    // here; the entry is moved inside emplace_back, after its name has been read.
    for (auto& p : out) keyed.emplace_back(unicode_lower(p.name), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out.clear();
    for (auto& [key, p] : keyed) out.push_back(std::move(p));
    return out;
}

std::string sanitize(std::string_view typed) {
    // Trimming comes before the replacement, so " a/b " gives "a-b". An empty result or a leading
    // dot is not rejected here; save_in does that.
    std::string name(util::unicode::trim(typed));
    for (char& c : name) {
        if (c == '/' || c == ':' || c == '\\') c = '-';
    }
    return name;
}

util::Result<Preset> save_in(const fs::path& folder, std::string_view typed, const model::Style& style,
                             const std::optional<fs::path>& package) {
    const std::string name = sanitize(typed);
    // Checked before any folder is created, so a refused name leaves nothing on disk. The
    // leading-dot rule also keeps presets apart from the default mark.
    if (name.empty() || name.front() == '.') return util::fail(std::string(kBadName));
    TRY(create_folder(folder));

    // The image path is rewritten in this copy only; the caller's style keeps pointing into its
    // package.
    model::Style copy = style;
    if (auto* image = std::get_if<model::Background::Image>(&copy.background.v);
        image && package && !image->path.starts_with('/')) {
        const fs::path source = TRY(image_inside_package(*package, image->path));
        // Used when the resolved file has no extension or one that is not UTF-8, as the target
        // path becomes a string in the JSON. The extension comes from the file a link leads to,
        // not from the link's name.
        std::string ext = "png";
        if (auto e = file_extension(source); e && util::is_utf8(*e)) ext = *e;
        const fs::path assets = folder / "assets";
        TRY(create_folder(assets));
        const fs::path target = assets / (name + "." + ext);
        // The image is copied before the JSON is written, so a failed copy leaves an existing
        // preset's JSON as it was.
        TRY(copy_regular_file(source, target));
        image->path = target.string();
    }

    const fs::path path = folder / (name + ".json");
    TRY(write_json(path, copy));
    return Preset{name, path};
}

util::Status delete_preset(const Preset& preset) {
    fs::path folder = preset.path.parent_path();
    if (folder.empty()) folder = ".";
    // Must run before the preset file is removed: default_name_in returns none once the JSON is
    // gone, and the mark would then stay behind.
    if (default_name_in(folder) == preset.name) ::unlink((folder / kDefaultMark).c_str());
    if (::unlink(preset.path.c_str()) != 0) return util::fail(util::os_error(errno));
    return {};
}

util::Status set_default_in(const fs::path& folder, const std::optional<std::string>& name) {
    TRY(create_folder(folder));
    const fs::path mark = folder / kDefaultMark;
    if (!name) {
        ::unlink(mark.c_str());
        return {};
    }
    // With O_NOFOLLOW, a link in the mark's place makes the open fail instead of truncating the
    // file it points to.
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return util::fail(util::os_error(errno));
    // write may take only part of the bytes, so the loop continues from what was written; an
    // interrupted call is retried.
    for (size_t done = 0; done < name->size();) {
        const ssize_t n = ::write(fd, name->data() + done, name->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            const int err = errno;
            ::close(fd);
            return util::fail(util::os_error(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return util::fail(util::os_error(errno));
    return {};
}

std::optional<std::string> default_name_in(const fs::path& folder) {
    const fs::path mark = folder / kDefaultMark;
    const int fd = ::open(mark.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A name is short; a mark larger than this is not one of ours.
    std::string text(4096, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A full buffer means the mark holds 4096 bytes or more and may have been cut off, so it is
    // not used as a name.
    if (got == text.size()) return std::nullopt;
    text.resize(got);
    if (!util::is_utf8(text)) return std::nullopt;
    const std::string name(util::unicode::trim(text));
    // Checked before the name is joined to the folder: a mark holding "../x" contains a slash and
    // counts as no default.
    if (!is_preset_name(name)) return std::nullopt;
    struct stat st;
    if (::stat((folder / (name + ".json")).c_str(), &st) != 0) return std::nullopt;
    return name;
}

std::optional<model::Style> default_style() {
    const fs::path folder = dir();
    const auto name = default_name_in(folder);
    if (!name) return std::nullopt;
    auto style = read_json<model::Style>(folder / (*name + ".json"));
    if (!style) return std::nullopt;
    return std::move(*style);
}

void apply(model::Style& project_style, const model::Style& preset_style) {
    // Both values are taken out before the assignment below, which overwrites the whole style.
    const util::geom::Rect crop = project_style.crop;
    const util::geom::Vec2 position = project_style.camera.position;
    project_style = preset_style;
    project_style.crop = crop;
    project_style.camera.position = position;
}

}  // namespace project::presets
