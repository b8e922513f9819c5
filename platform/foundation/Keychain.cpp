#include "platform/foundation/Keychain.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quenda {

namespace {

std::atomic<int64_t> g_timeoutMs{20000};

using Clock = std::chrono::steady_clock;

// The end that a Deadline of this thread sets to its calls (none: each call has timeout()).
thread_local std::optional<Clock::time_point> t_deadline;

// Calls given up on whose library call has not ended yet.
std::atomic<int> g_heldCalls{0};

// One Secret Service call on a thread of its own. Its caller may have stopped waiting (given
// up): the outcome is dropped then, and the thread ends whenever the library lets it.
template <class T>
struct PendingCall {
    PendingCall() : cancellable(g_cancellable_new()) {}
    ~PendingCall() {
        if (error != nullptr)
            g_error_free(error);
        g_object_unref(cancellable);
    }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    std::mutex mutex;
    std::condition_variable endedCv;
    bool ended = false;
    bool givenUp = false;
    T value{};
    GError* error = nullptr;
    GCancellable* cancellable;
};

std::string secondsText(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

ErrorPtr timedOut(std::string_view what, std::string why) {
    std::string text = "Secret Service ";
    text += what;
    text += " failed: ";
    text += why;
    return makeError(Keychain::kErrorDomain, Keychain::kTimedOutCode, std::move(text));
}

ErrorPtr takeError(GError* error, std::string_view what);

// Runs `call(cancellable, &error)` (a libsecret call that blocks) and waits for it until this
// call's time is up, and no longer: a keyring can hold a call past its cancellation (a prompt
// that is never dismissed), and its caller must not wait for it.
template <class T, class Call>
Result<T> callWithin(std::string_view what, Call call) {
    const auto now = Clock::now();
    auto limit = std::chrono::milliseconds(g_timeoutMs.load());
    if (t_deadline) {
        limit = std::min(limit,
                         std::chrono::duration_cast<std::chrono::milliseconds>(*t_deadline - now));
        if (limit.count() <= 0)
            return timedOut(what, "the time for the keyring is spent");
    }
    if (g_heldCalls.load() > 0)
        return timedOut(what, "an earlier call is still held up by the keyring");
    auto pending = std::make_shared<PendingCall<T>>();
    try {
        std::thread([pending, call] {
            GError* error = nullptr;
            T value = call(pending->cancellable, &error);
            std::lock_guard lock(pending->mutex);
            pending->value = std::move(value);
            pending->error = error;
            pending->ended = true;
            if (pending->givenUp)
                g_heldCalls.fetch_sub(1);
            pending->endedCv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        return timedOut(what, std::string("no thread for the call: ") + e.what());
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->endedCv.wait_for(lock, limit, [&pending] { return pending->ended; })) {
        pending->givenUp = true;
        g_heldCalls.fetch_add(1);
        lock.unlock();
        g_cancellable_cancel(pending->cancellable);
        return timedOut(what, "no answer within " + secondsText(limit) +
                                  " s (the keyring may be locked and waiting for its password)");
    }
    if (pending->error != nullptr)
        return takeError(std::exchange(pending->error, nullptr), what);
    return std::move(pending->value);
}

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
    return callWithin<std::optional<std::string>>(
        "lookup", [service, account](GCancellable* cancellable, GError** error) {
            gchar* secret =
                secret_password_lookup_sync(schema(), cancellable, error, "service",
                                            service.c_str(), "account", account.c_str(), nullptr);
            if (secret == nullptr)
                return std::optional<std::string>{};
            std::optional<std::string> value{std::string(secret)};
            secret_password_free(secret);
            return value;
        });
}

Result<void> Keychain::setPassword(const std::string& service, const std::string& account,
                                   const std::string& secret) {
    QUENDA_TRY(checkSessionBus());
    const std::string label = service + " (" + account + ")";
    QUENDA_TRY_ASSIGN(const bool stored,
                      callWithin<bool>("store", [service, account, secret, label](
                                                    GCancellable* cancellable, GError** error) {
                          return secret_password_store_sync(
                                     schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                     secret.c_str(), cancellable, error, "service",
                                     service.c_str(), "account", account.c_str(),
                                     nullptr) != FALSE;
                      }));
    if (!stored)
        return takeError(nullptr, "store");
    return ok();
}

Result<void> Keychain::deletePassword(const std::string& service, const std::string& account) {
    QUENDA_TRY(checkSessionBus());
    QUENDA_TRY(callWithin<bool>("delete", [service, account](GCancellable* cancellable,
                                                             GError** error) {
        return secret_password_clear_sync(schema(), cancellable, error, "service",
                                          service.c_str(), "account", account.c_str(),
                                          nullptr) != FALSE;
    }));
    return ok();
}

std::chrono::milliseconds Keychain::timeout() {
    return std::chrono::milliseconds(g_timeoutMs.load());
}

void Keychain::setTimeout(std::chrono::milliseconds timeout) {
    g_timeoutMs = timeout.count();
}

Keychain::Deadline::Deadline(std::chrono::milliseconds within) : outer_(t_deadline) {
    const auto end = Clock::now() + within;
    t_deadline = outer_ ? std::min(*outer_, end) : end;
}

Keychain::Deadline::~Deadline() {
    t_deadline = outer_;
}

}  // namespace quenda
