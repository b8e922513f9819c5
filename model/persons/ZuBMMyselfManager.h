#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/persons/PersonServiceAgents.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;
class ZuBMRefreshMechanism;
class ZuBMUser;
struct ZuBMDAOCharacter;

using ProfilePtr = std::shared_ptr<ZuIMSUserQueryResult>;
using ProfileCallback = Completion<ProfilePtr>;

// Reads and writes the signed-in user's profile row (character type 2, data as JSON).
class ZuBMUserPersistent {
  public:
    explicit ZuBMUserPersistent(std::shared_ptr<ZuBMDbPorch> dbPorch);

    const std::shared_ptr<ZuBMDbPorch>& dbPorch() const { return dbPorch_; }

    // Replaces the whole row; the store's error when it was not written.
    Result<void> updateUser(int64_t uid, const ZuIMSUserQueryResult& info);
    // The stored profile, or nothing (a read error gives nothing).
    ProfilePtr getInfoOfUser(int64_t uid);
    // Applies the corporate data of a status-data answer to the stored profile; an error for an
    // empty change, when no profile is stored, or when the row was not written.
    Result<void> updateUser(
        int64_t uid,
        const std::map<std::string, ZuIMSUserQueryStatusDataResponse::Property>& change);

  private:
    std::shared_ptr<ZuBMDbPorch> dbPorch_;
};

class ZuBMMyselfManager;

// Hears that the own profile was refreshed from the server.
class ZuBMMyselfManagerDelegate {
  public:
    virtual ~ZuBMMyselfManagerDelegate() = default;
    virtual void myselfManagerDidRefreshMySelf(ZuBMMyselfManager& manager, ProfilePtr profile,
                                               ErrorPtr error) = 0;
};

// Where the manager finds what belongs to the signed-in user.
struct MyselfManagerLinks {
    ClientSource client;
    BaseDataProvider::PorchSource porch;
    // The signed-in user's id: the owner of the profile row.
    std::function<int64_t()> userId;
    // The signed-in user object: its corporate fields travel with the profile.
    std::function<std::shared_ptr<ZuBMUser>()> user;
    std::weak_ptr<ZuBMRefreshMechanism> mechanism;
};

// Keeps the signed-in user's own profile in the user's store and refreshes it from the server:
// the profile through the user query, the corporate data through the status-data query.
class ZuBMMyselfManager : public ZuBMBaseManager,
                          public std::enable_shared_from_this<ZuBMMyselfManager> {
  public:
    explicit ZuBMMyselfManager(MyselfManagerLinks links);

    void setDelegate(std::weak_ptr<ZuBMMyselfManagerDelegate> delegate);

    // The stored profile at once when it has an account name, else refreshCurrentUser.
    void getCurrentUser(ProfileCallback callback);
    // Asks the server, stores the answer and calls back with the profile as re-read from the
    // store (none when the answer was not a success) and the query's error.
    void refreshCurrentUser(ProfileCallback callback);
    // On the manager queue, which stays busy until every page is in.
    void refreshCurrentUserStaffInfoWithId(UserId uid, const std::string& lastQtid,
                                           const std::string& deviceMd5, Completion<void> result);
    // The stored row of the user (none when there is no row).
    void getCurrentUserWithId(UserId uid, Completion<std::optional<ZuBMDAOCharacter>> result);
    void checkMySelfInfoWithResult(const std::function<void()>&) {}

  private:
    std::shared_ptr<ZuBMDbPorch> porch() const;
    int64_t userId() const;

    const MyselfManagerLinks links_;
    std::mutex delegateMutex_;
    std::weak_ptr<ZuBMMyselfManagerDelegate> delegate_;
};

}  // namespace quenda
