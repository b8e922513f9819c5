#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;
struct BoxMessageRow;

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
