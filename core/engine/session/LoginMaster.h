#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/DataCenter.h"
#include "core/engine/EngineCodes.h"
#include "core/engine/ZuCoreTypes.h"

namespace quenda::engine {

class BaseResponse;
class ConnectFSM;
class FsmStateObserver;
class ILoginCallback;
class LoginFSM;
class RelayQueue;
class RelayTimer;
class ServerLink;
class ZuCoreConfig;

// The login driver of a session: owns the connect and login machines and joins them, turns
// API requests and network events into machine actions, reports every state the connect
// machine enters through ILoginCallback, and reads every received packet first (login
// answers, the kick-out notice, user-query answers). Machine work, reports and callbacks run
// on the relay thread; `login` copies on the caller's thread, `onNetworkData` and
// `onNetworkEvent` run on the thread that raised them and only post. A login that fails
// because of the connection (refused, lost, or no answer to its commands within the answer
// time-out) is reported with the connection's code, never as a normal logout.
class LoginMaster {
  public:
    // One login request as it travels to the relay thread.
    struct LoginInfoEx {
        LoginREQ req;
        ILoginCallback* callback = nullptr;
        bool autoLogin = false;
    };

    // What `onNetworkData` decided about a packet.
    enum class PacketUse : int32_t {
        Consumed = 0,        // a login answer or the kick-out notice
        PassOn = 1,          // for the packet callback
        PassOnWithKeys = 2,  // for the packet callback, after the new user-query keys
    };
    // Told on the relay thread when a login ends: true once logged in (after the report),
    // false when it ended otherwise.
    using LoginEndHandler = std::function<void(bool loggedIn)>;

    // `link`, `dataCenter` and `config` must outlive the master; the relay thread must be
    // stopped before it is destroyed. The verify and login answers are awaited for
    // `answerTimeoutSeconds` seconds of the relay queue's timers.
    LoginMaster(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter, ZuCoreConfig& config,
                int32_t answerTimeoutSeconds = kLoginAnswerTimeout);
    ~LoginMaster();
    LoginMaster(const LoginMaster&) = delete;
    LoginMaster& operator=(const LoginMaster&) = delete;

    bool init();
    bool login(const _LoginInfo_T* info, ILoginCallback* callback);
    bool login2X(const uint8_t* bytes, int32_t length);
    bool loginToPublicAccount(const uint8_t* bytes, int32_t length);
    bool logout();
    bool offline();
    bool cancel();
    void networkChanged(_NetworkChange_T change);
    void onNetworkEvent(NetworkEvent event, int32_t value);
    // Reads a received packet, parsed once by the server manager (null when it did not parse).
    // During a login only the verify and login answers are consumed.
    PacketUse onNetworkData(const std::shared_ptr<BaseResponse>& response);
    void set_callback(ILoginCallback* callback) { stateCallback_.store(callback); }
    // Set before init; called on the relay thread.
    void setLoginEndHandler(LoginEndHandler handler) { loginEnd_ = std::move(handler); }

    bool isLoggedIn() const;
    // Logged in and LOGGEDIN reported: the connect state turns logged in just before the report,
    // and no received packet may reach the packet callback ahead of it.
    bool isLoggedInReported() const { return loggedInReported_.load(); }
    int32_t getLoginStatus() const { return connectState_.load(); }
    bool isLoginFsmActive() const;
    void dumpSelf() const;

    // Logs a result with every secret (session id, tokens, key seed, verification code)
    // shown by length only.
    static void printLoginResult(int32_t state, uint32_t code, const _LoginResult_T* result);

  private:
    struct ResultStore;
    // The machine an action or reset goes to.
    enum class Machine { Connect, Login };

    void post(std::function<void()> work);
    void loginWithInfo(const std::shared_ptr<LoginInfoEx>& info);
    void saveRequest(const LoginInfoEx& info);
    void doAction(Machine machine, int32_t act);
    void postAction(Machine machine, int32_t act);
    void postReset(Machine machine, int32_t state, bool notify);
    // Relay thread: ends a running attempt because of the connection and tells the connect
    // machine, which reports `code`.
    void failOnConnection(int32_t code);
    void armAnswerTimer();
    void cancelAnswerTimer();
    void onConnectStateChange(int32_t previous, int32_t action);
    void onLoginStateChange(int32_t previous, int32_t action);
    void onStateUnlogin(int32_t previous, int32_t action);
    void onLoginFailed(int32_t previous, int32_t action);
    void startAttempt(bool fromRetry);

    void notify(_LoginState_T state, uint32_t code, const _LoginResult_T* result);
    void notifyThroughNotifyCB(_LoginState_T state, uint32_t code);
    void notifyWithResult(_LoginState_T state, uint32_t code);
    void notifyWithVcode(_LoginState_T state, uint32_t code);
    void notifyWithKickout(_LoginState_T state, uint32_t code);
    _LoginResult_T fillResult(ResultStore& store, bool withExtension);

    std::unique_ptr<LoginFSM> loginFsm_;
    std::unique_ptr<ConnectFSM> connectFsm_;
    std::unique_ptr<FsmStateObserver> loginObserver_;
    std::unique_ptr<FsmStateObserver> connectObserver_;
    RelayQueue& relay_;
    ServerLink& link_;
    DataCenter& dataCenter_;
    ZuCoreConfig& config_;
    std::atomic<ILoginCallback*> stateCallback_{nullptr};
    // Relay thread only.
    ILoginCallback* pendingCallback_ = nullptr;
    bool nextAuto_ = false;
    int32_t lastCode_ = 200;
    std::unique_ptr<ResultStore> results_;
    const int32_t answerTimeout_;
    std::unique_ptr<RelayTimer> answerTimer_;
    // Bumped whenever the answer timer is cancelled or replaced, so a late expiry does nothing.
    uint64_t answerGeneration_ = 0;
    LoginEndHandler loginEnd_;
    // The connect machine's current state, written on the relay thread, read anywhere.
    std::atomic<int32_t> connectState_{0};
    // Set after the LOGGEDIN report, cleared whenever the connect machine's state changes.
    std::atomic<bool> loggedInReported_{false};
};

}  // namespace quenda::engine
