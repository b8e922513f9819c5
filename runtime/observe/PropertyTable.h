#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/observe/ObservableObject.h"
#include "runtime/observe/PropertyValue.h"

namespace quenda {

// The named properties of one class, for reading and writing them by name. A table names its
// base class's table, so lookups see inherited names while the class's own declared properties
// stay apart (property dictionaries list only those). Entries are
//  - properties backed by a field: read and written directly; writing by name tells the
//    property's observers;
//  - properties with their own accessors (a setter that tells observers itself, or none for
//    a read-only property);
//  - variables: fields without a declared property, reached only by name and by variable copy.
// Tables are built once per class (a function-local static) and never change afterwards.
class PropertyTable {
  public:
    using Getter = std::function<std::any(const ObservableObject&)>;
    // Stores a value; `notify` asks to tell property observers. False when it cannot be set.
    using Setter = std::function<bool(ObservableObject&, const std::any&, bool notify)>;

    struct Entry {
        std::string name;
        bool declared = true;  // a declared property (false: a variable only)
        Getter get;
        Setter set;
    };

    explicit PropertyTable(const PropertyTable* base = nullptr) : base_(base) {}

    // A declared property backed by a field of class C.
    template <typename C, typename V>
    PropertyTable& property(std::string name, V C::*field) {
        return addField(std::move(name), field, true);
    }
    // A declared property with its own accessors; without a setter it is read-only.
    template <typename C, typename G, typename S = std::nullptr_t>
    PropertyTable& property(std::string name, G getter, S setter = nullptr) {
        Entry entry;
        entry.name = std::move(name);
        entry.get = [getter](const ObservableObject& object) -> std::any {
            return getter(static_cast<const C&>(object));
        };
        if constexpr (!std::is_same_v<S, std::nullptr_t>) {
            entry.set = [setter](ObservableObject& object, const std::any& value, bool) -> bool {
                return setter(static_cast<C&>(object), value);
            };
        }
        entries_.push_back(std::move(entry));
        return *this;
    }
    // A field of class C with no declared property.
    template <typename C, typename V>
    PropertyTable& variable(std::string name, V C::*field) {
        return addField(std::move(name), field, false);
    }

    const PropertyTable* base() const { return base_; }
    // This class's own entries, in declaration order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The entry of that name in this class or, failing that, in its bases.
    const Entry* find(std::string_view name) const {
        for (const PropertyTable* table = this; table != nullptr; table = table->base_) {
            for (const Entry& entry : table->entries_) {
                if (entry.name == name) {
                    return &entry;
                }
            }
        }
        return nullptr;
    }
    // The names of this class's own declared properties, in declaration order.
    std::vector<std::string> propertyNames() const {
        std::vector<std::string> names;
        for (const Entry& entry : entries_) {
            if (entry.declared) {
                names.push_back(entry.name);
            }
        }
        return names;
    }
    // True when `ancestor` is this table or one of its bases.
    bool isKindOf(const PropertyTable& ancestor) const {
        for (const PropertyTable* table = this; table != nullptr; table = table->base_) {
            if (table == &ancestor) {
                return true;
            }
        }
        return false;
    }

  private:
    template <typename C, typename V>
    PropertyTable& addField(std::string name, V C::*field, bool declared) {
        Entry entry;
        entry.name = name;
        entry.declared = declared;
        entry.get = [field](const ObservableObject& object) -> std::any {
            return PropertyValue::from(static_cast<const C&>(object).*field);
        };
        entry.set = [field, name](ObservableObject& object, const std::any& value,
                                  bool notify) -> bool {
            V& target = static_cast<C&>(object).*field;
            if (!notify || !object.hasPropertyObservers(name)) {
                return PropertyValue::assign(target, value);
            }
            std::any oldValue = PropertyValue::from(target);
            if (!PropertyValue::assign(target, value)) {
                return false;
            }
            object.didChangeValue(name, oldValue, PropertyValue::from(target));
            return true;
        };
        entries_.push_back(std::move(entry));
        return *this;
    }

    const PropertyTable* base_;
    std::vector<Entry> entries_;
};

}  // namespace quenda
