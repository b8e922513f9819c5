/*
 * Adapts the server manager to the sign-in interface used by the windows. New sign-ins and
 * repeated ones both go through login, which repacks the server's reply as the window's answer.
 * The saved account comes from the shared entrance console instead, so it can be read without a
 * server manager.
 */
#include "app/signin/SignInService.h"

#include "model/entity/ZuBMUser.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {

CoreSignInService::CoreSignInService(std::shared_ptr<ZuServerManager> server)
    : server_(std::move(server)) {}

void CoreSignInService::login(const LoginInfo& info, LoginCompletion done) {
    // This failure is reported before login returns, so callers must be ready for the completion
    // to run inside their own call.
    if (!server_) {
        done(SignInAnswer{}, makeError("org.quenda.signin", -1, "no server manager"));
        return;
    }
    // Holding the completion in a shared pointer lets the server callback be copied without
    // copying the completion itself.
    auto shared = std::make_shared<LoginCompletion>(std::move(done));
    server_->login(
        info, ZuServerManager::LoginCompletion([shared](ZuServerLoginReply reply, ErrorPtr error) {
            (*shared)(SignInAnswer{std::move(reply.loginInfo), std::move(reply.verifyCode)},
                      std::move(error));
        }));
}

ZuBMAppUserPtr CoreSignInService::lastLoginUser() {
    return ZuBMConsoleService::sharedEntranceConsole().lastLoginUser();
}

void CoreSignInService::removeLastLoginUser() {
    (void)ZuBMConsoleService::sharedEntranceConsole().removeLastLoginUser();
}

void CoreSignInService::reloginByLastUserStatus(LoginCompletion done) {
    std::optional<LoginInfo> info = server_ ? server_->loginInfo() : std::nullopt;
    if (!info) {
        done(SignInAnswer{}, makeError("org.quenda.signin", -1, "no earlier sign-in"));
        return;
    }
    // The presence the user had, when the user is still known; else the one signed in with.
    if (auto user = server_->loginUser(); user && user->statusType() > 0) {
        // Only the local copy changes. With a stored status of 1, a user status of 3 signs in with
        // 3, while 0 keeps 1.
        info->userStatus = static_cast<int32_t>(user->statusType());
    }
    login(*info, std::move(done));
}

std::shared_ptr<ZuBMUser> CoreSignInService::currentUser() {
    return server_ ? server_->loginUser() : nullptr;
}

bool CoreSignInService::isLogin() {
    return server_ && server_->loginUser() != nullptr;
}

}  // namespace quenda::app
