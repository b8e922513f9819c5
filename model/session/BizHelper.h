#pragma once

#include "model/runtime/ChatTypes.h"

namespace quenda {

// The type conversions the session layer offers its callers under their usual names; the
// tables themselves live with the entities (ChatTypeCodes). A code outside a table gives None.
class BizHelper {
  public:
    BizHelper() = delete;

    static ZUBMChatType getChatTypeByChatCharacterType(ZuBMCharacterType type);
    static EChatType getEChatTypeFromChatType(ZUBMChatType chatType);
    static ZUBMChatType getChatTypeByEChatType(EChatType type);
    static EChatType getEChatTypeByByCharacter(ZuBMCharacterType type);
    static ZuBMCharacterType getCharacterTypeByCharacterType(ZUBMChatType chatType);
};

}  // namespace quenda
