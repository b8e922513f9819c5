// The person manager's links: the user's store, the message service and the verification a
// friend request asks.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/session/UtilityManager.h"

namespace quenda::assembly {

void wirePersons(const SessionWiring& wiring) {
    const auto& facade = wiring.facade;
    const auto& server = wiring.server;
    const auto& weakServer = wiring.weakServer;
    const auto& porch = wiring.porch;
    const auto& currentUserId = wiring.currentUserId;
    const auto& entities = wiring.entities;
    auto persons = managerOf<PersonManager>(facade, "PersonManager");

    // Persons are kept in the user's store and speak to the message service.
    if (persons) {
        auto links = persons->links();
        links.porch = porch;
        links.entityServices = entities;
        links.messageServices = server->messageServices();
        links.currentUserId = currentUserId;
        links.dispatchSysMessage = [weakServer](const std::shared_ptr<ZuBMSysMessage>& message) {
            if (auto service = messageServiceOf(weakServer)) {
                service->receivedMessage(message, ZuBMMessageService::kSourceOther,
                                         Completion<void>([](ErrorPtr) {}));
            }
        };
        // A friend request asks the utility manager for a fresh verification of type 2 for that
        // person; it blocks until the server answers and lets the agent's exceptions through.
        std::weak_ptr<UtilityManager> weakUtility =
            managerOf<UtilityManager>(facade, "UtilityManager");
        links.getVerifyCode = [weakUtility](int64_t uid) -> std::shared_ptr<ZUIMSSecurityResult> {
            auto utility = weakUtility.lock();
            if (!utility)
                return nullptr;
            const VerifyCodeResult answer = utility->getVerifyCode({2, uid});
            auto result = std::make_shared<ZUIMSSecurityResult>();
            result->url = answer.url;
            result->time = answer.time;
            result->period = answer.period;
            result->code = answer.code;
            return result;
        };
        persons->setLinks(std::move(links));
    }
}

}  // namespace quenda::assembly
