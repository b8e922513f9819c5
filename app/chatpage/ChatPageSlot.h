#pragma once

#include <memory>

#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

// Puts the chat page into the chat window's slots (the chat view hosts one per window).
void installChatPage(ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

// The chat page of the chat view, over the page controller: the chat manager's chats, their
// caches, history pages, one-time lines and events, the signed-in core's recalls and portrait
// changes.
std::unique_ptr<IChatPage> makeChatPage(const ChatSlotDeps& deps);

}  // namespace quenda::app
