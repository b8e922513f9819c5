#include "model/session/BizHelper.h"

#include "model/entity/ChatTypeCodes.h"

namespace quenda {

ZUBMChatType BizHelper::getChatTypeByChatCharacterType(ZuBMCharacterType type) {
    return ChatTypeCodes::getChatTypeByChatCharacterType(type);
}
EChatType BizHelper::getEChatTypeFromChatType(ZUBMChatType chatType) {
    return ChatTypeCodes::getEChatTypeFromChatType(chatType);
}
ZUBMChatType BizHelper::getChatTypeByEChatType(EChatType type) {
    return ChatTypeCodes::getChatTypeByEChatType(type);
}
EChatType BizHelper::getEChatTypeByByCharacter(ZuBMCharacterType type) {
    return ChatTypeCodes::getEChatTypeByByCharacter(type);
}
ZuBMCharacterType BizHelper::getCharacterTypeByCharacterType(ZUBMChatType chatType) {
    return ChatTypeCodes::getCharacterTypeByCharacterType(chatType);
}

}  // namespace quenda
