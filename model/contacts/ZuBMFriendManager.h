#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/persons/PersonServiceAgents.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/store/TeamDAO.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

struct ZuBMDAOCharacter;  // model/store/ZuBMDAOCharacter.h (its JSON stays out of here)

class ZuBMDTOContext;
class ZuBMDbPorch;
class ZuBMFriendPersistent;
class ZuBMFriendManager;
class ZuBMRefreshMechanism;
class ZuIMSContactResult;
class ZuIMSFriendListResult;
class ZuIMSTeamListResult;

// Receives the friend manager's person and online-count changes. Every call does nothing by
// default.
class ZuBMFriendManagerDelegate {
  public:
    virtual ~ZuBMFriendManagerDelegate() = default;
    virtual void friendManagerDidDeletePerson(ZuBMFriendManager&, int64_t /*imid*/, ErrorPtr) {}
    virtual void friendManagerDidRefreshPerson(ZuBMFriendManager&, int64_t /*imid*/,
                                               const Dictionary& /*change*/, ErrorPtr) {}
    virtual void friendManagerDidAddPerson(ZuBMFriendManager&, int64_t /*imid*/, ErrorPtr) {}
    virtual void friendManagerDidChangeOnlineCount(ZuBMFriendManager&, int64_t /*count*/,
                                                   int64_t /*teamId*/) {}
};

// Where the friend manager finds the signed-in user's client, store and refresh mechanism, and
// the contact model's record layer (for blocked persons' teams and the block list).
struct FriendManagerLinks {
    ClientSource client;
    std::shared_ptr<ZuBMDbPorch> porch;
    std::shared_ptr<ZuBMRefreshMechanism> mechanism;
    std::function<std::shared_ptr<ZuBMDTOContext>()> dtoContext;
    // The signed-in user's session as the friend store sees it.
    FriendStoreSession session;
};

// The contact model's friend manager: friend look-ups and writes on the friend store, and the
// network refreshes of one friend and of the block list. Every callback is called exactly once;
// operations the model cannot serve answer "not supported".
class ZuBMFriendManager : public ZuBMBaseManager,
                          public std::enable_shared_from_this<ZuBMFriendManager> {
  public:
    using Person = DTOPersonPtr;
    using Persons = std::vector<DTOPersonPtr>;

    static constexpr int64_t kNotSupportedCode = -2;
    static constexpr const char* kNotSupportedDomain = "ZuBMFriendManager";

    using Teams = std::vector<std::shared_ptr<ZuIMSTeamListResult>>;
    using Briefs = std::vector<std::shared_ptr<ZuIMSFriendListResult>>;

    static constexpr const char* kStatusRefreshedText = "刷新在线联系人列表完成";

    explicit ZuBMFriendManager(FriendManagerLinks links);
    const FriendManagerLinks& links() const { return links_; }

    // Changes of stored persons reach the delegate from the moment it is set. Set it while the
    // manager is being wired, before work runs.
    void setDelegate(std::weak_ptr<ZuBMFriendManagerDelegate> delegate);

    // --- the store ------------------------------------------------------------------------------
    // Every presence record marked offline.
    void resetAllFriendOnlineStatus(Completion<void> callback);
    // The person's details stored (and its presence recorded).
    void updatePersonByInfo(const ZuIMSContactResult& details, Completion<void> callback);
    void personAdded(const ZuIMSContactResult& details);
    void personDeleted(UserId imid);
    void getFriendById(UserId imid, Completion<std::optional<ZuBMDAOCharacter>> callback);
    void getFriendListByTeamId(TeamId teamId, Completion<Briefs> callback);
    // The stored friend teams with their online counts from the presence list.
    void getTeamList(Completion<Teams> callback);
    void updateFriend(const ZuBMDAOCharacter& row, Completion<void> callback);
    void updateFriendTeam(const ZuBMDAOTeam& team, Completion<void> callback);
    void deleteFriendTeamById(TeamId teamId, Completion<void> callback);

    // --- the network --------------------------------------------------------------------------
    // The details of the ids in one query, passed on unstored.
    void refreshFriendByIds(const std::vector<UserId>& ids,
                            Completion<std::optional<ContactResults>> callback);
    // The online state of every stored friend, recorded in the presence list.
    void refreshAllFriendOnlineStatus(Completion<void> callback);
    // The details of every stored stranger, passed on unstored.
    void refreshStrangerList(Completion<ContactResults> callback);

    // What the shared presence list tells: passed on to the delegate.
    void onlineStatusDidChangeOnlineCount(int64_t count, int64_t teamId);
    void onlineStatusDidChangeOnlineState(std::optional<int32_t> state, int64_t imid);

    // The blocked persons: the list is fetched whether or not its stamp changed; a changed
    // stamp is stored at once. Each blocked person is saved with its friend team (-1 for none)
    // and the stored block list is made to match; answers the stored blocked persons.
    void refreshGadflyList(Completion<Persons> callback);
    // The stored person when it carries a korva id, else the person from the server.
    void getPersonByImID(UserId imid, Completion<Person> callback);
    // One person's details from the server, stored; the stored person (none without details).
    void refreshFriendById(UserId imid, Completion<Person> callback);
    // Errors "更新%lld好友失败" / "删除%lld好友失败" (code 1) when the store cannot do it.
    void updateFriendById(UserId imid, const Dictionary& change, Completion<void> callback);
    void deleteFriendById(UserId imid, Completion<void> callback);

    // Served by the rest of the model.
    void getFriendByIds(const std::vector<UserId>& ids, Completion<Persons> callback);
    void refreshPersonByImID(UserId imid, Completion<Person> callback);
    void loadFriendFromeNetByImid(UserId imid, Completion<Person> callback);
    // Not served here: they answer "not supported".
    void addFriendWithImID(UserId imid, Completion<void> callback);
    void removeFriendWithImID(UserId imid, Completion<void> callback);
    void firendFind(const std::string& key, Completion<Persons> callback);

    const std::shared_ptr<ZuBMFriendPersistent>& friendPersistence() const { return store_; }
    // The refresh mechanism it shares with the rest of the user's contact model.
    const std::shared_ptr<ZuBMRefreshMechanism>& mechanism() const { return links_.mechanism; }

  private:
    void onQueue(UniqueFunction<void()> work);
    // A person's details were stored: the presence list takes the state they carry.
    void recordPresence(const ZuIMSContactResult& details);
    std::shared_ptr<ZuBMFriendManagerDelegate> delegate() const;

    FriendManagerLinks links_;
    std::shared_ptr<ZuBMFriendPersistent> store_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZuBMFriendManagerDelegate> delegate_;
};

}  // namespace quenda
