/*
 * Keeps the user's public accounts and apps: it asks the service agent, turns replies into
 * entities, caches them in a provider and tells listeners through event ports. setLinks comes
 * first, since it installs the links to the client, user and other services and creates the ports.
 * loadSession then builds the provider from the database, loadDelaySession logs in to the service
 * and reloads the lists, and clearSession saves. One mutex guards the links, provider, id lists
 * and digest; links are copied out under it and called after its release. Asynchronous replies
 * hold the manager weakly.
 */
#include "model/publicaccount/PublicAccountManager.h"

#include <algorithm>
#include <condition_variable>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/PublicAccountSeviceAgent.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "runtime/files/Environment.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "runtime/text/StringHelper.h"
#include "model/session/ZuServerManager.h"
#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(PublicAccountManager);

namespace {

// The answer renewPassport gives when no renewal link is installed.
ErrorPtr noPassportServiceError() {
    return makeError(kLibraryErrorDomain, -1, "No passport service");
}

// Lets a null object pointer through, so the converters can look up a field without checking the
// parent each time.
const nlohmann::json* member(const nlohmann::json* object, const char* key) {
    return object ? publicMember(*object, key) : nullptr;
}

// Missing and null give 0, 7.9 gives 7 and true gives 1; any other kind, such as text, goes to
// publicIntegerValue. Unsigned is tested first because nlohmann's is_number_integer is also true
// for unsigned numbers.
int64_t numberOrZero(const nlohmann::json* value) {
    if (value == nullptr || value->is_null())
        return 0;
    if (value->is_number_unsigned())
        return static_cast<int64_t>(value->get<uint64_t>());
    if (value->is_number_integer())
        return value->get<int64_t>();
    if (value->is_number_float())
        return static_cast<int64_t>(value->get<double>());
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    return publicIntegerValue(value);
}

// Tells a missing field from a null one: missing gives no value, null gives an empty text. Compare
// textAsGiven, which gives no value for both.
std::optional<std::string> textOrEmpty(const nlohmann::json* value) {
    if (value == nullptr)
        return std::nullopt;
    if (value->is_string())
        return value->get<std::string>();
    if (value->is_null())
        return std::string();
    return changeToString(value);
}

// Used where an absent text must stay absent, as for picture addresses and menu names.
std::optional<std::string> textAsGiven(const nlohmann::json* value) {
    if (value == nullptr || value->is_null())
        return std::nullopt;
    return changeToString(value);
}

// Only a text "type" counts. A number, a null or a missing field gives no control, which the type
// lookups below map to 0.
std::optional<std::string> controlOf(const nlohmann::json& dic) {
    const auto* type = publicMember(dic, "type");
    if (type == nullptr || !type->is_string())
        return std::nullopt;
    return type->get<std::string>();
}

// The picture name is the MD5 of its address, so the two are set or cleared together and a changed
// address gets a new name. An empty text still counts as an address and is hashed; only a missing
// one clears the portrait.
void setPortrait(ZuBMBaseCharacter& character, const std::optional<std::string>& url) {
    if (url) {
        character.setPic_url(url);
        character.setHeadPic(StringHelper::md5(*url));
    } else {
        character.setPic_url(std::nullopt);
        character.setHeadPic(std::nullopt);
    }
}

}  // namespace

// The mutex guards every field here. It is not recursive, so code that holds it must not call
// accessors such as links() or dataProvider(), which lock it again.
struct PublicAccountManager::State {
    mutable std::mutex mutex;
    Links links;
    std::shared_ptr<PublicAccountProvider> provider;
    // Two kinds of "nothing": an empty vector means no accounts, while no value means the session
    // was cleared. refreshPubIdList fills the first but leaves the second alone.
    std::optional<std::vector<PublicAccountId>> pubIdList = std::vector<PublicAccountId>();
    std::vector<std::string> appIdList;
    // Starts at "0", the same value that deleteubAccountByID puts back after an unfollow.
    std::optional<std::string> serviceListMd5 = std::string("0");
    // Starts at 150 seconds; setWaitBound changes it here and hands the same bound to the agent as
    // its page timeout.
    std::chrono::milliseconds waitBound{std::chrono::seconds(150)};
    std::vector<std::shared_ptr<DispatchTimer>> timers;
};

PublicAccountManager::PublicAccountManager()
    : BaseManager("PublicAccountManager"),
      queue_(DispatchQueue::create("publicaccount_manager_queue")),
      state_(std::make_unique<State>()) {
    // No shared pointer owns the manager yet while the constructor runs, so shared_from_this
    // cannot be used and the hooks capture the raw state pointer instead.
    auto* state = state_.get();
    PublicAccountSession session;
    // The agent lives inside the manager, so reading the state through it is safe.
    session.passportKrsid = [state]() -> std::optional<std::string> {
        std::function<std::shared_ptr<ZuBMUser>()> source;
        {
            // The lock covers only the copy. The source is called unlocked, so it may come back
            // into the manager without deadlock.
            std::lock_guard lock(state->mutex);
            source = state->links.currentUser;
        }
        auto user = source ? source() : nullptr;
        return user ? user->passportKrsid() : std::nullopt;
    };
    session.deviceMd5 = [state]() -> std::optional<std::string> {
        std::function<std::shared_ptr<ZuBMUser>()> source;
        {
            std::lock_guard lock(state->mutex);
            source = state->links.currentUser;
        }
        auto user = source ? source() : nullptr;
        return user ? user->deviceMd5() : std::nullopt;
    };
    // Looks the link up anew at each call, so the agent gets no client until setLinks has run and
    // follows any later change of link.
    auto clientOf = [state]() -> std::shared_ptr<ZUIMSClient> {
        std::function<std::shared_ptr<ZUIMSClient>()> source;
        {
            std::lock_guard lock(state->mutex);
            source = state->links.client;
        }
        return source ? source() : nullptr;
    };
    // Without a client the time is 0 seconds, so a consumer cannot take the value as a real clock
    // reading unchecked.
    session.serverSeconds = [clientOf]() {
        auto client = clientOf();
        return client ? client->getTime().timeIntervalSince1970 : 0.0;
    };
    // Without a client the result is an empty byte list instead of an error.
    session.encrypt = [clientOf](const std::string& plain) {
        auto client = clientOf();
        return client ? client->encryptKey(plain, 1) : std::vector<uint8_t>();
    };
    session.macAddress = [state]() {
        std::function<std::string()> source;
        {
            std::lock_guard lock(state->mutex);
            source = state->links.macAddress;
        }
        // An installed link has the last word, even when it returns an empty text; the environment
        // is asked only when there is no link.
        return source ? source() : Environment::getMacAddress().value_or(std::string());
    };
    serviceAgent_ = std::make_unique<PublicAccountSeviceAgent>(clientOf, std::move(session));
}

// Defined here and not in the header because destroying the state pointer needs the complete State
// type.
PublicAccountManager::~PublicAccountManager() = default;

void PublicAccountManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // The links are stored inside the manager, so a shared pointer in them would form a cycle and
    // the manager would never be destroyed.
    std::weak_ptr<BaseManager> weak = shared_from_this();
    Links links;
    links.client = [weak]() -> std::shared_ptr<ZUIMSClient> {
        auto self = weak.lock();
        auto server = self ? self->zuServerManager() : nullptr;
        return server ? server->zuIMSServer() : nullptr;
    };
    links.currentUser = [weak]() -> std::shared_ptr<ZuBMUser> {
        auto self = weak.lock();
        return self ? self->currentUser() : nullptr;
    };
    // Replaces the whole set: after this only the client and user links are present, so other
    // links have to be installed by a later setLinks call that carries these two along.
    setLinks(std::move(links));
}

void PublicAccountManager::setLinks(Links links) {
    {
        std::lock_guard lock(state_->mutex);
        state_->links = std::move(links);
    }
    makePorts();
}

// Returns a copy, so callers can test and invoke a link with no lock held, even if setLinks
// replaces the set meanwhile.
PublicAccountManager::Links PublicAccountManager::links() const {
    std::lock_guard lock(state_->mutex);
    return state_->links;
}

// Without a download link nothing happens and suc is not called.
void PublicAccountManager::downloadHomePageHtml(bool needRetry, std::function<void(int32_t)> suc) {
    auto download = links().downloadHomePage;
    if (download)
        download(needRetry, std::move(suc));
}

std::string PublicAccountManager::getHomePageUrl() const {
    auto address = links().homePageUrl;
    return address ? address() : std::string();
}

void PublicAccountManager::deletePreviewPageHtml() {
    auto drop = links().deletePreviewPage;
    if (drop)
        drop();
}

// Runs from setLinks and not from the constructor, since the ports take a shared pointer to the
// manager. Ports that already exist are kept, so a second setLinks does not cut off their
// listeners.
void PublicAccountManager::makePorts() {
    if (!ports_.empty())
        return;
    auto self = std::static_pointer_cast<PublicAccountManager>(shared_from_this());
    // clearSession picks ports by index, so a change of count or order here must be matched there.
    for (int i = 0; i < 7; ++i) {
        ports_.push_back(EventPort::create(self));
    }
}

void PublicAccountManager::fire(const std::shared_ptr<EventPort>& port, const std::any& data) {
    EventPort::fireEvent(port, std::static_pointer_cast<PublicAccountManager>(shared_from_this()),
                         data);
}

std::shared_ptr<ZuBMUser> PublicAccountManager::user() const {
    auto source = links().currentUser;
    return source ? source() : nullptr;
}

// Calls next after the renewal whether it worked or not; next gets the error, or null, and must
// decide itself whether to go on.
void PublicAccountManager::afterRenewal(
    UniqueFunction<void(PublicAccountManager&, ErrorPtr renewal)> next) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    renewPassport([weak, next = std::move(next)](ErrorPtr renewal) mutable {
        // A manager gone meanwhile drops `next`, and the completions it holds report "lost".
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock()))
            next(*self, std::move(renewal));
    });
}

void PublicAccountManager::renewPassport(Completion<void> answer) {
    auto renewal = links().renewPassport;
    // With no link the error is answered at once on the calling thread, so callers must cope with
    // a completion that runs before this method returns.
    if (!renewal) {
        answer(noPassportServiceError());
        return;
    }
    renewal(std::move(answer));
}

// The shared pointer keeps the provider alive for the caller even if loadSession swaps in a new
// one. It is null until the first loadSession, which each user of it has to check.
std::shared_ptr<PublicAccountProvider> PublicAccountManager::dataProvider() const {
    std::lock_guard lock(state_->mutex);
    return state_->provider;
}

std::optional<std::string> PublicAccountManager::serviceListMd5() const {
    std::lock_guard lock(state_->mutex);
    return state_->serviceListMd5;
}

void PublicAccountManager::setServiceListMd5(std::optional<std::string> md5) {
    std::lock_guard lock(state_->mutex);
    state_->serviceListMd5 = std::move(md5);
}

std::chrono::milliseconds PublicAccountManager::waitBound() const {
    std::lock_guard lock(state_->mutex);
    return state_->waitBound;
}

void PublicAccountManager::setWaitBound(std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(state_->mutex);
        state_->waitBound = bound;
    }
    // The agent is told after the lock is released, so its code never runs under this mutex.
    serviceAgent_->setPageTimeout(bound);
}

// --- session hooks ------------------------------------------------------------------------------

void PublicAccountManager::loadSession() {
    // The new provider is filled completely before it is published at the end, so other threads
    // see either the old one or a loaded one. With nobody signed in it is built for user id 0.
    auto currentLinks = links();
    auto provider =
        std::make_shared<PublicAccountProvider>(currentLinks.entityServices, currentLinks.porch);
    auto current = user();
    provider->setCurrentUserId(current ? current->uid() : 0);
    provider->loadFromDB();
    std::vector<PublicAccountId> ids;
    for (const auto& key : provider->pubAccountCache().getDataIdList()) {
        // Cache keys are variants; account ids are the integer ones, and a key of another kind is
        // passed over.
        if (const auto* id = std::get_if<int64_t>(&key))
            ids.emplace_back(*id);
    }
    LogHelper::logWithLevelAndFormat(0, "--- count : %d", static_cast<int>(ids.size()));
    std::vector<std::string> appKeys;
    for (const auto& key : provider->appAccountCache().getDataIdList()) {
        if (const auto* text = std::get_if<std::string>(&key))
            appKeys.push_back(*text);
    }
    // Provider and both id lists change under one lock, so a reader holding the lock never meets a
    // new provider with old lists.
    std::lock_guard lock(state_->mutex);
    state_->provider = std::move(provider);
    state_->pubIdList = std::move(ids);
    state_->appIdList = std::move(appKeys);
}

void PublicAccountManager::loadDelaySession() {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    // The login error is ignored on purpose of flow: the lists, the report and the whitelist query
    // go ahead after a failed login too.
    loginPublicAccountWithResult([weak](ErrorPtr) {
        auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
        if (!self)
            return;
        // The queued work captures the weak pointer, not self, so waiting in the queue does not
        // keep the manager alive.
        ExecutionHelper::invokeQueue(self->queue_, [weak] {
            if (auto strong = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
                strong->loadPubList(true);
            }
        });
        // The connection report goes out a little later, at a spread-out moment.
        static thread_local std::mt19937 engine{std::random_device{}()};
        // Both ends of the distribution are included, so the delay is 30 to 39 seconds; a draw of
        // 4 gives 34. The generator is per thread and needs no lock.
        const auto delay =
            std::chrono::seconds(30 + std::uniform_int_distribution<int>(0, 9)(engine));
        self->scheduleAfter(delay, [] { LogUpload::uploadConnectionDataReport(); });
        if (auto limits = self->links().searchLimitTime)
            limits();
        auto whitelist = self->links().mailWhitelist;
        if (!whitelist)
            return;
        whitelist([weak](std::optional<bool> answer, ErrorPtr error) {
            auto strong = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!strong)
                return;
            // The flag changes only on an answer without error. After a failure, or an answer with
            // no value, it keeps its former state and no event is fired.
            if (answer && !error) {
                strong->isInMailWhitelist_ = *answer;
                strong->fire(strong->onCorpGroupInfoRefreshed(), {});
            } else if (error) {
                LogHelper::logWithLevelAndFormat(1, "%s", error->description.c_str());
            }
        });
    });
}

// Saves first, then drops the account id list to "no value". The provider and the app keys stay in
// place until the next loadSession.
void PublicAccountManager::clearSession() {
    saveToDB();
    {
        std::lock_guard lock(state_->mutex);
        state_->pubIdList.reset();
    }
    // Only these ports lose their listeners; 3, 4 and 6 keep theirs. The bound check covers a call
    // before setLinks, when there are no ports.
    for (int i : {0, 1, 2, 5}) {
        if (i < static_cast<int>(ports_.size()))
            ports_[i]->removeAllListener();
    }
}

// Does nothing before the first loadSession. The digest is written from memory, so it overwrites
// whatever digest the store holds.
void PublicAccountManager::saveToDB() {
    auto provider = dataProvider();
    if (!provider)
        return;
    provider->saveToDB();
    provider->saveServiceListMd5(serviceListMd5());
}

void PublicAccountManager::scheduleAfter(std::chrono::seconds delay, std::function<void()> work) {
    // An installed scheduler takes over completely; otherwise the work runs on the global queue,
    // not on the manager's own, and must allow for that.
    if (auto schedule = links().scheduleAfter) {
        schedule(delay, std::move(work));
        return;
    }
    auto timer = DispatchTimer::after(DispatchQueue::global(), delay, std::move(work));
    std::lock_guard lock(state_->mutex);
    // A timer lives as long as the manager; there is one per sign-in.
    state_->timers.push_back(std::move(timer));
}

void PublicAccountManager::afterLoginUploadLogZipFile() {
    // The delay is 300 seconds, five minutes from this call.
    scheduleAfter(std::chrono::seconds(300), [] { LogUpload::upLoadLogFilesWhenLogInAfter(); });
}

// --- second login -------------------------------------------------------------------------------

void PublicAccountManager::loginPublicAccountWithResult(Completion<void> result) {
    auto current = user();
    // Without a user or passport the cookie is just "pc," and the login is still attempted,
    // leaving the outcome to the service.
    const std::string cookie = "pc," + (current ? current->passportKrsid().value_or("") : "");
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->loginPublicAccountWithCookie(cookie, [weak, result = std::move(result)](
                                                            ErrorPtr error) mutable {
        // retrieveStaffInfo comes before the caller's completion, so the user's device digest is
        // already set when loadDelaySession goes on to load the lists. The completion is called
        // even if the manager is gone.
        if (auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
            self->retrieveStaffInfo(error);
        }
        if (result)
            result(error);
    });
}

// Works in two halves: the stored device digest is put on the user even after a failed login,
// while the staff refresh runs only after a successful one.
void PublicAccountManager::retrieveStaffInfo(const ErrorPtr& loginError) {
    auto current = user();
    if (current) {
        std::optional<std::string> digest;
        if (auto porchSource = links().porch) {
            if (auto porch = porchSource()) {
                auto stored = ConfigDAO(*porch).getConfigValueByCharId(
                    current->uid(), ZuBMCharacterType::User, "ee_device_md5");
                if (stored.ok())
                    digest = stored.value();
            }
        }
        // A missing link, a failed read and an absent entry all end as an empty digest, which
        // replaces the one the user held.
        current->setDeviceMd5(digest.value_or(std::string()));
    }
    if (loginError)
        return;
    auto refresh = links().refreshStaffInfo;
    if (!refresh)
        return;
    std::weak_ptr<BaseManager> weak = shared_from_this();
    refresh([weak](ErrorPtr error) {
        auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
        if (!self || error)
            return;
        self->fire(self->onStaffInfoRefreshed(), {});
        // The user is read again because the signed-in user may have changed while the refresh was
        // under way. Only an authed user gets the staff directory loaded.
        auto current = self->user();
        if (current && current->authed()) {
            if (auto load = self->links().loadStaffDirectory)
                load();
        }
    });
}

// --- lists --------------------------------------------------------------------------------------

void PublicAccountManager::loadPubList(bool withStatus) {
    // Nobody signed in: there is no list to load and no passport to ask with.
    if (!user()) {
        return;
    }
    std::weak_ptr<BaseManager> weak = shared_from_this();
    // One request with two callbacks, the first for accounts and the second for apps. Both ignore
    // the error and fire their event anyway, so listeners must read the lists instead of taking
    // the event as proof of success.
    retrieveAndCacheLatestServiceIdList(
        true,
        [weak, withStatus](std::optional<std::vector<PublicAccountId>>, ErrorPtr) {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            self->fire(self->onPubListLoad(), {});
            // The event goes out before offline messages are requested, so listeners hear of the
            // list first; the app branch keeps the same order. An empty completion means nobody
            // waits for the outcome.
            if (withStatus)
                self->getPublicOfflineMsg(Completion<void>());
        },
        [weak, withStatus](std::optional<std::vector<JsonValuePtr>>, ErrorPtr) {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            self->fire(self->onAppChanged(), Dictionary{{"type", std::string("allLoad")}});
            if (withStatus)
                self->getAppStatus(JsonListResult());
        });
}

void PublicAccountManager::retrieveAndCacheLatestPubIdList(bool cache, IdListResult callback) {
    std::vector<ZUPContactObjPtr> contacts;
    ErrorPtr error;
    // The agent has to call back before this call returns: the lambda writes to local variables
    // that the next lines read and that are gone once the method ends. The calling thread is
    // therefore held until then.
    serviceAgent_->batchQueryPublicAccountInfo(
        [&contacts, &error](std::vector<ZUPContactObjPtr> all, ErrorPtr failure) {
            contacts = std::move(all);
            error = std::move(failure);
        });
    auto provider = dataProvider();
    std::vector<PublicAccountId> ids;
    // An empty reply, whether from an error or not, falls back to the ids in the cache, so the
    // list is not wiped by a failed query. The error still reaches the callback beside those ids.
    if (!contacts.empty()) {
        for (const auto& contact : contacts) {
            auto account = transferToZuBMPublicAccount(contact);
            if (!account)
                continue;
            // With cache off the ids are still collected and stored, but the entities themselves
            // are not put in the provider.
            if (cache && provider)
                provider->cachePubAccount(account);
            ids.emplace_back(account->uid());
        }
    } else if (provider) {
        for (const auto& key : provider->pubAccountCache().getDataIdList()) {
            if (const auto* id = std::get_if<int64_t>(&key))
                ids.emplace_back(*id);
        }
    }
    {
        std::lock_guard lock(state_->mutex);
        // A copy, because ids is moved into the callback below. The callback runs after the lock
        // is released and may use the manager freely.
        state_->pubIdList = ids;
    }
    if (callback)
        callback(std::move(ids), error);
}

std::optional<std::vector<PublicAccountId>> PublicAccountManager::cachedLatestPubIdList() const {
    std::lock_guard lock(state_->mutex);
    return state_->pubIdList;
}

std::vector<std::string> PublicAccountManager::cachedLatestAppIdList() const {
    std::lock_guard lock(state_->mutex);
    return state_->appIdList;
}

// Rebuilds the stored ids from the provider's cache, picking up accounts cached since the last
// load, such as one just followed.
void PublicAccountManager::refreshPubIdList() {
    auto provider = dataProvider();
    if (!provider)
        return;
    std::vector<PublicAccountId> ids;
    for (const auto& key : provider->pubAccountCache().getDataIdList()) {
        if (const auto* id = std::get_if<int64_t>(&key))
            ids.emplace_back(*id);
    }
    std::lock_guard lock(state_->mutex);
    // After clearSession the list has no value, and this check keeps a late refresh from bringing
    // it back.
    if (state_->pubIdList)
        state_->pubIdList = std::move(ids);
}

// Unlike refreshPubIdList this replaces the list unconditionally, as the app keys have no
// "cleared" state.
void PublicAccountManager::refreshAppIdList() {
    auto provider = dataProvider();
    if (!provider)
        return;
    std::vector<std::string> keys;
    for (const auto& key : provider->appAccountCache().getDataIdList()) {
        if (const auto* text = std::get_if<std::string>(&key))
            keys.push_back(*text);
    }
    std::lock_guard lock(state_->mutex);
    state_->appIdList = std::move(keys);
}

// Resolves the stored ids through the cache, leaves out unfollowed accounts and sorts the rest by
// the pinyin of their display names. A cleared id list gives an empty result.
std::vector<std::shared_ptr<ZuBMPublicAccount>> PublicAccountManager::cachedLatestPubList() {
    auto provider = dataProvider();
    std::vector<std::shared_ptr<ZuBMPublicAccount>> kept;
    if (!provider)
        return kept;
    for (const PublicAccountId id :
         cachedLatestPubIdList().value_or(std::vector<PublicAccountId>())) {
        auto account = provider->getCachedPubById(id.value());
        if (account && account->isExisting())
            kept.push_back(account);
    }
    // Each sort key is worked out once here, so the sort compares ready strings and does not
    // convert names at each comparison.
    std::vector<std::pair<std::string, std::shared_ptr<ZuBMPublicAccount>>> keyed;
    for (auto& account : kept) {
        std::string key = StringHelper::stringToPinYin(account->displayName().value_or(""));
        // Lower case makes "Bank" and "bank" the same key. The parameter is unsigned char because
        // std::tolower is undefined for negative char values, which non-ASCII bytes can be.
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        keyed.emplace_back(std::move(key), account);
    }
    // Accounts with the same key keep the order of the id list, since the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<ZuBMPublicAccount>> sorted;
    for (auto& [key, account] : keyed)
        sorted.push_back(account);
    return sorted;
}

// Builds one artificial team, id -100, that holds every account of cachedLatestPubList in its
// sorted order. The refresh must come first, as that list starts from the stored ids. The team is
// returned even when it has no members.
std::vector<std::shared_ptr<ZuBMTeam>> PublicAccountManager::cachedTeamList() {
    refreshPubIdList();
    auto team = std::make_shared<ZuBMTeam>();
    team->setTeamId(-100);
    team->setTeamName(std::string("服务号"));
    std::vector<int64_t> members;
    for (const auto& account : cachedLatestPubList())
        members.push_back(account->pubId());
    team->setMemberIdList(std::move(members));
    return {team};
}

// --- lookups, follow, unfollow, scheme -----------------------------------------------------------

std::shared_ptr<ZuBMBaseCharacter> PublicAccountManager::getCharacterById(int64_t id,
                                                                          ZUBMChatType) {
    // Answers from the cache alone and ignores the chat type, exactly like getCachedCharacterById;
    // an unknown id gives null.
    return getCachedPubById(PublicAccountId(id));
}

std::shared_ptr<ZuBMBaseCharacter> PublicAccountManager::getCachedCharacterById(int64_t id,
                                                                                ZUBMChatType) {
    return getCachedPubById(PublicAccountId(id));
}

std::shared_ptr<ZuBMPublicAccount> PublicAccountManager::getCachedPubById(
    PublicAccountId uid) const {
    auto provider = dataProvider();
    return provider ? provider->getCachedPubById(uid.value()) : nullptr;
}

bool PublicAccountManager::isMyPub(PublicAccountId uid) const {
    auto provider = dataProvider();
    return provider && provider->isPubMemberByPubId(uid.value());
}

void PublicAccountManager::loadPubById(PublicAccountId uid, AccountResult callback) {
    getPublicAccountDetailById(uid, 0, true, std::move(callback));
}

void PublicAccountManager::getPubById(PublicAccountId uid, AccountResult callback) {
    getPublicAccountDetailFromCacheOrNetById(uid, 0, std::move(callback));
}

// An order of 0 is taken as "not given": a reply with 0 for an account cached with 12 ends up with
// 12. An order other than 0 is left as it came.
void PublicAccountManager::recoverOrderValue(
    const std::shared_ptr<ZuBMPublicAccount>& account) const {
    if (!account || account->orderValue() != 0)
        return;
    if (auto cached = getCachedPubById(PublicAccountId(account->uid())))
        account->setOrderValue(cached->orderValue());
}

void PublicAccountManager::addPubAccountByID(PublicAccountId uid, bool needRetry,
                                             AccountResult callback) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->addPubAccountByID(uid.value(), [weak, uid, needRetry,
                                                   callback = std::move(callback)](
                                                      ZUPContactObjPtr contact,
                                                      ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
        if (!self)
            return;
        // A 403 leads to one passport renewal and one repeat. The repeat passes needRetry as
        // false, so a second 403 is reported as a plain error and cannot loop.
        if (error && error->code == 403 && needRetry) {
            self->renewThenRepeat<std::shared_ptr<ZuBMPublicAccount>>(
                std::move(callback), error, [uid](PublicAccountManager& again, AccountResult caller) {
                    again.addPubAccountByID(uid, false, std::move(caller));
                });
            return;
        }
        auto account = self->followedAccount(contact, error, callback);
        // followedAccount has already reported an error, so only success is answered here and the
        // callback runs once. If the reply held no contact, the cached account stands in, and the
        // result can be null without an error.
        if (!error && callback)
            callback(account ? account : self->getCachedPubById(uid), nullptr);
    });
}

void PublicAccountManager::deleteubAccountByID(PublicAccountId uid, bool needRetry,
                                               AccountResult callback) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->deletePubAccountByID(uid.value(), [weak, uid, needRetry,
                                                      callback = std::move(callback)](
                                                         ZUPContactObjPtr, ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
        if (!self)
            return;
        if (!error) {
            // The account is flagged and stays cached, so lookups by id still find it while
            // cachedLatestPubList leaves it out. If it was not cached, success is reported with a
            // null account.
            auto account = self->getCachedPubById(uid);
            if (account)
                account->setIsExisting(false);
            // Memory and store are both reset: saveToDB writes the digest from memory, so
            // resetting the stored one alone would be undone at the next save.
            self->setServiceListMd5(std::string("0"));
            if (auto provider = self->dataProvider())
                provider->saveServiceListMd5(std::string("0"));
            if (callback)
                callback(account, nullptr);
            return;
        }
        if (error->code == 403 && needRetry) {
            // The account is marked gone only when the repeat succeeds.
            self->renewThenRepeat<std::shared_ptr<ZuBMPublicAccount>>(
                std::move(callback), error, [uid](PublicAccountManager& again, AccountResult caller) {
                    again.deleteubAccountByID(uid, false, std::move(caller));
                });
            return;
        }
        // Reached by every other error and by a 403 on the repeated call.
        LogHelper::logError(*error);
        if (callback)
            callback(nullptr, error);
    });
}

// Shared end of both follow calls. On an error it logs and answers the callback itself, so a
// caller must answer only when error is null, or the callback would run twice.
std::shared_ptr<ZuBMPublicAccount> PublicAccountManager::followedAccount(
    const ZUPContactObjPtr& contact, const ErrorPtr& error, AccountResult& callback) {
    if (error) {
        LogHelper::logError(*error);
        if (callback)
            callback(nullptr, error);
        return nullptr;
    }
    auto account = transferToZuBMPublicAccount(contact);
    if (account) {
        // Has to precede cachePubAccount: once the new entity is cached, the old order value could
        // no longer be looked up under this id.
        recoverOrderValue(account);
        if (auto provider = dataProvider())
            provider->cachePubAccount(account);
    }
    return account;
}

void PublicAccountManager::followPubAccountByAppId(const nlohmann::json& appId,
                                                   AccountResult callback) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->followPubAccountByAppId(
        appId, [weak, callback = std::move(callback)](ZUPContactObjPtr contact,
                                                      ErrorPtr error) mutable {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            // There is no renewal on 403 here and no fallback to the cache, since an app id does
            // not tell which account to look up.
            auto account = self->followedAccount(contact, error, callback);
            if (!error && callback)
                callback(account, nullptr);
        });
}

void PublicAccountManager::setPubAccountMessageSchemeByID(
    PublicAccountId uid, int32_t scheme, Completion<std::optional<int64_t>> result) {
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->setPubAccountMessageSchemeByID(
        uid.value(), scheme,
        [weak, uid, scheme, result = std::move(result)](std::optional<int64_t> status,
                                                        ErrorPtr error) mutable {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            // Every 2xx is success; the service answers 200 today.
            if (!status || *status < 200 || *status > 299) {
                // A status outside 200 to 299 fails even when error is null, so the caller has to
                // look at the missing status and not only at the error.
                if (result)
                    result(std::nullopt, error);
                return;
            }
            // The local scheme changes only after the service has accepted it. The event is fired
            // even if the account is not cached.
            if (auto account = self->getCachedPubById(uid))
                account->setScheme(scheme);
            self->fire(self->onPubChanged(),
                       Dictionary{{"personId", uid.value()}, {"type", std::string("update")}});
            if (result)
                result(status, nullptr);
        });
}

// Changes no data; it sends the same "update" event as a scheme change, so listeners cannot tell
// the two apart.
void PublicAccountManager::notifyPortraitUpdate(PublicAccountId uid) {
    LogHelper::logWithLevelAndFormat(0, "Notify portrait update for person: %lld",
                                     static_cast<long long>(uid.value()));
    fire(onPubChanged(), Dictionary{{"personId", uid.value()}, {"type", std::string("update")}});
}

// --- conversions
// ----------------------------------------------------------------------------------

std::shared_ptr<ZuBMPublicAccount> PublicAccountManager::transferToZuBMPublicAccount(
    const ZUPContactObjPtr& contact) const {
    if (!contact)
        return nullptr;
    // A fresh entity, not the cached one: changes the caller makes to it are not seen elsewhere
    // until it is cached.
    auto account = std::make_shared<ZuBMPublicAccount>(links().entityServices);
    account->setName(contact->name);
    account->setDisplayName(contact->name);
    account->setUid(contact->puid);
    account->setPubId(contact->puid);
    account->setDesc(contact->desc);
    account->setVerifyInfo(contact->verify_info);
    account->setFuncValue(contact->func);
    account->setOrderValue(contact->order);
    // The flag decides, not the text: without it both portrait fields are cleared, whatever
    // pic_url holds.
    setPortrait(*account,
                contact->hasPicUrl ? std::optional<std::string>(contact->pic_url) : std::nullopt);
    account->setPanelUrl(contact->panelUrl);
    account->setPanelWidth(contact->panelWidth);
    account->setIsExisting(contact->followed);
    account->setTimeStamp(contact->last_update_time);
    // Any block value other than 0 becomes scheme 3, and 0 becomes 1. The JSON conversion below
    // uses the same mapping, and the two must agree.
    account->setScheme(contact->block != 0 ? 3 : 1);
    if (contact->profile)
        account->setDynamicSettings(getDynamicProfileItems(contact->profile.get()));
    if (contact->menu) {
        if (const auto* button = publicMember(*contact->menu, "button")) {
            account->setDynamicMenuItems(getDynamicMenuItems(button));
        }
    }
    return account;
}

// The JSON counterpart of transferToZuBMPublicAccount, tolerant of types: missing numbers become
// 0, and text fields other than the picture address turn null into an empty text. Anything but an
// object gives null.
std::shared_ptr<ZuBMPublicAccount> PublicAccountManager::transferToPubObjWithDicObj(
    const nlohmann::json* dic) const {
    if (dic == nullptr || !dic->is_object())
        return nullptr;
    auto account = std::make_shared<ZuBMPublicAccount>(links().entityServices);
    // Organisation ids are 64-bit everywhere.
    account->setCorpId(numberOrZero(member(dic, "corp_id")));
    const auto name = textOrEmpty(member(dic, "name"));
    account->setName(name);
    account->setDisplayName(name);
    account->setUid(numberOrZero(member(dic, "puid")));
    account->setPubId(account->uid());
    account->setDesc(textOrEmpty(member(dic, "description")));
    account->setVerifyInfo(textOrEmpty(member(dic, "verify_info")));
    account->setFuncValue(numberOrZero(member(dic, "func")));
    account->setOrderValue(numberOrZero(member(dic, "order")));
    // textAsGiven and not textOrEmpty: a null address must clear the portrait, whereas an empty
    // text would be hashed into a picture name.
    setPortrait(*account, textAsGiven(member(dic, "pic_url")));
    account->setPanelUrl(textOrEmpty(member(dic, "panel_url")));
    account->setPanelWidth(numberOrZero(member(dic, "panel_width")));
    const auto* followed = member(dic, "followed");
    // Exactly 1 counts as followed, as does true, which numberOrZero turns into 1. A missing or
    // null field, 0 or 2 all mean not followed.
    account->setIsExisting(followed && !followed->is_null() && numberOrZero(followed) == 1);
    account->setTimeStamp(numberOrZero(member(dic, "lm")));
    account->setScheme(numberOrZero(member(dic, "block")) != 0 ? 3 : 1);
    if (const auto* profile = member(dic, "profile"); profile && !profile->is_null()) {
        account->setDynamicSettings(getDynamicProfileItems(profile));
    }
    if (const auto* menu = member(dic, "menu"); menu && !menu->is_null()) {
        // Only the "button" part of the menu is read; without it the account keeps the menu state
        // of a new entity.
        if (const auto* button = publicMember(*menu, "button")) {
            account->setDynamicMenuItems(getDynamicMenuItems(button));
        }
    }
    return account;
}

// Builds an app from one JSON object, or null from anything else. Texts go through textAsGiven, so
// missing and null fields both stay without a value, which isShown and imagePath test for.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountManager::transferToAppObjWithDicObj(
    const nlohmann::json* dic) const {
    if (dic == nullptr || !dic->is_object())
        return nullptr;
    auto app = std::make_shared<ZUBMEPServiceApp>(links().entityServices);
    app->setStatusType(1);
    app->setPubId(numberOrZero(member(dic, "puid")));
    app->setCorpId(numberOrZero(member(dic, "corp_id")));
    app->setUid(numberOrZero(member(dic, "agent_id")));
    app->setAgentId(app->uid());
    app->setAppAgentId(numberOrZero(member(dic, "app_agent_id")));
    // This is the type the service sent; setType below sets the character class, which is the same
    // for each app built here.
    app->setAppType(static_cast<int32_t>(numberOrZero(member(dic, "type"))));
    app->setType(ZuBMCharacterType::EnterpriseApp);
    const auto name = textAsGiven(member(dic, "name"));
    app->setDisplayName(name);
    app->setAppName(name);
    app->setAppDescription(textAsGiven(member(dic, "description")));
    const auto logo = textAsGiven(member(dic, "logo"));
    app->setLogo(logo);
    // The logo address also serves as the portrait address, so the picture name is the MD5 of the
    // logo and both are cleared when there is no logo.
    setPortrait(*app, logo);
    app->setOrderValue(numberOrZero(member(dic, "order")));
    app->setMobileUrl(textAsGiven(member(dic, "mobile_url")));
    app->setWebUrl(textAsGiven(member(dic, "web_url")));
    app->setFrameType(static_cast<int32_t>(numberOrZero(member(dic, "frame_type"))));
    app->setFrameVer(static_cast<int32_t>(numberOrZero(member(dic, "frame_ver"))));
    app->setFrameUrl(textAsGiven(member(dic, "frame_url")));
    app->setFunc(textAsGiven(member(dic, "func")));
    app->setLastUpdateTime(numberOrZero(member(dic, "lm")));
    app->setMInstallType(static_cast<int32_t>(numberOrZero(member(dic, "m_install_type"))));
    app->setMInstallVer(static_cast<int32_t>(numberOrZero(member(dic, "m_install_ver"))));
    app->setJsPermission(static_cast<int32_t>(numberOrZero(member(dic, "js_permission"))));
    app->setRelation(2);
    return app;
}

// A control without a value equals neither text and falls through to 0, like an unknown one.
int32_t PublicAccountManager::menuItemTypeByControlType(const std::optional<std::string>& control) {
    if (control == "view")
        return 1;
    if (control == "click")
        return 2;
    return 0;
}

// Recurses with convertMenuItemDic through "sub_button". A missing or empty list gives no value,
// which ends the recursion and marks an item without children.
std::optional<ZuBMMenuItems> PublicAccountManager::getDynamicMenuItems(const nlohmann::json* list) {
    if (list == nullptr || !list->is_array() || list->empty())
        return std::nullopt;
    ZuBMMenuItems items;
    for (const auto& element : *list)
        items.push_back(convertMenuItemDic(element));
    return items;
}

std::shared_ptr<const ZuBMMenuItem> PublicAccountManager::convertMenuItemDic(
    const nlohmann::json& dic) {
    auto item = std::make_shared<ZuBMMenuItem>();
    item->control = controlOf(dic);
    item->type = menuItemTypeByControlType(item->control);
    // Only a "view" item carries a value, its address. The others leave value_key and value unset
    // and are told apart by their key.
    if (item->type == 1) {
        item->value_key = "url";
        if (const auto* value = publicMember(dic, "url")) {
            // A copy of the JSON value, so the item stays valid after the reply document is gone.
            item->value = std::make_shared<const nlohmann::json>(*value);
        }
    }
    item->name = textAsGiven(publicMember(dic, "name"));
    item->key = textAsGiven(publicMember(dic, "key"));
    item->subItems = getDynamicMenuItems(publicMember(dic, "sub_button"));
    return item;
}

int32_t PublicAccountManager::profileItemTypeByControlType(
    const std::optional<std::string>& control) {
    if (control == "button")
        return 1;
    if (control == "checkbox")
        return 2;
    if (control == "text")
        return 3;
    if (control == "app")
        return 4;
    return 0;
}

std::optional<ZuBMProfileItems> PublicAccountManager::getDynamicProfileItems(
    const nlohmann::json* list) {
    if (list == nullptr || !list->is_array() || list->empty())
        return std::nullopt;
    ZuBMProfileItems items;
    // Elements of unknown type are converted too, with type 0, so the items match the list one to
    // one and in order.
    for (const auto& element : *list)
        items.push_back(convertProfileItemDic(element));
    return items;
}

std::shared_ptr<const ZuBMProfileItem> PublicAccountManager::convertProfileItemDic(
    const nlohmann::json& dic) {
    auto item = std::make_shared<ZuBMProfileItem>();
    item->control = controlOf(dic);
    item->type = profileItemTypeByControlType(item->control);
    // The type decides which field holds the value: "checkbox" is type 2 and reads "checked",
    // while text and unknown controls both read "value". The key is recorded even when that field
    // is missing, unlike in menu items.
    const char* key = item->type == 1   ? "url"
                      : item->type == 2 ? "checked"
                      : item->type == 4 ? "ios-scheme"
                                        : "value";
    item->value_key = key;
    if (const auto* value = publicMember(dic, key)) {
        item->value = std::make_shared<const nlohmann::json>(*value);
    }
    item->name = textAsGiven(publicMember(dic, "name"));
    item->key = textAsGiven(publicMember(dic, "key"));
    return item;
}

// --- public message id ------------------------------------------------------------------------

Result<void> PublicAccountManager::updatePublicMid(int64_t mid) {
    auto provider = dataProvider();
    auto current = user();
    // With no provider or user there is nowhere to store the id; the call still reports success,
    // so ok does not prove that it was written.
    if (!provider || !current)
        return ok();
    if (ErrorPtr error = provider->updatePublicMid(mid, current->uid()))
        return error;
    return ok();
}

// For callers with no use for the result: a failed store is logged and otherwise dropped.
void PublicAccountManager::recordPublicMid(int64_t mid) {
    if (auto stored = updatePublicMid(mid); !stored)
        LogHelper::logError(*stored.error());
}

int64_t PublicAccountManager::getPublicMid() {
    auto provider = dataProvider();
    auto current = user();
    // 0 stands for "no id known" when there is no provider or user. Ids are kept per user, so the
    // answer changes with the signed-in user.
    if (!provider || !current)
        return 0;
    return provider->getPublicMidWithUserId(current->uid());
}

}  // namespace quenda
