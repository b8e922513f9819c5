#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "model/protocol/ZUIMSEvent.h"
#include "model/session/BaseManager.h"
#include "model/session/CoreServiceHosts.h"
#include "model/session/LoginInfo.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Result.h"
#include "runtime/base/ChatKey.h"

namespace quenda {

class DispatchQueue;
class DispatchTimer;
class ZUIMSClient;  // model/protocol/ZUIMSClient.h
struct ZUIMSClientOptions;
class ReachabilitySource;
class OperationQueue;
class EventPort;
class ZUIMSResponseObject;
class IEventSource;
class ZuBMContext;
class ZuBMUser;
class ZuBMBaseCharacter;
class ZuServerIPlistManager;
class ZuBMBasicConsoleService;
class IMessageServices;
class KRDatabaseUpdater;
class IZuServerEventHandler;
struct ZuBMDAOMessage;
class ZuIMSUserQueryResult;
struct ZuIMSConDeviceResouce;

// The notifications the server manager posts for the application.
inline constexpr const char* kKickoffNotification =
    "ZU_NOTIFICATION_NAME_CURRENT_LOGIN_USER_KICKOFF";
inline constexpr const char* kUnloginNotification = "ZU_NOTIFICATION_NAME_CURRENT_USER_UNLOGIN";
// The key of the kick-out record in the kick-off notification's user information, beside
// "clearAcc" and "fromPlatform".
inline constexpr const char* kKickoutInfoKey = "kickoutInfo";
// The key of the error code in the signed-out notification's user information.
inline constexpr const char* kUnloginErrorKey = "error";

// Posted when the account of a sign-in in which the user asked to remember the password could
// not be saved (no Secret Service, a refusal, or no answer within the time-out): user info
// "error" (std::string, what went wrong). Posted on the saving thread.
inline constexpr const char* kSavedAccountFailedNotification =
    "ZU_NOTIFICATION_NAME_SAVED_ACCOUNT_FAILED";

// Connection status shown by the application.
enum class ZuConnectionStatus : int32_t { SignedOut = 0, Offline = 1, Connecting = 2, Online = 3 };

// What a sign-in's completion receives besides its error: the login-ready reply after a
// successful sign-in; after a refusal the login result, or the challenge of a 405.
struct ZuServerLoginReply {
    std::shared_ptr<ZUIMSResponseObject> loginReadyReply;
    std::shared_ptr<const ZuIMSLoginInfo> loginInfo;
    std::optional<ZuIMSVerifyCodeInfo> verifyCode;
};

// The business layer's owner of the connection: the protocol client, the server address list,
// the sign-in, the signed-in user, the saved account and the connection status with its event.
class ZuServerManager : public BaseManager {
  public:
    using LoginCompletion = Completion<ZuServerLoginReply>;
    using ReplyCompletion = Completion<std::shared_ptr<ZUIMSResponseObject>>;

    // The steps after the engine accepted a sign-in that belong to the per-user session: build
    // the per-user set-up for the user, send login_ready, register for server events. Until the
    // per-user session installs its own, the set-up does nothing and login_ready is the user
    // module's request with the presence of the sign-in.
    struct SessionSteps {
        std::function<Result<void>(UserId)> prepareUserConsole;
        std::function<void(ReplyCompletion)> loginReady;
        std::function<void()> registerZuIMObserver;
    };
    void setSessionSteps(SessionSteps steps);

    // The protocol client's options for every server manager created afterwards (tests give
    // their timers and reachability).
    static void setClientOptions(ZUIMSClientOptions options);
    // The reachability the server manager watches to check the address list when the network
    // comes back (its own source, beside the protocol client's); null: the machine's.
    static void setReachabilitySource(std::shared_ptr<ReachabilitySource> source);
    // Reachable by a mobile (1) or local (2) network starts a check; other statuses do nothing.
    void networkStatusChanged(int64_t status);
    ZuServerManager();
    ~ZuServerManager() override;
    ZuServerManager(const ZuServerManager&) = delete;
    ZuServerManager& operator=(const ZuServerManager&) = delete;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    // The core configuration text: the "zucore.cfg" resource with "%IM_VERSION%" replaced by
    // the version in server format. The resource's path is a setting (see setCoreConfigPath).
    std::string zuCoreConfigs() const;
    // The configuration text of the file at `path`, placeholder replaced; empty when unreadable.
    static std::string coreConfigsAt(const std::string& path);
    static void setCoreConfigPath(std::string path);
    // The web service hosts of the configuration, read once when the manager is initialised.
    CoreServiceHosts serviceHosts() const;

    std::shared_ptr<ZUIMSClient> zuIMSServer() const;
    // Runs the queued server events, at most three at a time; the notices about one person run
    // one after the other, in the order they came, as one operation.
    std::shared_ptr<OperationQueue> eventQueue() const { return eventQueue_; }
    bool wrongPassword() const { return wrongPassword_.load(); }
    void setWrongPassword(bool value) { wrongPassword_ = value; }
    std::shared_ptr<ZuServerIPlistManager> serverIPlistManager() const;

    // --- sign-in ------------------------------------------------------------------------------
    // Stores the sign-in's parameters, then on the manager's queue signs in through the protocol
    // client and checks the address list. The completion runs on the manager's queue.
    void login(const LoginInfo& info, LoginCompletion callback);
    // After the engine accepted the sign-in (also after a reconnect, with no LoginInfo).
    void loginSuccess(std::shared_ptr<const ZuIMSLoginInfo> result, const LoginInfo* loginInfo,
                      LoginCompletion callback);
    void loginFailed(const ErrorPtr& error, const ZuIMSLoginAnswer& answer,
                     LoginCompletion callback);
    void createCurrentUserWithloginName(const ZuIMSLoginInfo& result);
    // Saves the account with its secrets (AppUser.plist and the keychain); the keychain's error.
    // The password is kept as `loginInfo` chooses, or without one (a reconnection) as the sign-in
    // kept in the manager chose; otherwise the saved secrets are cleared.
    Result<void> saveLoginUserInfo(const ZuIMSLoginInfo& result, const LoginInfo* loginInfo);
    // The same, after the sign-in and never in its way: on the saved-account queue, one save
    // after the other. A save that fails, or has not ended after `savedAccountTimeout`, is
    // reported by kSavedAccountFailedNotification when the user asked to remember the password.
    void saveLoginUserInfoInBackground(std::shared_ptr<const ZuIMSLoginInfo> result,
                                       std::optional<LoginInfo> loginInfo);
    static std::chrono::milliseconds savedAccountTimeout();
    static void setSavedAccountTimeout(std::chrono::milliseconds timeout);
    // The queue the saves run on (tests wait for it with sync).
    static const std::shared_ptr<DispatchQueue>& savedAccountQueue();
    // Waits until the saves asked so far have ended, at most `timeout`: the shutdown lets a save
    // finish rather than end the process under it. True when they have.
    static bool waitForSavedAccounts(std::chrono::milliseconds timeout);
    // Closes the connection from this side and stops hearing the client.
    void manuallyDisconnect();
    bool manualOffline() const { return manualOffline_.load(); }
    // The log line of an accepted sign-in: the web session tokens appear only by their length.
    static std::string loginSuccessLogLine(const std::string& loginName,
                                           const ZuIMSLoginInfo& result);
    // The name the engine signs in with: "00<country code> <number>" for a phone number.
    static std::string engineLoginName(const LoginInfo& info);
    std::shared_ptr<ZuBMUser> loginUser() const;
    // The system character (the sender of system messages), made on first use.
    std::shared_ptr<ZuBMBaseCharacter> system() const;
    std::shared_ptr<ZuBMContext> loginUserContext() const;
    std::optional<LoginInfo> loginInfo() const;
    void setLoginInfo(LoginInfo info);

    // --- the per-user session -------------------------------------------------------------
    // The per-user set-up after the engine accepted a sign-in: the context (kept while the same
    // user signs in again; another user's sign-in replaces it with the message service and the
    // consoles), the database upgrade, then the console services. A failed upgrade answers its
    // error and makes no console.
    Result<void> prepareUserConsoleWithUserId(UserId userId);
    Result<void> createContextForUser(UserId userId);
    Result<void> upgradeDatabase(UserId userId);
    void createConsoleServices();
    // The login-ready request; the completion runs on the manager's queue.
    void loginReady(ReplyCompletion completion);
    // The device code of the user: kept in the user's configuration, made once.
    std::string getPcCodeByUserId(int64_t userId);
    // The own profile from the server; then a new cookie builder for the context.
    void asyncUpdateCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>> completion = {});
    // Builds the server-event routing table and starts hearing the client's notices.
    void registerZuIMObserver();
    // Stops hearing the client and disconnects; the message service logs out.
    void deregisterZuIMObserver();
    // At exit: deregisters, shuts the client down and closes the user's database.
    void logout();
    // Routes one server notice to the handler of its namespace.
    void onServerEvent(const ZUIMSEventPtr& event);
    // One engine login-state change (moved to the manager's queue).
    void notifyServerEvent(const ZuIMSUserStateChange& change);
    // Called with the renewed login result when the engine signed in again after a drop.
    using ReconnectBlock = std::function<void(std::shared_ptr<const ZuIMSLoginInfo>)>;
    void setReconnectBlock(ReconnectBlock block);

    std::shared_ptr<ZuBMBasicConsoleService> messageService() const;
    std::shared_ptr<ZuBMBasicConsoleService> util() const;
    std::shared_ptr<ZuBMBasicConsoleService> resource() const;
    std::shared_ptr<ZuBMBasicConsoleService> multiClient() const;
    // Removes the local files of a recalled message of a chat (the media side's job, set by
    // the session's links); unset, nothing is removed.
    void setLocalResourceRemover(std::function<void(ChatKey, const ZuBMDAOMessage&)> remover);
    void deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) const;
    // What messages and chat contexts ask of the signed-in session: the user, the server time
    // and the message service.
    std::shared_ptr<IMessageServices> messageServices() const;

    // --- presence, web passport and user services -------------------------------------------
    // Changes the presence on the server (1-4 online, 5 offline); the completion runs on the
    // manager's queue.
    void setUserStatus(int32_t status, Completion<void> result);
    // Signs in to the web passport service with the stored sign-in (the request manager's job;
    // see setPassportSignIn). Failed fetches are limited per hour; a wrong-password answer
    // refuses every later fetch of the process.
    using PassportAnswer = std::shared_ptr<const Dictionary>;
    void getLoginPassport(Completion<PassportAnswer> completion);
    using PassportSignIn = std::function<void(const LoginInfo&, Completion<PassportAnswer>)>;
    void setPassportSignIn(PassportSignIn signIn);
    void timerFire_clearCountofKrsidRequest();
    int32_t countofKrsidRequestInPeriod() const { return countofKrsidRequest_.load(); }
    static constexpr int32_t kMaxFailedPassportFetches = 16;
    // The other online devices of the user, from the multi-device console.
    using DeviceListCompletion = Completion<std::vector<ZuIMSConDeviceResouce>>;
    void getOnlineDeviceList(DeviceListCompletion completion);

    // --- the server address list ----------------------------------------------------------
    // Where an applied list goes (the protocol client's relocation setting).
    void setRelocationSink(std::function<void(const std::string&)> sink);
    // Applies one answer of the address list manager.
    void doActionForReponsegetCode(const std::string& caller, const std::string& jsonIPlists,
                                   int64_t statusCode);
    // The compact JSON of the first "login" entry's "addrs", or nothing.
    static std::optional<std::string> getLoginIplistFromServerIPlistJson(const std::string& json);

    // --- connection status ------------------------------------------------------------------
    ZuConnectionStatus connectionStatus() const;
    // Fires {"newStatus", "previousStatus"} before storing the new value; the same value
    // changes nothing.
    void setConnectionStatus(ZuConnectionStatus status);
    std::shared_ptr<IEventSource> onUserCurrentConnectStatusChange() const;

  private:
    void checkIPList(uint32_t event, const std::string& caller);
    SessionSteps sessionSteps() const;
    void applyUserState(const ZuIMSUserStateChange& change);
    void kickedOff(const ZuIMSUserStateChange& change);
    void relogin(const std::shared_ptr<const ZuIMSLoginInfo>& renewed);

    // Namespace to handler; which namespaces run on the event queue is fixed.
    using RouteTable = std::map<std::string, std::shared_ptr<IZuServerEventHandler>>;
    class EventObserver;
    // The queued notices that wait for an earlier one about the same person: per key, the
    // calls not finished yet, the first of them running.
    struct NoticeLanes {
        std::mutex mutex;
        std::map<std::string, std::deque<std::function<void()>>> waiting;
    };
    // Runs `call` on the event queue after the calls queued before it under `key`.
    void runInOrder(const std::string& key, std::function<void()> call);

    mutable std::mutex mutex_;
    std::shared_ptr<ZUIMSClient> imsClient_;
    SessionSteps steps_;
    std::shared_ptr<DispatchTimer> timerCheckUpdateIplist_;
    std::shared_ptr<ReachabilitySource> reachability_;
    std::atomic<bool> manualOffline_{false};
    std::atomic<bool> wrongPassword_{false};
    const std::shared_ptr<OperationQueue> eventQueue_;
    const std::shared_ptr<NoticeLanes> noticeLanes_;
    std::shared_ptr<ZuServerIPlistManager> serverIPlistManager_;
    std::shared_ptr<ZuBMUser> loginUser_;
    mutable std::shared_ptr<ZuBMBaseCharacter> system_;
    std::shared_ptr<ZuBMContext> context_;
    UserId contextUserId_{0};
    std::optional<LoginInfo> loginInfo_;
    std::function<void(const std::string&)> relocationSink_;
    std::shared_ptr<EventPort> statusPort_;
    std::atomic<int32_t> innerConnectionStatus_{0};

    std::shared_ptr<KRDatabaseUpdater> dbUpdater_;
    // The sign-in being set up chose a new local history should its store's key be gone.
    bool startNewLocalHistory_ = false;
    std::shared_ptr<ZuBMBasicConsoleService> messageService_, util_, resource_, multiClient_;
    mutable std::shared_ptr<IMessageServices> messageServices_;
    std::shared_ptr<const RouteTable> bizModules_;
    std::shared_ptr<EventObserver> observer_;
    ReconnectBlock reconnectBlock_;
    bool setUpFailed_ = false;
    PassportSignIn passportSignIn_;
    CoreServiceHosts hosts_;
    std::function<void(ChatKey, const ZuBMDAOMessage&)> localResourceRemover_;
    std::shared_ptr<DispatchTimer> timerClearKrsidCount_;
    std::atomic<int32_t> countofKrsidRequest_{0};
};

}  // namespace quenda
