// The recording journal: a file in recording/ that a running recorder keeps
// so that a recording survives the recorder being killed. It starts with
// what package finishing needs to know, then gets the first frame's time,
// every change of the pauses and, each second, the input events logged since
// the last append. The recorder holds a lock on it while it runs; stopping
// removes it after the package's own files are written.
//
// A package with a journal and without meta.json was interrupted: recovery
// cuts the movies' torn last fragments and finishes the package with the
// movie's duration and what the journal holds.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "project/package.h"
#include "recorder/finish.h"
#include "recorder/input_log.h"
#include "util/error.h"

namespace recorder {

inline constexpr std::string_view kJournalName = "journal.jsonl";

// One appended record; absent parts did not change.
struct JournalEntry {
    std::optional<PackageFacts> facts;  // the first record only
    std::optional<double> t0;           // host seconds of the screen movie's first frame
    std::optional<double> camera_t0;    // of the camera movie's
    std::optional<std::vector<PauseSpan>> pauses;  // the whole list, when it changed
    input::InputLog log;                // events since the last append
};

class Journal {
public:
    // Creates recording/journal.jsonl with `facts` and locks it for this
    // process. Creating it is the claim on the package: it fails when a
    // journal is there already (another recorder's, or a killed one's) with
    // "another recording is using {package}" or "{package} holds an
    // interrupted recording: open it to finish that one first".
    static util::Result<Journal> create(const project::Package& package, const PackageFacts& facts);
    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    ~Journal();

    // Appends one record (one line). Safe from any thread.
    util::Status append(const JournalEntry& entry);
    // Deletes the journal: the package's own files now say everything.
    void remove();
    // Lets go of the journal (and its lock) and leaves the file where it is.
    void close();

    const std::filesystem::path& path() const { return path_; }

private:
    Journal() = default;
    std::filesystem::path path_;
    int fd_ = -1;
    std::unique_ptr<std::mutex> mu_;
};

// What a journal holds, records merged in order. A last line cut short by a
// crash is ignored.
struct JournalState {
    PackageFacts facts;
    std::optional<double> t0, camera_t0;
    input::InputLog log;
};
util::Result<JournalState> read_journal(const std::filesystem::path& path);

// Whether the package was interrupted: a journal and no meta.json.
bool interrupted(const project::Package& package);

// Whether a recorder runs into the package now: it holds the journal's
// lock, or the journal is still empty (its maker is about to lock it).
bool held(const project::Package& package);

// Finishes an interrupted package (see above) and removes its journal.
// Fails with "the recording is still running" while its recorder holds the
// journal, and with "the recording was interrupted before its first frame"
// when there is nothing to keep.
util::Status recover(const project::Package& package);

// Installs the package finisher (project::set_recording_finisher) that
// recovers an interrupted package, with the context "recovering <package>",
// whenever one is opened. The program calls it once at start-up.
void install_recovery();

}  // namespace recorder
