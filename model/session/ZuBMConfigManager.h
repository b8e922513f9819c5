#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// Configuration values that belong to one character (the signed-in user, a contact, a group) and
// the pending log-upload records, in the signed-in user's encrypted store. The per-user context
// makes it with its data-access porch; every call runs on the caller's thread (the porch
// serialises writes).
class ZuBMConfigManager : public ZuBMBaseManager {
  public:
    explicit ZuBMConfigManager(std::weak_ptr<ZuBMDbPorch> porch);

    // Writing replaces; the store's error (or the no-store error) when the row was not written.
    Result<void> updateConfigByCharId(int64_t characterId, ZuBMCharacterType type,
                                      const std::string& key, const std::string& value);
    // The stored value, or nothing when none is stored; the error when the store fails.
    Result<std::optional<std::string>> getConfigValueByCharId(int64_t characterId,
                                                              ZuBMCharacterType type,
                                                              const std::string& key);
    // The code of this device for the user (the sign-in's "pc_code"): made and kept on first
    // use; a new one at each call when the store cannot keep it.
    std::string deviceCode(int64_t userId);
    Result<void> updateLogFileByCharId(UserId userId, int64_t traceId, const std::string& filepath,
                                       const std::string& url, const std::string& detail);
    Result<void> deleteLogFileByTraceId(int64_t traceId);
    // Every record as {"uid", "traceId", "filepath", "url", "detail"}.
    Result<std::vector<nlohmann::json>> getLogFileValue();

  private:
    std::shared_ptr<ZuBMDbPorch> porch() const;

    std::weak_ptr<ZuBMDbPorch> porch_;
};

}  // namespace quenda
