/*
 * Lists the recording packages in a folder for display, sorted by modification time.
 * scan_projects() accepts a package if its meta.json can be read or, failing that, if its journal
 * shows an interrupted recording. The helpers supply its time and the length after edits; a
 * package that fits neither case is passed over.
 */
#include "app/home/library.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "engine/timemap.h"
#include "project/json_file.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/path_names.h"
#include "project/recording.h"
#include "recorder/journal.h"

namespace app::home {

namespace fs = std::filesystem;

std::optional<FileTime> modification_time(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return std::nullopt;
    // Nanoseconds outside 0..999'999'999 make the time count as unknown, so callers get only
    // well-formed values.
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec > 999'999'999) return std::nullopt;
    return FileTime{int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

namespace {

double edited_length(const fs::path& package, const project::recording::RecordingMeta& meta) {
    auto saved = project::Package(package).load_project();
    project::recording::Recording recording;
    recording.meta = meta;
    // Without a saved project that loads, the length is that of a new project made from the same
    // metadata.
    const project::model::Project p = saved ? std::move(*saved) : project::new_project("", recording);
    return engine::timemap::for_project(p, meta.duration_ms).playback_len();
}

// A journal without meta.json that no recorder runs into any more.
bool interrupted(const fs::path& package) {
    const project::Package p(package);
    return recorder::interrupted(p) && !recorder::held(p);
}

}  // namespace

std::vector<ProjectEntry> scan_projects(const fs::path& dir) {
    std::vector<ProjectEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // An error part-way ends the scan but keeps the entries found so far.
        if (ec) break;
        const fs::path path = dir / it->path().filename();
        // The text after the last dot of the name, compared byte for byte.
        const auto ext = project::file_extension(path);
        if (!ext || *ext != "vellamor") continue;
        auto meta = project::read_json<project::recording::RecordingMeta>(path / "recording" / "meta.json");
        // The journal is looked at only when the metadata cannot be read.
        const bool cut_short = !meta && interrupted(path);
        if (!meta && !cut_short) continue;
        ProjectEntry e;
        e.interrupted = cut_short;
        e.path = path;
        e.name = project::utf8_lossy(project::file_stem(path).value_or(std::string()));
        // Saving edits touches project.json, so its time comes first. Without it the package's own
        // time is used, for a link that of the link itself, and failing both a default FileTime.
        auto when = modification_time(path / "project.json", true);
        if (!when) when = modification_time(path, false);
        e.modified = when.value_or(FileTime{});
        e.duration_ms = meta ? meta->duration_ms : 0;
        // An interrupted recording has no known duration, so length_ms is left at its default.
        if (meta) e.length_ms = edited_length(path, *meta);
        out.push_back(std::move(e));
    }
    // Stable, so packages with equal times keep the order the directory gave them.
    std::stable_sort(out.begin(), out.end(),
                     [](const ProjectEntry& a, const ProjectEntry& b) { return later(a.modified, b.modified); });
    return out;
}

}  // namespace app::home
