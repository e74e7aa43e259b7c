// The desktop's secret store behind a worker thread of its own. A keyring
// call can wait for minutes (a prompt to create or unlock the login keyring),
// so the main thread only queues reads and writes and collects their outcomes
// on a later pass; the worker wakes the event loop after each call. Calls run
// one at a time in the order queued.
//
// Main thread only, except the store, which only the worker touches.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"
#include "util/error.h"

namespace app::desktop {

class Keyring {
public:
    // `wake` runs on the worker after each finished call.
    Keyring(std::shared_ptr<platform::SecretStore> store, std::function<void()> wake);
    // Leaves a call still waiting on the keyring to end on its own.
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    void get(std::string key);
    void set(std::string key, std::string secret);

    struct Outcome {
        enum class Op { Get, Set };
        Op op = Op::Get;
        std::string key;
        std::string secret;                // set: what was stored
        std::optional<std::string> value;  // get: the secret found
        std::optional<util::Error> error;  // the store could not be reached or refused
    };
    // The calls finished since the last take, in order.
    std::vector<Outcome> take();

    // Waits at most `limit` for the queued calls to finish; false when one
    // still waits on the keyring.
    bool settle(std::chrono::milliseconds limit);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace app::desktop
