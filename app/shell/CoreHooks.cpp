#include "app/shell/CoreHooks.h"

#include "app/capture/SnipManager.h"
#include "app/chat/ChatManager.h"
#include "app/shell/Facade.h"

#include "app/kernel/SessionServices.h"
#include "model/entity/ZuBMUser.h"
#include "model/messaging/ConversationManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

std::shared_ptr<LoginManager> loginManager() {
    return CoreAccess::current().login;
}

std::shared_ptr<PublicAccountManager> publicAccountManager() {
    return CoreAccess::current().publicAccounts;
}

std::shared_ptr<ZuBMUser> currentUser() {
    return CoreAccess::current().currentUser();
}

}  // namespace

AppDelegate::Hooks coreHooks() {
    AppDelegate::Hooks hooks;
    hooks.isLogin = [] {
        auto login = loginManager();
        return login && login->isLogin();
    };
    hooks.currentUserId = []() -> int64_t {
        auto user = currentUser();
        return user ? user->uid() : 0;
    };
    hooks.currentUserName = []() -> std::string {
        auto login = loginManager();
        auto info = login ? login->loginInfo() : std::nullopt;
        return info ? info->loginName : std::string();
    };
    hooks.logout = [] {
        if (auto login = loginManager())
            login->logout();
    };
    hooks.kickOffCurrentUser = [](const Dictionary& data) {
        if (auto login = loginManager())
            login->kickOffCurrentUser(data);
    };
    // Capture windows cover the screens: the activation work waits.
    hooks.isCapturing = [] {
        auto& capture = SnipManager::sharedInstance();
        return capture.isWorking() && !capture.windowControllerArray().empty();
    };
    hooks.setIsApplicationActive = [](bool active) {
        if (auto conversations = CoreAccess::current().conversations)
            conversations->setIsApplicationActive(active);
    };
    hooks.familyEnable = [] {
        auto utility = CoreAccess::current().utility;
        return utility && utility->familyEnable();
    };
    // The chat window comes forward (with no chat, or the first with unread messages) through
    // the chat manager.
    hooks.ui.startChat = [] {
        if (auto chats = Facade::sharedInstance().chatManager())
            chats->startChat(nullptr);
    };
    hooks.ui.startFirstChatWithUnreadMessage = [] {
        if (auto chats = Facade::sharedInstance().chatManager())
            chats->startFirstChatWithUnreadMessage();
    };
    hooks.ui.isInMainWindow = [] {
        auto login = loginManager();
        return login && login->isInMainWindow();
    };
    hooks.ui.isKickedOff = [] {
        auto login = loginManager();
        return login && login->isKickedOff();
    };
    hooks.ui.reloginByLastUserStatus = [] {
        if (auto login = loginManager())
            login->reloginByLastUserStatus({});
    };
    // The enterprise home page of the signed-in user: downloaded (one passport renewal
    // allowed) at each sign-in and each 5-hour check; its preview dropped when going offline.
    hooks.ui.downloadHomePage = [](std::function<void(bool failed)> done) {
        auto accounts = publicAccountManager();
        if (!accounts) {
            if (done)
                done(true);
            return;
        }
        accounts->downloadHomePageHtml(true, [done = std::move(done)](int32_t outcome) {
            if (done)
                done(outcome != 0);
        });
    };
    hooks.ui.deletePreviewPageHtml = [] {
        if (auto accounts = publicAccountManager())
            accounts->deletePreviewPageHtml();
    };
    hooks.ui.currentUserAuth = []() -> std::optional<std::pair<bool, int64_t>> {
        auto user = currentUser();
        if (!user)
            return std::nullopt;
        return std::make_pair(user->authed(), static_cast<int64_t>(user->corp_id()));
    };
    return hooks;
}

std::vector<std::string> emptyHooks(const AppDelegate::Hooks& hooks) {
    std::vector<std::string> empty;
    auto check = [&empty](const char* name, bool set) {
        if (!set)
            empty.emplace_back(name);
    };
    check("isLogin", hooks.isLogin != nullptr);
    check("hasFileTransferInProgress", hooks.hasFileTransferInProgress != nullptr);
    check("clearAllFileRequest", hooks.clearAllFileRequest != nullptr);
    check("decodeWebUrlRequest", hooks.decodeWebUrlRequest != nullptr);
    check("currentUserId", hooks.currentUserId != nullptr);
    check("currentUserName", hooks.currentUserName != nullptr);
    check("logout", hooks.logout != nullptr);
    check("kickOffCurrentUser", hooks.kickOffCurrentUser != nullptr);
    check("setIsApplicationActive", hooks.setIsApplicationActive != nullptr);
    check("isCapturing", hooks.isCapturing != nullptr);
    check("familyEnable", hooks.familyEnable != nullptr);
    check("quit", hooks.quit != nullptr);
    const UIManagerHooks& ui = hooks.ui;
    check("ui.downloadHomePage", ui.downloadHomePage != nullptr);
    check("ui.deletePreviewPageHtml", ui.deletePreviewPageHtml != nullptr);
    check("ui.reloginByLastUserStatus", ui.reloginByLastUserStatus != nullptr);
    check("ui.isInMainWindow", ui.isInMainWindow != nullptr);
    check("ui.isKickedOff", ui.isKickedOff != nullptr);
    check("ui.startChat", ui.startChat != nullptr);
    check("ui.startFirstChatWithUnreadMessage", ui.startFirstChatWithUnreadMessage != nullptr);
    check("ui.currentUserAuth", ui.currentUserAuth != nullptr);
    check("ui.openBindDeviceWindow", ui.openBindDeviceWindow != nullptr);
    return empty;
}

}  // namespace quenda::app
