/*
 * Builds and prints error chains held as a vector of texts, outermost at the front and root cause
 * at the back. The readers accept an empty chain, and context puts its new text at the front.
 */
#include "util/error.h"

#include <cstring>

namespace util {

namespace {
// message and root return references, so an empty chain needs a string that outlives the call.
const std::string kEmpty;

// Indents continuation lines of a multi-line message under its first line.
std::string indent_lines(const std::string& text, std::size_t indent) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
    return out;
}
}  // namespace

const std::string& Error::message() const { return chain_.empty() ? kEmpty : chain_.front(); }

const std::string& Error::root() const { return chain_.empty() ? kEmpty : chain_.back(); }

std::vector<std::string> Error::causes() const {
    if (chain_.size() <= 1) return {};
    return {chain_.begin() + 1, chain_.end()};
}

Error Error::context(std::string text) && {
    chain_.insert(chain_.begin(), std::move(text));
    return std::move(*this);
}

// Works on a copy, so the original error keeps its chain.
Error Error::context(std::string text) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(text));
}

std::string Error::joined() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

std::string Error::report() const {
    std::string out = "Error: " + message() + "\n";
    auto rest = causes();
    if (rest.empty()) return out;
    out += "\nCaused by:\n";
    if (rest.size() == 1) {
        out += "    " + indent_lines(rest[0], 4) + "\n";
        return out;
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // The number takes five columns and ": " two more, so continuation lines are indented by 7
        // to line up with the text.
        out += fmt::format("{:>5}: {}\n", i, indent_lines(rest[i], 7));
    }
    return out;
}

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // Converted to a string here, before buf goes out of scope.
    return text;
}

Error os_error(int err) { return Error(fmt::format("{} (os error {})", errno_text(err), err)); }

}  // namespace util
