#include "model/session/ZuBMConfigManager.h"

#include <nlohmann/json.hpp>

#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {
ErrorPtr noStore() {
    return makeError("ZuBMConfigManager", -1, "no signed-in user's store");
}
}  // namespace

ZuBMConfigManager::ZuBMConfigManager(std::weak_ptr<ZuBMDbPorch> porch)
    : ZuBMBaseManager("ZuBMConfigManager"), porch_(std::move(porch)) {}

std::shared_ptr<ZuBMDbPorch> ZuBMConfigManager::porch() const {
    return porch_.lock();
}

Result<void> ZuBMConfigManager::updateConfigByCharId(int64_t characterId, ZuBMCharacterType type,
                                                     const std::string& key,
                                                     const std::string& value) {
    auto store = porch();
    if (!store)
        return noStore();
    return ConfigDAO(*store).updateConfigByCharId(characterId, type, key, value);
}

Result<std::optional<std::string>> ZuBMConfigManager::getConfigValueByCharId(
    int64_t characterId, ZuBMCharacterType type, const std::string& key) {
    auto store = porch();
    if (!store)
        return noStore();
    return ConfigDAO(*store).getConfigValueByCharId(characterId, type, key);
}

Result<void> ZuBMConfigManager::updateLogFileByCharId(UserId userId, int64_t traceId,
                                                      const std::string& filepath,
                                                      const std::string& url,
                                                      const std::string& detail) {
    auto store = porch();
    if (!store)
        return noStore();
    return ConfigDAO(*store).updateLogFileByCharId(userId.value(), traceId, filepath, url, detail);
}

Result<void> ZuBMConfigManager::deleteLogFileByTraceId(int64_t traceId) {
    auto store = porch();
    if (!store)
        return noStore();
    return ConfigDAO(*store).deleteLogFileValueTraceId(traceId);
}

Result<std::vector<nlohmann::json>> ZuBMConfigManager::getLogFileValue() {
    auto store = porch();
    if (!store)
        return noStore();
    return ConfigDAO(*store).getLogFileValue();
}

}  // namespace quenda
