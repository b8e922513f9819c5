#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "model/entity/ZuBMOnlineStatus.h"

namespace quenda {

// The contact model's in-memory presence of the user's contacts: at most one record per person,
// in insertion order. Online means a status of 1 to 3. Every operation holds one recursive lock,
// so the delegate may call back into the controller while a reset tells it about the records.
class ZuBMOnlineStatusController {
  public:
    struct Delegate {
        std::function<void(int64_t count, int64_t teamId)> didChangeOnlineCount;
        std::function<void(int32_t status, int64_t imid)> didChangeOnlineState;
    };

    // The one controller of the process, made on first use.
    static const std::shared_ptr<ZuBMOnlineStatusController>& sharedInstance();

    static bool isOnline(int32_t status) { return static_cast<uint32_t>(status) - 1u < 3u; }

    void setDelegate(Delegate delegate);

    // Upsert by `imid`: the stored record (never the given object) takes the id, team, status and
    // time stamp; a new record keeps client type 0, an updated one its old client type.
    void addOnlineStatusListObject(const ZuBMOnlineStatus& status);
    void removeOnlineStatusListObject(const ZuBMOnlineStatus& status);
    std::shared_ptr<ZuBMOnlineStatus> getStatusOfImid(int64_t imid);
    // The stored record, or a blank one that is not added.
    std::shared_ptr<ZuBMOnlineStatus> getFlyweightStatusOfImid(int64_t imid);
    uint64_t numberOfOnlineStatusAtTeam(int64_t teamId);
    std::vector<std::shared_ptr<ZuBMOnlineStatus>> allOnlineStatus();
    // Marks every record offline (5), telling the delegate of each person in list order and
    // then of each team's new online count.
    void resetAllOnlineStatusListObject();
    // The status of the stored record, 0 when none.
    int32_t statusOf(int64_t imid);

  private:
    std::shared_ptr<ZuBMOnlineStatus> onlineStatusOfImid(int64_t imid) const;
    std::set<int64_t> teamIDs() const;

    std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<ZuBMOnlineStatus>> onlineStatusList_;
    Delegate delegate_;
};

}  // namespace quenda
