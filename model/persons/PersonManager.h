#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/persons/PersonServiceAgents.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/session/ZuCharacterSource.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {

class EventPort;
class IEntityServices;
class IEventSource;
class IMessageServices;
class OperationQueue;
class PersonDataProvider;
class ZuBMPerson;
class ZuBMSmartFriend;
class ZuBMSysMessage;
class ZuBMTeam;
class ZuBMUser;
class ZuIMSAddAckNotifyResult;
class ZuIMSAddNotifyResult;
class ZuIMSFriendChangeNotifyResult;
struct FriendListEntry;
struct ZuIMSFriendFriendChangeResult;
namespace wire {
class ZuIMSContactResult;
}

// The local default friend team: always there, always under this name.
inline constexpr int64_t kDefaultTeamId = 0;
inline constexpr const char* kDefaultTeamName = "我的联系人";
// Persons are asked of the server in batches of this many ids, at most kMaxBatchesInFlight at
// once.
inline constexpr size_t kPersonBatchSize = 25;
inline constexpr int kMaxBatchesInFlight = 5;
// The start-up load walks the member lists of at most this many friend teams at once.
inline constexpr int kMaxTeamWalksInFlight = 4;

using PersonPtr = std::shared_ptr<ZuBMPerson>;
using PersonList = std::vector<PersonPtr>;

// What the person manager reaches outside itself. The facade fills what it offers at
// initWithBizFacadeImp; a session (or a test) may replace any of it with setLinks. Every
// member may be empty and then has a neutral default.
struct PersonManagerLinks {
    ClientSource client;
    BaseDataProvider::PorchSource porch;
    std::weak_ptr<IEntityServices> entityServices;
    std::weak_ptr<IMessageServices> messageServices;
    std::function<int64_t()> currentUserId;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;
    // The staff directory. `addStaff` runs `done` once the person is in (absent: at once);
    // `getCacheStaffById` gives the cached staff record (empty: none).
    std::function<void(const PersonPtr&, std::function<void()> done)> addStaff;
    std::function<std::any(int64_t)> getCacheStaffById;
    std::function<void(int64_t)> removeStaff;
    std::function<void()> loadStaffsAfterTeamlisted;
    // Hands a notify-box message to the message service.
    std::function<void(const std::shared_ptr<ZuBMSysMessage>&)> dispatchSysMessage;
    // A fresh verification for a friend request to that person (absent: none).
    std::function<std::shared_ptr<ZUIMSSecurityResult>(int64_t)> getVerifyCode;
};

// Persons, the user's friends and friend teams for the application: caches of a
// PersonDataProvider filled from the store and the server, look-ups, batched fetches, the friend
// operations, the server's contact and friend notices, and two event ports:
//   onPersonChanged         {personId, teamId, type ("update"/"add"/"remove"), changeField,
//                            oldTeamId, staff}
//   onTeamMemberListLoaded  no data once every team's member ids are known, then {teamId}
//                           after each batch of member details.
// The synchronous look-ups that ask the server block their caller; never call them on the
// protocol client's delivery threads. Persons are named by UserId here; the service agents (the
// wire) and the data provider (the store) take the plain integers.
class PersonManager : public BaseManager, public IZuCharacterSource {
  public:
    // The server's ack code of a friend operation.
    using AckCodeCallback = Completion<int32_t>;

    PersonManager();
    ~PersonManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    void setLinks(PersonManagerLinks links);
    PersonManagerLinks links() const;

    std::shared_ptr<IEventSource> onPersonChanged() const;
    std::shared_ptr<IEventSource> onTeamMemberListLoaded() const;
    std::shared_ptr<PersonDataProvider> dataProvider() const;
    std::shared_ptr<FriendServiceAgent> friendAgent() const { return friendAgent_; }
    std::shared_ptr<PersonServiceAgent> serviceAgent() const { return serviceAgent_; }

    // --- session ---------------------------------------------------------------------------
    // A fresh data provider filled from the store, then the team load on the manager queue.
    void loadSession() override;
    void clearSession() override;
    void saveToDB() override {}
    void loadfromDB();

    // --- persons ---------------------------------------------------------------------------
    // The characters of messages (senders, one-to-one peers): cached persons only, so that a
    // received message never waits for the server.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMBaseCharacter> getCachedCharacterById(int64_t id,
                                                              ZUBMChatType chatType) override;
    PersonPtr getCachedPersonById(UserId uid);
    PersonPtr getCachedPersonByZuAccount(const std::string& account);
    PersonPtr getCachedPersonByIdForUIDisplay(UserId uid);
    // The cached person, fetched when missing or when its stored relation is stale.
    PersonPtr getPersonById(UserId uid) { return getInnerPersonById(uid); }
    PersonPtr getInnerPersonById(UserId uid);
    // Cache, store, then server; any failure gives nothing.
    PersonPtr getMessagePersonById(UserId uid);
    PersonPtr loadPersonById(UserId uid) { return retrieveAndCachePersonById(uid); }
    PersonPtr retrieveAndCachePersonById(UserId uid);
    // Fetches, caches and queues one save; nothing when no person came back.
    std::optional<PersonList> retrieveAndCachePersons(
        const std::vector<UserId>& ids, const std::optional<std::vector<int64_t>>& timestamps);
    // Fetches in batches of kPersonBatchSize, at most kMaxBatchesInFlight at once; the result
    // holds the batches in the order they finished. A failed batch adds nothing; a single batch
    // that fails, or a stamp list whose length differs from the id list, gives nothing.
    std::optional<PersonList> retrievePersons(
        const std::vector<UserId>& ids, const std::optional<std::vector<std::string>>& queryFields,
        const std::optional<std::vector<int64_t>>& timestamps);
    PersonList loadPersonStatus(const std::vector<UserId>& ids);
    std::optional<std::map<UserId, int32_t>> loadOnlineStatus(const std::vector<UserId>& ids);
    std::shared_ptr<FriendListEntry> getFriendInfo(UserId uid);
    void notifyPortraitUpdate(UserId uid);

    // --- friend teams ----------------------------------------------------------------------
    // The whole start-up load: team list, member ids, then member details batch by batch.
    void loadTeamList();
    std::vector<std::shared_ptr<ZuBMTeam>> retrieveAndCacheTeamList();
    // The team's member ids from the server, cached; none when the team is not cached.
    std::optional<std::vector<UserId>> retrieveAndCacheTeamWithDetailInfo(TeamId teamId);
    // The member ids of every one of these teams, as retrieveAndCacheTeamWithDetailInfo for
    // each in turn would cache them (an exception leaves the teams after the failed one as they
    // were), their pages asked for several teams at once.
    void retrieveAndCacheAllTeamMembers(const std::vector<std::shared_ptr<ZuBMTeam>>& teams);
    void updateTeam(TeamId teamId, const std::string& name);
    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList();
    std::shared_ptr<ZuBMTeam> getCachedTeamById(TeamId teamId);
    std::shared_ptr<ZuBMTeam> getTeamById(TeamId teamId) { return getCachedTeamById(teamId); }
    bool isTeamCached(TeamId teamId);
    PersonList getCachedMembersByTeamId(TeamId teamId);
    // The friend team the person is in; none for a person who is no friend.
    std::optional<TeamId> getPersonTeamId(UserId uid);
    static int32_t getOnLinePersonCount(const PersonList& persons);
    int32_t getOnlinePersonCountByTeamId(TeamId teamId);
    bool isInFriendList(UserId uid);
    PersonPtr personInfriendListById(UserId uid);
    PersonPtr isInfriendListByZuAccount(const std::string& account);

    // --- search ----------------------------------------------------------------------------
    std::vector<std::shared_ptr<ZuBMSmartFriend>> searchFriendListByKeyword(
        const std::string& keyword);
    PersonPtr findFriend(const std::string& keyword, uint32_t type);
    // The account's user id; the server's refusal, or an error when no such account is found.
    Result<UserId> getUidByZuAccount(const std::string& account);

    // --- friend operations -----------------------------------------------------------------
    // The outcome code of FriendServiceAgent::invitePersonAsFriend.
    int32_t addPerson(const ZuBMPerson& person, const std::string& requestNote,
                      const ZUIMSSecurityResult* securityResult, TeamId teamId);
    int32_t addPerson(UserId uid, const std::string& requestNote, TeamId teamId);
    int32_t addPersonId(UserId uid, const std::string& requestNote,
                        const ZUIMSSecurityResult* securityResult, TeamId teamId);
    void friendAddAck(const ZuBMSysMessage& message, bool agree, const std::string& reason);
    void friendAddAckImid(UserId applicant, bool agree, const std::string& reason);
    void friendDeleteWithParam(UserId uid, std::shared_ptr<const ZUIMSSecurityResult> security,
                               AckCodeCallback result);
    void friendBlockWithParam(UserId uid, AckCodeCallback result);
    void setfriendMonickerWithParam(UserId uid, const std::string& monicker,
                                    AckCodeCallback result);

    // --- server notices of the contact and friend namespaces -------------------------------
    void notify(const std::shared_ptr<wire::ZuIMSContactResult>& notice);
    void add_notify(const std::shared_ptr<ZuIMSAddNotifyResult>& notice);
    void ack_notify(const std::shared_ptr<ZuIMSAddAckNotifyResult>& notice);
    void friend_change(const std::shared_ptr<ZuIMSFriendChangeNotifyResult>& notice);
    void processFriendChange(const ZuIMSFriendChangeNotifyResult& notice);
    void updateFriendInfo(const ZuIMSFriendFriendChangeResult& item);

    // The fields of a contact notice that make the manager fetch the person again.
    static bool needsReload(const std::vector<std::string>& changedProperties);

  private:
    std::shared_ptr<PersonManager> self();
    ClientSource agentClientSource();
    int64_t signedInUserId() const;
    std::shared_ptr<ZuBMUser> signedInUser() const;
    PersonPtr withCurrentUserPicture(int64_t uid, PersonPtr person);
    void fireChanged(const Dictionary& data);
    // The "teamId" a change event carries: -1 for a person in no team.
    static int64_t eventTeamId(const std::optional<TeamId>& team);
    // Caches the friend records of a team's members and sets its member ids; answers them.
    static std::vector<UserId> cacheTeamMembers(
        PersonDataProvider& provider, ZuBMTeam& team,
        const std::vector<wire::ZuIMSFriendListResult>& records);
    // A new notify-box message, filled and handed to the message service.
    void dispatchFriendNotice(const std::function<void(ZuBMSysMessage&)>& fill);
    void handleAdded(const ZuIMSFriendFriendChangeResult& item, int64_t team);
    void handleRemoved(const ZuIMSFriendFriendChangeResult& item, int64_t team);
    void handleMoved(const ZuIMSFriendFriendChangeResult& item, int64_t team);
    void onAckCode(const char* what, int line, const std::shared_ptr<ZUIMSResponseObject>& reply,
                   const ErrorPtr& error, AckCodeCallback result);

    mutable std::mutex mutex_;
    PersonManagerLinks links_;
    std::shared_ptr<PersonDataProvider> dataProvider_;
    std::shared_ptr<EventPort> onPersonChanged_;
    std::shared_ptr<EventPort> onTeamMemberListLoaded_;
    std::shared_ptr<FriendServiceAgent> friendAgent_;
    std::shared_ptr<PersonServiceAgent> serviceAgent_;
    std::shared_ptr<OperationQueue> loadPersonQueue_;
    // When each person's cached record was asked of the server and when it last took a presence
    // notice, on one clock that also counts the fetches asked. An answer may have left the
    // server before a notice of a later change that this client handled first: a fetch asked
    // before another one that has cached the person already leaves that record standing, and a
    // fetch during which a presence notice came keeps the notice's presence.
    struct RecordTimes {
        uint64_t asked = 0;
        uint64_t presence = 0;
    };
    std::mutex recordsMutex_;
    uint64_t recordsClock_ = 0;
    std::map<int64_t, RecordTimes> recordTimes_;
};

}  // namespace quenda
