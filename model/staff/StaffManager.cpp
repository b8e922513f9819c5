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
#include "model/runtime/Environment.h"
#include "model/runtime/EventPort.h"
#include "model/runtime/HttpHelper.h"
#include "model/runtime/LogHelper.h"
#include "model/runtime/PercentEncoding.h"
#include "model/runtime/StringHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffJson.h"
#include "model/staff/ZUIMSCorpModule.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(StaffManager);

using nlohmann::json;

namespace {
// The links, shared with the two staff caches so that replacing them keeps what is cached.
struct LinksBox {
    mutable std::mutex mutex;
    StaffManagerLinks links;
    StaffManagerLinks get() const {
        std::lock_guard lock(mutex);
        return links;
    }
};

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
}  // namespace

struct StaffManager::Impl {
    mutable std::mutex mutex;
    std::shared_ptr<LinksBox> links = std::make_shared<LinksBox>();
    std::shared_ptr<EventPort> onStaffListChange;
    std::shared_ptr<EventPort> onSearchStaffInfoCompelte;
    std::shared_ptr<EventPort> onNotFriendStaffLoadChange;
    std::shared_ptr<StaffDataProvider> staffDataProvider =
        std::make_shared<StaffDataProvider>(providerLinks(links));
    std::shared_ptr<StaffDataProvider> staffDataProviderDb =
        std::make_shared<StaffDataProvider>(providerLinks(links));
    StaffHttpClient http{"StaffManager.http", static_cast<int>(kMaxConcurrentCount)};

    std::atomic<bool> isCacheDb{true};
    std::atomic<bool> isTeamListLoaded{false};
    std::atomic<bool> isPublicLogined{false};
    std::atomic<bool> isMyStaffListLoaded{false};
    std::atomic<int64_t> lastLoadStaffTime{0};

    std::mutex queryMutex;  // the pending directory parameters
    std::vector<json> queryStaffsInfo;
    size_t batchesInFlight = 0;

    std::mutex mailMutex;  // the running mail query
    uint64_t mailGeneration = 0;
    std::vector<json> queryStaffmails;
    StaffHttpClient::HandlePtr queryStaffmailOper;
    std::vector<std::shared_ptr<DispatchTimer>> timers;
};

namespace {

void logAt(int64_t level, const char* function, int line, const std::string& message) {
    LogHelper::logWithLevel(level, LogHelper::makeTag(function, line), message);
}

bool isEmpty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

// Runs a completion block; an exception it raises goes to the log, never further.
template <typename F>
void guarded(const char* where, F&& block) {
    try {
        block();
    } catch (const std::exception& e) {
        LogHelper::logWithLevel(3, where, std::string("BlockOperationException: ") + e.what());
    }
}

}  // namespace

StaffManager::StaffManager() : BaseManager("StaffManager"), impl_(std::make_unique<Impl>()) {}
StaffManager::~StaffManager() = default;

std::shared_ptr<StaffManager> StaffManager::self() {
    return std::static_pointer_cast<StaffManager>(shared_from_this());
}

void StaffManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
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
    auto persons = [weak]() -> std::shared_ptr<PersonManager> {
        auto me = weak.lock();
        auto facade = me ? me->bizFacadeImp() : nullptr;
        return facade ? std::dynamic_pointer_cast<PersonManager>(facade->personManager()) : nullptr;
    };
    links.personById = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getInnerPersonById(uid) : nullptr;
    };
    links.cachedPersonById = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getCachedPersonById(uid) : nullptr;
    };
    links.personForDisplay = [persons](int64_t uid) -> PersonPtr {
        auto pm = persons();
        return pm ? pm->getCachedPersonByIdForUIDisplay(uid) : nullptr;
    };
    links.retrievePersons = [persons](const std::vector<int64_t>& ids) -> PersonList {
        auto pm = persons();
        auto got = pm ? pm->retrieveAndCachePersons(ids, std::nullopt) : std::nullopt;
        return got ? *got : PersonList{};
    };
    links.friendTeams = [persons]() -> std::vector<std::shared_ptr<ZuBMTeam>> {
        auto pm = persons();
        return pm ? pm->cachedTeamList() : std::vector<std::shared_ptr<ZuBMTeam>>{};
    };
    if (auto pm = persons()) {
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
            me->addStaff(person->uid(), [done](StaffPtr) {
                if (done) {
                    done();
                }
            });
        };
        personLinks.getCacheStaffById = [weak](int64_t uid) -> std::any {
            auto me = weak.lock();
            auto staff = me ? me->getCacheStaffById(uid) : nullptr;
            return staff ? std::any(staff) : std::any();
        };
        personLinks.removeStaff = [weak](int64_t uid) {
            if (auto me = weak.lock()) {
                me->removeStaff(uid);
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
        std::lock_guard lock(impl_->mutex);
        impl_->onStaffListChange = EventPort::create(self());
        impl_->onSearchStaffInfoCompelte = EventPort::create(self());
        impl_->onNotFriendStaffLoadChange = EventPort::create(self());
    }
    setLinks(std::move(links));
}

void StaffManager::setLinks(StaffManagerLinks links) {
    std::weak_ptr<StaffManager> weak;
    try {
        weak = self();
    } catch (const std::bad_weak_ptr&) {
    }
    if (!links.isBindDevice) {
        auto user = links.currentUser;
        links.isBindDevice = [user] {
            auto u = user ? user() : nullptr;
            return u && u->authed();
        };
    }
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
        std::lock_guard lock(impl_->links->mutex);
        impl_->links->links = std::move(links);
    }
    std::lock_guard lock(impl_->mutex);
    if (!impl_->onStaffListChange && !weak.expired()) {
        impl_->onStaffListChange = EventPort::create(weak.lock());
        impl_->onSearchStaffInfoCompelte = EventPort::create(weak.lock());
        impl_->onNotFriendStaffLoadChange = EventPort::create(weak.lock());
    }
}

StaffManagerLinks StaffManager::links() const {
    return impl_->links->get();
}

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
    impl_->isCacheDb = true;
    impl_->isTeamListLoaded = false;
    impl_->isPublicLogined = false;
    impl_->isMyStaffListLoaded = false;
    staffDataProvider()->reset();
    auto stored = staffDataProviderDb();
    stored->reset();
    stored->loadFromDB();
}

void StaffManager::clearSession() {
    impl_->isTeamListLoaded = false;
    impl_->isPublicLogined = false;
    impl_->isMyStaffListLoaded = false;
    saveToDB();
}

void StaffManager::saveToDB() {
    staffDataProviderDb()->saveNotFriendStaffToDB();
    staffDataProvider()->saveToDB();
}

void StaffManager::loadStaffsAfterTeamlisted() {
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
    const std::string url = l.directoryBaseURL + path + "?v=1";
    std::map<std::string, std::string> headers{{"zuencoding", "0"},
                                               {"Content-Type", "application/json"}};
    headers["zusign"] = l.signURL ? l.signURL(url) : std::string();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    if (HttpHelper::mayCarrySecrets(url))  // never readable on the way
        headers["Cookie"] = "KRSID=" + (user ? user->passportKrsid().value_or("") : std::string());
    std::optional<std::string> body;
    if (parameters) {
        body = parameters->dump();
    }
    std::weak_ptr<StaffManager> weak = self();
    auto handle = std::make_shared<StaffHttpClient::HandlePtr>();
    auto sent = impl_->http.send(
        "POST", url, headers, body, timeout,
        [weak, path, parameters, needRetry, timeout, errDescription, done,
         handle](const StaffHttpClient::Answer& answer) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            guarded(errDescription.c_str(), [&] {
                if (!answer.error) {
                    done(answer.json, nullptr);
                    return;
                }
                if (answer.status == 403 && needRetry) {
                    const auto renew = me->links().getLoginPassport;
                    auto again = [weak, path, parameters, timeout, errDescription, done](ErrorPtr) {
                        if (auto me = weak.lock()) {
                            me->httpRequest(path, parameters, false, timeout, errDescription, done);
                        }
                    };
                    if (renew) {
                        renew(again);
                    } else {
                        again(makeError("passport", -1, "no passport service"));
                    }
                    return;
                }
                done(nullptr, makeError(errDescription, answer.error->code));
            });
        });
    return sent;
}

// --- the directory load ----------------------------------------------------------------------

json StaffManager::getQueryParameter(int64_t uid) const {
    const auto stored = staffDataProviderDb()->getCacheById(uid);
    return json{{"uid", uid}, {"ims", stored ? stored->lastUpdatedTime() : 0}};
}

void StaffManager::loadStaff() {
    const auto l = links();
    impl_->lastLoadStaffTime = l.serverTime();
    if (!impl_->isTeamListLoaded || !l.isBindDevice() || !impl_->isPublicLogined) {
        return;
    }
    impl_->isCacheDb = false;
    {
        std::lock_guard lock(impl_->queryMutex);
        impl_->queryStaffsInfo.clear();
        for (const auto& team :
             l.friendTeams ? l.friendTeams() : std::vector<std::shared_ptr<ZuBMTeam>>{}) {
            if (!team) {
                continue;
            }
            for (int64_t id : team->memberIdList()) {
                impl_->queryStaffsInfo.push_back(getQueryParameter(id));
            }
        }
        logAt(1, __func__, __LINE__, "批量拉取员工信息: " + json(impl_->queryStaffsInfo).dump());
    }
    loadStaffWithConcurrentCount(kMaxConcurrentCount);

    static std::mutex randomMutex;
    int64_t delaySeconds = 0;
    {
        std::lock_guard lock(randomMutex);
        std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
        delaySeconds =
            static_cast<int64_t>(random() % 30) * 60 + static_cast<int64_t>(random() % 60) + 13500;
    }
    std::weak_ptr<StaffManager> weak = self();
    l.scheduleAfter(std::chrono::seconds(delaySeconds), [weak, delaySeconds] {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        const int64_t elapsed = me->links().serverTime() - me->impl_->lastLoadStaffTime;
        if (elapsed < delaySeconds - 60) {
            logAt(1, "loadStaff", __LINE__, "批量拉取员工信息4个小时更新一次员工信息,时间没到");
            return;
        }
        logAt(1, "loadStaff", __LINE__, "批量拉取员工信息4个小时更新一次员工信息");
        me->loadStaff();
    });
    queryStaffById(l.currentUserId ? l.currentUserId() : 0, [](StaffPtr) {});
}

void StaffManager::loadStaffWithConcurrentCount(uint64_t count) {
    std::vector<std::vector<json>> batches;
    {
        std::lock_guard lock(impl_->queryMutex);
        auto& pending = impl_->queryStaffsInfo;
        size_t offset = 0;
        for (uint64_t i = 0; i < count && offset < pending.size(); ++i) {
            const size_t c = std::min<size_t>(pending.size() - offset, kQueryBatchCount);
            batches.emplace_back(pending.begin() + offset, pending.begin() + offset + c);
            offset += c;
        }
        pending.erase(pending.begin(), pending.begin() + offset);
        impl_->batchesInFlight += batches.size();
    }
    std::weak_ptr<StaffManager> weak = self();
    for (auto& batch : batches) {
        loadStaffByInfo(batch, true, [weak, batch](std::vector<StaffPtr> staffs, ErrorPtr error) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            auto live = me->staffDataProvider();
            auto stored = me->staffDataProviderDb();
            const auto l = me->links();
            auto person = [&](int64_t uid) { return l.personById ? l.personById(uid) : nullptr; };
            if (error) {
                logAt(1, "loadStaffWithConcurrentCount", __LINE__,
                      "从server拉取失败企业信息失败:" + json(batch).dump());
                for (const auto& parameter : batch) {
                    const int64_t uid = staffjson::int64Value(parameter, "uid");
                    auto staff = stored->getCacheById(uid);
                    live->cacheStaff(staff ? staff
                                           : StaffDataProvider::createFakeStaff(person(uid)));
                }
            } else {
                for (const auto& parameter : batch) {
                    const int64_t uid = staffjson::int64Value(parameter, "uid");
                    const bool found =
                        std::any_of(staffs.begin(), staffs.end(),
                                    [uid](const StaffPtr& s) { return s && s->uid() == uid; });
                    if (!found) {
                        live->cacheStaff(StaffDataProvider::createFakeStaff(person(uid)));
                    }
                }
                for (const auto& staff : staffs) {
                    live->cacheStaff(staff);
                }
            }
            // The load has finished when nothing is pending and this was the last batch in
            // flight: only that batch marks the list loaded and tells the listeners.
            bool remains = false;
            bool finished = false;
            {
                std::lock_guard lock(me->impl_->queryMutex);
                --me->impl_->batchesInFlight;
                remains = !me->impl_->queryStaffsInfo.empty();
                finished = !remains && me->impl_->batchesInFlight == 0;
            }
            if (remains) {
                me->loadStaffWithConcurrentCount(1);
            } else if (finished) {
                me->impl_->isMyStaffListLoaded = true;
                EventPort::fireEvent(me->onStaffListChange(), me, std::any());
            }
        });
    }
}

void StaffManager::loadStaffByInfo(const std::vector<json>& batch, bool needRetry,
                                   StaffsCallback callback) {
    std::weak_ptr<StaffManager> weak = self();
    httpRequest("gecs/employee/get", json{{"param", batch}}, needRetry, 0, "loadStaffByInfo",
                [weak, callback](std::shared_ptr<const json> response, ErrorPtr error) {
                    auto me = weak.lock();
                    if (!me) {
                        return;
                    }
                    if (error) {
                        callback({}, error);
                        return;
                    }
                    callback(me->parseReponseForStaff(response.get()), nullptr);
                });
}

std::vector<StaffPtr> StaffManager::parseReponseForStaff(const json* response) {
    std::vector<StaffPtr> staffs;
    if (!response || !response->is_object()) {
        return staffs;
    }
    const auto employees = response->find("employees");
    if (employees == response->end() || !employees->is_array()) {
        return staffs;
    }
    const auto l = links();
    auto stored = staffDataProviderDb();
    for (const auto& detail : *employees) {
        if (!detail.is_object()) {
            continue;
        }
        const int64_t uid = staffjson::int64Value(detail, "uid");
        const auto person = l.personById ? l.personById(uid) : nullptr;
        if (!person) {
            continue;
        }
        const int64_t code = staffjson::int64Value(detail, "data_code");
        StaffPtr staff;
        if (code == 304) {
            staff = stored->getCacheById(uid);
        } else if (code == 403) {
            staff = ZuBMStaff::initWithPerson(person);
            if (auto old = stored->getCacheById(uid)) {
                stored->deleteStaffFromDb(uid);
                stored->removeStaff(old);
            }
        } else {
            staff = ZuBMStaff::initPerson(person, &detail);
        }
        if (staff) {
            staffs.push_back(std::move(staff));
        }
    }
    return staffs;
}

// --- lookups ---------------------------------------------------------------------------------

StaffPtr StaffManager::getCacheStaffById(int64_t uid) const {
    return staffDataProvider()->getCacheById(uid);
}

std::shared_ptr<ZuBMTeam> StaffManager::getCacheTeamId(int64_t teamId) const {
    return staffDataProvider()->getCacheTeamId(teamId);
}

void StaffManager::removeStaff(int64_t uid) {
    staffDataProvider()->removeStaffWithId(uid);
}

void StaffManager::addStaff(int64_t uid, StaffCallback callback) {
    std::weak_ptr<StaffManager> weak = self();
    getStaffById(uid, [weak, callback](StaffPtr staff) {
        if (auto me = weak.lock()) {
            me->staffDataProvider()->cacheStaff(staff);
        }
        if (callback) {
            callback(staff);
        }
    });
}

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

StaffPtr StaffManager::cachedStaffWithPerson(int64_t uid) {
    if (auto live = getCacheStaffById(uid)) {
        live->setPerson(personOf(uid));
        logAt(0, __func__, __LINE__,
              "displayName----getCacheStaffById-: " + live->displayName().value_or(""));
        return live;
    }
    if (auto other = getNotFriendStaffFromCache(uid)) {
        other->setPerson(personOf(uid));
        logAt(0, __func__, __LINE__,
              "displayName----getNotFriendStaffFromCache-: " + other->displayName().value_or(""));
        return other;
    }
    return nullptr;
}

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

void StaffManager::getStaffById(int64_t uid, StaffCallback callback) {
    if (!links().isBindDevice()) {
        auto person = personOf(uid);
        resetPersonStaffName(person);
        callback(StaffDataProvider::createFakeStaff(person));
        return;
    }
    if (auto live = getCacheStaffById(uid)) {
        live->setPerson(personOf(uid));
        callback(live);
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(uid, [weak, uid, callback](StaffPtr staff) {
        if (auto me = weak.lock()) {
            me->adoptLoadedStaff(uid, staff);
            callback(staff);
        }
    });
}

void StaffManager::loadStaffById(int64_t uid, StaffCallback callback) {
    loadStaffByInfo({getQueryParameter(uid)}, true,
                    [callback](std::vector<StaffPtr> staffs, ErrorPtr error) {
                        if (error || staffs.empty()) {
                            logAt(3, "loadStaffById", __LINE__, "loadStaffByInfo error");
                            callback(nullptr);
                            return;
                        }
                        callback(staffs.front());
                    });
}

void StaffManager::queryStaffById(int64_t uid, StaffCallback callback) {
    const auto l = links();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    if (user && !user->isOnLine()) {
        callback(cachedStaffWithPerson(uid));
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(uid, [weak, uid, callback](StaffPtr staff) {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (!staff) {
            callback(me->cachedStaffWithPerson(uid));
            return;
        }
        me->adoptLoadedStaff(uid, staff);
        logAt(0, "queryStaffById", __LINE__,
              "displayName----loadStaffById-: " + staff->displayName().value_or(""));
        EventPort::fireEvent(me->onNotFriendStaffLoadChange(), me, std::any(staff));
        callback(staff);
    });
}

void StaffManager::getStaffNotFreindById(int64_t uid, StaffCallback callback) {
    if (auto cached = cachedStaffWithPerson(uid)) {
        callback(cached);
        return;
    }
    std::weak_ptr<StaffManager> weak = self();
    loadStaffById(uid, [weak, uid, callback](StaffPtr staff) {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        if (staff) {
            me->adoptLoadedStaff(uid, staff);
            logAt(0, "getStaffNotFreindById", __LINE__,
                  "displayName----loadStaffById-: " + staff->displayName().value_or(""));
        }
        EventPort::fireEvent(me->onNotFriendStaffLoadChange(), me, std::any(staff));
        callback(staff);
    });
}

StaffPtr StaffManager::getStaffForDisplayById(int64_t uid) {
    if (uid == 0) {
        logAt(3, __func__, __LINE__, "uid==========0");
    }
    const auto l = links();
    const auto cached = l.cachedPersonById ? l.cachedPersonById(uid) : nullptr;
    for (const auto& staff : {getCacheStaffById(uid), getNotFriendStaffFromCache(uid)}) {
        if (staff) {
            if (cached) {
                staff->setPerson(cached);
            }
            return staff;
        }
    }
    return cached ? StaffDataProvider::createFakeStaff(cached) : nullptr;
}

void StaffManager::cacheNotFriendStaff(const StaffPtr& staff) {
    staffDataProviderDb()->cacheNotFriendStaff(staff);
}

StaffPtr StaffManager::getNotFriendStaffFromCache(int64_t uid) const {
    return staffDataProviderDb()->getNotFriendStaffFromCache(uid);
}

void StaffManager::loadStaffWithstaffsInfo(const std::vector<int64_t>& uids) {
    std::vector<json> parameters;
    for (int64_t uid : uids) {
        if (!getCacheStaffById(uid) && !getNotFriendStaffFromCache(uid)) {
            parameters.push_back(getQueryParameter(uid));
        }
    }
    std::weak_ptr<StaffManager> weak = self();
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
    const auto teams = impl_->isCacheDb ? staffDataProviderDb()->allTeamList()
                                        : staffDataProvider()->allTeamList();
    std::shared_ptr<ZuBMTeam> fake;
    std::vector<std::shared_ptr<ZuBMTeam>> kept;
    for (const auto& team : teams) {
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
        keyed.emplace_back(key(team), std::move(team));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const size_t sa = a.second->memberList().size();
        const size_t sb = b.second->memberList().size();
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

// --- mail information and white list ---------------------------------------------------------

void StaffManager::getStaffMailInfoForTopic(int64_t topicId, MailsCallback callback) {
    const auto l = links();
    startMailQuery(l.topicMemberIds ? l.topicMemberIds(topicId) : std::vector<int64_t>{},
                   std::move(callback));
}

void StaffManager::getStaffMailInfoForGroup(int64_t groupId, MailsCallback callback) {
    const auto l = links();
    startMailQuery(l.groupMemberIds ? l.groupMemberIds(groupId) : std::vector<int64_t>{},
                   std::move(callback));
}

void StaffManager::startMailQuery(std::vector<int64_t> ids, MailsCallback callback) {
    uint64_t generation = 0;
    StaffHttpClient::HandlePtr previous;
    {
        std::lock_guard lock(impl_->mailMutex);
        generation = ++impl_->mailGeneration;
        impl_->queryStaffmails.clear();
        previous = std::move(impl_->queryStaffmailOper);
    }
    if (previous) {
        previous->cancel();
    }
    const auto count = static_cast<int64_t>(ids.size());
    loadStaffMailByInfo(generation, std::make_shared<std::vector<int64_t>>(std::move(ids)), 0,
                        count, std::make_shared<MailsCallback>(std::move(callback)));
}

void StaffManager::loadStaffMailByInfo(uint64_t generation,
                                       std::shared_ptr<std::vector<int64_t>> ids, size_t start,
                                       int64_t left, std::shared_ptr<MailsCallback> callback) {
    if (left < 1 && start >= ids->size()) {
        std::vector<json> mails;
        {
            std::lock_guard lock(impl_->mailMutex);
            if (generation != impl_->mailGeneration) {
                return;
            }
            mails = impl_->queryStaffmails;
            impl_->queryStaffmailOper.reset();
        }
        if (*callback) {
            (*callback)(std::move(mails), nullptr);
        }
        return;
    }
    const auto l = links();
    const int64_t ownId = l.currentUserId ? l.currentUserId() : 0;
    const size_t pageSize = std::min<size_t>(static_cast<size_t>(left), kMailPageSize);
    json parameters = json::array();
    auto remembered = std::make_shared<std::vector<int64_t>>();
    for (size_t i = start; i < start + pageSize && i < ids->size(); ++i) {
        const int64_t id = (*ids)[i];
        if (id == ownId) {
            continue;
        }
        parameters.push_back(json{{"uid", id}, {"ims", nullptr}});
        remembered->push_back(id);
    }
    std::weak_ptr<StaffManager> weak = self();
    auto next = [weak, generation, ids, start, left, pageSize, callback] {
        if (auto me = weak.lock()) {
            me->loadStaffMailByInfo(generation, ids, start + pageSize,
                                    left - static_cast<int64_t>(pageSize), callback);
        }
    };
    auto handle = httpRequest(
        "gecs/employee/get", json{{"param", parameters}, {"result_type", 1}}, true, 1.0,
        "get staffmail",
        [weak, generation, remembered, next, callback](std::shared_ptr<const json> response,
                                                       ErrorPtr error) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            if (!error) {
                if (!response || !response->is_object()) {
                    // Not an object: the query ends, and the caller hears of it once.
                    bool current = false;
                    {
                        std::lock_guard lock(me->impl_->mailMutex);
                        current = generation == me->impl_->mailGeneration;
                        if (current) {
                            me->impl_->queryStaffmailOper.reset();
                        }
                    }
                    if (current && *callback) {
                        (*callback)({}, makeError("get staffmail", -1, "answer is not an object"));
                    }
                    return;
                }
                const auto employees = response->find("employees");
                std::lock_guard lock(me->impl_->mailMutex);
                if (generation != me->impl_->mailGeneration) {
                    return;
                }
                if (employees != response->end() && employees->is_array()) {
                    for (const auto& entry : *employees) {
                        me->impl_->queryStaffmails.push_back(entry);
                    }
                }
            } else {
                logAt(1, "loadStaffMailByInfo", __LINE__,
                      error->domain + " " + std::to_string(error->code));
                if (error->code == StaffHttpClient::kCancelledCode) {
                    return;
                }
                const auto cached = me->getStaffMailsFromCache(*remembered);
                std::lock_guard lock(me->impl_->mailMutex);
                if (generation != me->impl_->mailGeneration) {
                    return;
                }
                for (const auto& entry : cached) {
                    me->impl_->queryStaffmails.push_back(entry);
                }
            }
            next();
        });
    std::lock_guard lock(impl_->mailMutex);
    if (generation == impl_->mailGeneration) {
        impl_->queryStaffmailOper = handle;
    } else {
        handle->cancel();
    }
}

std::vector<json> StaffManager::getStaffMailsFromCache(const std::vector<int64_t>& uids) const {
    std::vector<json> entries;
    for (int64_t uid : uids) {
        for (const auto& staff : {getCacheStaffById(uid), getNotFriendStaffFromCache(uid)}) {
            if (staff && staff->staffEmail()) {
                entries.push_back(json{{"uid", staff->uid()}, {"email", *staff->staffEmail()}});
                break;
            }
        }
    }
    return entries;
}

void StaffManager::isInMailWhitelistWithCallback(BoolCallback callback) {
    httpRequest("gecs/permission/get", std::nullopt, true, 0, "get mailwhitelist",
                [callback](std::shared_ptr<const json> response, ErrorPtr error) {
                    if (error) {
                        callback(std::nullopt, error);
                        return;
                    }
                    if (!response || !response->is_object()) {
                        callback(std::nullopt,
                                 makeError("get mailwhitelist", -1, "answer is not an object"));
                        return;
                    }
                    const auto code = staffjson::text(*response, "access_code");
                    callback(code && !code->empty() && (*code)[0] == '1', nullptr);
                });
}

// --- search ----------------------------------------------------------------------------------

void StaffManager::httpSearchStaff(const std::string& keyword, int retryCount,
                                   StaffsCallback callback) {
    const auto l = links();
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    const bool bound = l.isBindDevice();
    const bool online = user && user->isOnLine();
    if (!bound || !online) {
        logAt(1, __func__, __LINE__,
              "bindDevice = " + std::to_string(bound) + " user online = " + std::to_string(online));
        callback({}, nullptr);
        return;
    }
    const std::string url =
        l.searchURL + "?q=" + PercentEncoding::encode(keyword) + "&type=corpuser";
    std::map<std::string, std::string> headers{{"zuencoding", "0"},
                                               {"Content-Type", "application/json"}};
    headers["zusign"] = l.signURL ? l.signURL(url) : std::string();
    if (HttpHelper::mayCarrySecrets(url))  // never readable on the way
        headers["Cookie"] = "KRSID=" + user->passportKrsid().value_or("");
    std::weak_ptr<StaffManager> weak = self();
    impl_->http.send(
        "POST", url, headers, std::nullopt, 0,
        [weak, keyword, retryCount, callback, url](const StaffHttpClient::Answer& answer) {
            auto me = weak.lock();
            if (!me) {
                return;
            }
            guarded("httpSearchStaff", [&] {
                if (answer.error && answer.status == 0) {
                    callback({}, answer.error);
                    return;
                }
                if (!answer.json || !answer.json->is_object()) {
                    callback({}, makeError("search staff", -1, "answer is not an object"));
                    return;
                }
                auto result = me->parseSearchStaffReponse(answer.json.get(), keyword);
                const int64_t code = result.code.value_or(0);
                if (code != 0) {
                    const auto l = me->links();
                    if (l.sendStatistic) {
                        const auto now = std::time(nullptr);
                        char stamp[32] = {};
                        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000",
                                      std::gmtime(&now));
                        l.sendStatistic("http_request",
                                        std::string("request_time=") + stamp + " request_url=" +
                                            url + " request_result=" + std::to_string(code));
                    }
                }
                if (code == 0) {
                    callback(std::move(result.staffs), nullptr);
                } else if (code == 18000 && retryCount > 0) {
                    const auto renew = me->links().getLoginPassport;
                    auto staffs = result.staffs;
                    auto after = [weak, keyword, retryCount, callback, staffs](ErrorPtr error) {
                        if (error) {
                            callback(staffs, error);
                            return;
                        }
                        if (auto me = weak.lock()) {
                            me->httpSearchStaff(keyword, retryCount - 1, callback);
                        }
                    };
                    if (renew) {
                        renew(after);
                    } else {
                        after(makeError("passport", -1, "no passport service"));
                    }
                } else {
                    callback(std::move(result.staffs), makeError("search staff", -1));
                }
            });
        });
}

void StaffManager::searchStaff(const std::string& keyword, StaffsCallback callback) {
    const auto l = links();
    auto client = l.client ? l.client() : nullptr;
    if (!client) {
        callback({}, makeError(ZUIMSCorpModule::kErrorDomain, -1, "not connected"));
        return;
    }
    const auto user = l.currentUser ? l.currentUser() : nullptr;
    ZuIMSSearchStaffsRequest request{keyword, Environment::getMacAddress().value_or(""),
                                     user ? user->deviceMd5().value_or("") : std::string()};
    auto module = std::make_shared<ZUIMSCorpModule>(client);
    std::weak_ptr<StaffManager> weak = self();
    module->cropSearchStaffs(
        request, Completion<std::shared_ptr<ZuIMSSearchStaffsResult>>(
                     [weak, module, callback](std::shared_ptr<ZuIMSSearchStaffsResult> response,
                                              ErrorPtr error) {
                         std::vector<StaffPtr> staffs;
                         if (!error && response && response->ackCode == 200 && response->data) {
                             for (const auto& hit : *response->data) {
                                 auto me = weak.lock();
                                 if (!me) {
                                     break;
                                 }
                                 const auto l = me->links();
                                 auto person = l.personById ? l.personById(hit->uid) : nullptr;
                                 if (!person) {
                                     continue;
                                 }
                                 auto staff = ZuBMStaff::initWithPerson(person);
                                 staff->setStaffDepartmentName(hit->dept);
                                 staff->setStaffEmail(hit->email);
                                 staff->setStaffMobile(hit->mobile);
                                 staff->setStaffName(hit->name);
                                 staff->setStaffUserId(hit->zu);
                                 staffs.push_back(std::move(staff));
                             }
                         }
                         callback(std::move(staffs), error);
                     }));
}

StaffManager::SearchResult StaffManager::parseSearchStaffReponse(const json* response,
                                                                 const std::string& keyword) {
    SearchResult result;
    if (!response || !response->is_object()) {
        return result;
    }
    const auto codeIt = response->find("code");
    if (codeIt != response->end() && !codeIt->is_null()) {
        result.code = staffjson::asInt64(*codeIt);
    }
    if (result.code.value_or(0) != 0) {
        logAt(3, __func__, __LINE__, "searchStaff falied code=" + std::to_string(*result.code));
        return result;
    }
    const auto l = links();
    const int64_t ownId = l.currentUserId ? l.currentUserId() : 0;
    const json* items = nullptr;
    const auto data = response->find("data");
    if (data != response->end() && data->is_object()) {
        const auto corpuser = data->find("corpuser");
        if (corpuser != data->end() && corpuser->is_object()) {
            const auto it = corpuser->find("items");
            if (it != corpuser->end() && it->is_array()) {
                items = &*it;
            }
        }
    }
    auto byAccount = std::make_shared<std::map<std::string, StaffPtr>>();
    std::vector<int64_t> refreshIds;
    std::set<int64_t> seen;
    auto firstText = [](const json& hit, const char* key) -> std::optional<std::string> {
        const auto it = hit.find(key);
        if (it == hit.end() || !it->is_array() || it->empty() || !it->front().is_string()) {
            return std::nullopt;
        }
        return it->front().get<std::string>();
    };
    for (const auto& hit : items ? *items : json::array()) {
        if (!hit.is_object()) {
            continue;
        }
        const int64_t imuid = staffjson::int64Value(hit, "imuid");
        if (imuid > 0 && seen.insert(imuid).second) {
            refreshIds.push_back(imuid);
        }
        if (imuid == ownId) {
            continue;
        }
        const auto rawName = staffjson::text(hit, "name");
        const auto name = rawName ? std::optional(StringHelper::removeHtml(*rawName)) : rawName;
        auto person = l.personForDisplay ? l.personForDisplay(imuid) : nullptr;
        if (!person) {
            person = std::make_shared<ZuBMPerson>();
            person->setUid(imuid);
        }
        if (isEmpty(person->userName())) {
            person->setUserName(name);
        }
        if (imuid <= 0) {
            continue;
        }
        person->setUid(imuid);
        auto staff = ZuBMStaff::initWithPerson(person);
        staff->setStaffZuAccountNumber(name);
        if (const auto realname = staffjson::text(hit, "realname")) {
            const auto stripped = StringHelper::removeHtml(*realname);
            staff->setStaffName(stripped);
            person->setStaffName(stripped);
        }
        staff->setStaffTelphone(firstText(hit, "completeTelNumber"));
        staff->setCorpId(staffjson::int64Value(hit, "corpid"));
        staff->setStaffDepartmentName(firstText(hit, "dept"));
        staff->setStaffEmail(staffjson::text(hit, "email"));
        staff->setStaffMobile(staffjson::text(hit, "mobile"));
        staff->setStaffSeatNo(staffjson::text(hit, "seatNumber"));
        staff->setStaffPicUrl(staffjson::text(hit, "picUrl"));
        result.staffs.push_back(staff);
        if (!isEmpty(name)) {
            (*byAccount)[*name] = staff;
        }
    }
    std::weak_ptr<StaffManager> weak = self();
    managerQueue()->async([weak, refreshIds, byAccount, keyword] {
        auto me = weak.lock();
        if (!me) {
            return;
        }
        guarded("parseSearchStaffReponse", [&] {
            const auto l = me->links();
            const auto persons = l.retrievePersons && !refreshIds.empty()
                                     ? l.retrievePersons(refreshIds)
                                     : std::vector<std::shared_ptr<ZuBMPerson>>{};
            for (const auto& person : persons) {
                if (!person) {
                    continue;
                }
                const auto it = byAccount->find(person->userName().value_or(""));
                if (it == byAccount->end()) {
                    continue;
                }
                it->second->setPerson(person);
                person->setStaffName(it->second->staffName());
                it->second->setIsValidStaff(true);
            }
            EventPort::fireEvent(me->onSearchStaffInfoCompelte(), me, std::any(keyword));
        });
    });
    return result;
}

}  // namespace quenda
