#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

// Keeps one shared object per identifier: the first object stored for an identifier is the one
// everybody who asks for it gets, as long as somebody uses it. An entry whose object nobody but
// the cache holds is dropped once it has been idle for more than 600 s (checked every 5 s on
// the global queue), at once by releaseIdle, or by the check that storing beyond the capacity
// schedules. The pool may exceed its capacity until that check has run.
//
// All operations may be called from any thread. Objects are released outside the cache's lock,
// so an object's destructor may use the cache.
template <class T, class Key = std::string>
class IDBasedSingletonCache : public std::enable_shared_from_this<IDBasedSingletonCache<T, Key>> {
  public:
    using Duration = std::chrono::steady_clock::duration;
    // Seconds since 1970; tests pass their own.
    using Clock = std::function<double()>;

    static constexpr uint64_t kDefaultCapacity = 300;
    static constexpr double kIdleTimeout = 600.0;
    static constexpr Duration kRefreshInterval = std::chrono::seconds(5);

    // A cache with the given capacity; the idle check starts at once.
    static std::shared_ptr<IDBasedSingletonCache> create(uint64_t maxCapacity = kDefaultCapacity,
                                                         Clock clock = {}) {
        std::shared_ptr<IDBasedSingletonCache> cache(
            new IDBasedSingletonCache(maxCapacity, std::move(clock)));
        cache->setupRefreshTimer();
        return cache;
    }
    static std::shared_ptr<IDBasedSingletonCache> cacheWithMaxCapacity(uint64_t maxCapacity) {
        return create(maxCapacity);
    }

    ~IDBasedSingletonCache() { invalidateRefreshTimer(); }
    IDBasedSingletonCache(const IDBasedSingletonCache&) = delete;
    IDBasedSingletonCache& operator=(const IDBasedSingletonCache&) = delete;

    // Answers the object held for the identifier: the one stored first. A null object stores
    // nothing.
    std::shared_ptr<T> cacheObject(std::shared_ptr<T> object, const Key& key) {
        std::lock_guard lock(mutex_);
        if (cachePool_.size() >= maxCapacity_) {
            // Runs once this call has released the lock.
            std::weak_ptr<IDBasedSingletonCache> weak = this->weak_from_this();
            DispatchQueue::global()->async([weak] {
                if (auto self = weak.lock()) {
                    self->refreshCache(true);
                }
            });
        }
        auto it = cachePool_.find(key);
        if (it != cachePool_.end()) {
            return it->second.object;
        }
        if (!object) {
            return nullptr;
        }
        cachePool_.emplace(key, IDSingleton{object, now()});
        return object;
    }

    std::shared_ptr<T> objectForKey(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = cachePool_.find(key);
        return it != cachePool_.end() ? it->second.object : nullptr;
    }

    void removeObjectForKey(const Key& key) {
        std::shared_ptr<T> dropped;  // released after the lock
        std::lock_guard lock(mutex_);
        auto it = cachePool_.find(key);
        if (it != cachePool_.end()) {
            dropped = std::move(it->second.object);
            cachePool_.erase(it);
        }
    }

    // Drops every entry that nobody but the cache uses, now, on the calling thread.
    void releaseIdle() { refreshCache(true); }

    // The idle check: an entry that only the cache holds is dropped when `immediately` is set
    // or when it has been idle for more than 600 s; an entry in use elsewhere is marked as seen
    // now.
    void refreshCache(bool immediately) {
        std::vector<std::shared_ptr<T>> dropped;  // released after the lock
        std::lock_guard lock(mutex_);
        const double current = now();
        for (auto it = cachePool_.begin(); it != cachePool_.end();) {
            IDSingleton& entry = it->second;
            if (entry.object.use_count() <= 1) {
                if (immediately || current - entry.idleDate > kIdleTimeout) {
                    dropped.push_back(std::move(entry.object));
                    it = cachePool_.erase(it);
                    continue;
                }
            } else {
                entry.idleDate = current;
            }
            ++it;
        }
    }

    // Starts the idle check when none runs: a first check at once, then one every 5 s.
    void setupRefreshTimer() {
        std::lock_guard lock(mutex_);
        if (refreshTimer_) {
            return;
        }
        std::weak_ptr<IDBasedSingletonCache> weak = this->weak_from_this();
        refreshTimer_ = DispatchTimer::start(DispatchQueue::global(), Duration::zero(),
                                             kRefreshInterval, [weak] {
                                                 if (auto self = weak.lock()) {
                                                     self->refreshCache(false);
                                                 }
                                             });
    }

    void invalidateRefreshTimer() {
        std::lock_guard lock(mutex_);
        if (refreshTimer_) {
            refreshTimer_->cancel();
            refreshTimer_.reset();
        }
    }

    uint64_t maxCapacity() const { return maxCapacity_; }
    // The number of entries.
    size_t count() const {
        std::lock_guard lock(mutex_);
        return cachePool_.size();
    }
    bool hasRefreshTimer() const {
        std::lock_guard lock(mutex_);
        return refreshTimer_ != nullptr;
    }

  private:
    // One entry: the shared object and the last time it was stored or seen in use.
    struct IDSingleton {
        std::shared_ptr<T> object;
        double idleDate = 0;
    };

    IDBasedSingletonCache(uint64_t maxCapacity, Clock clock)
        : maxCapacity_(maxCapacity), clock_(std::move(clock)) {}

    double now() const {
        if (clock_) {
            return clock_();
        }
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }

    const uint64_t maxCapacity_;
    const Clock clock_;
    mutable std::mutex mutex_;
    std::map<Key, IDSingleton> cachePool_;
    std::shared_ptr<DispatchTimer> refreshTimer_;
};

}  // namespace quenda
