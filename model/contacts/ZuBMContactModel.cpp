// The contact manager's contact model: building it, its friend side and its topic side.

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/contacts/ZuBMFriendRefreshHandler.h"
#include "model/contacts/ZuBMMateModel.h"
#include "model/contacts/ZuBMPersonModel.h"
#include "model/contacts/ZuBMRemote.h"
#include "model/contacts/ZuBMTeamModels.h"
#include "model/contacts/ZuBMTopicModel.h"
#include "model/entity/ObjectCompare.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOSmartTopic.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/execution/ExecutionHelper.h"

namespace quenda {

namespace {

using contact_client::moduleOf;

constexpr const char* kFriendListErrorDomain = "GetFriendListError";
// A stored friend whose lastDate is at most this old, one day in seconds, is returned by
// getPersonByImID without a background fetch.
constexpr double kBackgroundRefreshSeconds = 86400;

// Unwraps the records of a refresh and casts them to the concrete type, for the topic list and the
// member list alike.
template <class T>
std::vector<std::shared_ptr<T>> objectsOf(const ObjectResults& results) {
    return castObjects<T>(ObjectResult::objectsFromResults(results));
}

// The one error for calls made before buildContactModel. The methods check for a null model and
// pass this on, so a call made too early still gets its answer.
ErrorPtr notBuilt() {
    return makeError(kLibraryErrorDomain, -1, "the contact model is not built");
}

}  // namespace

// Named rather than anonymous: the manager's model, a class of the manager, holds one.
namespace contact_model {

// The member refreshes that follow changes, one at a time per topic. Their answers are applied
// by whichever thread receives them, so two at once could apply a list from before the last
// change after one from after it (a deleted member back in the store). A refresh asked for while
// one runs waits for it; of several waiting, only the last runs.
class SerialMateRefreshes : public std::enable_shared_from_this<SerialMateRefreshes> {
  public:
    // A refresh: it calls `ended` once when it has applied its answer (or failed).
    using Refresh = std::function<void(std::function<void()> ended)>;

    // Starts the refresh at once when the topic is idle, otherwise keeps it for later. With three
    // calls for topic 7 in a row, the first starts, the second is stored and the third overwrites
    // it; when the first ends, the third runs and the second is dropped. Different topics do not
    // wait for each other.
    void run(int64_t topicId, Refresh refresh) {
        {
            // The lock covers only the bookkeeping and is released before start(). A refresh may
            // end before it returns, and ended() takes this same mutex, which is not recursive.
            std::lock_guard lock(mutex_);
            // The key itself marks a topic as busy. try_emplace inserts an empty Refresh for an
            // idle topic and reports true; for a busy one it changes nothing and gives the
            // existing slot.
            auto [slot, idle] = waiting_.try_emplace(topicId);
            if (!idle) {
                // The refresh overwritten here is dropped without its `ended` being called.
                // Nothing is lost as long as a refresh reads its data when it starts, as the one
                // from refreshMatesAfterChange does.
                slot->second = std::move(refresh);
                return;
            }
        }
        start(topicId, std::move(refresh));
    }

  private:
    // Runs one refresh and gives it the way back to ended(). The callback holds this object
    // weakly, so a late answer does nothing once the model is gone. weak_from_this() needs a
    // shared_ptr owner; without one the pointer would be empty and the topic would stay busy.
    void start(int64_t topicId, Refresh refresh) {
        std::weak_ptr<SerialMateRefreshes> weak = weak_from_this();
        refresh([weak, topicId] {
            if (auto self = weak.lock())
                self->ended(topicId);
        });
    }
    // Frees the topic, or starts the refresh that waited. It has to run once per started refresh:
    // without it the topic stays busy and later refreshes only replace each other, and a second
    // call could free the topic while the next refresh still runs.
    void ended(int64_t topicId) {
        Refresh next;
        {
            std::lock_guard lock(mutex_);
            const auto slot = waiting_.find(topicId);
            if (slot == waiting_.end())
                return;
            if (!slot->second) {
                waiting_.erase(slot);
                return;
            }
            // Takes the waiting refresh but leaves the key in the map, so the topic stays busy
            // between this unlock and the start below. A run() from another thread in that gap is
            // stored instead of starting a second refresh beside this one.
            next = std::exchange(slot->second, nullptr);
        }
        start(topicId, std::move(next));
    }

    // Guards waiting_ alone and is not held while a refresh runs.
    std::mutex mutex_;
    // The topics with a refresh running, each with the refresh waiting for it (or none).
    std::map<int64_t, Refresh> waiting_;
};

}  // namespace contact_model

// The parts of the contact model, made together by buildContactModel. Queued work and answers from
// the server hold the Model by shared_ptr, so a request under way keeps the parts it started with
// even if the manager lets go of them.
struct ZuBMContactManager::Model {
    std::shared_ptr<ZuBMRefreshMechanism> mechanism;
    std::shared_ptr<ZuBMDTOCreator> dto;
    std::shared_ptr<ZuBMLocal> local;
    std::shared_ptr<ZuBMRemote> remote;
    std::shared_ptr<ZuBMNotify> notify;
    std::shared_ptr<ZuBMDTOMediator> mediator;
    std::shared_ptr<ZuBMDTOContext> dtoContext;
    std::shared_ptr<ZuBMFriendRefreshHandler> refreshHandler;
    std::shared_ptr<ZuBMPersonModel> persons;
    std::shared_ptr<ZuBMCache> cache;
    std::shared_ptr<ZuBMTeamModel> teams;
    std::shared_ptr<ZuBMBlockModel> blocks;
    std::shared_ptr<ZuBMTopicModel> topics;
    std::shared_ptr<ZuBMMateModel> mates;
    std::shared_ptr<ZuBMOnlineStatusController> statusController;
    // Made with make_shared because start() takes a weak pointer to the object itself.
    std::shared_ptr<contact_model::SerialMateRefreshes> mateRefreshes =
        std::make_shared<contact_model::SerialMateRefreshes>();
};

// Builds the parts in order of dependence: store and remote access first, then the context and the
// refresh handler, then the models that use them. It works on a local Model and sets model_ at the
// end, so until then the other methods still answer that the model is not built.
void ZuBMContactManager::buildContactModel(ContactModelSources sources) {
    auto model = std::make_shared<Model>();
    // The time source below captures this copy instead of the manager, so it does not depend on
    // the manager's lifetime. It gives 0 when there is no client.
    auto client = client_;
    model->mechanism = sources.mechanism;
    model->statusController = ZuBMOnlineStatusController::sharedInstance();
    model->dto = std::make_shared<ZuBMDTOCreator>();
    model->local = std::make_shared<ZuBMLocal>(
        sources.porch, model->dto, model->statusController, [client]() -> double {
            auto c = client ? client() : nullptr;
            return c ? c->getTime().timeIntervalSince1970 : 0;
        });
    model->remote = std::make_shared<ZuBMRemote>(client_, model->dto);
    model->notify = std::make_shared<ZuBMNotify>();
    model->notify->dtoImp = model->dto;
    model->mediator = std::make_shared<ZuBMDTOMediator>();
    FriendStoreSession friendSession = signedInFriendStoreSession(sources.porch, sources.selfId);
    ContactSession session;
    session.selfId = sources.selfId;
    // Has to be copied before friendSession is moved into the friend store below.
    session.ownProfile = friendSession.ownProfile;
    model->dtoContext = std::make_shared<ZuBMDTOContext>(sources.porch, session,
                                                         model->statusController, model->mediator);

    ZuBMFriendRefreshHandler::Links handlerLinks;
    handlerLinks.client = client_;
    handlerLinks.friendPersistent =
        std::make_shared<ZuBMFriendPersistent>(sources.porch, std::move(friendSession));
    // The handler looks the context up on demand through this weak pointer and gets null once the
    // context is gone, so the handler does not keep it alive.
    std::weak_ptr<ZuBMDTOContext> weakContext = model->dtoContext;
    handlerLinks.dtoContext = [weakContext] { return weakContext.lock(); };
    handlerLinks.scheduler = std::move(sources.scheduler);
    model->refreshHandler = ZuBMFriendRefreshHandler::create(std::move(handlerLinks));

    // Shared by the person, team, block, topic and member models. It takes the pointers as they
    // are now, so remote, local, notify and dto must already be made.
    ZuBMModelLinks links{model->remote, model->local, model->notify, model->dto, sources.mechanism};
    model->cache = std::make_shared<ZuBMCache>(model->local, model->dto);
    ZuBMPersonContext personContext;
    personContext.client = client_;
    personContext.selfId = sources.selfId;
    personContext.staffBinding = std::move(sources.staffBinding);
    model->persons = std::make_shared<ZuBMPersonModel>(links, model->cache, personContext);
    model->teams = std::make_shared<ZuBMTeamModel>(links);
    model->blocks = std::make_shared<ZuBMBlockModel>(links, model->cache, model->persons);
    // The block model needs the person model in its constructor, and the person model needs the
    // block model too. The person model is therefore made first and given the teams and blocks
    // afterwards.
    model->persons->setTeamAbs(model->teams);
    model->persons->setBlockAbs(model->blocks);
    model->topics = std::make_shared<ZuBMTopicModel>(links);
    // Made last because it takes both the person and the topic model.
    model->mates = std::make_shared<ZuBMMateModel>(links, model->persons, model->topics);
    model_ = std::move(model);
}

std::shared_ptr<ZuBMContactManager::Model> ZuBMContactManager::model() const {
    return model_;
}

// Has an effect only after buildContactModel: a delegate set earlier is dropped, not remembered,
// and has to be set again. The same holds for the topic delegate.
void ZuBMContactManager::setFriendDelegate(std::weak_ptr<ZuBMContactFriendDelegate> delegate) {
    if (!model_)
        return;
    // Friend changes are reported by two routes, the models' notify object and the context's
    // mediator, so the delegate has to be set on both.
    model_->notify->friendDelegate = delegate;
    model_->mediator->setFriendDelegate(delegate);
}

void ZuBMContactManager::setTopicDelegate(std::weak_ptr<ZuBMContactTopicDelegate> delegate) {
    if (model_)
        model_->notify->topicDelegate = std::move(delegate);
}

// This and the accessors after it give null until the model is built. Callers have to check;
// editTopic, for one, turns the null into the error from notBuilt().
std::shared_ptr<ZuBMTeamModel> ZuBMContactManager::teamAbs() const {
    return model_ ? model_->teams : nullptr;
}
std::shared_ptr<ZuBMBlockModel> ZuBMContactManager::blockAbs() const {
    return model_ ? model_->blocks : nullptr;
}
std::shared_ptr<ZuBMPersonModel> ZuBMContactManager::personAbs() const {
    return model_ ? model_->persons : nullptr;
}
std::shared_ptr<ZuBMTopicModel> ZuBMContactManager::topicAbs() const {
    return model_ ? model_->topics : nullptr;
}
std::shared_ptr<ZuBMMateModel> ZuBMContactManager::mateAbs() const {
    return model_ ? model_->mates : nullptr;
}
std::shared_ptr<ZuBMDTOContext> ZuBMContactManager::dtoContext() const {
    return model_ ? model_->dtoContext : nullptr;
}
std::shared_ptr<ZuBMRefreshMechanism> ZuBMContactManager::mechanism() const {
    return model_ ? model_->mechanism : nullptr;
}

// The way onto the manager's queue for work on the context and the models. Callbacks called
// directly inside such work run on that queue as well.
void ZuBMContactManager::onQueue(UniqueFunction<void()> work) {
    ExecutionHelper::invokeQueue(managerQueue(), std::move(work));
}

// --- friends ---------------------------------------------------------------------------------

namespace {

// Collects the friend list page by page. Once a page is requested, the reply handler's `self` is
// what keeps this object alive, so it has to be owned by a shared_ptr. `done` is called once, with
// the whole list or with an error.
struct FriendListPaging : std::enable_shared_from_this<FriendListPaging> {
    ClientSource client;
    std::vector<std::shared_ptr<ZuBMDTOPerson>> list;
    Completion<std::vector<std::shared_ptr<ZuBMDTOPerson>>> done;

    // Asks for one page and, on reply code 210, for the one after it; code 200 ends the list. If
    // pages 0 and 1 answer 210 and page 2 answers 200, `done` gets the items of the three pages in
    // that order.
    void page(int64_t index) {
        // The module is a raw pointer that belongs to the client, so the client has to be held
        // while the module is called.
        std::shared_ptr<ZUIMSClient> keep;
        auto* module = moduleOf<ZUIMSFriendModule>(client, "friend", keep);
        if (!module) {
            fail();
            return;
        }
        auto self = shared_from_this();
        module->friendGetFriendListWithPageIndex(
            index,
            ZUIMSFriendModule::FriendList(
                [self, index](std::shared_ptr<ZuIMSFriendListResponse> reply, ErrorPtr error) {
                    // A missing reply counts as code -1, which the check below treats as a failure
                    // like any other unexpected code.
                    const int32_t code = reply ? reply->ackCode : -1;
                    if (error || !reply || reply->error || (code != 200 && code != 210) ||
                        !reply->data) {
                        self->fail();
                        return;
                    }
                    for (const auto& item : *reply->data) {
                        const ZuIMSFriendListResult brief(item);
                        // An item that yields no person is left out, and the rest of the page is
                        // still used.
                        if (auto person = ZuBMDTOPersonCreator::createWithBrief(brief))
                            self->list.push_back(std::move(person));
                    }
                    if (code == 210)
                        self->page(index + 1);
                    else
                        self->done(std::move(self->list), nullptr);
                }));
    }
    // Discards the pages gathered so far. The caller gets an empty list with the error, so a
    // partial list cannot be taken for the complete one.
    void fail() {
        done(std::vector<std::shared_ptr<ZuBMDTOPerson>>{}, makeError(kFriendListErrorDomain, 0));
    }
};

}  // namespace

// Needs neither the built model nor the manager's queue, only the client. The callback runs where
// the friend module answers, or before this method returns when there is no client or friend
// module.
void ZuBMContactManager::friendGetFriendListWithCallback(Completion<Persons> callback) {
    auto paging = std::make_shared<FriendListPaging>();
    paging->client = client_;
    paging->done = std::move(callback);
    paging->page(0);
}

// Takes the model at the time of the call, not when the queued work runs, so a model built in
// between is not used. The list comes from the context; no fetch is started here.
void ZuBMContactManager::getFriendListByTeamId(TeamId team, Completion<Persons> callback) {
    const int64_t teamId = team.value();
    auto model = model_;
    onQueue([model, teamId, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(Persons{}, notBuilt());
            return;
        }
        callback(model->dtoContext->getFriendListByTeamId(teamId), nullptr);
    });
}

// Goes straight to the refresh handler without passing through the manager's queue, and the
// callback runs where the handler answers. A callback that touches the context has to go back
// through onQueue, as notifyAddFriendWithImIDAndValidate does.
void ZuBMContactManager::loadFriendFromNet(UserId id, bool refresh, Completion<Person> callback) {
    const int64_t imid = id.value();
    if (!model_) {
        callback(nullptr, notBuilt());
        return;
    }
    model_->refreshHandler->loadFriendFromNet(imid, refresh, std::move(callback));
}

// Answers with the stored person when there is one and no refresh was asked for, then may fetch in
// the background. Otherwise the callback waits for the fetch. In both cases the callback is passed
// on only once.
void ZuBMContactManager::getPersonByImID(UserId id, bool refresh, Completion<Person> callback) {
    const int64_t imid = id.value();
    auto self = shared_from_this();
    onQueue([self, imid, refresh, callback = std::move(callback)]() mutable {
        auto model = self->model_;
        if (!model) {
            callback(nullptr, notBuilt());
            return;
        }
        auto person = model->dtoContext->getPersonByImid(imid);
        if (person && !refresh) {
            callback(person, nullptr);
            const double now = Date::now().timeIntervalSince1970;
            // Only a person with friend_relation 1 and a known date can count as recent. Such a
            // friend dated 3600 seconds ago is not fetched; one dated 90000 seconds ago is, being
            // past 86400. A person with another relation or without a date is fetched at each such
            // call.
            const bool recent =
                person->friend_relation == 1 && person->lastDate &&
                now - person->lastDate->timeIntervalSince1970 <= kBackgroundRefreshSeconds;
            // The caller already has the stored person, so this fetch gets an empty callback and
            // its error goes no further.
            if (!recent)
                self->loadFriendFromNet(UserId(imid), false, [](Person, ErrorPtr) {});
            return;
        }
        self->loadFriendFromNet(UserId(imid), true, std::move(callback));
    });
}

// Applies a local change to one person and reports only what differs: first the person's changes,
// then those of the team. With a built model the answer is success, whether or not anything
// changed.
void ZuBMContactManager::updatePerson(UserId id, const Dictionary& change,
                                      Completion<void> callback) {
    const int64_t imid = id.value();
    auto model = model_;
    onQueue([model, imid, change, callback = std::move(callback)]() mutable {
        // The callback may be empty here. The lambda captures by reference, so it must not outlive
        // this piece of work.
        auto answer = [&](ErrorPtr error) {
            if (callback)
                callback(std::move(error));
        };
        if (!model) {
            answer(notBuilt());
            return;
        }
        auto& context = *model->dtoContext;
        auto dto = ZuBMDTOPersonCreator::createWithImid(imid, change);
        // Read before the update, which may move the person to another team. The old team is given
        // to the new record, with -1 for none, and is compared with the new one further down.
        const auto before = context.getTeamByImid(imid);
        dto->team = before ? before->tid : -1;
        Dictionary changes;
        // A blocked person is saved by a different call from the others; both fill `changes` for
        // the report below.
        if (dto->isBlock())
            context.saveBlockPerson(dto, &changes);
        else
            context.updatePerson(dto, &changes);
        if (!changes.empty())
            context.mediator().handleFriendChange(imid, changes);
        if (const auto after = context.getTeamByImid(imid)) {
            // No change record is asked for here, because addTeam below works out the team's
            // changes from the team before and after.
            context.proxyUpdateTeam(after, nullptr);
            Dictionary teamChanges;
            ZuBMDTOUpdate::addTeam(after, before, &teamChanges);
            if (!teamChanges.empty())
                context.mediator().handleTeamChange(after->tid, teamChanges);
        }
        answer(nullptr);
    });
}

void ZuBMContactManager::notifyAddFriendWithImID(UserId imid) {
    notifyAddFriendWithImIDAndValidate(imid, false);
}

// Stores the new friend in team 0 at once from a minimal record, then fetches the full one. The
// addition is reported after the fetch has ended, while changes made by the first store are
// reported straight away.
void ZuBMContactManager::notifyAddFriendWithImIDAndValidate(UserId id, bool validated) {
    const int64_t imid = id.value();
    auto model = model_;
    if (!model)
        return;
    // Held until the fetch answers, because the answer needs the manager to get back onto its
    // queue.
    auto self = shared_from_this();
    ZuIMSFriendListResult brief;
    brief.imid = imid;
    brief.team = 0;
    brief.validated = validated;
    auto person = ZuBMDTOPersonCreator::createWithBrief(brief);
    onQueue([self, model, imid, person] {
        Dictionary changes;
        model->dtoContext->updatePerson(person, &changes);
        if (!changes.empty())
            model->dtoContext->mediator().handleFriendChange(imid, changes);
        // The context is used from one thread at a time: the answer comes back to the handler's
        // queue, so its work goes back to the manager's.
        model->refreshHandler->loadFriendFromNet(imid, true, [self, model, imid](Person, ErrorPtr) {
            self->onQueue([model, imid] {
                auto& context = *model->dtoContext;
                auto team = context.getTeamByTeamId(0);
                // Without a stored team 0 the team update is skipped and the addition is reported
                // under 0.
                int64_t tid = 0;
                if (team) {
                    Dictionary teamChanges;
                    context.proxyUpdateTeam(team, &teamChanges);
                    if (!teamChanges.empty())
                        context.mediator().handleTeamChange(team->tid, teamChanges);
                    tid = team->tid;
                }
                // A fetch that failed still leaves the friend stored in team 0: report it.
                context.mediator().handleFriendAdd(imid, tid);
            });
        });
    });
}

// Removes the friend locally, takes the presence entry out, updates the team and reports the
// deletion last. The deletion is reported even when no team was found for this id.
void ZuBMContactManager::notifyRemoveFriendWithImID(UserId id) {
    const int64_t imid = id.value();
    auto model = model_;
    if (!model)
        return;
    onQueue([model, imid] {
        auto& context = *model->dtoContext;
        // Has to be read before setPerson changes the record: the team update and the deletion
        // report both name the team the friend was in.
        const auto before = context.getTeamByImid(imid);
        context.setPerson(imid, 0);
        if (auto status = model->statusController->getStatusOfImid(imid))
            model->statusController->removeOnlineStatusListObject(*status);
        // A friend without a known team is handled as one of team 0.
        const int64_t tid = before ? before->tid : 0;
        if (auto after = context.getTeamByTeamId(tid)) {
            Dictionary teamChanges;
            context.proxyUpdateTeam(after, &teamChanges);
            if (!teamChanges.empty())
                context.mediator().handleTeamChange(after->tid, teamChanges);
        }
        context.mediator().handleFriendDelete(imid, tid);
    });
}

// --- topics ----------------------------------------------------------------------------------

void ZuBMContactManager::getTopicListWithRefresh(bool refresh, Completion<Topics> callback) {
    getTopicListWithRefresh(refresh, kLatestTopicCount, std::move(callback));
}

// Runs three refreshes in turn: the whole list, the latest topics, then the details of the others.
// Each starts in the callback of the one before. Errors of the first two are not passed on, so
// once the model is built the error the caller sees is that of the third.
void ZuBMContactManager::getTopicListWithRefresh(bool refresh, uint64_t latest,
                                                 Completion<Topics> callback) {
    auto self = shared_from_this();
    refreshAllTopic(Completion<TopicRefreshAll>([self, refresh, latest,
                                                 callback = std::move(callback)](
                                                    TopicRefreshAll all, ErrorPtr) mutable {
        self->refreshLatestTopic(
            refresh, latest,
            Completion<Topics>([self, all = std::move(all), callback = std::move(callback)](
                                   Topics latestTopics, ErrorPtr) mutable {
                auto model = self->model_;
                if (!model) {
                    callback(std::move(latestTopics), notBuilt());
                    return;
                }
                // Read after the first two steps, so that topics they stored are included in the
                // third step and in the lookup of added topics.
                const auto stored = model->topics->getAll();
                self->refreshOthers(
                    stored, latestTopics,
                    Completion<void>([model, stored, all, latestTopics,
                                      callback = std::move(callback)](ErrorPtr error) mutable {
                        // Added topics are looked up by id in `stored`, and the result of that
                        // lookup is reported instead of the object that came with the refresh.
                        Topics added;
                        for (const auto& topic : castObjects<ZuBMDTOTopic>(all.added)) {
                            added.push_back(
                                ZuBMTopicModel::findFlyweightTopic(topic->topicID, stored));
                        }
                        // Additions and removals are reported only after the details were asked
                        // for, and also when that request failed, since the list itself has
                        // already changed.
                        model->topics->notifyAddObjects(added);
                        model->topics->notifyRemoveObjects(all.removed);
                        callback(latestTopics, error);
                    }));
            }));
    }));
}

// Asks first whether the list has changed and fetches it only if so. Added and removed are left
// unset when nothing was fetched or the fetch failed; the stored list is then the answer.
void ZuBMContactManager::refreshAllTopic(Completion<TopicRefreshAll> callback) {
    auto model = model_;
    onQueue([model, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(TopicRefreshAll{}, notBuilt());
            return;
        }
        model->topics->checkTopicsNeedRefresh([model, callback = std::move(callback)](
                                                  std::shared_ptr<ZUIMSTimestampResult> stamp,
                                                  ErrorPtr verdict) mutable {
            const auto stored = model->topics->getAll();
            // The verdict is an ErrorPtr, but null means the stored list is still current, and a
            // value leads to the full refresh instead of being returned as a failure.
            if (!verdict) {
                callback(TopicRefreshAll{stored, std::nullopt, std::nullopt}, nullptr);
                return;
            }
            model->topics->refreshAllObject(
                stored, Completion<ZuBMRefreshAllResult>([model, stored, stamp,
                                                          callback = std::move(callback)](
                                                             ZuBMRefreshAllResult result,
                                                             ErrorPtr error) mutable {
                    if (error) {
                        callback(TopicRefreshAll{stored, std::nullopt, std::nullopt}, error);
                        return;
                    }
                    // Stored only after the refresh succeeded. Storing it earlier would make a
                    // failed refresh look current at the next check.
                    model->topics->storeListTimeStamp(stamp);
                    callback(TopicRefreshAll{objectsOf<ZuBMDTOTopic>(result.records),
                                             std::move(result.added), std::move(result.removed)},
                             nullptr);
                }));
        });
    });
}

// Without `refresh`, a non-empty stored selection is the answer and nothing is requested.
// Otherwise the latest topics are fetched first and their details second, and the answer is read
// from the store afterwards.
void ZuBMContactManager::refreshLatestTopic(bool refresh, uint64_t latest,
                                            Completion<Topics> callback) {
    auto model = model_;
    onQueue([model, refresh, latest, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(Topics{}, notBuilt());
            return;
        }
        auto held = model->topics->getLatest(latest);
        if (!refresh && !held.empty()) {
            callback(std::move(held), nullptr);
            return;
        }
        const auto all = model->topics->getAll();
        model->topics->refreshLatest(
            latest, all,
            Completion<ObjectResults>([model, latest, all, callback = std::move(callback)](
                                          ObjectResults, ErrorPtr error) mutable {
                // Answers with the list as stored before the request. getTopicListWithRefresh
                // passes it on as `latest`, so refreshOthers does not ask for those topics again.
                if (error) {
                    callback(all, error);
                    return;
                }
                // Selected anew, because the request just finished may have changed which topics
                // are the latest.
                model->topics->refreshObjects(
                    model->topics->getLatest(latest),
                    Completion<ObjectResults>(
                        [model, latest, callback = std::move(callback)](
                            ObjectResults results, ErrorPtr detailError) mutable {
                            if (!detailError)
                                model->topics->notifyChangeResults(results);
                            callback(model->topics->getLatest(latest), detailError);
                        }));
            }));
    });
}

// Refreshes the details of topics that have a timestamp above 0 and are not in `latest`, which
// were handled already. With topics 1, 2 and 3, timestamps 50, 0 and 70, and topic 3 in `latest`,
// only topic 1 is requested.
void ZuBMContactManager::refreshOthers(const Topics& topics, const Topics& latest,
                                       Completion<void> callback) {
    auto model = model_;
    onQueue([model, topics, latest, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(notBuilt());
            return;
        }
        Topics picked;
        for (const auto& topic : topics) {
            if (topic && topic->timestamp > 0 && !ZuBMTopicModel::findTopic(topic->topicID, latest))
                picked.push_back(topic);
        }
        // Nothing to ask for counts as success, so the chain in getTopicListWithRefresh goes on
        // without a request.
        if (picked.empty()) {
            callback(nullptr);
            return;
        }
        model->topics->refreshObjects(
            picked, Completion<ObjectResults>([model, callback = std::move(callback)](
                                                  ObjectResults results, ErrorPtr error) mutable {
                if (!error)
                    model->topics->notifyChangeResults(results);
                callback(error);
            }));
    });
}

void ZuBMContactManager::getTopicByTID(TopicId topic, bool refresh, Completion<Topic> callback) {
    const int64_t topicId = topic.value();
    auto model = model_;
    onQueue([model, topicId, refresh, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(nullptr, notBuilt());
            return;
        }
        Topic working;
        auto stored = model->topics->getTopic(topicId, &working);
        // A stored topic without a name is not enough for an answer and is fetched even when no
        // refresh was asked for.
        if (stored && !refresh && stored->topicName && !stored->topicName->empty()) {
            callback(stored, nullptr);
            return;
        }
        model->topics->refreshObject(
            working, Completion<std::shared_ptr<ObjectResult>>(
                         [model, stored, callback = std::move(callback)](
                             std::shared_ptr<ObjectResult> result, ErrorPtr error) mutable {
                             // The stored record, possibly null or nameless, goes back along with
                             // the error, so the caller still has what was known.
                             if (error) {
                                 callback(stored, error);
                                 return;
                             }
                             model->topics->notifyChangeResult(result);
                             callback(result
                                          ? std::dynamic_pointer_cast<ZuBMDTOTopic>(result->object)
                                          : nullptr,
                                      nullptr);
                         }));
    });
}

namespace {

// A local edit of one topic on the manager's queue: the edit gets the stored record or one made
// for the id; the completion, when given, is called once.
void editTopic(const std::shared_ptr<DispatchQueue>& queue, std::shared_ptr<ZuBMTopicModel> topics,
               int64_t topicId, Completion<void> callback,
               std::function<void(ZuBMTopicModel&, const ZuBMContactManager::Topic&)> edit) {
    // The edit and the completion run in the same piece of queued work, the edit first. With no
    // topic model the edit is skipped and the completion gets the error.
    ExecutionHelper::invokeQueue(
        queue, [topics, topicId, callback = std::move(callback), edit = std::move(edit)]() mutable {
            if (topics) {
                ZuBMContactManager::Topic working;
                topics->getTopic(topicId, &working);
                edit(*topics, working);
            }
            if (callback)
                callback(topics ? nullptr : notBuilt());
        });
}

}  // namespace

void ZuBMContactManager::searchLocalTopicByKeyword(
    const std::string& keyword, Completion<std::vector<ZuBMDTOSmartTopic>> callback) {
    using Hits = std::vector<ZuBMDTOSmartTopic>;
    auto model = model_;
    onQueue([model, keyword, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(Hits{}, notBuilt());
            return;
        }
        // The search ranks characters: each stored topic is searched as one, and a hit is
        // traced back to its record.
        const auto stored = model->topics->getAll();
        std::vector<std::shared_ptr<ZuBMTopic>> characters;
        // Keyed by raw pointer, which works because `characters` keeps the searched objects alive
        // until the hits have been traced back.
        std::map<const ZuBMBaseCharacter*, Topic> recordOf;
        for (const auto& topic : stored) {
            if (!topic)
                continue;
            auto character = std::make_shared<ZuBMTopic>();
            character->setUid(topic->topicID);
            character->setTopicName(topic->topicName);
            recordOf[character.get()] = topic;
            characters.push_back(std::move(character));
        }
        Hits hits;
        for (const auto& hit : SmartSearch::searchTopic(characters, keyword)) {
            // A hit whose object is not one of those made above has no record and is left out.
            const auto record = recordOf.find(hit.searchObject.get());
            if (record == recordOf.end())
                continue;
            hits.push_back(
                ZuBMDTOSmartTopic{record->second, hit.searchProperty, hit.searchedLocation});
        }
        callback(std::move(hits), nullptr);
    });
}

void ZuBMContactManager::addTopic(TopicId topic, Completion<void> callback) {
    const int64_t topicId = topic.value();
    editTopic(managerQueue(), topicAbs(), topicId, std::move(callback),
              [](ZuBMTopicModel& topics, const Topic& topic) {
                  // Stored before it is reported, so a delegate that reads the store on being told
                  // finds the topic there.
                  topics.addObject(topic);
                  topics.notifyAddObject(topic);
              });
}

void ZuBMContactManager::removeTopic(TopicId topic, Completion<void> callback) {
    const int64_t topicId = topic.value();
    editTopic(managerQueue(), topicAbs(), topicId, std::move(callback),
              [](ZuBMTopicModel& topics, const Topic& topic) {
                  // editTopic fetched the record before this removal, so the notification can
                  // still carry it.
                  topics.removeObject(topic);
                  topics.notifyRemoveObject(topic);
              });
}

void ZuBMContactManager::updateTopic(TopicId topic, const std::optional<Dictionary>& change,
                                     Completion<void> callback) {
    const int64_t topicId = topic.value();
    // `change` is captured by value, because the edit runs on the queue and the caller's
    // dictionary may be gone by then.
    editTopic(managerQueue(), topicAbs(), topicId, std::move(callback),
              [change](ZuBMTopicModel& topics, const Topic& topic) {
                  topics.notifyChangeResult(topics.updateOldObject(topic, change));
              });
}

// A topic without a known owner gives an empty value and no error; an error here means only that
// the model is not built.
void ZuBMContactManager::getOwnerID(TopicId topic, Completion<std::optional<UserId>> callback) {
    const int64_t topicId = topic.value();
    auto model = model_;
    onQueue([model, topicId, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(std::nullopt, notBuilt());
            return;
        }
        const auto owner = model->topics->getOwnerID(topicId);
        callback(owner ? std::optional<UserId>(*owner) : std::nullopt, nullptr);
    });
}

// Answers from the stored members when there are some and no refresh was asked for. Otherwise it
// refreshes and then reads the store again, leaving aside the list the refresh hands back.
void ZuBMContactManager::getTopicMemberListWithTID(TopicId topic, bool refresh,
                                                   Completion<Mates> callback) {
    const int64_t topicId = topic.value();
    auto self = shared_from_this();
    onQueue([self, topicId, refresh, callback = std::move(callback)]() mutable {
        auto model = self->model_;
        if (!model) {
            callback(Mates{}, notBuilt());
            return;
        }
        auto held = model->mates->getAll(topicId);
        if (!refresh && !held.empty()) {
            callback(std::move(held), nullptr);
            return;
        }
        Topic working;
        model->topics->getTopic(topicId, &working);
        self->refreshMates(held, working,
                           Completion<Mates>([model, topicId, callback = std::move(callback)](
                                                 Mates, ErrorPtr error) mutable {
                               auto stored = model->mates->getAll(topicId);
                               const bool empty = stored.empty();
                               // A refresh error is passed on only when there is nothing to show.
                               // If the refresh fails with 12 members stored, the caller gets
                               // those 12 and no error; with none stored, an empty list and the
                               // error.
                               callback(std::move(stored), empty ? error : nullptr);
                           }));
    });
}

// Fetches the member list, then the members' details, and reports changes only when both
// succeeded. A failed list gives back `held`, failed details give the members from the list, each
// with the error. `topic` must not be null, since its id is read for the reports.
void ZuBMContactManager::refreshMates(const Mates& held, const Topic& topic,
                                      Completion<Mates> callback) {
    auto model = model_;
    if (!model) {
        callback(held, notBuilt());
        return;
    }
    model->mates->refreshAllObject(
        held, topic,
        Completion<ZuBMRefreshAllResult>([model, held, topic, callback = std::move(callback)](
                                             ZuBMRefreshAllResult all, ErrorPtr error) mutable {
            if (error) {
                callback(held, error);
                return;
            }
            // The details are requested for the members the list has just returned, not for those
            // held before.
            const auto objects = objectsOf<ZuBMDTOMember>(all.records);
            model->mates->refreshObjects(
                objects, topic,
                Completion<ObjectResults>([model, all, objects, topic,
                                           callback = std::move(callback)](
                                              ObjectResults details, ErrorPtr detailError) mutable {
                    if (detailError) {
                        callback(objects, detailError);
                        return;
                    }
                    const int64_t tid = topic->topicID;
                    // Delegates hear of the list's changes first, then of the details, the
                    // additions and the removals.
                    model->mates->notifyChangeMates(all.records, tid);
                    model->mates->notifyChangeMates(details, tid);
                    model->mates->notifyAddMates(castObjects<ZuBMDTOMember>(all.added), tid);
                    model->mates->notifyRemoveMates(castObjects<ZuBMDTOMember>(all.removed), tid);
                    // Reached only after both requests succeeded; a failed refresh leaves this
                    // update undone.
                    model->mates->updateObjectsRefreshAtRoot(topic);
                    callback(objectsOf<ZuBMDTOMember>(details), nullptr);
                }));
        }));
}

// Asks for a member refresh after an add or a delete, one at a time per topic. It takes the
// caller's model instead of model_, so the refresh works on the same model as the change it
// follows.
void ZuBMContactManager::refreshMatesAfterChange(const std::shared_ptr<Model>& model,
                                                 int64_t topicId) {
    auto self = shared_from_this();
    model->mateRefreshes->run(topicId, [self, model, topicId](std::function<void()> ended) {
        // The list and the topic as they are when this refresh starts, not when it was asked.
        Topic working;
        model->topics->getTopic(topicId, &working);
        // refreshMates calls its completion on failure as well as on success, and `ended` depends
        // on that: a path without the call would leave the topic busy and hold back its later
        // refreshes.
        self->refreshMates(
            model->mates->getAll(topicId), working,
            Completion<Mates>([ended = std::move(ended)](Mates, ErrorPtr) { ended(); }));
    });
}

void ZuBMContactManager::addMembers(const std::vector<ZuIMSTopicMemberObject>& members,
                                    TopicId topic,
                                    Completion<std::vector<ZuIMSTopicMemberObject>> result) {
    const int64_t topicId = topic.value();
    using Items = std::vector<ZuIMSTopicMemberObject>;

    auto self = shared_from_this();
    onQueue([self, members, topicId, result = std::move(result)]() mutable {
        auto model = self->model_;
        if (!model) {
            result(Items{}, notBuilt());
            return;
        }
        model->mates->addMates(members, topicId,
                               Completion<Items>([self, model, topicId, result = std::move(result)](
                                                     Items added, ErrorPtr answer) mutable {
                                   // The list is refreshed whatever the answer: a partly applied
                                   // add shows too.
                                   self->refreshMatesAfterChange(model, topicId);
                                   // The answer does not wait for the refresh, which may still be
                                   // running or waiting its turn. A caller that reads the members
                                   // at this point may still get the earlier list.
                                   result(std::move(added), std::move(answer));
                               }));
    });
}

void ZuBMContactManager::deleteMembers(const std::vector<UserId>& members, TopicId topic,
                                       Completion<void> callback) {
    // Converted before the work is queued, because `members` is a reference to the caller's
    // vector.
    const std::vector<int64_t> memberIds = plainIds(members);
    const int64_t topicId = topic.value();
    auto self = shared_from_this();
    onQueue([self, memberIds, topicId, callback = std::move(callback)]() mutable {
        auto model = self->model_;
        if (!model) {
            callback(notBuilt());
            return;
        }
        model->mates->deleteMates(
            memberIds, topicId,
            Completion<void>(
                [self, model, topicId, callback = std::move(callback)](ErrorPtr error) mutable {
                    // Unlike an add, a failed delete starts no refresh. As with an add, the
                    // callback is called without waiting for the refresh.
                    if (!error)
                        self->refreshMatesAfterChange(model, topicId);
                    callback(error);
                }));
    });
}

void ZuBMContactManager::quitToipic(TopicId topic, Completion<void> callback) {
    const int64_t topicId = topic.value();
    auto self = shared_from_this();
    onQueue([self, topicId, callback = std::move(callback)]() mutable {
        auto model = self->model_;
        if (!model) {
            callback(notBuilt());
            return;
        }
        model->topics->quitToipic(
            topicId,
            Completion<void>([self, model, callback = std::move(callback)](ErrorPtr error) mutable {
                if (!error) {
                    // The list changed on the server: ask for its stamp
                    // again, then refresh it.
                    if (model->mechanism)
                        model->mechanism->clear();
                    // Runs in the background with its result dropped; passing true has the latest
                    // topics fetched even when some are stored. The caller below learns only
                    // whether quitting succeeded.
                    self->getTopicListWithRefresh(true,
                                                  Completion<Topics>([](Topics, ErrorPtr) {}));
                }
                callback(error);
            }));
    });
}

// Sends a topic's new name to the topic model on the manager's queue. The callback goes along with
// it, and this method starts no list refresh of its own.
void ZuBMContactManager::modifyTopic(const ZuBMTopicInfo& topic, Completion<void> callback) {
    auto model = model_;
    // A copy, since the caller's object may be gone when the queue gets to it. Only the id and the
    // name are taken over; a change to another field of the argument does not reach the model.
    auto info = std::make_shared<ZuBMTopicInfo>();
    info->topicId = topic.topicId;
    info->topicName = topic.topicName;
    onQueue([model, info, callback = std::move(callback)]() mutable {
        if (!model) {
            callback(notBuilt());
            return;
        }
        model->topics->modifyTopic(*info, std::move(callback));
    });
}

}  // namespace quenda
