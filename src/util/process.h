// Starting other programs: always with an argument vector (never through a
// shell), standard input from /dev/null, and with a time bound where the
// caller waits for the answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace util::process {

struct Output {
    int status = -1;  // exit status; -1 when it ended by a signal
    std::string out;  // standard output (at most the limit given to run)
};

// Runs argv (argv[0] looked up in PATH) to its end and collects its standard
// output; its standard error is discarded. A program still running after
// `limit` is killed and the run fails with "{name} did not answer within
// {n} s". A program that cannot be started fails with "{name}: {reason}".
// Output beyond `max_out` bytes is read and dropped. Any thread.
util::Result<Output> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t max_out = std::size_t(1) << 20);

// Starts argv and leaves it running on its own (it is not a child of this
// process once started, so nothing has to wait for it). Fails when the
// program cannot be started. Any thread.
util::Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace util::process
