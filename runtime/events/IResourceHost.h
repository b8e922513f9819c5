/*
 * Collects resources, such as listener bindings, and ends them together when asked to.
 */
#pragma once

#include <memory>

#include "runtime/events/IResource.h"

namespace quenda {

class IResourceHost {
  public:
    virtual ~IResourceHost() = default;
    virtual void addResource(const std::shared_ptr<IResource>& resource) = 0;
    virtual void disposeResources() = 0;
};

}  // namespace quenda
