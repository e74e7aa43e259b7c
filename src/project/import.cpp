#include "project/import.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "media/audio.h"
#include "media/reader.h"
#include "project/json_file.h"
#include "project/new_project.h"
#include "project/package.h"
#include "project/path_names.h"
#include "util/env.h"

namespace project {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The folders from `folder` upwards that do not exist yet, deepest first:
// what claiming a package there will create besides the package itself.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> out;
    for (fs::path p = folder; !p.empty() && !entry_exists(p); p = p.parent_path()) {
        out.push_back(p);
        if (p == p.parent_path()) break;
    }
    return out;
}

// Undoes a failed import: removes the package (once claimed) and the folders
// made for it, on every way out of import_video but success.
class Cleanup {
public:
    explicit Cleanup(std::vector<fs::path> created_parents) : parents_(std::move(created_parents)) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup() {
        if (done_) return;
        std::error_code ec;
        if (!package_.empty()) fs::remove_all(package_, ec);
        // Only folders this import created, and only while empty: anything
        // another process put there meanwhile stays.
        for (const fs::path& p : parents_) {
            if (::rmdir(p.c_str()) != 0) break;
        }
    }
    void claimed(fs::path package) { package_ = std::move(package); }
    void succeeded() { done_ = true; }

private:
    fs::path package_;
    std::vector<fs::path> parents_;
    bool done_ = false;
};

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

struct MovieInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
    double duration_ms = 0;
};

util::Result<MovieInfo> probe(const fs::path& source) {
    auto reader = media::VideoReader::open(source);
    if (!reader) return util::fail(std::move(reader.error()).context("reading " + source.string()));
    return MovieInfo{reader->width, reader->height, reader->fps, reader->duration_ms};
}

}  // namespace

util::Result<fs::path> import_video(const fs::path& source, const fs::path& folder) {
    const MovieInfo movie = TRY(probe(source));
    if (movie.width == 0 || movie.height == 0 || !(movie.duration_ms > 1.0)) {
        return util::fail("that file has no video track");
    }

    std::string base;
    if (auto stem = file_stem(source)) base = utf8_lossy(*stem);
    if (base.empty()) base = "Imported";

    Cleanup cleanup(missing_folders(folder));
    // Claiming is the mkdir itself: two imports of equal names get two folders.
    const fs::path package = TRY(claim_package_dir(folder, base, "-"));
    cleanup.claimed(package);
    const Package pkg(package);

    if (::mkdir((package / "recording").c_str(), 0777) != 0) return util::fail(util::os_error(errno));

    std::string ext = "mov";
    if (auto e = file_extension(source); e && util::is_utf8(*e)) ext = ascii_lower(*e);
    const std::string movie_name = "screen." + ext;
    const fs::path target = pkg.rec(movie_name);
    // A link costs nothing and keeps one copy of a large movie; the source is
    // followed when it is a symbolic link, so the package never holds one.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        TRY(copy_regular_file(source, target));
    }

    recording::Recording rec;
    recording::RecordingMeta& meta = rec.meta;
    meta.version = 1;
    meta.kind = recording::SourceKind::Display;
    meta.duration_ms = movie.duration_ms;
    meta.screen = recording::VideoTrack{movie_name, movie.width, movie.height, movie.fps, 0};
    meta.scale = movie.height >= 1201 ? 1.0 : 2.0;
    meta.bounds = {0, 0, 0, 0};
    auto tracks = media::audio_track_count(source);
    if (tracks && *tracks > 0) meta.system_audio = recording::AudioTrack{movie_name, 0};
    meta.created_ms = now_unix_ms();
    TRY(write_json(pkg.rec("meta.json"), meta));

    TRY(pkg.save_project(new_project_unique_id(pkg.name(), rec)));
    cleanup.succeeded();
    return package;
}

}  // namespace project
