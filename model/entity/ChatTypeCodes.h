#pragma once

#include <cstdint>

#include "runtime/base/ChatTypes.h"

namespace quenda {

class ZuBMBaseCharacter;

// The relation codes of `relation` and `friendee_relation`.
namespace ZuBMRelation {
inline constexpr int32_t None = 0;
inline constexpr int32_t Friend = 1;           // not yet validated
inline constexpr int32_t ValidatedFriend = 2;  // for a group: a group the user belongs to
inline constexpr int32_t Myself = 3;
}  // namespace ZuBMRelation

// The notify-box system characters: their uids.
inline constexpr int64_t kGroupNotifyBoxUid = 101;
inline constexpr int64_t kFriendNotifyBoxUid = 102;

// The conversions between character types, local chat types and wire chat types. Pure lookups;
// any input outside a table's rows gives that table's default. The layers that speak one coding
// call these under the same names.
class ChatTypeCodes {
  public:
    // character type -> local chat type (default None)
    static ZUBMChatType getChatTypeByChatCharacterType(ZuBMCharacterType type);
    // local chat type -> character type (default None)
    static ZuBMCharacterType getCharacterTypeByCharacterType(ZUBMChatType chatType);
    // wire chat type -> local chat type (default None)
    static ZUBMChatType getChatTypeByEChatType(EChatType type);
    // character type -> wire chat type (default None); the character forms read its `type`
    static EChatType getEChatTypeByByCharacter(ZuBMCharacterType type);
    static EChatType getEChatTypeByByCharacter(const ZuBMBaseCharacter& character);
    // the same table, for the message sync requests
    static EChatType getSyncEChatTypeByByCharacter(const ZuBMBaseCharacter& character);
    // local chat type -> wire chat type, short form: person, group and topic only
    static EChatType ZUBMChatTypeToEChatType(ZUBMChatType chatType);
    // local chat type -> wire chat type, long form
    static EChatType getEChatTypeFromChatType(ZUBMChatType chatType);
    // the long form, for recall cancel types and statistics records
    static int32_t logTypeFromChatType(ZUBMChatType chatType);
    // wire chat type -> local chat type for records of the pre-V5 store
    static ZUBMChatType getZuBMChatTypeByEChatType(EChatType type);
    // character type -> QR-code type (default -1)
    static int32_t getQRCodeTypeByCharacterType(ZuBMCharacterType type);
};

}  // namespace quenda
