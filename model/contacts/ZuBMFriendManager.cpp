#include "model/contacts/ZuBMFriendManager.h"

#include <cstdio>

#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "model/runtime/ExecutionHelper.h"

namespace quenda {

namespace {

ErrorPtr notSupported(const char* what) {
    return makeError(ZuBMFriendManager::kNotSupportedDomain, ZuBMFriendManager::kNotSupportedCode,
                     std::string(what) + " is not supported");
}

ErrorPtr friendError(const char* format, int64_t imid) {
    char domain[96];
    std::snprintf(domain, sizeof domain, format, static_cast<long long>(imid));
    return makeError(domain, 1);
}

}  // namespace

ZuBMFriendManager::ZuBMFriendManager(FriendManagerLinks links)
    : ZuBMBaseManager("ZuBMFriendManager"),
      links_(std::move(links)),
      store_(std::make_shared<ZuBMFriendPersistent>(links_.porch)) {}

void ZuBMFriendManager::onQueue(std::function<void()> work) {
    ExecutionHelper::invokeQueue(managerQueue(), std::move(work));
}

void ZuBMFriendManager::refreshGadflyList(Completion<Persons> callback) {
    auto shared = std::make_shared<Completion<Persons>>(std::move(callback));
    auto links = links_;
    auto update = [links, shared](std::shared_ptr<ZUIMSTimestampResult> stamp, ErrorPtr changed) {
        ZuBMAllGadflyUpdate::start(
            links.client, links.porch, [](const ContactResults&, ErrorPtr) {},
            ZuBMPageFriendListHandler::Done([links, shared](ContactResults all, ErrorPtr error) {
                auto context = links.dtoContext ? links.dtoContext() : nullptr;
                if (!context) {
                    (*shared)(Persons{},
                              error ? error : notSupported("a block list without store"));
                    return;
                }
                // The store's list itself: the context's read of it may be some seconds old.
                const auto held = context->groupPersistence().imp()->getBlockMembers();
                std::vector<DTOGroupMemberPtr> current;
                Persons blocked;
                for (const auto& details : all) {
                    if (!details)
                        continue;
                    auto person = ZuBMDTOPersonCreator::createWithDetail(*details);
                    const auto team = context->getTeamByImid(person->imid);
                    person->team = team ? team->tid : -1;
                    person->setIsBlock(1);
                    Dictionary changes;
                    context->saveBlockPerson(person, &changes);
                    current.push_back(ZuBMDTOGroupCreator::createDTOBlockMember(person->imid));
                    if (auto stored = context->getPersonByImid(person->imid)) {
                        stored->setIsBlock(1);
                        blocked.push_back(std::move(stored));
                    }
                }
                // A list that could not be loaded whole never shortens the stored one.
                if (!error)
                    context->keepSameBlockMembers(held, current);
                (*shared)(std::move(blocked), error);
            }));
        if (changed && stamp && links.mechanism)
            links.mechanism->updateAllGadflyChangingWithTimeStamp(stamp, [](ErrorPtr) {});
    };
    if (!links_.mechanism) {
        update(nullptr, nullptr);
        return;
    }
    links_.mechanism->checkAllGadflyChanging(std::move(update));
}

void ZuBMFriendManager::refreshFriendById(int64_t imid, Completion<Person> callback) {
    auto shared = std::make_shared<Completion<Person>>(std::move(callback));
    auto store = store_;
    ZuBMFriendHandler::create(
        links_.client, links_.porch, imid, std::nullopt,
        ZuBMFriendHandler::Done(
            [store, shared](std::shared_ptr<ZuIMSContactResult> details, ErrorPtr error) {
                if (error || !details) {
                    (*shared)(nullptr, error);
                    return;
                }
                store->addNetDetailFriend(*details);
                (*shared)(store->getFriendResultById(details->imid), nullptr);
            }))
        ->startRunning();
}

void ZuBMFriendManager::getPersonByImID(int64_t imid, Completion<Person> callback) {
    auto shared = std::make_shared<Completion<Person>>(std::move(callback));
    auto self = shared_from_this();
    onQueue([self, imid, shared] {
        auto stored = self->store_->getFriendResultById(imid);
        if (stored && stored->korvaid && !stored->korvaid->empty()) {
            (*shared)(stored, nullptr);
            return;
        }
        self->refreshFriendById(imid, Completion<Person>([shared](Person person, ErrorPtr error) {
                                    (*shared)(std::move(person), std::move(error));
                                }));
    });
}

void ZuBMFriendManager::updateFriendById(int64_t imid, const Dictionary& change,
                                         Completion<void> callback) {
    auto shared = std::make_shared<Completion<void>>(std::move(callback));
    auto store = store_;
    onQueue([store, imid, change, shared] {
        (*shared)(store->updateFriend(imid, change) ? nullptr
                                                    : friendError("更新%lld好友失败", imid));
    });
}

void ZuBMFriendManager::deleteFriendById(int64_t imid, Completion<void> callback) {
    auto shared = std::make_shared<Completion<void>>(std::move(callback));
    auto store = store_;
    onQueue([store, imid, shared] {
        (*shared)(store->removeFriend(imid) ? nullptr : friendError("删除%lld好友失败", imid));
    });
}

void ZuBMFriendManager::getFriendByIds(const std::vector<int64_t>& ids,
                                       Completion<Persons> callback) {
    auto shared = std::make_shared<Completion<Persons>>(std::move(callback));
    auto store = store_;
    onQueue([store, ids, shared] {
        Persons found;
        for (int64_t id : ids)
            if (auto person = store->getFriendResultById(id))
                found.push_back(std::move(person));
        (*shared)(std::move(found), nullptr);
    });
}

void ZuBMFriendManager::refreshPersonByImID(int64_t imid, Completion<Person> callback) {
    refreshFriendById(imid, std::move(callback));
}

void ZuBMFriendManager::loadFriendFromeNetByImid(int64_t imid, Completion<Person> callback) {
    refreshFriendById(imid, std::move(callback));
}

void ZuBMFriendManager::addFriendWithImID(int64_t, Completion<void> callback) {
    callback(notSupported("adding a friend through the contact model"));
}

void ZuBMFriendManager::removeFriendWithImID(int64_t, Completion<void> callback) {
    callback(notSupported("removing a friend through the contact model"));
}

void ZuBMFriendManager::firendFind(const std::string&, Completion<Persons> callback) {
    callback(Persons{}, notSupported("finding persons through the contact model"));
}

}  // namespace quenda
