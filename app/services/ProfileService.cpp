#include "app/services/ProfileService.h"

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/runtime/base/ExceptionHelper.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

constexpr const char* kDomain = "org.quenda.profile";

// Runs `work` on the default background queue; an exception it raises fails the completion with
// the server's error when it carries one.
template <class R, class Work>
void inBackground(Completion<R> done, Work work) {
    auto slot = std::make_shared<Completion<R>>(std::move(done));
    ExecutionHelper::invoke(
        [slot, work = std::move(work)]() mutable {
            try {
                work(*slot);
            } catch (const Exception& caught) {
                ErrorPtr error = ExceptionHelper::rawError(caught);
                if (*slot)
                    slot->fail(error ? error : makeError(kDomain, -1, caught.reason()));
            } catch (const std::exception& caught) {
                if (*slot)
                    slot->fail(makeError(kDomain, -1, caught.what()));
            }
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace

CoreProfileService::CoreProfileService(Managers managers) : m_(std::move(managers)) {}

std::shared_ptr<ZuBMUser> CoreProfileService::myself() {
    return m_.server ? m_.server->loginUser() : nullptr;
}

void CoreProfileService::person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) {
    if (!m_.persons) {
        done.fail(makeError(kDomain, -1, "not signed in"));
        return;
    }
    if (auto cached = m_.persons->getCachedPersonById(uid)) {
        done(std::move(cached), nullptr);
        return;
    }
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done), [weak, uid](Completion<std::shared_ptr<ZuBMPerson>>& slot) {
        auto persons = weak.lock();
        if (!persons) {
            slot.fail(makeError(kDomain, -1, "signed out"));
            return;
        }
        auto found = persons->retrieveAndCachePersonById(uid);
        if (!found) {
            slot.fail(makeError(kDomain, -2, "no such person"));
            return;
        }
        slot(std::move(found), nullptr);
    });
}

std::vector<std::shared_ptr<ZuBMTeam>> CoreProfileService::cachedTeamList() {
    return m_.persons ? m_.persons->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

void CoreProfileService::getVerifyCode(int32_t type, int64_t uid, Completion<Verification> done) {
    std::weak_ptr<UtilityManager> weak = m_.utility;
    inBackground(std::move(done), [weak, type, uid](Completion<Verification>& slot) {
        auto utility = weak.lock();
        if (!utility) {
            slot.fail(makeError(kDomain, -1, "signed out"));
            return;
        }
        const VerifyCodeResult result = utility->getVerifyCode(VerifyCodeRequest{type, uid});
        slot(Verification{result.url, result.time, result.period, result.code}, nullptr);
    });
}

void CoreProfileService::addPerson(int64_t uid, std::string note, Verification verification,
                                   int64_t teamId, Completion<int32_t> done) {
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done),
                 [weak, uid, note = std::move(note), verification = std::move(verification),
                  teamId](Completion<int32_t>& slot) {
                     auto persons = weak.lock();
                     if (!persons) {
                         slot.fail(makeError(kDomain, -1, "signed out"));
                         return;
                     }
                     // Empty values ride as absent ones, as the reply left them.
                     auto value = [](const std::string& text) {
                         return text.empty() ? std::nullopt : std::optional<std::string>(text);
                     };
                     ZUIMSSecurityResult security;
                     security.url = value(verification.url);
                     security.time = value(verification.time);
                     security.period = value(verification.period);
                     security.code = value(verification.code);
                     slot(persons->addPersonId(uid, note, &security, teamId), nullptr);
                 });
}

}  // namespace quenda::app
