/*
 * Keeps secrets in an ordered map and, while the failure switch is on, returns an error before
 * touching it.
 */
#include "platform/secret_store_fake.h"

namespace platform {

util::Result<std::optional<std::string>> MemorySecretStore::get(std::string_view key) {
    if (fail) return util::fail("secret store unavailable");
    // The map's transparent comparison lets a string view be looked up without building a
    // std::string.
    auto it = items.find(key);
    if (it == items.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

util::Status MemorySecretStore::set(std::string_view key, std::string_view secret) {
    if (fail) return util::fail("secret store unavailable");
    items.insert_or_assign(std::string(key), std::string(secret));
    return {};
}

util::Status MemorySecretStore::erase(std::string_view key) {
    if (fail) return util::fail("secret store unavailable");
    // A missing key is passed over and still succeeds.
    if (auto it = items.find(key); it != items.end()) items.erase(it);
    return {};
}

}  // namespace platform
