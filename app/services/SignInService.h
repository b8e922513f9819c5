#pragma once

#include <memory>
#include <optional>

#include "model/session/LoginInfo.h"
#include "model/session/ZuBMAppUser.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class LoginManager;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

// What a failed sign-in brings back beside its error: the server's login result (with the hint
// text and address of some refusals) or the verification-code challenge, or neither.
struct SignInAnswer {
    std::shared_ptr<const ZuIMSLoginInfo> loginInfo;
    std::optional<ZuIMSVerifyCodeInfo> verifyCode;
};

// What the sign-in window needs of the core: the saved account and the sign-in itself. The
// completion may run on any thread; a success comes with no error (or one with code 200).
class ISignInService {
  public:
    using LoginCompletion = Completion<SignInAnswer>;
    virtual ~ISignInService() = default;
    virtual void login(const LoginInfo& info, LoginCompletion done) = 0;
    // The account saved at the last successful sign-in, or null.
    virtual ZuBMAppUserPtr lastLoginUser() = 0;
    // Forgets the saved password, tokens and head image; the account itself stays saved.
    virtual void removeLastLoginUser() = 0;
    // Signs in again with the last sign-in's data and the presence the user had.
    virtual void reloginByLastUserStatus(LoginCompletion done) = 0;
    // The signed-in user, or null.
    virtual std::shared_ptr<ZuBMUser> currentUser() = 0;
    // A user is signed in (the connection is up or coming back for that user).
    virtual bool isLogin() = 0;
};

// The sign-in through the core's login manager (which loads the user's session and announces
// the sign-in) and the entrance console's saved account.
class CoreSignInService : public ISignInService {
  public:
    explicit CoreSignInService(std::shared_ptr<LoginManager> login);
    void login(const LoginInfo& info, LoginCompletion done) override;
    ZuBMAppUserPtr lastLoginUser() override;
    void removeLastLoginUser() override;
    void reloginByLastUserStatus(LoginCompletion done) override;
    std::shared_ptr<ZuBMUser> currentUser() override;
    bool isLogin() override;

  private:
    std::shared_ptr<LoginManager> login_;
};

}  // namespace quenda::app
