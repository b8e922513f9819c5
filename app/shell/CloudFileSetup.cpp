/*
 * Connects the cloud-file manager to the core and the chat page by callbacks. The callbacks look
 * up CoreAccess::current() or the facade at each call, so they work with the services present at
 * that moment and answer with null, zero or an empty value when one is missing. The endpoints and
 * the video folder are the exception: they are read once while makeCloudFileManager runs, so the
 * server's configuration has to be available by then. shareDownloadFolders gives the media manager
 * a weak way back to the finished manager.
 */
#include "app/shell/CloudFileSetup.h"

#include <QString>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatUIContext.h"

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/ServiceCloudFileChatLink.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/Facade.h"
#include "model/entity/ZuBMUser.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/media/MediaManager.h"
#include "model/message/ZuBMMessage.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/StatisticManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

// The chat list's context of a transfer's chat, or a new one for a chat not in the list.
ChatUIContextPtr contextFor(const std::shared_ptr<ChatManager>& chats, const CloudFileChatPtr& chat) {
    // Without a chat list, a chat or a target there is no context, and the page callbacks below
    // then do nothing or return null.
    if (!chats || !chat || !chat->target())
        return nullptr;
    // The cached context is preferred, so an update is made with the object the chat list already
    // uses. A new one is built only when the chat is not cached or there is no session.
    if (const auto& session = chats->session())
        if (auto cached = session->getCachedContext(chat->target()))
            return cached;
    return std::make_shared<ChatUIContext>(chat->target());
}

// The chat page's parts through the application's chat manager.
ServiceCloudFileChatLink::Page chatManagerPage() {
    ServiceCloudFileChatLink::Page page;
    page.lastMessage = [](const CloudFileChatPtr& chat) -> std::shared_ptr<ZuBMMessage> {
        const auto context = contextFor(Facade::sharedInstance().chatManager(), chat);
        // A last message of another type fails the cast and is reported as null, the same as no
        // message.
        return context ? std::dynamic_pointer_cast<ZuBMMessage>(context->getThelastMsg()) : nullptr;
    };
    page.updateLastMessage = [](const CloudFileChatPtr& chat) {
        const auto chats = Facade::sharedInstance().chatManager();
        if (const auto context = contextFor(chats, chat))
            chats->updateLastMessage(context);
    };
    page.addOnetimeMessage = [](const std::string& text, int32_t level, const CloudFileChatPtr& chat) {
        const auto chats = Facade::sharedInstance().chatManager();
        if (const auto context = contextFor(chats, chat))
            chats->addOnetimeMessage(QString::fromStdString(text), level, context);
    };
    return page;
}

}  // namespace

std::shared_ptr<CloudFileManager> makeCloudFileManager() {
    const CoreAccess core = CoreAccess::current();
    CloudFileAgent::Links links;
    // Evaluated once. Without a server the configuration is taken as empty text.
    links.endpoints =
        CloudFileEndpoints::fromCoreConfig(core.server ? core.server->zuCoreConfigs() : "");
    links.passportKrsid = [] {
        // Nobody signed in and a user without a passport both give an empty string.
        const auto user = CoreAccess::current().currentUser();
        return user ? user->passportKrsid().value_or("") : std::string();
    };
    links.serverTime = [] {
        const auto login = CoreAccess::current().login;
        return login ? login->getServerTime() : std::nullopt;
    };
    links.cookieHelper = [] { return ZUBMCookieHelper::current(); };

    auto env = std::make_shared<CloudFileEnv>();
    env->agent = std::make_shared<CloudFileAgent>(std::move(links));
    // The link gets two ways into the chats: the core's chat service, fetched at each use, and the
    // page callbacks, which go through the application's chat manager.
    env->chats = std::make_shared<ServiceCloudFileChatLink>(
        [] {
            const auto services = Facade::sharedInstance().sessionServices();
            return services ? services->chat() : nullptr;
        },
        chatManagerPage());
    // A provider is built at each call on the database of the user context at that time, so none
    // is kept here across a change of user. Without a context the result is null, and callers have
    // to expect it.
    env->records = []() -> std::shared_ptr<CloudFileDataProvider> {
        const auto server = CoreAccess::current().server;
        const auto context = server ? server->loginUserContext() : nullptr;
        return context ? std::make_shared<CloudFileDataProvider>(context->dbPorch()) : nullptr;
    };
    env->currentUser = []() -> std::shared_ptr<ZuBMBaseCharacter> {
        return CoreAccess::current().currentUser();
    };
    // Empty when there is no login manager or when it cannot produce an id; otherwise the plain
    // number is taken out of the id object.
    env->newBaseMsgId = []() -> std::optional<uint64_t> {
        const auto login = CoreAccess::current().login;
        const auto id = login ? login->generateSBaseMsgId() : std::nullopt;
        return id ? std::optional<uint64_t>(id->value()) : std::nullopt;
    };
    env->serverTime = [] {
        const auto login = CoreAccess::current().login;
        return login ? login->getServerTime() : std::nullopt;
    };
    env->storageSwitch = [] {
        const auto utility = CoreAccess::current().utility;
        // A missing utility manager reads as 0, here and for maxPicSize below.
        return utility ? utility->traskAndvelmSwicth() : 0;
    };
    env->maxPicSize = [] {
        const auto utility = CoreAccess::current().utility;
        return utility ? utility->maxPicSize() : int64_t{0};
    };
    env->videoFolder = CloudFileManager::defaultVideoFolder();

    CloudFileManager::Links managerLinks;
    managerLinks.renewPassport = [](Completion<void> done) {
        const auto login = CoreAccess::current().login;
        if (!login) {
            // The completion is called on this path too; otherwise whoever asked for the renewal
            // would never get an answer.
            done(makeError("org.quenda.cloudfile", -1, "not signed in"));
            return;
        }
        // Only the error is passed on, null meaning success. The passport answer itself is not
        // forwarded, as the manager's completion carries no value.
        login->getLoginPassport(
            [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                done(std::move(error));
            });
    };
    managerLinks.sendStatistic = [](const std::string& type, const std::string& detail) {
        if (const auto statistics = CoreAccess::current().statistics)
            statistics->sendStatisticData(type, detail);
    };
    return CloudFileManager::create(std::move(env), std::move(managerLinks));
}

void shareDownloadFolders(const std::shared_ptr<CloudFileManager>& files) {
    // The cast yields null when the facade holds no media manager or one of another class; no
    // folders are set then.
    const auto media =
        std::dynamic_pointer_cast<MediaManager>(BizFacade::sharedInstance().mediaManager());
    if (!media)
        return;
    // The media manager keeps this callback, so a strong pointer would hold the cloud-file manager
    // alive through it. Once that manager is gone the folder list is empty.
    std::weak_ptr<CloudFileManager> weak = files;
    media->setDownloadFolders([weak] {
        const auto manager = weak.lock();
        return manager ? manager->downloadFolders() : std::vector<std::string>();
    });
}

}  // namespace quenda::app
