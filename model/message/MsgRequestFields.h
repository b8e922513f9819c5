#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"

namespace quenda {

// The result of a security verification that a temporary message to a stranger carries.
struct SecurityVerification {
    std::string url;
    uint64_t time = 0;
    std::string period;
    std::string code;
    friend bool operator==(const SecurityVerification&, const SecurityVerification&) = default;
};

// What one "msg_request" packet carries for one message part: the fields of the protocol
// client's request object, which builds its packet from them.
struct MsgRequestFields {
    EChatType chatType = EChatType::None;  // the addressee's wire chat type
    int64_t toUID = 0;
    uint64_t time = 0;  // send time, milliseconds since 1970
    uint64_t baseMsgID = 0;
    uint64_t msgID = 0;
    int64_t subID = 0;
    int64_t nextSubID = 0;
    std::string body;  // the XML body, without characters XML does not allow
    std::vector<UserId> atUids;
    // Only on a temporary message to a stranger.
    std::optional<SecurityVerification> verification;
    friend bool operator==(const MsgRequestFields&, const MsgRequestFields&) = default;
};

// The server's answer to one "msg_request".
struct MsgRequestAck {
    int32_t code = 0;  // 200: accepted
    uint64_t s_basemsgid = 0;
    uint64_t s_msgid = 0;
    uint64_t s_msgid2 = 0;
};

// What a "msg_notify" or "msg_sync" packet brings of one message part.
struct MsgNotifyFields {
    EChatType type = EChatType::None;
    int64_t from = 0;
    int64_t to = 0;
    uint64_t time = 0;  // milliseconds since 1970
    int64_t subid = 0;
    int64_t nextsubid = 0;
    uint64_t basemsgid = 0;
    uint64_t msgid = 0;
    uint64_t s_basemsgid = 0;
    uint64_t s_msgid = 0;
    uint64_t s_msgid2 = 0;
    int64_t mid = 0;
    int64_t unreceived = 0;
    bool isCancel = false;
    std::string body;
};

}  // namespace quenda
