/*
 * Keeps presence records in a vector and answers lookups and team counts by scanning it. Upserts
 * write into the stored record and removals drop it from the list, neither telling the delegate; a
 * reset is what reports, first person by person, then team by team. Lookups hand out the stored
 * records themselves, so a later upsert or reset shows through a pointer that a caller kept.
 */
#include "model/entity/ZuBMOnlineStatusController.h"

#include <algorithm>

namespace quenda {

const std::shared_ptr<ZuBMOnlineStatusController>& ZuBMOnlineStatusController::sharedInstance() {
    static const auto shared = std::make_shared<ZuBMOnlineStatusController>();
    return shared;
}

void ZuBMOnlineStatusController::setDelegate(Delegate delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Takes no lock: the mutex is not mutable, so a const method cannot lock it, and the caller must
// already hold it.
std::shared_ptr<ZuBMOnlineStatus> ZuBMOnlineStatusController::onlineStatusOfImid(
    int64_t imid) const {
    for (const auto& record : onlineStatusList_) {
        if (record->imid == imid)
            return record;
    }
    return nullptr;
}

void ZuBMOnlineStatusController::addOnlineStatusListObject(const ZuBMOnlineStatus& status) {
    std::lock_guard lock(mutex_);
    // Lookup and append share one lock, so two callers adding the same new person cannot both miss
    // the record and store it twice.
    auto record = onlineStatusOfImid(status.imid);
    if (!record) {
        record = std::make_shared<ZuBMOnlineStatus>();
        onlineStatusList_.push_back(record);
    }
    record->imid = status.imid;
    record->teamId = status.teamId;
    record->status = status.status;
    record->timestamp = status.timestamp;
}

void ZuBMOnlineStatusController::removeOnlineStatusListObject(const ZuBMOnlineStatus& status) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(onlineStatusList_.begin(), onlineStatusList_.end(),
                           [&](const auto& r) { return r->imid == status.imid; });
    if (it != onlineStatusList_.end())
        onlineStatusList_.erase(it);
}

std::shared_ptr<ZuBMOnlineStatus> ZuBMOnlineStatusController::getStatusOfImid(int64_t imid) {
    std::lock_guard lock(mutex_);
    return onlineStatusOfImid(imid);
}

std::shared_ptr<ZuBMOnlineStatus> ZuBMOnlineStatusController::getFlyweightStatusOfImid(
    int64_t imid) {
    std::lock_guard lock(mutex_);
    auto record = onlineStatusOfImid(imid);
    return record ? record : std::make_shared<ZuBMOnlineStatus>();
}

int32_t ZuBMOnlineStatusController::statusOf(int64_t imid) {
    std::lock_guard lock(mutex_);
    auto record = onlineStatusOfImid(imid);
    return record ? record->status : 0;
}

uint64_t ZuBMOnlineStatusController::numberOfOnlineStatusAtTeam(int64_t teamId) {
    std::lock_guard lock(mutex_);
    // isOnline subtracts 1 as unsigned, so status 0 wraps to 4294967295 and fails the test, 3
    // gives 2 and counts, and 4 gives 3 and does not.
    return static_cast<uint64_t>(
        std::count_if(onlineStatusList_.begin(), onlineStatusList_.end(),
                      [&](const auto& r) { return r->teamId == teamId && isOnline(r->status); }));
}

std::vector<std::shared_ptr<ZuBMOnlineStatus>> ZuBMOnlineStatusController::allOnlineStatus() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ZuBMOnlineStatus>> out;
    for (const auto& r : onlineStatusList_) {
        if (isOnline(r->status))
            out.push_back(r);
    }
    return out;
}

std::set<int64_t> ZuBMOnlineStatusController::teamIDs() const {
    std::set<int64_t> ids;
    for (const auto& r : onlineStatusList_)
        ids.insert(r->teamId);
    return ids;
}

void ZuBMOnlineStatusController::resetAllOnlineStatusListObject() {
    std::lock_guard lock(mutex_);
    constexpr int32_t kOffline = 5;
    // A delegate may change the list while it is told, so walk a copy.
    const auto records = onlineStatusList_;
    // The copy shares its records with the list, so marking them here changes the stored ones. A
    // person whom a callback removes is still reported.
    for (const auto& r : records) {
        r->status = kOffline;
        if (delegate_.didChangeOnlineState)
            delegate_.didChangeOnlineState(kOffline, r->imid);
    }
    // The counts are taken after the marking, so they are 0 unless a callback changed a presence
    // again. The set names each team once, in ascending order.
    for (int64_t team : teamIDs()) {
        const auto count = static_cast<int64_t>(numberOfOnlineStatusAtTeam(team));
        if (delegate_.didChangeOnlineCount)
            delegate_.didChangeOnlineCount(count, team);
    }
}

}  // namespace quenda
