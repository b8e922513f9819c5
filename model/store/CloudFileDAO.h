#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Result.h"
#include "runtime/base/ChatKey.h"
#include "runtime/base/Ids.h"

namespace quenda {

class ZuBMDbPorch;

// The cloud-file category of the porch: where the local copy of a transferred cloud file lies,
// by file id (ZUCloudFile) and by remote folder and file name (ZUCloudFileList). Rows come back
// as JSON objects keyed by column name ("DATA" parsed, "STATUS" a number).
//
// A bookmark is the Base64 text of the local copy's path as the application last knew it; it
// resolves when something exists there, and the stored local path stands in when it does not.
class CloudFileDAO {
  public:
    explicit CloudFileDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    Result<void> saveCloudFileBookmarkData(const std::string& requestId,
                                           const std::string& localPath, const std::string& fid,
                                           const std::string& bookmark,
                                           const std::optional<std::string>& cPath,
                                           const nlohmann::json* data);
    // An empty object when the id is not stored.
    nlohmann::json queryCloudFileBookmarkData(const std::string& fid);
    Result<void> updateCloudFileStatus(const std::string& fid, int32_t status);
    Result<void> deleteCloudFileBookmarkData(const std::string& fid);
    // The records of what this client downloaded for one message of one chat (its base id,
    // chat type and chat id, as the download wrote them); a record of an upload never.
    std::vector<nlohmann::json> downloadsOfMessage(ChatKey chat, MessageId baseId);

    // The remote path is kept and compared in lower case; "fname" of the data names the file.
    Result<void> saveCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                  const std::string& localPath,
                                                  const std::string& bookmark,
                                                  const nlohmann::json* data);
    std::optional<std::vector<nlohmann::json>> queryCloudFilesByCPathInternal(
        const std::optional<std::string>& cPath, const std::optional<std::string>& fileName);
    // The first entry whose local copy still exists; the stale entries before it are removed.
    std::optional<nlohmann::json> queryCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                                    const std::string& fileName);
    Result<void> deleteCloudFileBookmarkDataByCPathInternal(const std::string& cPath,
                                                            const std::string& fileName,
                                                            const std::string& localPath);
    // Does nothing and answers false.
    bool deleteCloudFileBookmarkDataByCPath(const std::string& cPath);

    // Where the bookmark or, failing it, the local path of a row points; nothing when neither.
    static std::optional<std::string> resolveLocation(const nlohmann::json& row);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
