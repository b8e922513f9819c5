#pragma once

#include <cstdint>

namespace quenda {

// The kinds of peers and chats, below the store so that every layer can name them. The stored and
// wire integers are the enumerators' values; convert between the codings with ChatTypeCodes.

// What kind of peer a character object is (its `type`, the CHAR_TYPE column of the character
// table). Every value of the underlying integer may occur; unnamed values convert like 0.
enum class ZuBMCharacterType : int32_t {
    None = 0,
    System = 1,
    User = 2,
    Person = 3,
    Group = 4,
    Topic = 5,
    GroupNotifyBox = 6,
    FriendNotifyBox = 7,
    PublicAccount = 8,
    EnterpriseApp = 9,
};

// The kind of a chat as the store, the conversation list and the application see it.
enum class ZUBMChatType : int32_t {
    None = 0,
    System = 1,
    Person = 2,
    Group = 3,
    Topic = 4,
    GroupNotifyBox = 5,
    FriendNotifyBox = 6,
    PublicAccount = 7,
    // No character maps to it; it goes out on the wire as the system type.
    WireSystem = 8,
};

// The chat type carried in protocol packets. Codes 3 and 5 mean nothing to the client.
enum class EChatType : int32_t {
    None = 0,
    Person = 1,
    Group = 2,
    Stranger = 4,  // a person chat that needs a verification code
    Topic = 6,
    PublicAccount = 7,
    System = 100,
};

// The stored and wire integer of a type.
constexpr int32_t typeCode(ZuBMCharacterType type) {
    return static_cast<int32_t>(type);
}
constexpr int32_t typeCode(ZUBMChatType type) {
    return static_cast<int32_t>(type);
}
constexpr int32_t typeCode(EChatType type) {
    return static_cast<int32_t>(type);
}

}  // namespace quenda
