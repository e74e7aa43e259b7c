#include "project/json_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/env.h"
#include "util/pending_file.h"

namespace project {

namespace fs = std::filesystem;

fs::path temp_path_for(const fs::path& target) {
    std::string name = target.filename().string();
    auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return target.parent_path() / (stem + ".json.tmp");
}

util::Result<std::string> read_text(const fs::path& path) {
    const std::string context = "reading " + path.string();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return util::fail(util::os_error(errno).context(context));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return util::fail(util::os_error(err).context(context));
    }
    // A FIFO or device named like a JSON file must not block or stream forever.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return util::fail(util::Error("not a regular file").context(context));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxJsonFileBytes) {
        ::close(fd);
        return util::fail(util::Error("file too large").context(context));
    }
    // One spare byte, so that a file read whole ends on a read of 0 bytes
    // without growing (and copying) the buffer; no zero-filling either.
    std::string text;
    std::size_t got = 0;
    int err = 0;
    auto fill = [&](char* buf, std::size_t cap) {
        while (got < cap) {
            ssize_t n = ::read(fd, buf + got, cap - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (n == 0) return got;
            got += static_cast<std::size_t>(n);
        }
        return got;
    };
    std::size_t cap = static_cast<std::size_t>(st.st_size) + 1;
    while (true) {
        text.resize_and_overwrite(cap, fill);
        if (err != 0) {
            ::close(fd);
            return util::fail(util::os_error(err).context(context));
        }
        // Stopped short of the buffer: the end of the file. Else it grew
        // since fstat; read on up to the cap.
        if (got < cap || cap > kMaxJsonFileBytes) break;
        cap += 64 * 1024;
    }
    ::close(fd);
    text.resize(got);
    if (!util::is_utf8(text)) return util::fail(util::Error("stream did not contain valid UTF-8").context(context));
    return text;
}

util::Status write_text_atomic(const fs::path& target, std::string_view text, mode_t mode) {
    const fs::path tmp = temp_path_for(target);
    const std::string writing = "writing " + tmp.string();
    // Each write has a temporary file of its own ("project.json.tmp.Ab12Cd"),
    // so concurrent writers never remove or rename each other's file: the
    // last rename wins and a reader sees one whole file.
    fs::path head = tmp;
    head += ".";
    auto file = util::PendingFile::create(head, "", mode);
    if (!file) return util::fail(std::move(file.error()).context(writing));
    // A file that is replaced keeps its permissions; one asked to be private
    // (no group or other bits) stays private whatever the old file allowed.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode_t keep = st.st_mode & 07777;
        if ((mode & 077) == 0) keep &= ~mode_t(077);
        if (auto m = file->set_mode(keep); !m) return util::fail(std::move(m.error()).context(writing));
    }
    if (auto w = file->write_all(text); !w) return util::fail(std::move(w.error()).context(writing));
    if (auto f = file->finish(); !f) return util::fail(std::move(f.error()).context(writing));
    if (auto r = file->rename_to(target); !r) return util::fail(std::move(r.error()).context("saving " + target.string()));
    return {};
}

}  // namespace project
