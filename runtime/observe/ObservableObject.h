#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/observe/IObjectObserver.h"
#include "runtime/observe/PropertyValue.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class PropertyTable;

// Keys of a property change dictionary and the kind of change a setter makes.
inline constexpr const char* kKeyValueChangeKindKey = "kind";
inline constexpr const char* kKeyValueChangeNewKey = "new";
inline constexpr const char* kKeyValueChangeOldKey = "old";
inline constexpr int64_t kKeyValueChangeSetting = 1;

// The base of the library's model objects. It gives each object
//  - an observer list: weakly held observers, each added once, called by operation name;
//  - named properties through the class's property table (see PropertyTable): reading and
//    writing them by name, the property dictionary and back, and copying variables;
//  - property observation: callbacks told of each change of one property, on the thread that
//    made it (setters report changes through setPropertyValue or didChangeValue).
//
// A class with properties overrides propertyTable() and declares its table in a few lines:
//
//   static const PropertyTable& classPropertyTable() {
//       static const PropertyTable table = PropertyTable(&Base::classPropertyTable())
//           .property("uid", &ZuBMUser::uid_)
//           .property("statusType", &ZuBMUser::statusType_);
//       return table;
//   }
//   const PropertyTable& propertyTable() const override { return classPropertyTable(); }
//   void setStatusType(int32_t status) { setPropertyValue("statusType", statusType_, status); }
//
// Copies of an object start with no observers of either kind.
class ObservableObject {
  public:
    ObservableObject() = default;
    ObservableObject(const ObservableObject&) {}
    ObservableObject& operator=(const ObservableObject&) { return *this; }
    virtual ~ObservableObject() = default;

    // --- observer list -------------------------------------------------------------------
    // Under the object's lock. Null, or an observer already present, changes nothing.
    void addObserver(const std::shared_ptr<IObjectObserver>& observer);
    // Removes the first holder of that very observer.
    void removeObserver(const std::shared_ptr<IObjectObserver>& observer);
    // In list order, calls the named operation on every observer alive when the call starts
    // that implements it, on the calling thread, holding no lock (the list is copied first): an
    // observer may add or remove observers of this object from any thread; the change takes
    // effect from the next call.
    void notifyObserversSelector(std::string_view operation, const std::any& first = {},
                                 const std::any& second = {});
    // Holders in the list, released observers included.
    size_t countOfObservers() const;
    // The observer at that position; null past the end or for a released observer.
    std::shared_ptr<IObjectObserver> observerAtIndex(size_t index) const;
    // A copy of the list of holders.
    std::vector<std::weak_ptr<IObjectObserver>> observers() const;

    // --- named properties ----------------------------------------------------------------
    // The table of this object's class.
    virtual const PropertyTable& propertyTable() const;
    // The table of this class: no properties.
    static const PropertyTable& classPropertyTable();

    // The value of a property or variable of the object's class or its bases; null when it is
    // null or no such name exists.
    std::any valueForKey(std::string_view key) const;
    // Sets a property (telling its observers) or a variable; false, after a warning in the log,
    // when no settable property or variable has that name or the value does not fit.
    bool setValueForKey(std::string_view key, const std::any& value);

    // The properties declared by the object's own class (not by its bases), name to value,
    // without null values and without "description", "debugDescription", "superclass" and
    // "portraitImage".
    Dictionary dictionaryRepresentation() const;
    // Sets each key of the dictionary by name. A key that names nothing settable, or a value of
    // the wrong type, is skipped with a warning in the log.
    void setDictionaryRepresentation(const Dictionary& dictionary);
    // The named properties whose value is not null (unknown names are skipped).
    Dictionary dictionaryRepresentationForKeys(const std::vector<std::string>& keys) const;
    // The names of the properties declared by the object's own class.
    std::vector<std::string> allKeys() const;
    // The names of the properties declared by the class of that table, in declaration order.
    static std::vector<std::string> getAllKeys(const PropertyTable& classTable);
    // For the other object's class and each of its bases: every property and variable whose
    // value in `other` is not null is set here, without telling property observers. This
    // object must be of the other's class or a subclass; otherwise nothing is copied (a
    // warning is logged). Returns this object.
    ObservableObject& copyVarListFromOther(const ObservableObject& other);

    // --- property observation ------------------------------------------------------------
    // Called with the changed object and a change dictionary holding kKeyValueChangeKindKey
    // (kKeyValueChangeSetting), kKeyValueChangeNewKey and kKeyValueChangeOldKey (an empty
    // value stands for null).
    using PropertyObserver =
        std::function<void(ObservableObject& object, const Dictionary& change)>;
    // Starts observing one property (keyPath names one property of the object); no initial
    // call is made. Returns the token that removes the observation.
    uint64_t addPropertyObserver(std::string keyPath, PropertyObserver observer);
    void removePropertyObserver(uint64_t token);
    bool hasPropertyObservers(std::string_view key) const;
    // Tells the observers of `key` of a change, on the calling thread, holding no lock.
    void didChangeValue(std::string_view key, const std::any& oldValue, const std::any& newValue);

  protected:
    // A setter's body: stores the value and tells the property's observers.
    template <typename V>
    void setPropertyValue(std::string_view key, V& field, V value) {
        if (!hasPropertyObservers(key)) {
            field = std::move(value);
            return;
        }
        std::any oldValue = PropertyValue::from(field);
        field = std::move(value);
        didChangeValue(key, oldValue, PropertyValue::from(field));
    }

  private:
    struct PropertyObservation {
        uint64_t token;
        std::string key;
        std::shared_ptr<const PropertyObserver> observer;
    };

    mutable std::mutex objectLock_;  // the observer list; never held during a call out
    std::vector<std::weak_ptr<IObjectObserver>> observers_;

    mutable std::mutex observationMutex_;  // the property observations
    std::vector<PropertyObservation> observations_;
    uint64_t nextToken_ = 0;
};

}  // namespace quenda
