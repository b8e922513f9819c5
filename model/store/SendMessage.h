#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

// A send waiting in the previous generation's queue ("send_message"). Archived under the keys
// "msgId", "chatType", "toUid", "waitTime".
struct SendMessage {
    int64_t msgId = 0;
    int32_t chatType = 0;
    int64_t toUid = 0;
    float waitTime = 0;

    nlohmann::json archive() const;
    // Nothing when the archive is not an object; missing keys keep their zero values.
    static std::optional<SendMessage> unarchive(const nlohmann::json& archive);
};

}  // namespace quenda
