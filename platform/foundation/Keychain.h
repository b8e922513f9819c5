#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"

namespace quenda {

// Generic password items by service and account, kept by the desktop's Secret Service (the
// freedesktop interface that gnome-keyring and KWallet offer over the D-Bus session bus). Each
// item is stored in the default collection with the attributes "service" and "account".
//
// Every call blocks on D-Bus, so call it off the UI thread where that matters. Where no Secret
// Service can be reached (no session bus, nothing on it that owns or can start the service, a
// collection that stays locked), the calls fail with an error of domain kErrorDomain whose text
// says what is missing; with no service at all (kNoSecretServiceCode) they fail at once, asking
// only the bus. A call that a keyring holds up (it asks for its password) fails after `timeout()`
// (kTimedOutCode): the caller stops waiting then whatever the library does, and the library's
// call is cancelled. While a call given up on has not ended in the library, every further call
// fails at once with the same code: a Secret Service that holds one call holds the next.
class Keychain {
  public:
    Keychain() = delete;

    static constexpr const char* kErrorDomain = "Keychain";
    // The code of a call that found no Secret Service at all: no session bus, or nothing on it
    // owns or can start the service. Found out at once, with no time-out.
    static constexpr int64_t kNoSecretServiceCode = 1;
    // The code of a call that the Secret Service did not answer in time.
    static constexpr int64_t kTimedOutCode = -1;

    // The secret of the item, or nothing when there is no such item.
    static Result<std::optional<std::string>> password(const std::string& service,
                                                       const std::string& account);
    // Creates or replaces the item.
    static Result<void> setPassword(const std::string& service, const std::string& account,
                                    const std::string& secret);
    // Removes the item; removing an item that does not exist succeeds.
    static Result<void> deletePassword(const std::string& service, const std::string& account);

    // How long one call may take (20 s unless set).
    static std::chrono::milliseconds timeout();
    static void setTimeout(std::chrono::milliseconds timeout);

    // Bounds every call the constructing thread makes while it lives: together they end within
    // `within` of its making (each still within timeout()). A call made once the time is spent
    // fails at once with kTimedOutCode. Nested, the earlier end holds.
    class Deadline {
      public:
        explicit Deadline(std::chrono::milliseconds within);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

      private:
        std::optional<std::chrono::steady_clock::time_point> outer_;
    };
};

}  // namespace quenda
