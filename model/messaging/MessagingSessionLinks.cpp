// How the messaging services join the signed-in session: the conversation list and the message
// manager work on the session's message service, which fetches what came while the user was
// away once the server accepted login_ready.
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/SessionLinks.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

namespace {

std::shared_ptr<ZuBMMessageService> messageServiceOf(
    const std::shared_ptr<ZuServerManager>& server) {
    return server ? std::dynamic_pointer_cast<ZuBMMessageService>(server->messageService())
                  : nullptr;
}

SessionLinks messagingLinks() {
    SessionLinks links;
    links.consolesMade = [](const std::shared_ptr<BizFacadeImp>& facade,
                            const std::shared_ptr<ZuServerManager>& server) {
        auto service = messageServiceOf(server);
        if (!service || !facade) {
            return;
        }
        if (auto conversations =
                std::dynamic_pointer_cast<ConversationManager>(facade->conversationManager())) {
            conversations->attachMessageService(service);
        }
        if (auto messages = std::dynamic_pointer_cast<MessageManager>(facade->messageManager())) {
            messages->attachMessageService(service);
        }
    };
    links.loginReady = [](const std::shared_ptr<BizFacadeImp>&,
                          const std::shared_ptr<ZuServerManager>& server) {
        if (auto service = messageServiceOf(server)) {
            service->prepareLoginReady(Completion<void>([](ErrorPtr error) {
                if (error) {
                    LogHelper::logWithLevelAndFormat(1, "prepareLoginReady failed: %s",
                                                     error->description.c_str());
                }
            }));
        }
    };
    return links;
}

}  // namespace

QUENDA_REGISTER_SESSION_LINKS(messaging, messagingLinks);

}  // namespace quenda
