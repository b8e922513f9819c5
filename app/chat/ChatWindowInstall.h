#pragma once

#include <memory>

namespace quenda::app {

class ChatClock;
class IWindowController;
class V2ChatWindowController;
struct UIManagerHooks;

// Puts the main chat window into the application shell: the kind made at the first sign-in,
// with the chat manager, the session's services, the slots the families registered and the
// sign-in sheets for the stranger verification code.
// `clock` times the read reports and hints (the system's when null).
void installChatWindows(UIManagerHooks& hooks, std::shared_ptr<ChatClock> clock = nullptr);
// The chat window behind the registry's controller of the main-chat kind (null for another).
std::shared_ptr<V2ChatWindowController> mainChatWindowController(IWindowController* controller);

}  // namespace quenda::app
