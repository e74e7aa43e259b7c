// Failures as values: an error is a chain of texts, outermost context first,
// the root cause last. Nothing here throws across a module boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace util {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    template <typename... Args>
    static Error format(fmt::format_string<Args...> f, Args&&... args) {
        return Error(fmt::format(f, std::forward<Args>(args)...));
    }

    // The outermost text: what the user reads first.
    const std::string& message() const;
    // The texts below the outermost one, outermost first.
    std::vector<std::string> causes() const;
    // Every text, outermost first.
    const std::vector<std::string>& chain() const { return chain_; }
    // The innermost text (the original cause).
    const std::string& root() const;

    // Wraps this error in an outer context text, e.g. "reading {path}".
    Error context(std::string text) &&;
    Error context(std::string text) const&;

    // "outer: inner: root" on one line, for logs and the user interface.
    std::string joined() const;
    // The command line's report: "Error: msg" and, with causes, a blank line,
    // "Caused by:" and one line per cause (numbered when there are several).
    std::string report() const;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Adds a context text to the error of a result, leaving a success alone.
template <typename T>
Result<T> with_context(Result<T> r, std::string text) {
    if (!r) return std::unexpected(std::move(r.error()).context(std::move(text)));
    return r;
}

// The text of an errno value, as the operating system words it.
std::string errno_text(int err);
// "<strerror> (os error N)", the form used under file contexts.
Error os_error(int err);

}  // namespace util

// Propagates a failure out of the current function: TRY(expr) for Status,
// auto v = TRY(expr) for values. Uses a GNU statement expression.
#define VELLAMOR_TRY(expr)                                                  \
    ({                                                                      \
        auto&& vellamor_try_result_ = (expr);                               \
        if (!vellamor_try_result_)                                          \
            return std::unexpected(std::move(vellamor_try_result_).error()); \
        std::move(vellamor_try_result_).value();                            \
    })
#define TRY(expr) VELLAMOR_TRY(expr)
