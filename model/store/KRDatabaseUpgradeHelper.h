#pragma once

#include <cstdint>
#include <vector>

#include "runtime/base/ChatTypes.h"
#include "model/store/OldMessage.h"
#include "model/store/ReceiveMessage.h"
#include "model/store/SendMessage.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Result.h"

namespace quenda {

class SqliteDatabase;

// Reads the previous generation's message tables page by page and writes their rows into the
// legacy single message table ZUMessage of the current database.
class KRDatabaseUpgradeHelper {
  public:
    KRDatabaseUpgradeHelper() = delete;

    // A page of a table, newest first: rows below `fromMessageId` (all rows for 0 or less), at
    // most `count`. The error when the table cannot be read (never a partial page).
    static Result<std::vector<SendMessage>> querySendingMessagesWithDBConn(SqliteDatabase& db,
                                                                           int64_t fromMessageId,
                                                                           int64_t count);
    static Result<std::vector<ReceiveMessage>> queryReceivingMessagesWithDBConn(
        SqliteDatabase& db, int64_t fromMessageId, int64_t count);
    // One-to-one rows ("message"); their chat type is 2.
    static Result<std::vector<OldMessage>> queryDoubleMessagesWithDBConn(SqliteDatabase& db,
                                                                         int64_t fromMessageId,
                                                                         int64_t count);
    // Group rows ("groupmessage"); their chat type is 3.
    static Result<std::vector<OldMessage>> queryGroupMessagesWithDBConn(SqliteDatabase& db,
                                                                        int64_t fromMessageId,
                                                                        int64_t count);

    // Queued sends are not carried over: writes nothing and succeeds.
    static Result<void> insertSendingMessage(const SendMessage& message, SqliteDatabase& db);
    // Stores the message as an incomplete (status 4) row of ZUMessage.
    static Result<void> insertReceivingMessage(const ReceiveMessage& message, int64_t userId,
                                               SqliteDatabase& db);
    // Stores a one-to-one (2) or group (3) row with the status its send and read state give.
    static Result<void> insertMessage(const OldMessage& message, int64_t userId,
                                      ZUBMChatType chatType, SqliteDatabase& db);
    // Inserts the record into ZUMessage; on success the record takes the new row id.
    static Result<void> addMessage(ZuBMDAOMessage& message, SqliteDatabase& db);

    // Old wire chat type to local chat type: person and group; anything else None.
    static ZUBMChatType getZuBMChatTypeByEChatType(EChatType eChatType);
    // sent_status 5 -> 3 (failed); otherwise 6 when read, 2 when not.
    static int32_t getMessageStatusBySentStatus(int32_t sentStatus, bool readOrNot);
};

}  // namespace quenda
