#pragma once

// The core's managers behind the chat manager's services, for tests that set their scene
// through the core (seeding, status changes) and read what the chat windows read.

#include <memory>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/services/ChatRoomService.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app::test {

// The managers of the chat manager's core, with the services' own answers next to them.
struct ChatManagersView : app::CoreChatRoomService::Managers {
    std::shared_ptr<const app::ChatServices> services;
    bool isOnLine() const { return services->isOnLine(); }
};

// Null while the chat manager is not attached to a core.
inline std::shared_ptr<const ChatManagersView> coreOf(const app::ChatManager& manager) {
    auto services = manager.core();
    auto room =
        services ? std::dynamic_pointer_cast<app::CoreChatRoomService>(services->room) : nullptr;
    if (!room)
        return nullptr;
    auto core = std::make_shared<ChatManagersView>();
    static_cast<app::CoreChatRoomService::Managers&>(*core) = room->managers();
    core->services = std::move(services);
    return core;
}

// The chat windows' calls over the core's conversation list alone, as the quick tests of the
// chat list and windows give them.
inline std::shared_ptr<app::IChatRoomService> roomOverConversations(
    std::shared_ptr<ConversationManager> conversations) {
    app::CoreChatRoomService::Managers managers;
    managers.conversations = std::move(conversations);
    return std::make_shared<app::CoreChatRoomService>(std::move(managers));
}

}  // namespace quenda::app::test
