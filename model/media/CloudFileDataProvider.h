#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatKey.h"
#include "runtime/base/Ids.h"

namespace quenda {

class ZuBMDbPorch;

// A thin front of the cloud-file and cache categories for the cloud-file manager. It holds the
// signed-in user's porch weakly: once the session is gone every call does nothing.
class CloudFileDataProvider {
  public:
    explicit CloudFileDataProvider(std::weak_ptr<ZuBMDbPorch> porch) : porch_(std::move(porch)) {}

    std::shared_ptr<ZuBMDbPorch> dbPorch() const { return porch_.lock(); }

    void saveCloudFileBookmarkData(const std::string& requestId, const std::string& localPath,
                                   const std::string& fid, const std::string& bookmark,
                                   const std::optional<std::string>& cPath,
                                   const nlohmann::json* data);
    nlohmann::json queryCloudFileBookmarkData(const std::string& fid);
    std::optional<nlohmann::json> queryCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                                    const std::string& fileName);
    void saveCloudFileBookmarkDataByCPath(const std::string& cPath, const std::string& localPath,
                                          const std::string& bookmark, const nlohmann::json* data);
    bool updateCloudFileStatus(const std::string& fid, int32_t status);
    bool deleteCloudFileBookmarkData(const std::string& fid);
    // The records of the files this client downloaded for one message of one chat.
    std::vector<nlohmann::json> downloadsOfMessage(ChatKey chat, MessageId baseId);
    bool deleteCloudFileBookmarkDataByCPath(const std::string& cPath);
    void setVideoInfo(const std::string& requestId, int64_t reason);
    std::optional<nlohmann::json> getVideoInfo(const std::string& requestId);

  private:
    std::weak_ptr<ZuBMDbPorch> porch_;
};

}  // namespace quenda
