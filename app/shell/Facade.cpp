#include "app/shell/Facade.h"

#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/services/ChatRoomService.h"
#include "app/shell/AppLogicManager.h"
#include "app/shell/CloudFileSetup.h"
#include "app/shell/CoreConfig.h"
#include "app/shell/CoreSessionEvents.h"
#include "app/shell/CoreSessionServices.h"
#include "app/shell/UINavigator.h"
#include "model/session/BizFacade.h"
#include "model/session/IZuBMEmoticons.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

Facade& Facade::sharedInstance() {
    static Facade* instance = new Facade();  // lives until the process ends
    return *instance;
}

// Builds the session's services at the sign-in and drops them at the sign-out.
class Facade::SessionLifetime : public ISessionObserver {
  public:
    explicit SessionLifetime(Facade& facade) : facade_(facade) {}
    void onSignedIn(const SignedIn&) override {
        // Signed in again after the connection came back (no sign-out between): the session,
        // its chats and what their pages hold go on; only the recent chats are read again.
        if (reconnected()) {
            facade_.chatManager_->refreshRecentChats();
            return;
        }
        auto services = sessionServicesFromCore();
        if (facade_.chatManager_ && services) {
            facade_.chatManager_->attach(chatCore(services));
            facade_.chatManager_->refreshRecentChats();
        }
        std::lock_guard lock(facade_.sessionMutex_);
        facade_.session_ = std::move(services);
    }
    void onSignedOut(const SignedOut&) override {
        if (facade_.chatManager_)
            facade_.chatManager_->detach();
        std::shared_ptr<SessionServices> dropped;  // released after the lock
        std::lock_guard lock(facade_.sessionMutex_);
        dropped = std::move(facade_.session_);
    }

  private:
    // Whether the session of the last sign-in still stands on the core signed in now.
    bool reconnected() const {
        {
            std::lock_guard lock(facade_.sessionMutex_);
            if (!facade_.session_)
                return false;
        }
        auto current = facade_.chatManager_ ? facade_.chatManager_->core() : nullptr;
        auto room =
            current ? std::dynamic_pointer_cast<CoreChatRoomService>(current->room) : nullptr;
        if (!room)
            return false;
        const CoreAccess access = CoreAccess::current();
        const auto& held = room->managers();
        return held.login && held.login == access.login &&
               held.conversations == access.conversations && held.server == access.server;
    }
    // The services the chat manager works with: the session's chats and usage records, and the
    // chat windows' calls on the core.
    static std::shared_ptr<const ChatServices> chatCore(const std::shared_ptr<SessionServices>& s) {
        const CoreAccess access = CoreAccess::current();
        auto core = std::make_shared<ChatServices>();
        core->chats = s->chat();
        core->room = std::make_shared<CoreChatRoomService>(CoreChatRoomService::Managers{
            access.conversations, access.login, access.persons, access.groups, access.topics,
            access.publicAccounts, access.server, access.utility});
        core->statistics = s->statistics();
        return core;
    }

  private:
    Facade& facade_;
};

Facade::Facade()
    : navigator_(std::make_shared<UINavigator>([this] { return uiManager_; },
                                               [this] { return chatManager_; })) {}
Facade::~Facade() = default;

void Facade::load(UIManagerHooks hooks) {
    uiManager_ = std::make_shared<UIManager>(std::move(hooks));
    BizFacade::sharedInstance().load();
    if (!cloudFileManager_)
        cloudFileManager_ = makeCloudFileManager();
    shareDownloadFolders(cloudFileManager_);
    // The one chat manager, after the core; it works on the core of each signed-in session.
    if (!chatManager_) {
        chatManager_ = ChatManager::create();
        // The tray item's badge and the launcher count follow the chat list's unread total.
        chatManager_->onRecentChatsReceived()->addEventObserver(
            this, [](const NotificationCenter::Notification& n) {
                SessionEventHub::shared().publish(
                    RecentChatsReceived{ChatEvent::RecentChats::from(n.userInfo).unread});
            });
    }
    // The session's services exist from the sign-in to the sign-out; observed before the UI
    // manager binds its handlers, so its sign-in handler finds them.
    sessionObserver_ = std::make_shared<SessionLifetime>(*this);
    SessionEventHub::shared().addObserver(sessionObserver_);
    coreEvents_ = std::make_unique<CoreSessionEvents>(CoreAccess::current());
    appLogicManager_ = std::make_unique<AppLogicManager>();
    uiManager_->load();
}

void Facade::clearSesion(const std::function<void()>& logout) {
    if (uiManager_) {
        uiManager_->clearSesion();
    }
    if (sessionObserver_)
        SessionEventHub::shared().removeObserver(sessionObserver_.get());
    {
        std::lock_guard lock(sessionMutex_);
        session_.reset();
    }
    if (chatManager_)
        chatManager_->detach();
    LogHelper::synclogWithLevel(1, "clear session: windows closed");
    BizFacade::sharedInstance().clearSession();
    LogHelper::synclogWithLevel(1, "clear session: core session cleared");
    if (logout) {
        logout();
    }
    LogHelper::synclogWithLevel(1, "clear session: signed out");
    coreEvents_.reset();
    BizFacade::sharedInstance().reset();
    LogHelper::synclogWithLevel(1, "clear session: core reset");
}

std::shared_ptr<SessionServices> Facade::sessionServices() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

ChatPageSupply chatPageSupply() {
    ChatPageSupply supply;
    supply.cloudFiles = [] { return Facade::sharedInstance().cloudFileManager(); };
    supply.linkCutHost = [] {
        static const std::string host = [] {
            const nlohmann::json config = nlohmann::json::parse(
                CoreConfig::textAt(CoreConfig::path()), nullptr, false);
            if (!config.is_object() || !config.contains("app") || !config["app"].is_object())
                return std::string();
            return config["app"].value("internal_tool_host", std::string());
        }();
        return host;
    };
    return supply;
}

std::shared_ptr<IZuBMEmoticons> sessionEmoticons() {
    auto server = CoreAccess::current().server;
    auto util =
        server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util()) : nullptr;
    return util ? util->emontionManager() : nullptr;
}

std::shared_ptr<IHistoryService> sessionHistory() {
    auto services = Facade::sharedInstance().sessionServices();
    return services ? services->history() : nullptr;
}

}  // namespace quenda::app
