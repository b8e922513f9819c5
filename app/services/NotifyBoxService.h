#pragma once

#include <memory>

#include "model/runtime/base/ChatTypes.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class ConversationManager;
class ZuBMConversation;
}  // namespace quenda

namespace quenda::app {

// The two notify boxes (friend requests and group notices) of the signed-in user.
class INotifyBoxService {
  public:
    virtual ~INotifyBoxService() = default;
    // The box's conversation in the recent list (its unread count and last notice), or null;
    // `box` is ZUBMChatType::FriendNotifyBox or ZUBMChatType::GroupNotifyBox.
    virtual std::shared_ptr<ZuBMConversation> box(ZUBMChatType box) = 0;
    // Clears the box's unread count.
    virtual void markRead(ZUBMChatType box, Completion<void> done) = 0;
};

// The boxes through the core's conversation list.
class CoreNotifyBoxService : public INotifyBoxService {
  public:
    explicit CoreNotifyBoxService(std::shared_ptr<ConversationManager> conversations);
    std::shared_ptr<ZuBMConversation> box(ZUBMChatType box) override;
    void markRead(ZUBMChatType box, Completion<void> done) override;

  private:
    std::shared_ptr<ConversationManager> conversations_;
};

}  // namespace quenda::app
