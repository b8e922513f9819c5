/*
 * Fills the application delegate's hooks from the core's services and lists which hooks are empty.
 * The hooks look their service up when they are called and fall back to false, zero, an empty
 * value or no action, so coreHooks can run before the core is loaded. Some required ones, such as
 * quit and systemMessage, are not set here and have to come from the caller. hookSlots walks the
 * SlotsOf lists over a filled struct, and emptyHooks returns what that walk found empty.
 */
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

namespace quenda::slotwalk {

// Names the UI manager's hooks for the slot walk. The list is written by hand, so a hook added to
// UIManagerHooks needs an entry here to be covered. mayBeEmpty entries carry the reason why an
// empty hook is acceptable; the plain slot entries are expected to be filled.
template <>
struct SlotsOf<app::UIManagerHooks> {
    using S = app::UIManagerHooks;
    static constexpr const char* name = "ui";
    static constexpr const char* kDelegate = "the application delegate fills it itself";
    static constexpr auto list = std::tuple{
        mayBeEmpty("terminate", &S::terminate, kDelegate),
        mayBeEmpty("clearAllFileRequest", &S::clearAllFileRequest, kDelegate),
        slot("downloadHomePage", &S::downloadHomePage),
        slot("deletePreviewPageHtml", &S::deletePreviewPageHtml),
        slot("reloginByLastUserStatus", &S::reloginByLastUserStatus),
        slot("isInMainWindow", &S::isInMainWindow),
        slot("isKickedOff", &S::isKickedOff),
        slot("startChat", &S::startChat),
        slot("startFirstChatWithUnreadMessage", &S::startFirstChatWithUnreadMessage),
        mayBeEmpty("checkUpdate", &S::checkUpdate, kDelegate),
        slot("currentUserAuth", &S::currentUserAuth),
        slot("openBindDeviceWindow", &S::openBindDeviceWindow),
        mayBeEmpty("currentAccount", &S::currentAccount,
                   "the application delegate fills it with the account name"),
        mayBeEmpty("isSystemTrayAvailable", &S::isSystemTrayAvailable,
                   "a test seam; Qt's answer by default"),
    };
};

// The same list for the delegate's own hooks. clearAllFileRequest is required here but may be
// empty in the UI list, because the delegate fills the UI one itself. The last entry, "ui", is a
// struct rather than a function and has its own list above.
template <>
struct SlotsOf<app::AppDelegate::Hooks> {
    using S = app::AppDelegate::Hooks;
    static constexpr const char* name = "hooks";
    static constexpr auto list = std::tuple{
        slot("isLogin", &S::isLogin),
        slot("hasFileTransferInProgress", &S::hasFileTransferInProgress),
        slot("clearAllFileRequest", &S::clearAllFileRequest),
        slot("decodeWebUrlRequest", &S::decodeWebUrlRequest),
        slot("currentUserId", &S::currentUserId),
        slot("currentUserName", &S::currentUserName),
        slot("logout", &S::logout),
        slot("kickOffCurrentUser", &S::kickOffCurrentUser),
        slot("setIsApplicationActive", &S::setIsApplicationActive),
        slot("isCapturing", &S::isCapturing),
        slot("familyEnable", &S::familyEnable),
        slot("quit", &S::quit),
        mayBeEmpty("askQuitDuringTransfer", &S::askQuitDuringTransfer,
                   "the application delegate asks with its own alert"),
        slot("systemMessage", &S::systemMessage),
        slot("facadeLoaded", &S::facadeLoaded),
        slot("ui", &S::ui),
    };
};

}  // namespace quenda::slotwalk

namespace quenda::app {
namespace {

// Fetched anew at each call and not stored, so a hook made early still finds a login manager that
// appears later.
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
        // 0 stands for nobody signed in, the same meaning the delegate's log user has.
        return user ? user->uid() : 0;
    };
    hooks.currentUserName = []() -> std::string {
        auto login = loginManager();
        // A missing login manager and missing login details both end in nullopt, so one check
        // below covers them and the name is empty.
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
        // Both conditions are needed: a capture that is working but has no windows yet does not
        // cover the screen.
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
    // Set here from the login manager's own state, so the delegate does not fall back to isLogin
    // for it.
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
            // The caller may pass an empty function, so it is tested before each call. Without an
            // account manager the download is reported as failed at once, and the caller still
            // gets its answer.
            if (done)
                done(true);
            return;
        }
        // The core reports a number and the UI hook a failure flag: outcome 0 becomes false, any
        // other value, such as 3, becomes true.
        accounts->downloadHomePageHtml(true, [done = std::move(done)](int32_t outcome) {
            if (done)
                done(outcome != 0);
        });
    };
    hooks.ui.deletePreviewPageHtml = [] {
        if (auto accounts = publicAccountManager())
            accounts->deletePreviewPageHtml();
    };
    // Nobody signed in gives nullopt, which differs from a signed-in user who is not authed. A
    // user with authed true and corp_id 42 gives the pair (true, 42).
    hooks.ui.currentUserAuth = []() -> std::optional<std::pair<bool, int64_t>> {
        auto user = currentUser();
        if (!user)
            return std::nullopt;
        return std::make_pair(user->authed(), static_cast<int64_t>(user->corp_id()));
    };
    return hooks;
}

// Looks only at whether the hooks are set and calls none of them for their result, so it can be
// used before the core is loaded.
slotwalk::SlotReport hookSlots(const AppDelegate::Hooks& hooks) {
    slotwalk::SlotReport report;
    report.walk(hooks);
    return report;
}

// A shortcut for callers that want just the empty hooks and not the whole report.
std::vector<std::string> emptyHooks(const AppDelegate::Hooks& hooks) {
    return hookSlots(hooks).empty();
}

}  // namespace quenda::app
