#pragma once

#include <memory>
#include <type_traits>

namespace quenda {

// What an event port hands its listeners as the event object: the object that owns the port
// (its sender), type-erased so that any class can own ports. Listeners that know the owner's
// type get it back with std::static_pointer_cast. The data that goes with an event is a
// std::any (usually a Dictionary; empty for "no data").
//
// Owners are compared by identity. Make event objects with toEventObject, which points at the
// most derived object, so that an owner seen through different base classes is still one
// owner.
using EventObject = std::shared_ptr<void>;

template <typename T>
EventObject toEventObject(const std::shared_ptr<T>& object) {
    if constexpr (std::is_polymorphic_v<T>) {
        if (!object) {
            return nullptr;
        }
        void* mostDerived = dynamic_cast<void*>(const_cast<std::remove_cv_t<T>*>(object.get()));
        return EventObject(object, mostDerived);
    } else {
        return std::const_pointer_cast<std::remove_cv_t<T>>(object);
    }
}

// The address toEventObject gives the object, taken without touching its reference count.
template <typename T>
const void* eventObjectAddress(const T* object) {
    if constexpr (std::is_polymorphic_v<T>) {
        return object == nullptr ? nullptr : dynamic_cast<const void*>(object);
    } else {
        return object;
    }
}

inline EventObject toEventObject(std::nullptr_t) {
    return nullptr;
}

}  // namespace quenda
