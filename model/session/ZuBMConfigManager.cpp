/*
 * Passes per-character settings and log-upload records to a ConfigDAO built afresh for each call
 * over the porch. The calls first lock the weak porch link and answer the no-store error when the
 * porch is gone. The device code sits on top of the same read and write calls and turns their
 * failures into a fresh code instead of an error.
 */
#include "model/session/ZuBMConfigManager.h"

#include <nlohmann/json.hpp>

#include "model/store/ConfigDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "runtime/text/StringHelper.h"

namespace quenda {

namespace {
constexpr const char* kDeviceCodeKey = "device_UUID";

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
    // This shared pointer must outlive the DAO call: the DAO is given a plain reference, and the
    // manager itself holds the porch only weakly.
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

std::string ZuBMConfigManager::deviceCode(int64_t userId) {
    // A failed read, a missing row and an empty stored value are treated alike: each falls through
    // to a new code.
    if (auto stored = getConfigValueByCharId(userId, ZuBMCharacterType::User, kDeviceCodeKey)
                          .valueOr(std::nullopt);
        stored && !stored->empty()) {
        return *stored;
    }
    // The result of the write is dropped on purpose, so the caller gets a usable code even without
    // a store.
    const std::string code = StringHelper::generateGUID();
    (void)updateConfigByCharId(userId, ZuBMCharacterType::User, kDeviceCodeKey, code);
    return code;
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
