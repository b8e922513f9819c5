/*
 * Passes cloud-file record calls on to the database access objects of the current session. Each
 * method locks the weak porch and builds a temporary access object that serves that one call. When
 * the porch is gone, saves are skipped, flags come back false and queries give an empty value of
 * their return type.
 */
#include "model/media/CloudFileDataProvider.h"

#include <nlohmann/json.hpp>

#include "model/store/CacheDAO.h"
#include "model/store/CloudFileDAO.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

void CloudFileDataProvider::saveCloudFileBookmarkData(const std::string& requestId,
                                                      const std::string& localPath,
                                                      const std::string& fid,
                                                      const std::string& bookmark,
                                                      const std::optional<std::string>& cPath,
                                                      const nlohmann::json* data) {
    // The locked pointer keeps the porch alive until the temporary access object is done with it.
    // The outcome is discarded, so a caller cannot tell a failed save from a skipped one.
    if (auto porch = dbPorch()) {
        (void)CloudFileDAO(*porch).saveCloudFileBookmarkData(requestId, localPath, fid, bookmark,
                                                             cPath, data);
    }
}

nlohmann::json CloudFileDataProvider::queryCloudFileBookmarkData(const std::string& fid) {
    auto porch = dbPorch();
    // Without a porch the answer is an empty JSON object, not null, so callers can look up keys in
    // it either way.
    return porch ? CloudFileDAO(*porch).queryCloudFileBookmarkData(fid) : nlohmann::json::object();
}

std::optional<nlohmann::json> CloudFileDataProvider::queryCloudFileBookmarkDataByCPath(
    const std::string& cPath, const std::string& fileName) {
    auto porch = dbPorch();
    // Here absence is an empty optional, unlike the lookup by `fid`.
    return porch ? CloudFileDAO(*porch).queryCloudFileBookmarkDataByCPath(cPath, fileName)
                 : std::nullopt;
}

void CloudFileDataProvider::saveCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                             const std::string& localPath,
                                                             const std::string& bookmark,
                                                             const nlohmann::json* data) {
    if (auto porch = dbPorch()) {
        (void)CloudFileDAO(*porch).saveCloudFileBookmarkDataByCPath(cPath, localPath, bookmark,
                                                                    data);
    }
}

bool CloudFileDataProvider::updateCloudFileStatus(const std::string& fid, int32_t status) {
    auto porch = dbPorch();
    // The test of the porch comes first, so it is not dereferenced when null. False therefore
    // means either no session or a false answer from the access object.
    return porch && CloudFileDAO(*porch).updateCloudFileStatus(fid, status);
}

bool CloudFileDataProvider::deleteCloudFileBookmarkData(const std::string& fid) {
    auto porch = dbPorch();
    return porch && CloudFileDAO(*porch).deleteCloudFileBookmarkData(fid);
}

std::vector<nlohmann::json> CloudFileDataProvider::downloadsOfMessage(ChatKey chat,
                                                                      MessageId baseId) {
    auto porch = dbPorch();
    // No session looks the same to the caller as a message without downloads: an empty list.
    return porch ? CloudFileDAO(*porch).downloadsOfMessage(chat, baseId)
                 : std::vector<nlohmann::json>();
}

bool CloudFileDataProvider::deleteCloudFileBookmarkDataByCPath(const std::string& cPath) {
    auto porch = dbPorch();
    return porch && CloudFileDAO(*porch).deleteCloudFileBookmarkDataByCPath(cPath);
}

void CloudFileDataProvider::setVideoInfo(const std::string& requestId, int64_t reason) {
    // Video info goes through CacheDAO, not CloudFileDAO, but under the same porch rule.
    if (auto porch = dbPorch())
        CacheDAO(*porch).setVideoInfo(requestId, reason);
}

std::optional<nlohmann::json> CloudFileDataProvider::getVideoInfo(const std::string& requestId) {
    auto porch = dbPorch();
    return porch ? CacheDAO(*porch).getVideoInfo(requestId) : std::nullopt;
}

}  // namespace quenda
