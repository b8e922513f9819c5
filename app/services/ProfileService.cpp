#include "app/services/ProfileService.h"

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {

CoreProfileService::CoreProfileService(std::shared_ptr<ZuServerManager> server,
                                       std::shared_ptr<PersonManager> persons)
    : server_(std::move(server)), persons_(std::move(persons)) {}

std::shared_ptr<ZuBMUser> CoreProfileService::myself() {
    return server_ ? server_->loginUser() : nullptr;
}

void CoreProfileService::person(int64_t uid, Completion<std::shared_ptr<ZuBMPerson>> done) {
    if (!persons_) {
        done.fail(makeError("org.quenda.profile", -1, "not signed in"));
        return;
    }
    if (auto cached = persons_->getCachedPersonById(uid)) {
        done(std::move(cached), nullptr);
        return;
    }
    auto slot = std::make_shared<Completion<std::shared_ptr<ZuBMPerson>>>(std::move(done));
    std::weak_ptr<PersonManager> weak = persons_;
    ExecutionHelper::invoke(
        [weak, uid, slot] {
            auto persons = weak.lock();
            if (!persons) {
                slot->fail(makeError("org.quenda.profile", -1, "signed out"));
                return;
            }
            auto found = persons->retrieveAndCachePersonById(uid);
            if (!found) {
                slot->fail(makeError("org.quenda.profile", -2, "no such person"));
                return;
            }
            (*slot)(std::move(found), nullptr);
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace quenda::app
