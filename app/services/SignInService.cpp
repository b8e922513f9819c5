/*
 * Puts the login manager and the entrance console behind the sign-in window's interface. Both
 * sign-in calls check what they need first and refuse through the completion, so a caller hears of
 * a refusal the same way as of a server failure. Otherwise they hand on a wrapped completion that
 * cuts the server's reply down to the window's answer. The saved account comes from the shared
 * console and needs no login manager.
 */
#include "app/services/SignInService.h"

#include "model/entity/ZuBMUser.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

void refuse(ISignInService::LoginCompletion done, const char* text) {
    done(SignInAnswer{}, makeError("org.quenda.signin", -1, text));
}

// The login manager's completion carries the server's reply; the window wants its two parts.
LoginManager::LoginCompletion toWindow(ISignInService::LoginCompletion done) {
    // Copies of the lambda share this one completion, so the caller's callback is moved and not
    // copied.
    auto shared = std::make_shared<ISignInService::LoginCompletion>(std::move(done));
    return LoginManager::LoginCompletion([shared](ZuServerLoginReply reply, ErrorPtr error) {
        (*shared)(SignInAnswer{std::move(reply.loginInfo), std::move(reply.verifyCode)},
                  std::move(error));
    });
}

}  // namespace

CoreSignInService::CoreSignInService(std::shared_ptr<LoginManager> login)
    : login_(std::move(login)) {}

void CoreSignInService::login(const LoginInfo& info, LoginCompletion done) {
    if (!login_) {
        refuse(std::move(done), "no login manager");
        return;
    }
    login_->login(info, toWindow(std::move(done)));
}

ZuBMAppUserPtr CoreSignInService::lastLoginUser() {
    return ZuBMConsoleService::sharedEntranceConsole().lastLoginUser();
}

void CoreSignInService::removeLastLoginUser() {
    (void)ZuBMConsoleService::sharedEntranceConsole().removeLastLoginUser();
}

void CoreSignInService::reloginByLastUserStatus(LoginCompletion done) {
    // Signing in again reuses the login info held by the manager; without it nothing is sent.
    if (!login_ || !login_->loginInfo()) {
        refuse(std::move(done), "no earlier sign-in");
        return;
    }
    login_->reloginByLastUserStatus(toWindow(std::move(done)));
}

std::shared_ptr<ZuBMUser> CoreSignInService::currentUser() {
    // Read anew at each call, and null as soon as one link of the chain is missing; isLogin()
    // rests on this.
    auto server = login_ ? login_->zuServerManager() : nullptr;
    return server ? server->loginUser() : nullptr;
}

bool CoreSignInService::isLogin() {
    return currentUser() != nullptr;
}

}  // namespace quenda::app
