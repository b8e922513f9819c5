// The app-centre documents and badge, and the manager's URL signature.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/PublicAccountSeviceAgent.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"
#include "model/session/ZUBMCookieHelper.h"
#include "platform/foundation/ParsedUrl.h"

namespace quenda {

namespace {

// The filter shared by the documents, the address lookup and the badge. A true result also
// guarantees that webUrl() holds a value, which getObjFromAppCachWithTipCount relies on when it
// dereferences it.
bool isShown(const std::shared_ptr<ZUBMEPServiceApp>& app) {
    if (!app)
        return false;
    const auto url = app->webUrl();
    return url && !url->empty();
}

// The local portrait of an organisation's app, or its logo; the logo for the others.
std::optional<std::string> imagePath(const std::shared_ptr<ZUBMEPServiceApp>& app) {
    if (app->corpId() != 0) {
        if (auto path = app->getPortraitImagePath(); path && !path->empty())
            return path;
    }
    auto logo = app->logo();
    if (logo && !logo->empty())
        return logo;
    return std::nullopt;
}

// pathFallback is used only when the app has neither a portrait nor a logo. Callers choose "null"
// or an empty text, so the "path" field is present either way.
nlohmann::json entryOf(const std::shared_ptr<ZUBMEPServiceApp>& app, int32_t tipCount,
                       const std::string& pathFallback) {
    return {{"appId", app->agentId()},    {"corpId", app->corpId()},
            {"type", app->appType()},     {"name", app->displayName().value_or("")},
            {"order", app->orderValue()}, {"path", imagePath(app).value_or(pathFallback)},
            {"tip_count", tipCount}};
}

}  // namespace

// Walks the provider's cache, drops apps flagged as not existing and sorts the rest by order
// value. As a side effect the stored list of app keys is brought up to date first.
std::vector<std::shared_ptr<ZUBMEPServiceApp>> PublicAccountManager::cachedLatestAppList() {
    refreshAppIdList();
    std::vector<std::shared_ptr<ZUBMEPServiceApp>> apps;
    auto provider = dataProvider();
    if (!provider)
        return apps;
    for (const auto& key : provider->appAccountCache().getDataIdList()) {
        const auto* text = std::get_if<std::string>(&key);
        auto app = text ? provider->getCachedAppByKey(*text) : nullptr;
        if (app && app->isExisting())
            apps.push_back(app);
    }
    // The sort is stable, so apps with equal order values keep their cache order: orders 2, 1, 2
    // become 1, 2, 2 with the two 2s in their former sequence.
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        return a->orderValue() < b->orderValue();
    });
    return apps;
}

std::optional<std::string> PublicAccountManager::getJsonFromAppCachData() {
    auto current = user();
    const bool authed = current && current->authed();
    const auto apps = cachedLatestAppList();
    // Organisation ids are 64-bit.
    const int64_t corpId = current ? current->corp_id() : 0;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& app : apps) {
        if (!isShown(app))
            continue;
        // Apps of organisation 0 are for everybody; the others need an authed user of the same
        // organisation. An authed user of organisation 7 gets apps of 0 and 7, but not those of 9.
        if (app->corpId() != 0 && !(authed && app->corpId() == corpId))
            continue;
        LogHelper::logWithLevelAndFormat(
            1, "app名称：%s， 加载app头像 path:%s,headPic:%s , pic_url: %s",
            app->displayName().value_or("").c_str(), imagePath(app).value_or("null").c_str(),
            app->headPic().value_or("").c_str(), app->pic_url().value_or("").c_str());
        list.push_back(entryOf(app, app->tipCount(), "null"));
    }
    // Callers get no value instead of an empty JSON array.
    if (list.empty())
        return std::nullopt;
    return list.dump();
}

std::optional<std::string> PublicAccountManager::getJsonFromAppCachDataWithEvent(
    const std::optional<std::string>& event, int64_t corpId, int64_t agentId) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& app : cachedLatestAppList()) {
        if (isShown(app) && app->corpId() == corpId && app->agentId() == agentId) {
            list.push_back(entryOf(app, app->tipCount(), "null"));
        }
    }
    if (list.empty())
        return std::nullopt;
    // With an event the result is an object whose single key is the event and whose value is the
    // array; without one it is the bare array.
    return event ? nlohmann::json{{*event, list}}.dump() : list.dump();
}

// Differs from the overload above in two ways: the tip count comes from the caller instead of the
// app, and a missing picture gives an empty path instead of "null".
std::optional<std::string> PublicAccountManager::getJsonFromAppCachDataWithEvent(
    const std::optional<std::string>& event, int32_t tipCount, int64_t corpId, int64_t agentId) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& app : cachedLatestAppList()) {
        if (isShown(app) && app->corpId() == corpId && app->agentId() == agentId) {
            list.push_back(entryOf(app, tipCount, ""));
        }
    }
    if (list.empty())
        return std::nullopt;
    return event ? nlohmann::json{{*event, list}}.dump() : list.dump();
}

// The tip count is ignored. The result is the web address of the first matching app in order-value
// sequence, or an empty text when none matches.
std::string PublicAccountManager::getObjFromAppCachWithTipCount(int32_t, int64_t corpId,
                                                                int64_t agentId) {
    for (const auto& app : cachedLatestAppList()) {
        if (isShown(app) && app->corpId() == corpId && app->agentId() == agentId) {
            return *app->webUrl();
        }
    }
    return {};
}

// The app stays in the cache and is only flagged; cachedLatestAppList and isRedPoint skip flagged
// apps.
void PublicAccountManager::deleteAppInCacheById(int64_t agentId, int64_t corpId) {
    if (auto app = getDetailAppFromCacheById(agentId, corpId))
        app->setIsExisting(false);
}

bool PublicAccountManager::needUpdateTipEventByappId(int64_t agentId, int64_t corpId) {
    auto app = getDetailAppFromCacheById(agentId, corpId);
    // Strictly earlier counts: read at 100 and updated at 120 gives true, while equal times give
    // false, as does an app that is not cached.
    return app && app->lastEventRead() < app->lastEventUpdate();
}

// Stops at the first app with a pending tip. A hit also sets isRedPointDisplay_, while a miss
// leaves that flag as it was.
bool PublicAccountManager::isRedPoint() {
    auto current = user();
    const bool authed = current && current->authed();
    auto provider = dataProvider();
    if (!provider)
        return false;
    for (const auto& key : provider->appAccountCache().getDataIdList()) {
        const auto* text = std::get_if<std::string>(&key);
        auto app = text ? provider->getCachedAppByKey(*text) : nullptr;
        if (!app || !app->isExisting())
            continue;
        // Without an authed user, only apps of organisation 0 can light the badge.
        if (!authed && app->corpId() != 0)
            continue;
        if (isShown(app) && app->tipCount() > 0) {
            isRedPointDisplay_ = true;
            return true;
        }
    }
    return false;
}

std::vector<PublicAccountManager::ZuBMSmartPublicAccount>
PublicAccountManager::searchCachedPublicAccountByKeyword(const std::string& text) {
    std::vector<ZuBMSmartPublicAccount> hits;
    auto provider = dataProvider();
    if (!provider)
        return hits;
    for (const auto& hit :
         SmartSearch::searchPublicAccount(provider->pubAccountCache().getValueList(), text)) {
        // The cast gives a null account if a hit is of another class, so the list can carry null
        // pointers.
        hits.push_back({std::dynamic_pointer_cast<ZuBMPublicAccount>(hit.searchObject),
                        hit.searchProperty, hit.searchedLocation});
    }
    return hits;
}

void PublicAccountManager::setOpenSafariCookie(const std::string& url) {
    if (auto helper = ZUBMCookieHelper::current())
        helper->buildAppCookiesWithUrl(url);
}

std::string PublicAccountManager::zuSignURLString(const std::optional<std::string>& url) {
    auto macSource = links().macAddress;
    const std::string mac =
        macSource ? macSource() : Environment::getMacAddress().value_or(std::string());
    // The address read here serves only this check: an empty one is logged and signing still goes
    // ahead.
    if (mac.empty()) {
        LogHelper::logWithLevelAndFormat(3, "deviceID is empty");
    }
    // The signed text names this device and the address may carry a session: only the host.
    LogHelper::logWithLevelAndFormat(1, "signing the address %s",
                                     url ? linkForLog(*url).c_str() : "(none)");
    return serviceAgent_->module()->zusignURLString(url);
}

}  // namespace quenda
