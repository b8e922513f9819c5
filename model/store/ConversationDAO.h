#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;
struct ZuBMDAOConversation;

inline constexpr const char* kConversationChatTypeErrorDomain = "Conversation_ZUBMChatType_Unknow";

// The conversation category of the porch: the recent-conversation list in ZUConversation.
class ConversationDAO {
  public:
    explicit ConversationDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // Writes one record on the given connection (no lock). A record without an id gets the
    // new row's id.
    Result<void> updateConversation(ZuBMDAOConversation& conversation, SqliteDatabase& db);
    Result<void> updateConversation(ZuBMDAOConversation& conversation);
    // All records in one transaction. An error for an empty list, or the first error when any
    // record failed (the others are written).
    Result<void> updateConversations(std::vector<ZuBMDAOConversation>& conversations);
    Result<void> updateConversationById(int64_t conversationId, const SqlChange& change);
    Result<void> deleteFlagConversationById(int64_t conversationId);
    Result<void> clearFlagAllConversation();
    Result<std::optional<ZuBMDAOConversation>> getConversationByCharId(int64_t charId,
                                                                       ZUBMChatType chatType);
    // Visible conversations first, each group newest first.
    Result<std::vector<ZuBMDAOConversation>> getAllConversations();
    static ZuBMDAOConversation conversationFromDatabaseResult(const SqliteResultSet& rs);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
