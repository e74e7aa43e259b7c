// A secret store in memory, for tests. Built into the test program only,
// not into the application.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace platform {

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
