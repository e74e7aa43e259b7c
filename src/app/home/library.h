// The project library: the packages of the projects folder, newest first.
// The shell scans the folder at start-up and whenever its content may have
// changed (a recording saved, a project closed, a video imported) and keeps
// the list until the next scan; nothing watches the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::home {

// A file time: whole seconds and nanoseconds since the Unix epoch.
struct FileTime {
    int64_t sec = 0;
    int64_t nsec = 0;  // 0..999,999,999
    bool operator==(const FileTime&) const = default;
};

// Whether a is later than b (seconds, then nanoseconds).
inline bool later(const FileTime& a, const FileTime& b) { return a.sec > b.sec || (a.sec == b.sec && a.nsec > b.nsec); }

// The modification time of a path (following links when asked); none when
// its metadata cannot be read or the stored time is not a valid timestamp.
std::optional<FileTime> modification_time(const std::filesystem::path& path, bool follow_links);

// One package of the library.
struct ProjectEntry {
    std::filesystem::path path;  // the scanned folder joined with the entry's name
    std::string name;            // the file stem as UTF-8 (invalid bytes as U+FFFD); empty without a stem
    FileTime modified;           // project.json's time, else the entry's own, else the epoch
    double duration_ms = 0;      // recording/meta.json's "duration_ms" (0 when absent)
    // The edited length, as an export of the saved project would be (the
    // first project of the recording when project.json is missing or does
    // not load): the kept, sped-up slices with the cards and end credit.
    double length_ms = 0;
    // A recording whose recorder was killed (a crash, a power loss): its
    // journal is there but no meta.json yet. Opening it finishes it.
    bool interrupted = false;
};

// How the library names an interrupted recording's state.
inline constexpr const char* kInterrupted = "Interrupted recording";

// The packages (names ending in ".vellamor", folder, file or link alike)
// of `dir` whose recording/meta.json reads, and the interrupted ones (a
// recording journal that no running recorder holds, and no meta.json),
// newest first; equal times keep the listing's order. Never fails: problems only leave entries out, and a
// folder that cannot be listed gives an empty list. Main thread (it reads
// two small files per package).
std::vector<ProjectEntry> scan_projects(const std::filesystem::path& dir);

}  // namespace app::home
