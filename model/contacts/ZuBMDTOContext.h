#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/entity/ZuBMNotify.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMDbPorch;
class ZuBMOnlineStatusController;

// What the record layer needs of the signed-in session.
struct ContactSession {
    int64_t selfId = 0;                        // the signed-in user (0: none)
    std::function<DTOPersonPtr()> ownProfile;  // the stored own profile (a new person), or none
    std::function<double()> now;               // seconds since 1970; the system clock by default
};

class ZuBMPersistenceImp {
  public:
    virtual ~ZuBMPersistenceImp() = default;
};

// The storage back end of the record layer: stored rows to records and back.
class ZuBMSqliteImp : public ZuBMPersistenceImp {
  public:
    ZuBMSqliteImp(std::weak_ptr<ZuBMDbPorch> porch, StatusOfImid statusOf);

    DTOPersonPtr getPersonByImid(int64_t imid);
    ErrorPtr updatePerson(const ZuBMDTOPerson& person);
    std::vector<DTOPersonPtr> getPersonList();
    std::vector<DTOPersonPtr> getPersonListByTeamId(int64_t teamId);
    std::vector<DTOTeamPtr> getTeamList();
    ErrorPtr updateTeam(const ZuBMDTOTeam& team);
    ErrorPtr removeTeam(int64_t tid);
    ErrorPtr updateGroupMember(const ZuBMDTOGroupMember& member);
    std::vector<DTOGroupMemberPtr> getBlockMembers();
    ErrorPtr removeBlockMember(int64_t imid);

  private:
    std::weak_ptr<ZuBMDbPorch> porch_;
    StatusOfImid statusOf_;
};

// Friends and teams in the store.
class ZuBMFriendPersistence {
  public:
    static constexpr int64_t kNoFriendTeam = -1;
    static constexpr int64_t kSelfTeam = -2;

    ZuBMFriendPersistence(std::shared_ptr<ZuBMSqliteImp> imp, ContactSession session);

    const std::shared_ptr<ZuBMSqliteImp>& imp() const { return imp_; }
    // The signed-in user is stored with team -2.
    ErrorPtr updatePerson(ZuBMDTOPerson& person);
    std::vector<DTOPersonPtr> getPersonList();
    std::vector<DTOPersonPtr> getPersonListByTeamId(int64_t teamId);
    std::vector<DTOTeamPtr> getTeamList();
    ErrorPtr updateTeam(const ZuBMDTOTeam& team);
    ErrorPtr removeTeam(int64_t tid);
    DTOPersonPtr getPersonByImid(int64_t imid);
    DTOPersonPtr getFlyweightPersonByImid(int64_t imid);
    DTOTeamPtr getTeamByTeamId(int64_t tid);
    DTOTeamPtr getFlyweightTeamByTeamId(int64_t tid);
    // Demotes a stored person to no friend (team -1); an error (code 67) when none is stored.
    ErrorPtr setPerson(int64_t imid, int32_t relation);
    std::vector<DTOPersonPtr> getFriendListByTeamId(int64_t teamId);
    std::vector<DTOPersonPtr> getFriendList();

  private:
    std::shared_ptr<ZuBMSqliteImp> imp_;
    ContactSession session_;
};

// The block list, read from the store at most once every 10 seconds.
class ZuBMGroupPersistence {
  public:
    static constexpr double kBlockCacheSeconds = 10;

    ZuBMGroupPersistence(std::shared_ptr<ZuBMSqliteImp> imp, std::function<double()> now);

    const std::shared_ptr<ZuBMSqliteImp>& imp() const { return imp_; }
    ErrorPtr updateGroupMember(const ZuBMDTOGroupMember& member);
    std::vector<DTOGroupMemberPtr> getBlockMembers();

  private:
    std::shared_ptr<ZuBMSqliteImp> imp_;
    std::function<double()> now_;
    double blockCacheTime_ = 0;
    std::optional<std::vector<DTOGroupMemberPtr>> blockCache_;
};

// Forwards team and friend changes to the contact manager's friend delegate, when one is set.
class ZuBMDTOMediator {
  public:
    void setFriendDelegate(std::weak_ptr<ZuBMContactFriendDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ZuBMContactFriendDelegate> friendDelegate() const { return delegate_.lock(); }
    void handleFriendChange(int64_t imid, const Dictionary& changes) const;
    void handleTeamAdd(const DTOTeamPtr& team) const;
    void handleTeamDelete(int64_t tid) const;
    void handleTeamChange(int64_t tid, const Dictionary& changes) const;
    void handleFriendAdd(int64_t imid, int64_t tid) const;
    void handleFriendDelete(int64_t imid, int64_t tid) const;
    void handleFriendMove(int64_t imid, int64_t fromTid, int64_t toTid) const;

  private:
    std::weak_ptr<ZuBMContactFriendDelegate> delegate_;
};

// Fills in the live online state and the block mark of records read from the store.
class ZuBMDTOVisitor {
  public:
    ZuBMDTOVisitor(ZuBMGroupPersistence& groups, std::shared_ptr<ZuBMOnlineStatusController> c);
    void visitDTOPerson(ZuBMDTOPerson& person);
    void visitDTOTeam(ZuBMDTOTeam& team);

  private:
    ZuBMGroupPersistence& groups_;
    std::shared_ptr<ZuBMOnlineStatusController> controller_;
};

// The single entry point of the record layer: writes apply the update rules to the held copy
// and store only what changed; reads pass through the visitor. Callers use one context from one
// thread at a time.
class ZuBMDTOContext {
  public:
    ZuBMDTOContext(std::shared_ptr<ZuBMDbPorch> porch, ContactSession session,
                   std::shared_ptr<ZuBMOnlineStatusController> controller,
                   std::shared_ptr<ZuBMDTOMediator> mediator);

    const ContactSession& session() const { return session_; }
    ZuBMFriendPersistence& friendPersistence() { return *friends_; }
    ZuBMGroupPersistence& groupPersistence() { return *groups_; }
    ZuBMDTOMediator& mediator() { return *mediator_; }
    const std::shared_ptr<ZuBMOnlineStatusController>& statusController() const {
        return controller_;
    }

    // --- friend proxy -----------------------------------------------------------------------
    // The store's error, or none (also when nothing changed and nothing was stored).
    ErrorPtr proxyUpdatePerson(const DTOPersonPtr& person, Dictionary* changes);
    ErrorPtr proxyUpdateTeam(const DTOTeamPtr& team, Dictionary* changes);
    // Stored teams the complete server list lacks are deleted (less); server teams not stored
    // are handed out (more) for the caller to store.
    void syncLocalTeamsToNewTeams(const std::optional<std::vector<DTOTeamPtr>>& teams,
                                  std::optional<std::vector<DTOTeamPtr>>* less,
                                  std::optional<std::vector<DTOTeamPtr>>* more);
    // Stored friends the complete server list lacks are demoted to no friend, never deleted.
    void syncLocalPersonsToNewPersons(const std::optional<std::vector<DTOPersonPtr>>& persons,
                                      std::optional<std::vector<DTOPersonPtr>>* less,
                                      std::optional<std::vector<DTOPersonPtr>>* more);

    // --- online-status proxy ----------------------------------------------------------------
    // An update older than the held record is dropped.
    void updateStatus(const std::shared_ptr<ZuBMOnlineStatus>& status, Dictionary* changes);

    // --- context ----------------------------------------------------------------------------
    ErrorPtr updatePerson(const DTOPersonPtr& person, Dictionary* changes);
    ErrorPtr saveFriend(const DTOPersonPtr& person, Dictionary* changes) {
        return updatePerson(person, changes);
    }
    ErrorPtr saveBlockPerson(const DTOPersonPtr& person, Dictionary* changes);
    std::vector<DTOGroupMemberPtr> getBlockMembers() { return groups_->getBlockMembers(); }
    std::vector<DTOPersonPtr> getBlockPersons();
    void keepSameBlockMembers(const std::vector<DTOGroupMemberPtr>& held,
                              const std::vector<DTOGroupMemberPtr>& current);
    ErrorPtr removeBlockMember(int64_t imid) { return groups_->imp()->removeBlockMember(imid); }
    ErrorPtr removeTeam(int64_t tid) { return friends_->removeTeam(tid); }
    ErrorPtr setPerson(int64_t imid, int32_t relation) {
        return friends_->setPerson(imid, relation);
    }

    DTOTeamPtr getTeamByTeamId(int64_t tid);
    DTOTeamPtr getTeamByImid(int64_t imid);
    std::vector<DTOTeamPtr> getTeams();
    DTOPersonPtr getPersonByImid(int64_t imid);
    std::vector<DTOPersonPtr> getFriendListByTeamId(int64_t teamId);
    std::vector<DTOPersonPtr> getFriends();

  private:
    double now() const;

    ContactSession session_;
    std::shared_ptr<ZuBMOnlineStatusController> controller_;
    std::shared_ptr<ZuBMDTOMediator> mediator_;
    std::shared_ptr<ZuBMSqliteImp> imp_;
    std::unique_ptr<ZuBMFriendPersistence> friends_;
    std::unique_ptr<ZuBMGroupPersistence> groups_;
    std::unique_ptr<ZuBMDTOVisitor> visitor_;
};

}  // namespace quenda
