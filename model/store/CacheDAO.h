#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// The cache category of the porch (ZUCache): one JSON object per name space and key, gathering
// the facts of one voice clip (100) or video (101).
class CacheDAO {
  public:
    explicit CacheDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    static constexpr int64_t kVoiceNameId = 100;
    static constexpr int64_t kVideoNameId = 101;

    bool isVoiceUnread(const std::string& fileId);
    std::optional<nlohmann::json> getVoiceInfo(const std::string& fileId);
    void setVoiceUnRead(const std::string& fileId, bool isUnread);
    void setVoiceWords(const std::string& words, const std::string& fId, const std::string& fileId);
    // The stored object with "code" "200" when it holds words, otherwise nothing; read inside
    // the write lock. The store's error when the read fails or there is no connection.
    Result<std::optional<nlohmann::json>> getVoiceWordsByfileId(const std::string& fileId);
    void setVideoInfo(const std::string& requestId, int64_t reason);
    std::optional<nlohmann::json> getVideoInfo(const std::string& requestId);

  private:
    std::optional<nlohmann::json> readObject(int64_t nameId, const std::string& key);
    // Adds or replaces members of the stored object (a new row when none is stored).
    void mergeMembers(int64_t nameId, const std::string& key, const nlohmann::json& members,
                      const std::function<bool(const nlohmann::json&)>& unchanged = nullptr);

    ZuBMDbPorch& porch_;
};

}  // namespace quenda
