#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/observe/PropertyTable.h"
#include "runtime/observe/PropertyValue.h"

namespace quenda {

// Adds a property that goes through the class's own (locking) accessors to a property table.
// Without a setter the property is read-only; a setter whose argument does not accept the value
// leaves the property alone.
template <typename C, typename V, typename A>
void addEntityProperty(PropertyTable& table, std::string name, V (C::*getter)() const,
                       void (C::*setter)(A)) {
    using Value = std::remove_cvref_t<A>;
    table.property<C>(
        std::move(name),
        [getter](const C& object) { return PropertyValue::from((object.*getter)()); },
        [setter](C& object, const std::any& value) {
            Value converted{};
            if (!PropertyValue::assign(converted, value)) {
                return false;
            }
            (object.*setter)(std::move(converted));
            return true;
        });
}

template <typename C, typename V>
void addEntityProperty(PropertyTable& table, std::string name, V (C::*getter)() const) {
    table.property<C>(std::move(name), [getter](const C& object) {
        return PropertyValue::from((object.*getter)());
    });
}

}  // namespace quenda
