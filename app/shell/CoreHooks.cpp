#include "app/shell/CoreHooks.h"

#include "app/shell/SessionServices.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/LoginManager.h"

namespace quenda::app {
namespace {

std::shared_ptr<LoginManager> loginManager() {
    return CoreAccess::current().login;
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
    hooks.ui.currentUserAuth = []() -> std::optional<std::pair<bool, int64_t>> {
        auto user = currentUser();
        if (!user)
            return std::nullopt;
        return std::make_pair(user->authed(), static_cast<int64_t>(user->corp_id()));
    };
    return hooks;
}

}  // namespace quenda::app
