// The service-account manager's links: the user's store, the passport, the message service,
// and what the organisation's authorisation of the device starts.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/groups/GroupManager.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/ZuBMContext.h"
#include "model/staff/StaffManager.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda::assembly {

namespace {

// Service-account messages go into the message service like any received message.
class MessageServiceSink : public IPublicAccountMessageSink {
  public:
    explicit MessageServiceSink(std::weak_ptr<ZuServerManager> server)
        : server_(std::move(server)) {}
    void receivedMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) override {
        hand(message, ZuBMMessageService::kSourceOffline, std::move(done));
    }
    void syncMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) override {
        hand(message, ZuBMMessageService::kSourceSync, std::move(done));
    }

  private:
    void hand(const std::shared_ptr<ZuBMMessage>& message, const char* source, Done done) {
        auto service = messageServiceOf(server_);
        if (!service || !message) {
            if (done)
                done(false);
            return;
        }
        service->receivedMessage(message, source, Completion<void>([done](ErrorPtr error) {
                                     if (done)
                                         done(!error);
                                 }));
    }
    std::weak_ptr<ZuServerManager> server_;
};

}  // namespace

void wirePublicAccounts(const SessionWiring& wiring) {
    const auto& facade = wiring.facade;
    const auto& weakServer = wiring.weakServer;
    const auto& porch = wiring.porch;
    const auto& entities = wiring.entities;
    auto accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
    std::weak_ptr<ConversationManager> weakConversations =
        managerOf<ConversationManager>(facade, "ConversationManager");
    std::weak_ptr<GroupManager> weakGroups = managerOf<GroupManager>(facade, "GroupManager");
    std::weak_ptr<StaffManager> weakStaff = managerOf<StaffManager>(facade, "StaffManager");
    if (accounts) {
        auto links = accounts->links();
        links.porch = porch;
        links.renewPassport = passportRenewal(weakServer);
        // After the second login: the user's organisation information, through the own-profile
        // manager, with the device digest the manager stored on the user.
        links.refreshStaffInfo = [weakServer](Completion<void> done) {
            auto s = weakServer.lock();
            auto context = s ? s->loginUserContext() : nullptr;
            if (!context) {
                if (done)
                    done(makeError(kLibraryErrorDomain, -1, "no own-profile manager"));
                return;
            }
            context->refreshCurrentUserStaffInfo(std::move(done));
        };
        links.messageSink = std::make_shared<MessageServiceSink>(weakServer);
        links.entityServices = entities;
        // A "seen" event of a service-account chat reads the conversation up to that message.
        links.markPublicChatRead = [weakServer, weakConversations, porch](
                                       int64_t account, uint64_t sBaseMsgId,
                                       Completion<void> done) {
            auto notHandled = [] {
                return makeError(kLibraryErrorDomain, PublicAccountManager::kNotHandledCode);
            };
            auto s = weakServer.lock();
            auto conversations = weakConversations.lock();
            auto store = porch();
            if (!s || !conversations || !store) {
                if (done)
                    done(notHandled());
                return;
            }
            auto row = MessageDAO(*store).getMessageByChatType(ZUBMChatType::PublicAccount, account,
                                                               MessageId(sBaseMsgId));
            if (!row.ok() || !*row) {
                if (done)
                    done(row.ok() ? notHandled() : row.error());
                return;
            }
            auto message = std::make_shared<ZuBMMessage>(s->messageServices());
            message->updateWithDAOMessage(
                **row, Completion<void>([conversations, message, account,
                                         done = std::move(done)](ErrorPtr error) mutable {
                    if (error) {
                        if (done)
                            done(std::move(error));
                        return;
                    }
                    // The chat is the account's, whichever way the message went (a stored row
                    // names the user as the peer of a message the account sent).
                    const auto from = message->addresser();
                    message->setOpposite(from && from->uid() == account ? from
                                                                        : message->addressee());
                    conversations->syncReadAckMessage(
                        message, 0,
                        Completion<void>([done = std::move(done)](ErrorPtr error) mutable {
                            if (done)
                                done(std::move(error));
                        }));
                }));
        };
        // Once the organisation authorised the device, the corporations of the user's groups.
        // The corporate service is asked on the group manager's queue, as at session load.
        links.refreshCorpGroups = [weakGroups] {
            if (auto groups = weakGroups.lock()) {
                groups->managerQueue()->async([weakGroups] {
                    if (auto groups = weakGroups.lock())
                        groups->getCorpInfobyGroupIds();
                });
            }
        };
        links.loadStaffDirectory = [weakStaff] {
            if (auto staff = weakStaff.lock())
                staff->loadSessionAfterPublicAccountLoginSuccess();
        };
        links.mailWhitelist = [weakStaff](Completion<std::optional<bool>> done) {
            auto staff = weakStaff.lock();
            if (!staff) {
                if (done)
                    done(std::nullopt, makeError(kLibraryErrorDomain, -1, "no staff manager"));
                return;
            }
            staff->isInMailWhitelistWithCallback(std::move(done));
        };
        accounts->setLinks(std::move(links));
    }
}

}  // namespace quenda::assembly
