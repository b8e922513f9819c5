#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/caches/DictionaryCache.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Error.h"

namespace quenda {

class IEntityServices;
class ZuBMPublicAccount;
class ZUBMEPServiceApp;

// The signed-in user's public accounts (by uid) and enterprise apps (by "<agentId>_<corpId>"),
// their character rows in the user's store, the highest public message id ("PublicMid") and the
// service list's checksum ("ZuServiceListMd5"), and the two built-in apps every user has.
// A deleted account or app stays cached with `isExisting` false and is stored so.
class PublicAccountProvider : public BaseDataProvider {
  public:
    PublicAccountProvider(std::weak_ptr<IEntityServices> bizFacadeImp, PorchSource porchSource);

    DictionaryCache<ZuBMPublicAccount>& pubAccountCache() { return *pubAccountCache_; }
    DictionaryCache<ZUBMEPServiceApp>& appAccountCache() { return *appAccountCache_; }

    int64_t currentUserId() const { return currentUserId_.load(); }
    void setCurrentUserId(int64_t uid) { currentUserId_ = uid; }

    void loadFromDB();
    void saveToDB();
    void loadPubFromDB();
    void loadAppFromDB();
    void savePubToDB();
    void saveAppToDB();

    // Raises the stored public message id; an id at or below the highest known (stored or
    // written before) changes nothing. The store's error, if any.
    ErrorPtr updatePublicMid(int64_t mid, int64_t userId);
    // The stored id, 0 when none.
    int64_t getPublicMidWithUserId(int64_t userId);
    std::optional<std::string> getServiceListMd5();
    void saveServiceListMd5(const std::optional<std::string>& md5);

    void cachePubAccount(const std::shared_ptr<ZuBMPublicAccount>& account);
    std::shared_ptr<ZuBMPublicAccount> getCachedPubById(int64_t uid) const;
    bool isPubMemberByPubId(int64_t uid) const;
    static std::shared_ptr<ZuBMPublicAccount> createDummyPub(int64_t uid);

    void cacheAppAccount(const std::shared_ptr<ZUBMEPServiceApp>& app);
    std::shared_ptr<ZUBMEPServiceApp> getCachedAppById(int64_t agentId, int64_t corpId) const;
    std::shared_ptr<ZUBMEPServiceApp> getCachedAppByKey(const std::string& key) const;
    bool isAppMemberById(int64_t agentId, int64_t corpId) const;

    // The single-key forms: apps under their agent id alone, beside the pair keys.
    void cacheAppAccount2(const std::shared_ptr<ZUBMEPServiceApp>& app);
    std::shared_ptr<ZUBMEPServiceApp> getCachedAppById(int64_t agentId) const;
    bool isAppMemberById(int64_t agentId) const;
    // A placeholder app of that agent id (its corp id stays 0); not cached.
    static std::shared_ptr<ZUBMEPServiceApp> createDummyApp(int64_t agentId);

    std::shared_ptr<ZUBMEPServiceApp> addToDoApp() const;
    std::shared_ptr<ZUBMEPServiceApp> addFileHelperApp() const;

    // The hosts of the built-in apps' addresses.
    static constexpr const char* kToDoUrl = "https://im.quenda.im/todo";
    static constexpr const char* kFileHelperPictureUrl =
        "http://static.quenda.im/xp/images/file_assist.png";

  private:
    std::weak_ptr<IEntityServices> bizFacadeImp_;
    std::shared_ptr<DictionaryCache<ZuBMPublicAccount>> pubAccountCache_;
    std::shared_ptr<DictionaryCache<ZUBMEPServiceApp>> appAccountCache_;
    std::atomic<int64_t> currentUserId_{0};
    std::mutex midMutex_;
    uint64_t maxMid_ = 0;
    bool maxMidKnown_ = false;
};

}  // namespace quenda
