#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// One row of ZUConfig: a text value of a character under a key.
struct ZuBMDAOConfig {
    int64_t characterId = 0;
    int32_t characterType = 0;
    std::string key;
    std::optional<std::string> value;
};

// The configuration category of the porch: ZUConfig, and the pending log uploads in
// ZuLogFileV2 (made by the first record stored).
class ConfigDAO {
  public:
    explicit ConfigDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // The statement that makes ZuLogFileV2.
    static constexpr const char* kLogFileTableSql =
        "CREATE TABLE IF NOT EXISTS ZuLogFileV2 (uid integer NOT NULL, traceId integer NOT NULL, "
        "detail text, filepath text, url text, primary key(uid,traceId))";

    // Replaces the value of the same character and key; no value stores NULL.
    Result<void> updateConfigByCharId(int64_t characterId, ZuBMCharacterType type,
                                      const std::string& key,
                                      const std::optional<std::string>& value);
    // The value; nothing when no row holds the key or its value is NULL.
    Result<std::optional<std::string>> getConfigValueByCharId(int64_t characterId,
                                                              ZuBMCharacterType type,
                                                              const std::string& key);
    // Once any row holds the older key "ServiceListMd5", drops both service-list checksums for
    // every character.
    Result<void> checkZuConfig();

    Result<void> updateLogFileByCharId(int64_t uid, int64_t traceId,
                                       const std::optional<std::string>& filepath,
                                       const std::optional<std::string>& url,
                                       const std::optional<std::string>& detail);
    // Every row as {"uid", "traceId", "filepath", "url", "detail"} (a text key is absent when
    // its column is NULL); empty before the first record.
    Result<std::vector<nlohmann::json>> getLogFileValue();
    // The records of the trace id, for every user.
    Result<void> deleteLogFileValueTraceId(int64_t traceId);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
