#pragma once

namespace quenda {

// Something a resource host ends when it disposes of its resources.
class IResource {
  public:
    virtual ~IResource() = default;
    virtual void onDestroy() = 0;
};

}  // namespace quenda
