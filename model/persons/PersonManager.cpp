/*
 * Holds the person records, friend teams and friend entries of one sign-in, answering from a cache
 * and asking the server for what is missing or doubtful. loadSession makes a new
 * PersonDataProvider, fills it from the database and then, on the manager queue, loads teams,
 * member ids and person records in that order. Fetches go through two agents, are split into
 * batches, and are put into the cache under a logical clock so that a late answer does not replace
 * a newer one. Listeners learn of progress and changes through two event ports.
 * initWithBizFacadeImp has to run first, since it creates the ports and the agents.
 */
#include "model/persons/PersonManager.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "model/entity/FriendListEntry.h"
#include "model/entity/PersonDataProvider.h"
#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(PersonManager);

// The queue runs at most kMaxBatchesInFlight person queries at a time. The event ports are not
// made here because they need self(), which does not work until a shared_ptr owns the object.
PersonManager::PersonManager()
    : BaseManager("PersonManager"),
      loadPersonQueue_(OperationQueue::create("", kMaxBatchesInFlight)) {}

PersonManager::~PersonManager() = default;

// shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the manager, so this must not
// be called from the constructor or the destructor.
std::shared_ptr<PersonManager> PersonManager::self() {
    return std::static_pointer_cast<PersonManager>(shared_from_this());
}

// Overwrites the client and currentUser links without looking at what they held, so links given
// through setLinks before this call lose those two. The callbacks hold the manager weakly, because
// the manager itself owns them and a strong reference would keep it alive forever.
void PersonManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    std::weak_ptr<PersonManager> weak = self();
    {
        std::lock_guard lock(mutex_);
        onPersonChanged_ = EventPort::create(self());
        onTeamMemberListLoaded_ = EventPort::create(self());
        links_.client = [weak]() -> std::shared_ptr<ZUIMSClient> {
            auto me = weak.lock();
            auto server = me ? me->zuServerManager() : nullptr;
            return server ? server->zuIMSServer() : nullptr;
        };
        links_.currentUser = [weak]() -> std::shared_ptr<ZuBMUser> {
            auto me = weak.lock();
            return me ? me->currentUser() : nullptr;
        };
    }
    // Both agents are made outside the lock, because links() takes mutex_ itself.
    friendAgent_ = std::make_shared<FriendServiceAgent>(agentClientSource());
    serviceAgent_ =
        std::make_shared<PersonServiceAgent>(agentClientSource(), links().entityServices);
}

ClientSource PersonManager::agentClientSource() {
    // The agents read the links on every call, so a later setLinks reaches them too.
    std::weak_ptr<PersonManager> weak = self();
    return [weak]() -> std::shared_ptr<ZUIMSClient> {
        auto me = weak.lock();
        if (!me) {
            return nullptr;
        }
        // links() returns a copy, so the source runs without mutex_ held and may call back into
        // the manager.
        auto source = me->links().client;
        return source ? source() : nullptr;
    };
}

// Replaces all links at once: one left empty in the argument is empty afterwards, also the client
// and currentUser set at initialization. Without a client the agents get nullptr from their
// source, and without currentUser the signed-in user is unknown.
void PersonManager::setLinks(PersonManagerLinks links) {
    // Built before the lock and handed to the new agent. The friend agent needs no replacement,
    // since it reads only the client, and does so through the links on each call.
    auto client = agentClientSource();
    std::lock_guard lock(mutex_);
    links_ = std::move(links);
    // The person agent builds persons with the entity services of the links.
    serviceAgent_ = std::make_shared<PersonServiceAgent>(client, links_.entityServices);
}

PersonManagerLinks PersonManager::links() const {
    std::lock_guard lock(mutex_);
    return links_;
}

std::shared_ptr<IEventSource> PersonManager::onPersonChanged() const {
    std::lock_guard lock(mutex_);
    return onPersonChanged_;
}

std::shared_ptr<IEventSource> PersonManager::onTeamMemberListLoaded() const {
    std::lock_guard lock(mutex_);
    return onTeamMemberListLoaded_;
}

std::shared_ptr<PersonDataProvider> PersonManager::dataProvider() const {
    std::lock_guard lock(mutex_);
    return dataProvider_;
}

// The id comes from the currentUserId link when there is one, otherwise from the user object; 0
// means that nobody is known to be signed in.
int64_t PersonManager::signedInUserId() const {
    const auto l = links();
    if (l.currentUserId) {
        return l.currentUserId();
    }
    auto user = signedInUser();
    return user ? user->uid() : 0;
}

std::shared_ptr<ZuBMUser> PersonManager::signedInUser() const {
    const auto l = links();
    return l.currentUser ? l.currentUser() : nullptr;
}

// ---- session --------------------------------------------------------------------------------

void PersonManager::loadSession() {
    const auto l = links();
    // Each session gets its own provider, so nothing cached for the previous one shows up in this
    // one. Work still running for the old session keeps the provider it started with.
    auto provider = std::make_shared<PersonDataProvider>(l.entityServices, l.porch);
    {
        std::lock_guard lock(mutex_);
        dataProvider_ = provider;
    }
    // The stored records come first, so that persons can be shown from the cache before the server
    // answers. The team load follows on the manager queue, because it waits for many round trips.
    loadfromDB();
    std::weak_ptr<PersonManager> weak = self();
    ExecutionHelper::invokeQueue(managerQueue(), [weak] {
        if (auto me = weak.lock()) {
            me->loadTeamList();
        }
    });
}

// Saves before anything else, then drops the listeners of both ports. The ports themselves stay,
// so whoever wants events in the next session has to register again.
void PersonManager::clearSession() {
    saveToDB();
    if (auto port = onPersonChanged()) {
        port->removeAllListener();
    }
    if (auto port = onTeamMemberListLoaded()) {
        port->removeAllListener();
    }
}

void PersonManager::loadfromDB() {
    if (auto provider = dataProvider()) {
        provider->loadFromDB();
    }
}

// ---- persons --------------------------------------------------------------------------------

PersonPtr PersonManager::withCurrentUserPicture(int64_t uid, PersonPtr person) {
    if (!person) {
        return person;
    }
    auto user = signedInUser();
    if (user && user->uid() == uid && user.get() != person.get()) {
        person->setHeadPic(user->headPic());
    }
    return person;
}

// Answers from the cache alone, just as getCachedCharacterById does, and ignores the chat type. An
// id that is not cached gives null, not a fetch.
std::shared_ptr<ZuBMBaseCharacter> PersonManager::getCharacterById(int64_t id, ZUBMChatType) {
    return getCachedPersonById(UserId(id));
}

std::shared_ptr<ZuBMBaseCharacter> PersonManager::getCachedCharacterById(int64_t id,
                                                                          ZUBMChatType) {
    return getCachedPersonById(UserId(id));
}

PersonPtr PersonManager::getCachedPersonById(UserId uid) {
    auto provider = dataProvider();
    return withCurrentUserPicture(uid.value(),
                                  provider ? provider->getCachedPersonById(uid.value()) : nullptr);
}

// The uid needed for the picture is known only once the account has been found, hence the null
// check before the call.
PersonPtr PersonManager::getCachedPersonByZuAccount(const std::string& account) {
    auto provider = dataProvider();
    auto person = provider ? provider->getCachedPersonByZuAccount(account) : nullptr;
    return person ? withCurrentUserPicture(person->uid(), person) : nullptr;
}

// Never returns null: for an unknown id it builds a person that carries only the uid. That
// placeholder is not put into the cache, so a later lookup can still find or fetch the real
// record.
PersonPtr PersonManager::getCachedPersonByIdForUIDisplay(UserId uid) {
    if (auto person = getCachedPersonById(uid)) {
        return person;
    }
    const auto l = links();
    auto person = std::make_shared<ZuBMPerson>(l.entityServices);
    person->setUid(uid.value());
    return person;
}

// Fetches when the cache has nothing, and also when the cached record has a nonzero relation
// although the uid is in no team and is not the signed-in user. For example, a former friend
// cached with relation 1 is fetched again, while a stranger with relation 0 is returned as cached.
// The fetch blocks until the server answers, and a failed one gives null even when a stale record
// was cached.
PersonPtr PersonManager::getInnerPersonById(UserId uid) {
    auto provider = dataProvider();
    PersonPtr person = provider ? provider->getCachedPersonById(uid.value()) : nullptr;
    if (!person) {
        person = retrieveAndCachePersonById(uid);
    } else if (!isInFriendList(uid) && uid.value() != signedInUserId() && person->relation() != 0) {
        LogHelper::logWithLevel(
            0, LogHelper::makeTag(__func__, __LINE__),
            " 如果不是好友但db中读取的是好友关系，说明db数据是脏数据，对其刷新一次" +
                std::to_string(uid.value()));
        person = retrieveAndCachePersonById(uid);
    }
    return withCurrentUserPicture(uid.value(), person);
}

// Tries the cache, then the database, then the server, so the slow round trip is made only when
// both local sources have nothing. An Exception from any step is logged and becomes null, so the
// caller must be ready for a missing person.
PersonPtr PersonManager::getMessagePersonById(UserId uid) {
    try {
        if (auto person = getCachedPersonById(uid)) {
            return person;
        }
        auto provider = dataProvider();
        if (auto stored = provider ? provider->loadCharacterFromDB(uid.value()) : nullptr) {
            return stored;
        }
        return retrieveAndCachePersonById(uid);
    } catch (const Exception& e) {
        LogHelper::logException(e);
        return nullptr;
    }
}

PersonPtr PersonManager::retrieveAndCachePersonById(UserId uid) {
    auto persons = retrieveAndCachePersons({uid}, std::nullopt);
    // One id was asked, so the first record is the answer. Failure and an empty reply look the
    // same here: null.
    return persons && !persons->empty() ? persons->front() : nullptr;
}

// Fetches full records, merges them into the cache and stores them later on the manager queue. The
// returned list holds the objects that are in the cache, so a change made to one of them is seen
// by everyone who reads it there. A failed fetch and an empty answer both give nullopt.
std::optional<PersonList> PersonManager::retrieveAndCachePersons(
    const std::vector<UserId>& ids, const std::optional<std::vector<int64_t>>& timestamps) {
    // The number is taken before the request goes out, because it ranks answers by when they were
    // asked and not by when they arrive. Say fetch A takes 5 and fetch B takes 6, and B returns
    // first and records 6: when A arrives, 6 > 5 holds and B's record stays.
    uint64_t asked = 0;
    {
        std::lock_guard lock(recordsMutex_);
        asked = ++recordsClock_;
    }
    auto persons = retrievePersons(ids, std::nullopt, timestamps);
    if (!persons || persons->empty()) {
        return std::nullopt;
    }
    auto provider = dataProvider();
    if (provider) {
        for (auto& person : *persons) {
            // The comment name is taken from the friend entry and not from the fetched record, so
            // entries have to be cached before the persons for the name to show. Without an entry
            // the name is cleared.
            auto entry = provider->getFriendInfo(person->uid());
            person->setCommentName(entry ? entry->monicker : std::nullopt);
            // Held from the comparison to the cache write, so that no other fetch can cache the
            // same person in between. It is taken anew for each person, which lets other fetches
            // proceed during a long list.
            std::lock_guard lock(recordsMutex_);
            auto& times = recordTimes_[person->uid()];
            auto cached = provider->getCachedPersonById(person->uid());
            if (cached && times.asked > asked) {
                // A fetch asked later has cached the person: its answer is as new as this one or
                // newer (a notice of any change since had the person fetched again).
                person = cached;
                continue;
            }
            // A presence notice taken while the person was fetched is as new as the answer or
            // newer (the server tells every later change again): it stays.
            if (cached && times.presence > asked)
                person->setStatusType(cached->statusType());
            provider->cachePerson(person);
            // Recorded only after the record went into the cache; a fetch that lost to a later one
            // leaves the number as it was.
            times.asked = asked;
        }
        // The block holds the provider strongly and the manager weakly: the save goes to the
        // provider that cached these records, even if a new session has replaced it, and is
        // skipped once the manager is gone.
        std::weak_ptr<PersonManager> weak = self();
        auto saved = *persons;
        ExecutionHelper::invokeQueue(managerQueue(), [weak, provider, saved] {
            ExecutionHelper::runGuarded([&] {
                if (!weak.lock()) {
                    return;
                }
                // The saves run one after the other but not in the order their fetches cached:
                // a record that another has replaced in the cache since is not stored over it.
                PersonList current;
                // Compares pointers, not contents: a record is stored only while the very same
                // object is still the cached one. Whoever replaced it queues a save of its own.
                for (const auto& person : saved)
                    if (provider->getCachedPersonById(person->uid()) == person)
                        current.push_back(person);
                provider->savePersonsToDB(current);
            });
        });
    }
    return persons;
}

// Splits the ids into batches, runs them on loadPersonQueue_ and blocks the calling thread until
// all have ended, so it must not run on the thread that delivers the replies. Nothing is cached
// here. Records come in the order the batches finish, not in the order of the ids, so match them
// by uid. No ids gives an empty list without a request.
std::optional<PersonList> PersonManager::retrievePersons(
    const std::vector<UserId>& userIds, const std::optional<std::vector<std::string>>& queryFields,
    const std::optional<std::vector<int64_t>>& timestamps) {
    const std::vector<int64_t> ids = plainIds(userIds);
    if (ids.empty()) {
        return PersonList{};
    }
    // An empty stamp list counts as no stamps; otherwise there must be exactly one stamp per id,
    // at the same position.
    const bool withStamps = timestamps && !timestamps->empty();
    if (withStamps && timestamps->size() != ids.size()) {
        // Cutting such a list at the id positions would read past its end.
        LogHelper::logError(*makeError(kLibraryErrorDomain, -1,
                                       "retrievePersons: " + std::to_string(timestamps->size()) +
                                           " stamps for " + std::to_string(ids.size()) + " ids"));
        return std::nullopt;
    }
    // Shared by all batches and kept alive by each of them; its mutex guards both the list and the
    // failure count, since batches may end at the same time.
    struct Shared {
        std::mutex mutex;
        PersonList persons;
        size_t failed = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<PersonManager> weak = self();
    auto agent = serviceAgent_;
    std::vector<std::shared_ptr<BlockOperation>> operations;
    for (size_t start = 0; start < ids.size(); start += kPersonBatchSize) {
        // The last batch may be shorter. If the batch size were 50, 120 ids would give the ranges
        // 0 to 50, 50 to 100 and 100 to 120, and the stamps are cut at the same positions.
        const size_t end = std::min(ids.size(), start + kPersonBatchSize);
        std::vector<int64_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
        std::optional<std::vector<int64_t>> stamps;
        if (withStamps) {
            stamps.emplace(timestamps->begin() + static_cast<std::ptrdiff_t>(start),
                           timestamps->begin() + static_cast<std::ptrdiff_t>(end));
        }
        operations.push_back(
            BlockOperation::create([weak, agent, shared, batch, stamps, queryFields] {
                // Stays false when the query throws or the manager is gone, because runGuarded
                // then ends before the last line of the block; both count as a failed batch.
                bool done = false;
                ExecutionHelper::runGuarded([&] {
                    if (!weak.lock()) {
                        return;
                    }
                    // The request runs without the shared lock, so that batches do not wait for
                    // each other's round trips.
                    auto persons = agent->batchQueryPersonDetail(batch, queryFields, stamps);
                    std::lock_guard lock(shared->mutex);
                    shared->persons.insert(shared->persons.end(), persons.begin(), persons.end());
                    done = true;
                });
                if (!done) {
                    std::lock_guard lock(shared->mutex);
                    ++shared->failed;
                }
            }));
    }
    // All batches are queued before the first wait; waiting inside this loop would run them one by
    // one.
    for (const auto& operation : operations) {
        loadPersonQueue_->addOperation(operation);
    }
    for (const auto& operation : operations) {
        operation->waitUntilFinished();
    }
    std::lock_guard lock(shared->mutex);
    // Only a request that fitted into one batch reports its failure as nullopt. With several
    // batches the caller gets the records of those that succeeded: if one of three fails, the
    // persons of the other two are returned.
    if (operations.size() == 1 && shared->failed == 1) {
        return std::nullopt;
    }
    return shared->persons;
}

// Fetches the status field alone and copies it onto the full person records. The fetched items are
// not cached, because they were asked for without the other fields and would replace complete
// records. Ids without a person are left out of the result.
PersonList PersonManager::loadPersonStatus(const std::vector<UserId>& ids) {
    PersonList updated;
    auto items = retrievePersons(ids, std::vector<std::string>{"status"}, std::nullopt);
    if (!items) {
        return updated;
    }
    for (const auto& item : *items) {
        if (auto person = getPersonById(UserId(item->uid()))) {
            person->setStatusType(item->statusType());
            updated.push_back(person);
        }
    }
    return updated;
}

// Returns the statuses without touching the cached persons. An id the server did not answer is
// missing from the map, so look it up with find; nullopt means failure or no records at all.
std::optional<std::map<UserId, int32_t>> PersonManager::loadOnlineStatus(
    const std::vector<UserId>& ids) {
    auto items = retrievePersons(ids, std::vector<std::string>{"status"}, std::nullopt);
    if (!items || items->empty()) {
        return std::nullopt;
    }
    std::map<UserId, int32_t> status;
    for (const auto& item : *items) {
        status[UserId(item->uid())] = item->statusType();
    }
    return status;
}

std::shared_ptr<FriendListEntry> PersonManager::getFriendInfo(UserId uid) {
    auto provider = dataProvider();
    return provider ? provider->getFriendInfo(uid.value()) : nullptr;
}

void PersonManager::fireChanged(const Dictionary& data) {
    EventPort::fireEvent(onPersonChanged(), self(), data);
}

void PersonManager::notifyPortraitUpdate(UserId uid) {
    LogHelper::logWithLevel(0, LogHelper::makeTag(__func__, __LINE__),
                            "Notify portrait update for person: " + std::to_string(uid.value()));
    Dictionary data;
    data["personId"] = uid.value();
    // A person without a friend entry is reported with team -1.
    data["teamId"] = eventTeamId(getPersonTeamId(uid));
    data["type"] = std::string("update");
    data["changeField"] = std::vector<std::string>{"portrait"};
    fireChanged(data);
}

// ---- friend teams ---------------------------------------------------------------------------

void PersonManager::updateTeam(TeamId teamId, const std::string& name) {
    auto provider = dataProvider();
    if (!provider) {
        return;
    }
    // A cached team is renamed in place and so keeps its member ids; only an unknown id gets a
    // new, still empty team.
    auto team = provider->getCachedTeamById(teamId.value());
    if (!team) {
        team = std::make_shared<ZuBMTeam>();
        team->setTeamId(teamId.value());
    }
    team->setTeamName(name);
    provider->cacheTeam(team);
}

std::vector<std::shared_ptr<ZuBMTeam>> PersonManager::retrieveAndCacheTeamList() {
    if (auto provider = dataProvider()) {
        // Starts from an empty cache, so that teams deleted on the server disappear. The new team
        // objects have no members until their details are loaded.
        provider->setTeamListCache(std::make_shared<DictionaryCache<ZuBMTeam>>());
    }
    const auto teams = friendAgent_->queryTeamList();
    bool sawDefault = false;
    // A query without an answer is treated as an empty list, which leaves the default team as the
    // only one.
    for (const auto& team : teams.value_or(std::vector<wire::ZuIMSTeamListResult>{})) {
        if (team.tid == kDefaultTeamId) {
            sawDefault = true;
            updateTeam(TeamId(team.tid), kDefaultTeamName);
        } else {
            updateTeam(TeamId(team.tid), team.name.value_or(""));
        }
    }
    // The default team is present even if the server did not list it, and it carries the local
    // name whatever name the server sent.
    if (!sawDefault) {
        updateTeam(TeamId(kDefaultTeamId), kDefaultTeamName);
    }
    return cachedTeamList();
}

// Works only for a team that is already cached; nullopt says it is not, while an empty vector says
// it has no members.
std::optional<std::vector<UserId>> PersonManager::retrieveAndCacheTeamWithDetailInfo(TeamId id) {
    const int64_t teamId = id.value();
    auto provider = dataProvider();
    auto team = provider ? provider->getCachedTeamById(teamId) : nullptr;
    if (!team) {
        return std::nullopt;
    }
    return cacheTeamMembers(*provider, *team, friendAgent_->queryTeamDetailByTeamId(teamId));
}

// Caches a friend entry for each record and replaces the member ids of the team as a whole, so a
// friend who left the team drops out of its list. Entries of such friends are not removed here.
std::vector<UserId> PersonManager::cacheTeamMembers(
    PersonDataProvider& provider, ZuBMTeam& team,
    const std::vector<wire::ZuIMSFriendListResult>& records) {
    std::vector<int64_t> ids;
    ids.reserve(records.size());
    for (const auto& record : records) {
        ids.push_back(record.imid);
        auto entry = std::make_shared<FriendListEntry>();
        entry->imid = record.imid;
        entry->team = record.team;
        entry->validated = record.validated;
        entry->monicker = record.monicker;
        provider.cacheFriendInfo(entry);
    }
    team.setMemberIdList(ids);
    return strongIds<UserId>(ids);
}

void PersonManager::retrieveAndCacheAllTeamMembers(
    const std::vector<std::shared_ptr<ZuBMTeam>>& teams) {
    // Each team's pages come one after the other (the server tells with each whether another
    // follows), so the teams are walked side by side: with 100,000 friends the walks are
    // thousands of round trips. What they bring is cached afterwards in the teams' order, and
    // the first team whose walk failed raises its exception there, as a walk of one team after
    // the other would.
    struct Walk {
        std::vector<wire::ZuIMSFriendListResult> records;
        std::exception_ptr failure;
    };
    // Sized once before the blocks start: each block writes only its own element, so no lock is
    // needed, and the vector must not grow while they run.
    std::vector<Walk> walks(teams.size());
    std::vector<ExecutionHelper::Block> blocks;
    for (size_t i = 0; i < teams.size(); ++i) {
        // The block refers to the local walks, so executeMultiBlocks must not return before the
        // last block has ended.
        blocks.push_back([this, &walks, teamId = teams[i]->teamId(), i] {
            try {
                walks[i].records = friendAgent_->queryTeamDetailByTeamId(teamId);
            } catch (...) {
                // Kept with its team so that one failing walk does not disturb the others; it is
                // raised again in the loop below, on the calling thread.
                walks[i].failure = std::current_exception();
            }
        });
    }
    ExecutionHelper::executeMultiBlocks(blocks, kMaxTeamWalksInFlight, nullptr);
    auto provider = dataProvider();
    for (size_t i = 0; i < teams.size(); ++i) {
        if (walks[i].failure) {
            // Teams ahead of the failed one keep their new members; those after it are not
            // updated, even if their own walks succeeded.
            std::rethrow_exception(walks[i].failure);
        }
        // Looked up again by id, since the cache may have changed during the walks; a team no
        // longer cached is skipped.
        auto team = provider ? provider->getCachedTeamById(teams[i]->teamId()) : nullptr;
        if (team) {
            cacheTeamMembers(*provider, *team, walks[i].records);
        }
    }
}

// Runs the whole load in order: teams, member ids of all teams, then the person records batch by
// batch. An Exception ends the load where it stands, but the staff load at the end still runs.
void PersonManager::loadTeamList() {
    try {
        const auto teams = retrieveAndCacheTeamList();
        if (!teams.empty()) {
            retrieveAndCacheAllTeamMembers(teams);
            // The event without data says that the member ids of all teams are known; the later
            // events carry a teamId and say that another batch of that team was handled.
            EventPort::fireEvent(onTeamMemberListLoaded(), self(), std::any());
        }
        for (const auto& team : teams) {
            // Read only after the walks above, which fill the member lists.
            const auto members = team->memberIdList();
            size_t start = 0;
            // A do loop, so that an empty team also gets its event: its one pass asks for no ids,
            // sends no request and then fires. A batch whose fetch failed fires as well.
            do {
                const size_t end = std::min(members.size(), start + kPersonBatchSize);
                std::vector<int64_t> batch(members.begin() + static_cast<std::ptrdiff_t>(start),
                                           members.begin() + static_cast<std::ptrdiff_t>(end));
                retrieveAndCachePersons(strongIds<UserId>(batch), std::nullopt);
                Dictionary data;
                data["teamId"] = team->teamId();
                EventPort::fireEvent(onTeamMemberListLoaded(), self(), data);
                start += kPersonBatchSize;
            } while (start < members.size());
        }
    } catch (const Exception& e) {
        LogHelper::logException(e);
    }
    if (const auto l = links(); l.loadStaffsAfterTeamlisted) {
        l.loadStaffsAfterTeamlisted();
    }
}

std::vector<std::shared_ptr<ZuBMTeam>> PersonManager::cachedTeamList() {
    auto provider = dataProvider();
    return provider ? provider->getCachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

std::shared_ptr<ZuBMTeam> PersonManager::getCachedTeamById(TeamId teamId) {
    auto provider = dataProvider();
    return provider ? provider->getCachedTeamById(teamId.value()) : nullptr;
}

bool PersonManager::isTeamCached(TeamId teamId) {
    return getCachedTeamById(teamId) != nullptr;
}

// Members whose person record is not cached yet are skipped, so the result can be shorter than the
// member id list of the team.
PersonList PersonManager::getCachedMembersByTeamId(TeamId teamId) {
    PersonList members;
    auto team = getCachedTeamById(teamId);
    auto provider = dataProvider();
    if (!team || !provider) {
        return members;
    }
    for (int64_t id : team->memberIdList()) {
        if (auto person = provider->getCachedPersonById(id)) {
            members.push_back(person);
        }
    }
    return members;
}

// Events carry a plain number, so a missing team becomes -1.
int64_t PersonManager::eventTeamId(const std::optional<TeamId>& team) {
    return team ? team->value() : -1;
}

std::optional<TeamId> PersonManager::getPersonTeamId(UserId uid) {
    auto entry = getFriendInfo(uid);
    return entry ? std::optional<TeamId>(entry->team) : std::nullopt;
}

int32_t PersonManager::getOnLinePersonCount(const PersonList& persons) {
    int32_t count = 0;
    for (const auto& person : persons) {
        const int32_t status = person ? person->statusType() : 0;
        // Statuses 0, 5 and 6 do not count as online, and null persons are skipped: the statuses
        // 1, 0, 5 and 3 give 2.
        if (person && status != 0 && status != 5 && status != 6) {
            ++count;
        }
    }
    return count;
}

int32_t PersonManager::getOnlinePersonCountByTeamId(TeamId teamId) {
    return getOnLinePersonCount(getCachedMembersByTeamId(teamId));
}

// Goes by the member ids of the cached teams, not by person records, so a friend counts before the
// record is loaded. It scans every team until a match, which is costly to repeat for many uids.
bool PersonManager::isInFriendList(UserId uid) {
    for (const auto& team : cachedTeamList()) {
        const auto ids = team->memberIdList();
        if (std::find(ids.begin(), ids.end(), uid.value()) != ids.end()) {
            return true;
        }
    }
    return false;
}

// Null has two meanings here: the uid is in no team, or it is a friend whose record is not cached
// yet.
PersonPtr PersonManager::personInfriendListById(UserId uid) {
    return isInFriendList(uid) ? getCachedPersonById(uid) : nullptr;
}

PersonPtr PersonManager::isInfriendListByZuAccount(const std::string& account) {
    auto person = getCachedPersonByZuAccount(account);
    return person ? personInfriendListById(UserId(person->uid())) : nullptr;
}

// ---- search ---------------------------------------------------------------------------------

std::vector<std::shared_ptr<ZuBMSmartFriend>> PersonManager::searchFriendListByKeyword(
    const std::string& keyword) {
    std::vector<std::shared_ptr<ZuBMSmartFriend>> found;
    for (const auto& team : cachedTeamList()) {
        // Only cached members are searched, team by team, so hits come grouped by team and a
        // friend who is in two teams appears twice.
        const auto members = getCachedMembersByTeamId(TeamId(team->teamId()));
        SmartSearch::Persons persons(members.begin(), members.end());
        const auto hits = SmartSearch::searchFriendList(persons, keyword);
        if (!hits) {
            continue;
        }
        for (const auto& hit : *hits) {
            auto smart = std::make_shared<ZuBMSmartFriend>();
            smart->person = std::dynamic_pointer_cast<ZuBMPerson>(hit.searchObject);
            smart->property = hit.searchProperty;
            for (int32_t location : hit.searchedLocation) {
                smart->locations.emplace_back(location);
            }
            found.push_back(smart);
        }
    }
    return found;
}

// Two round trips: the search gives only the id, then the full record is fetched and cached.
// Exceptions from the search go through to the caller, unlike in getUidByZuAccount.
PersonPtr PersonManager::findFriend(const std::string& keyword, uint32_t type) {
    auto reply = friendAgent_->searchPersonByKeyword(keyword, type);
    if (!reply) {
        return nullptr;
    }
    auto person = retrieveAndCachePersonById(UserId(reply->imid));
    if (person && reply->ackCode == 210) {
        // Set on the object that is also in the cache, so other readers of that person see the
        // level too.
        person->setFriendlyLevel(1);
    }
    return person;
}

// Reports every outcome in the Result: an Exception from the search becomes its error, and a
// missing reply or the id 0 becomes a not-found error. No person is fetched or cached.
Result<UserId> PersonManager::getUidByZuAccount(const std::string& account) {
    std::shared_ptr<ZuIMSFriendFindResponse> reply;
    try {
        reply = friendAgent_->searchPersonByKeyword(account, 1);
    } catch (const Exception& caught) {
        return ExceptionHelper::errorOf(caught);
    }
    if (!reply || reply->imid == 0) {
        return makeError(kLibraryErrorDomain, -1, "No person has that account.");
    }
    return UserId(reply->imid);
}

// ---- friend operations ----------------------------------------------------------------------

int32_t PersonManager::addPerson(const ZuBMPerson& person, const std::string& requestNote,
                                 const ZUIMSSecurityResult* securityResult, TeamId teamId) {
    return addPersonId(UserId(person.uid()), requestNote, securityResult, teamId);
}

int32_t PersonManager::addPerson(UserId uid, const std::string& requestNote, TeamId teamId) {
    const auto l = links();
    // The local variable owns the verification while addPersonId uses the raw pointer. Without the
    // link, or when it returns nothing, the invitation goes out with a null verification.
    auto verification = l.getVerifyCode ? l.getVerifyCode(uid.value()) : nullptr;
    return addPersonId(uid, requestNote, verification.get(), teamId);
}

int32_t PersonManager::addPersonId(UserId uid, const std::string& requestNote,
                                   const ZUIMSSecurityResult* securityResult, TeamId teamId) {
    return friendAgent_->invitePersonAsFriend(uid.value(), requestNote, securityResult,
                                              teamId.value());
}

void PersonManager::friendAddAck(const ZuBMSysMessage& message, bool agree,
                                 const std::string& reason) {
    friendAgent_->replyFriendInvitation(message, agree, reason);
}

void PersonManager::friendAddAckImid(UserId applicant, bool agree, const std::string& reason) {
    friendAgent_->replyFriendInvitationImid(applicant.value(), agree, reason);
}

// Common end of the friend requests. A failure gives the callback code 0 and an error that is
// never null; a reply gives its code and no error, whatever the code says, so the caller has to
// check it. A reply with code 210 arrives as 210 and null. An empty callback is allowed.
void PersonManager::onAckCode(const char* what, int line,
                              const std::shared_ptr<ZUIMSResponseObject>& reply,
                              const ErrorPtr& error, AckCodeCallback result) {
    if (error || !reply) {
        LogHelper::logWithLevel(1, LogHelper::makeTag(what, line),
                                std::string(what) + ": request失败");
        if (result) {
            result(0, error ? error : makeError(kLibraryErrorDomain, -1, "no reply"));
        }
        return;
    }
    LogHelper::logWithLevel(
        1, LogHelper::makeTag(what, line),
        std::string(what) + " request成功: ackCode=" + std::to_string(reply->ackCode));
    if (result) {
        result(reply->ackCode, nullptr);
    }
}

void PersonManager::friendDeleteWithParam(UserId uid,
                                          std::shared_ptr<const ZUIMSSecurityResult> security,
                                          AckCodeCallback result) {
    ZuIMSFriendDelRequestObject request;
    request.friendUID = uid.value();
    request.security = std::move(security);
    std::weak_ptr<PersonManager> weak = self();
    friendAgent_->friendDeleteWithParam(
        request, [weak, uid, result = std::move(result)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                         ErrorPtr error) mutable {
            // If the manager is gone by the time the reply comes, the callback is not called at
            // all.
            auto me = weak.lock();
            if (!me) {
                return;
            }
            // Taking the person may ask the server, which must not wait on the thread that
            // delivers the replies: the rest runs on the manager queue.
            ExecutionHelper::invokeQueue(me->managerQueue(), [weak, uid, result = std::move(result),
                                                              reply, error]() mutable {
                ExecutionHelper::runGuarded([&] {
                    // Locked again, because the manager may have gone while the block waited in
                    // the queue.
                    auto me = weak.lock();
                    if (!me) {
                        return;
                    }
                    if (!error && reply) {
                        // Done before the callback runs, so the caller finds the person already
                        // updated.
                        if (auto person = me->getPersonById(uid)) {
                            person->deleCommenName();
                        }
                    }
                    me->onAckCode("delePerson", __LINE__, reply, error, std::move(result));
                });
            });
        });
}

void PersonManager::friendBlockWithParam(UserId uid, AckCodeCallback result) {
    ZuIMSFriendBlockRequest request;
    request.imid = uid.value();
    request.type = 1;
    std::weak_ptr<PersonManager> weak = self();
    friendAgent_->friendBlockWithParam(
        {request}, [weak, result = std::move(result)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                      ErrorPtr error) mutable {
            // Needs no change of queue, as onAckCode only logs and calls back; the callback
            // therefore runs on the thread that delivers the reply and must not wait for the
            // server there.
            if (auto me = weak.lock()) {
                me->onAckCode("friendBlockWithParam", __LINE__, reply, error, std::move(result));
            }
        });
}

// Sends the new name and passes on the answer code. Neither the cached friend entry nor the
// comment name of the person is changed here.
void PersonManager::setfriendMonickerWithParam(UserId uid, const std::string& monicker,
                                               AckCodeCallback result) {
    ZuIMSFriendSetRequest request;
    request.imid = uid.value();
    request.monicker = monicker;
    std::weak_ptr<PersonManager> weak = self();
    friendAgent_->setfriendMonickerWithParam(
        {request}, [weak, result = std::move(result)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                      ErrorPtr error) mutable {
            if (auto me = weak.lock()) {
                me->onAckCode("setfriendMonickerWithParam", __LINE__, reply, error,
                              std::move(result));
            }
        });
}

}  // namespace quenda
