#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// The server's change stamps of the user's lists.
class ZUIMSTimestampResult : public ZUIMSResponseObject {
  public:
    std::optional<std::string> userQuery, friendGetTeam, friendGetBlock, friendGetFriend,
        groupGetList, sharedData, topicGetList;
};

// The module of the "timestamp" namespace. Every failure, a time-out included, reaches the
// caller as a result with ack code 0 and the parse-failure error.
class ZUIMSTimestampModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    void timestampUserWithResult(Completion<std::shared_ptr<ZUIMSTimestampResult>> result);
    // The result of a reply, or of no reply (a failure).
    static std::shared_ptr<ZUIMSTimestampResult> timestampResult(const ZUIMSPacket* reply);
};

}  // namespace quenda
