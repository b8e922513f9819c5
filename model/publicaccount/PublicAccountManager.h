#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/entity/ZuBMPublicAccount.h"
#include "model/publicaccount/PublicAccountRecords.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/session/PassportRenewal.h"
#include "model/session/ZuCharacterSource.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {

class DispatchQueue;
class EventPort;
class ZUIMSClient;
class ZUIMSEvent;
class ZUIMSEventRequestObject;
class ZUIMSEventNotifyObject;
struct ZUIMSEventFields;
struct ZUIMSEventAppCenterObjects;
struct ZUIMSEventAppCenterReadAckObjects;
class ZUIMSPacket;
class ZuIMSGetPublicOfflineMsgResult;
class ZuBMMessage;
class ZuBMTeam;
class ZuBMUser;
class ZUBMEPServiceApp;
class PublicAccountProvider;
class PublicAccountSeviceAgent;

// Where the service-account messages fetched after the second login go: the message service's
// receive path (messages still unreceived elsewhere) and its synchronisation path.
// Each call answers `done` once, with whether the message is now stored.
class IPublicAccountMessageSink {
  public:
    using Done = std::function<void(bool stored)>;
    virtual ~IPublicAccountMessageSink() = default;
    virtual void receivedMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) = 0;
    virtual void syncMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) = 0;
};

// The per-user manager of service ("public") accounts and enterprise apps: the second login to
// the public-account server, the followed accounts and the organisation's service list, follow,
// unfollow and the message scheme (with one passport renewal after a 403), detail lookups, app
// status and read acknowledgements, and seven event ports.
class PublicAccountManager : public BaseManager, public IZuCharacterSource {
  public:
    using AccountResult = Completion<std::shared_ptr<ZuBMPublicAccount>>;
    using AppResult = Completion<std::shared_ptr<ZUBMEPServiceApp>>;
    using IdListResult = Completion<std::optional<std::vector<PublicAccountId>>>;
    using JsonListResult = Completion<std::optional<std::vector<JsonValuePtr>>>;
    // The answer of a detail batch loop: the records gathered, and the error that ended it.
    using DetailsResult = Completion<std::vector<JsonValuePtr>>;
    using Renewal = PassportRenewal;

    // What the manager needs of the session around it. Each is read at its use; a missing one
    // has a sound default: no client, no user and no store mean the work ends with an error
    // or does nothing; a missing passport renewal reports failure, so a 403 reaches the caller.
    struct Links {
        std::function<std::shared_ptr<ZUIMSClient>()> client;
        std::function<std::shared_ptr<ZuBMUser>()> currentUser;
        BaseDataProvider::PorchSource porch;
        // Renews the web passport (at most 16 times an hour); answers its error or nothing.
        Renewal renewPassport;
        // Refreshes the user's organisation information after the second login.
        Renewal refreshStaffInfo;
        // Starts the staff directory load once the organisation authorised the device.
        std::function<void()> loadStaffDirectory;
        // Asks whether the user is on the organisation's mail white list.
        std::function<void(Completion<std::optional<bool>>)> mailWhitelist;
        std::shared_ptr<IPublicAccountMessageSink> messageSink;
        // The session's entity services the accounts and apps are made with (their portraits,
        // the signed-in user).
        std::weak_ptr<IEntityServices> entityServices;
        // Marks the service-account chat read up to the stored message of that account and
        // server base id; answers the error, if any (nothing stored: the not-handled error).
        std::function<void(int64_t account, uint64_t sBaseMsgId, Completion<void>)>
            markPublicChatRead;
        // Asks the cloud-history search service for the user's search time limits.
        std::function<void()> searchLimitTime;
        // Asks for the organisation ids of the user's groups.
        std::function<void()> refreshCorpGroups;
        // Runs work once after a delay; null: the process's timers on the global queue.
        std::function<void(std::chrono::seconds, std::function<void()>)> scheduleAfter;
        // The enterprise home page, which the manager's three home-page operations forward to
        // unchanged: download (with or without one passport renewal; answers 0 on success and
        // nothing on failure), the address of the page to show, and dropping the preview page.
        // Null: no home page (nothing is downloaded, the address is empty).
        std::function<void(bool needRetry, std::function<void(int32_t)>)> downloadHomePage;
        std::function<std::string()> homePageUrl;
        std::function<void()> deletePreviewPage;
        // The server's log-upload command: who may send it, where logs may go, and the token
        // the upload is signed with. Nothing is uploaded until these are configured.
        int64_t logUploadSenderUid = 0;
        std::vector<std::string> logUploadHosts;
        std::string logUploadToken;
        // Performs an accepted upload (trace id, platform, start, end, destination, form
        // fields); null: the log's own upload.
        std::function<void(const std::string&, const std::string&, int64_t, int64_t,
                           const std::string&, const nlohmann::json&)>
            uploadLog;
        // Sets the log's output level for a number of hours; null: the log's own setting.
        std::function<void(int64_t level, const std::string& durationHours)> setLogLevel;
        // This computer's hardware address; null: the primary Ethernet address.
        std::function<std::string()> macAddress;
    };
    // The code of the "not handled" answer of the server-event handlers, which the entry points
    // treat as success.
    static constexpr int64_t kNotHandledCode = -1021;

    PublicAccountManager();
    ~PublicAccountManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    // Replaces the links (tests and the composition root); makes the ports when missing.
    void setLinks(Links links);
    Links links() const;

    void loadSession() override;
    void loadDelaySession() override;
    void clearSession() override;
    void saveToDB() override;

    // Ports, made with the manager (owner: the manager).
    std::shared_ptr<EventPort> onPubChanged() const { return ports_[0]; }
    std::shared_ptr<EventPort> onPubListLoad() const { return ports_[1]; }
    std::shared_ptr<EventPort> onAppChanged() const { return ports_[2]; }
    std::shared_ptr<EventPort> onStaffInfoRefreshed() const { return ports_[3]; }
    std::shared_ptr<EventPort> onAuth2Finish() const { return ports_[4]; }
    std::shared_ptr<EventPort> onCorpGroupInfoRefreshed() const { return ports_[5]; }
    std::shared_ptr<EventPort> onUpdateHomePage() const { return ports_[6]; }

    std::shared_ptr<PublicAccountProvider> dataProvider() const;
    PublicAccountSeviceAgent& serviceAgent() { return *serviceAgent_; }
    const std::shared_ptr<DispatchQueue>& publicAccountManagerQueue() const { return queue_; }
    std::optional<std::string> serviceListMd5() const;
    void setServiceListMd5(std::optional<std::string> md5);
    bool isCurrentUserInMailWhite() const { return isInMailWhitelist_.load(); }
    bool isRedPointDisplay() const { return isRedPointDisplay_.load(); }
    void setRedPointDisplay(bool shown) { isRedPointDisplay_ = shown; }
    // A bound on every wait of the synchronisation thread.
    void setWaitBound(std::chrono::milliseconds bound);

    // --- the enterprise home page (forwarded) ------------------------------------------------
    void downloadHomePageHtml(bool needRetry, std::function<void(int32_t)> suc);
    std::string getHomePageUrl() const;
    void deletePreviewPageHtml();

    // --- the second login and the lists ------------------------------------------------------
    void loginPublicAccountWithResult(Completion<void> result);
    void retrieveStaffInfo(const ErrorPtr& loginError);
    void loadPubList(bool withStatus);
    void retrieveAndCacheLatestPubIdList(bool cache, IdListResult callback);
    std::vector<std::shared_ptr<ZuBMPublicAccount>> cachedLatestPubList();
    std::vector<std::shared_ptr<ZuBMTeam>> cachedTeamList();
    std::optional<std::vector<PublicAccountId>> cachedLatestPubIdList() const;
    std::vector<std::string> cachedLatestAppIdList() const;
    void refreshPubIdList();
    void refreshAppIdList();

    // --- lookups, follow, unfollow, scheme ---------------------------------------------------
    std::shared_ptr<ZuBMPublicAccount> getCachedPubById(PublicAccountId uid) const;
    // The characters of messages from service accounts: cached only, so that a received
    // message never waits for the server.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMBaseCharacter> getCachedCharacterById(int64_t id,
                                                              ZUBMChatType chatType) override;
    bool isMyPub(PublicAccountId uid) const;
    void loadPubById(PublicAccountId uid, AccountResult callback);
    void getPubById(PublicAccountId uid, AccountResult callback);
    void addPubAccountByID(PublicAccountId uid, bool needRetry, AccountResult callback);
    void deleteubAccountByID(PublicAccountId uid, bool needRetry, AccountResult callback);
    void followPubAccountByAppId(const nlohmann::json& appId, AccountResult callback);
    void setPubAccountMessageSchemeByID(PublicAccountId uid, int32_t scheme,
                                        Completion<std::optional<int64_t>> result);
    void notifyPortraitUpdate(PublicAccountId uid);
    void recoverOrderValue(const std::shared_ptr<ZuBMPublicAccount>& account) const;

    // --- conversions --------------------------------------------------------------------------
    std::shared_ptr<ZuBMPublicAccount> transferToZuBMPublicAccount(
        const ZUPContactObjPtr& contact) const;
    std::shared_ptr<ZuBMPublicAccount> transferToPubObjWithDicObj(const nlohmann::json* dic) const;
    std::shared_ptr<ZUBMEPServiceApp> transferToAppObjWithDicObj(const nlohmann::json* dic) const;
    static std::optional<ZuBMMenuItems> getDynamicMenuItems(const nlohmann::json* list);
    static std::shared_ptr<const ZuBMMenuItem> convertMenuItemDic(const nlohmann::json& dic);
    static int32_t menuItemTypeByControlType(const std::optional<std::string>& control);
    static std::optional<ZuBMProfileItems> getDynamicProfileItems(const nlohmann::json* list);
    static std::shared_ptr<const ZuBMProfileItem> convertProfileItemDic(const nlohmann::json& dic);
    static int32_t profileItemTypeByControlType(const std::optional<std::string>& control);

    // --- service list synchronisation --------------------------------------------------------
    // Blocks the calling thread until the list and the detail batches are done (each wait
    // bounded); after a "krsid" 403 with needRetry it renews the passport and runs once more
    // from the renewal's answer.
    void retrieveAndCacheLatestServiceIdList(bool needRetry, IdListResult pubCallback,
                                             JsonListResult appCallback);
    // Both answer before they return.
    void getAccountsDetailWithArray(std::vector<nlohmann::json> entries, DetailsResult block);
    void getDetailAppWithArray(std::vector<nlohmann::json> entries, DetailsResult block);

    // --- single details, app status, read acknowledgements -------------------------------------
    void getPublicAccountDetailById(PublicAccountId uid, int64_t timestamp, bool needRetry,
                                    AccountResult block);
    void getDetailAppById(int64_t agentId, int64_t timestamp, bool needRetry, AppResult block);
    void getPublicAccountDetailFromCacheOrNetById(PublicAccountId uid, int64_t timestamp,
                                                  AccountResult block);
    std::shared_ptr<ZUBMEPServiceApp> getDetailAppFromCacheById(int64_t agentId,
                                                                int64_t corpId) const;
    void preAddNewPub(PublicAccountId uid);
    void getAppStatus(JsonListResult block);
    // Answers whether the server acknowledged the reads.
    void sendAppReadAck(const std::vector<JsonValuePtr>& acks, Completion<bool> result);

    // --- public message id and offline messages ----------------------------------------------
    Result<void> updatePublicMid(int64_t mid);
    int64_t getPublicMid();
    // Fetches the messages and events service accounts sent while the user was away, page by
    // page from the stored public message id + 1, and hands the messages to the message sink;
    // its event requests then run as live ones (`handleEventRequest`). The id rises, in mid
    // order, only past messages the sink stored. `callback` hears the end: nothing, or the
    // error that ended it.
    void getPublicOfflineMsg(Completion<void> callback);
    void loadPublicOfflineMsgFromMId(int64_t mid, Completion<void> callback);

    // --- server events (the "event" and "appcenter" namespaces) --------------------------------
    void event_request(const ZUIMSEventRequestObject& request);
    void event_notify(const ZUIMSEventNotifyObject& notice);
    void appcenter_notify(const ZUIMSEventAppCenterObjects& notice);
    void appcenter_read_ack_notify(const ZUIMSEventAppCenterReadAckObjects& notice);
    void handleEventRequest(const ZUIMSEventFields& event, Completion<void> done);
    void handleEventNotify(const ZUIMSEventFields& event, Completion<void> done);
    void handleMyPAccountEventNotify(const ZUIMSEventFields& event, Completion<void> done);
    void handleEeEventNotify(const ZUIMSEventFields& event, Completion<void> done);
    void handleMyAppEventNotify(const ZUIMSEventFields& event, Completion<void> done);
    void handleSysServerEvent(const ZUIMSEventFields& event);
    static std::string random();
    static ErrorPtr notHandledError();
    // Runs a server event of the "event" or "appcenter" namespace by its function; false when
    // it is not one of this manager's.
    bool handleServerEvent(const ZUIMSEvent& event);

    // --- app centre ------------------------------------------------------------------------------
    std::vector<std::shared_ptr<ZUBMEPServiceApp>> cachedLatestAppList();
    std::optional<std::string> getJsonFromAppCachData();
    std::optional<std::string> getJsonFromAppCachDataWithEvent(
        const std::optional<std::string>& event, int64_t corpId, int64_t agentId);
    std::optional<std::string> getJsonFromAppCachDataWithEvent(
        const std::optional<std::string>& event, int32_t tipCount, int64_t corpId, int64_t agentId);
    std::string getObjFromAppCachWithTipCount(int32_t tipCount, int64_t corpId, int64_t agentId);
    void deleteAppInCacheById(int64_t agentId, int64_t corpId);
    bool needUpdateTipEventByappId(int64_t agentId, int64_t corpId);
    bool isRedPoint();
    // Puts the app session cookie for the URL into the shared cookie store (the operator's IM
    // web hosts only) before the application opens it in the browser.
    void setOpenSafariCookie(const std::string& url);
    // Uploads the pending log archives 300 s from now.
    void afterLoginUploadLogZipFile();
    // The "zusign" value for an address; only the address is ever logged.
    std::string zuSignURLString(const std::optional<std::string>& url);
    // One hit of the local search over the cached accounts.
    struct ZuBMSmartPublicAccount {
        std::shared_ptr<ZuBMPublicAccount> publicAccount;
        std::string property;
        std::vector<int32_t> locations;
    };
    // The followed cached accounts whose name matches, best first; empty for an empty text.
    std::vector<ZuBMSmartPublicAccount> searchCachedPublicAccountByKeyword(const std::string& text);

    // --- click events --------------------------------------------------------------------------
    using EventResult = Completion<std::shared_ptr<ZUIMSPacket>>;
    void sendMenuEvent(const ZuBMMenuItem& item, PublicAccountId uid, EventResult result);
    void sendHrefEventWithLinkId(const std::optional<std::string>& linkId, PublicAccountId uid,
                                 EventResult result);

  private:
    struct State;
    void makePorts();
    void fire(const std::shared_ptr<EventPort>& port, const std::any& data);
    std::shared_ptr<ZuBMUser> user() const;
    void renewPassport(Completion<void> answer);
    // Renews the passport after a 403, then hands `caller` to `repeat`; when the renewal fails
    // the caller hears `firstError`, the 403 it would have heard. Exactly one of the two owns
    // the caller; a manager gone before the renewal's answer drops it ("lost").
    template <class R>
    void renewThenRepeat(Completion<R> caller, ErrorPtr firstError,
                         UniqueFunction<void(PublicAccountManager&, Completion<R>)> repeat);
    // Renews the passport and runs `next` with the renewal's error, if the manager still lives.
    void afterRenewal(UniqueFunction<void(PublicAccountManager&, ErrorPtr renewal)> next);
    std::chrono::milliseconds waitBound() const;
    // A follow's answer: an error is logged and called back; otherwise the account made of the
    // contact (absent when there is none) is cached and returned.
    std::shared_ptr<ZuBMPublicAccount> followedAccount(const ZUPContactObjPtr& contact,
                                                       const ErrorPtr& error,
                                                       AccountResult& callback);
    void scheduleAfter(std::chrono::seconds delay, std::function<void()> work);
    // Raises the stored public message id; a store that refuses it is logged.
    void recordPublicMid(int64_t mid);
    void processOfflinePage(const std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>& page,
                            Completion<void> callback);
    // One detail batch loop over `entries`, 20 at a time; `send` runs once a batch, twice after
    // a 403.
    template <class Response>
    void detailBatches(
        std::vector<nlohmann::json> entries, const char* retryDomain,
        const std::function<void(const nlohmann::json&, Completion<std::shared_ptr<Response>>)>&
            send,
        DetailsResult block);

    std::shared_ptr<DispatchQueue> queue_;
    std::unique_ptr<PublicAccountSeviceAgent> serviceAgent_;
    std::vector<std::shared_ptr<EventPort>> ports_;
    std::unique_ptr<State> state_;
    std::atomic<bool> isInMailWhitelist_{false};
    std::atomic<bool> isRedPointDisplay_{false};
};

template <class R>
void PublicAccountManager::renewThenRepeat(
    Completion<R> caller, ErrorPtr firstError,
    UniqueFunction<void(PublicAccountManager&, Completion<R>)> repeat) {
    afterRenewal([caller = std::move(caller), firstError = std::move(firstError),
                  repeat = std::move(repeat)](PublicAccountManager& self,
                                              ErrorPtr renewal) mutable {
        // Without a renewed passport the caller hears the first answer, once.
        if (renewal) {
            if (caller)
                caller.fail(std::move(firstError));
            return;
        }
        repeat(self, std::move(caller));
    });
}

}  // namespace quenda
