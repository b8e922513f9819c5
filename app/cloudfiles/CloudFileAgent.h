#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/Date.h"
#include "runtime/http/HttpFields.h"
#include "runtime/execution/IExecutionControl.h"
#include "runtime/http/IHttpRequestModifier.h"
#include "runtime/http/URLRequest.h"

namespace quenda {
class ZUBMCookieHelper;
class ZuBMMessageContentCloud;
}  // namespace quenda

namespace quenda::app {

class CloudFileChat;
class ICloudFileChatLink;
struct CloudFileEnv;

// Where the cloud-file services are: the "app" section of the core configuration
// ("fileshare_service", "velm_service", "velm_download_service", "trask_host", "velm_app_id",
// "velm_cookie_domain"). Bases are https addresses without a closing slash; the object-storage
// host is a host name with an optional port. Anything else leaves the value empty, and the
// calls that need it fail cleanly.
struct CloudFileEndpoints {
    std::string fileShareBase;    // "https://host[:port][/path]"
    std::string velmBase;         // the storage host; the calls add "/rest/2.0/velm/"
    std::string velmDownloadBase; // the download host; the calls add "/"
    std::string traskHost;        // "host[:port]"
    int32_t velmAppId = 0;
    std::string velmCookieDomain; // ".example.org"

    static CloudFileEndpoints fromCoreConfig(const std::string& configText);
    // A host name (letters, digits, "-", ".") or an IPv4 address, with an optional ":port".
    static bool isValidHost(const std::string& host);
    // An object path: starts with exactly one "/", no CR, LF, NUL, blank or "#".
    static bool isValidObjectPath(const std::string& path);
};

// Every HTTP exchange of a cloud-file transfer with the file-share service, the object storage
// and the personal cloud storage: one request per call, sent synchronously under the caller's
// execution control, the answer returned parsed, or an exception thrown. Nothing is kept
// between calls. The session cookie, the server clock and the cookie helper come from links.
class CloudFileAgent {
  public:
    using Control = std::shared_ptr<IExecutionControl>;
    using Json = nlohmann::json;

    struct Links {
        CloudFileEndpoints endpoints;
        // The signed-in user's web passport ("passportKrsid"); empty before the sign-in.
        std::function<std::string()> passportKrsid;
        std::function<std::optional<Date>()> serverTime;
        std::function<std::shared_ptr<ZUBMCookieHelper>()> cookieHelper;
    };

    static constexpr const char* kBrowserUserAgent =
        "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
    static constexpr const char* kVelmFolder = "/apps/KorvaZu/";
    static constexpr uint64_t kRapidUploadMinimumSize = 262145;
    static constexpr uint64_t kSliceLength = 262144;

    explicit CloudFileAgent(Links links);
    const CloudFileEndpoints& endpoints() const { return links_.endpoints; }
    const Links& links() const { return links_; }

    // "KRSID=<passport>"
    std::string sessionCookie() const;
    // The object storage's default host (the configured one).
    const std::string& defaultTraskHost() const { return links_.endpoints.traskHost; }

    // File-share: groups and topics. Null answers come back as null.
    std::shared_ptr<Json> cloudFileGetQuota(int64_t id, const std::string& type,
                                            const Control& control) const;
    std::shared_ptr<Json> cloudFileUploadsign(int64_t id, const std::string& filePath,
                                              const std::string& md5, const std::string& type,
                                              const Control& control) const;
    std::shared_ptr<Json> cloudFileUploadSuccess(int64_t id, const std::string& fid,
                                                 const std::string& type,
                                                 const Control& control) const;
    std::shared_ptr<Json> cloudFileDownloadsign(int64_t id, const std::string& fid,
                                                const std::string& type,
                                                const Control& control) const;
    std::shared_ptr<Json> cloudFileInitMultiUpload(int64_t id, const std::string& filePath,
                                                   const std::string& md5,
                                                   const std::string& type,
                                                   const Control& control) const;
    std::shared_ptr<Json> cloudFileUploadPartSign(int64_t id, const std::string& fid,
                                                  const std::string& upId,
                                                  const std::string& bmd5, int64_t pageNumber,
                                                  const std::string& type,
                                                  const Control& control) const;
    std::shared_ptr<Json> cloudFileCompleteMultiPartUpload(int64_t id, const std::string& fid,
                                                           const std::string& upId,
                                                           const Json& parts,
                                                           const std::string& type,
                                                           const Control& control) const;
    std::shared_ptr<Json> cloudFileImageUpload(int64_t id, const std::string& filePath,
                                               const std::string& md5, const std::string& type,
                                               const Control& control) const;
    std::shared_ptr<Json> cloudFileImagePartUpload(int64_t id, const std::string& filePath,
                                                   const std::string& md5, const std::string& fid,
                                                   int32_t pageNum, int32_t finish,
                                                   const Bytes& partData,
                                                   const std::string& type,
                                                   const Control& control) const;

    // File-share: personal files under "/user/".
    std::shared_ptr<Json> cloudPersonFileUploadsignWithFile(const std::string& filePath,
                                                            const std::string& md5,
                                                            int32_t category,
                                                            const std::string& host,
                                                            const Control& control) const;
    std::shared_ptr<Json> cloudPersonBigFileUploadOpWithFileParams(const Json& params,
                                                                   const Control& control) const;
    std::shared_ptr<Json> getBigFileInt(const std::string& filePath, const std::string& md5,
                                        int32_t category, const std::string& host,
                                        const Control& control) const;
    std::shared_ptr<Json> getBigFilegetSginWithFid(const std::string& fid,
                                                   const std::string& uploadId,
                                                   const std::string& host,
                                                   const std::string& md5, int64_t pn,
                                                   const Control& control) const;
    std::shared_ptr<Json> traskPersonFileUploadNotifyWithFid(const std::string& fid,
                                                             const std::string& uploadId,
                                                             const Json* parts,
                                                             const Control& control) const;
    std::shared_ptr<Json> traskPersonFileUploadShareWithReceiver(int64_t receiver,
                                                                 const std::string& fid,
                                                                 const std::string& fname,
                                                                 int64_t fsize,
                                                                 const Control& control) const;
    std::shared_ptr<Json> traskPersonalCloudFileQueryWith(const Json& params,
                                                          const Control& control) const;
    std::shared_ptr<Json> personFileDownloadsign(int64_t sender, int64_t gid,
                                                 const std::string& fid,
                                                 const std::string& type,
                                                 const Control& control) const;
    std::shared_ptr<Json> personalTraskFileDownloadsign(int64_t sender, int64_t gid,
                                                        const std::string& fid,
                                                        const std::string& type,
                                                        const std::string& host,
                                                        const Control& control) const;

    // Object storage.
    std::string traskTimestamp() const;
    // The whole file, streamed from disk. An unreadable file raises "FileIOException".
    bool traskUploadFile(const std::string& objectPath, const std::string& filePath,
                         const std::string& bmd5, const std::string& auth,
                         const Control& control) const;
    bool traskPersonalUploadFile(const std::string& objectPath, const std::string& filePath,
                                 const std::string& bmd5, const std::string& auth,
                                 const std::string& host, const Control& control) const;
    // {"eTag", "partNumber"}; null when the control was cancelled before the send. An answer
    // without an ETag raises "ServerOperationException".
    std::shared_ptr<Json> traskUploadPartFile(const std::string& objectPath, const Bytes& data,
                                              const std::string& bmd5, int64_t partNumber,
                                              const std::string& uploadId,
                                              const std::string& auth,
                                              const Control& control) const;
    std::shared_ptr<Json> traskPersonalUploadPartFile(const std::string& objectPath,
                                                      const Bytes& data, const std::string& bmd5,
                                                      int64_t partNumber,
                                                      const std::string& uploadId,
                                                      const std::string& auth,
                                                      const std::string& host,
                                                      const Control& control) const;
    // The same part streamed from the file (`length` bytes from `offset`): the bytes on the
    // wire are those of the in-memory form, without holding the part a second time.
    std::shared_ptr<Json> traskUploadPartFileRange(const std::string& objectPath,
                                                   const std::string& filePath, uint64_t offset,
                                                   uint64_t length, const std::string& bmd5,
                                                   int64_t partNumber, const std::string& uploadId,
                                                   const std::string& auth, const std::string& host,
                                                   const Control& control) const;
    std::optional<std::string> traskDownloadFile(const std::string& objectPath,
                                                 const std::string& filePath,
                                                 const std::string& auth,
                                                 const Control& control) const;

    // Personal cloud storage.
    static std::string getCloudfileDir(const std::string& pathOrName);
    HttpRequestModifierList commonModifiers() const;
    std::optional<std::string> rapidUploadFile(const std::string& filePath,
                                               const Control& control) const;
    std::string uploadCloudFile(const std::string& filePath, const Control& control) const;
    std::string uploadCloudFileFragment(const std::string& filePath, uint64_t offset,
                                        uint64_t length, const Control& control) const;
    std::string mergeCloudFileWithFragments(const std::vector<std::string>& md5s,
                                            const std::string& fileName,
                                            const Control& control) const;
    std::shared_ptr<Json> velmCloudFileGetQuota(const Control& control) const;
    static void checkJSONResult(const std::shared_ptr<Json>& result, const std::string& service,
                                const Json& params);
    std::optional<std::string> downloadCloudFile(const std::string& remotePath, int64_t uid,
                                                 const std::string& userName,
                                                 const std::string& filePath,
                                                 const Control& control) const;

    // Sends the cloud-file message of a stored file into the chat and blocks until the chat
    // reports the outcome: a failed send (or none within env.messageSendWaitSeconds) raises
    // "ServerOperationException"; a sent one persists the content's status. Never on the thread
    // that delivers the send's callback.
    static void sendCloudFileMessage(const std::shared_ptr<ZuBMMessageContentCloud>& content,
                                     const std::shared_ptr<CloudFileChat>& chat,
                                     const CloudFileEnv& env);

    // The URL with the values of secret query keys ("zutoken", "sign", "uk") replaced by their
    // length, for logs.
    static std::string redactedUrl(const std::string& url);

  private:
    std::shared_ptr<Json> postFileShare(const std::string& url, const Json* body,
                                        const char* userAgent, bool jsonType, bool log,
                                        const Control& control) const;
    std::shared_ptr<Json> postMultipartPicture(const std::string& url, const std::string& fields,
                                               const std::string& boundary,
                                               const std::string& fileName,
                                               const Bytes& data, const Control& control) const;
    std::string traskUrl(const std::string& host, const std::string& objectPath) const;
    HeaderFields traskHeaders(const std::string& auth, const std::string* bmd5) const;
    std::shared_ptr<Json> putPart(const std::string& host, const std::string& objectPath,
                                  const Bytes* data, const URLRequest::BodyFile* file,
                                  const std::string& bmd5, int64_t partNumber,
                                  const std::string& uploadId, const std::string& auth,
                                  const Control& control) const;
    bool putFile(const std::string& host, const std::string& objectPath,
                 const std::string& filePath, const std::string& bmd5, const std::string& auth,
                 const Control& control) const;
    std::string velmUrl() const;

    Links links_;
};

}  // namespace quenda::app
