#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

class CloudFileManager;

// What the chat pages take from the application beyond their chat's deps, each asked at its use.
struct ChatPageSupply {
    // The run's cloud-file transfers (none before the core is loaded).
    std::function<std::shared_ptr<CloudFileManager>()> cloudFiles;
    // The host whose links the page cuts short (empty: none).
    std::function<std::string()> linkCutHost;
};

// Puts the chat page into the chat window's slots (the chat view hosts one per window).
void installChatPage(ChatPageSupply supply, ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

// The chat page of the chat view, over the page controller: the chat manager's chats, their
// caches, history pages, one-time lines and events, the signed-in core's recalls and portrait
// changes.
std::unique_ptr<IChatPage> makeChatPage(const ChatSlotDeps& deps, ChatPageSupply supply);

}  // namespace quenda::app
