/*
 * Stores, reads and removes secrets through libsecret's blocking calls. Each operation first
 * checks for a session bus, then copies its string views into terminated strings for the C
 * interface, and finds the item by its account attribute under one shared schema. Library errors
 * come back as util errors with the failed operation as context.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include "platform/session_bus.h"

namespace platform {

namespace {

const SecretSchema* schema() {
    // Static, so the pointer handed to libsecret stays valid. The entry with a null name ends the
    // attribute list.
    static const SecretSchema s = {
        "com.vellamor.app.secret",
        SECRET_SCHEMA_NONE,
        {
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of the GError: the message is copied out before the error is freed, so callers
// must not touch it afterwards.
util::Error from_gerror(GError* e, std::string_view what) {
    util::Error out(e && e->message ? e->message : "unknown error");
    if (e) g_error_free(e);
    return std::move(out).context(std::string(what));
}

class LibsecretStore final : public SecretStore {
public:
    util::Result<std::optional<std::string>> get(std::string_view key) override {
        if (!have_session_bus()) return util::fail("no secret service (no D-Bus session)");
        std::string k(key);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "account", k.c_str(), nullptr);
        if (error) return std::unexpected(from_gerror(error, "reading the secret store"));
        // Null without an error means that no item matched, which is a normal answer and not a
        // failure.
        if (!secret) return std::optional<std::string>{};
        std::string out(secret);
        // The returned string belongs to the caller and needs libsecret's own free function, so it
        // is copied first.
        secret_password_free(secret);
        return std::optional<std::string>(std::move(out));
    }

    util::Status set(std::string_view key, std::string_view secret) override {
        if (!have_session_bus()) return util::fail("no secret service (no D-Bus session)");
        std::string k(key), s(secret);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, ("Vellamor " + k).c_str(),
                                                 s.c_str(), nullptr, &error, "account", k.c_str(), nullptr);
        if (error) return std::unexpected(from_gerror(error, "writing the secret store"));
        if (!ok) return util::fail("the secret store refused the secret");
        return {};
    }

    util::Status erase(std::string_view key) override {
        if (!have_session_bus()) return util::fail("no secret service (no D-Bus session)");
        std::string k(key);
        GError* error = nullptr;
        // The result is ignored because it is also false when nothing matched; only a set error
        // counts as failure.
        secret_password_clear_sync(schema(), nullptr, &error, "account", k.c_str(), nullptr);
        if (error) return std::unexpected(from_gerror(error, "clearing the secret store"));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> system_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace platform
