// Where small secrets live (the share token): never in a plain file. The
// system store is the desktop's Secret Service through libsecret; tests use
// the in-memory store. Calls block and may be made from any one thread at a
// time per store object.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret saved under `key`; none when there is none. An error when
    // the store cannot be reached or refuses the lookup.
    virtual util::Result<std::optional<std::string>> get(std::string_view key) = 0;
    // Saves the secret under `key`, replacing an older one.
    virtual util::Status set(std::string_view key, std::string_view secret) = 0;
    // Removes the secret under `key`; removing a missing one succeeds.
    virtual util::Status erase(std::string_view key) = 0;
};

// The user's Secret Service (login keyring) through libsecret, items of the
// schema "com.vellamor.app.secret" told apart by their "account" attribute.
// Without a D-Bus session every call fails at once with "no secret service
// (no D-Bus session)" rather than starting a bus.
std::unique_ptr<SecretStore> system_secret_store();

// A store in memory, for tests; `fail` makes every call fail.
class MemorySecretStore final : public SecretStore {
public:
    util::Result<std::optional<std::string>> get(std::string_view key) override;
    util::Status set(std::string_view key, std::string_view secret) override;
    util::Status erase(std::string_view key) override;

    bool fail = false;
    std::map<std::string, std::string, std::less<>> items;
};

}  // namespace platform
