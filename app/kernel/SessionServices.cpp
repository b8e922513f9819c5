/*
 * Collects the core's managers into a bundle of shared pointers and stores the services handed to
 * a signed-in user's windows. A lookup copies the pointers once, so the bundle keeps those
 * managers alive and doesn't follow later changes in the core. The services object only stores
 * what it is given and builds nothing itself.
 */
#include "app/kernel/SessionServices.h"

#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"

namespace quenda::app {

CoreAccess CoreAccess::current() {
    BizFacade& core = BizFacade::sharedInstance();
    CoreAccess access;
    // A failed cast gives null just as an absent manager does, so check each field before use. The
    // server and statistics managers are taken without a cast.
    access.login = std::dynamic_pointer_cast<LoginManager>(core.loginManager());
    access.server = core.zuServerManager();
    access.publicAccounts =
        std::dynamic_pointer_cast<PublicAccountManager>(core.publicAccountManager());
    access.conversations =
        std::dynamic_pointer_cast<ConversationManager>(core.conversationManager());
    access.utility = std::dynamic_pointer_cast<UtilityManager>(core.utilityManager());
    access.persons = std::dynamic_pointer_cast<PersonManager>(core.personManager());
    access.staff = std::dynamic_pointer_cast<StaffManager>(core.staffManager());
    access.statistics = core.statisticManager();
    access.groups = std::dynamic_pointer_cast<GroupManager>(core.groupManager());
    access.topics = std::dynamic_pointer_cast<TopicManager>(core.topicManager());
    access.messages = std::dynamic_pointer_cast<MessageManager>(core.messageManager());
    return access;
}

// Asks the server manager held in this copy, not the facade again.
std::shared_ptr<ZuBMUser> CoreAccess::currentUser() const {
    return server ? server->loginUser() : nullptr;
}

SessionServices::SessionServices(Parts parts) : parts_(std::move(parts)) {}

}  // namespace quenda::app
