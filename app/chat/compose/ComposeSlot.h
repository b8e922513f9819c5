#pragma once

#include <memory>

#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

// Puts the compose editor into the chat window's compose slot (one per chat view).
void installComposeEditor(ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

// The compose area of the chat view: the editor of the shown chat, Return sends its contents
// through the chat manager, one draft kept per chat.
std::unique_ptr<IChatCompose> makeComposeEditor(const ChatSlotDeps& deps);

}  // namespace quenda::app
