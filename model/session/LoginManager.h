#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/base/Date.h"
#include "model/session/BaseManager.h"
#include "model/session/LoginInfo.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class BlockKVOInspector;
class EventPort;
class IEventSource;
class ZuBMUser;

// The application's entry to signing in and out: forwards the sign-in to the server manager,
// runs the two preconditions (dynamic configuration, own profile), loads every business
// manager's session and raises "onLogin"; re-signs in with the last online presence, changes
// the presence, reloads the sessions after a reconnect, records a kick-off once and logs out at
// exit.
class LoginManager : public BaseManager {
  public:
    using LoginCompletion = ZuServerManager::LoginCompletion;
    // The error of a failed precondition: the library's domain, code 0, {"error_msg": this}.
    static constexpr const char* kPreconditionError = "doPrepareBizBeforeLoginError";

    LoginManager();
    ~LoginManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    void login(const LoginInfo& info, LoginCompletion callback);
    void reloginWithStatus(int32_t status, LoginCompletion callback);
    void reloginByLastUserStatus(LoginCompletion callback);
    void setCurrentUserStatus(int32_t status, Completion<void> result);
    // Runs the sign-in success path again after the engine reconnected.
    void reconnect(std::shared_ptr<const ZuIMSLoginInfo> renewed);
    void loadSessionBiz(Completion<void> completion);
    void doPreconditionBeforeLoadBiz(Completion<void> completion);
    void logout();
    void kickOffCurrentUser(const Dictionary& userInfo);
    void getLoginPassport(Completion<ZuServerManager::PassportAnswer> done);
    // The web passport cookies for that address, from the session's cookie builder.
    void buildExchangeCreditsCookie(const std::string& url);
    void addKVOInspectorForUser(const std::shared_ptr<ZuBMUser>& user);
    void onStatusChange(int32_t newStatus, int32_t previousStatus);
    // Where the stored head image of a portrait is (the image cache of the media side, set by
    // the session's links); unset, or nothing stored: the saved account's head image stays.
    using HeadImagePathSource =
        std::function<std::optional<std::string>(const std::string& portrait)>;
    void setHeadImagePathSource(HeadImagePathSource source);
    bool hasHeadImagePathSource() const;
    // The signed-in user's portrait changed: the saved account of this sign-in takes that head
    // image (no status event).
    void portraitImageChanged(const std::optional<std::string>& portrait);

    std::shared_ptr<IEventSource> onLogin() const;
    std::shared_ptr<IEventSource> onSessionInitiating() const;
    std::shared_ptr<IEventSource> onLogout() const;
    std::shared_ptr<IEventSource> onKickedOff() const;
    std::shared_ptr<IEventSource> onStatusChange() const;

    bool isLogin() const;
    bool isInMainWindow() const;
    bool isKickedOff() const { return isKickedOff_.load(); }
    int32_t lastUserStatus() const { return lastUserStatus_.load(); }
    std::optional<LoginInfo> loginInfo() const;
    std::string loginId() const;
    // The protocol client's server clock and new base message id (nothing without a client).
    std::optional<Date> getServerTime() const;
    std::optional<MessageId> generateSBaseMsgId() const;

  private:
    std::shared_ptr<ZuServerManager> server() const;

    mutable std::mutex mutex_;
    std::shared_ptr<EventPort> onLogin_, onSessionInitiating_, onLogout_, onKickedOff_,
        onStatusChange_;
    std::optional<LoginInfo> loginInfo_;
    std::atomic<int32_t> lastUserStatus_{5};
    std::atomic<bool> isKickedOff_{false};
    std::shared_ptr<ZuBMUser> privateUser_;
    std::shared_ptr<BlockKVOInspector> statusInspector_;
    std::shared_ptr<BlockKVOInspector> portraitImageInspector_;
    HeadImagePathSource headImagePathSource_;
};

}  // namespace quenda
