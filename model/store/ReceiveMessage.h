#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "model/store/OldMessageFields.h"

namespace quenda {

// A message of the previous generation's receive queue ("receive_message"): the queue fields
// and the fields of an old message row (without its id). Archived under keys equal to the field
// names; `readOrNot` is not archived.
struct ReceiveMessage : OldMessageFields {
    int64_t receiveId = 0;
    int32_t eChatType = 0;
    int64_t fromUid = 0;
    float waitTime = 0;

    nlohmann::json archive() const;
    static std::optional<ReceiveMessage> unarchive(const nlohmann::json& archive);
};

}  // namespace quenda
