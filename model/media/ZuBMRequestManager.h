#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ExecutionControl;
class EventPort;

// The error domain of the cloud-file gateway's answers, a child of the library's domain.
inline constexpr const char* kCloudGatewayErrorDomain = "org.quenda.core.cloudgateway";

// A cloud download as its canceller sees it: executing from its start until its result block
// has run.
class CloudDownloadOperation {
  public:
    bool isExecuting() const;
    // Waits at most `limit` for the download to stop; answers whether it still executes.
    bool waitWhileExecuting(std::chrono::milliseconds limit) const;
    void markFinished();

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable stopped_;
    bool executing_ = true;
};

// The plain HTTPS exchanges outside the messaging connection: the web passport's signed sign-in
// and sign-out, and the cloud-file gateway's download, copy and streaming address.
class ZuBMRequestManager : public std::enable_shared_from_this<ZuBMRequestManager> {
  public:
    using JsonResult = Completion<std::optional<nlohmann::json>>;
    using PathResult = Completion<std::optional<std::string>>;
    using Progress = std::function<void(const std::string& fid, float progress)>;

    struct Dependencies {
        // Base addresses ("https://host"); tests may point them at a local server.
        std::string passportBaseUrl;
        std::string gatewayBaseUrl;
        // The operator's web domain: its HTTPS hosts alone receive the session cookies.
        std::string operatorDomain;
        // The signed-in user's web session cookies ("KRSID=...; stoken=...") and token.
        std::function<std::string()> sessionCookies;
        std::function<std::string()> passportKrsid;
        // The passport sign key, 32 hexadecimal digits; never sent and never logged.
        std::string passportSignKey = "5b0c7e2d91a84f36c0d2e7b1946a3f58";
        // Time-outs in seconds: for connecting, and as the longest time without a byte moving.
        double passportTimeout = 20;
        double downloadTimeout = 20;
        double copyTimeout = 10;
        double streamingTimeout = 20;
    };

    static std::shared_ptr<ZuBMRequestManager> create(Dependencies dependencies);

    // The sign-in form, "sig" included, and its redacted text for the log.
    static std::map<std::string, std::string> passportSignInForm(
        const std::string& userName, const std::string& password, int32_t lidType,
        int64_t countryCode, const std::optional<std::string>& verifyCode,
        const std::optional<std::string>& vcodeStr, const std::string& signKey);
    static std::string joinStringFromDictionary(const std::map<std::string, std::string>& form);
    static std::string redactedForm(const std::map<std::string, std::string>& form);
    static std::string passportSignOutBody(const std::string& krsid, const std::string& signKey);
    // The zutoken of a streaming request for the web session token, valid two hours from `nowMs`.
    static std::string urlToken(const std::string& krsid, int64_t nowMs);

    void asyncloginWithUserName(const std::string& userName, const std::string& password,
                                int32_t lidType, int64_t countryCode,
                                const std::optional<std::string>& verifyCode,
                                const std::optional<std::string>& vcodeStr, JsonResult result);
    void logoutPassport(const std::string& krsid, JsonResult result);

    // Streams the file into `tempPath`, then moves it to `localPath`; called once with the path or
    // an error (a cancel gives the client's cancellation error and leaves no file).
    void downCloudFileFid(const std::string& fid, uint64_t uid, const std::string& korvaId,
                          const std::string& cPath, Progress progress, const std::string& localPath,
                          const std::string& tempPath, PathResult result);
    void transferCloudFileFrom(uint64_t uid, const std::string& korvaId, const std::string& fid,
                               const std::string& cPath, Completion<void> result);
    void videoCloudFilewithFrom(uint64_t uid, const std::string& korvaId, const std::string& cPath,
                                const std::string& videoType, const std::string& fid,
                                PathResult result);
    // Cancels the running download of the file and answers it; nothing when none runs. The
    // download then ends through its failure path with the client's cancellation error.
    std::shared_ptr<CloudDownloadOperation> cancelDownloadingCloudFile(const std::string& fid);

    // The error of a copy answer: none for success.
    static ErrorPtr copyAnswerError(const std::optional<nlohmann::json>& answer);

  private:
    explicit ZuBMRequestManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    std::string cloudUrl(const std::string& path, uint64_t uid, const std::string& korvaId,
                         const std::string& cPath) const;
    std::map<std::string, std::string> cookieHeader(const std::string& url) const;
    void postPassport(const std::string& path, std::string body, JsonResult result);

    struct Running {
        std::shared_ptr<int> owner;
        std::shared_ptr<EventPort> cancelPort;
        std::shared_ptr<CloudDownloadOperation> operation;
    };
    Dependencies deps_;
    std::mutex mutex_;
    std::map<std::string, Running> httpOperations_;
};

}  // namespace quenda
