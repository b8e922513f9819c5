#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/events/ResourceHost.h"

namespace quenda {

// A thread-safe in-memory map from a 64-bit id to an immutable list of items (member ids of a
// group, for example), with set-like adding and removing of items; items are compared with ==.
// Every stored list is an immutable copy, so a list handed out never changes afterwards. Every
// operation holds the cache's re-entrant lock.
template <typename T>
class ListDictionaryCache : public ResourceHost {
  public:
    using List = std::shared_ptr<const std::vector<T>>;
    using Map = std::map<int64_t, List>;

    ListDictionaryCache() = default;

    // Stores a copy of the list under the id; std::nullopt removes the entry.
    void cacheList(std::optional<std::vector<T>> list, int64_t id) {
        std::lock_guard lock(mutex_);
        cacheListWithoutLock(
            list ? std::make_shared<const std::vector<T>>(std::move(*list)) : nullptr, id);
    }

    // The list under the id, or null.
    List getListById(int64_t id) const {
        std::lock_guard lock(mutex_);
        return getListByIdWithoutLock(id);
    }

    // Appends each item that the list does not contain yet (also creating the list).
    void addDataListToList(const std::vector<T>& items, int64_t id) {
        if (items.empty()) {
            return;
        }
        std::lock_guard lock(mutex_);
        List current = getListByIdWithoutLock(id);
        std::vector<T> result = current ? *current : std::vector<T>{};
        for (const T& item : items) {
            if (std::find(result.begin(), result.end(), item) == result.end()) {
                result.push_back(item);
            }
        }
        cacheListWithoutLock(std::make_shared<const std::vector<T>>(std::move(result)), id);
    }
    void addDataToList(const T& item, int64_t id) { addDataListToList({item}, id); }

    // Removes every occurrence of each item; a list that becomes empty stays stored, empty.
    void removeDataListFromList(const std::vector<T>& items, int64_t id) {
        if (items.empty()) {
            return;
        }
        std::lock_guard lock(mutex_);
        List current = getListByIdWithoutLock(id);
        if (!current) {
            return;
        }
        std::vector<T> result = *current;
        std::erase_if(result, [&](const T& element) {
            return std::find(items.begin(), items.end(), element) != items.end();
        });
        cacheListWithoutLock(std::make_shared<const std::vector<T>>(std::move(result)), id);
    }
    void removeDataFromList(const T& item, int64_t id) { removeDataListFromList({item}, id); }

    // A copy of the whole map (the lists in it are immutable).
    Map snapshot() const {
        std::lock_guard lock(mutex_);
        return dataCache_;
    }

    void resetCache() {
        Map old;  // released after the lock
        std::lock_guard lock(mutex_);
        old.swap(dataCache_);
    }

  protected:
    // For operations that already hold the lock.
    void cacheListWithoutLock(List list, int64_t id) {
        if (!list) {
            dataCache_.erase(id);
            return;
        }
        dataCache_[id] = std::move(list);
    }
    List getListByIdWithoutLock(int64_t id) const {
        auto it = dataCache_.find(id);
        return it == dataCache_.end() ? nullptr : it->second;
    }

    mutable std::recursive_mutex mutex_;

  private:
    Map dataCache_;
};

}  // namespace quenda
