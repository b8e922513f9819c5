/*
 * Serves look-ups and writes of stored friends, fetches details from the server, and passes person
 * and online-count changes on to one delegate. Most store operations are queued on the manager's
 * queue and answer from there, while network refreshes hand their work to a loader and finish in
 * its completion. Details that were stored also update the shared presence list, from which the
 * online counts of teams are read. Queued work and loader completions capture the store, the links
 * or the manager itself by value, so what they use outlives the call that started them. Methods
 * that call shared_from_this need the manager to be owned by a shared_ptr, so they cannot be
 * called from its constructor.
 */
#include "model/contacts/ZuBMFriendManager.h"

#include <cstdio>

#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

namespace {

ErrorPtr notSupported(const char* what) {
    return makeError(ZuBMFriendManager::kNotSupportedDomain, ZuBMFriendManager::kNotSupportedCode,
                     std::string(what) + " is not supported");
}

// The format must hold exactly one %lld, and the finished text becomes the error's domain, with
// code 1. For example "更新%lld好友失败" with 42 gives "更新42好友失败". The formats used here need at most 38
// bytes in UTF-8 (18 of text and 20 for the longest id), so 96 leaves room; a longer text would be
// cut by snprintf.
ErrorPtr friendError(const char* format, int64_t imid) {
    char domain[96];
    std::snprintf(domain, sizeof domain, format, static_cast<long long>(imid));
    return makeError(domain, 1);
}

}  // namespace

// The store is built from links_, not from the parameter, which has already been moved from. This
// relies on links_ being declared before store_ in the class, because members are initialised in
// declaration order.
ZuBMFriendManager::ZuBMFriendManager(FriendManagerLinks links)
    : ZuBMBaseManager("ZuBMFriendManager"),
      links_(std::move(links)),
      store_(std::make_shared<ZuBMFriendPersistent>(links_.porch, links_.session)) {}

void ZuBMFriendManager::onQueue(UniqueFunction<void()> work) {
    ExecutionHelper::invokeQueue(managerQueue(), std::move(work));
}

void ZuBMFriendManager::setDelegate(std::weak_ptr<ZuBMFriendManagerDelegate> delegate) {
    {
        // The lock ends before the store is touched: delegate() takes the same non-recursive
        // mutex, so a change reported from inside store_->setDelegate would otherwise deadlock.
        std::lock_guard lock(delegateMutex_);
        delegate_ = std::move(delegate);
    }
    // The manager owns the store and the store keeps this function, so a strong pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<ZuBMFriendManager> weak = shared_from_this();
    store_->setDelegate([weak](int64_t imid, const Dictionary& change) {
        auto self = weak.lock();
        // A change that arrives after the manager or its delegate is gone is dropped.
        if (auto told = self ? self->delegate() : nullptr)
            told->friendManagerDidRefreshPerson(*self, imid, change, nullptr);
    });
}

// Turns the weak pointer into a strong one under the lock and returns it. Callers talk to the
// delegate with the lock released, so it stays alive during the call and may itself call
// setDelegate.
std::shared_ptr<ZuBMFriendManagerDelegate> ZuBMFriendManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void ZuBMFriendManager::recordPresence(const ZuIMSContactResult& details) {
    // A store of its own: this runs on whichever thread stored the details.
    ZuBMFriendPersistent store(links_.porch, links_.session);
    // When the store gives no record for this person and status, the presence list is left as it
    // was.
    if (auto record = store.getOnlineStatus(details.imid, details.status))
        ZuBMOnlineStatusController::sharedInstance()->addOnlineStatusListObject(*record);
}

// --- the store -------------------------------------------------------------------------------

void ZuBMFriendManager::resetAllFriendOnlineStatus(Completion<void> callback) {
    onQueue([callback = std::move(callback)]() mutable {
        ZuBMOnlineStatusController::sharedInstance()->resetAllOnlineStatusListObject();
        callback(nullptr);
    });
}

void ZuBMFriendManager::updatePersonByInfo(const ZuIMSContactResult& details,
                                           Completion<void> callback) {
    // The reference may be gone by the time the queued work runs, so the work gets its own copy.
    auto copy = std::make_shared<ZuIMSContactResult>(details);
    auto self = shared_from_this();
    onQueue([self, copy, callback = std::move(callback)]() mutable {
        // Presence follows the store: details that could not be stored leave no trace in the
        // presence list.
        if (self->store_->addNetDetailFriend(*copy))
            self->recordPresence(*copy);
        callback(nullptr);
    });
}

void ZuBMFriendManager::personAdded(const ZuIMSContactResult& details) {
    auto copy = std::make_shared<ZuIMSContactResult>(details);
    auto self = shared_from_this();
    onQueue([self, copy] {
        const bool stored = self->store_->addNetDetailFriend(*copy);
        if (stored)
            self->recordPresence(*copy);
        // There is no completion here, so the delegate is the one place where the outcome is told,
        // on success as well as on failure.
        if (auto told = self->delegate())
            told->friendManagerDidAddPerson(
                *self, copy->imid, stored ? nullptr : friendError("添加%lld好友失败", copy->imid));
    });
}

void ZuBMFriendManager::personDeleted(UserId id) {
    const int64_t imid = id.value();
    auto self = shared_from_this();
    onQueue([self, imid] {
        self->store_->removeFriend(imid);
        if (auto told = self->delegate())
            told->friendManagerDidDeletePerson(*self, imid, nullptr);
    });
}

void ZuBMFriendManager::getFriendById(UserId id,
                                      Completion<std::optional<ZuBMDAOCharacter>> callback) {
    const int64_t imid = id.value();
    // Capturing the store instead of the manager is enough for a plain read and keeps the store
    // alive until the queued work has run.
    auto store = store_;
    onQueue([store, imid, callback = std::move(callback)]() mutable {
        callback(store->getFriendCharacterById(imid), nullptr);
    });
}

void ZuBMFriendManager::getFriendListByTeamId(TeamId team, Completion<Briefs> callback) {
    const int64_t teamId = team.value();
    auto store = store_;
    onQueue([store, teamId, callback = std::move(callback)]() mutable {
        callback(store->getBriefFriendListByTeamId(teamId), nullptr);
    });
}

void ZuBMFriendManager::getTeamList(Completion<Teams> callback) {
    auto store = store_;
    onQueue([store, callback = std::move(callback)]() mutable {
        const auto& status = ZuBMOnlineStatusController::sharedInstance();
        Teams teams;
        for (const auto& row : store->getTeamList()) {
            auto team = std::make_shared<ZuIMSTeamListResult>();
            // The two numbers have different sources: online is counted in the presence list,
            // total comes from the stored row. With 3 friends of a team online and a stored count
            // of 12, the team reads 3 of 12; nothing here forces the two to agree.
            team->online = static_cast<int32_t>(status->numberOfOnlineStatusAtTeam(row.teamId));
            team->total = static_cast<int32_t>(row.totalCount);
            team->name = row.teamName;
            team->tid = row.teamId;
            teams.push_back(std::move(team));
        }
        callback(std::move(teams), nullptr);
    });
}

void ZuBMFriendManager::updateFriend(const ZuBMDAOCharacter& row, Completion<void> callback) {
    auto store = store_;
    onQueue([store, row, callback = std::move(callback)]() mutable {
        callback(store->updateCharacter(row));
    });
}

void ZuBMFriendManager::updateFriendTeam(const ZuBMDAOTeam& team, Completion<void> callback) {
    auto store = store_;
    onQueue([store, team, callback = std::move(callback)]() mutable {
        callback(store->updateTeam(team));
    });
}

void ZuBMFriendManager::deleteFriendTeamById(TeamId team, Completion<void> callback) {
    const int64_t teamId = team.value();
    // Unlike its neighbours this does not use the manager's queue: it works on the caller's thread
    // through a store object of its own, and the callback is called before the method returns.
    ZuBMFriendPersistent store(links_.porch);
    ErrorPtr error;
    store.removeTeam(teamId, &error);
    callback(error);
}

// --- the network -----------------------------------------------------------------------------

void ZuBMFriendManager::refreshFriendByIds(const std::vector<UserId>& strong,
                                           Completion<std::optional<ContactResults>> callback) {
    const std::vector<int64_t> ids = plainIds(strong);
    // The loader is not kept here, since its pending request holds it. The callback goes straight
    // to it, so the answer does not come through the manager's queue.
    ZuBMFriendListHandlerExt::create(links_.client, links_.porch, ids, std::nullopt,
                                     std::move(callback))
        ->startRunning();
}

void ZuBMFriendManager::refreshAllFriendOnlineStatus(Completion<void> callback) {
    std::vector<int64_t> ids;
    // The stored friends are read on the caller's thread, before the request starts; a friend
    // stored later is not part of this run.
    for (const auto& person : store_->getFriendList())
        if (person)
            ids.push_back(person->imid);
    auto store = store_;
    ZuBMFriendStatusUpdate::start(
        links_.client, links_.porch, ids, [](const ContactResults&, ErrorPtr) {},
        ZuBMPageFriendListHandler::Done([store, callback = std::move(callback)](
                                            ContactResults all, ErrorPtr error) mutable {
            const auto& status = ZuBMOnlineStatusController::sharedInstance();
            // The details are recorded even when an error came with them. Friends whose details
            // did not arrive keep the presence record they had, and the caller still gets the
            // error.
            for (const auto& details : all)
                if (details)
                    if (auto record = store->getOnlineStatus(details->imid, details->status))
                        status->addOnlineStatusListObject(*record);
            LogHelper::logWithLevel(1, "ZuBMFriendManager::refreshAllFriendOnlineStatus",
                                    kStatusRefreshedText);
            callback(std::move(error));
        }));
}

void ZuBMFriendManager::refreshStrangerList(Completion<ContactResults> callback) {
    ZuBMAllStrangerUpdate::start(
        links_.client, links_.porch, [](const ContactResults&, ErrorPtr) {}, std::move(callback));
}

void ZuBMFriendManager::onlineStatusDidChangeOnlineCount(int64_t count, int64_t teamId) {
    if (auto told = delegate())
        told->friendManagerDidChangeOnlineCount(*this, count, teamId);
}

void ZuBMFriendManager::onlineStatusDidChangeOnlineState(std::optional<int32_t> state,
                                                         int64_t imid) {
    // Without a state there is nothing to tell, so the delegate is not called.
    if (!state)
        return;
    // Uses the same delegate call as changes of stored persons, with a dictionary holding just
    // "status"; a receiver must read it as a partial change, not as the whole person.
    if (auto told = delegate())
        told->friendManagerDidRefreshPerson(*this, imid, Dictionary{{"status", *state}}, nullptr);
}

void ZuBMFriendManager::refreshGadflyList(Completion<Persons> callback) {
    auto links = links_;
    // Runs once the stamp check has answered, or directly when there is no mechanism. It captures
    // a copy of the links instead of the manager, so the refresh can finish after the manager is
    // gone.
    auto update = [links, callback = std::move(callback)](
                      std::shared_ptr<ZUIMSTimestampResult> stamp, ErrorPtr changed) mutable {
        ZuBMAllGadflyUpdate::start(
            links.client, links.porch, [](const ContactResults&, ErrorPtr) {},
            ZuBMPageFriendListHandler::Done([links, callback = std::move(callback)](
                                                ContactResults all, ErrorPtr error) mutable {
                // The context is asked for when the list has arrived, not when the refresh starts.
                // Both the function and its result may be null.
                auto context = links.dtoContext ? links.dtoContext() : nullptr;
                if (!context) {
                    // A load error takes precedence over "not supported", so the caller sees the
                    // earlier cause.
                    callback(Persons{}, error ? error : notSupported("a block list without store"));
                    return;
                }
                // The store's list itself: the context's read of it may be some seconds old.
                const auto held = context->groupPersistence().imp()->getBlockMembers();
                std::vector<DTOGroupMemberPtr> current;
                Persons blocked;
                // The held list was read before this loop saves anyone, so the comparison
                // afterwards starts from the block list as it stood before this refresh.
                for (const auto& details : all) {
                    if (!details)
                        continue;
                    auto person = ZuBMDTOPersonCreator::createWithDetail(*details);
                    const auto team = context->getTeamByImid(person->imid);
                    // The team must be filled in before the save below, because a person built
                    // from the details alone would be saved without the team looked up here.
                    person->team = team ? team->tid : -1;
                    person->setIsBlock(1);
                    Dictionary changes;
                    context->saveBlockPerson(person, &changes);
                    // Two lists grow here: current holds each person the server named and decides
                    // what the stored block list becomes, while blocked holds the ones that can be
                    // read back and is the answer. With three details, one null and one not
                    // readable, current gets 2 entries and blocked 1.
                    current.push_back(ZuBMDTOGroupCreator::createDTOBlockMember(person->imid));
                    if (auto stored = context->getPersonByImid(person->imid)) {
                        // The person read back may be a different object from the one just saved,
                        // so the flag is set on it too.
                        stored->setIsBlock(1);
                        blocked.push_back(std::move(stored));
                    }
                }
                // A list that could not be loaded whole never shortens the stored one.
                if (!error)
                    context->keepSameBlockMembers(held, current);
                // After a partial load the caller gets both the persons handled so far and the
                // error, so a non-empty list does not mean success.
                callback(std::move(blocked), error);
            }));
        // The check signals a change through a non-null error, so an error here is the normal sign
        // of a new stamp and does not stop the fetch. The stamp is written only when both are
        // present.
        if (changed && stamp && links.mechanism)
            links.mechanism->updateAllGadflyChangingWithTimeStamp(stamp, [](ErrorPtr) {});
    };
    // Without a mechanism there is no stamp to compare or store; two nulls make the step above do
    // the fetch alone.
    if (!links_.mechanism) {
        update(nullptr, nullptr);
        return;
    }
    links_.mechanism->checkAllGadflyChanging(std::move(update));
}

void ZuBMFriendManager::refreshFriendById(UserId id, Completion<Person> callback) {
    const int64_t imid = id.value();
    auto store = store_;
    ZuBMFriendHandler::create(
        links_.client, links_.porch, imid, std::nullopt,
        ZuBMFriendHandler::Done(
            [store, callback = std::move(callback)](std::shared_ptr<ZuIMSContactResult> details,
                                                    ErrorPtr error) mutable {
                // An answer without details ends here as well: the caller then gets no person and
                // a null error, so it must check the person and not just the error.
                if (error || !details) {
                    callback(nullptr, error);
                    return;
                }
                if (store->addNetDetailFriend(*details))
                    ZuBMOnlineStatusController::sharedInstance()->addOnlineStatusListObject(
                        *store->getOnlineStatus(details->imid, details->status));
                // The answer is read back from the store under the imid the server sent, so the
                // caller gets the stored person rather than one built from the raw details.
                callback(store->getFriendResultById(details->imid), nullptr);
            }))
        ->startRunning();
}

void ZuBMFriendManager::getPersonByImID(UserId id, Completion<Person> callback) {
    const int64_t imid = id.value();
    auto self = shared_from_this();
    onQueue([self, imid, callback = std::move(callback)]() mutable {
        auto stored = self->store_->getFriendResultById(imid);
        // A stored person whose korvaid is absent or empty does not count as a hit and is fetched
        // from the server. The return matters: the callback is moved into the refresh below and
        // must be called once only.
        if (stored && stored->korvaid && !stored->korvaid->empty()) {
            callback(stored, nullptr);
            return;
        }
        self->refreshFriendById(UserId(imid), std::move(callback));
    });
}

void ZuBMFriendManager::updateFriendById(UserId id, const Dictionary& change,
                                         Completion<void> callback) {
    const int64_t imid = id.value();
    auto store = store_;
    onQueue([store, imid, change, callback = std::move(callback)]() mutable {
        // The store's yes or no becomes the error here; a failed update for 42 answers with the
        // domain "更新42好友失败".
        callback(store->updateFriend(imid, change) ? nullptr
                                                   : friendError("更新%lld好友失败", imid));
    });
}

void ZuBMFriendManager::deleteFriendById(UserId id, Completion<void> callback) {
    const int64_t imid = id.value();
    auto store = store_;
    onQueue([store, imid, callback = std::move(callback)]() mutable {
        callback(store->removeFriend(imid) ? nullptr : friendError("删除%lld好友失败", imid));
    });
}

void ZuBMFriendManager::getFriendByIds(const std::vector<UserId>& strong,
                                       Completion<Persons> callback) {
    const std::vector<int64_t> ids = plainIds(strong);
    auto store = store_;
    onQueue([store, ids, callback = std::move(callback)]() mutable {
        Persons found;
        // Ids without a stored person are skipped, so positions do not match the request: for 7,
        // 8, 9 with 8 unknown, the answer holds the persons 7 and 9. No error marks the gap.
        for (int64_t id : ids)
            if (auto person = store->getFriendResultById(id))
                found.push_back(std::move(person));
        callback(std::move(found), nullptr);
    });
}

// Goes to the server even when the person is stored with a korvaid, unlike getPersonByImID.
void ZuBMFriendManager::refreshPersonByImID(UserId imid, Completion<Person> callback) {
    refreshFriendById(imid, std::move(callback));
}

void ZuBMFriendManager::loadFriendFromeNetByImid(UserId imid, Completion<Person> callback) {
    refreshFriendById(imid, std::move(callback));
}

void ZuBMFriendManager::addFriendWithImID(UserId, Completion<void> callback) {
    // Answered at once on the caller's thread, without the queue, so the callback runs before this
    // returns.
    callback(notSupported("adding a friend through the contact model"));
}

void ZuBMFriendManager::removeFriendWithImID(UserId, Completion<void> callback) {
    callback(notSupported("removing a friend through the contact model"));
}

void ZuBMFriendManager::firendFind(const std::string&, Completion<Persons> callback) {
    callback(Persons{}, notSupported("finding persons through the contact model"));
}

}  // namespace quenda
