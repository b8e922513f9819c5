#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

namespace quenda {

struct NotificationCenter::Impl {
    struct Entry {
        Token token;
        const void* observer;
        std::string name;
        const void* sender;
        std::shared_ptr<const Handler> handler;
    };
    using Entries = std::vector<Entry>;
    std::mutex mutex;
    // Replaced, never changed in place: a post reads the registrations of its moment without the
    // lock and without copying them (a busy event posts for every message; registrations change
    // seldom).
    std::shared_ptr<const Entries> entries = std::make_shared<const Entries>();
    Token next = 1;

    // Under the lock: the registrations without those `drop` picks, when it picks any.
    template <class Drop>
    void removeWhere(Drop drop) {
        if (std::none_of(entries->begin(), entries->end(), drop)) {
            return;
        }
        auto kept = std::make_shared<Entries>();
        kept->reserve(entries->size());
        std::copy_if(entries->begin(), entries->end(), std::back_inserter(*kept),
                     [&](const Entry& e) { return !drop(e); });
        entries = std::move(kept);
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, std::string name,
                                                          const void* sender, Handler handler) {
    auto callable = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lock(impl_->mutex);
    const Token token = impl_->next++;
    auto entries = std::make_shared<Impl::Entries>();
    entries->reserve(impl_->entries->size() + 1);
    *entries = *impl_->entries;
    entries->push_back({token, observer, std::move(name), sender, std::move(callable)});
    impl_->entries = std::move(entries);
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(impl_->mutex);
    impl_->removeWhere([&](const Impl::Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* sender) {
    std::lock_guard lock(impl_->mutex);
    impl_->removeWhere([&](const Impl::Entry& e) {
        return e.observer == observer && (name.empty() || e.name == name) &&
               (sender == nullptr || e.sender == sender);
    });
}

void NotificationCenter::post(const std::string& name, const void* sender, Dictionary userInfo) {
    std::shared_ptr<const Impl::Entries> entries;
    {
        std::lock_guard lock(impl_->mutex);
        entries = impl_->entries;
    }
    // Made for the first observer that hears it; the same notification goes to every one.
    std::optional<Notification> note;
    for (const auto& e : *entries) {
        // The sender first: an address compares at once, and an event's observers all share
        // one name.
        if ((e.sender == nullptr || e.sender == sender) && (e.name.empty() || e.name == name)) {
            if (!note) {
                note.emplace(Notification{name, sender, std::move(userInfo)});
            }
            (*e.handler)(*note);
        }
    }
}

}  // namespace quenda
