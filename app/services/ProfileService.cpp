/*
 * Serves requests about people and the signed-in user by passing them to the core's managers.
 * Blocking look-ups go through inBackground, which queues the work and turns an exception into a
 * failed completion; calls whose manager takes a completion itself are handed over directly.
 * Queued work holds its manager weakly and locks it when it runs, so a request may outlive the
 * manager and then fails as signed out. Where a manager is missing, the getters and event sources
 * give null or an empty list instead of an error.
 */
#include "app/services/ProfileService.h"

#include "model/entity/ZuBMEditableUser.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/session/LoginManager.h"
#include "model/session/SessionRequests.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"

namespace quenda::app {
namespace {

// Marks the errors made in this layer. An error recovered from a caught exception is passed on as
// it is, without this domain being put on it.
constexpr const char* kProfileDomain = "org.quenda.profile";

// Runs `work` on the default background queue; an exception it raises fails the completion with
// the server's error when it carries one. The completion moves into the queued work.
template <class R, class Work>
void inBackground(Completion<R> done, Work work) {
    // The closure owns both the completion and the work, so the caller can return at once. It is
    // mutable because the work takes the completion by non-const reference.
    ExecutionHelper::defaultQueue()->addOperation(
        [done = std::move(done), work = std::move(work)]() mutable {
            try {
                // The completion is lent, not moved in, so the handlers below still hold it when
                // the work throws before answering.
                work(done);
            } catch (const Exception& caught) {
                // A raw error wins because it carries the server's code. Without one, a reason of
                // "timeout" becomes an error with code -1 and the text "timeout".
                ErrorPtr error = ExceptionHelper::rawError(caught);
                if (done)
                    done.fail(error ? error : makeError(kProfileDomain, -1, caught.reason()));
            } catch (const std::exception& caught) {
                if (done)
                    done.fail(makeError(kProfileDomain, -1, caught.what()));
            }
        });
}

// Shares code -1 with the fallback errors of inBackground, so the message, not the code, tells a
// missing manager from a failed call.
ErrorPtr signedOut() {
    return makeError(kProfileDomain, -1, "signed out");
}

}  // namespace

CoreProfileService::CoreProfileService(Managers managers) : m_(std::move(managers)) {}

std::shared_ptr<ZuBMUser> CoreProfileService::myself() {
    return m_.server ? m_.server->loginUser() : nullptr;
}

// Has two ways to answer: a cached person is delivered on the calling thread before this method
// returns, a miss later from the background queue. Callers must be ready for `done` to run at
// once.
void CoreProfileService::person(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) {
    if (!m_.persons) {
        done.fail(makeError(kProfileDomain, -1, "not signed in"));
        return;
    }
    if (auto cached = m_.persons->getCachedPersonById(uid)) {
        done(std::move(cached), nullptr);
        return;
    }
    // The job must not keep the manager alive while it waits in the queue, hence the weak pointer.
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done), [weak, uid](Completion<std::shared_ptr<ZuBMPerson>>& slot) {
        auto persons = weak.lock();
        if (!persons) {
            slot.fail(makeError(kProfileDomain, -1, "signed out"));
            return;
        }
        auto found = persons->retrieveAndCachePersonById(uid);
        if (!found) {
            // Code -2 marks a look-up that ran and found nobody, as opposed to -1 for a missing
            // manager. loadPerson and getPerson differ here: they hand a null person on as a
            // success.
            slot.fail(makeError(kProfileDomain, -2, "no such person"));
            return;
        }
        slot(std::move(found), nullptr);
    });
}

std::vector<std::shared_ptr<ZuBMTeam>> CoreProfileService::cachedTeamList() {
    return m_.persons ? m_.persons->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

// Needs no check up front: a null utility manager gives a weak pointer that fails to lock, so
// absence at the call and release before the job runs end in the same error.
void CoreProfileService::getVerifyCode(int32_t type, UserId uid, Completion<Verification> done) {
    std::weak_ptr<UtilityManager> weak = m_.utility;
    inBackground(std::move(done), [weak, type, uid](Completion<Verification>& slot) {
        auto utility = weak.lock();
        if (!utility) {
            slot.fail(makeError(kProfileDomain, -1, "signed out"));
            return;
        }
        const VerifyCodeResult result =
            utility->getVerifyCode(VerifyCodeRequest{type, uid.value()});
        // Filled by position, and all four fields are strings, so the order must stay that of
        // Verification: url, time, period, code. A swap would still compile.
        slot(Verification{result.url, result.time, result.period, result.code}, nullptr);
    });
}

void CoreProfileService::addPerson(UserId uid, std::string note, Verification verification,
                                   TeamId teamId, Completion<int32_t> done) {
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done),
                 [weak, uid, note = std::move(note), verification = std::move(verification),
                  teamId](Completion<int32_t>& slot) {
                     auto persons = weak.lock();
                     if (!persons) {
                         slot.fail(makeError(kProfileDomain, -1, "signed out"));
                         return;
                     }
                     // Empty values ride as absent ones, as the reply left them.
                     auto value = [](const std::string& text) {
                         // For example, a url of "u" and a code of "" give a url holding "u" and a
                         // code of std::nullopt, not an empty string.
                         return text.empty() ? std::nullopt : std::optional<std::string>(text);
                     };
                     ZUIMSSecurityResult security;
                     security.url = value(verification.url);
                     security.time = value(verification.time);
                     security.period = value(verification.period);
                     security.code = value(verification.code);
                     // `security` lives on this job's stack, so the pointer is good only until the
                     // job returns. An exception from the call reaches the completion through
                     // inBackground.
                     slot(persons->addPersonId(uid, note, &security, teamId), nullptr);
                 });
}

void CoreProfileService::securityVerify(int32_t type, UserId uid,
                                        Completion<std::shared_ptr<ZUIMSSecurityResult>> done) {
    SecurityCheckRequest request;
    request.type = type;
    request.friendUid = uid.value();
    // `done` is passed without std::move because it is needed here again: a false return is
    // reported as signed out.
    if (!askSecurityCheck(m_.server.get(), request, done))
        done.fail(signedOut());
}

void CoreProfileService::friendDelete(UserId uid,
                                      std::shared_ptr<const ZUIMSSecurityResult> security,
                                      Completion<int32_t> done) {
    // The check comes before the completion is moved away; a failure here runs on the calling
    // thread. No background job is needed, as the manager takes the completion itself.
    if (!m_.persons) {
        done.fail(signedOut());
        return;
    }
    m_.persons->friendDeleteWithParam(uid, std::move(security), std::move(done));
}

void CoreProfileService::friendBlock(UserId uid, Completion<int32_t> done) {
    if (!m_.persons) {
        done.fail(signedOut());
        return;
    }
    m_.persons->friendBlockWithParam(uid, std::move(done));
}

void CoreProfileService::setFriendMonicker(UserId uid, std::string monicker,
                                           Completion<int32_t> done) {
    if (!m_.persons) {
        done.fail(signedOut());
        return;
    }
    m_.persons->setfriendMonickerWithParam(uid, monicker, std::move(done));
}

// Runs directly on the caller's thread and gives null both for a missing manager and for a person
// who is not cached.
std::shared_ptr<ZuBMPerson> CoreProfileService::cachedPerson(UserId uid) {
    return m_.persons ? m_.persons->getCachedPersonById(uid) : nullptr;
}

void CoreProfileService::loadPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) {
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done), [weak, uid](Completion<std::shared_ptr<ZuBMPerson>>& slot) {
        auto persons = weak.lock();
        if (!persons) {
            slot.fail(signedOut());
            return;
        }
        // A null person is delivered with a null error, so the receiver has to test the person as
        // well as the error.
        slot(persons->loadPersonById(uid), nullptr);
    });
}

void CoreProfileService::getPerson(UserId uid, Completion<std::shared_ptr<ZuBMPerson>> done) {
    std::weak_ptr<PersonManager> weak = m_.persons;
    inBackground(std::move(done), [weak, uid](Completion<std::shared_ptr<ZuBMPerson>>& slot) {
        auto persons = weak.lock();
        if (!persons) {
            slot.fail(signedOut());
            return;
        }
        slot(persons->getPersonById(uid), nullptr);
    });
}

// Without a staff manager the callback gets null before this method returns. The callback may
// itself be empty, so both paths test it.
void CoreProfileService::staff(UserId uid, std::function<void(std::shared_ptr<ZuBMStaff>)> done) {
    if (!m_.staff) {
        if (done)
            done(nullptr);
        return;
    }
    // The error is dropped because the callback has no place for it; the receiver sees just the
    // record it was given.
    m_.staff->getStaffById(uid,
                           [done = std::move(done)](std::shared_ptr<ZuBMStaff> record, ErrorPtr) {
                               if (done)
                                   done(std::move(record));
                           });
}

void CoreProfileService::fireToRefreshNotify(const std::shared_ptr<ZuBMPerson>& person) {
    if (m_.conversations)
        m_.conversations->fireToRefreshNotify(std::any(person));
}

void CoreProfileService::setCurrentUserStatus(int32_t status, Completion<void> done) {
    if (!m_.login) {
        done.fail(signedOut());
        return;
    }
    m_.login->setCurrentUserStatus(status, std::move(done));
}

void CoreProfileService::userSet(std::map<std::string, std::string> attributes,
                                 Completion<int32_t> done) {
    // Adapts the reply object to a bare ack code. The wrapper owns `done`, so each outcome,
    // including the signed-out one below, goes through it.
    Completion<std::shared_ptr<ZUIMSResponseObject>> acked(
        [done = std::move(done)](std::shared_ptr<ZUIMSResponseObject> reply,
                                 ErrorPtr error) mutable {
            // An error outranks a reply, and a missing reply without an error still fails. Any ack
            // code counts as a success here: a reply with code 5 gives done(5, nullptr), so the
            // caller must judge the code.
            if (error || !reply)
                done.fail(error ? error : makeError(kProfileDomain, -1, "no reply"));
            else
                done(reply->ackCode, nullptr);
        });
    // `acked` stays with this method so that a false return can still be answered through it.
    if (!setUserAttributes(m_.server.get(), attributes, acked))
        acked(nullptr, signedOut());
}

void CoreProfileService::followPublicAccount(PublicAccountId uid,
                                             Completion<std::shared_ptr<ZuBMPublicAccount>> done) {
    if (!m_.publicAccounts) {
        done.fail(signedOut());
        return;
    }
    m_.publicAccounts->addPubAccountByID(uid, true, std::move(done));
}

// Null when the manager is missing, as with the event getters below, so check the result before
// subscribing.
std::shared_ptr<IEventSource> CoreProfileService::onPersonChanged() {
    return m_.persons ? m_.persons->onPersonChanged() : nullptr;
}

std::shared_ptr<IEventSource> CoreProfileService::onLogin() {
    return m_.login ? m_.login->onLogin() : nullptr;
}

std::shared_ptr<IEventSource> CoreProfileService::onStatusChange() {
    return m_.login ? m_.login->onStatusChange() : nullptr;
}

// The cast shares ownership with the manager's own source; subscribers get the same object seen as
// an IEventSource.
std::shared_ptr<IEventSource> CoreProfileService::onAuth2Finish() {
    return m_.publicAccounts
               ? std::static_pointer_cast<IEventSource>(m_.publicAccounts->onAuth2Finish())
               : nullptr;
}

}  // namespace quenda::app
