#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// Named notifications delivered synchronously on the posting thread, in registration order.
// An observer registers for a name (empty: every name) and a sender identity (nullptr: any
// sender). Senders are compared by address only; they are never dereferenced.
class NotificationCenter {
  public:
    struct Notification {
        std::string name;
        const void* sender = nullptr;
        Dictionary userInfo;
    };
    using Handler = std::function<void(const Notification&)>;
    using Token = uint64_t;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `observer` identifies the registration for removeObserver(observer, ...); it may be null.
    Token addObserver(const void* observer, std::string name, const void* sender, Handler handler);
    void removeObserver(Token token);
    // Removes the observer's registrations that match the name and sender (empty/null: any).
    void removeObserver(const void* observer, const std::string& name = {},
                        const void* sender = nullptr);
    void post(const std::string& name, const void* sender = nullptr, Dictionary userInfo = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda
