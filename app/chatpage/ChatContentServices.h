#pragma once

#include <memory>

#include "app/messageobjects/MessageContentServices.h"

namespace quenda::app {

class ChatManager;
class ChatUIContext;
class INavigator;
class SessionServices;

// The content services of one chat over the signed-in session: files through the resource
// console of the chat manager's core (answers on the GUI thread), emoticons from its utility
// console, the session's statistics, voice clips and staff directory, the chat manager's
// last-message redraw, and the cards and the preview panel through the navigator. Answers
// nothing once the chat manager has left the core, or without the session's services.
std::shared_ptr<IMessageContentServices> makeChatContentServices(
    std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context,
    std::shared_ptr<SessionServices> services, std::shared_ptr<INavigator> navigator);

}  // namespace quenda::app
