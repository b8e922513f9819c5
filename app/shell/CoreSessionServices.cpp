/*
 * Assembles the application services for the signed-in user from the core's managers. It takes
 * managers from the BizFacade singleton and further services from the server manager, casts them
 * where a concrete class is wanted, and collects the results in a Parts value that is moved into
 * the returned object. Several services receive the same manager object, so they work on common
 * state. Each call with a signed-in user builds a new set.
 */
#include "app/shell/CoreSessionServices.h"

#include "app/cloudfiles/CloudFileTransferService.h"
#include "app/services/ChatService.h"
#include "app/services/ContactsService.h"
#include "app/services/HistoryService.h"
#include "app/services/NotifyBoxService.h"
#include "app/services/ProfileService.h"
#include "app/services/StatisticsService.h"
#include "app/services/VoiceService.h"
#include "app/shell/Facade.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/media/MediaManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"

namespace quenda::app {

std::shared_ptr<SessionServices> sessionServicesFromCore() {
    BizFacade& core = BizFacade::sharedInstance();
    auto server = core.zuServerManager();
    // The order matters, because loginUser() is called through the pointer. Everything below
    // relies on server being non-null.
    if (!server || !server->loginUser())
        return nullptr;
    // The cast shares ownership with the facade's pointer and gives null when the manager is
    // absent or of another class. The results are passed on unchecked, so a service can be handed
    // a null manager.
    auto conversations = std::dynamic_pointer_cast<ConversationManager>(core.conversationManager());
    auto persons = std::dynamic_pointer_cast<PersonManager>(core.personManager());
    SessionServices::Parts parts;
    parts.chat = std::make_shared<CoreChatService>(
        std::dynamic_pointer_cast<ZuBMMessageService>(server->messageService()),
        std::dynamic_pointer_cast<MessageManager>(core.messageManager()), conversations);
    // The managers are given by position, here and in the lists below, so they must keep the order
    // that the Managers type declares.
    parts.contacts = std::make_shared<CoreContactsService>(CoreContactsService::Managers{
        conversations, persons, std::dynamic_pointer_cast<GroupManager>(core.groupManager()),
        std::dynamic_pointer_cast<TopicManager>(core.topicManager()),
        std::dynamic_pointer_cast<StaffManager>(core.staffManager())});
    parts.profile = std::make_shared<CoreProfileService>(CoreProfileService::Managers{
        server, persons, std::dynamic_pointer_cast<UtilityManager>(core.utilityManager()),
        std::dynamic_pointer_cast<LoginManager>(core.loginManager()),
        std::dynamic_pointer_cast<StaffManager>(core.staffManager()), conversations,
        std::dynamic_pointer_cast<PublicAccountManager>(core.publicAccountManager())});
    parts.notifyBox = std::make_shared<CoreNotifyBoxService>(CoreNotifyBoxService::Managers{
        conversations, std::dynamic_pointer_cast<LoginManager>(core.loginManager()), persons,
        std::dynamic_pointer_cast<GroupManager>(core.groupManager())});
    // Downloads are the run's transfers, the ones the chat page's bubbles show.
    CloudFileTransferService::Storage storage;
    // Without a resource service both callbacks stay unset, and the transfer service is still
    // created with that empty storage.
    if (auto resources =
            std::dynamic_pointer_cast<ZuBMResourceConsoleService>(server->resource())) {
        // The lambda holds its own shared pointer, so the resource service lives at least as long
        // as the callback. The completion is handed on, not called here.
        storage.save = [resources](const std::shared_ptr<ZuBMMessageContentCloud>& file,
                                   UserId fromUid, const std::string& fromName,
                                   Completion<void> done) {
            resources->transferCloudResource(file, fromUid, fromName, std::move(done));
        };
        storage.clear = [resources](Completion<void> done) {
            resources->clearAllCloudResource(std::move(done));
        };
    }
    // The cloud file manager comes from the application's Facade, not from the core's BizFacade.
    parts.cloudFiles = std::make_shared<CloudFileTransferService>(
        Facade::sharedInstance().cloudFileManager(), std::move(storage));
    // The image manager is taken from the context of the user signed in at this moment, which ties
    // the set to that user: after another sign-in it has to be built anew.
    parts.history = std::make_shared<CoreHistoryService>(CoreHistoryService::Managers{
        std::dynamic_pointer_cast<MessageManager>(core.messageManager()),
        std::dynamic_pointer_cast<LoginManager>(core.loginManager()), persons,
        std::dynamic_pointer_cast<GroupManager>(core.groupManager()),
        std::dynamic_pointer_cast<TopicManager>(core.topicManager()),
        std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util()),
        heldManager<ZuBMImageManager>(server->loginUserContext(), "ZuBMImageManager")});
    parts.voice = std::make_shared<CoreVoiceService>(
        std::dynamic_pointer_cast<MediaManager>(core.mediaManager()));
    parts.statistics = std::make_shared<CoreStatisticsService>(core.statisticManager());
    return std::make_shared<SessionServices>(std::move(parts));
}

}  // namespace quenda::app
