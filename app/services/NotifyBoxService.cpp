#include "app/services/NotifyBoxService.h"

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/messaging/ConversationManager.h"

namespace quenda::app {
namespace {

bool isBox(ZUBMChatType type) {
    return type == ZUBMChatType::FriendNotifyBox || type == ZUBMChatType::GroupNotifyBox;
}

}  // namespace

CoreNotifyBoxService::CoreNotifyBoxService(std::shared_ptr<ConversationManager> conversations)
    : conversations_(std::move(conversations)) {}

std::shared_ptr<ZuBMConversation> CoreNotifyBoxService::box(ZUBMChatType box) {
    if (!conversations_ || !isBox(box))
        return nullptr;
    auto character = ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box));
    return character ? conversations_->conversationOf(box, character->uid()) : nullptr;
}

void CoreNotifyBoxService::markRead(ZUBMChatType box, Completion<void> done) {
    if (!conversations_ || !isBox(box)) {
        done.fail(makeError("org.quenda.notifybox", -1, "no such box"));
        return;
    }
    conversations_->syncReadAckCharacter(
        ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box)), std::move(done));
}

}  // namespace quenda::app
