#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "runtime/base/Ids.h"

namespace quenda {
class PersonManager;
class ConversationManager;
class IEventSource;
class LoginManager;
class PublicAccountManager;
class StaffManager;
class UtilityManager;
class ZUIMSSecurityResult;
class ZuBMPublicAccount;
class ZuBMStaff;
class ZuBMPerson;
class ZuBMTeam;
class ZuBMUser;
class ZuServerManager;
}  // namespace quenda

namespace quenda::app {

// The signed-in user and the people whose profiles the windows show.
class IProfileService {
  public:
    virtual ~IProfileService() = default;
    // The signed-in user, or null.
    virtual std::shared_ptr<ZuBMUser> myself() = 0;
    // A person by uid: from the cache, else the store, else the server. Any thread.
    virtual void person(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) = 0;

    // ---- Friend operations
    // The four values of a security verification that ride on a protected request.
    struct Verification {
        std::string url, time, period, code;
    };
    // The user's friend groups in display order; empty before they are loaded.
    virtual std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() = 0;
    // A security verification of `type` (2 adding, 3 deleting a friend) for the person, asked
    // without the user on the background queue; fails when the request fails or the server
    // refuses it. Any thread.
    virtual void getVerifyCode(int32_t type, UserId uid, Completion<Verification> done) = 0;
    // The friend request with the note, the verification and the friend group, on the background
    // queue; gives the outcome (0 accepted, 1 other refusal, 2 waits for the person, 3 410/411,
    // 4 the person takes no requests, 5 no such account, 6 already a friend); fails when the
    // request failed in transport.
    virtual void addPerson(UserId uid, std::string note, Verification verification, TeamId teamId,
                           Completion<int32_t> done) = 0;
    // The security verification of `type` for the person as the protocol client answers it (on
    // its thread); the result's code is absent when the user must read one.
    virtual void securityVerify(int32_t type, UserId uid,
                                Completion<std::shared_ptr<ZUIMSSecurityResult>> done) = 0;
    // The friend delete with the verification, the block (type 1), and the remark of a friend;
    // each gives the server's ack code, or fails on a transport error. Any thread.
    virtual void friendDelete(UserId uid, std::shared_ptr<const ZUIMSSecurityResult> security,
                              Completion<int32_t> done) = 0;
    virtual void friendBlock(UserId uid, Completion<int32_t> done) = 0;
    virtual void setFriendMonicker(UserId uid, std::string monicker, Completion<int32_t> done) = 0;

    // ---- Persons
    // The cached person, or null; asks nobody.
    virtual std::shared_ptr<ZuBMPerson> cachedPerson(UserId uid) = 0;
    // The person fetched from the server again (null when none came), on the background queue.
    virtual void loadPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) = 0;
    // The cached person, fetched when missing or stale, on the background queue.
    virtual void getPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) = 0;
    // The person's directory record (a placeholder when the user may not read the directory);
    // `done` may run at once on the calling thread or later on another.
    virtual void staff(UserId uid, std::function<void(std::shared_ptr<ZuBMStaff>)> done) = 0;
    // Tells the notify box that the person's details were fetched again.
    virtual void fireToRefreshNotify(const std::shared_ptr<ZuBMPerson>& person) = 0;

    // ---- The signed-in user
    // Changes the presence (1-5); signs in again from offline.
    virtual void setCurrentUserStatus(int32_t status, Completion<void> done) = 0;
    // One user "set" request with these attributes; gives the server's ack code.
    virtual void userSet(std::map<std::string, std::string> attributes,
                         Completion<int32_t> done) = 0;

    // ---- Service accounts
    virtual void followPublicAccount(PublicAccountId uid,
                                     Completion<std::shared_ptr<ZuBMPublicAccount>> done) = 0;

    // ---- Events (each fires on a core thread with a dictionary or nothing)
    virtual std::shared_ptr<IEventSource> onPersonChanged() = 0;  // {"personId", ...}
    virtual std::shared_ptr<IEventSource> onLogin() = 0;
    virtual std::shared_ptr<IEventSource> onStatusChange() = 0;
    virtual std::shared_ptr<IEventSource> onAuth2Finish() = 0;
};

// The profiles through the core's server manager (the signed-in user) and person manager; a
// look-up that may read the store or ask the server runs on the default operation queue.
class CoreProfileService : public IProfileService {
  public:
    struct Managers {
        std::shared_ptr<ZuServerManager> server;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<UtilityManager> utility;
        std::shared_ptr<LoginManager> login;
        std::shared_ptr<StaffManager> staff;
        std::shared_ptr<ConversationManager> conversations;
        std::shared_ptr<PublicAccountManager> publicAccounts;
    };
    explicit CoreProfileService(Managers managers);
    std::shared_ptr<ZuBMUser> myself() override;
    void person(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) override;
    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() override;
    void getVerifyCode(int32_t type, UserId uid, Completion<Verification> done) override;
    void addPerson(UserId uid, std::string note, Verification verification, TeamId teamId,
                   Completion<int32_t> done) override;
    void securityVerify(int32_t type, UserId uid,
                        Completion<std::shared_ptr<ZUIMSSecurityResult>> done) override;
    void friendDelete(UserId uid, std::shared_ptr<const ZUIMSSecurityResult> security,
                      Completion<int32_t> done) override;
    void friendBlock(UserId uid, Completion<int32_t> done) override;
    void setFriendMonicker(UserId uid, std::string monicker, Completion<int32_t> done) override;
    std::shared_ptr<ZuBMPerson> cachedPerson(UserId uid) override;
    void loadPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) override;
    void getPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) override;
    void staff(UserId uid, std::function<void(std::shared_ptr<ZuBMStaff>)> done) override;
    void fireToRefreshNotify(const std::shared_ptr<ZuBMPerson>& person) override;
    void setCurrentUserStatus(int32_t status, Completion<void> done) override;
    void userSet(std::map<std::string, std::string> attributes, Completion<int32_t> done) override;
    void followPublicAccount(PublicAccountId uid,
                             Completion<std::shared_ptr<ZuBMPublicAccount>> done) override;
    std::shared_ptr<IEventSource> onPersonChanged() override;
    std::shared_ptr<IEventSource> onLogin() override;
    std::shared_ptr<IEventSource> onStatusChange() override;
    std::shared_ptr<IEventSource> onAuth2Finish() override;

  private:
    Managers m_;
};

}  // namespace quenda::app
