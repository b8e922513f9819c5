#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/runtime/Date.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMDbPorch;

// One row of ZUConversation.
struct ZuBMDAOConversation {
    int64_t conversationId = 0;  // 0: no row yet
    int32_t chatType = 0;        // 0 is refused on write
    int64_t charId = 0;
    int64_t unreadCount = 0;
    uint64_t orderValue = 0;
    int64_t messageId = 0;
    int64_t readmessageId = 0;
    bool deleteFlag = false;
    uint64_t s_msgid2 = 0;
    std::optional<Date> sendTime;
    nlohmann::json data = nlohmann::json::object();  // "isAtMe", "isTop", "topTimeStamp"
};

inline constexpr const char* kConversationChatTypeErrorDomain = "Conversation_ZUBMChatType_Unknow";

// The conversation category of the porch: the recent-conversation list in ZUConversation.
class ConversationDAO {
  public:
    explicit ConversationDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // Writes one record on the given connection (no lock); nothing on success, else the error.
    // A record without an id gets the new row's id.
    ErrorPtr updateConversation(ZuBMDAOConversation& conversation, SqliteDatabase& db);
    bool updateConversation(ZuBMDAOConversation& conversation, ErrorPtr* error = nullptr);
    // All records in one transaction. False for an empty list, or when any record failed (the
    // others are written), with the first error.
    bool updateConversations(std::vector<ZuBMDAOConversation>& conversations,
                             ErrorPtr* error = nullptr);
    bool updateConversationById(int64_t conversationId, const SqlChange& change,
                                ErrorPtr* error = nullptr);
    bool deleteFlagConversationById(int64_t conversationId, ErrorPtr* error = nullptr);
    bool clearFlagAllConversation(ErrorPtr* error = nullptr);
    std::optional<ZuBMDAOConversation> getConversationByCharId(int64_t charId, int32_t chatType,
                                                               ErrorPtr* error = nullptr);
    // Visible conversations first, each group newest first.
    std::vector<ZuBMDAOConversation> getAllConversations(ErrorPtr* error = nullptr);
    static ZuBMDAOConversation conversationFromDatabaseResult(const SqliteResultSet& rs);

  private:
    bool write(const std::string& sql, const SqlArgs& args, ErrorPtr* error);
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
