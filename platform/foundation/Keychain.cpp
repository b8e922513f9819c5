#include "platform/foundation/Keychain.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <string_view>

namespace quenda {

namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {"org.quenda.GenericPassword",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

// Without a session bus GLib would try to start one through X11, which on a machine with a
// display but no keyring can take long; say plainly what is missing instead.
Result<void> checkSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if ((address == nullptr || *address == '\0') &&
        (runtimeDir == nullptr || *runtimeDir == '\0')) {
        return makeError(Keychain::kErrorDomain, 1,
                         "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so no "
                         "Secret Service can be reached");
    }
    return ok();
}

ErrorPtr takeError(GError* error, std::string_view what) {
    std::string text = "Secret Service ";
    text += what;
    text += " failed: ";
    text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
    const int64_t code = error != nullptr ? error->code : 0;
    if (error != nullptr) {
        g_error_free(error);
    }
    return makeError(Keychain::kErrorDomain, code == 0 ? 2 : code, std::move(text));
}

}  // namespace

Result<std::optional<std::string>> Keychain::password(const std::string& service,
                                                      const std::string& account) {
    QUENDA_TRY(checkSessionBus());
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr) {
        return takeError(error, "lookup");
    }
    if (secret == nullptr) {
        return std::optional<std::string>{};
    }
    std::optional<std::string> value{std::string(secret)};
    secret_password_free(secret);
    return value;
}

Result<void> Keychain::setPassword(const std::string& service, const std::string& account,
                                   const std::string& secret) {
    QUENDA_TRY(checkSessionBus());
    GError* error = nullptr;
    const std::string label = service + " (" + account + ")";
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr || !stored) {
        return takeError(error, "store");
    }
    return ok();
}

Result<void> Keychain::deletePassword(const std::string& service, const std::string& account) {
    QUENDA_TRY(checkSessionBus());
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) {
        return takeError(error, "delete");
    }
    return ok();
}

}  // namespace quenda
