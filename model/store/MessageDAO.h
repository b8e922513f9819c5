#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// Whether the store refused a write because it takes none now (a full disk, a failing device,
// a read-only file), as opposed to refusing the row itself or being busy for a moment.
bool storeRefusesWrites(const ErrorPtr& error);
// Whether the store refused a write for a reason that passes by itself (the file or a table
// held by another connection: busy, locked): the same write may succeed a moment later.
bool storeRefusalPasses(const ErrorPtr& error);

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
    std::string getMessageTableName(int64_t oppositeId, ZUBMChatType chatType) const;
    // The same, or an error for a negative id or chat type (no valid table name has a minus).
    Result<std::string> checkedTableName(int64_t oppositeId, ZUBMChatType chatType) const;
    static std::string baseTableName(int64_t oppositeId, ZUBMChatType chatType);
    // The statements that make a chat's table `name` (a name the store forms): the table, its
    // indexes, and last its trigger.
    static std::vector<std::string> chatTableStatements(const std::string& name);
    bool createTable(int64_t oppositeId, ZUBMChatType chatType, SqliteDatabase& db);
    std::string repairCorruptTable(int64_t oppositeId, ZUBMChatType chatType);

    // --- writes (all under the porch's write lock) ---------------------------------------------
    // Stores a message: true when a new row was inserted (its id goes into the record), false
    // for a duplicate, whose stored row's server ids are updated instead.
    Result<bool> addMessage(ZuBMDAOMessage& message, int32_t retryCount = 0);
    // Stores many messages on one connection in one transaction. The first error when any row
    // failed (duplicates are not failures). With `inserted`, it says row by row (1) which rows
    // were stored new, as opposed to duplicates and failures (0). With `rowErrors`, it says row
    // by row why a row failed on its own while the batch was written (null for the others); when
    // the batch could not be written at all, no row is stored and none has an error there.
    Result<void> addMessages(std::vector<ZuBMDAOMessage>& messages,
                             std::vector<char>* inserted = nullptr,
                             std::vector<ErrorPtr>* rowErrors = nullptr);
    // The duplicate test: true when the message is stored already (its row id goes into the
    // record).
    Result<bool> isDuplicateMessage(SqliteDatabase& db, ZuBMDAOMessage& message);
    double getPolicy23Time() const;
    std::optional<std::string> getUserConfigsPath() const;

    Result<void> updateMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                                   const SqlChange& change);
    Result<void> update(SqliteDatabase& db, int64_t messageId, int64_t toId, ZUBMChatType chatType,
                        const SqlChange& change);
    Result<void> deleteMessagesByChatType(ZUBMChatType chatType, int64_t characterId,
                                          const std::vector<MessageId>& sbasemsgids);
    Result<void> deleteMessageByChatType(ZUBMChatType chatType, int64_t characterId,
                                         MessageId sbasemsgid);
    Result<void> updateAllMessageToDeleteFlag(ZUBMChatType chatType, int64_t characterId);
    Result<void> setMessageCancelByChatType(ZUBMChatType chatType, int64_t characterId,
                                            MessageId sbasemsgid, ServerMessageId msgid2);
    void removeDownloadedResource(ZUBMChatType chatType, int64_t characterId, MessageId sbasemsgid,
                                  ServerMessageId msgid2);
    // The legacy single table.
    Result<void> deleteMessageById(int64_t messageId);
    Result<void> clearAllMessage();
    Result<void> deleteAllMessageByChatType(ZUBMChatType chatType, int64_t characterId);

    // --- reads (no lock; never create a table) ---------------------------------------------------
    static ZuBMDAOMessage messageFromDatabaseResult(const SqliteResultSet& rs);
    Result<std::optional<ZuBMDAOMessage>> getMessageById(int64_t messageId, int64_t toId,
                                                         ZUBMChatType chatType);
    Result<std::optional<ZuBMDAOMessage>> getMessageByChatType(ZUBMChatType chatType,
                                                               int64_t characterId,
                                                               MessageId sbaseMsgId,
                                                               bool containDelete = false);
    Result<std::optional<ZuBMDAOMessage>> getReadAckMessage(int64_t toId, ZUBMChatType chatType);
    Result<std::optional<ZuBMDAOMessage>> getLastMessageByChatType(ZUBMChatType chatType,
                                                                   int64_t characterId);
    Result<int64_t> getLocalMessageCountByChatType(ZUBMChatType chatType, int64_t characterId);
    Result<bool> isMessageDelete(MessageId sbasemsgid, ZUBMChatType chatType, int64_t chatId);
    // Nothing for the system chat type (1).
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageList(
        ZUBMChatType chatType, int64_t characterId, int64_t from, int64_t count, bool isASC);
    // A page next to base id B (0: from the newest or oldest end), widened so that every split
    // message in it is whole. dataDirect true: newer, ascending; false: older, descending.
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListByChatType(
        ZUBMChatType chatType, int64_t characterId, MessageId beforeSbaseMsgId, int64_t count,
        bool dataDirect, bool isClosed = false, bool isRetSysMsg = true, bool isCancel = false);
    // Older than B, newest first; a split message at the end of the page is completed.
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListBefore(
        ZUBMChatType chatType, int64_t characterId, MessageId beforeSbaseMsgId, int64_t count);
    Result<std::vector<ZuBMDAOMessage>> getMessagesInSameMsgid(ZUBMChatType chatType,
                                                               int64_t characterId,
                                                               MessageId sbasemsgid,
                                                               ServerMessageId msgid2);
    // Searches the searchable text literally (no character of the text acts as a wildcard).
    Result<std::optional<std::vector<ZuBMDAOMessage>>> getLocalMessageListBySearchText(
        ZUBMChatType chatType, int64_t characterId, const std::string& searchText, int64_t count);
    Result<std::vector<ZuBMDAOMessage>> searchLocalMessageListByChatType(
        ZUBMChatType chatType, int64_t characterId, const std::string& searchText, int64_t startId,
        int64_t endId, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg,
        bool isCancel);
    // What the search over chats reads of one matching row.
    struct TextHit {
        uint64_t s_basemsgid = 0;
        int64_t from = 0;
        std::string msgText;
        std::string messageBody;
    };
    // The chat's messages whose searchable text holds the text literally, within the base ids
    // [startId, endId] (a bound of 0 or less is open), newest first; deleted, system, recalled
    // and still-receiving rows left out. Reads only the four columns of a hit.
    Result<std::vector<TextHit>> searchMessageTexts(ZUBMChatType chatType, int64_t characterId,
                                                    const std::string& searchText,
                                                    int64_t startId, int64_t endId);
    // The same search over several chats at once through the search index, one list of hits per
    // chat in the order given, each the very rows searchMessageTexts answers (the index only
    // finds the candidates; the chat tables decide, with the same filters and LIKE). Rows the
    // index does not hold yet are read from their tables; the search writes nothing.
    Result<std::vector<std::vector<TextHit>>> searchMessageTextsIndexed(
        const std::vector<std::pair<ZUBMChatType, int64_t>>& chats, const std::string& searchText,
        int64_t startId, int64_t endId);
    // The same, each chat's hits handed to `each` as soon as they are read, in the order given;
    // the first error stops it.
    Result<void> searchMessageTextsIndexed(
        const std::vector<std::pair<ZUBMChatType, int64_t>>& chats, const std::string& searchText,
        int64_t startId, int64_t endId,
        const std::function<void(size_t chat, std::vector<TextHit> hits)>& each);
    // The end of a calendar month as the calendar reads it: the first day of the month after the
    // one holding `monthStamp`, at local midnight, in seconds since 1970.
    static int64_t calendarMonthEnd(uint64_t monthStamp);
    Result<std::optional<std::vector<ZuCalendarDataResult>>> getCalendarData(ZUBMChatType chatType,
                                                                             int64_t characterId,
                                                                             uint64_t monthStamp);
    Result<std::vector<std::string>> getAllMessageTable();
    Result<std::vector<ZuBMDAOMessage>> getSendingMessageList();
    Result<std::vector<ZuBMDAOMessage>> getReceivingMessageList();
    Result<std::optional<ZuBMDAOMessage>> getMaxSMsgId2MessageByChatType(ZUBMChatType chatType,
                                                                         int64_t characterId);

    // "%", "_" and "\" of a text escaped for LIKE ... ESCAPE '\'.
    static std::string escapeLike(const std::string& text);

  private:
    // The chat table's rows a text search answers, narrowed by `rows` (an SQL condition on the
    // table's own columns, or empty).
    Result<std::vector<TextHit>> searchTextRows(const std::string& table,
                                                const std::string& searchText, int64_t startId,
                                                int64_t endId, const std::string& rows);
    struct SummaryDates;
    // `why` (when given) hears the error of the statement or commit that failed.
    bool createTableNamed(const std::string& name, SqliteDatabase& db, ErrorPtr* why = nullptr);
    Result<bool> isDuplicateIn(SqliteDatabase& db, ZuBMDAOMessage& message,
                               const std::string& table);
    // `knownTable`: the message's table as checkedTableName named it just before (a batch
    // names each of its chats once); without it the name is worked out here.
    Result<bool> addMessageOn(SqliteDatabase& db, ZuBMDAOMessage& message, bool& retry, bool logRow,
                              bool duplicateTest = true, SummaryDates* summaryDates = nullptr,
                              const std::string* knownTable = nullptr);
    // `tables`: each message's table name, empty where it has none.
    std::vector<char> rowsNeedingDuplicateTest(SqliteDatabase& db,
                                               const std::vector<ZuBMDAOMessage>& messages,
                                               const std::vector<std::string>& tables);
    int64_t oppositeIdOf(const ZuBMDAOMessage& message) const;
    Result<std::vector<ZuBMDAOMessage>> pageRead(ZUBMChatType chatType, int64_t characterId,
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
