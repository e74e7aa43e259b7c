// Starting other programs: always with an argument vector (never through a
// shell), standard input from /dev/null, and with a time bound where the
// caller waits for the answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"

namespace util::process {

struct Output {
    int status = -1;  // exit status; -1 when it ended by a signal
    std::string out;  // standard output (at most the limit given to run)
};

// Lets another thread end a program that `run` waits for (a dialog still open
// when the application quits). The program gets SIGTERM and `run` returns as
// for any program that ended by a signal. A stop before the start ends the
// program as soon as it starts. Any thread.
class Stopper {
public:
    void stop();
    bool stopped() const;

private:
    friend util::Result<Output> run(const std::vector<std::string>&, std::chrono::milliseconds, std::size_t,
                                    Stopper*);
    mutable std::mutex mu_;
    pid_t pid_ = -1;  // the running program, until it has ended (it is reaped only after this is cleared)
    bool stopped_ = false;
};

// Runs argv (argv[0] looked up in PATH) to its end and collects its standard
// output; its standard error is discarded. A program still running after
// `limit` is killed and the run fails with "{name} did not answer within
// {n} s". A program that cannot be started fails with "{name}: {reason}".
// Output beyond `max_out` bytes is read and dropped. `stopper`, when given,
// must outlive the call. Any thread.
util::Result<Output> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t max_out = std::size_t(1) << 20, Stopper* stopper = nullptr);

// Starts argv and leaves it running on its own (it is not a child of this
// process once started, so nothing has to wait for it). Fails when the
// program cannot be started. Any thread.
util::Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace util::process
