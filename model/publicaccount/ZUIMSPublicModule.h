#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/protocol/ZUIMSMoudle.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZUIMSClient;
class ZuBMUser;
class URLRequest;
class ZUPListRequestObj;
class ZUPListResultObj;
class ZUPContactObj;
class ZUPSearchRequestObj;
class ZUPSearchObj;
class ZUPProfileRequestObj;
class ZUIMSEnterpriseServiceListParameters;
class ZUIMSEnterpriseServiceListResponse;
class ZUIMSPublicAccountDetailsResponse;
class ZUIMSEPServiceAppDetailsResponse;

// What a public-account request needs of the signed-in session: the web session token for the
// cookie, and the parts of the "zusign" signature. Read on the calling thread at every request.
struct PublicAccountSession {
    std::function<std::optional<std::string>()> passportKrsid;
    std::function<std::optional<std::string>()> deviceMd5;
    // The protocol client's server time in seconds since 1970.
    std::function<double()> serverSeconds;
    // Encrypts with the session key of the public-account connection (destination type 1); the
    // empty result when there is no such key yet.
    std::function<std::vector<uint8_t>(const std::string& plain)> encrypt;
    // Null: the machine's primary Ethernet address.
    std::function<std::string()> macAddress;

    // Reads the client and the user given by `currentUser` at every request.
    static PublicAccountSession from(std::weak_ptr<ZUIMSClient> client,
                                     std::function<std::shared_ptr<ZuBMUser>()> currentUser);
};

// One queued POST of the public-account module: its request, and once it has ended the HTTP
// status of the reply (0 when none came) and the failure, if any.
class PublicRequestOperation {
  public:
    explicit PublicRequestOperation(std::shared_ptr<const URLRequest> request)
        : request_(std::move(request)) {}
    const std::shared_ptr<const URLRequest>& request() const { return request_; }
    int64_t statusCode() const;
    void setStatusCode(int64_t status);
    void cancel();
    bool isCancelled() const;

  private:
    std::shared_ptr<const URLRequest> request_;
    mutable std::mutex mutex_;
    int64_t statusCode_ = 0;
    bool cancelled_ = false;
};
using PublicRequestOperationPtr = std::shared_ptr<PublicRequestOperation>;

// What one POST ended with: its operation (for the HTTP status) and the decoded reply (a JSON
// null for an empty body). A reply dropped unanswered carries neither.
struct PublicReply {
    PublicRequestOperationPtr operation;
    std::shared_ptr<const nlohmann::json> body;
};

// The module of the public-account and enterprise-app service: JSON POSTs over HTTPS with the
// web session cookie and the signed "zusign" header, one request at a time in queue order,
// completions on the global concurrent queue. Every protocol client makes one with itself and
// files it under "public_account" (it answers no notices).
class ZUIMSPublicModule : public ZUIMSMoudle {
  public:
    static constexpr const char* kNamespace = "public_account";
    // Failure domain of replies the module does not accept (status, content type, body).
    static constexpr const char* kResponseErrorDomain = "PublicAccountResponse";
    static constexpr int64_t kBadStatusCode = -1011;
    static constexpr int64_t kBadContentTypeCode = -1016;
    static constexpr int64_t kBadBodyCode = 3840;
    // The service root shared by both bases until configured otherwise.
    static constexpr const char* kDefaultServiceRoot = "https://pa.quenda.im/";

    // A module of no client, working with that session.
    explicit ZUIMSPublicModule(PublicAccountSession session);
    // The client's module: server time and signature key of the client; no cookie and no
    // device digest until the signed-in side sets its session.
    explicit ZUIMSPublicModule(std::weak_ptr<ZUIMSClient> client);
    // The module the client filed under kNamespace; null when it has none.
    static std::shared_ptr<ZUIMSPublicModule> of(const ZUIMSClient& client);

    // Replaces what requests read of the signed-in session (read at every request).
    void setSession(PublicAccountSession session);

    // The service root ("https://host/"); the bases are "client_service/" and "gecs/" under it.
    static void setServiceRoot(std::string root);
    static std::string queryHttpUrl(const std::string& path);
    static std::string queryInfoHttpUrl(const std::string& path);

    // The "zusign" value for an address (or none), and the plain text it encrypts.
    std::string zusignURLString(const std::optional<std::string>& url) const;
    static std::string zusignPlainText(const std::optional<std::string>& url,
                                       const std::string& mac, const std::string& deviceMd5,
                                       double seconds);

    // Builds, signs and queues one POST; `parameters` null: no body. `answer` hears the reply,
    // or the failure with the operation (its status), on the global queue.
    PublicRequestOperationPtr postUnForm(const nlohmann::json* parameters,
                                         const std::string& urlStr, Completion<PublicReply> answer);
    void cancel(const PublicRequestOperationPtr& operation) { operation->cancel(); }

    // The calls. An empty completion is allowed: the answer is then not reported.
    using ListResult = Completion<std::shared_ptr<ZUPListResultObj>>;
    using ContactResult = Completion<std::shared_ptr<ZUPContactObj>>;
    using StatusResult = Completion<std::optional<int64_t>>;
    using PlainResult = Completion<void>;

    PublicRequestOperationPtr publicGetListWithObj(const ZUPListRequestObj& obj, ListResult result);
    PublicRequestOperationPtr publicBatchGetDetailWithParas(const std::vector<int64_t>& puids,
                                                            ListResult result);
    // care true: follow (the contact of the reply); false: unfollow (nothing on success).
    PublicRequestOperationPtr publicAccountAddWithId(int64_t puid, bool care, ContactResult result);
    PublicRequestOperationPtr publicAccountFollowWithAppId(const nlohmann::json& appId,
                                                           ContactResult result);
    PublicRequestOperationPtr publicAccountBlockSetWithId(int64_t puid, int32_t type,
                                                          StatusResult result);
    PublicRequestOperationPtr publicAccountSearchWithObj(
        const ZUPSearchRequestObj& obj,
        Completion<std::shared_ptr<ZUPSearchObj>> result);
    PublicRequestOperationPtr publicSendProfileEventWithObj(const ZUPProfileRequestObj& obj,
                                                            PlainResult result);
    // The organisation's binding status ("eeauth/bindStatus", no body).
    PublicRequestOperationPtr bindStatusresult(PlainResult result);
    PublicRequestOperationPtr getServiceListWithObj(
        const ZUIMSEnterpriseServiceListParameters& obj,
        Completion<std::shared_ptr<ZUIMSEnterpriseServiceListResponse>> result);
    void getPublicAccountsDetailWithParameters(
        const nlohmann::json& parameters,
        Completion<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>> result);
    void getServiceAppsDetailWithParameters(
        const nlohmann::json& parameters,
        Completion<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>> result);

  private:
    PublicAccountSession session() const;

    mutable std::mutex sessionMutex_;
    PublicAccountSession session_;
};

}  // namespace quenda
