/*
 * Keeps a session's topics, their schemes and member ids in step with the server: server answers
 * go into a TopicDataProvider cache, and listeners are told of changes through event ports.
 * initWithBizFacadeImp must run first, since it makes the agent, ports and first provider that
 * other methods use; loadSession then swaps in a provider filled from the store and queues the
 * list load. Internal fetches throw, while the public operations wrap them into a Result. mutex_
 * guards the provider pointer, latest ids, first-seen set and injected callbacks, and is released
 * before server calls and events.
 */
#include "model/groups/TopicManager.h"

#include <algorithm>

#include "model/entity/ForwardingEntityServices.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupMemberCollection.h"
#include "model/groups/OperationResult.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(TopicManager);

// What the batches of one load gather, each part under its own lock.
struct TopicManager::DataSet {
    // Separate locks let one batch store schemes while another stores members. They matter while
    // batches run; mergeTopicDataSet reads the maps without them, once the batches have ended.
    std::mutex infoMutex, schemeMutex, membersMutex;
    // Filled by the caller before the batches start when known topics are enough, otherwise by the
    // batches themselves.
    std::map<int64_t, std::shared_ptr<ZuBMTopic>> info;
    // An id without an entry had no scheme answer, which the merge tells apart from an answered
    // scheme of 0.
    std::map<int64_t, int32_t> scheme;
    std::map<int64_t, ZuIMSTopicBatchGetMemberResponse> members;
};

// What the topics ask of their manager: whether they are the user's, and their rename, member
// and quit operations, which go to the contact model; the rest goes to the session's services.
class TopicManager::EntityServices : public ForwardingEntityServices {
  public:
    // The manager owns this object through entityServices_, so a strong pointer back would form a
    // cycle and neither would be freed.
    explicit EntityServices(std::weak_ptr<TopicManager> manager) : manager_(std::move(manager)) {}
    // Answers false once the manager is gone.
    bool isMyTopic(int64_t topicId) override {
        auto manager = manager_.lock();
        return manager && manager->isMyTopic(TopicId(topicId));
    }
    // The operations are taken as a local copy, so setContactOperations may replace them during
    // the call. The fallback names IEntityServices explicitly to bypass ForwardingEntityServices:
    // an absent contact operation ends there and is not passed on to the session's services.
    void modifyTopic(const ZuBMTopicInfo& topic, DoneCallback callback) override {
        auto ops = operations();
        ops.modifyTopic ? ops.modifyTopic(topic, std::move(callback))
                        : IEntityServices::modifyTopic(topic, std::move(callback));
    }
    void addTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                         DoneCallback callback) override {
        auto manager = manager_.lock();
        auto ops = operations();
        // The manager is needed here besides the copied operation, because its service agent turns
        // the plain ids into the member objects that addMembers takes.
        if (!manager || !ops.addMembers) {
            IEntityServices::addTopicMembers(memberIds, topicId, std::move(callback));
            return;
        }
        ops.addMembers(
            manager->serviceAgent().convertMemberIdListToTopicMemberObjectList(memberIds), topicId,
            std::move(callback));
    }
    void deleteTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                            DoneCallback callback) override {
        auto ops = operations();
        ops.deleteMembers
            ? ops.deleteMembers(memberIds, topicId, std::move(callback))
            : IEntityServices::deleteTopicMembers(memberIds, topicId, std::move(callback));
    }
    void quitTopic(int64_t topicId, DoneCallback callback) override {
        auto ops = operations();
        ops.quitTopic ? ops.quitTopic(topicId, std::move(callback))
                      : IEntityServices::quitTopic(topicId, std::move(callback));
    }

  private:
    // With the manager gone this gives an empty set of operations, so callers have one case to
    // test: whether the function they want is present.
    TopicContactOperations operations() const {
        auto manager = manager_.lock();
        return manager ? manager->contactOperations() : TopicContactOperations{};
    }
    std::weak_ptr<TopicManager> manager_;
};

TopicManager::TopicManager() : BaseManager("TopicManager") {}

TopicManager::~TopicManager() = default;

void TopicManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // shared_from_this needs an owning shared_ptr, which does not exist yet in the constructor;
    // that is why this set-up is a separate step.
    auto self = std::static_pointer_cast<TopicManager>(shared_from_this());
    entityServices_ = std::make_shared<EntityServices>(self);
    serviceAgent_ = std::make_shared<TopicServiceAgent>(bizFacadeImp);
    serviceAgent_->setEntityServices(entityServices_);
    onTopicListLoaded_ = EventPort::create(self);
    onTopicChanged_ = EventPort::create(self);
    onTopicMembersChanged_ = EventPort::create(self);
    onTopicMembersLoaded_ = EventPort::create(self);
    // A provider without a store behind it, so dataProvider() gives a usable cache before
    // loadSession has run.
    dataProvider_ = std::make_shared<TopicDataProvider>(entityServices_, nullptr);
}

// Needs initWithBizFacadeImp to have run, since entityServices_ is used without a check;
// hasEntityServices below does allow for an earlier call.
void TopicManager::setEntityServices(std::weak_ptr<IEntityServices> services) {
    entityServices_->setBase(std::move(services));
}

bool TopicManager::hasEntityServices() const {
    return entityServices_ && entityServices_->base() != nullptr;
}

// The agent must not be null. serviceAgent_ is read without mutex_, so put a new agent in place
// before loads or operations start. It gets entityServices_ first, so that it has the same
// services as the agent it replaces.
void TopicManager::setServiceAgent(std::shared_ptr<TopicServiceAgent> agent) {
    agent->setEntityServices(entityServices_);
    serviceAgent_ = std::move(agent);
}

// loadSession copies the source, so one set later takes effect at the next loadSession.
void TopicManager::setPorchSource(std::function<std::shared_ptr<ZuBMDbPorch>()> source) {
    std::lock_guard lock(mutex_);
    porchSource_ = std::move(source);
}

void TopicManager::setCurrentUserIdSource(std::function<int64_t()> source) {
    std::lock_guard lock(mutex_);
    currentUserId_ = std::move(source);
}

void TopicManager::setPersonSource(GroupPersonSource source) {
    std::lock_guard lock(mutex_);
    persons_ = std::move(source);
}

void TopicManager::setContactOperations(TopicContactOperations operations) {
    std::lock_guard lock(mutex_);
    contactOperations_ = std::move(operations);
}

// Hands out a copy so that the caller runs the operation with mutex_ released.
TopicContactOperations TopicManager::contactOperations() const {
    std::lock_guard lock(mutex_);
    return contactOperations_;
}

// The returned pointer keeps its provider alive. A method that takes it once goes on reading and
// writing the same cache even if loadSession installs another one meanwhile.
std::shared_ptr<TopicDataProvider> TopicManager::dataProvider() const {
    std::lock_guard lock(mutex_);
    return dataProvider_;
}

int64_t TopicManager::signedInUserId() const {
    // Copied under the lock and called outside it: mutex_ is not recursive, so a source that
    // called back into this manager would otherwise deadlock. The injected source wins over the
    // base class's currentUserId().
    std::function<int64_t()> source;
    {
        std::lock_guard lock(mutex_);
        source = currentUserId_;
    }
    return source ? source() : currentUserId();
}

// Call it without holding mutex_, as the callers here do, because listeners may call getters that
// take the lock.
void TopicManager::fire(const std::shared_ptr<IEventSource>& port, const std::any& data) {
    EventPort::fireEvent(port, std::static_pointer_cast<TopicManager>(shared_from_this()), data);
}

void TopicManager::loadSession() {
    std::function<std::shared_ptr<ZuBMDbPorch>()> porch;
    {
        std::lock_guard lock(mutex_);
        porch = porchSource_;
    }
    auto provider = std::make_shared<TopicDataProvider>(
        entityServices_,
        [porch]() -> std::shared_ptr<ZuBMDbPorch> { return porch ? porch() : nullptr; });
    // Loaded before it is published below, so other threads see either the old provider or the
    // fully loaded new one, not one half filled.
    provider->loadFromDB();
    {
        std::lock_guard lock(mutex_);
        dataProvider_ = provider;
    }
    // The queued task holds a weak pointer, so waiting in the queue does not keep the manager
    // alive; if it is gone by then, the task does nothing.
    std::weak_ptr<TopicManager> weak = std::static_pointer_cast<TopicManager>(shared_from_this());
    ExecutionHelper::invokeQueue(managerQueue(), [weak] {
        if (auto self = weak.lock())
            self->loadTopicList();
    });
}

void TopicManager::saveToDB() {
    dataProvider()->saveToDB();
}

void TopicManager::clearSession() {
    // Saves while the provider is still this session's. Provider and latest ids stay in place
    // afterwards, until the next load replaces them.
    saveToDB();
    for (const auto* port :
         {&onTopicChanged_, &onTopicListLoaded_, &onTopicMembersChanged_, &onTopicMembersLoaded_}) {
        // Listeners of all four ports are dropped, so whoever wants events of a later session has
        // to subscribe again.
        if (auto dispatcher = std::dynamic_pointer_cast<EventPort>(*port))
            dispatcher->removeAllListener();
    }
}

void TopicManager::loadTopicList() {
    // Must come first: it fills the latest ids read on the next line, and with true it caches each
    // listed topic, so the bulk load below can take the topic info from the cache and ask just for
    // schemes and members.
    retrieveAndCacheLatestTopicIdList(true);
    const auto ids = latestIds();
    dataProvider()->deleteMemberListCache(ids);
    retrieveAndCacheTopicsByIdList(strongIds<TopicId>(ids), false, nullptr);
    // Reached when both loads succeeded; an exception from either one leaves before the event.
    fire(onTopicListLoaded_, std::any());
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicManager::retrieveAndCacheLatestTopicIdList(
    bool cacheAll) {
    auto topics = serviceAgent_->queryLatestTopicListForCurrentUser(kLatestCount);
    auto provider = dataProvider();
    std::vector<int64_t> ids;
    for (const auto& topic : topics) {
        if (cacheAll) {
            provider->cacheTopic(topic);
        } else if (topic->scheme() == 0) {
            // A listed scheme of 0 is checked against the cache before a server call is spent.
            // Listed 0 with a cached 2 fetches nothing; listed 0 with a cached 0, or with no
            // cached topic, fetches the topic in full.
            auto cached = provider->getCachedTopicById(topic->uid());
            if (!cached || cached->scheme() == 0)
                retrieveAndCacheTopic(topic->uid());
        }
        ids.push_back(topic->uid());
    }
    // The ids are swapped in after the loop, so an exception in one of the fetches leaves the
    // previous list whole, and mutex_ is not held during server calls.
    std::lock_guard lock(mutex_);
    latestTopicIdList_ = std::move(ids);
    return topics;
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicManager::retrieveAndCacheTopicsByIdList(
    const std::vector<TopicId>& topicIds, bool willRetrieveTopicInfo,
    const std::shared_ptr<IExecutionControl>& control) {
    const std::vector<int64_t> ids = plainIds(topicIds);
    if (ids.empty())
        return {};
    auto set = std::make_shared<DataSet>();
    // Topics come from the cache where possible; each uncached one costs its own blocking fetch
    // here, before the batches begin.
    if (!willRetrieveTopicInfo) {
        for (int64_t id : ids) {
            if (auto topic = topicById(id))
                set->info[id] = topic;
        }
    }
    // Up to 25 ids are handled directly on the calling thread, without consulting control. With 60
    // ids the loop starts at 0, 25 and 50 and makes batches of 25, 25 and 10; std::min stops the
    // last one at the end of the list.
    if (ids.size() > kBatchSize) {
        std::weak_ptr<TopicManager> weak =
            std::static_pointer_cast<TopicManager>(shared_from_this());
        std::vector<ExecutionHelper::Block> blocks;
        for (size_t at = 0; at < ids.size(); at += kBatchSize) {
            std::vector<int64_t> batch(
                ids.begin() + static_cast<std::ptrdiff_t>(at),
                ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kBatchSize)));
            // Each block owns its ids and shares the data set, so neither depends on this
            // function's locals staying alive.
            blocks.push_back([weak, batch, willRetrieveTopicInfo, set] {
                if (auto self = weak.lock())
                    self->retrieveTopicDataSet(batch, willRetrieveTopicInfo, *set);
            });
        }
        // A failed batch raises here once all have ended, so nothing of this load is merged.
        ExecutionHelper::executeMultiBlocks(blocks, kMaxBatches, control);
    } else {
        retrieveTopicDataSet(ids, willRetrieveTopicInfo, *set);
    }
    return mergeTopicDataSet(ids, *set);
}

void TopicManager::retrieveTopicDataSet(const std::vector<int64_t>& ids, bool willRetrieveTopicInfo,
                                        DataSet& set) {
    if (willRetrieveTopicInfo) {
        for (auto& topic : serviceAgent_->batchQueryTopicInfo(ids)) {
            std::lock_guard lock(set.infoMutex);
            set.info[topic->uid()] = topic;
        }
    }
    // No answer at all counts as an empty one: the topics then keep the scheme they have, and the
    // load goes on with the members.
    for (const auto& answer : serviceAgent_->batchQueryTopicScheme(ids).value_or(
             std::vector<ZuIMSTopicBatchGetMsgSchemesResponse>{})) {
        std::lock_guard lock(set.schemeMutex);
        set.scheme[answer.topicID] = answer.scheme;
    }
    auto provider = dataProvider();
    // One stamp per id, in the order of ids, because the two lists are sent side by side; skipping
    // an id would shift the stamps after it onto the wrong topics.
    std::vector<int64_t> stamps;
    for (int64_t id : ids) {
        const auto cached = provider->getCachedMemberIdListByTopicId(id);
        const auto collection = provider->getTimestampCache(id);
        // The stored stamp is sent only if there is a non-empty member list to go with it.
        // Otherwise 0 is sent, so the server is not told that a list is known which the cache does
        // not hold.
        stamps.push_back(cached && !cached->empty() && collection ? collection->timestamp : 0);
    }
    for (auto& answer : serviceAgent_->batchQueryTopicMembers(ids, stamps)
                            .value_or(std::vector<ZuIMSTopicBatchGetMemberResponse>{})) {
        std::lock_guard lock(set.membersMutex);
        set.members[answer.topicID] = answer;
    }
}

// Results follow the order of ids. A topic without info is left out; one without a scheme answer
// is still returned, but is not written to the cache here.
std::vector<std::shared_ptr<ZuBMTopic>> TopicManager::mergeTopicDataSet(
    const std::vector<int64_t>& ids, DataSet& set) {
    auto provider = dataProvider();
    std::vector<std::shared_ptr<ZuBMTopic>> topics;
    for (int64_t id : ids) {
        auto found = set.info.find(id);
        if (found == set.info.end() || !found->second)
            continue;
        auto topic = found->second;
        if (auto scheme = set.scheme.find(id); scheme != set.scheme.end()) {
            topic->setScheme(scheme->second);
            // Has to precede cacheTopic, which puts this object in the place of the cached topic
            // that the order value is read from.
            recoverOrderValue(topic);
            provider->cacheTopic(topic);
        }
        if (auto members = set.members.find(id); members != set.members.end()) {
            const auto memberIds = members->second.members.value_or(std::vector<int64_t>{});
            provider->cacheTimestamp({topic->uid(), members->second.timestmap, memberIds}, id);
            provider->cacheTopicMemberIdList(id, memberIds);
        }
        topics.push_back(topic);
    }
    return topics;
}

// An order value of 0 counts as not set. A fetched topic with 0 takes over a cached 1700, while
// one that arrives with 1800 keeps it. With no cached topic the 0 stays.
void TopicManager::recoverOrderValue(const std::shared_ptr<ZuBMTopic>& topic) const {
    if (!topic || topic->orderValue() != 0)
        return;
    if (auto cached = dataProvider()->getCachedTopicById(topic->uid()))
        topic->setOrderValue(cached->orderValue());
}

Result<std::shared_ptr<ZuBMTopic>> TopicManager::retrieveAndCacheTopicById(TopicId topicId) {
    // The private retrieveAndCacheTopic throws on failure, which suits the internal loads; this
    // wrapper turns the exception into the Result's error. The other public look-ups follow the
    // same pattern.
    return userOperationResult([&] { return retrieveAndCacheTopic(topicId.value()); });
}

// Returns a topic in both branches, so callers use the result without a null check.
std::shared_ptr<ZuBMTopic> TopicManager::retrieveAndCacheTopic(int64_t topicId) {
    auto provider = dataProvider();
    auto topic = serviceAgent_->queryTopicInfo(topicId);
    if (topic) {
        recoverOrderValue(topic);
        topic->setScheme(serviceAgent_->queryTopicScheme(topicId));
        retrieveAndCacheMemberIds(topicId);
    } else {
        // The cached topic is preferred because it keeps its name and order value; a dummy is made
        // if there is none. Either way it is marked as not existing, which hides it from
        // cachedLatestTopicList.
        topic = provider->getCachedTopicById(topicId);
        if (!topic)
            topic = TopicDataProvider::createDummyTopic(topicId);
        topic->setIsExisting(false);
    }
    // Cached last, so a failing scheme or member query leaves the earlier cached topic in place.
    provider->cacheTopic(topic);
    return topic;
}

Result<std::optional<std::vector<UserId>>> TopicManager::retrieveAndCacheTopicMemberIdList(
    TopicId topicId) {
    return userOperationResult([&] {
        auto ids = retrieveAndCacheMemberIds(topicId.value());
        return ids ? std::optional(strongIds<UserId>(*ids)) : std::nullopt;
    });
}

// Asks for members with the stamp of the cached list. With stamp 500, an answer stamped 500 means
// no change and the cached ids are returned; an answer stamped 620 replaces both list and stamp.
// The result is nullopt when nothing was cached and the answer's stamp is 0.
std::optional<std::vector<int64_t>> TopicManager::retrieveAndCacheMemberIds(int64_t topicId) {
    auto provider = dataProvider();
    auto cached = provider->getCachedMemberIdListByTopicId(topicId);
    int64_t stamp = 0;
    if (cached && !cached->empty()) {
        if (auto collection = provider->getTimestampCache(topicId))
            stamp = collection->timestamp;
    }
    const auto walk = serviceAgent_->queryTopicMembers(topicId, stamp);
    if (walk.timestamp == stamp)
        return cached;
    provider->cacheTimestamp({topicId, walk.timestamp, walk.member}, topicId);
    provider->cacheTopicMemberIdList(topicId, walk.member);
    return walk.member;
}

std::vector<TopicId> TopicManager::latestTopicIdList() const {
    return strongIds<TopicId>(latestIds());
}

std::vector<int64_t> TopicManager::latestIds() const {
    std::lock_guard lock(mutex_);
    return latestTopicIdList_;
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicManager::cachedLatestTopicList() const {
    auto provider = dataProvider();
    std::vector<std::shared_ptr<ZuBMTopic>> topics;
    for (int64_t id : latestIds()) {
        auto topic = provider->getCachedTopicById(id);
        // Latest ids can point to topics that are uncached or were marked as not existing; both
        // are left out, so the result may be shorter than the id list.
        if (topic && topic->isExisting())
            topics.push_back(std::move(topic));
    }
    // Highest order value first. The sort is stable, so equal values keep the server's list order:
    // values 5, 9, 5 give 9, then the first 5, then the second.
    std::stable_sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) {
        return a->orderValue() > b->orderValue();
    });
    return topics;
}

bool TopicManager::isTopicInLatestList(TopicId topicId) const {
    const auto ids = latestIds();
    return std::find(ids.begin(), ids.end(), topicId.value()) != ids.end();
}

// Works from the caches alone, without a server call. The latest list is requested with a limit of
// 100, so a topic beyond it is recognised by finding the signed-in user among its cached members.
// With no cached member list the answer is false.
bool TopicManager::isMyTopic(TopicId topicId) const {
    if (isTopicInLatestList(topicId))
        return true;
    const auto members = cachedMemberIds(topicId.value());
    return members &&
           std::find(members->begin(), members->end(), signedInUserId()) != members->end();
}

std::shared_ptr<ZuBMBaseCharacter> TopicManager::getCharacterById(int64_t id, ZUBMChatType) {
    if (auto topic = getCachedTopicById(TopicId(id)))
        return topic;
    fetchTopicFirstSeen(id);
    return nullptr;
}

void TopicManager::fetchTopicFirstSeen(int64_t topicId) {
    if (topicId == 0)
        return;
    {
        // The set holds the ids whose fetch is queued or running, so many messages from one
        // unknown topic cause a single fetch.
        std::lock_guard lock(mutex_);
        if (!fetchingFirstSeen_.insert(topicId).second)
            return;  // already on its way
    }
    // A message never waits for the server: the discussion group is fetched on the manager
    // queue, and the views that drew it without its name hear "update" once it is cached (the
    // latest-list load may not have reached it yet, or may never hold it).
    std::weak_ptr<TopicManager> weak = std::static_pointer_cast<TopicManager>(shared_from_this());
    ExecutionHelper::invokeQueue(managerQueue(), [weak, topicId] {
        auto self = weak.lock();
        if (!self)
            return;
        bool cached = false;
        ExecutionHelper::runGuarded([&] {
            // Checked again because the list load or another fetch may have cached the topic while
            // this task waited in the queue.
            if (!self->dataProvider()->getCachedTopicById(topicId))
                self->retrieveAndCacheTopic(topicId);
            // Also true for a topic the server does not know, since that one is cached as not
            // existing. Listeners then get "update" too, and later look-ups find the cached entry
            // and do not fetch again.
            cached = self->dataProvider()->getCachedTopicById(topicId) != nullptr;
        });
        {
            std::lock_guard lock(self->mutex_);
            // Removed whether or not the topic got cached; an id left in the set would block
            // further attempts to fetch it.
            self->fetchingFirstSeen_.erase(topicId);
        }
        if (cached)
            self->fire(self->onTopicChanged_,
                       Dictionary{{"topicId", topicId}, {"type", std::string("update")}});
    });
}

std::shared_ptr<ZuBMBaseCharacter> TopicManager::getCachedCharacterById(int64_t id, ZUBMChatType) {
    return getCachedTopicById(TopicId(id));
}

std::shared_ptr<ZuBMTopic> TopicManager::getCachedTopicById(TopicId topicId) const {
    return dataProvider()->getCachedTopicById(topicId.value());
}

Result<std::shared_ptr<ZuBMTopic>> TopicManager::getTopicById(TopicId topicId) {
    return userOperationResult([&] { return topicById(topicId.value()); });
}

// May block on the server when the topic is not cached, and throws if that fetch fails.
std::shared_ptr<ZuBMTopic> TopicManager::topicById(int64_t topicId) {
    if (auto cached = dataProvider()->getCachedTopicById(topicId))
        return cached;
    return retrieveAndCacheTopic(topicId);
}

Result<TopicCreation> TopicManager::createTopic(
    const std::optional<std::string>& name, const std::vector<UserId>& members,
    const std::shared_ptr<const ZUIMSSecurityResult>& securityResult) {
    int64_t made = 0;
    try {
        made = serviceAgent_->createTopic(name, plainIds(members), securityResult);
    } catch (const Exception& e) {
        // A refusal that names a topic comes after the server made it (some members could not
        // be added): the caller gets the refusal with the topic's id.
        const int64_t* named = dictionaryValue<int64_t>(e.userInfo(), "topicId");
        if (!named || *named <= 0)
            return ExceptionHelper::errorOf(e);
        return TopicCreation{nullptr, ExceptionHelper::errorOf(e), TopicId(*named)};
    }
    // Kept outside the try above, so an error of this fetch is not read as a refusal of the
    // creation.
    return userOperationResult([&] {
        return TopicCreation{retrieveAndCacheTopic(made), nullptr, TopicId(made)};
    });
}

Result<void> TopicManager::addTopicMembers(TopicId topicId, const std::vector<UserId>& members) {
    return userOperationResult([&] {
        // The agent wants the topic's name along with the ids, so an uncached topic is fetched
        // first, and a failure there stops the operation before it is sent. The cached member list
        // is not touched here; handleTopicAddMembers updates it.
        auto topic = topicById(topicId.value());
        serviceAgent_->addTopicMemebers(topicId.value(), plainIds(members), topic->topicName());
    });
}

Result<void> TopicManager::removeTopicMember(TopicId topicId, UserId memberId) {
    return userOperationResult([&] {
        auto topic = topicById(topicId.value());
        serviceAgent_->removeTopicMember(topicId.value(), memberId.value(), topic->topicName());
    });
}

Result<void> TopicManager::updateTopicScheme(TopicId topicId, int32_t scheme) {
    // The cached topic keeps its old scheme until it is next fetched, for example by
    // handleTopicUpdate.
    return userOperationResult([&] { serviceAgent_->updateTopicScheme(topicId.value(), scheme); });
}

Result<void> TopicManager::updateTopicName(TopicId topicId,
                                           const std::optional<std::string>& name) {
    return userOperationResult(
        [&] { serviceAgent_->updateTopicName(topicId.value(), name.value_or("")); });
}

Result<void> TopicManager::quitTopic(TopicId topicId) {
    return userOperationResult([&] {
        auto topic = topicById(topicId.value());
        serviceAgent_->quitTopic(topicId.value(), topic->topicName());
    });
}

void TopicManager::setLoginIdSource(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    loginId_ = std::move(source);
}

Result<std::shared_ptr<ZUIMSSecurityResult>> TopicManager::requestSecurityResult(uint32_t type) {
    auto object = ZUIMSSecurityObject::securityObjectWithVerifyCodeType(static_cast<int32_t>(type));
    std::function<std::string()> loginId;
    {
        std::lock_guard lock(mutex_);
        loginId = loginId_;
    }
    // An injected source takes precedence over the current user's name. With neither of them, lid
    // keeps the value the security object was made with.
    if (loginId) {
        object.lid = loginId();
    } else if (auto user = currentUser()) {
        object.lid = user->userName();
    }
    return userOperationResult([&] { return serviceAgent_->verifySecurityObject(object); });
}

// Both steps are needed: the refresh records the new id in the latest list but fetches just topics
// whose scheme is still 0, so the added topic is fetched explicitly. The event comes last, so
// listeners find list and cache up to date; an exception in a fetch leaves before it.
void TopicManager::handleTopicAdd(int64_t topicId) {
    QUENDA_LOG(1, "handleTopicAdd: %lld", static_cast<long long>(topicId));
    retrieveAndCacheLatestTopicIdList(false);
    retrieveAndCacheTopic(topicId);
    fire(onTopicChanged_, Dictionary{{"topicId", topicId}, {"type", std::string("add")}});
}

void TopicManager::handleTopicUpdate(int64_t topicId) {
    QUENDA_LOG(1, "handleTopicChange: %lld", static_cast<long long>(topicId));
    retrieveAndCacheTopic(topicId);
    fire(onTopicChanged_, Dictionary{{"topicId", topicId}, {"type", std::string("update")}});
}

void TopicManager::handleTopicRemove(int64_t topicId, bool clearOrderValue) {
    QUENDA_LOG(1, "handleTopicRemove: %lld", static_cast<long long>(topicId));
    retrieveAndCacheLatestTopicIdList(false);
    if (clearOrderValue) {
        auto topic = topicById(topicId);
        // Stored with cacheTopic directly, without recoverOrderValue, which would otherwise read
        // the 0 as not set. Later fetches then find 0 in the cache and have no old value to bring
        // back.
        topic->setOrderValue(0);
        dataProvider()->cacheTopic(topic);
    }
    fire(onTopicChanged_, Dictionary{{"topicId", topicId}, {"type", std::string("remove")}});
}

void TopicManager::handleTopicAddMembers(int64_t topicId, const std::vector<int64_t>& members,
                                         bool isAddMe) {
    QUENDA_LOG(1, "handleTopicAddMembers: %lld", static_cast<long long>(topicId));
    if (members.empty())
        return;
    // When the signed-in user is among those added, the whole list is brought up to date from the
    // server, as members who joined earlier may be unknown here. For others, adding the given ids
    // to the cached list is enough.
    if (isAddMe) {
        retrieveAndCacheMemberIds(topicId);
    } else {
        dataProvider()->addTopicMemberListToCache(topicId, members);
        std::function<void(const std::vector<int64_t>&, const std::vector<int64_t>&)> fetch;
        {
            std::lock_guard lock(mutex_);
            fetch = persons_.retrievePersons;
        }
        // Called with mutex_ released, and ahead of the event, so the new members' persons are
        // asked for before listeners react.
        if (fetch)
            fetch(members, {});
    }
    fire(onTopicMembersChanged_,
         Dictionary{{"topicId", topicId}, {"type", std::string("add")}, {"members", members}});
}

void TopicManager::handleTopicRemoveMembers(int64_t topicId, const std::vector<int64_t>& members) {
    QUENDA_LOG(1, "handleTopicRemoveMembers: %lld", static_cast<long long>(topicId));
    if (members.empty())
        return;
    auto provider = dataProvider();
    // The cache is changed id by id before the single event, so a listener that reads the member
    // list no longer finds those who left.
    for (int64_t id : members)
        provider->removeTopicMemberFromCache(topicId, id);
    fire(onTopicMembersChanged_,
         Dictionary{{"topicId", topicId}, {"type", std::string("remove")}, {"members", members}});
}

}  // namespace quenda
