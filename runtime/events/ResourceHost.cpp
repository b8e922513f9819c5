/*
 * Gathers resources and ends them on request and again from the destructor.
 */
#include "runtime/events/ResourceHost.h"

namespace quenda {

ResourceHost::~ResourceHost() {
    disposeResources();
}

void ResourceHost::addResource(const std::shared_ptr<IResource>& resource) {
    if (!resource) {
        return;
    }
    std::lock_guard lock(mutex_);
    resources_.push_back(resource);
}

void ResourceHost::disposeResources() {
    std::vector<std::shared_ptr<IResource>> copy;
    {
        // The mutex is not recursive, so an onDestroy that calls addResource would deadlock if
        // this lock were still held.
        std::lock_guard lock(mutex_);
        copy = resources_;
    }
    for (const auto& resource : copy) {
        resource->onDestroy();
    }
}

}  // namespace quenda
