#include "app/signin/SignInService.h"

#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {

CoreSignInService::CoreSignInService(std::shared_ptr<ZuServerManager> server)
    : server_(std::move(server)) {}

void CoreSignInService::login(const LoginInfo& info, LoginCompletion done) {
    if (!server_) {
        done(SignInAnswer{}, makeError("org.quenda.signin", -1, "no server manager"));
        return;
    }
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

}  // namespace quenda::app
