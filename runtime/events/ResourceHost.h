#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/events/IResourceHost.h"

namespace quenda {

// Holds resources (listener bindings, mostly) and ends them all when told to or when it is
// destroyed. Disposal copies the list under the host's lock and ends each resource in insertion
// order with no lock held. Resources stay in the list until the host goes, so a second disposal
// ends them again (which changes nothing for bindings).
class ResourceHost : public IResourceHost {
  public:
    ResourceHost() = default;
    ~ResourceHost() override;
    ResourceHost(const ResourceHost&) = delete;
    ResourceHost& operator=(const ResourceHost&) = delete;

    // The resource must not be null (a null one is ignored).
    void addResource(const std::shared_ptr<IResource>& resource) override;
    void disposeResources() override;

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<IResource>> resources_;
};

}  // namespace quenda
