#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "runtime/base/ObjectEquality.h"

namespace quenda {

// One refresh request: an action name on an object (held strongly). Two tasks are duplicates
// when their actions are equal and their objects are equal (see objectsEqual): objects of a type
// with == compare by value, others by identity.
class KREXTRefreshTask {
  public:
    template <typename T>
    KREXTRefreshTask(std::shared_ptr<T> object, std::string action)
        : object_(std::move(object)),
          type_(typeid(T)),
          equal_(&equalAs<T>),
          action_(std::move(action)) {}

    const std::shared_ptr<void>& object() const { return object_; }
    // The object as T, or null when it was given as another type.
    template <typename T>
    std::shared_ptr<T> objectAs() const {
        return type_ == std::type_index(typeid(T)) ? std::static_pointer_cast<T>(object_) : nullptr;
    }
    const std::string& action() const { return action_; }

    bool isDuplicateOf(const KREXTRefreshTask& other) const {
        return action_ == other.action_ && type_ == other.type_ && equal_(object_, other.object_);
    }

  private:
    template <typename T>
    static bool equalAs(const std::shared_ptr<void>& a, const std::shared_ptr<void>& b) {
        return objectsEqual(std::static_pointer_cast<T>(a), std::static_pointer_cast<T>(b));
    }

    std::shared_ptr<void> object_;
    std::type_index type_;
    bool (*equal_)(const std::shared_ptr<void>&, const std::shared_ptr<void>&);
    std::string action_;
};

}  // namespace quenda
