#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"

namespace quenda {

class IChatMessageService;
class ZuBMBaseCharacter;

// What messages ask of the managers around them (the business facade implementation). Messages
// keep it weakly; every operation has a neutral answer, so a facade implements what it offers.
class IMessageServices {
  public:
    virtual ~IMessageServices() = default;

    // Login manager: the signed-in user's uid (0 when nobody is signed in).
    virtual int64_t currentUserId() { return 0; }
    // Character managers: the character of that id for a chat type (`isFrom`: as a sender);
    // null when there is none, and the message then keeps a bare character of that id.
    virtual std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t /*uid*/,
                                                                ZUBMChatType /*chatType*/,
                                                                bool /*isFrom*/) {
        return nullptr;
    }
    // Server manager: the system character (null: a bare one of type System is made).
    virtual std::shared_ptr<ZuBMBaseCharacter> systemCharacter() { return nullptr; }
    // Protocol client: the server's current time.
    virtual Date serverTime() { return Date::now(); }
    // Message service: sends, synchronises and reads for the chat contexts (null: none yet).
    virtual std::shared_ptr<IChatMessageService> messageService() { return nullptr; }
};

}  // namespace quenda
