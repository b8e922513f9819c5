// The person manager's links: the user's store, the message service and the verification a
// friend request asks.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/session/UtilityManager.h"

namespace quenda::assembly {

void wirePersons(const SessionWiring& wiring) {
    // Persons are kept in the user's store and speak to the message service.
    if (auto persons = managerOf<PersonManager>(wiring.facade, "PersonManager")) {
        auto links = persons->links();
        links.porch = wiring.porch;
        links.entityServices = wiring.entities;
        links.messageServices = wiring.server->messageServices();
        links.currentUserId = wiring.currentUserId;
        links.dispatchSysMessage = otherMessageSink(wiring.weakServer);
        // A friend request asks the utility manager for a fresh verification of type 2 for that
        // person; it blocks until the server answers and lets the agent's exceptions through.
        std::weak_ptr<UtilityManager> weakUtility =
            managerOf<UtilityManager>(wiring.facade, "UtilityManager");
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
