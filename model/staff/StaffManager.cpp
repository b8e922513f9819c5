/*
 * Looks up, loads, caches and lists staff records and ties them to their persons.
 * staffDataProvider holds the live staff list; staffDataProviderDb holds the stored one and the
 * records of people outside the list. A lookup answers from these caches or goes through
 * loadStaffById, after which adoptLoadedStaff joins the record to its person and caches it. Other
 * services are reached through StaffManagerLinks, so setLinks has to run before the lookups.
 * httpRequest signs and sends the requests, repeating one once after a 403.
 */
#include "model/staff/StaffManager.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "runtime/files/Environment.h"
#include "runtime/events/EventPort.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/text/StringHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffJson.h"
#include "model/staff/StaffManagerImpl.h"
#include "model/staff/ZUIMSCorpModule.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(StaffManager);

using nlohmann::json;
using namespace staff_detail;

namespace staff_detail {

// The functions hold the box and not the links inside it, so a provider that was given them early
// still follows a later setLinks. A link that is not set gives null, or 0 for the corporation id.
StaffDataProviderLinks providerLinks(const std::shared_ptr<LinksBox>& box) {
    StaffDataProviderLinks links;
    links.porch = [box]() -> std::shared_ptr<ZuBMDbPorch> {
        const auto porch = box->get().porch;
        return porch ? porch() : nullptr;
    };
    links.personById = [box](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        const auto personById = box->get().personById;
        return personById ? personById(uid) : nullptr;
    };
    links.currentCorpId = [box]() -> int64_t {
        const auto currentUser = box->get().currentUser;
        const auto user = currentUser ? currentUser() : nullptr;
        return user ? user->corp_id() : 0;
    };
    return links;
}

}  // namespace staff_detail

StaffManager::StaffManager() : BaseManager("StaffManager"), impl_(std::make_unique<Impl>()) {}
StaffManager::~StaffManager() = default;

// shared_from_this throws bad_weak_ptr unless a shared_ptr already owns the manager, so this
// cannot be used in the constructor.
std::shared_ptr<StaffManager> StaffManager::self() {
    return std::static_pointer_cast<StaffManager>(shared_from_this());
}

void StaffManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // The links are stored inside the manager itself. A strong pointer captured in them would form
    // a cycle and keep the manager alive for ever, so each function locks a weak one when it is
    // called.
    std::weak_ptr<StaffManager> weak = self();
    StaffManagerLinks links;
    links.currentUser = [weak]() -> std::shared_ptr<ZuBMUser> {
        auto me = weak.lock();
        return me ? me->currentUser() : nullptr;
    };
    links.currentUserId = [weak]() -> int64_t {
        auto me = weak.lock();
        return me ? me->currentUserId() : 0;
    };
    links.client = [weak]() -> std::shared_ptr<ZUIMSClient> {
        auto me = weak.lock();
        auto server = me ? me->zuServerManager() : nullptr;
        return server ? server->zuIMSServer() : nullptr;
    };
    // The person manager is looked up through the facade on every call and not held, so the links
    // below give null or an empty list whenever it cannot be reached.
    auto persons = [weak]() -> std::shared_ptr<PersonManager> {
        auto me = weak.lock();
        auto facade = me ? me->bizFacadeImp() : nullptr;
        return facade ? std::dynamic_pointer_cast<PersonManager>(facade->personManager()) : nullptr;
    };
    links.personById = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getInnerPersonById(UserId(uid)) : nullptr;
    };
    links.cachedPersonById = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getCachedPersonById(UserId(uid)) : nullptr;
    };
    links.personForDisplay = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getCachedPersonByIdForUIDisplay(UserId(uid)) : nullptr;
    };
    // A failed retrieval and a missing person manager both give an empty list; the caller cannot
    // tell them from "nobody found".
    links.retrievePersons = [persons](const std::vector<int64_t>& ids) -> PersonList {
        auto pm = persons();
        auto got =
            pm ? pm->retrieveAndCachePersons(strongIds<UserId>(ids), std::nullopt) : std::nullopt;
        return got ? *got : PersonList{};
    };
    links.friendTeams = [persons]() -> std::vector<std::shared_ptr<ZuBMTeam>> {
        auto pm = persons();
        return pm ? pm->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
    };
    if (auto pm = persons()) {
        // The person manager's present links are copied, extended and set again, so the hooks that
        // are not named here keep their values.
        auto personLinks = pm->links();
        links.porch = personLinks.porch;
        personLinks.addStaff = [weak](const PersonPtr& person, std::function<void()> done) {
            auto me = weak.lock();
            if (!me || !person) {
                if (done) {
                    done();
                }
                return;
            }
            // done carries no result: it runs after a failed lookup just as after a successful
            // one.
            me->addStaff(UserId(person->uid()), [done](StaffPtr, ErrorPtr) {
                if (done) {
                    done();
                }
            });
        };
        // The record travels as a std::any that holds a StaffPtr. A miss gives an empty any and
        // not one with a null pointer inside, so has_value is enough to test for a hit.
        personLinks.getCacheStaffById = [weak](int64_t uid) -> std::any {
            auto me = weak.lock();
            auto staff = me ? me->getCacheStaffById(UserId(uid)) : nullptr;
            return staff ? std::any(staff) : std::any();
        };
        personLinks.removeStaff = [weak](int64_t uid) {
            if (auto me = weak.lock()) {
                me->removeStaff(UserId(uid));
            }
        };
        personLinks.loadStaffsAfterTeamlisted = [weak] {
            if (auto me = weak.lock()) {
                me->loadStaffsAfterTeamlisted();
            }
        };
        pm->setLinks(std::move(personLinks));
    }
    {
        // The ports are made before setLinks is called, which then finds them present and leaves
        // them as they are.
        std::lock_guard lock(impl_->mutex);
        impl_->onStaffListChange = EventPort::create(self());
        impl_->onSearchStaffInfoCompelte = EventPort::create(self());
        impl_->onNotFriendStaffLoadChange = EventPort::create(self());
    }
    setLinks(std::move(links));
}

// Installs the links after filling in defaults for isBindDevice, serverTime and scheduleAfter.
// getStaffById calls isBindDevice without testing it, so this default has to be in place before
// the first lookup.
void StaffManager::setLinks(StaffManagerLinks links) {
    std::weak_ptr<StaffManager> weak;
    // A manager that no shared_ptr owns can still be given links. weak then stays empty, the
    // default scheduleAfter does nothing, and no event ports are made.
    try {
        weak = self();
    } catch (const std::bad_weak_ptr&) {
    }
    if (!links.isBindDevice) {
        // The function is copied out because links is moved away further down; a reference to it
        // would be left dangling.
        auto user = links.currentUser;
        links.isBindDevice = [user] {
            auto u = user ? user() : nullptr;
            return u && u->authed();
        };
    }
    // Without a server clock the local clock in seconds stands in.
    if (!links.serverTime) {
        links.serverTime = [] { return static_cast<int64_t>(std::time(nullptr)); };
    }
    if (!links.scheduleAfter) {
        links.scheduleAfter = [weak](std::chrono::seconds delay, std::function<void()> block) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            auto timer = DispatchTimer::after(me->managerQueue(), delay, std::move(block));
            std::lock_guard lock(me->impl_->mutex);
            me->impl_->timers.push_back(std::move(timer));
        };
    }
    {
        // This lock ends with its block, so the links' mutex and the manager's mutex are never
        // held together here.
        std::lock_guard lock(impl_->links->mutex);
        impl_->links->links = std::move(links);
    }
    std::lock_guard lock(impl_->mutex);
    // The ports are made once only. A second setLinks keeps them, so listeners attached to the
    // earlier ones go on receiving events.
    if (!impl_->onStaffListChange && !weak.expired()) {
        impl_->onStaffListChange = EventPort::create(weak.lock());
        impl_->onSearchStaffInfoCompelte = EventPort::create(weak.lock());
        impl_->onNotFriendStaffLoadChange = EventPort::create(weak.lock());
    }
}

// Returns a copy. Callers keep it in a local variable so that the test of a link and the call of
// it see the same function, even if setLinks runs in between.
StaffManagerLinks StaffManager::links() const {
    return impl_->links->get();
}

// The pointer is copied under the lock and used outside it. It is null until initWithBizFacadeImp
// or setLinks has made the ports.
std::shared_ptr<IEventSource> StaffManager::onStaffListChange() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->onStaffListChange;
}
std::shared_ptr<IEventSource> StaffManager::onSearchStaffInfoCompelte() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->onSearchStaffInfoCompelte;
}
std::shared_ptr<IEventSource> StaffManager::onNotFriendStaffLoadChange() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->onNotFriendStaffLoadChange;
}
std::shared_ptr<StaffDataProvider> StaffManager::staffDataProvider() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->staffDataProvider;
}
std::shared_ptr<StaffDataProvider> StaffManager::staffDataProviderDb() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->staffDataProviderDb;
}

// --- session ---------------------------------------------------------------------------------

void StaffManager::loadSession() {
    // While this is true, getAllTeamList reads the stored provider, which is filled below; the
    // live one is only emptied here.
    impl_->isCacheDb = true;
    impl_->isTeamListLoaded = false;
    impl_->isPublicLogined = false;
    impl_->isMyStaffListLoaded = false;
    staffDataProvider()->reset();
    auto stored = staffDataProviderDb();
    // The reset has to come before the load, or it would throw away what was just read.
    stored->reset();
    stored->loadFromDB();
}

// Takes back the progress flags and saves. The records themselves stay in memory until the next
// loadSession resets the providers.
void StaffManager::clearSession() {
    impl_->isTeamListLoaded = false;
    impl_->isPublicLogined = false;
    impl_->isMyStaffListLoaded = false;
    saveToDB();
}

void StaffManager::saveToDB() {
    // Each provider saves the part it is responsible for: the stored one the records outside the
    // staff list, the live one its own data.
    staffDataProviderDb()->saveNotFriendStaffToDB();
    staffDataProvider()->saveToDB();
}

void StaffManager::loadStaffsAfterTeamlisted() {
    // The flag is set before loadStaff so that the call already sees it. The public account login
    // below follows the same order, and either event may come first.
    impl_->isTeamListLoaded = true;
    loadStaff();
}

void StaffManager::loadSessionAfterPublicAccountLoginSuccess() {
    impl_->isPublicLogined = true;
    loadStaff();
}

bool StaffManager::isStaffListLoaded() const {
    return impl_->isMyStaffListLoaded;
}

// --- the request step ------------------------------------------------------------------------

StaffHttpClient::HandlePtr StaffManager::httpRequest(const std::string& path,
                                                     std::optional<json> parameters, bool needRetry,
                                                     double timeout,
                                                     const std::string& errDescription, Done done) {
    const auto l = links();
    // Base and path are joined with nothing between them, so the base has to bring its own closing
    // slash: gecs/employee/get becomes the base followed by gecs/employee/get?v=1.
    const std::string url = l.directoryBaseURL + path + "?v=1";
    std::map<std::string, std::string> headers{{"zuencoding", "0"},
                                               {"Content-Type", "application/json"}};
    // The signature covers the complete address with its query, so it can only be made once url is
    // finished. Without a signer the header is sent empty.
    headers["zusign"] = l.signURL ? l.signURL(url) : std::string();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    if (HttpHelper::mayCarrySecrets(url))  // never readable on the way
        headers["Cookie"] = "KRSID=" + (user ? user->passportKrsid().value_or("") : std::string());
    // Without parameters the request has no body at all, which is not the same as sending an empty
    // JSON value.
    std::optional<std::string> body;
    if (parameters) {
        body = parameters->dump();
    }
    std::weak_ptr<StaffManager> weak = self();
    auto handle = std::make_shared<StaffHttpClient::HandlePtr>();
    auto sent = impl_->http.send(
        "POST", url, headers, body, timeout,
        [weak, path, parameters, needRetry, timeout, errDescription, done = std::move(done),
         handle](const StaffHttpClient::Answer& answer) mutable {
            // done is owned by this closure. If the manager is gone, it is destroyed along with it
            // and not called.
            auto me = weak.lock();
            if (!me) {
                return;
            }
            guarded(errDescription.c_str(), [&] {
                if (!answer.error) {
                    // The JSON may be null even on success, when the body could not be read as
                    // JSON, so each done has to test the response before using it.
                    done(answer.json, nullptr);
                    return;
                }
                // The repeat passes needRetry as false, which limits it to one: a 403 leads to a
                // renewal and a second request, and a second 403 is reported as an error with code
                // 403. Going through httpRequest again also builds the headers afresh, so the
                // cookie is taken from the user as it is after the renewal.
                if (answer.status == 403 && needRetry) {
                    const auto renew = me->links().getLoginPassport;
                    // The outcome of the renewal is ignored. The request is repeated either way,
                    // and the directory's second answer decides.
                    auto again = [weak, path, parameters, timeout, errDescription,
                                  done = std::move(done)](ErrorPtr) mutable {
                        if (auto me = weak.lock()) {
                            me->httpRequest(path, parameters, false, timeout, errDescription,
                                            std::move(done));
                        }
                    };
                    if (renew) {
                        renew(std::move(again));
                    } else {
                        again(makeError("passport", -1, "no passport service"));
                    }
                    return;
                }
                // The domain becomes the caller's description while the code is kept, so callers
                // can still compare it with values such as kCancelledCode.
                done(nullptr, makeError(errDescription, answer.error->code));
            });
        });
    return sent;
}

// --- lookups ---------------------------------------------------------------------------------

StaffPtr StaffManager::getCacheStaffById(UserId uid) const {
    // Looks in the live staff list only; people outside it are found with
    // getNotFriendStaffFromCache.
    return staffDataProvider()->getCacheById(uid.value());
}

std::shared_ptr<ZuBMTeam> StaffManager::getCacheTeamId(TeamId teamId) const {
    return staffDataProvider()->getCacheTeamId(teamId.value());
}

// Affects the live list alone. A record of the same person held among those outside the list stays
// there.
void StaffManager::removeStaff(UserId uid) {
    staffDataProvider()->removeStaffWithId(uid.value());
}

// Finds the record as getStaffById does and puts it into the live list before the callback runs,
// so the callback can already look it up there. The callback may be empty.
void StaffManager::addStaff(UserId uid, StaffCallback callback) {
    std::weak_ptr<StaffManager> weak = self();
    getStaffById(uid,
                 [weak, callback = std::move(callback)](StaffPtr staff, ErrorPtr error) mutable {
                     if (auto me = weak.lock()) {
                         me->staffDataProvider()->cacheStaff(staff);
                     }
                     if (callback) {
                         callback(std::move(staff), std::move(error));
                     }
                 });
}

// The signed-in user exists both as a person and as a user object, each with its own staff name,
// so both have to be emptied when the person is the user.
void StaffManager::resetPersonStaffName(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person) {
        return;
    }
    person->setStaffName(std::string());
    const auto l = links();
    if (l.currentUserId && person->uid() == l.currentUserId()) {
        if (auto user = l.currentUser ? l.currentUser() : nullptr) {
            user->setStaffName(std::string());
        }
    }
}

std::shared_ptr<ZuBMPerson> StaffManager::personOf(int64_t uid) const {
    const auto l = links();
    return l.personById ? l.personById(uid) : nullptr;
}

// The live list goes before the records outside it, and null means neither has the person. A hit
// is tied to the current person again, which changes the shared record for everyone who holds it.
StaffPtr StaffManager::cachedStaffWithPerson(int64_t uid) {
    if (auto live = getCacheStaffById(UserId(uid))) {
        live->setPerson(personOf(uid));
        logAt(0, __func__, __LINE__,
              "displayName----getCacheStaffById-: " + live->displayName().value_or(""));
        return live;
    }
    if (auto other = getNotFriendStaffFromCache(UserId(uid))) {
        other->setPerson(personOf(uid));
        logAt(0, __func__, __LINE__,
              "displayName----getNotFriendStaffFromCache-: " + other->displayName().value_or(""));
        return other;
    }
    return nullptr;
}

// Used by the lookups after a load from the directory. A null record is ignored, so a failed load
// can be passed in as it is. The name has to be emptied before setPerson, and the record is cached
// once its person is in place.
void StaffManager::adoptLoadedStaff(int64_t uid, const StaffPtr& staff) {
    if (!staff) {
        return;
    }
    // An empty staff name lets the record teach the person the loaded name.
    auto person = personOf(uid);
    resetPersonStaffName(person);
    staff->setPerson(person);
    cacheNotFriendStaff(staff);
}

// The lookups below answer every callback once: a manager that is gone by the time the directory
// answers drops the callback, which then reports its lost error.
void StaffManager::getStaffById(UserId uid, StaffCallback callback) {
    // A device that is not bound gets a record made up from the person alone, with no request.
    // Otherwise the live list answers, and only then the directory. The first two cases call back
    // before this method returns. Records outside the list are not consulted;
    // getStaffNotFreindById does that.
    if (!links().isBindDevice()) {
        auto person = personOf(uid.value());
        resetPersonStaffName(person);
        callback(StaffDataProvider::createFakeStaff(person), nullptr);
        return;
    }
    if (auto live = getCacheStaffById(uid)) {
        live->setPerson(personOf(uid.value()));
        callback(std::move(live), nullptr);
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(
        uid, [weak, uid, callback = std::move(callback)](StaffPtr staff, ErrorPtr error) mutable {
            if (auto me = weak.lock()) {
                me->adoptLoadedStaff(uid.value(), staff);
                callback(std::move(staff), std::move(error));
            }
        });
}

// Asks for a batch of one and takes its first record. When the directory answers without a record,
// both the staff and the error are null, so callers have to test the staff pointer and not rely on
// the error.
void StaffManager::loadStaffById(UserId uid, StaffCallback callback) {
    loadStaffByInfo(
        {getQueryParameter(uid.value())}, true,
        [callback = std::move(callback)](std::vector<StaffPtr> staffs, ErrorPtr error) mutable {
            if (error || staffs.empty()) {
                logAt(3, "loadStaffById", __LINE__, "loadStaffByInfo error");
                callback(nullptr, std::move(error));
                return;
            }
            callback(staffs.front(), nullptr);
        });
}

// Prefers fresh data: an online user's query goes to the directory even when the record is cached,
// and so does one made with no current user. Offline users get the cached record at once. The
// callback is never given an error from here, so a null staff is the only sign that nothing was
// found.
void StaffManager::queryStaffById(UserId uid, StaffCallback callback) {
    const auto l = links();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    if (user && !user->isOnLine()) {
        callback(cachedStaffWithPerson(uid.value()), nullptr);
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(uid, [weak, uid, callback = std::move(callback)](StaffPtr staff,
                                                                   ErrorPtr) mutable {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (!staff) {
            // A failed query answers with the cached record instead.
            callback(me->cachedStaffWithPerson(uid.value()), nullptr);
            return;
        }
        me->adoptLoadedStaff(uid.value(), staff);
        logAt(0, "queryStaffById", __LINE__,
              "displayName----loadStaffById-: " + staff->displayName().value_or(""));
        // Listeners are told after the record has been cached and before the caller hears of it.
        // The fallback to the cache above fires no event.
        EventPort::fireEvent(me->onNotFriendStaffLoadChange(), me, std::any(staff));
        callback(std::move(staff), nullptr);
    });
}

// Prefers the cache: a hit is answered at once, with no request and no event. Only a miss goes to
// the directory, and its error is passed on to the caller.
void StaffManager::getStaffNotFreindById(UserId uid, StaffCallback callback) {
    if (auto cached = cachedStaffWithPerson(uid.value())) {
        callback(std::move(cached), nullptr);
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(uid, [weak, uid, callback = std::move(callback)](StaffPtr staff,
                                                                   ErrorPtr error) mutable {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (staff) {
            me->adoptLoadedStaff(uid.value(), staff);
            logAt(0, "getStaffNotFreindById", __LINE__,
                  "displayName----loadStaffById-: " + staff->displayName().value_or(""));
        }
        // Fired after a failed load too. The any then holds a null StaffPtr and is not empty, so
        // listeners have to test the pointer inside it.
        EventPort::fireEvent(me->onNotFriendStaffLoadChange(), me, std::any(staff));
        callback(std::move(staff), std::move(error));
    });
}

// Answers at once from the caches and sends no request of its own. An id of 0 is logged but still
// looked up.
StaffPtr StaffManager::getStaffForDisplayById(UserId id) {
    const int64_t uid = id.value();
    if (uid == 0) {
        logAt(3, __func__, __LINE__, "uid==========0");
    }
    const auto l = links();
    const auto cached = l.cachedPersonById ? l.cachedPersonById(uid) : nullptr;
    for (const auto& staff : {getCacheStaffById(id), getNotFriendStaffFromCache(id)}) {
        if (staff) {
            // A record keeps the person it has when none is cached, whereas cachedStaffWithPerson
            // would set whatever personOf returns, null included.
            if (cached) {
                staff->setPerson(cached);
            }
            return staff;
        }
    }
    // With no staff record, a cached person still gives something to show; null means that neither
    // is known.
    return cached ? StaffDataProvider::createFakeStaff(cached) : nullptr;
}

void StaffManager::cacheNotFriendStaff(const StaffPtr& staff) {
    staffDataProviderDb()->cacheNotFriendStaff(staff);
}

StaffPtr StaffManager::getNotFriendStaffFromCache(UserId uid) const {
    return staffDataProviderDb()->getNotFriendStaffFromCache(uid.value());
}

void StaffManager::loadStaffWithstaffsInfo(const std::vector<UserId>& uids) {
    // Only ids missing from both caches are asked for, so a list that is fully known sends
    // nothing. An id given twice and not cached is asked for twice.
    std::vector<json> parameters;
    for (const UserId uid : uids) {
        if (!getCacheStaffById(uid) && !getNotFriendStaffFromCache(uid)) {
            parameters.push_back(getQueryParameter(uid.value()));
        }
    }
    std::weak_ptr<StaffManager> weak = self();
    // If the batch size were 50, 120 missing ids would go out as batches of 50, 50 and 20. The
    // batches do not depend on each other: a failed one is skipped and the others are still
    // cached.
    for (size_t offset = 0; offset < parameters.size(); offset += kQueryBatchCount) {
        const size_t end = std::min(parameters.size(), offset + kQueryBatchCount);
        loadStaffByInfo({parameters.begin() + offset, parameters.begin() + end}, true,
                        [weak](std::vector<StaffPtr> staffs, ErrorPtr error) {
                            auto me = weak.lock();
                            if (!me || error) {
                                return;
                            }
                            for (const auto& staff : staffs) {
                                me->cacheNotFriendStaff(staff);
                            }
                        });
    }
}

std::vector<std::shared_ptr<ZuBMTeam>> StaffManager::getAllTeamList() const {
    // isCacheDb chooses the source: the stored teams while it is set, otherwise the live ones.
    const auto teams = impl_->isCacheDb ? staffDataProviderDb()->allTeamList()
                                        : staffDataProvider()->allTeamList();
    std::shared_ptr<ZuBMTeam> fake;
    std::vector<std::shared_ptr<ZuBMTeam>> kept;
    for (const auto& team : teams) {
        // The team that isFakeStaffTeam recognises is held back and appended after sorting, so it
        // comes last whatever its size. It is also kept when it has no name, while other teams
        // without one are dropped.
        if (StaffDataProvider::isFakeStaffTeam(team)) {
            fake = team;
        } else if (!isEmpty(team->teamName())) {
            kept.push_back(team);
        }
    }
    kept = sortTeamList(std::move(kept));
    if (fake) {
        kept.push_back(fake);
    }
    return kept;
}

// Larger teams come first, and equal sizes are ordered by the lower-case pinyin of the name. Beta
// with 3 members, art with 5 and Ada with 3 come out as art, Ada, Beta.
std::vector<std::shared_ptr<ZuBMTeam>> StaffManager::sortTeamList(
    std::vector<std::shared_ptr<ZuBMTeam>> teams) {
    auto key = [](const std::shared_ptr<ZuBMTeam>& team) {
        std::string pinyin = StringHelper::stringToPinYin(team->teamName().value_or(""));
        std::transform(pinyin.begin(), pinyin.end(), pinyin.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return pinyin;
    };
    std::vector<std::pair<std::string, std::shared_ptr<ZuBMTeam>>> keyed;
    for (auto& team : teams) {
        // The sort key is made once for each team and not in every comparison. key(team) has
        // returned before emplace_back moves the pointer, so the name is still there to be read.
        keyed.emplace_back(key(team), std::move(team));
    }
    // Teams equal in both size and key keep the order they came in, since the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const size_t sa = a.second->memberCount();
        const size_t sb = b.second->memberCount();
        if (sa != sb) {
            return sa > sb;
        }
        return a.first < b.first;
    });
    std::vector<std::shared_ptr<ZuBMTeam>> sorted;
    for (auto& entry : keyed) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}

}  // namespace quenda
