// The links between the business managers of the signed-in session. Each manager keeps
// std::function links with neutral defaults; once the session's consoles exist (the user's
// store, the message service, the web passport) they are filled here, before the managers load
// their session.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SessionEntityServices.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/media/KRZuImageWorker.h"
#include "model/media/MediaManager.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/persons/UserManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/SessionLinks.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"

namespace quenda {

namespace {

using assembly::managerOf;
using assembly::passportRenewal;

std::shared_ptr<ZuBMMessageService> messageServiceOf(const std::weak_ptr<ZuServerManager>& weak) {
    auto server = weak.lock();
    return server ? std::dynamic_pointer_cast<ZuBMMessageService>(server->messageService())
                  : nullptr;
}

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

// Group and topic notices' messages go into the message service as received from "other".
std::function<void(const std::shared_ptr<ZuBMMessage>&)> otherMessageSink(
    std::weak_ptr<ZuServerManager> weak) {
    return [weak](const std::shared_ptr<ZuBMMessage>& message) {
        if (auto service = messageServiceOf(weak); service && message) {
            service->receivedMessage(message, ZuBMMessageService::kSourceOther,
                                     Completion<void>([](ErrorPtr) {}));
        }
    };
}

// The group and topic managers' persons come from the person manager, their staff from the
// staff directory.
GroupPersonSource groupPersonSource(std::weak_ptr<PersonManager> weakPersons,
                                    std::weak_ptr<StaffManager> weakStaff) {
    GroupPersonSource source;
    source.cachedPerson = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        auto persons = weakPersons.lock();
        return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
    };
    source.personById = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        auto persons = weakPersons.lock();
        if (!persons)
            return nullptr;
        try {
            return persons->getPersonById(UserId(uid));
        } catch (const Exception& e) {
            // A person the server cannot give is left out.
            LogHelper::logException(e);
            return nullptr;
        }
    };
    source.retrievePersons = [weakPersons](const std::vector<int64_t>& ids,
                                           const std::vector<int64_t>& timestamps) {
        if (auto persons = weakPersons.lock()) {
            persons->retrieveAndCachePersons(strongIds<UserId>(ids),
                                             timestamps.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::vector<int64_t>>(timestamps));
        }
    };
    source.loadStaff = [weakStaff](const std::vector<int64_t>& ids) {
        if (auto staff = weakStaff.lock())
            staff->loadStaffWithstaffsInfo(strongIds<UserId>(ids));
    };
    return source;
}

// The topics' rename, member and quit operations go to the signed-in user's contact model.
TopicContactOperations topicContactOperations(std::weak_ptr<ZuServerManager> weak) {
    auto contacts = [weak]() -> std::shared_ptr<ZuBMContactManager> {
        auto s = weak.lock();
        auto context = s ? s->loginUserContext() : nullptr;
        return context ? std::dynamic_pointer_cast<ZuBMContactManager>(
                             context->manager("ZuBMContactManager"))
                       : nullptr;
    };
    auto missing = [](TopicContactOperations::Done done) {
        if (done)
            done(makeError(kLibraryErrorDomain, -1, "no contact model"));
    };
    // A caller that wants no answer gives an empty completion; the contact model calls its own.
    auto orNothing = [](TopicContactOperations::Done done) {
        return done ? std::move(done) : TopicContactOperations::Done([](ErrorPtr) {});
    };
    TopicContactOperations ops;
    ops.modifyTopic = [=](const ZuBMTopicInfo& topic, TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->modifyTopic(topic, orNothing(std::move(done)))
                : missing(std::move(done));
    };
    ops.addMembers = [=](const std::vector<ZuIMSTopicMemberObject>& members, int64_t topicId,
                         TopicContactOperations::Done done) {
        auto manager = contacts();
        if (!manager) {
            missing(std::move(done));
            return;
        }
        manager->addMembers(members, TopicId(topicId),
                            Completion<std::vector<ZuIMSTopicMemberObject>>(
                                [done = std::move(done)](std::vector<ZuIMSTopicMemberObject>,
                                                         ErrorPtr error) mutable {
                                    if (done)
                                        done(std::move(error));
                                }));
    };
    ops.deleteMembers = [=](const std::vector<int64_t>& memberIds, int64_t topicId,
                            TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->deleteMembers(strongIds<UserId>(memberIds), TopicId(topicId),
                                         orNothing(std::move(done)))
                : missing(std::move(done));
    };
    ops.quitTopic = [=](int64_t topicId, TopicContactOperations::Done done) {
        auto manager = contacts();
        manager ? manager->quitToipic(TopicId(topicId), orNothing(std::move(done)))
                : missing(std::move(done));
    };
    return ops;
}

void linkSubsystems(const std::shared_ptr<BizFacadeImp>& facade,
                    const std::shared_ptr<ZuServerManager>& server) {
    if (!facade || !server) {
        return;
    }
    std::weak_ptr<ZuServerManager> weakServer = server;
    const BaseDataProvider::PorchSource porch = [weakServer]() -> std::shared_ptr<ZuBMDbPorch> {
        auto s = weakServer.lock();
        auto context = s ? s->loginUserContext() : nullptr;
        return context ? context->dbPorch() : nullptr;
    };
    auto conversations = managerOf<ConversationManager>(facade, "ConversationManager");
    auto users = managerOf<UserManager>(facade, "UserManager");
    auto persons = managerOf<PersonManager>(facade, "PersonManager");
    auto staff = managerOf<StaffManager>(facade, "StaffManager");
    auto accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
    std::weak_ptr<ConversationManager> weakConversations = conversations;
    std::weak_ptr<StaffManager> weakStaff = staff;
    std::weak_ptr<PublicAccountManager> weakAccounts = accounts;
    const auto currentUserId = [weakServer]() -> int64_t {
        auto s = weakServer.lock();
        auto user = s ? s->loginUser() : nullptr;
        return user ? user->uid() : 0;
    };
    const auto signURL = assembly::urlSigner(weakAccounts);
    // What the persons, groups, topics, conversations and service accounts of this session ask
    // of the managers around them; kept by the user's context, held weakly by everyone else.
    const std::weak_ptr<IEntityServices> entities = SessionEntityServices::of(facade, server);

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

    // The staff directory signs its addresses and renews the passport like the public accounts;
    // the mail look-ups of a topic or a group take its members as the caches hold them.
    auto groups = managerOf<GroupManager>(facade, "GroupManager");
    auto topics = managerOf<TopicManager>(facade, "TopicManager");
    std::weak_ptr<GroupManager> weakGroups = groups;
    std::weak_ptr<TopicManager> weakTopics = topics;
    if (staff) {
        auto links = staff->links();
        links.porch = porch;
        links.topicMemberIds = [weakTopics](int64_t topicId) -> std::vector<int64_t> {
            auto topics = weakTopics.lock();
            auto ids =
                topics ? topics->getTopicMemberIdListFromCache(TopicId(topicId)) : std::nullopt;
            return ids ? plainIds(*ids) : std::vector<int64_t>{};
        };
        links.groupMemberIds = [weakGroups](int64_t groupId) -> std::vector<int64_t> {
            auto groups = weakGroups.lock();
            auto ids =
                groups ? groups->getGroupMemberIdListFromCache(GroupId(groupId)) : std::nullopt;
            return ids ? plainIds(*ids) : std::vector<int64_t>{};
        };
        links.getLoginPassport = passportRenewal(weakServer);
        links.signURL = signURL;
        staff->setLinks(std::move(links));
    }

    // Chat pictures travel through image-server workers of this user; voice flags and
    // recognised texts are kept in the user's store.
    if (auto client = server->zuIMSServer()) {
        client->imageSvrModule().setTaskRunner(
            KRZuImageWorker::taskRunner([weakServer]() -> KRZuImageWorker::Options {
                KRZuImageWorker::Options options;
                auto s = weakServer.lock();
                auto user = s ? s->loginUser() : nullptr;
                options.userId = user ? user->uid() : 0;
                return options;
            }));
    }
    if (auto media = managerOf<MediaManager>(facade, "MediaManager")) {
        media->setPorchProvider(porch);
    }

    // Groups and topics: the user's store, persons, the message service for their notices'
    // messages, and (groups) the corporate service's signed requests.
    std::weak_ptr<PersonManager> weakPersons = persons;
    if (groups) {
        groups->setPorchSource(porch);
        groups->setEntityServices(entities);
        groups->setCurrentUserIdSource(currentUserId);
        groups->setPersonSource(groupPersonSource(weakPersons, weakStaff));
        groups->setMessageServices(server->messageServices());
        groups->setMessageSink(otherMessageSink(weakServer));
        groups->setPassportRenewal(passportRenewal(weakServer));
        groups->setURLSigner(signURL);
    }
    if (topics) {
        topics->setPorchSource(porch);
        topics->setEntityServices(entities);
        topics->setCurrentUserIdSource(currentUserId);
        topics->setPersonSource(groupPersonSource(weakPersons, weakStaff));
        topics->setContactOperations(topicContactOperations(weakServer));
        topics->setMessageServices(server->messageServices());
        topics->setMessageSink(otherMessageSink(weakServer));
        topics->setLoginIdSource([weakServer]() -> std::string {
            auto s = weakServer.lock();
            auto user = s ? s->loginUser() : nullptr;
            return user ? user->userName().value_or("") : std::string();
        });
        // A new topic's members go out as friends (cached with relation 2) or as colleagues of
        // the signed-in user's corporation.
        topics->serviceAgent().setPersonLookup(
            [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
                auto persons = weakPersons.lock();
                return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
            });
        topics->serviceAgent().setCorpIdSource([weakServer]() -> int64_t {
            auto s = weakServer.lock();
            auto user = s ? s->loginUser() : nullptr;
            return user ? user->corp_id() : 0;
        });
        // Topics the message service meets (a message of a topic the user was added to) are
        // taken in by the topic manager.
        if (auto service = messageServiceOf(weakServer)) {
            ZuBMMessageService::TopicHooks hooks;
            hooks.isLatestTopic = [weakTopics](int64_t topicId) {
                auto topics = weakTopics.lock();
                return topics && topics->isTopicInLatestList(TopicId(topicId));
            };
            hooks.handleTopicAdd = [weakTopics](int64_t topicId) {
                if (auto topics = weakTopics.lock())
                    topics->handleTopicAdd(topicId);
            };
            service->setTopicHooks(std::move(hooks));
        }
    }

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
                **row, Completion<void>([conversations, message,
                                         done = std::move(done)](ErrorPtr error) mutable {
                    if (error) {
                        if (done)
                            done(std::move(error));
                        return;
                    }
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

SessionLinks subsystemLinks() {
    SessionLinks links;
    links.consolesMade = linkSubsystems;
    return links;
}

}  // namespace

QUENDA_REGISTER_SESSION_LINKS(subsystems, subsystemLinks);

}  // namespace quenda
