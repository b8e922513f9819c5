#include "platform/foundation/Keychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace quenda {

namespace {

std::atomic<int64_t> g_timeoutMs{20000};

// Cancels the Secret Service call it was made for when that call has not ended in time: a keyring
// that asks for its password (a locked or a new collection) would otherwise hold the caller for
// as long as nobody answers.
class CallTimeout {
  public:
    CallTimeout() : cancellable_(g_cancellable_new()) {
        const std::chrono::milliseconds limit(g_timeoutMs.load());
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!ended_cv_.wait_for(lock, limit, [this] { return ended_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~CallTimeout() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    CallTimeout(const CallTimeout&) = delete;
    CallTimeout& operator=(const CallTimeout&) = delete;
    GCancellable* cancellable() const { return cancellable_; }

  private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    std::thread watcher_;
};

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

Result<void> checkSecretService();

// Without a session bus GLib would try to start one through X11, which on a machine with a
// display but no keyring can take long; say plainly what is missing instead.
Result<void> checkSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if ((address == nullptr || *address == '\0') &&
        (runtimeDir == nullptr || *runtimeDir == '\0')) {
        return makeError(Keychain::kErrorDomain, Keychain::kNoSecretServiceCode,
                         "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so no "
                         "Secret Service can be reached");
    }
    return checkSecretService();
}

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// The bus itself answers these questions at once; this only bounds a bus that hangs.
constexpr int kBusQuestionTimeoutMs = 5000;

// Whether the bus answers `method` of the bus itself with a true value, or (ListActivatableNames)
// with a list that names the Secret Service.
bool busSays(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusQuestionTimeoutMs, nullptr,
        &error);
    if (reply == nullptr) {
        if (error != nullptr)
            g_error_free(error);
        return true;  // the bus did not say: let the Secret Service call find out
    }
    bool says = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        says = value != FALSE;
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (!says && g_variant_iter_next(names, "&s", &name))
            says = std::string_view(name) == kSecretServiceName;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return says;
}

// A Secret Service call on a bus where nothing owns the service's name and nothing can start it
// would only fail, and some buses make it wait for a time-out first: the bus is asked at once.
Result<void> checkSecretService() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = "the D-Bus session bus cannot be reached: ";
        text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
        if (error != nullptr)
            g_error_free(error);
        return makeError(Keychain::kErrorDomain, Keychain::kNoSecretServiceCode, std::move(text));
    }
    const bool there =
        busSays(bus, "NameHasOwner", g_variant_new("(s)", kSecretServiceName)) ||
        busSays(bus, "ListActivatableNames", nullptr);
    g_object_unref(bus);
    if (!there) {
        return makeError(Keychain::kErrorDomain, Keychain::kNoSecretServiceCode,
                         "no Secret Service on the D-Bus session bus (nothing owns or can start "
                         "org.freedesktop.secrets)");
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
    CallTimeout timeout;
    gchar* secret =
        secret_password_lookup_sync(schema(), timeout.cancellable(), &error, "service",
                                    service.c_str(), "account", account.c_str(), nullptr);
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
    CallTimeout timeout;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), timeout.cancellable(),
        &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr || !stored) {
        return takeError(error, "store");
    }
    return ok();
}

Result<void> Keychain::deletePassword(const std::string& service, const std::string& account) {
    QUENDA_TRY(checkSessionBus());
    GError* error = nullptr;
    CallTimeout timeout;
    secret_password_clear_sync(schema(), timeout.cancellable(), &error, "service", service.c_str(),
                               "account", account.c_str(), nullptr);
    if (error != nullptr) {
        return takeError(error, "delete");
    }
    return ok();
}

std::chrono::milliseconds Keychain::timeout() {
    return std::chrono::milliseconds(g_timeoutMs.load());
}

void Keychain::setTimeout(std::chrono::milliseconds timeout) {
    g_timeoutMs = timeout.count();
}

}  // namespace quenda
