// Where small secrets live (the share token): never in a plain file. The
// system store is the desktop's Secret Service through libsecret; tests use
// the in-memory store of secret_store_fake.h. Calls block and may be made
// from any one thread at a time per store object.
#pragma once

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

}  // namespace platform
