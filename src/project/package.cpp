/*
 * Turns names into paths inside a project package, loads a recording from one, and creates
 * packages and copies files into them. Names that come from data go through rec_file or
 * cursor_file to resolve_inside, which tests the name and then where links really lead.
 * load_recording runs the registered finisher, reads meta.json, tests the files it names and then
 * reads the logs, stopping at the first error. New packages come from claim_package_dir, where
 * making the folder is what reserves the name.
 */
#include "project/package.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "project/json_file.h"
#include "platform/dirs.h"
#include "project/path_names.h"
#include "util/env.h"

namespace project {

namespace fs = std::filesystem;

namespace {

// `where` is the JSON file that holds the refused name, so the message points at the place to
// correct.
util::Error refused_name(std::string_view name, const fs::path& where) {
    return util::Error(fmt::format("refusing file name {} in {}: only a path inside the package is allowed",
                                   util::json::debug_quote(name), where.string()));
}

util::Error name_refused(std::string_view name) {
    return util::Error(fmt::format("refusing file name {}: only a path inside the package is allowed",
                                   util::json::debug_quote(name)));
}

// The names that meta.json gives for the movies and sound (empty = none given).
util::Status check_meta_names(const recording::RecordingMeta& m, const fs::path& meta_path) {
    auto check = [&](const std::string& name) -> util::Status {
        if (!name.empty() && !is_contained_relative(name)) return util::fail(refused_name(name, meta_path));
        return {};
    };
    TRY(check(m.screen.file));
    if (m.camera) TRY(check(m.camera->file));
    if (m.mic) TRY(check(m.mic->file));
    if (m.system_audio) TRY(check(m.system_audio->file));
    return {};
}

// A log that is absent (or whose folder cannot be searched) is an empty list.
template <typename T>
util::Status read_log(const fs::path& path, std::vector<T>& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        out.clear();
        return {};
    }
    // Only absence is forgiven: a log that is there but cannot be read or parsed fails the load.
    out = TRY(read_json<std::vector<T>>(path));
    return {};
}

// Changes A to Z only, whatever the locale, so the bytes of other UTF-8 characters stay intact.
std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

namespace {
// Atomic, so it can be set while another thread loads a recording; null means there is nothing to
// run.
std::atomic<RecordingFinisher> recording_finisher{nullptr};
}  // namespace

void set_recording_finisher(RecordingFinisher finisher) { recording_finisher = finisher; }

// Tests the name first, then the real location of the part that exists. If "recording" is a link
// to /srv/x, then "recording/a.mov" resolves below /srv/x, its path relative to the root starts
// with "..", and it is refused.
util::Result<fs::path> resolve_inside(const fs::path& root, const fs::path& relative) {
    if (!is_contained_relative(relative.native())) return util::fail(name_refused(relative.native()));
    const fs::path joined = root / relative;
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    // A folder that does not resolve holds nothing that could be read or
    // written through it.
    if (ec) return joined;
    // The deepest entry of the path that exists (links on the way followed by
    // the lookup itself); what lies below it does not exist yet.
    fs::path deepest = root;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        struct stat st;
        // lstat counts a dangling link as existing, so canonical fails on it below and the path is
        // refused instead of being taken for a file yet to be made.
        if (::lstat((deepest / part).c_str(), &st) != 0) break;
        deepest /= part;
    }
    const fs::path real = fs::canonical(deepest, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context("reading " + joined.string()));
    // Compared part by part, not as text: beside a root /p/A, the path /p/AB gives "../AB" and is
    // refused, though it starts with the same letters. The root itself gives "." and passes.
    const fs::path rel = real.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..")
        return util::failf("refusing {}: it leads out of the project package", joined.string());
    // The caller gets the path as asked for, below `root`, not the resolved one.
    return joined;
}

util::Result<fs::path> Package::resolve(const fs::path& relative) const { return resolve_inside(path_, relative); }

util::Result<fs::path> Package::rec_file(std::string_view name) const {
    // Tested before joining, because joining an absolute path would drop "recording" from the
    // front, and so that the error quotes the name as it was given.
    if (!is_contained_relative(name)) return util::fail(name_refused(name));
    return resolve(fs::path("recording") / name);
}

util::Result<fs::path> Package::cursor_file(std::string_view name) const {
    if (!is_contained_relative(name)) return util::fail(name_refused(name));
    return resolve(fs::path("recording") / "cursors" / name);
}

std::string Package::name() const { return utf8_lossy(file_stem(path_).value_or(std::string())); }

util::Result<recording::Recording> Package::load_recording() const {
    // Runs before anything is read, so that the reads below see whatever it changed in the
    // package; its error ends the load.
    if (const RecordingFinisher finish = recording_finisher.load()) TRY(finish(*this));
    recording::Recording r;
    const fs::path meta_path = TRY(rec_file("meta.json"));
    r.meta = TRY(read_json<recording::RecordingMeta>(meta_path));
    TRY(check_meta_names(r.meta, meta_path));
    // No file the recording names may lead out of the package through a link:
    // a package from elsewhere must not pull the recipient's files into a video.
    for (const std::string* name : {&r.meta.screen.file, r.meta.camera ? &r.meta.camera->file : nullptr,
                                    r.meta.mic ? &r.meta.mic->file : nullptr,
                                    r.meta.system_audio ? &r.meta.system_audio->file : nullptr})
        if (name && !name->empty()) TRY(rec_file(*name));
    TRY(read_log(TRY(rec_file("mouse.json")), r.mouse));
    TRY(read_log(TRY(rec_file("keys.json")), r.keys));
    const fs::path cursors_path = TRY(rec_file("cursors.json"));
    TRY(read_log(cursors_path, r.cursors));
    for (const auto& c : r.cursors) {
        // The name is tested here first so that the error names cursors.json; cursor_file then
        // tests where links lead.
        if (c.file && !is_contained_relative(*c.file)) return util::fail(refused_name(*c.file, cursors_path));
        if (c.file) TRY(cursor_file(*c.file));
    }
    TRY(read_log(TRY(rec_file("transcript.json")), r.words));
    return r;
}

// Returns a path relative to the package, which stays valid when the package is moved. "Photo.PNG"
// with prefix "bg" becomes "assets/bg-<milliseconds>.png"; an extension that is missing or not
// UTF-8 becomes "bin".
util::Result<std::string> Package::import_asset(const fs::path& source, std::string_view prefix) const {
    std::string ext = "bin";
    if (auto e = file_extension(source); e && util::is_utf8(*e)) ext = ascii_lower(*e);

    const fs::path assets = path_ / "assets";
    std::error_code ec;
    fs::create_directories(assets, ec);
    if (ec) return util::fail(util::os_error(ec.value()));

    const std::string name = fmt::format("{}-{}.{}", prefix, now_unix_ms(), ext);
    TRY(copy_regular_file(source, assets / name));
    return "assets/" + name;
}

fs::path projects_dir() { return platform::dirs::videos() / "Vellamor"; }

util::Result<fs::path> claim_package_dir(const fs::path& folder, std::string_view base, std::string_view separator) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return util::fail(util::os_error(ec.value()).context("creating " + folder.string()));
    // mkdir either creates the folder or reports it taken (any entry, a
    // dangling link included), so a name is never handed out twice.
    for (uint64_t counter = 1; counter < 1000000; ++counter) {
        // The first try has no number: base "Demo" with separator "-" gives "Demo.vellamor", then
        // "Demo-2.vellamor", "Demo-3.vellamor" and so on.
        const std::string name = counter == 1 ? fmt::format("{}.{}", base, kPackageExtension)
                                              : fmt::format("{}{}{}.{}", base, separator, counter, kPackageExtension);
        const fs::path candidate = folder / name;
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // Only a taken name is worth another number; a full disk or a missing permission would
        // fail the same way each time.
        if (errno != EEXIST) return util::fail(util::os_error(errno).context("creating " + candidate.string()));
    }
    return util::failf("no free package name for \"{}\" in {}", base, folder.string());
}

// The folder already exists when this returns, since finding the name and claiming it are one
// step.
util::Result<fs::path> new_package_path(const fs::path& folder, std::string_view stamp) {
    return claim_package_dir(folder, fmt::format("Recording {}", stamp), " ");
}

util::Status copy_regular_file(const fs::path& source, const fs::path& target) {
    const std::string context = "copying " + source.string();
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return util::fail(util::os_error(errno).context(context));
    struct stat st;
    // Asks about the opened descriptor, not the path, so the answer holds for the very file that
    // is read below.
    if (::fstat(in, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(in);
        return util::fail(util::os_error(err).context(context));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        return util::fail(util::Error("not a regular file").context(context));
    }
    // An existing target is emptied and overwritten, but a link in its place makes the open fail,
    // so the copy never lands in the file a link points to.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return util::fail(util::os_error(err).context(context));
    }
    std::vector<char> buf(1 << 20);
    util::Status status;
    while (status) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            status = util::fail(util::os_error(errno).context(context));
            break;
        }
        if (n == 0) break;
        // write may take less than it was given: of 1,048,576 bytes it might take 1,000,000, and
        // the next round writes the other 48,576.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                status = util::fail(util::os_error(errno).context(context));
                // Leaves the inner loop only; the failed status then ends the outer one.
                break;
            }
            done += w;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (::close(out) != 0 && status) status = util::fail(util::os_error(errno).context(context));
    return status;
}

int64_t now_unix_ms() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, so callers never see a negative time.
    return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace project
