#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"

namespace quenda {
class PersonManager;
class UtilityManager;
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
    virtual void person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) = 0;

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
    virtual void getVerifyCode(int32_t type, int64_t uid, Completion<Verification> done) = 0;
    // The friend request with the note, the verification and the friend group, on the background
    // queue; gives the outcome (0 accepted, 1 other refusal, 2 waits for the person, 3 410/411,
    // 4 the person takes no requests, 5 no such account, 6 already a friend); fails when the
    // request failed in transport.
    virtual void addPerson(int64_t uid, std::string note, Verification verification, int64_t teamId,
                           Completion<int32_t> done) = 0;
};

// The profiles through the core's server manager (the signed-in user) and person manager; a
// look-up that may read the store or ask the server runs on the default operation queue.
class CoreProfileService : public IProfileService {
  public:
    struct Managers {
        std::shared_ptr<ZuServerManager> server;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<UtilityManager> utility;
    };
    explicit CoreProfileService(Managers managers);
    std::shared_ptr<ZuBMUser> myself() override;
    void person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) override;
    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList() override;
    void getVerifyCode(int32_t type, int64_t uid, Completion<Verification> done) override;
    void addPerson(int64_t uid, std::string note, Verification verification, int64_t teamId,
                   Completion<int32_t> done) override;

  private:
    Managers m_;
};

}  // namespace quenda::app
