// SHA-256 digests (OpenSSL's libcrypto) as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The digest of some bytes.
std::string sha256_hex(std::string_view bytes);

// The digest of a whole open file, read from offset 0 with pread (the file
// position is left alone). Errors: the system's read error.
Result<std::string> sha256_fd(int fd);

}  // namespace util
