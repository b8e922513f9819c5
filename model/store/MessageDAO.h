#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// One day of the history calendar.
struct ZuCalendarDataResult {
    uint8_t day = 0;
    uint32_t undeleted_count = 0;
    uint32_t deleted_count = 0;
};

// The message category of the porch: one table per chat ("ZUMessage_<chat type>_<opposite id>",
// made by its first write), the writes with their duplicate test and corrupt-table redirect,
// and every read of those tables and of the legacy single table ZUMessage. A view over the
// porch: cheap to make, holding no state of its own.
class MessageDAO {
  public:
    explicit MessageDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    static constexpr const char* kRecallBody = "<msg><text c=\"该消息已经撤销\"/></msg>";

    // --- tables ---------------------------------------------------------------------------
    std::string getMessageTableName(int64_t oppositeId, int32_t chatType) const;
    static std::string baseTableName(int64_t oppositeId, int32_t chatType);
    bool createTable(int64_t oppositeId, int32_t chatType, SqliteDatabase& db);
    std::string repairCorruptTable(int64_t oppositeId, int32_t chatType);

    // --- writes (all under the porch's write lock) ---------------------------------------------
    // Stores a message: true when a new row was inserted (its id goes into the record), false
    // for a duplicate, whose stored row's server ids are updated instead.
    Result<bool> addMessage(ZuBMDAOMessage& message, int32_t retryCount = 0);
    // Stores many messages on one connection in one transaction. The first error when any row
    // failed (duplicates are not failures).
    Result<void> addMessages(std::vector<ZuBMDAOMessage>& messages);
    // The duplicate test: true when the message is stored already (its row id goes into the
    // record).
    Result<bool> isDuplicateMessage(SqliteDatabase& db, ZuBMDAOMessage& message);
    double getPolicy23Time() const;
    std::optional<std::string> getUserConfigsPath() const;

    Result<void> updateMessageById(int64_t messageId, int64_t toId, int32_t chatType,
                                   const SqlChange& change);
    Result<void> update(SqliteDatabase& db, int64_t messageId, int64_t toId, int32_t chatType,
                        const SqlChange& change);
    Result<void> deleteMessagesByChatType(int32_t chatType, int64_t characterId,
                                          const std::vector<uint64_t>& sbasemsgids);
    Result<void> deleteMessageByChatType(int32_t chatType, int64_t characterId,
                                         uint64_t sbasemsgid);
    Result<void> updateAllMessageToDeleteFlag(int32_t chatType, int64_t characterId);
    Result<void> setMessageCancelByChatType(int32_t chatType, int64_t characterId,
                                            int64_t sbasemsgid, int64_t msgid2);
    void removeDownloadedResource(int32_t chatType, int64_t characterId, int64_t sbasemsgid,
                                  int64_t msgid2);
    // The legacy single table.
    Result<void> deleteMessageById(int64_t messageId);
    Result<void> clearAllMessage();
    Result<void> deleteAllMessageByChatType(int32_t chatType, int64_t characterId);

    // --- reads (no lock; never create a table) ---------------------------------------------------
    static ZuBMDAOMessage messageFromDatabaseResult(const SqliteResultSet& rs);
    Result<std::optional<ZuBMDAOMessage>> getMessageById(int64_t messageId, int64_t toId,
                                                         int32_t chatType);
    Result<std::optional<ZuBMDAOMessage>> getMessageByChatType(int32_t chatType,
                                                               int64_t characterId,
                                                               uint64_t sbaseMsgId,
                                                               bool containDelete = false);
    Result<std::optional<ZuBMDAOMessage>> getReadAckMessage(int64_t toId, int32_t chatType);
    Result<std::optional<ZuBMDAOMessage>> getLastMessageByChatType(int32_t chatType,
                                                                   int64_t characterId);
    Result<int64_t> getLocalMessageCountByChatType(int32_t chatType, int64_t characterId);
    Result<bool> isMessageDelete(int64_t sbasemsgid, int32_t chatType, int64_t chatId);
    // Nothing for the system chat type (1).
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageList(
        int32_t chatType, int64_t characterId, int64_t from, int64_t count, bool isASC);
    // A page next to base id B (0: from the newest or oldest end), widened so that every split
    // message in it is whole. dataDirect true: newer, ascending; false: older, descending.
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListByChatType(
        int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
        bool dataDirect, bool isClosed = false, bool isRetSysMsg = true, bool isCancel = false);
    // Older than B, newest first; a split message at the end of the page is completed.
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListBefore(
        int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count);
    Result<std::vector<ZuBMDAOMessage>> getMessagesInSameMsgid(int32_t chatType,
                                                               int64_t characterId,
                                                               uint64_t sbasemsgid,
                                                               uint64_t msgid2);
    // Searches the searchable text literally (no character of the text acts as a wildcard).
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListBySearchText(
        int32_t chatType, int64_t characterId, const std::string& searchText, int64_t count);
    Result<std::vector<ZuBMDAOMessage>> searchLocalMessageListByChatType(
        int32_t chatType, int64_t characterId, const std::string& searchText, int64_t startId,
        int64_t endId, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg,
        bool isCancel);
    Result<std::optional<std::vector<ZuCalendarDataResult>>> getCalendarData(int32_t chatType,
                                                                             int64_t characterId,
                                                                             uint64_t monthStamp);
    Result<std::vector<std::string>> getAllMessageTable();
    Result<std::vector<ZuBMDAOMessage>> getSendingMessageList();
    Result<std::vector<ZuBMDAOMessage>> getReceivingMessageList();
    Result<std::optional<ZuBMDAOMessage>> getMaxSMsgId2MessageByChatType(int32_t chatType,
                                                                         int64_t characterId);

    // "%", "_" and "\" of a text escaped for LIKE ... ESCAPE '\'.
    static std::string escapeLike(const std::string& text);

  private:
    Result<bool> addMessageOn(SqliteDatabase& db, ZuBMDAOMessage& message, bool& retry);
    int64_t oppositeIdOf(const ZuBMDAOMessage& message) const;
    Result<std::vector<ZuBMDAOMessage>> pageRead(int32_t chatType, int64_t characterId,
                                                 const std::string* searchText, int64_t lower,
                                                 int64_t upper, int64_t count, bool dataDirect,
                                                 bool isClosed, bool isRetSysMsg, bool isCancel);
    Result<std::vector<ZuBMDAOMessage>> readList(const std::string& sql, const SqlArgs& args,
                                                 bool logRows = false);
    Result<std::optional<ZuBMDAOMessage>> readOne(const std::string& sql, const SqlArgs& args);
    Result<void> write(const std::string& sql, const SqlArgs& args);

    ZuBMDbPorch& porch_;
};

}  // namespace quenda
