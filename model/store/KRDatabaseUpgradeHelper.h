#pragma once

#include <cstdint>
#include <vector>

#include "model/store/OldMessage.h"
#include "model/store/ReceiveMessage.h"
#include "model/store/SendMessage.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Error.h"

namespace quenda {

class SqliteDatabase;

// Reads the previous generation's message tables page by page and writes their rows into the
// legacy single message table ZUMessage of the current database.
class KRDatabaseUpgradeHelper {
  public:
    KRDatabaseUpgradeHelper() = delete;

    // A page of a table, newest first: rows below `fromMessageId` (all rows for 0 or less), at
    // most `count`. Empty, with the error, when the table cannot be read.
    static std::vector<SendMessage> querySendingMessagesWithDBConn(SqliteDatabase& db,
                                                                   int64_t fromMessageId,
                                                                   int64_t count,
                                                                   ErrorPtr* error = nullptr);
    static std::vector<ReceiveMessage> queryReceivingMessagesWithDBConn(SqliteDatabase& db,
                                                                        int64_t fromMessageId,
                                                                        int64_t count,
                                                                        ErrorPtr* error = nullptr);
    // One-to-one rows ("message"); their chat type is 2.
    static std::vector<OldMessage> queryDoubleMessagesWithDBConn(SqliteDatabase& db,
                                                                 int64_t fromMessageId,
                                                                 int64_t count,
                                                                 ErrorPtr* error = nullptr);
    // Group rows ("groupmessage"); their chat type is 3.
    static std::vector<OldMessage> queryGroupMessagesWithDBConn(SqliteDatabase& db,
                                                                int64_t fromMessageId,
                                                                int64_t count,
                                                                ErrorPtr* error = nullptr);

    // Queued sends are not carried over: writes nothing and answers true.
    static bool insertSendingMessage(const SendMessage& message, SqliteDatabase& db);
    // Stores the message as an incomplete (status 4) row of ZUMessage.
    static bool insertReceivingMessage(const ReceiveMessage& message, int64_t userId,
                                       SqliteDatabase& db, ErrorPtr* error = nullptr);
    // Stores a one-to-one (2) or group (3) row with the status its send and read state give.
    static bool insertMessage(const OldMessage& message, int64_t userId, int32_t chatType,
                              SqliteDatabase& db, ErrorPtr* error = nullptr);
    // Inserts the record into ZUMessage; on success the record takes the new row id.
    static bool addMessage(ZuBMDAOMessage& message, SqliteDatabase& db, ErrorPtr* error = nullptr);

    // Old wire chat type to local chat type: 1 -> 2 (person), 2 -> 3 (group), else 0.
    static int32_t getZuBMChatTypeByEChatType(int32_t eChatType);
    // sent_status 5 -> 3 (failed); otherwise 6 when read, 2 when not.
    static int32_t getMessageStatusBySentStatus(int32_t sentStatus, bool readOrNot);
};

}  // namespace quenda
