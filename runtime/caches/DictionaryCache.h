#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "runtime/events/ResourceHost.h"

namespace quenda {

// A thread-safe in-memory map from a 64-bit id, or from a non-empty text key, to one object.
// Ids and text keys live side by side and never collide (id 5 and key "5" are two entries).
// No capacity bound and no expiry: an entry lives until it is replaced, removed (by storing
// null) or the cache is reset. Every operation holds the cache's re-entrant lock, so an
// enumeration block may read the cache (but must not change it).
template <typename T>
class DictionaryCache : public ResourceHost {
  public:
    using Key = std::variant<int64_t, std::string>;
    using Object = std::shared_ptr<T>;
    using Map = std::map<Key, Object>;
    using EnumerationBlock = std::function<void(const Key& key, const Object& object, bool& stop)>;

    DictionaryCache() = default;

    // Stores the object under the id; null removes the id's entry.
    void cacheData(Object object, int64_t id) { store(Key(id), std::move(object)); }
    // Stores the object under the key (an empty key does nothing); null removes the entry.
    void cacheValue(Object object, const std::string& key) {
        if (key.empty()) {
            return;
        }
        store(Key(key), std::move(object));
    }

    Object getDataById(int64_t id) const { return find(Key(id)); }
    Object getValueByKey(const std::string& key) const { return find(Key(key)); }
    bool containsId(int64_t id) const { return getDataById(id) != nullptr; }

    std::vector<Key> getDataIdList() const {
        std::lock_guard lock(mutex_);
        std::vector<Key> keys;
        keys.reserve(dataCache_.size());
        for (const auto& entry : dataCache_) {
            keys.push_back(entry.first);
        }
        return keys;
    }

    std::vector<Object> getValueList() const {
        std::lock_guard lock(mutex_);
        std::vector<Object> values;
        values.reserve(dataCache_.size());
        for (const auto& entry : dataCache_) {
            values.push_back(entry.second);
        }
        return values;
    }

    // A copy of the whole map, for use without the lock (the objects themselves are shared).
    Map snapshot() const {
        std::lock_guard lock(mutex_);
        return dataCache_;
    }

    // Calls the block for every entry while holding the lock; the block may set `stop`.
    void enumerateKeysAndObjectsUsingBlock(const EnumerationBlock& block) const {
        std::lock_guard lock(mutex_);
        bool stop = false;
        for (const auto& entry : dataCache_) {
            block(entry.first, entry.second, stop);
            if (stop) {
                break;
            }
        }
    }

    void resetCache() {
        Map old;  // released after the lock
        std::lock_guard lock(mutex_);
        old.swap(dataCache_);
    }

  private:
    void store(Key key, Object object) {
        Object old;  // released after the lock
        std::lock_guard lock(mutex_);
        if (!object) {
            auto it = dataCache_.find(key);
            if (it != dataCache_.end()) {
                old = std::move(it->second);
                dataCache_.erase(it);
            }
            return;
        }
        Object& slot = dataCache_[std::move(key)];
        old = std::move(slot);
        slot = std::move(object);
    }

    Object find(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = dataCache_.find(key);
        return it == dataCache_.end() ? nullptr : it->second;
    }

    mutable std::recursive_mutex mutex_;
    Map dataCache_;
};

}  // namespace quenda
