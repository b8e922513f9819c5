#pragma once

// The inside of StaffManager, shared by the files that implement it: StaffManager.cpp (set-up,
// session, the request step, lookups), StaffDirectoryLoad.cpp, StaffMailInfo.cpp and
// StaffSearch.cpp. Include it from nowhere else.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/events/EventPort.h"
#include "runtime/log/LogHelper.h"
#include "model/staff/StaffManager.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

namespace staff_detail {

// The links, shared with the two staff caches so that replacing them keeps what is cached.
struct LinksBox {
    mutable std::mutex mutex;
    StaffManagerLinks links;
    StaffManagerLinks get() const {
        std::lock_guard lock(mutex);
        return links;
    }
};

// The data provider links over the shared links.
StaffDataProviderLinks providerLinks(const std::shared_ptr<LinksBox>& box);

inline void logAt(int64_t level, const char* function, int line, const std::string& message) {
    LogHelper::logWithLevel(level, LogHelper::makeTag(function, line), message);
}

inline bool isEmpty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

// Runs a completion block; an exception it raises goes to the log, never further.
template <typename F>
void guarded(const char* where, F&& block) {
    try {
        block();
    } catch (const std::exception& e) {
        LogHelper::logWithLevel(3, where, std::string("BlockOperationException: ") + e.what());
    }
}

}  // namespace staff_detail

struct StaffManager::Impl {
    mutable std::mutex mutex;
    std::shared_ptr<staff_detail::LinksBox> links = std::make_shared<staff_detail::LinksBox>();
    std::shared_ptr<EventPort> onStaffListChange;
    std::shared_ptr<EventPort> onSearchStaffInfoCompelte;
    std::shared_ptr<EventPort> onNotFriendStaffLoadChange;
    std::shared_ptr<StaffDataProvider> staffDataProvider =
        std::make_shared<StaffDataProvider>(staff_detail::providerLinks(links));
    std::shared_ptr<StaffDataProvider> staffDataProviderDb =
        std::make_shared<StaffDataProvider>(staff_detail::providerLinks(links));
    StaffHttpClient http{"StaffManager.http", static_cast<int>(kMaxConcurrentCount)};

    std::atomic<bool> isCacheDb{true};
    std::atomic<bool> isTeamListLoaded{false};
    std::atomic<bool> isPublicLogined{false};
    std::atomic<bool> isMyStaffListLoaded{false};
    std::atomic<int64_t> lastLoadStaffTime{0};

    std::mutex queryMutex;  // the pending directory parameters
    std::vector<nlohmann::json> queryStaffsInfo;
    size_t batchesInFlight = 0;

    std::mutex mailMutex;  // the running mail query
    uint64_t mailGeneration = 0;
    std::vector<nlohmann::json> queryStaffmails;
    StaffHttpClient::HandlePtr queryStaffmailOper;
    std::vector<std::shared_ptr<DispatchTimer>> timers;
};

}  // namespace quenda
