#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Error.h"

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
    // Stores a message; true when a new row was inserted (its id goes into the record). A
    // duplicate answers false with no error and updates the stored row's server ids.
    bool addMessage(ZuBMDAOMessage& message, ErrorPtr* error = nullptr, int32_t retryCount = 0);
    // Stores many messages on one connection in one transaction. False when any row failed
    // (duplicates are not failures), with the first error.
    bool addMessages(std::vector<ZuBMDAOMessage>& messages, ErrorPtr* error = nullptr);
    // The duplicate test: true when the message is stored already (its row id goes into the
    // record). A failed test is an error (in `error`), not a duplicate.
    bool isDuplicateMessage(SqliteDatabase& db, ZuBMDAOMessage& message, ErrorPtr* error);
    double getPolicy23Time() const;
    std::optional<std::string> getUserConfigsPath() const;

    bool updateMessageById(int64_t messageId, int64_t toId, int32_t chatType,
                           const SqlChange& change, ErrorPtr* error = nullptr);
    bool update(SqliteDatabase& db, int64_t messageId, int64_t toId, int32_t chatType,
                const SqlChange& change, ErrorPtr* error = nullptr);
    bool deleteMessagesByChatType(int32_t chatType, int64_t characterId,
                                  const std::vector<uint64_t>& sbasemsgids,
                                  ErrorPtr* error = nullptr);
    bool deleteMessageByChatType(int32_t chatType, int64_t characterId, uint64_t sbasemsgid,
                                 ErrorPtr* error = nullptr);
    bool updateAllMessageToDeleteFlag(int32_t chatType, int64_t characterId,
                                      ErrorPtr* error = nullptr);
    void setMessageCancelByChatType(int32_t chatType, int64_t characterId, int64_t sbasemsgid,
                                    int64_t msgid2, ErrorPtr* error = nullptr);
    void removeDownloadedResource(int32_t chatType, int64_t characterId, int64_t sbasemsgid,
                                  int64_t msgid2);
    // The legacy single table.
    bool deleteMessageById(int64_t messageId, ErrorPtr* error = nullptr);
    bool clearAllMessage(ErrorPtr* error = nullptr);
    bool deleteAllMessageByChatType(int32_t chatType, int64_t characterId,
                                    ErrorPtr* error = nullptr);

    // --- reads (no lock; never create a table) ---------------------------------------------------
    static ZuBMDAOMessage messageFromDatabaseResult(const SqliteResultSet& rs);
    std::optional<ZuBMDAOMessage> getMessageById(int64_t messageId, int64_t toId, int32_t chatType,
                                                 ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOMessage> getMessageByChatType(int32_t chatType, int64_t characterId,
                                                       uint64_t sbaseMsgId,
                                                       bool containDelete = false,
                                                       ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOMessage> getReadAckMessage(int64_t toId, int32_t chatType,
                                                    ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOMessage> getLastMessageByChatType(int32_t chatType, int64_t characterId,
                                                           ErrorPtr* error = nullptr);
    int64_t getLocalMessageCountByChatType(int32_t chatType, int64_t characterId,
                                           ErrorPtr* error = nullptr);
    bool isMessageDelete(int64_t sbasemsgid, int32_t chatType, int64_t chatId,
                         ErrorPtr* error = nullptr);
    // Nothing for the system chat type (1).
    std::optional<std::vector<ZuBMDAOMessage>> getLocalMessageList(int32_t chatType,
                                                                   int64_t characterId,
                                                                   int64_t from, int64_t count,
                                                                   bool isASC,
                                                                   ErrorPtr* error = nullptr);
    // A page next to base id B (0: from the newest or oldest end), widened so that every split
    // message in it is whole. dataDirect true: newer, ascending; false: older, descending.
    std::optional<std::vector<ZuBMDAOMessage>> getLocalMessageListByChatType(
        int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
        bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel, ErrorPtr* error = nullptr);
    std::optional<std::vector<ZuBMDAOMessage>> getLocalMessageListByChatType(
        int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
        bool dataDirect, ErrorPtr* error = nullptr);
    // Older than B, newest first; a split message at the end of the page is completed.
    std::optional<std::vector<ZuBMDAOMessage>> getLocalMessageListBefore(int32_t chatType,
                                                                         int64_t characterId,
                                                                         uint64_t beforeSbaseMsgId,
                                                                         int64_t count,
                                                                         ErrorPtr* error = nullptr);
    std::vector<ZuBMDAOMessage> getMessagesInSameMsgid(int32_t chatType, int64_t characterId,
                                                       uint64_t sbasemsgid, uint64_t msgid2,
                                                       ErrorPtr* error = nullptr);
    // Searches the searchable text literally (no character of the text acts as a wildcard).
    std::optional<std::vector<ZuBMDAOMessage>> getLocalMessageListBySearchText(
        int32_t chatType, int64_t characterId, const std::string& searchText, int64_t count,
        ErrorPtr* error = nullptr);
    std::vector<ZuBMDAOMessage> searchLocalMessageListByChatType(
        int32_t chatType, int64_t characterId, const std::string& searchText, int64_t startId,
        int64_t endId, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg,
        bool isCancel, ErrorPtr* error = nullptr);
    std::optional<std::vector<ZuCalendarDataResult>> getCalendarData(int32_t chatType,
                                                                     int64_t characterId,
                                                                     uint64_t monthStamp,
                                                                     ErrorPtr* error = nullptr);
    std::vector<std::string> getAllMessageTable(ErrorPtr* error = nullptr);
    std::vector<ZuBMDAOMessage> getSendingMessageList(ErrorPtr* error = nullptr);
    std::vector<ZuBMDAOMessage> getReceivingMessageList(ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOMessage> getMaxSMsgId2MessageByChatType(int32_t chatType,
                                                                 int64_t characterId,
                                                                 ErrorPtr* error = nullptr);

    // "%", "_" and "\" of a text escaped for LIKE ... ESCAPE '\'.
    static std::string escapeLike(const std::string& text);

  private:
    bool addMessageOn(SqliteDatabase& db, ZuBMDAOMessage& message, ErrorPtr* error, bool& retry);
    int64_t oppositeIdOf(const ZuBMDAOMessage& message) const;
    std::optional<std::vector<ZuBMDAOMessage>> pageRead(int32_t chatType, int64_t characterId,
                                                        const std::string* searchText,
                                                        int64_t lower, int64_t upper, int64_t count,
                                                        bool dataDirect, bool isClosed,
                                                        bool isRetSysMsg, bool isCancel,
                                                        ErrorPtr* error);
    std::vector<ZuBMDAOMessage> readList(const std::string& sql, const SqlArgs& args,
                                         ErrorPtr* error, bool logRows = false);
    std::optional<ZuBMDAOMessage> readOne(const std::string& sql, const SqlArgs& args,
                                          ErrorPtr* error);
    bool write(const char* name, const std::string& sql, const SqlArgs& args, ErrorPtr* error);

    ZuBMDbPorch& porch_;
};

}  // namespace quenda
