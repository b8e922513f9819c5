#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "model/entity/ChatTypeCodes.h"
#include "model/session/ZuBMBizConsoleService.h"

namespace quenda {

class ZuBMBaseCharacter;
class ZuBMContext;

// The per-user utility console: the character a message refers to, from an id and a local chat
// type, and (as class operations of ChatTypeCodes) the type-code tables. Made by the server
// manager at every sign-in.
class ZuBMUtilConsoleService : public ZuBMBizConsoleService, public ChatTypeCodes {
  public:
    // The console-service factory (registered under the class name).
    static std::shared_ptr<ZuBMBasicConsoleService> createConsoleService(
        const ConsoleServiceContext& context) {
        return make<ZuBMUtilConsoleService>(context);
    }
    ZuBMUtilConsoleService();
    // Also takes the id of the user signed in now.
    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    int64_t userId() const { return userId_; }
    std::shared_ptr<ZuBMContext> context() const;

    // `isFrom`: the id is a message's sender (looked up as a person in group and topic chats);
    // `quickMode`: the person from the cache when there is one.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType,
                                                        bool isFrom, bool quickMode = true);

    void setLookupWait(std::chrono::milliseconds wait) { lookupWait_ = wait; }

  private:
    int64_t userId_ = 0;
    std::chrono::milliseconds lookupWait_{std::chrono::seconds(45)};
};

}  // namespace quenda
