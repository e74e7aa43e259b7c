/*
 * Creates files under fresh names, fills them, and then either renames them into place or unlinks
 * them. The usual order is create, write_all, finish, rename_to: finish syncs and closes the
 * descriptor, so writes must come before it, and rename_to does no syncing itself. A process-wide
 * slot table mirrors the pending names so that remove_pending_files can unlink them without access
 * to the objects.
 */
#include "util/pending_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

namespace fs = std::filesystem;

namespace {

// The names a signal handler may have to remove. A slot is claimed (1) while
// its name is copied in and live (2) while the file is pending; the handler
// only reads live slots, so it never sees half a name.
constexpr int kSlots = 32;
constexpr std::size_t kMaxName = 4096;
struct Slot {
    std::atomic<int> state{0};
    char name[kMaxName];
};
Slot g_slots[kSlots];

int claim_slot(const fs::path& path) {
    const std::string& s = path.native();
    // The terminating zero must fit too, so the longest name accepted is 4095 bytes.
    if (s.size() >= kMaxName) return -1;
    for (int i = 0; i < kSlots; ++i) {
        // Reset on each pass, because a failed exchange overwrites `expected` with the state it
        // found.
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].name, s.c_str(), s.size() + 1);
            // Stored after the copy: whoever reads 2 also sees the complete name.
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more pending files than slots: this one is only removed on the normal paths
}

void release_slot(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0);
}

// Six characters that make the name unpredictable; a clash is caught by O_EXCL.
std::string random_part() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    // With GRND_NONBLOCK the call fails instead of waiting for the entropy pool; the clock,
    // process id and counter then supply the seed, the counter separating calls within one clock
    // tick.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static std::atomic<uint64_t> counter{0};
        uint64_t v = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (uint64_t(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
        for (auto& b : bytes) {
            v = v * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(v >> 56);
        }
    }
    std::string out(6, 'x');
    for (std::size_t i = 0; i < 6; ++i) out[i] = kChars[bytes[i] % 62];
    return out;
}

}  // namespace

Result<PendingFile> PendingFile::create(const fs::path& head, std::string_view tail, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = head;
        name += random_part();
        name += std::string(tail);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            // Only a name clash is worth another try with new characters; other errors end the
            // attempt at once.
            if (errno == EEXIST) continue;
            return fail(os_error(errno));
        }
        PendingFile f;
        f.path_ = std::move(name);
        f.fd_ = fd;
        // May be -1, which release_slot ignores.
        f.slot_ = claim_slot(f.path_);
        return f;
    }
    return fail(os_error(EEXIST));
}

PendingFile::PendingFile(PendingFile&& o) noexcept
    : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), slot_(std::exchange(o.slot_, -1)) {
    // A moved-from path has an unspecified value, and a non-empty one would let discard() on the
    // source unlink the file now owned here.
    o.path_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
    if (this != &o) {
        // Drops the file held so far, whose descriptor and slot would otherwise leak.
        discard();
        path_ = std::move(o.path_);
        o.path_.clear();
        fd_ = std::exchange(o.fd_, -1);
        slot_ = std::exchange(o.slot_, -1);
    }
    return *this;
}

Status PendingFile::set_mode(mode_t mode) {
    // Unlike the mode given to open(), this is not narrowed by the umask. The mask strips file
    // type bits: 0100644 becomes 0644.
    if (::fchmod(fd_, mode & 07777) != 0) return fail(os_error(errno));
    return {};
}

Status PendingFile::write_all(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        // A write may take only part of the data; the next pass continues after it.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status PendingFile::finish() {
    if (fd_ < 0) return fail(os_error(EBADF));
    // Cleared first, so that discard() cannot close the same descriptor again, whatever happens
    // below.
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
        // close() may overwrite errno, so the fsync error is saved.
        const int err = errno;
        ::close(fd);
        return fail(os_error(err));
    }
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

Status PendingFile::rename_to(const fs::path& target) {
    if (path_.empty()) return fail(os_error(ENOENT));
    // On failure the path and slot are kept, so discard() can still remove the file.
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error(errno));
    // Released after the rename, so a signal arriving earlier still finds the name.
    release_slot(std::exchange(slot_, -1));
    path_.clear();
    return {};
}

// Each field is reset as it is handled, so repeated calls do nothing more.
void PendingFile::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    release_slot(std::exchange(slot_, -1));
}

// Uses just atomic loads and unlink(), with no locks or allocation, because it may run inside a
// signal handler.
void remove_pending_files() noexcept {
    for (auto& s : g_slots)
        if (s.state.load() == 2) ::unlink(s.name);
}

}  // namespace util
