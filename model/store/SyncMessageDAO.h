#pragma once

#include <cstdint>
#include <optional>

#include "runtime/base/ChatTypes.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// One end marker of a synced stretch of a chat's history.
struct ZuBMDAOSyncMessage {
    int64_t s_msgid2 = 0;
    int64_t oppositeId = 0;
    int32_t chatType = 0;
    int64_t messageCTime = 0;
    int32_t messagePos = 0;  // 1 top (newest end), 2 bottom (oldest end)
};

// The sync-range category of the porch (ZUSyncMessage). A message is named by its server id
// when that is above 0, otherwise by its time; a message named by neither matches no marker.
class SyncMessageDAO {
  public:
    explicit SyncMessageDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    static constexpr int32_t kTop = 1;
    static constexpr int32_t kBottom = 2;

    Result<void> addSyncMessage(const ZuBMDAOSyncMessage& message);
    // Across all chats: the marker with the next greater / smaller server id.
    Result<std::optional<ZuBMDAOSyncMessage>> getFirstSyncMessageAfterId(int64_t s_msgid2);
    Result<std::optional<ZuBMDAOSyncMessage>> getFirstSyncMessageBeforeId(int64_t s_msgid2);
    // The markers of one message of the peer (of the position when above 0). An error,
    // deleting nothing, for a message named by neither id nor time.
    Result<void> deleteMessageById(int64_t messageId, int64_t msgTime, int64_t opposite,
                                   int32_t pos);
    // In one chat: every marker strictly between bottom and top, a bottom marker at top and a
    // top marker at bottom.
    Result<void> deleteMessagesBetweenId(int64_t topId, int64_t bottomId, int64_t opposite,
                                         ZUBMChatType chatType);
    // 0 when no marker holds the server id.
    Result<int64_t> getMessageTimeById(int64_t s_msgid2, int64_t opposite, ZUBMChatType chatType);
    // 0 when no marker names the message.
    Result<int32_t> getMessagePositionById(int64_t messageId, int64_t msgTime, int64_t opposite,
                                           ZUBMChatType chatType);
    Result<std::optional<ZuBMDAOSyncMessage>> getFirstOlderMessageById(int64_t messageId,
                                                                       int64_t msgTime,
                                                                       int32_t position,
                                                                       int64_t opposite,
                                                                       ZUBMChatType chatType);
    // Of the bottom markers newer than the message, the newest.
    Result<std::optional<ZuBMDAOSyncMessage>> getFirstNewerBottomMessageById(int64_t messageId,
                                                                             int64_t msgTime,
                                                                             int64_t opposite,
                                                                             ZUBMChatType chatType);

    static ZuBMDAOSyncMessage syncMessageFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
