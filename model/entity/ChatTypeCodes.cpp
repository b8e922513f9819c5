/*
 * Translates between three codings of a conversation's kind: character type, local chat type and
 * wire chat type. The functions keep no state and are mostly switches whose default absorbs
 * whatever a table does not list. The tables are not inverses of each other, so a value sent
 * through two of them can come back changed or as None. Choose by direction and by the rows
 * needed, since two functions with the same signature can differ in single rows.
 */
#include "model/entity/ChatTypeCodes.h"

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/store/KRDatabaseUpgradeHelper.h"

namespace quenda {

ZUBMChatType ChatTypeCodes::getChatTypeByChatCharacterType(ZuBMCharacterType type) {
    switch (type) {
        case ZuBMCharacterType::System:
            return ZUBMChatType::System;
        case ZuBMCharacterType::Person:
            return ZUBMChatType::Person;
        case ZuBMCharacterType::Group:
            return ZUBMChatType::Group;
        case ZuBMCharacterType::Topic:
            return ZUBMChatType::Topic;
        case ZuBMCharacterType::GroupNotifyBox:
            return ZUBMChatType::GroupNotifyBox;
        case ZuBMCharacterType::FriendNotifyBox:
            return ZUBMChatType::FriendNotifyBox;
        case ZuBMCharacterType::PublicAccount:
            return ZUBMChatType::PublicAccount;
        default:
            return ZUBMChatType::None;  // the user, enterprise apps, unknown codes
    }
}

// Takes a chat type, despite its name. A group notify box maps to its own chat type in the
// function above but comes back from here as None.
ZuBMCharacterType ChatTypeCodes::getCharacterTypeByCharacterType(ZUBMChatType chatType) {
    switch (chatType) {
        case ZUBMChatType::System:
            return ZuBMCharacterType::System;
        case ZUBMChatType::Person:
            return ZuBMCharacterType::Person;
        case ZUBMChatType::Group:
            return ZuBMCharacterType::Group;
        case ZUBMChatType::Topic:
            return ZuBMCharacterType::Topic;
        case ZUBMChatType::PublicAccount:
            return ZuBMCharacterType::PublicAccount;
        default:
            return ZuBMCharacterType::None;  // the notify boxes have no character here
    }
}

ZUBMChatType ChatTypeCodes::getChatTypeByEChatType(EChatType type) {
    switch (type) {
        case EChatType::Person:
            return ZUBMChatType::Person;
        case EChatType::Group:
            return ZUBMChatType::Group;
        // Strangers and persons share one local type, so the distinction is lost: Stranger becomes
        // Person here and goes out as Person again.
        case EChatType::Stranger:
            return ZUBMChatType::Person;
        case EChatType::Topic:
            return ZUBMChatType::Topic;
        case EChatType::PublicAccount:
            return ZUBMChatType::PublicAccount;
        case EChatType::System:
            return ZUBMChatType::System;
        default:
            return ZUBMChatType::None;
    }
}

// System has no row, so a system character gives None, although getChatTypeByEChatType does accept
// the wire type System.
EChatType ChatTypeCodes::getEChatTypeByByCharacter(ZuBMCharacterType type) {
    switch (type) {
        case ZuBMCharacterType::Person:
            return EChatType::Person;
        case ZuBMCharacterType::Group:
            return EChatType::Group;
        case ZuBMCharacterType::Topic:
            return EChatType::Topic;
        case ZuBMCharacterType::PublicAccount:
            return EChatType::PublicAccount;
        default:
            return EChatType::None;
    }
}

EChatType ChatTypeCodes::getEChatTypeByByCharacter(const ZuBMBaseCharacter& character) {
    return getEChatTypeByByCharacter(character.type());
}

// Uses the same table as the other character forms, so a row changed there changes the sync
// requests too.
EChatType ChatTypeCodes::getSyncEChatTypeByByCharacter(const ZuBMBaseCharacter& character) {
    return getEChatTypeByByCharacter(character.type());
}

// A public account gives None here but PublicAccount in getEChatTypeFromChatType, so swapping the
// two changes results.
EChatType ChatTypeCodes::ZUBMChatTypeToEChatType(ZUBMChatType chatType) {
    switch (chatType) {
        case ZUBMChatType::Person:
            return EChatType::Person;
        case ZUBMChatType::Group:
            return EChatType::Group;
        case ZUBMChatType::Topic:
            return EChatType::Topic;
        default:
            return EChatType::None;
    }
}

EChatType ChatTypeCodes::getEChatTypeFromChatType(ZUBMChatType chatType) {
    switch (chatType) {
        case ZUBMChatType::Person:
            return EChatType::Person;
        case ZUBMChatType::Group:
            return EChatType::Group;
        case ZUBMChatType::Topic:
            return EChatType::Topic;
        case ZUBMChatType::PublicAccount:
            return EChatType::PublicAccount;
        // Only WireSystem yields the wire type System. The local type System, which
        // getChatTypeByEChatType produces, falls to the default and gives None.
        case ZUBMChatType::WireSystem:
            return EChatType::System;
        default:
            return EChatType::None;
    }
}

int32_t ChatTypeCodes::logTypeFromChatType(ZUBMChatType chatType) {
    // The number is the wire enum's own value, so renumbering EChatType would change what is
    // recorded; unlisted types record the value of None.
    return static_cast<int32_t>(getEChatTypeFromChatType(chatType));
}

ZUBMChatType ChatTypeCodes::getZuBMChatTypeByEChatType(EChatType type) {
    return KRDatabaseUpgradeHelper::getZuBMChatTypeByEChatType(type);
}

int32_t ChatTypeCodes::getQRCodeTypeByCharacterType(ZuBMCharacterType type) {
    switch (type) {
        case ZuBMCharacterType::User:
        case ZuBMCharacterType::Person:
            return 1;
        case ZuBMCharacterType::Group:
            return 2;
        case ZuBMCharacterType::PublicAccount:
            return 4;
        // Topics end up here as well, so callers must be ready for -1 with a valid character type.
        default:
            return -1;
    }
}

}  // namespace quenda
