/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. Both entry points take a context from
 * `new_ctx`, feed it the bytes, in one piece or in blocks of up to 1 MiB, and let `finish` write
 * the digest as text. The unique_ptr frees the context on every return.
 */
#include "util/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace util {

namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

Ctx new_ctx() {
    Ctx c(EVP_MD_CTX_new());
    // A context that fails to initialise is dropped, so callers test one null pointer for both
    // failures.
    if (c && EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1) c.reset();
    return c;
}

std::string finish(EVP_MD_CTX* c) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, md.data(), &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        // High nibble first: 0xAF gives "af", and the 32 digest bytes give 64 characters.
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Ctx c = new_ctx();
    if (!c) return {};
    EVP_DigestUpdate(c.get(), bytes.data(), bytes.size());
    return finish(c.get());
}

Result<std::string> sha256_fd(int fd) {
    Ctx c = new_ctx();
    if (!c) return fail("SHA-256 is not available");
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    off_t off = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.get(), 1 << 20, off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(c.get(), buf.get(), static_cast<size_t>(n));
        // pread doesn't move the file position, so the offset advances by what was really read; a
        // short read just continues from there.
        off += n;
    }
    return finish(c.get());
}

}  // namespace util
