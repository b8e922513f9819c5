#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "runtime/base/Date.h"
#include "model/store/TeamDAO.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"

namespace quenda {

struct ZuBMDAOCharacter;  // model/store/ZuBMDAOCharacter.h (its JSON stays out of here)

class ZuBMDbPorch;
class ZuIMSContactResult;
class ZuIMSFriendListResult;
class ZuIMSTeamListResult;

// What the friend store needs of the rest of the signed-in session. Every member has a sound
// default: no own id, no presence known, nothing told.
struct FriendStoreSession {
    int64_t selfId = 0;     // the signed-in user's id (0: none)
    StatusOfImid statusOf{};  // the presence of a person (0 when none)
    std::function<int32_t(int64_t teamId)> onlineCountOfTeam{};  // online persons of a team
    // The stored own profile, for look-ups of the signed-in user's id: a new person each call.
    std::function<DTOPersonPtr()> ownProfile{};
};

// The session of the signed-in user `selfId` whose store is behind `porch`: the presence and
// the teams' online counts of the shared presence list, and the own profile read from the
// user's own row at each look-up (`imid` left for the caller).
FriendStoreSession signedInFriendStoreSession(const std::shared_ptr<ZuBMDbPorch>& porch,
                                              int64_t selfId);

// The friend store of the contact model: persons (character rows of type 3), friend teams (team
// rows of type 0) and the block list in the signed-in user's store. It caches nothing: every
// call reads or writes the database on the caller's thread. Read errors read as "nothing".
class ZuBMFriendPersistent {
  public:
    // Told when a person's stored fields change: the person and the change (key to value).
    using ChangeDelegate = std::function<void(int64_t imid, const Dictionary& change)>;

    ZuBMFriendPersistent(std::shared_ptr<ZuBMDbPorch> porch, FriendStoreSession session = {});

    void setDelegate(ChangeDelegate delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ZuBMDbPorch>& dbPorch() const { return porch_; }

    std::optional<ZuBMDAOCharacter> getFriendCharacterById(int64_t imid);
    ZuBMDAOCharacter getFlyweightCharacterById(int64_t imid);
    static Dictionary getFlyweightDataOf(const ZuBMDAOCharacter& row);
    static void addChange(const Dictionary& change, Dictionary& data);
    // The fields the details change against the stored row (non-zero numbers that differ; every
    // text the details carry).
    Dictionary checkChangeInfo(const ZuIMSContactResult& details);
    void characterToPerson(const ZuBMDAOCharacter& row, ZuBMDTOPerson& person) const;

    int64_t timeStampFor(int64_t imid);
    std::optional<Date> lastRefreshTimeOfPerson(int64_t imid);
    bool isExist(int64_t imid);
    int64_t getTeamIdOfPerson(int64_t imid);  // -1 without a row
    DTOPersonPtr getFriendResultById(int64_t imid);

    bool addNetDetailFriend(const ZuIMSContactResult& details);
    // Every record is written; false when any of them failed.
    bool addNetDetailFriends(const std::vector<std::shared_ptr<ZuIMSContactResult>>& details);
    bool addNetBriefFriend(const ZuIMSFriendListResult& brief);
    // Every record is written; false when any of them failed.
    bool addNetBriefFriends(const std::vector<std::shared_ptr<ZuIMSFriendListResult>>& briefs);
    ErrorPtr updateCharacter(const ZuBMDAOCharacter& row);
    // Merges the change into a stored person's data; false (nothing written) without a row.
    bool updateFriend(int64_t imid, const Dictionary& change);
    bool removeFriend(int64_t imid);
    std::shared_ptr<ZuBMOnlineStatus> getOnlineStatus(int64_t imid, int32_t status);

    std::vector<ZuBMDAOCharacter> getPersonList();
    std::vector<ZuBMDAOCharacter> getPersonListByTeamId(int64_t teamId);
    std::vector<DTOPersonPtr> getFriendList();
    std::vector<DTOPersonPtr> getStrangerList();
    std::vector<DTOPersonPtr> getFriendListByTeamId(int64_t teamId);
    std::vector<std::shared_ptr<ZuIMSFriendListResult>> getBriefFriendListByTeamId(int64_t teamId);

    std::vector<ZuBMDAOTeam> getTeamList();
    std::optional<ZuBMDAOTeam> getTeamById(int64_t teamId);
    bool addNetTeam(const ZuIMSTeamListResult& team);
    ErrorPtr updateTeam(const ZuBMDAOTeam& team);
    bool removeTeam(int64_t teamId, ErrorPtr* error = nullptr);
    std::vector<std::shared_ptr<ZuIMSTeamListResult>> getResultTeamList();
    static int32_t onlineCountOfTeamId(
        int64_t teamId, const std::vector<std::shared_ptr<ZuIMSTeamListResult>>& net);
    static std::vector<std::shared_ptr<ZuIMSTeamListResult>> minusDAOteams(
        const std::vector<ZuBMDAOTeam>& rows,
        const std::vector<std::shared_ptr<ZuIMSTeamListResult>>& net);

    // Removes the stored friends of the team (or the stored teams) that the complete server
    // list lacks; true when any was removed. Call only with a complete list.
    bool onlyReserveFriends(const std::vector<int64_t>& imids, int64_t teamId);
    bool onlyReserveTeams(const std::vector<int64_t>& tids);

  private:
    bool isMySelf(int64_t imid) const { return session_.selfId != 0 && imid == session_.selfId; }

    std::shared_ptr<ZuBMDbPorch> porch_;
    FriendStoreSession session_;
    ChangeDelegate delegate_;
};

}  // namespace quenda
