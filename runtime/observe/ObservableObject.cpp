/*
 * Gives objects three services: a list of weakly held observers called by operation name, access
 * to properties by name through the class's PropertyTable, and callbacks for changes of a single
 * property. The observer list and the property observations have separate locks. Both notification
 * paths copy their callees under the lock and call them after releasing it, on the thread that
 * notifies. Reads and writes of property values take neither lock here.
 */
#include "runtime/observe/ObservableObject.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "runtime/log/LogHelper.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

namespace {

// Names that never go into a property dictionary: the object's own descriptions, its class,
// and the portrait image (a picture, kept out of stored records).
constexpr std::array<std::string_view, 4> kUnlistedNames = {"description", "debugDescription",
                                                            "superclass", "portraitImage"};

bool isUnlisted(std::string_view name) {
    return std::find(kUnlistedNames.begin(), kUnlistedNames.end(), name) != kUnlistedNames.end();
}

}  // namespace

// --- observer list -----------------------------------------------------------------------

void ObservableObject::addObserver(const std::shared_ptr<IObjectObserver>& observer) {
    if (!observer) {
        return;
    }
    std::lock_guard lock(objectLock_);
    // Pointer identity decides, so adding one observer twice leaves one entry and one call per
    // notification.
    for (const auto& holder : observers_) {
        if (holder.lock() == observer) {
            return;
        }
    }
    observers_.push_back(observer);
}

void ObservableObject::removeObserver(const std::shared_ptr<IObjectObserver>& observer) {
    // Without this check a null argument would equal the first expired holder, whose lock() is
    // also null, and erase that entry.
    if (!observer) {
        return;
    }
    std::lock_guard lock(objectLock_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const auto& holder) { return holder.lock() == observer; });
    if (it != observers_.end()) {
        observers_.erase(it);
    }
}

void ObservableObject::notifyObserversSelector(std::string_view operation, const std::any& first,
                                               const std::any& second) {
    // Copy, then call: an observer may add or remove observers, or wait for another thread
    // that does, without meeting the lock it was called under.
    std::vector<std::shared_ptr<IObjectObserver>> callees;
    {
        // The strong references taken here keep the callees alive through the calls. An observer
        // removed by another thread after this block still receives the current notification.
        std::lock_guard lock(objectLock_);
        callees.reserve(observers_.size());
        for (const auto& holder : observers_) {
            if (auto observer = holder.lock()) {
                callees.push_back(std::move(observer));
            }
        }
    }
    for (const auto& observer : callees) {
        // The result is ignored, so an observer that lacks the operation does not stop the ones
        // after it.
        observer->performOperation(operation, first, second);
    }
}

// Expired holders count too, because an observer's death does not shorten the list. After three
// are added and one is destroyed the result is still 3.
size_t ObservableObject::countOfObservers() const {
    std::lock_guard lock(objectLock_);
    return observers_.size();
}

std::shared_ptr<IObjectObserver> ObservableObject::observerAtIndex(size_t index) const {
    std::lock_guard lock(objectLock_);
    // Null means either an index past the end or an observer that has died, so a loop up to
    // countOfObservers() must check each result.
    return index < observers_.size() ? observers_[index].lock() : nullptr;
}

std::vector<std::weak_ptr<IObjectObserver>> ObservableObject::observers() const {
    std::lock_guard lock(objectLock_);
    return observers_;
}

// --- named properties --------------------------------------------------------------------

const PropertyTable& ObservableObject::propertyTable() const {
    return classPropertyTable();
}

const PropertyTable& ObservableObject::classPropertyTable() {
    static const PropertyTable table;
    return table;
}

std::any ObservableObject::valueForKey(std::string_view key) const {
    const PropertyTable::Entry* entry = propertyTable().find(key);
    // An unknown key and a property whose getter yields an empty value look the same to the
    // caller.
    return entry != nullptr ? entry->get(*this) : std::any();
}

bool ObservableObject::setValueForKey(std::string_view key, const std::any& value) {
    const PropertyTable::Entry* entry = propertyTable().find(key);
    if (entry == nullptr || !entry->set) {
        // A string_view need not end in a zero byte, so the key is printed with an explicit
        // length.
        QUENDA_LOG(2, "no settable property \"%.*s\": value ignored", static_cast<int>(key.size()),
                   key.data());
        return false;
    }
    if (!entry->set(*this, value, true)) {
        QUENDA_LOG(2, "value of type %s does not fit property \"%.*s\": ignored",
                   value.type().name(), static_cast<int>(key.size()), key.data());
        return false;
    }
    return true;
}

Dictionary ObservableObject::dictionaryRepresentation() const {
    Dictionary dictionary;
    for (const PropertyTable::Entry& entry : propertyTable().entries()) {
        if (!entry.declared || isUnlisted(entry.name)) {
            continue;
        }
        std::any value = entry.get(*this);
        // Empty values are left out rather than stored. Feeding the result to
        // setDictionaryRepresentation therefore leaves those properties of the target as they were
        // instead of clearing them.
        if (value.has_value()) {
            dictionary.emplace(entry.name, std::move(value));
        }
    }
    return dictionary;
}

void ObservableObject::setDictionaryRepresentation(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        // A rejected entry is logged and skipped while the rest are still applied, so the object
        // can end up partly updated.
        setValueForKey(key, value);
    }
}

Dictionary ObservableObject::dictionaryRepresentationForKeys(
    const std::vector<std::string>& keys) const {
    Dictionary dictionary;
    for (const std::string& key : keys) {
        // The declared and unlisted filters of dictionaryRepresentation do not apply here: asking
        // for "portraitImage" by name returns it if the table has it and its value is not empty.
        std::any value = valueForKey(key);
        if (value.has_value()) {
            dictionary.insert_or_assign(key, std::move(value));
        }
    }
    return dictionary;
}

std::vector<std::string> ObservableObject::allKeys() const {
    return getAllKeys(propertyTable());
}

std::vector<std::string> ObservableObject::getAllKeys(const PropertyTable& classTable) {
    return classTable.propertyNames();
}

ObservableObject& ObservableObject::copyVarListFromOther(const ObservableObject& other) {
    if (&other == this) {
        return *this;
    }
    const PropertyTable& otherTable = other.propertyTable();
    // The check runs from target to source: the target may be of a derived class, and properties
    // that only it has keep their values.
    if (!propertyTable().isKindOf(otherTable)) {
        QUENDA_LOG(2, "variables not copied: the target is not of the source's class");
        return *this;
    }
    // Climbs from the source's own table through its bases, so inherited properties are copied as
    // well.
    for (const PropertyTable* table = &otherTable; table != nullptr; table = table->base()) {
        for (const PropertyTable::Entry& entry : table->entries()) {
            if (!entry.set) {
                continue;
            }
            std::any value = entry.get(other);
            // An empty source value does not clear the target's; the old value stays.
            if (value.has_value()) {
                entry.set(*this, value, false);
            }
        }
    }
    return *this;
}

// --- property observation ----------------------------------------------------------------

uint64_t ObservableObject::addPropertyObserver(std::string keyPath, PropertyObserver observer) {
    std::lock_guard lock(observationMutex_);
    // Drawn under the lock, so concurrent callers get different tokens. The token is the handle
    // for removal, since callbacks cannot be compared.
    const uint64_t token = ++nextToken_;
    observations_.push_back(
        {token, std::move(keyPath), std::make_shared<const PropertyObserver>(std::move(observer))});
    return token;
}

// An unknown token removes nothing. The call does not wait for callbacks already picked by
// didChangeValue, so one may still run after this returns.
void ObservableObject::removePropertyObserver(uint64_t token) {
    std::lock_guard lock(observationMutex_);
    std::erase_if(observations_, [token](const auto& o) { return o.token == token; });
}

bool ObservableObject::hasPropertyObservers(std::string_view key) const {
    std::lock_guard lock(observationMutex_);
    return std::any_of(observations_.begin(), observations_.end(),
                       [key](const auto& o) { return o.key == key; });
}

void ObservableObject::didChangeValue(std::string_view key, const std::any& oldValue,
                                      const std::any& newValue) {
    std::vector<std::shared_ptr<const PropertyObserver>> callees;
    {
        std::lock_guard lock(observationMutex_);
        for (const auto& observation : observations_) {
            // Keys match as whole strings: an observer of "user.name" hears a change reported
            // under exactly that key, not one reported under "user". Observations with an empty
            // callback are passed over.
            if (observation.key == key && observation.observer && *observation.observer) {
                callees.push_back(observation.observer);
            }
        }
    }
    if (callees.empty()) {
        return;
    }
    const Dictionary change = {{kKeyValueChangeKindKey, kKeyValueChangeSetting},
                               {kKeyValueChangeNewKey, newValue},
                               {kKeyValueChangeOldKey, oldValue}};
    // The shared pointers keep each callback valid even if it removes its own observation while
    // running.
    for (const auto& callee : callees) {
        (*callee)(*this, change);
    }
}

}  // namespace quenda
