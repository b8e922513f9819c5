// The conversation list's links: pins, the online devices and the recent contacts of sign-in.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/persons/UserManager.h"
#include "model/protocol/ZUIMSUserModule.h"

namespace quenda::assembly {

void wireConversations(const SessionWiring& wiring) {
    const auto& facade = wiring.facade;
    const auto& weakServer = wiring.weakServer;
    const auto& entities = wiring.entities;
    auto conversations = managerOf<ConversationManager>(facade, "ConversationManager");
    auto users = managerOf<UserManager>(facade, "UserManager");
    std::weak_ptr<ConversationManager> weakConversations = conversations;

    // Pins travel through the user manager; its pin notices reorder the conversation list.
    if (conversations && users) {
        std::weak_ptr<UserManager> weakUsers = users;
        conversations->setStickBlock(
            [weakUsers](const ConversationManager::Character& opposite, bool isStick,
                        Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
                auto users = weakUsers.lock();
                if (!users || !opposite) {
                    result(nullptr, makeError(kLibraryErrorDomain, -1, "no user manager"));
                    return;
                }
                users->setConversionStick(*opposite, isStick, std::move(result));
            });
        users->setConversionStickNotifyHandler(
            [weakConversations](const UserManager::PinNotice& notice) {
                auto conversations = weakConversations.lock();
                if (conversations && notice) {
                    conversations->ConversionStickNotify(
                        std::make_shared<const ZuIMSSetStickNotifyResponse>(*notice));
                }
            });
    }


    // After sign-in the list asks for the user's other online devices (file-transfer assistant).
    if (conversations) {
        conversations->setEntityServices(entities);
        conversations->setOnlineDeviceSource(
            [weakServer](ConversationManager::DeviceListAnswer done) {
                auto s = weakServer.lock();
                if (!s) {
                    done.fail(makeError(kLibraryErrorDomain, -1, "no server manager"));
                    return;
                }
                s->getOnlineDeviceList(std::move(done));
            });
        // At sign-in the list also asks the server's recent contacts and their latest messages.
        std::weak_ptr<MessageManager> weakMessages =
            managerOf<MessageManager>(facade, "MessageManager");
        conversations->setRecentContactsSource(
            [weakMessages](int32_t count, Completion<void> done) {
                auto messages = weakMessages.lock();
                if (!messages) {
                    done.fail(makeError(kLibraryErrorDomain, -1, "no message manager"));
                    return;
                }
                messages->getLastMesssageOfContacts(count, std::move(done));
            });
    }
}

}  // namespace quenda::assembly
