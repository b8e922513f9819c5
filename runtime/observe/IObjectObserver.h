#pragma once

#include <any>
#include <string_view>

namespace quenda {

// An observer in an object's observer list (see ObservableObject): it is called by operation
// name and answers only the operations it implements.
class IObjectObserver {
  public:
    virtual ~IObjectObserver() = default;
    // Runs the named operation with its two arguments; false when the observer has no such
    // operation.
    virtual bool performOperation(std::string_view operation, const std::any& first,
                                  const std::any& second) = 0;
};

}  // namespace quenda
