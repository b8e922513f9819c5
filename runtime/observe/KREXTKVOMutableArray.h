#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/observe/KREXTKVOMutableLogItem.h"
#include "runtime/base/ObjectEquality.h"

namespace quenda {

// A bounded, ordered, thread-safe array of unique objects (unique by objectsEqual) that logs
// every move of an object with increasing stamps. A reader takes array(&stamp), later asks
// getHistoryLogWithTS(stamp) and replays the entries in order on its copy (remove the object at
// oldIndex unless it is "none", insert it at nowIndex unless it is "none"), which yields the
// current items. Log entry i (from 0) has stamp i + 1; the log is never trimmed.
//
// Order: with a comparator (a strict "less" on items) the items stay sorted by it (a stable
// sort); without one the most recently updated item comes first.
//
// Every operation holds the array's re-entrant lock for its whole run; the comparator is called
// under it.
template <typename T>
class KREXTKVOMutableArray {
  public:
    using Object = std::shared_ptr<T>;
    using Comparator = std::function<bool(const Object& a, const Object& b)>;
    using LogItem = KREXTKVOMutableLogItem<T>;

    explicit KREXTKVOMutableArray(uint64_t maxCount, Comparator comparator = {})
        : maxCount_(maxCount), comparatorBloc_(std::move(comparator)) {}
    KREXTKVOMutableArray(const KREXTKVOMutableArray&) = delete;
    KREXTKVOMutableArray& operator=(const KREXTKVOMutableArray&) = delete;

    // A copy of the items; with `stamp`, the stamp of that state, read under the same lock.
    std::vector<Object> array(uint64_t* stamp = nullptr) const {
        std::lock_guard lock(mutex_);
        if (stamp != nullptr) {
            *stamp = opTimeStamp_;
        }
        return itemArray_;
    }

    uint64_t count() const {
        std::lock_guard lock(mutex_);
        return itemArray_.size();
    }

    // The log entries newer than `stamp`, oldest first; empty when there are none.
    std::vector<LogItem> getHistoryLogWithTS(uint64_t stamp) const {
        std::lock_guard lock(mutex_);
        if (stamp >= logArray_.size()) {
            return {};
        }
        return std::vector<LogItem>(logArray_.begin() + static_cast<std::ptrdiff_t>(stamp),
                                    logArray_.end());
    }

    // Adds or repositions items. With a comparator: the new objects are added and all items
    // sorted; without one, each object in turn moves to the front. Then the bound is enforced.
    void updateObjects(const std::vector<Object>& objects) {
        std::lock_guard lock(mutex_);
        if (addLocked(objects)) {
            enforceBoundLocked();
            opTimeStamp_ = timeStamp_;
        }
    }

    // Removes those of the objects that are items.
    void removeObjects(const std::vector<Object>& objects) {
        std::lock_guard lock(mutex_);
        if (removeLocked(objects)) {
            opTimeStamp_ = timeStamp_;
        }
    }

    // Makes the items equal, as a set, to the list: items not in it leave, objects not yet
    // items are added as updateObjects adds them. An empty list removes every item.
    void compare(const std::vector<Object>& objects) {
        std::lock_guard lock(mutex_);
        bool changed = false;
        if (objects.empty()) {
            changed = removeLocked(std::vector<Object>(itemArray_));
        } else {
            std::vector<Object> leaving;
            for (const Object& item : itemArray_) {
                if (indexIn(objects, item) == kKVOMutableArrayNoIndex) {
                    leaving.push_back(item);
                }
            }
            std::vector<Object> arriving;
            for (const Object& object : objects) {
                if (object && indexIn(itemArray_, object) == kKVOMutableArrayNoIndex) {
                    arriving.push_back(object);
                }
            }
            const bool removed = removeLocked(leaving);
            const bool added = addLocked(arriving);
            changed = removed || added;
            if (changed) {
                enforceBoundLocked();
            }
        }
        if (changed) {
            opTimeStamp_ = timeStamp_;
        }
    }

    // Removes (and logs) the items past the bound.
    void checkMaxCount() {
        std::lock_guard lock(mutex_);
        // The stamp follows the removals, so a copy taken afterwards replays from the right
        // place.
        if (enforceBoundLocked()) {
            opTimeStamp_ = timeStamp_;
        }
    }

    // The stamp of the current state.
    uint64_t opTimeStamp() const {
        std::lock_guard lock(mutex_);
        return opTimeStamp_;
    }
    // The stamp of the newest log entry.
    uint64_t timeStamp() const {
        std::lock_guard lock(mutex_);
        return timeStamp_;
    }
    uint64_t maxCount() const { return maxCount_; }

  private:
    static uint64_t indexIn(const std::vector<Object>& list, const Object& object) {
        for (size_t i = 0; i < list.size(); ++i) {
            if (objectsEqual(list[i], object)) {
                return i;
            }
        }
        return kKVOMutableArrayNoIndex;
    }

    // Moves the object to `newIndex` of the shadow list and logs the move; false when it is
    // there already.
    bool logStep(const Object& object, uint64_t newIndex) {
        const uint64_t oldIndex = indexIn(itemArrayTest_, object);
        if (oldIndex == newIndex) {
            return false;
        }
        if (oldIndex != kKVOMutableArrayNoIndex) {
            itemArrayTest_.erase(itemArrayTest_.begin() + static_cast<std::ptrdiff_t>(oldIndex));
        }
        if (newIndex != kKVOMutableArrayNoIndex) {
            itemArrayTest_.insert(itemArrayTest_.begin() + static_cast<std::ptrdiff_t>(newIndex),
                                  object);
        }
        ++timeStamp_;
        logArray_.push_back(LogItem{object, oldIndex, newIndex, timeStamp_});
        return true;
    }

    bool addLocked(const std::vector<Object>& objects) {
        if (objects.empty()) {
            return false;
        }
        bool logged = false;
        if (comparatorBloc_) {
            // Every item is placed again: an item whose sort key changed moves too.
            for (const Object& object : objects) {
                if (object && indexIn(itemArray_, object) == kKVOMutableArrayNoIndex) {
                    itemArray_.push_back(object);
                }
            }
            std::stable_sort(itemArray_.begin(), itemArray_.end(), comparatorBloc_);
            for (size_t i = 0; i < itemArray_.size(); ++i) {
                logged = logStep(itemArray_[i], i) || logged;
            }
        } else {
            for (const Object& object : objects) {
                if (!object || (!itemArray_.empty() && objectsEqual(itemArray_.front(), object))) {
                    continue;
                }
                const uint64_t index = indexIn(itemArray_, object);
                if (index != kKVOMutableArrayNoIndex) {
                    itemArray_.erase(itemArray_.begin() + static_cast<std::ptrdiff_t>(index));
                }
                itemArray_.insert(itemArray_.begin(), object);
                logged = logStep(object, 0) || logged;
            }
        }
        return logged;
    }

    bool removeLocked(const std::vector<Object>& objects) {
        bool logged = false;
        for (const Object& object : objects) {
            if (!object) {
                continue;
            }
            const uint64_t index = indexIn(itemArray_, object);
            if (index == kKVOMutableArrayNoIndex) {
                continue;
            }
            itemArray_.erase(itemArray_.begin() + static_cast<std::ptrdiff_t>(index));
            logged = logStep(object, kKVOMutableArrayNoIndex) || logged;
        }
        return logged;
    }

    bool enforceBoundLocked() {
        if (itemArray_.size() <= maxCount_) {
            return false;
        }
        const std::vector<Object> overflow(
            itemArray_.begin() + static_cast<std::ptrdiff_t>(maxCount_), itemArray_.end());
        itemArray_.resize(static_cast<size_t>(maxCount_));
        bool logged = false;
        for (const Object& object : overflow) {
            logged = logStep(object, kKVOMutableArrayNoIndex) || logged;
        }
        return logged;
    }

    mutable std::recursive_mutex mutex_;
    std::vector<Object> itemArray_;      // the items, in array order
    std::vector<Object> itemArrayTest_;  // the items as the log has placed them
    std::vector<LogItem> logArray_;      // oldest first
    uint64_t timeStamp_ = 0;             // stamp of the newest log entry
    uint64_t opTimeStamp_ = 0;           // stamp of the state after the last change
    const uint64_t maxCount_;
    Comparator comparatorBloc_;
};

}  // namespace quenda
