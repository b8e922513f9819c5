#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quenda {

struct NotificationCenter::Impl {
    struct Entry {
        Token token;
        const void* observer;
        std::string name;
        const void* sender;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    Token next = 1;
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, std::string name,
                                                          const void* sender, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    const Token token = impl_->next++;
    impl_->entries.push_back(
        {token, observer, std::move(name), sender, std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->entries, [&](const Impl::Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* sender) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->entries, [&](const Impl::Entry& e) {
        return e.observer == observer && (name.empty() || e.name == name) &&
               (sender == nullptr || e.sender == sender);
    });
}

void NotificationCenter::post(const std::string& name, const void* sender, Dictionary userInfo) {
    std::vector<std::shared_ptr<Handler>> targets;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& e : impl_->entries) {
            // The sender first: an address compares at once, and an event's observers all
            // share one name.
            if ((e.sender == nullptr || e.sender == sender) && (e.name.empty() || e.name == name)) {
                targets.push_back(e.handler);
            }
        }
    }
    const Notification note{name, sender, std::move(userInfo)};
    for (const auto& handler : targets) {
        (*handler)(note);
    }
}

}  // namespace quenda
