/*
 * Keeps the signed-in user's groups in step with the server: a service agent fetches, a data
 * provider caches and stores details, member lists and cards, and an id map here tells which
 * groups are the user's. Loading a session reads the store, then refreshes the id map and works
 * through its groups in timed batches on the manager queue. Change handlers that touch the caches
 * do so before they fire, so listeners can read the new state through the cached look-ups. The
 * mutex is not recursive: callbacks are copied out under it and called after it is released.
 * initWithBizFacadeImp creates the agent, the provider and the event ports, so it must run before
 * anything that uses them.
 */
#include "model/groups/GroupManager.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/ForwardingEntityServices.h"
#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupServiceAgent.h"
#include "model/groups/MemberLists.h"
#include "model/groups/OperationResult.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/session/BizFacade.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/Exception.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(GroupManager);

// What the groups ask of their manager; the rest goes to the session's services.
class GroupManager::EntityServices : public ForwardingEntityServices {
  public:
    explicit EntityServices(std::weak_ptr<GroupManager> manager) : manager_(std::move(manager)) {}

    // Once the manager is gone, groups that outlive it get the plain answers: not the user's
    // group, no cached field, and updates that do nothing.
    bool isMyGroup(int64_t groupId) override {
        auto manager = manager_.lock();
        return manager && manager->isMyGroup(GroupId(groupId));
    }
    std::optional<std::string> getCachedUserGroupInfoById(int64_t groupId,
                                                          const std::string& field) override {
        auto manager = manager_.lock();
        return manager ? manager->getCachedUserGroupInfoById(GroupId(groupId), field)
                       : std::nullopt;
    }
    void updateCachedUserGroupInfoById(int64_t groupId, const std::string& field,
                                       const std::string& value) override {
        if (auto manager = manager_.lock())
            manager->updateCachedUserGroupInfoById(GroupId(groupId), field, value);
    }
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t memberId,
                                                              const std::string& field) override {
        auto manager = manager_.lock();
        return manager ? manager->getCachedUserGroupCardInfoById(GroupId(groupId), UserId(memberId),
                                                                 field)
                       : std::nullopt;
    }

  private:
    // Weak because the manager owns this object through entityServices_; a strong pointer back
    // would keep both alive for good.
    std::weak_ptr<GroupManager> manager_;
};

GroupManager::GroupManager() : BaseManager("GroupManager") {}

GroupManager::~GroupManager() = default;

// Cannot be done in the constructor: shared_from_this() needs a manager already held by a
// shared_ptr. The entity services come first, since both the agent and the data provider are given
// them.
void GroupManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    auto self = std::static_pointer_cast<GroupManager>(shared_from_this());
    entityServices_ = std::make_shared<EntityServices>(self);
    serviceAgent_ = std::make_shared<GroupServiceAgent>(bizFacadeImp);
    serviceAgent_->setEntityServices(entityServices_);
    std::weak_ptr<GroupManager> weak = self;
    // The provider asks for the store each time through this function, so a source set later by
    // setPorchSource is picked up. It holds the manager weakly, as the manager owns the provider.
    // The source runs after the lock ends, so it may itself call methods that take the mutex.
    dataProvider_ = std::make_shared<GroupDataProvider>(
        entityServices_, [weak]() -> std::shared_ptr<ZuBMDbPorch> {
            auto manager = weak.lock();
            std::function<std::shared_ptr<ZuBMDbPorch>()> source;
            if (manager) {
                std::lock_guard lock(manager->mutex_);
                source = manager->porchSource_;
            }
            return source ? source() : nullptr;
        });
    onGroupListLoaded_ = EventPort::create(self);
    onGroupChanged_ = EventPort::create(self);
    onGroupMembersChanged_ = EventPort::create(self);
    onGroupMembersLoaded_ = EventPort::create(self);
    onCorpGroupChangedToExternalGroup_ = EventPort::create(self);
}

// Needs a non-null agent and a manager already initialised, so that the new agent gets the same
// entity services as the one it replaces.
void GroupManager::setServiceAgent(std::shared_ptr<GroupServiceAgent> agent) {
    agent->setEntityServices(entityServices_);
    serviceAgent_ = std::move(agent);
}

void GroupManager::setPersonSource(GroupPersonSource source) {
    std::lock_guard lock(mutex_);
    persons_ = std::move(source);
}

// Sets only the base that unanswered questions are forwarded to; the answers EntityServices gives
// itself stay with this manager. Needs initWithBizFacadeImp to have run.
void GroupManager::setEntityServices(std::weak_ptr<IEntityServices> services) {
    entityServices_->setBase(std::move(services));
}

bool GroupManager::hasEntityServices() const {
    return entityServices_ && entityServices_->base() != nullptr;
}

void GroupManager::setScheduler(Scheduler scheduler) {
    std::lock_guard lock(mutex_);
    scheduler_ = std::move(scheduler);
}

void GroupManager::setCurrentUserIdSource(std::function<int64_t()> source) {
    std::lock_guard lock(mutex_);
    currentUserId_ = std::move(source);
}

void GroupManager::setPorchSource(std::function<std::shared_ptr<ZuBMDbPorch>()> source) {
    std::lock_guard lock(mutex_);
    porchSource_ = std::move(source);
}

// Uses the source set by setCurrentUserIdSource when there is one, else the base manager's id. The
// source is called without the lock held.
int64_t GroupManager::signedInUserId() const {
    std::function<int64_t()> source;
    {
        std::lock_guard lock(mutex_);
        source = currentUserId_;
    }
    return source ? source() : currentUserId();
}

const std::shared_ptr<IEventSource>& GroupManager::onGroupListLoaded() const {
    return onGroupListLoaded_;
}
const std::shared_ptr<IEventSource>& GroupManager::onGroupChanged() const {
    return onGroupChanged_;
}
const std::shared_ptr<IEventSource>& GroupManager::onGroupMembersChanged() const {
    return onGroupMembersChanged_;
}
const std::shared_ptr<IEventSource>& GroupManager::onGroupMembersLoaded() const {
    return onGroupMembersLoaded_;
}
const std::shared_ptr<IEventSource>& GroupManager::onCorpGroupChangedToExternalGroup() const {
    return onCorpGroupChangedToExternalGroup_;
}

// The manager itself goes along as the sender of the event. Callers must not hold mutex_, because
// a listener may call straight back into look-ups that lock it.
void GroupManager::fire(const std::shared_ptr<IEventSource>& port, const std::any& data) {
    EventPort::fireEvent(port, std::static_pointer_cast<GroupManager>(shared_from_this()), data);
}

void GroupManager::fireGroupChanged(int64_t groupId, const char* type) {
    fire(onGroupChanged_, Dictionary{{"groupId", groupId}, {"type", std::string(type)}});
}

// ---- session ----------------------------------------------------------------------------------

void GroupManager::loadSession() {
    dataProvider_->loadFromDB();
    dataProvider_->loadGroupCardFromDB();
    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    // The job holds the manager weakly, so a queued load does not keep a closed session's manager
    // alive. loadGroupList has put the id list in place by the time the corporate look-up starts,
    // though the groups' details still follow in batches.
    ExecutionHelper::invokeQueue(managerQueue(), [weak] {
        if (auto self = weak.lock()) {
            self->loadGroupList();
            self->getCorpInfobyGroupIds();
        }
    });
}

void GroupManager::saveToDB() {
    dataProvider_->saveToDB();
}

// Saves first, then drops the listeners of the ports below, so views of the ended session hear
// nothing more from them.
void GroupManager::clearSession() {
    saveToDB();
    for (const auto* port :
         {&onGroupListLoaded_, &onGroupChanged_, &onGroupMembersChanged_, &onGroupMembersLoaded_}) {
        if (auto dispatcher = std::dynamic_pointer_cast<EventPort>(*port))
            dispatcher->removeAllListener();
    }
}

// ---- groups -----------------------------------------------------------------------------------

std::vector<GroupId> GroupManager::retrieveAndCacheGroupIdList() {
    const auto drafts = serviceAgent_->queryGroupDraftListForCurrentUser();
    std::vector<GroupId> ids;
    std::lock_guard lock(mutex_);
    groupIdListCache_.clear();
    for (const auto& draft : drafts.value_or(std::vector<GroupDraft>{})) {
        ids.emplace_back(draft.groupId);
        auto& entry = groupIdListCache_[draft.groupId];
        // Matters when the server names a group twice: the later draft wins as a whole. With a
        // remark "A" first and none second, the entry ends without a remark, while the returned
        // list holds the id twice.
        entry.clear();
        if (draft.remark)
            entry["remark"] = *draft.remark;
    }
    return ids;
}

// Returns an empty list in every case: only the ids are fetched here, and the details arrive in
// batches. Callers wait for onGroupListLoaded and then read cachedGroupList.
std::vector<std::shared_ptr<ZuBMGroup>> GroupManager::loadGroupList() {
    auto ids = plainIds(retrieveAndCacheGroupIdList());
    {
        std::lock_guard lock(mutex_);
        groupListToLoad_ = std::move(ids);
        groupListIndex_ = 0;
    }
    loadGroups();
    return {};
}

// Schedules the next batch, or ends the chain when the index has reached the end of the list. An
// empty list therefore schedules nothing and fires no onGroupListLoaded.
void GroupManager::loadGroups() {
    Scheduler scheduler;
    {
        std::lock_guard lock(mutex_);
        if (groupListIndex_ >= groupListToLoad_.size())
            return;
        scheduler = scheduler_;
    }
    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    auto batch = [weak] {
        if (auto self = weak.lock())
            ExecutionHelper::runGuarded([&] { self->runBatch(); });
    };
    // Called without the lock, since a scheduler that runs the work at once would otherwise meet
    // the same mutex again in runBatch.
    if (scheduler) {
        scheduler(kBatchDelay, std::move(batch));
        return;
    }
    // The member holds the latest timer only; each new batch's timer takes the place of the one
    // before.
    auto timer = DispatchTimer::after(managerQueue(), kBatchDelay, std::move(batch));
    std::lock_guard lock(mutex_);
    batchTimer_ = std::move(timer);
}

// Fetches up to kBatchSize groups, fires onGroupListLoaded and asks loadGroups for the next round.
// With 7 ids the first run takes positions 0 to 4 and leaves the index at 5; the second takes 5
// and 6, stops at position 7 and leaves the index at 7, so loadGroups schedules no third.
// Listeners thus hear the event once per batch, not once per list.
void GroupManager::runBatch() {
    size_t start = 0;
    {
        std::lock_guard lock(mutex_);
        start = groupListIndex_;
    }
    for (size_t i = 0; i < kBatchSize; ++i) {
        const size_t position = start + i;
        int64_t groupId = 0;
        {
            std::lock_guard lock(mutex_);
            if (position >= groupListToLoad_.size()) {
                // Nothing left at the very start means the list was replaced by a shorter one
                // after this batch was scheduled. The -1 marks that case, and the run ends without
                // an event.
                if (i == 0) {
                    groupId = -1;
                } else {
                    break;
                }
            } else {
                groupId = groupListToLoad_[position];
            }
        }
        if (groupId == -1 && i == 0) {
            loadGroups();
            return;
        }
        // Runs without the lock: it blocks on the server and calls isMyGroup, which locks the same
        // mutex.
        retrieveAndCacheGroup(groupId);
        std::lock_guard lock(mutex_);
        // Moved on only after the group is cached, so the index counts finished groups and not
        // attempted ones.
        groupListIndex_ = position + 1;
    }
    fire(onGroupListLoaded_, std::any());
    loadGroups();
}

// Tells membership by the id map alone, so it answers false for every group until the id list has
// been loaded.
bool GroupManager::isMyGroup(GroupId groupId) const {
    std::lock_guard lock(mutex_);
    return groupIdListCache_.count(groupId.value()) != 0;
}

// The user's groups that are cached and still exist, ordered by the pinyin of their display names.
// Groups whose details have not arrived yet are left out, so the list grows as the batches come
// in.
std::vector<std::shared_ptr<ZuBMGroup>> GroupManager::cachedGroupList() const {
    std::vector<int64_t> ids;
    {
        // Only the ids are copied under the lock. The groups are read after it, because a group
        // may ask its EntityServices for a field, and that look-up locks the mutex too.
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : groupIdListCache_)
            ids.push_back(id);
    }
    std::vector<std::pair<std::string, std::shared_ptr<ZuBMGroup>>> keyed;
    for (int64_t id : ids) {
        auto group = dataProvider_->getCachedGroupById(id);
        if (!group || !group->isExisting())
            continue;
        std::string key = StringHelper::stringToPinYin(group->displayName().value_or(""));
        // Without lower case, a key starting with "Z" (90) would sort before one starting with "a"
        // (97). The parameter is unsigned char because std::tolower is undefined for negative char
        // values other than EOF.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        keyed.emplace_back(std::move(key), std::move(group));
    }
    // The keys were collected in map order, so a stable sort leaves groups with equal names in
    // ascending id order and the list does not jump between calls. A group without a name has an
    // empty key and comes first.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<ZuBMGroup>> groups;
    for (auto& [key, group] : keyed)
        groups.push_back(std::move(group));
    return groups;
}

std::shared_ptr<ZuBMBaseCharacter> GroupManager::getCharacterById(int64_t id, ZUBMChatType) {
    if (auto group = getCachedGroupById(GroupId(id)))
        return group;
    fetchGroupFirstSeen(id);
    return nullptr;
}

// Several messages may name the same uncached group at once; the set lets one fetch through and
// the others rely on its event. Id 0 is never fetched.
void GroupManager::fetchGroupFirstSeen(int64_t groupId) {
    if (groupId == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        if (!fetchingFirstSeen_.insert(groupId).second)
            return;  // already on its way
    }
    // A message never waits for the server: the group is fetched on the manager queue, and the
    // views that drew it without its name and portrait hear "update" once it is cached (the
    // group list's batches may reach it much later, and they announce only the whole list).
    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    ExecutionHelper::invokeQueue(managerQueue(), [weak, groupId] {
        auto self = weak.lock();
        if (!self)
            return;
        bool cached = false;
        ExecutionHelper::runGuarded([&] {
            // Asked again here because a batch or another handler may have cached the group while
            // this job waited in the queue.
            if (!self->dataProvider_->getCachedGroupById(groupId))
                self->retrieveAndCacheGroup(groupId);
            cached = self->dataProvider_->getCachedGroupById(groupId) != nullptr;
        });
        {
            // Stands outside the guarded part, so the id is released after a failed fetch too and
            // the next message naming the group can try again.
            std::lock_guard lock(self->mutex_);
            self->fetchingFirstSeen_.erase(groupId);
        }
        if (cached)
            self->fireGroupChanged(groupId, "update");
    });
}

std::shared_ptr<ZuBMBaseCharacter> GroupManager::getCachedCharacterById(int64_t id, ZUBMChatType) {
    return getCachedGroupById(GroupId(id));
}

std::shared_ptr<ZuBMGroup> GroupManager::getCachedGroupById(GroupId groupId) const {
    return dataProvider_->getCachedGroupById(groupId.value());
}

// Never answers null: an uncached group gives a fresh object that carries only its id. It is not
// put in the cache, so it does not pass for a loaded group in later look-ups.
std::shared_ptr<ZuBMGroup> GroupManager::getCachedGroupByIdForUIDisplay(GroupId groupId) const {
    if (auto group = dataProvider_->getCachedGroupById(groupId.value()))
        return group;
    auto placeholder = std::make_shared<ZuBMGroup>(entityServices_);
    placeholder->setUid(groupId.value());
    return placeholder;
}

Result<std::shared_ptr<ZuBMGroup>> GroupManager::retrieveAndCacheGroupById(GroupId groupId) {
    return userOperationResult([&] { return retrieveAndCacheGroup(groupId.value()); });
}

// Fetches one group and caches the result, raising on failure. The user's own groups get the
// detailed query, all others the general one, so the id map should be current before this is
// called. The answer is never null.
std::shared_ptr<ZuBMGroup> GroupManager::retrieveAndCacheGroup(int64_t groupId) {
    std::shared_ptr<ZuBMGroup> group;
    if (isMyGroup(GroupId(groupId))) {
        try {
            group = serviceAgent_->queryDetailGroupInfo(groupId);
        } catch (const Exception& e) {
            // Being refused the details means the id map may be behind the server, for example
            // after the user was removed, so the general information is taken instead. Other
            // errors go on to the caller and leave the cache as it was.
            if (e.name() != GroupServiceAgent::kAccessDeniedException)
                throw;
            group = serviceAgent_->queryGeneralGroupInfo(groupId);
        }
    } else {
        group = serviceAgent_->queryGeneralGroupInfo(groupId);
    }
    // No answer means the server does not know the group. The cached details are kept where there
    // are any, so old conversations still have something to show, and the flag makes
    // cachedGroupList skip the group.
    if (!group) {
        group = dataProvider_->getCachedGroupById(groupId);
        if (!group)
            group = GroupDataProvider::createDummyGroup(groupId);
        group->setIsExisting(false);
    }
    dataProvider_->cacheGroup(group);
    return group;
}

// Fetches one after the other. When one raises, the caller gets the error instead of a list, but
// the groups fetched before it stay cached.
Result<std::vector<std::shared_ptr<ZuBMGroup>>> GroupManager::retrieveAndCacheGroupsByIdList(
    const std::vector<GroupId>& groupIds) {
    return userOperationResult([&] {
        std::vector<std::shared_ptr<ZuBMGroup>> groups;
        for (GroupId id : groupIds)
            groups.push_back(retrieveAndCacheGroup(id.value()));
        return groups;
    });
}

Result<std::shared_ptr<ZuBMGroup>> GroupManager::getGroupById(GroupId groupId) {
    return userOperationResult([&] { return groupById(groupId.value()); });
}

std::shared_ptr<ZuBMGroup> GroupManager::groupById(int64_t groupId) {
    auto group = dataProvider_->getCachedGroupById(groupId);
    if (!group)
        group = retrieveAndCacheGroup(groupId);
    // Scheme 0 is taken as not known yet. A failed query is only logged: the caller still gets the
    // group, with its scheme left at 0.
    if (group && group->scheme() == 0) {
        try {
            group->setScheme(serviceAgent_->queryGroupScheme(groupId));
        } catch (const Exception& e) {
            LogHelper::logException(e);
        }
    }
    return group;
}

std::optional<std::string> GroupManager::getCachedUserGroupInfoById(
    GroupId groupId, const std::string& field) const {
    std::lock_guard lock(mutex_);
    auto entry = groupIdListCache_.find(groupId.value());
    if (entry == groupIdListCache_.end())
        return std::nullopt;
    // Entries do not store the id as a field, so it is answered from the map's key. Group 42 gives
    // "42" if it is one of the user's groups, and nothing otherwise.
    if (field == "groupId")
        return std::to_string(groupId.value());
    auto value = entry->second.find(field);
    return value != entry->second.end() ? std::optional(value->second) : std::nullopt;
}

// No value removes the field; an empty text is stored as such. Groups unknown to the map are
// skipped, because creating an entry would make isMyGroup answer true for them. "groupId" cannot
// be changed, as it is the map's key.
void GroupManager::updateCachedUserGroupInfoById(GroupId groupId, const std::string& field,
                                                 const std::optional<std::string>& value) {
    std::lock_guard lock(mutex_);
    auto entry = groupIdListCache_.find(groupId.value());
    if (entry == groupIdListCache_.end() || field == "groupId")
        return;
    if (value)
        entry->second[field] = *value;
    else
        entry->second.erase(field);
}

// Searches what cachedGroupList gives, so groups not yet loaded or no longer existing are never
// hits.
std::vector<ZuBMSmartGroup> GroupManager::searchCachedGroupByKeyword(
    const std::string& keyword) const {
    std::vector<ZuBMSmartGroup> hits;
    for (auto& hit : SmartSearch::searchGroup(cachedGroupList(), keyword)) {
        hits.push_back({std::dynamic_pointer_cast<ZuBMGroup>(hit.searchObject),
                        std::move(hit.searchProperty), std::move(hit.searchedLocation)});
    }
    return hits;
}

// ---- members and cards ------------------------------------------------------------------------

Result<std::optional<std::vector<UserId>>> GroupManager::retrieveAndCacheGroupMemberIdList(
    GroupId id) {
    return userOperationResult([&] {
        const auto ids = retrieveAndCacheMemberIds(id.value());
        return ids ? std::optional(strongIds<UserId>(*ids)) : std::nullopt;
    });
}

// Asks the server with the stamp of the cached list and replaces that list only when the stamp has
// changed. With a cached stamp of 100, an answer of 100 returns the cached ids, while 120 caches
// and returns the new ones.
std::optional<std::vector<int64_t>> GroupManager::retrieveAndCacheMemberIds(int64_t groupId) {
    auto cached = dataProvider_->getCachedMemberIdListByGroup(groupId);
    int64_t stamp = 0;
    // An empty or missing list keeps the stamp at 0. Sending a stored stamp could bring the answer
    // "unchanged" with no members to fall back on.
    if (cached && !cached->empty()) {
        if (auto collection = dataProvider_->getTimestampCache(groupId))
            stamp = collection->timestamp;
    }
    auto walk = serviceAgent_->queryGroupMembers(groupId, stamp);
    if (walk.timestamp == stamp)
        return cached;
    dataProvider_->cacheTimestamp(GroupMemberCollection{groupId, walk.timestamp, walk.member},
                                  groupId);
    dataProvider_->cacheGroupMemberIdList(groupId, walk.member);
    return walk.member;
}

Result<std::vector<std::shared_ptr<ZuBMPerson>>> GroupManager::loadGroupMemberList(
    GroupId groupId, bool usePersonCache) {
    return userOperationResult([&] { return loadMembers(groupId.value(), usePersonCache); });
}

// Refreshes the ids, the persons that need it, the staff data and the cards, then fires
// onGroupMembersLoaded and answers from the cache. The order matters: the final look-up finds
// newly fetched persons only because they were retrieved before it.
std::vector<std::shared_ptr<ZuBMPerson>> GroupManager::loadMembers(int64_t groupId,
                                                                   bool usePersonCache) {
    const auto ids = retrieveAndCacheMemberIds(groupId).value_or(std::vector<int64_t>{});
    GroupPersonSource persons;
    {
        std::lock_guard lock(mutex_);
        persons = persons_;
    }
    std::vector<int64_t> fetch, stamps;
    // fetch and stamps run in parallel, one stamp per id. If person 7 is not cached and person 8
    // is cached with stamp 50, a call without usePersonCache gives {7, 8} and {0, 50}. With
    // usePersonCache only 7 is fetched. Cached persons whose relation is 2 or 3 are not fetched
    // again in either case.
    for (int64_t id : ids) {
        auto person = persons.cachedPerson ? persons.cachedPerson(id) : nullptr;
        if (!person) {
            fetch.push_back(id);
            stamps.push_back(0);
        } else if (!usePersonCache && person->relation() != 2 && person->relation() != 3) {
            fetch.push_back(id);
            stamps.push_back(person->timeStamp());
        }
    }
    if (persons.retrievePersons && !fetch.empty())
        persons.retrievePersons(fetch, stamps);
    getStaffInfobyPersonIds(ids);
    // The cards arrive through a callback and nothing here waits for it, so a listener must not
    // count on them being up to date when the event fires.
    retrieveAndCacheGroupCardIdList(GroupId(groupId));
    fire(onGroupMembersLoaded_, Dictionary{{"groupId", groupId}});
    return getCachedGroupMemberList(GroupId(groupId));
}

// No value means the member list was never cached, which callers can tell apart from an empty
// list. getGroupMemberCount gives 0 for both.
std::optional<std::vector<UserId>> GroupManager::getGroupMemberIdListFromCache(
    GroupId groupId) const {
    const auto ids = dataProvider_->getCachedMemberIdListByGroup(groupId.value());
    return ids ? std::optional(strongIds<UserId>(*ids)) : std::nullopt;
}

uint64_t GroupManager::getGroupMemberCount(GroupId groupId) const {
    const auto ids = dataProvider_->getCachedMemberIdListByGroup(groupId.value());
    return ids ? ids->size() : 0;
}

std::vector<std::shared_ptr<ZuBMPerson>> GroupManager::getCachedGroupMemberList(
    GroupId groupId) const {
    member_lists::PersonLookup lookup;
    {
        std::lock_guard lock(mutex_);
        lookup = persons_.cachedPerson;
    }
    return member_lists::personsOf(dataProvider_->getCachedMemberIdListByGroup(groupId.value()),
                                   lookup);
}

std::vector<std::shared_ptr<ZuBMPerson>> GroupManager::getCachedGroupMemberListExceptMe(
    GroupId groupId) const {
    auto members = getCachedGroupMemberList(groupId);
    member_lists::removeUser(members, signedInUserId());
    return members;
}

void GroupManager::getStaffInfobyPersonIds(const std::vector<int64_t>& personIds) {
    std::function<void(const std::vector<int64_t>&)> loadStaff;
    {
        std::lock_guard lock(mutex_);
        loadStaff = persons_.loadStaff;
    }
    if (loadStaff)
        loadStaff(personIds);
}

// The job owns its copies and does not touch the manager, so it can finish after the manager is
// gone. A search that answers nothing still succeeds, with an empty list.
void GroupManager::searchGroupMemberList(
    std::vector<std::shared_ptr<ZuBMPerson>> persons, std::string searchText, GroupId group,
    Completion<std::vector<std::shared_ptr<ZuBMPerson>>> result) {
    ExecutionHelper::defaultQueue()->addOperation(
        [persons = std::move(persons), searchText = std::move(searchText), groupId = group.value(),
         result = std::move(result)]() mutable {
            auto found = SmartSearch::searchMemberList(persons, searchText, groupId);
            result.succeed(found.value_or(std::vector<std::shared_ptr<ZuBMPerson>>{}));
        });
}

// Sends the stamp of the cached cards and takes the answer in a callback, which holds the manager
// weakly since it may have gone by then. A missing or empty answer leaves the cached cards alone.
void GroupManager::retrieveAndCacheGroupCardIdList(GroupId group) {
    const int64_t groupId = group.value();  // the form the server and the cache take
    const int64_t stamp = dataProvider_->getGroupCardStampTime(groupId);
    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    serviceAgent_->queryGroupMemberCardInfo(
        groupId, stamp, [weak, groupId](std::shared_ptr<ZuIMSGroupMemberCardResponse> reply) {
            ExecutionHelper::runGuarded([&] {
                auto self = weak.lock();
                if (!self || !reply || !reply->arrInfo || reply->arrInfo->empty())
                    return;
                nlohmann::json cards = nlohmann::json::array();
                for (const auto& card : *reply->arrInfo) {
                    nlohmann::json entry{{"uid", static_cast<int64_t>(card.uid)}};
                    for (const auto& [key, value] :
                         {std::pair{"name", &card.name}, std::pair{"phone", &card.phone},
                          std::pair{"email", &card.email}, std::pair{"remark", &card.remark}}) {
                        // value points to an optional field: *value asks whether it is there,
                        // **value is its content. A field the server left out gets no key, so
                        // getCachedUserGroupCardInfoById answers nothing for it.
                        if (*value)
                            entry[key] = **value;
                    }
                    cards.push_back(std::move(entry));
                }
                self->dataProvider_->cacheGroupCardIdList(groupId, reply->stamp_time,
                                                          std::move(cards));
            });
        });
}

std::optional<std::string> GroupManager::getCachedUserGroupCardInfoById(
    GroupId groupId, UserId memberId, const std::string& field) const {
    if (field.empty())
        return std::nullopt;
    const auto cards = dataProvider_->getCachedCardIdListByGroup(groupId.value());
    if (!cards)
        return std::nullopt;
    for (const auto& card : *cards) {
        if (card.is_object() && card.value("uid", int64_t{0}) == memberId.value()) {
            auto value = card.find(field);
            if (value == card.end())
                return std::nullopt;
            // Fields that are not text are given as JSON, so "uid" of member 42 answers "42" and
            // not an error.
            return value->is_string() ? value->get<std::string>() : value->dump();
        }
    }
    return std::nullopt;
}

// Changes the cache only and sends nothing to the server. An empty edit returns early, so it
// neither moves the card nor creates one.
void GroupManager::modifyCachedUserGroupCardInfoById(
    GroupId group, UserId member, const std::map<std::string, std::string>& card) {
    if (card.empty())
        return;
    const int64_t groupId = group.value();  // the form the cached cards take
    const int64_t memberId = member.value();
    nlohmann::json cards =
        dataProvider_->getCachedCardIdListByGroup(groupId).value_or(nlohmann::json::array());
    auto found = std::find_if(cards.begin(), cards.end(), [memberId](const nlohmann::json& c) {
        return c.is_object() && c.value("uid", int64_t{0}) == memberId;
    });
    nlohmann::json edited;
    if (found != cards.end()) {
        // Copied before the erase, which invalidates the iterator. Only the four named fields are
        // taken over and the rest of the card stays: {"uid": 5, "name": "A"} edited with "name" =
        // "B" and "title" = "x" becomes {"uid": 5, "name": "B"}.
        edited = *found;
        cards.erase(found);
        for (const char* key : {"name", "phone", "email", "remark"}) {
            if (auto value = card.find(key); value != card.end())
                edited[key] = value->second;
        }
    } else {
        // A member without a card gets one made of all the given fields. The uid is added when
        // missing, because look-ups find a card by nothing else.
        edited = nlohmann::json::object();
        for (const auto& [key, value] : card)
            edited[key] = value;
        if (!edited.contains("uid"))
            edited["uid"] = memberId;
    }
    cards.push_back(std::move(edited));
    // The -1 goes where retrieveAndCacheGroupCardIdList passes the server's stamp; a local edit
    // has no such stamp to give.
    dataProvider_->cacheGroupCardIdList(groupId, -1, std::move(cards));
}

// With a text, searches the members; without one, orders the choice by the group's recent "@"
// targets. The signed-in user is left out in both cases.
std::vector<std::shared_ptr<ZuBMPerson>> GroupManager::getAtMembers(
    GroupId groupId, const std::string& matchText) const {
    auto members = getCachedGroupMemberListExceptMe(groupId);
    if (!matchText.empty()) {
        return SmartSearch::searchMemberList(members, matchText, groupId.value())
            .value_or(std::vector<std::shared_ptr<ZuBMPerson>>{});
    }
    return member_lists::recentAtCandidates(
        std::move(members),
        dataProvider_->getLastAt(groupId.value()).value_or(std::vector<int64_t>{}));
}

// Reads the group's recent targets, works the new person in and writes the whole list back; a
// group without one starts from an empty list. The answer is true in every case.
bool GroupManager::addNewAtPerson(UserId personId, GroupId groupId) {
    dataProvider_->cacheLastAt(
        member_lists::withNewAtPerson(
            dataProvider_->getLastAt(groupId.value()).value_or(std::vector<int64_t>{}),
            personId.value()),
        groupId.value());
    return true;
}

// ---- change handlers --------------------------------------------------------------------------

void GroupManager::handleUserGroupUpdate(int64_t groupId,
                                         const std::optional<std::string>& monicker,
                                         int32_t scheme) {
    QUENDA_LOG(1, "handleUserGroupUpdate");
    if (auto group = dataProvider_->getCachedGroupById(groupId)) {
        if (monicker)
            group->setCommentName(monicker);
        if (scheme != 1)
            group->setScheme(scheme);
    } else {
        retrieveAndCacheGroup(groupId);
    }
    fireGroupChanged(groupId, "update");
}

void GroupManager::handleGroupUpdate(int64_t groupId) {
    QUENDA_LOG(1, "handleGroupChange: %lld", static_cast<long long>(groupId));
    // Fetched before the event, so listeners that read the cache see the new state. If the fetch
    // raises, no event is fired.
    retrieveAndCacheGroup(groupId);
    fireGroupChanged(groupId, "update");
}

void GroupManager::handleGroupAdd(int64_t groupId) {
    QUENDA_LOG(1, "handleGroupAdd: %lld", static_cast<long long>(groupId));
    // Must come before the group's own fetch: isMyGroup has to know the new group for
    // retrieveAndCacheGroup to ask for its details rather than the general information.
    retrieveAndCacheGroupIdList();
    retrieveAndCacheGroup(groupId);
    fireGroupChanged(groupId, "add");
}

// Ends the membership only. The group's details stay with the data provider, so messages can still
// find it through getCachedGroupById, while isMyGroup and cachedGroupList no longer include it.
void GroupManager::removegroupInCachedGrouplist(int64_t groupId) {
    std::lock_guard lock(mutex_);
    groupIdListCache_.erase(groupId);
}

void GroupManager::handleGroupRemove(int64_t groupId) {
    QUENDA_LOG(1, "handleGroupRemove: %lld", static_cast<long long>(groupId));
    removegroupInCachedGrouplist(groupId);
    fireGroupChanged(groupId, "remove");
}

void GroupManager::handleGroupAddMembers(int64_t groupId, const std::vector<int64_t>& members,
                                         bool isAddMe) {
    QUENDA_LOG(1, "handleGroupAddMembers: %lld", static_cast<long long>(groupId));
    if (members.empty())
        return;
    // When the user is the one added, the whole member list is asked for, as the cache may hold
    // none or an old one. Otherwise the new ids are added to the cached list and only those
    // persons are fetched, with no stamps sent along.
    if (isAddMe) {
        retrieveAndCacheMemberIds(groupId);
    } else {
        dataProvider_->addGroupMemberListToCache(groupId, members);
        std::function<void(const std::vector<int64_t>&, const std::vector<int64_t>&)> retrieve;
        {
            std::lock_guard lock(mutex_);
            retrieve = persons_.retrievePersons;
        }
        if (retrieve)
            retrieve(members, {});
    }
    fire(onGroupMembersChanged_,
         Dictionary{{"groupId", groupId}, {"type", std::string("add")}, {"members", members}});
}

void GroupManager::handleGroupRemoveMembers(int64_t groupId, const std::vector<int64_t>& members) {
    QUENDA_LOG(1, "handleGroupRemoveMembers: %lld", static_cast<long long>(groupId));
    if (members.empty())
        return;
    const int64_t me = signedInUserId();
    // If the user is among those removed, the group leaves the id map and its cached member list
    // is not touched; otherwise each removed id is taken out of that list. The event carries the
    // full list in both cases, so listeners must look for the user's own id themselves.
    if (std::find(members.begin(), members.end(), me) != members.end()) {
        removegroupInCachedGrouplist(groupId);
    } else {
        for (int64_t id : members)
            dataProvider_->removeGroupMemberFromCache(groupId, id);
    }
    fire(onGroupMembersChanged_,
         Dictionary{{"groupId", groupId}, {"type", std::string("remove")}, {"members", members}});
}

// Changes no cache; it only passes the news on to the listeners.
void GroupManager::handleCorpGroupToExternal(int64_t groupId) {
    fire(onCorpGroupChangedToExternalGroup_,
         Dictionary{{"groupId", groupId}, {"type", std::string("update")}});
}

}  // namespace quenda
