/*
 * Keeps a mutex-guarded map from names to heap-allocated entries, filled by static registration
 * objects and read through find.
 */
#include "platform/foundation/ClassRegistry.h"

#include <map>
#include <mutex>

namespace quenda {

struct ClassRegistry::Impl {
    mutable std::mutex mutex;
    std::map<std::string, std::unique_ptr<Entry>> entries;
};

ClassRegistry& ClassRegistry::shared() {
    // Built on first use, so registrations made from static initializers work in whatever order
    // they run; never deleted.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

ClassRegistry::ClassRegistry() : impl_(std::make_unique<Impl>()) {}
ClassRegistry::~ClassRegistry() = default;

void ClassRegistry::add(const std::string& name, Factory factory) {
    std::lock_guard lock(impl_->mutex);
    auto& slot = impl_->entries[name];
    if (slot) {
        // Replaces the factory inside the existing Entry, so pointers already returned by find
        // still point at it.
        slot->create = std::move(factory);
    } else {
        slot = std::make_unique<Entry>(Entry{name, std::move(factory)});
    }
}

const ClassRegistry::Entry* ClassRegistry::find(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->entries.find(name);
    return it == impl_->entries.end() ? nullptr : it->second.get();
}

}  // namespace quenda
