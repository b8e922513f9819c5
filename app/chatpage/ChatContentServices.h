#pragma once

#include <memory>

#include "app/messageobjects/MessageContentServices.h"

namespace quenda::app {

class ChatManager;
class ChatUIContext;

// The content services of one chat over the signed-in core: files through the resource
// console (answers on the GUI thread), emoticons from the utility console, the statistics and
// media managers, the chat manager's last-message redraw. Looks the core up afresh at every
// call, so it answers nothing after the sign-out.
std::shared_ptr<IMessageContentServices> makeChatContentServices(
    std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context);

}  // namespace quenda::app
