#include "project/project.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "project/draw_limits.h"
#include "project/json_file.h"
#include "project/new_project.h"

namespace project {

namespace fs = std::filesystem;

util::Result<model::Project> Package::load_project() const {
    auto project = TRY(read_json<model::Project>(project_path()));
    // A project no frame of which can be drawn in time is refused here, not
    // rendered for minutes later.
    if (auto ok = check_draw_limits(project); !ok)
        return util::fail(std::move(ok.error()).context("refusing " + project_path().string()));
    return project;
}

util::Status Package::save_project(const model::Project& project) const {
    const fs::path target = project_path();
    // Saving over a project.json that no longer loads would lose it for good:
    // keep it as project.json.bad (replacing an older copy) before writing.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !load_project()) {
        fs::path bad = target;
        bad += ".bad";
        if (::rename(target.c_str(), bad.c_str()) != 0) {
            return util::fail(util::os_error(errno).context("keeping the damaged " + target.string() + " as " +
                                                            bad.string()));
        }
    }
    return write_json(target, project);
}

util::Result<LoadedPackage> Package::load() const {
    LoadedPackage out;
    out.recording = TRY(load_recording());
    // The voice cache is read and written by exports: it must not lead out.
    TRY(resolve("cache"));
    auto project = load_project();
    if (project) {
        out.project = std::move(*project);
        // So must every voice-over take the edits name.
        for (const auto& vo : out.project.timeline.voiceovers) TRY(rec_file(vo.file));
        return out;
    }
    // A missing project.json is normal for a fresh package; anything else is
    // reported so the user learns that the saved edits could not be read.
    struct stat st;
    if (::lstat(project_path().c_str(), &st) == 0) out.project_error = std::move(project.error());
    out.project = new_project(name(), out.recording);
    return out;
}

util::Result<LoadedPackage> Package::load_saved() const {
    auto loaded = TRY(load());
    if (loaded.project_error) return util::fail(std::move(*loaded.project_error));
    return loaded;
}

}  // namespace project
