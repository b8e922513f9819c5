/*
 * Holds public accounts and enterprise apps in two memory caches, and keeps the highest public
 * message id and the MD5 of the service list in the config store. Loading turns character rows
 * into cached objects and saving writes a snapshot of each cache back; the lookups and membership
 * tests read the caches alone, so they find nothing until something has been loaded or cached.
 * Database work begins by asking for the porch and is skipped when there is none. The message id
 * also has a copy in memory, guarded by midMutex_, which spares a write for ids that are not
 * higher.
 */
#include "model/publicaccount/PublicAccountProvider.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPublicAccount.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

// These names are the keys of values already stored; under a changed name the earlier values would
// no longer be found.
constexpr const char* kPublicMidKey = "PublicMid";
constexpr const char* kServiceListMd5Key = "ZuServiceListMd5";

// Text that does not start with a number, or holds one beyond the int64 range, gives nullopt,
// which the callers turn into 0.
std::optional<int64_t> parseInt64(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        return static_cast<int64_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

PublicAccountProvider::PublicAccountProvider(std::weak_ptr<IEntityServices> bizFacadeImp,
                                             PorchSource porchSource)
    : BaseDataProvider(std::move(porchSource)),
      bizFacadeImp_(std::move(bizFacadeImp)),
      pubAccountCache_(std::make_shared<DictionaryCache<ZuBMPublicAccount>>()),
      appAccountCache_(std::make_shared<DictionaryCache<ZUBMEPServiceApp>>()) {}

void PublicAccountProvider::loadFromDB() {
    loadPubFromDB();
    loadAppFromDB();
}

void PublicAccountProvider::saveToDB() {
    savePubToDB();
    saveAppToDB();
}

// Failures are logged and not reported to the caller; the cache then stays as it was.
void PublicAccountProvider::loadPubFromDB() {
    auto porch = dbPorch();
    if (!porch)
        return;
    auto rows = CharacterDAO(*porch).getAllCharactersWithType(ZuBMCharacterType::PublicAccount);
    if (!rows.ok()) {
        LogHelper::logError(*rows.error());
        return;
    }
    for (const auto& row : rows.value()) {
        auto account = std::make_shared<ZuBMPublicAccount>(bizFacadeImp_);
        account->updateWithDAOCharacter(row);
        // Rows of accounts that are not marked as existing stay out of the cache, so
        // getCachedPubById does not return them after a load.
        if (account->isExisting()) {
            cachePubAccount(account);
        }
    }
}

void PublicAccountProvider::loadAppFromDB() {
    auto porch = dbPorch();
    if (!porch)
        return;
    auto rows = CharacterDAO(*porch).getAllCharactersWithType(ZuBMCharacterType::EnterpriseApp);
    // The check comes before the built-in apps are added, so a failed read leaves the app cache
    // untouched.
    if (!rows.ok()) {
        LogHelper::logError(*rows.error());
        return;
    }
    // The two built-in apps need no stored row. They go in ahead of the rows under the keys of
    // agents 1 and 2 with corp id 0, so a row with the same key is cached after them.
    cacheAppAccount(addToDoApp());
    cacheAppAccount(addFileHelperApp());
    for (const auto& row : rows.value()) {
        auto app = std::make_shared<ZUBMEPServiceApp>(bizFacadeImp_);
        app->updateWithDAOCharacter(row);
        cacheAppAccount(app);
    }
}

void PublicAccountProvider::savePubToDB() {
    auto porch = dbPorch();
    if (!porch)
        return;
    std::vector<ZuBMDAOCharacter> rows;
    for (const auto& [key, account] : pubAccountCache_->snapshot()) {
        if (account)
            rows.push_back(account->toDAOCharacter());
    }
    // An empty cache writes nothing, so saving before a load leaves the stored rows alone.
    if (rows.empty())
        return;
    if (auto done = CharacterDAO(*porch).updateCharacters(rows); !done.ok()) {
        LogHelper::logError(*done.error());
    }
}

void PublicAccountProvider::saveAppToDB() {
    auto porch = dbPorch();
    if (!porch)
        return;
    std::vector<ZuBMDAOCharacter> rows;
    // The built-in apps sit in this cache too, so they are saved along with the others.
    for (const auto& [key, app] : appAccountCache_->snapshot()) {
        if (app)
            rows.push_back(app->toDAOCharacter());
    }
    if (rows.empty())
        return;
    if (auto done = CharacterDAO(*porch).updateCharacters(rows); !done.ok()) {
        LogHelper::logError(*done.error());
    }
}

// Raises the stored id and never writes one that is not above the known maximum. With 40 known, 38
// returns without a write and 45 is stored as "45". A null result means either a successful write
// or nothing done, and an error comes only from the write. The lock spans the comparison and the
// write, so two threads cannot store their ids in the wrong order.
ErrorPtr PublicAccountProvider::updatePublicMid(int64_t mid, int64_t userId) {
    if (mid <= 0)
        return nullptr;
    std::lock_guard lock(midMutex_);
    // The stored id is read before the first write, so a new provider never lowers it.
    if (!maxMidKnown_) {
        auto porch = dbPorch();
        if (porch) {
            auto stored = ConfigDAO(*porch).getConfigValueByCharId(userId, ZuBMCharacterType::User,
                                                                   kPublicMidKey);
            if (stored.ok() && stored.value()) {
                maxMid_ = static_cast<uint64_t>(parseInt64(*stored.value()).value_or(0));
            }
            // A successful read without a value also counts as known, with the maximum as it
            // stands. After a failed read the flag stays false and the next call reads again.
            maxMidKnown_ = stored.ok();
        }
    }
    // The id is positive here, so the cast to unsigned keeps its value.
    if (maxMid_ >= static_cast<uint64_t>(mid))
        return nullptr;
    maxMid_ = static_cast<uint64_t>(mid);
    auto porch = dbPorch();
    if (!porch)
        return nullptr;
    auto done = ConfigDAO(*porch).updateConfigByCharId(userId, ZuBMCharacterType::User,
                                                       kPublicMidKey, std::to_string(mid));
    LogHelper::logWithLevelAndFormat(1, "当前服务号mid : %lld", static_cast<long long>(mid));
    return done.ok() ? nullptr : done.error();
}

// Reads the store each time and resets the maximum in memory to what it finds, even if that is
// lower, so later updates are compared with this user's stored id. A missing or unreadable value
// gives 0. Without a porch the memory copy is left alone.
int64_t PublicAccountProvider::getPublicMidWithUserId(int64_t userId) {
    std::lock_guard lock(midMutex_);
    auto porch = dbPorch();
    if (!porch)
        return 0;
    auto stored =
        ConfigDAO(*porch).getConfigValueByCharId(userId, ZuBMCharacterType::User, kPublicMidKey);
    int64_t mid = 0;
    if (stored.ok() && stored.value()) {
        mid = parseInt64(*stored.value()).value_or(0);
    }
    maxMid_ = static_cast<uint64_t>(mid);
    maxMidKnown_ = stored.ok();
    return mid;
}

// Null covers three cases alike: no database, a failed read and no stored value. The entry is
// filed under the current user's id with the EnterpriseApp type, whereas the public message id
// uses the User type.
std::optional<std::string> PublicAccountProvider::getServiceListMd5() {
    auto porch = dbPorch();
    if (!porch)
        return std::nullopt;
    ConfigDAO config(*porch);
    (void)config.checkZuConfig();
    auto stored = config.getConfigValueByCharId(currentUserId(), ZuBMCharacterType::EnterpriseApp,
                                                kServiceListMd5Key);
    return stored.ok() ? stored.value() : std::nullopt;
}

// Must use the same id, type and key as getServiceListMd5, or the saved value is not found again.
// The outcome of the write is not reported.
void PublicAccountProvider::saveServiceListMd5(const std::optional<std::string>& md5) {
    auto porch = dbPorch();
    if (!porch)
        return;
    (void)ConfigDAO(*porch).updateConfigByCharId(currentUserId(), ZuBMCharacterType::EnterpriseApp,
                                                 kServiceListMd5Key, md5);
}

// The uid is read at this moment to form the key, so it has to be set before the account is
// cached.
void PublicAccountProvider::cachePubAccount(const std::shared_ptr<ZuBMPublicAccount>& account) {
    if (account)
        pubAccountCache_->cacheData(account, account->uid());
}

std::shared_ptr<ZuBMPublicAccount> PublicAccountProvider::getCachedPubById(int64_t uid) const {
    return pubAccountCache_->getDataById(uid);
}

// Being cached is not enough: the account must also be marked as existing. An unknown id gives
// false.
bool PublicAccountProvider::isPubMemberByPubId(int64_t uid) const {
    auto account = pubAccountCache_->getDataById(uid);
    return account && account->isExisting();
}

// A placeholder with both ids set to the same value. It is not put in the cache, so a later lookup
// of this uid does not find it unless the caller caches it.
std::shared_ptr<ZuBMPublicAccount> PublicAccountProvider::createDummyPub(int64_t uid) {
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(uid);
    account->setPubId(uid);
    return account;
}

// Agent id and corp id together form the key, so both must be set first. Entries made here are
// meant for the lookup that takes both ids.
void PublicAccountProvider::cacheAppAccount(const std::shared_ptr<ZUBMEPServiceApp>& app) {
    if (app)
        appAccountCache_->cacheValue(app, ZUBMEPServiceApp::appKey(app->agentId(), app->corpId()));
}

std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::getCachedAppById(int64_t agentId,
                                                                          int64_t corpId) const {
    return appAccountCache_->getValueByKey(ZUBMEPServiceApp::appKey(agentId, corpId));
}

// Expects a key built by ZUBMEPServiceApp::appKey, the form cacheAppAccount stores under.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::getCachedAppByKey(
    const std::string& key) const {
    return appAccountCache_->getValueByKey(key);
}

bool PublicAccountProvider::isAppMemberById(int64_t agentId, int64_t corpId) const {
    auto app = getCachedAppById(agentId, corpId);
    return app && app->isExisting();
}

// Uses the same cache as cacheAppAccount but keys by agent id alone; pair it with the lookups that
// take only an agent id. Without the corp id, apps of two corps with the same agent id share one
// key.
void PublicAccountProvider::cacheAppAccount2(const std::shared_ptr<ZUBMEPServiceApp>& app) {
    if (app)
        appAccountCache_->cacheData(app, app->agentId());
}

std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::getCachedAppById(int64_t agentId) const {
    return appAccountCache_->getDataById(agentId);
}

bool PublicAccountProvider::isAppMemberById(int64_t agentId) const {
    auto app = getCachedAppById(agentId);
    return app && app->isExisting();
}

// Sets no corp id, and like createDummyPub leaves caching to the caller.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::createDummyApp(int64_t agentId) {
    auto app = std::make_shared<ZUBMEPServiceApp>();
    app->setUid(agentId);
    app->setAgentId(agentId);
    return app;
}

namespace {

// Fills in what the built-in apps share and takes the rest as arguments. The name serves as both
// display name and app name, and the agent id also as app agent id.
void fillBuiltIn(ZUBMEPServiceApp& app, int64_t uid, int64_t agentId, const std::string& name,
                 const std::string& logo, const std::string& picUrl, int64_t order,
                 const std::string& webUrl, int64_t lastUpdate) {
    app.setStatusType(1);
    app.setPubId(0);
    app.setCorpId(0);
    app.setUid(uid);
    app.setAgentId(agentId);
    app.setAppAgentId(agentId);
    app.setAppType(1);
    app.setType(ZuBMCharacterType::EnterpriseApp);
    app.setDisplayName(name);
    app.setAppName(name);
    app.setAppDescription(std::string());
    app.setLogo(logo);
    app.setPic_url(picUrl);
    // Derived from the picture address, so a new address also changes the head picture value.
    app.setHeadPic(StringHelper::md5(picUrl));
    app.setOrderValue(order);
    app.setMobileUrl(std::string());
    app.setWebUrl(webUrl);
    app.setFrameType(1);
    app.setFrameVer(1);
    app.setFrameUrl(std::string());
    app.setFunc(std::string());
    app.setLastUpdateTime(lastUpdate);
    app.setMInstallType(1);
    app.setMInstallVer(1);
    app.setJsPermission(1);
    // Without this mark isAppMemberById would answer false for a built-in app even when it is
    // cached.
    app.setIsExisting(true);
    app.setRelation(2);
}

}  // namespace

// One image path serves as logo and as picture. The last update time lies 1 below the int64
// maximum, 100 above that of the file helper, so the to-do app counts as the newer of the two.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::addToDoApp() const {
    auto app = std::make_shared<ZUBMEPServiceApp>(bizFacadeImp_);
    const std::string logo = "./todo_appcenter.png";
    fillBuiltIn(*app, 1, 1, "待办", logo, logo, 1, kToDoUrl,
                std::numeric_limits<int64_t>::max() - 1);
    return app;
}

// Here uid and agent id differ: the app is looked up by agent id 2, while the uid 2248282820
// exceeds a signed 32-bit integer and needs the int64 parameter.
std::shared_ptr<ZUBMEPServiceApp> PublicAccountProvider::addFileHelperApp() const {
    auto app = std::make_shared<ZUBMEPServiceApp>(bizFacadeImp_);
    // "korva://message/?id=文件互传助手" with the name percent-encoded.
    fillBuiltIn(*app, 2248282820, 2, "文件互传助手", "./fileHelperImage.png", kFileHelperPictureUrl,
                2, "korva://message/?id=%E6%96%87%E4%BB%B6%E4%BA%92%E4%BC%A0%E5%8A%A9%E6%89%8B",
                std::numeric_limits<int64_t>::max() - 101);
    // Set here and not in fillBuiltIn, because the to-do app does not get this count.
    app->setTipCount(1);
    return app;
}

}  // namespace quenda
