// A file being written beside its final place: created afresh under a name
// of its own ("<head>XXXXXX<tail>", six random letters and digits, O_EXCL so
// it is never another file or a link), then renamed over the target once it
// is whole. Two writers of one target never share a temporary file, and a
// reader of the target sees the old file or a new one, never part of one.
// A pending file that is dropped before it is renamed is removed; so are all
// pending files of the process when `remove_pending_files` runs from a signal
// handler.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace util {

class PendingFile {
public:
    // Creates the file, open for writing, with `mode` less the umask. Errors
    // are the operating system's, without context.
    static Result<PendingFile> create(const std::filesystem::path& head, std::string_view tail, mode_t mode);

    PendingFile(PendingFile&& o) noexcept;
    PendingFile& operator=(PendingFile&& o) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { discard(); }

    // The descriptor (open until `finish`) and the file's own name.
    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Sets the permission bits exactly, as the target's own (no umask).
    Status set_mode(mode_t mode);
    // Writes all bytes at the current position.
    Status write_all(std::string_view bytes);
    // Flushes the file's data to the disk and closes the descriptor; whatever
    // wrote the file through its name must have closed it by now.
    Status finish();
    // Renames the file over `target` (after `finish`); it is then no longer
    // pending. On failure it stays pending and is removed when dropped.
    Status rename_to(const std::filesystem::path& target);
    // Closes and removes the file now (also done when it is dropped).
    void discard();

private:
    PendingFile() = default;
    std::filesystem::path path_;
    int fd_ = -1;
    int slot_ = -1;  // its entry in the signal-time list, or -1
};

// Removes every pending file of the process. Only async-signal-safe calls:
// meant for a handler of SIGINT or SIGTERM that is about to end the process.
void remove_pending_files() noexcept;

}  // namespace util
