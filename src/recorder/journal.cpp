/*
 * Writes a recording's state to disk as it happens, one JSON record per line, and rebuilds a
 * finished package from that file when the recorder was killed. On the writing side, create claims
 * and locks the file, append adds records, and remove or close ends the journal's use. On the
 * recovery side, the finisher set by install_recovery asks interrupted, then recover takes the
 * lock, merges the records through read_journal, cuts the movies and writes the package. The flock
 * on the file joins the two sides: held and recover probe it to tell a running recorder from a
 * dead one.
 */
#include "recorder/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "media/fragments.h"
#include "project/json_file.h"
#include "util/json_tuple.h"

template <>
struct util::json::Enum<recorder::input::MouseKind> {
    // In the order of the enum's values, Move 0 to Up 3; a kind added to the enum needs its name
    // at the same place.
    static constexpr std::array<std::string_view, 4> names = {"move", "drag", "down", "up"};
};

// This and the records below must stand before the first to_string_pretty or from_str that needs
// them: C++ wants a specialization declared before the use that would instantiate the general
// template.
template <>
struct util::json::Record<recorder::input::RawMouse> {
    using T = recorder::input::RawMouse;
    static constexpr std::string_view name = "RawMouse";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("t", &T::t), field("x", &T::x), field("y", &T::y),
                                                   field("cursor", &T::cursor), field("button", &T::button),
                                                   field("kind", &T::kind));
};

template <>
struct util::json::Record<recorder::input::RawKey> {
    using T = recorder::input::RawKey;
    static constexpr std::string_view name = "RawKey";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("key", &T::key), field("t", &T::t), field("code", &T::code),
                                                   field("down", &T::down), field("mods", &T::mods));
};

template <>
struct util::json::Record<recorder::input::BoundsSample> {
    using T = recorder::input::BoundsSample;
    static constexpr std::string_view name = "BoundsSample";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("t", &T::t), field("rect", &T::rect));
};

template <>
struct util::json::Record<recorder::input::InputLog> {
    using T = recorder::input::InputLog;
    static constexpr std::string_view name = "InputLog";
    static constexpr bool defaults = true;
    static constexpr auto fields =
        std::make_tuple(field("mouse", &T::mouse), field("keys", &T::keys), field("cursors", &T::cursors),
                        field("bounds", &T::bounds), field("keys_active", &T::keys_active));
};

template <>
struct util::json::Record<recorder::PackageFacts> {
    using T = recorder::PackageFacts;
    static constexpr std::string_view name = "PackageFacts";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("pauses", &T::pauses), field("fps", &T::fps), field("mic", &T::mic),
        field("system_audio", &T::system_audio), field("camera_style", &T::camera_style),
        field("app_name", &T::app_name), field("window", &T::window), field("bounds", &T::bounds),
        field("scale", &T::scale), field("width", &T::width), field("height", &T::height), field("kind", &T::kind));
};

template <>
struct util::json::Record<recorder::JournalEntry> {
    using T = recorder::JournalEntry;
    static constexpr std::string_view name = "JournalEntry";
    static constexpr bool defaults = true;
    // These names are the journal's format on disk. Renaming one cuts off recovery of journals
    // written under the old name.
    static constexpr auto fields =
        std::make_tuple(field("facts", &T::facts), field("t0", &T::t0), field("camera_t0", &T::camera_t0),
                        field("pauses", &T::pauses), field("log", &T::log));
};

namespace recorder {

namespace fs = std::filesystem;

namespace {

// The pretty form on one line: its line breaks only ever stand between tokens.
std::string one_line(const std::string& pretty) {
    std::string out;
    out.reserve(pretty.size());
    // A line break is dropped with the indent after it, so "{", a break, two spaces and "a" become
    // "{" directly followed by "a". Spaces elsewhere, also those inside strings, stay.
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        if (pretty[i] != '\n') {
            out.push_back(pretty[i]);
            continue;
        }
        while (i + 1 < pretty.size() && pretty[i + 1] == ' ') ++i;
    }
    return out;
}

template <typename T>
void append_all(std::vector<T>& to, std::vector<T>&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// The source is left with descriptor -1 and no mutex, so its destructor closes nothing and its
// append reports a closed journal. The mutex sits behind a pointer because a std::mutex itself
// can't be moved.
Journal::Journal(Journal&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), mu_(std::move(o.mu_)) {}
Journal& Journal::operator=(Journal&& o) noexcept {
    if (this != &o) {
        // Closing the old descriptor drops its lock but leaves its file on disk.
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
        mu_ = std::move(o.mu_);
    }
    return *this;
}
Journal::~Journal() {
    if (fd_ >= 0) ::close(fd_);  // the lock goes with it
}

util::Result<Journal> Journal::create(const project::Package& package, const PackageFacts& facts) {
    Journal j;
    j.path_ = package.rec(kJournalName);
    // O_EXCL makes the claim one step: of two recorders creating the same journal, one gets the
    // file and the other EEXIST. O_CLOEXEC keeps a program started from here from inheriting the
    // descriptor, which would keep the lock alive after the recorder's death.
    j.fd_ = ::open(j.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (j.fd_ < 0) {
        // Saved first, since the calls made by held can overwrite errno.
        const int err = errno;
        if (err == EEXIST) {
            if (held(package)) return util::failf("another recording is using {}", package.path().string());
            return util::failf("{} holds an interrupted recording: open it to finish that one first",
                               package.path().string());
        }
        return util::fail(util::os_error(err).context(fmt::format("creating {}", j.path_.string())));
    }
    // Needed before the step below: append and remove both give up without a mutex.
    j.mu_ = std::make_unique<std::mutex>();
    auto made = [&]() -> util::Status {
        if (::flock(j.fd_, LOCK_EX | LOCK_NB) != 0)
            return util::fail(util::os_error(errno).context(fmt::format("locking {}", j.path_.string())));
        JournalEntry head;
        head.facts = facts;
        return j.append(head);
    }();
    if (!made) {
        j.remove();  // ours: made just now
        return util::fail(made.error());
    }
    return j;
}

util::Status Journal::append(const JournalEntry& entry) {
    // The line break goes out with the record and marks it as whole; read_journal forgives a parse
    // failure only in a line without one.
    const std::string line = one_line(util::json::to_string_pretty(entry)) + "\n";
    if (!mu_) return util::fail("the journal is closed");
    std::lock_guard lock(*mu_);
    if (fd_ < 0) return util::fail("the journal is closed");
    std::size_t done = 0;
    // write may take less than asked: of 100 bytes it may accept 60, and the next turn sends the
    // 40 from offset 60. The mutex is held across all turns, so another thread's record can't land
    // in the middle.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return util::fail(util::os_error(errno).context(fmt::format("writing {}", path_.string())));
        done += std::size_t(n);
    }
    return {};
}

void Journal::remove() {
    if (!mu_) return;
    std::lock_guard lock(*mu_);
    if (fd_ < 0) return;
    // Removed while still locked, so no other recorder takes the name in between.
    std::error_code ec;
    fs::remove(path_, ec);
    ::close(fd_);
    // Marks the journal closed, so a later append fails and a second remove or close does nothing.
    fd_ = -1;
}

void Journal::close() {
    if (!mu_) return;
    std::lock_guard lock(*mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

util::Result<JournalState> read_journal(const fs::path& path) {
    const auto text = TRY(project::read_text(path));
    JournalState s;
    bool have_facts = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        // With 10 bytes and a break at 5, the first line is bytes 0 to 4 and the next starts at 6;
        // no break follows, so it runs to 10 and the start moves to 11, which ends the loop.
        if (last) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        auto entry = util::json::from_str<JournalEntry>(line);
        if (!entry) {
            // A bad line that does end in a break is no torn write, so it fails the whole read.
            if (last) break;  // torn by the crash
            return util::fail(util::Error(entry.error()).context(fmt::format("parsing {}", path.string())));
        }
        if (entry->facts) s.facts = std::move(*entry->facts), have_facts = true;
        // A later time replaces an earlier one; the recorder may log t0 twice, from its start
        // callback and from its once-a-second thread.
        if (entry->t0) s.t0 = entry->t0;
        if (entry->camera_t0) s.camera_t0 = entry->camera_t0;
        // Replaced, not appended: each such record carries the full list, and appending would
        // count pauses twice. The events below are only the new ones, so they are appended in file
        // order.
        if (entry->pauses) s.facts.pauses = std::move(*entry->pauses);
        append_all(s.log.mouse, std::move(entry->log.mouse));
        append_all(s.log.keys, std::move(entry->log.keys));
        append_all(s.log.cursors, std::move(entry->log.cursors));
        append_all(s.log.bounds, std::move(entry->log.bounds));
        s.log.keys_active = s.log.keys_active || entry->log.keys_active;
    }
    if (!have_facts) return util::failf("parsing {}: no recording facts", path.string());
    return s;
}

bool held(const project::Package& package) {
    // Locked, or still empty (its maker is about to lock it). Opened
    // without waiting: a FIFO put there would hold the open forever.
    const int fd = ::open(package.rec(kJournalName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The descriptor is a separate open of the file, so its lock request conflicts with the
    // recorder's even within one process. Only EWOULDBLOCK counts as running; after another lock
    // error the size decides. A shared lock gained here ends with the close.
    const bool running = (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
                         (::fstat(fd, &st) == 0 && st.st_size == 0);
    ::close(fd);
    return running;
}

bool interrupted(const project::Package& package) {
    std::error_code ec;
    // Also true while a recorder is still at work, since the lock isn't looked at; recover sorts
    // that out. Once meta.json exists, a leftover journal no longer matters.
    return fs::exists(package.rec(kJournalName), ec) && !fs::exists(package.rec("meta.json"), ec);
}

util::Status recover(const project::Package& package) {
    // recording/ must be the package's own folder: a link to elsewhere would
    // have the movie cut and the logs written there.
    TRY(package.resolve("recording"));
    const fs::path path = package.rec(kJournalName);
    // The running recorder holds the lock; a killed one no longer does.
    // Opened without waiting: a FIFO put there would hold the open forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return util::fail(util::os_error(errno).context(fmt::format("reading {}", path.string())));
    struct Closer {
        int fd;
        // Closes on every return, so the lock lasts through the whole recovery, including the
        // journal's removal, and a second recovery can't run alongside.
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return util::fail(util::os_error(errno).context(fmt::format("reading {}", path.string())));
    if (!S_ISREG(st.st_mode))
        return util::fail(util::Error("not a regular file").context(fmt::format("reading {}", path.string())));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return util::fail("the recording is still running");
        return util::fail(util::os_error(errno).context(fmt::format("locking {}", path.string())));
    }
    // Reads through a second open of the path; flock is advisory and doesn't stop it.
    auto state = TRY(read_journal(path));
    if (!state.t0) return util::fail("the recording was interrupted before its first frame");
    const auto& f = state.facts;
    // The facts come from a file, so they are checked before use; the isfinite tests matter
    // because NaN would pass the "<= 0" comparison.
    if (!std::isfinite(*state.t0) || !std::isfinite(f.scale) || f.scale <= 0 || f.fps == 0 || f.width == 0 ||
        f.height == 0)
        return util::failf("parsing {}: the recording's facts are out of range", path.string());

    const fs::path screen = TRY(package.rec_file("screen.mov"));
    // Cut before measuring, so the duration below covers only the fragments that are kept.
    const auto cut = TRY(media::cut_torn_fragment(screen));
    if (cut.fragments == 0) return util::fail("the recording was interrupted before its first frame");
    const double duration_ms = TRY(media::video_packets_ms(screen));

    // A camera movie without one whole fragment holds nothing: finishing must not name it.
    const fs::path camera = TRY(package.rec_file("camera.mov"));
    std::error_code ec;
    if (fs::exists(camera, ec)) {
        // An unreadable camera movie is removed too and doesn't fail the recovery; the screen
        // movie is what must survive.
        auto cam = media::cut_torn_fragment(camera);
        if (!cam || cam->fragments == 0) fs::remove(camera, ec);
    }
    TRY(write_package(package, state.facts, std::move(state.log), *state.t0, state.camera_t0, duration_ms));
    // Last, so a failure in any step above leaves the journal in place and recovery can be tried
    // again.
    fs::remove(path, ec);
    return {};
}

void install_recovery() {
    project::set_recording_finisher([](const project::Package& package) -> util::Status {
        // Success without touching anything, so packages that weren't interrupted open as usual.
        if (!interrupted(package)) return {};
        return util::with_context(recover(package), fmt::format("recovering {}", package.path().string()));
    });
}

}  // namespace recorder
