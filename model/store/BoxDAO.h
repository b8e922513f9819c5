#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/runtime/ChatTypes.h"
#include "model/runtime/Date.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// The fields of a notify-box row, as the group model saves a system message into the box and
// reads a box entry back.
struct BoxMessageRow {
    std::optional<std::string> uuid;
    uint32_t chatType = 0;  // 5 group verification, 6 friend verification
    int64_t s_basemsgid = 0;
    std::optional<Date> sendTime;
    int64_t addresseeUid = 0;  // the character the request or notice comes from
    std::optional<std::string> comment;
    std::optional<nlohmann::json> paramDict;
    int32_t boxStatus = 0;  // 0 waiting, 1 agreed, 2 refused, 3 processed, 4 full, 500 ignored
    uint32_t sysType = 0;
    int32_t readStatus = 0;  // 0 unread, 1 read
};

// The notify-box category of the porch (ZUBoxMessage). Rows with box status 500 (ignored)
// stay in the table but are left out of the box list and the unread count.
class BoxDAO {
  public:
    explicit BoxDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    static constexpr int32_t kIgnoredStatus = 500;

    // Replaces the row of the same UUID; the row is unread again.
    Result<void> saveBoxMessage(const BoxMessageRow& message);
    // Nothing without a connection; an empty record (no uuid) for a UUID that is not stored.
    std::optional<BoxMessageRow> queryBoxMessageById(const std::string& uuid);
    // Newest first; a limit above 0 keeps that many.
    std::vector<BoxMessageRow> queryBoxMessageChatType(ZUBMChatType chatType,
                                                       int32_t limitCount = 0);
    Result<void> updateMessageStatus(const std::string& uuid, int32_t status);
    int32_t queryBoxMessageUnreadCount(ZUBMChatType chatType);
    Result<void> setBoxMessageReadByChatType(ZUBMChatType chatType);
    Result<void> deleteBoxMessageByChatType(ZUBMChatType chatType);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
