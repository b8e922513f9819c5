#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "runtime/base/Ids.h"

namespace quenda {
class ConversationManager;
class PersonManager;
class PublicAccountManager;
class StaffManager;
class ZuBMBaseCharacter;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMStaff;
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

// What the lists of the signed-in user show besides the groups: the friends by team, the
// service accounts and the organisation's staff, as the core keeps them in memory, the look-ups
// that refresh one row, and the read receipt of an opened chat. A part the service was made
// without answers nothing: empty lists, no person, no staff.
class IListsService {
  public:
    virtual ~IListsService() = default;

    // The friend teams, one of them, and the friends in one.
    virtual std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() = 0;
    virtual std::shared_ptr<ZuBMTeam> getCachedTeamById(TeamId teamId) = 0;
    virtual std::vector<std::shared_ptr<ZuBMPerson>> getCachedMembersByTeamId(TeamId teamId) = 0;
    virtual int32_t getOnlinePersonCountByTeamId(TeamId teamId) = 0;
    virtual std::shared_ptr<ZuBMPerson> getCachedPersonById(UserId uid) = 0;
    // The person, asked of the server when it is not in memory: blocks, not for the GUI thread.
    virtual std::shared_ptr<ZuBMPerson> getPersonById(UserId uid) = 0;

    // The service accounts' teams and the accounts, newest first; one account, from memory or
    // the server (the completion may run on any thread).
    virtual std::vector<std::shared_ptr<ZuBMTeam>> cachedPubTeamList() = 0;
    virtual std::vector<std::shared_ptr<ZuBMPublicAccount>> cachedLatestPubList() = 0;
    virtual void getPubById(PublicAccountId uid,
                            Completion<std::shared_ptr<ZuBMPublicAccount>> done) = 0;

    // The organisation's staff directory: whether its list was loaded, its teams (departments),
    // one team, a member from memory, and a member from memory or the server.
    virtual bool isStaffListLoaded() = 0;
    virtual std::vector<std::shared_ptr<ZuBMTeam>> getAllTeamList() = 0;
    virtual std::shared_ptr<ZuBMTeam> getCacheTeamId(TeamId teamId) = 0;
    virtual std::shared_ptr<ZuBMStaff> getCacheStaffById(UserId uid) = 0;
    virtual void getStaffById(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) = 0;

    // Tells the server the chat with the character was read up to its last message.
    virtual void syncReadAckCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character) = 0;

    // How many of the persons are online.
    static int32_t onlinePersonCount(const std::vector<std::shared_ptr<ZuBMPerson>>& persons);
    // The friend team every user has, under the name the core gives it.
    static bool isDefaultFriendTeam(int64_t teamId, const std::string& name);
};

// The lists through the core's person, service-account, staff and conversation managers (any
// may be null: its part answers nothing).
class CoreListsService : public IListsService {
  public:
    struct Managers {
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<PublicAccountManager> publicAccounts;
        std::shared_ptr<StaffManager> staff;
        std::shared_ptr<ConversationManager> conversations;
    };
    explicit CoreListsService(Managers managers);

    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() override;
    std::shared_ptr<ZuBMTeam> getCachedTeamById(TeamId teamId) override;
    std::vector<std::shared_ptr<ZuBMPerson>> getCachedMembersByTeamId(TeamId teamId) override;
    int32_t getOnlinePersonCountByTeamId(TeamId teamId) override;
    std::shared_ptr<ZuBMPerson> getCachedPersonById(UserId uid) override;
    std::shared_ptr<ZuBMPerson> getPersonById(UserId uid) override;
    std::vector<std::shared_ptr<ZuBMTeam>> cachedPubTeamList() override;
    std::vector<std::shared_ptr<ZuBMPublicAccount>> cachedLatestPubList() override;
    void getPubById(PublicAccountId uid,
                    Completion<std::shared_ptr<ZuBMPublicAccount>> done) override;
    bool isStaffListLoaded() override;
    std::vector<std::shared_ptr<ZuBMTeam>> getAllTeamList() override;
    std::shared_ptr<ZuBMTeam> getCacheTeamId(TeamId teamId) override;
    std::shared_ptr<ZuBMStaff> getCacheStaffById(UserId uid) override;
    void getStaffById(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) override;
    void syncReadAckCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character) override;

  private:
    Managers managers_;
};

}  // namespace quenda::app
