#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/publicaccount/PublicAccountRecords.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZUIMSClient;
class ZUIMSPacket;
class ZuIMSGetPublicOfflineMsgResult;
struct ZuIMSGetPublicOfflineMsgRequest;
struct ZuBMEventEvent;
struct ZuBMProfileItem;

// The one place where the public-account side reaches the network: the public-account HTTP
// module, the protocol client's event and query modules and the public-account login. The two
// paged loops block the calling thread until the whole list is in (each page's wait bounded
// by `pageTimeout`).
class PublicAccountSeviceAgent {
  public:
    // The error "type" of the service list's answers, carried in the error's description.
    static constexpr const char* kKrsidType = "krsid";
    static constexpr const char* kNoChangeType = "no change";
    static constexpr const char* kAgentErrorDomain = "PublicAccountSeviceAgent";

    using ClientSource = std::function<std::shared_ptr<ZUIMSClient>()>;

    PublicAccountSeviceAgent(ClientSource client, PublicAccountSession session);

    // The public-account module of the current protocol client, reading this agent's session;
    // with no client, a module of the agent's own on the same session.
    std::shared_ptr<ZUIMSPublicModule> module();
    void setPageTimeout(std::chrono::milliseconds timeout) { pageTimeout_ = timeout; }

    // Followed accounts, 20 a page until a short page: (every contact, the last page's error),
    // answered before the call returns.
    void batchQueryPublicAccountInfo(Completion<std::vector<ZUPContactObjPtr>> result);
    // The organisation's service list, 50 a page while the server answers 210: the entries
    // gathered and the latest checksum (also those of the pages before an error), and the error.
    struct ServiceList {
        std::vector<JsonValuePtr> accounts;
        std::vector<JsonValuePtr> apps;
        std::optional<std::string> md5;
    };
    using ServiceListResult = Completion<ServiceList>;
    void batchQueryServiceInfo(const std::optional<std::string>& md5, ServiceListResult result);

    void addPubAccountByID(int64_t uid, ZUIMSPublicModule::ContactResult result);
    void deletePubAccountByID(int64_t uid, ZUIMSPublicModule::ContactResult result);
    void followPubAccountByAppId(const nlohmann::json& appId,
                                 ZUIMSPublicModule::ContactResult result);
    // Scheme 1 unblocks (type 0); any other scheme blocks (type 1).
    void setPubAccountMessageSchemeByID(int64_t uid, int32_t scheme,
                                        ZUIMSPublicModule::StatusResult result);
    void getAccountDetailService(
        const nlohmann::json& body,
        Completion<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>> block);
    void getAppDetailService(
        const nlohmann::json& body,
        Completion<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>> block);

    // The second login over the client's public-account connection: no error for 1000006.
    void loginPublicAccountWithCookie(const std::string& cookie, Completion<void> result);

    void sendEventEventToPubAccount(int64_t uid, const ZuBMEventEvent& event,
                                    Completion<std::shared_ptr<ZUIMSPacket>> result);
    // Entries {"appid", "corpid", "last_read"}.
    void sendAppReadAck(const std::vector<JsonValuePtr>& acks,
                        Completion<std::shared_ptr<ZUIMSPacket>> result);
    // Entries {"appid", "corpid", "last_read", "last_update", "unread_count"} on code 200;
    // (nothing, nothing) for another code.
    void refreshAppStatus(Completion<std::optional<std::vector<JsonValuePtr>>> result);
    void loadPublicOfflineMsgWithParam(
        const ZuIMSGetPublicOfflineMsgRequest& param,
        Completion<std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>> callback);

    // The details of one account: (its contact, nothing), (nothing, nothing) when the reply
    // holds none, or (nothing, error).
    void queryPubInfo(int64_t uid, Completion<ZUPContactObjPtr> callback);
    // The details of many accounts, 15 a request, all sent at once: the block runs once per
    // group with the contacts gathered so far, or with that group's error. A plain function,
    // not a Completion, because it fires once per group.
    using DetailProgress =
        std::function<void(std::optional<std::vector<ZUPContactObjPtr>>, ErrorPtr)>;
    void refreshDetailPubAccounts(const std::vector<int64_t>& uids, DetailProgress result);
    void searchPublicAccountByKeyword(const std::string& keyword, uint64_t pageNum,
                                      uint64_t pageSize,
                                      Completion<std::optional<std::vector<ZUPContactObjPtr>>> result);
    void sendDynamicProfileEventToPubAccount(int64_t uid, const ZuBMProfileItem& item,
                                             Completion<void> result);

    // The items cut into groups of `unitCount` (one group, maybe empty, when they fit in one).
    template <class T>
    static std::vector<std::vector<T>> splitPubAccounts(const std::vector<T>& items,
                                                        size_t unitCount) {
        if (unitCount == 0 || items.size() <= unitCount)
            return {items};
        std::vector<std::vector<T>> groups;
        for (size_t i = 0; i < items.size(); i += unitCount) {
            groups.emplace_back(
                items.begin() + static_cast<std::ptrdiff_t>(i),
                items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + unitCount)));
        }
        return groups;
    }

  private:
    ClientSource client_;
    const PublicAccountSession session_;
    const std::shared_ptr<ZUIMSPublicModule> ownModule_;
    std::mutex moduleMutex_;
    std::weak_ptr<ZUIMSPublicModule> sessionGivenTo_;
    std::chrono::milliseconds pageTimeout_{std::chrono::seconds(120)};
};

}  // namespace quenda
