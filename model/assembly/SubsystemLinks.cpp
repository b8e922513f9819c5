// The links between the business managers of the signed-in session. Each manager keeps
// std::function links with neutral defaults; once the session's consoles exist (the user's
// store, the message service, the web passport) they are filled here, before the managers load
// their session: one wiring function a subsystem (SubsystemWiring.h), called in this order.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SessionEntityServices.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/entity/ZuBMUser.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/session/BizFacade.h"
#include "model/session/SessionLinks.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace assembly {

std::shared_ptr<ZuBMMessageService> messageServiceOf(const std::weak_ptr<ZuServerManager>& weak) {
    auto server = weak.lock();
    return server ? std::dynamic_pointer_cast<ZuBMMessageService>(server->messageService())
                  : nullptr;
}

std::function<void(const std::shared_ptr<ZuBMMessage>&)> otherMessageSink(
    std::weak_ptr<ZuServerManager> weak) {
    return [weak](const std::shared_ptr<ZuBMMessage>& message) {
        if (auto service = messageServiceOf(weak); service && message) {
            service->receivedMessage(message, ZuBMMessageService::kSourceOther,
                                     Completion<void>([](ErrorPtr) {}));
        }
    };
}

}  // namespace assembly

namespace {

void linkSubsystems(const std::shared_ptr<BizFacadeImp>& facade,
                    const std::shared_ptr<ZuServerManager>& server) {
    if (!facade || !server) {
        return;
    }
    assembly::SessionWiring wiring;
    wiring.facade = facade;
    wiring.server = server;
    wiring.weakServer = server;
    wiring.porch = [weakServer = wiring.weakServer]() -> std::shared_ptr<ZuBMDbPorch> {
        auto s = weakServer.lock();
        auto context = s ? s->loginUserContext() : nullptr;
        return context ? context->dbPorch() : nullptr;
    };
    wiring.currentUserId = [weakServer = wiring.weakServer]() -> int64_t {
        auto s = weakServer.lock();
        auto user = s ? s->loginUser() : nullptr;
        return user ? user->uid() : 0;
    };
    wiring.signURL = assembly::urlSigner(
        assembly::managerOf<PublicAccountManager>(facade, "PublicAccountManager"));
    wiring.entities = SessionEntityServices::of(facade, server);

    assembly::wireConversations(wiring);
    assembly::wirePersons(wiring);
    assembly::wireStaff(wiring);
    assembly::wireMedia(wiring);
    assembly::wireGroups(wiring);
    assembly::wireTopics(wiring);
    assembly::wirePublicAccounts(wiring);
}

SessionLinks subsystemLinks() {
    SessionLinks links;
    links.consolesMade = linkSubsystems;
    return links;
}

}  // namespace

QUENDA_REGISTER_SESSION_LINKS(subsystems, subsystemLinks);

}  // namespace quenda
