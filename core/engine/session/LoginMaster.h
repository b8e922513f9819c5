#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreTypes.h"

namespace quenda::engine {

class ConnectFSM;
class FsmStateObserver;
class ILoginCallback;
class LoginFSM;
class RelayQueue;
class ServerLink;
class ZuCoreConfig;

// The login driver of a session: owns the connect and login machines and joins them, turns
// API requests and network events into machine actions, reports every state the connect
// machine enters through ILoginCallback, and reads every received packet first (login
// answers, the kick-out notice, user-query answers). Machine work, reports and callbacks run
// on the relay thread; `login` copies on the caller's thread, `onNetworkData` and
// `onNetworkEvent` run on the thread that raised them and only post.
class LoginMaster {
  public:
    // One login request as it travels to the relay thread.
    struct LoginInfoEx {
        LoginREQ req;
        ILoginCallback* callback = nullptr;
        bool autoLogin = false;
    };

    // `link`, `dataCenter` and `config` must outlive the master; the relay thread must be
    // stopped before it is destroyed.
    LoginMaster(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter, ZuCoreConfig& config);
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
    void onNetworkEvent(int32_t event, int32_t value);
    // 0 consumed, 1 pass on, 2 pass on after reporting the new user-query keys.
    int32_t onNetworkData(const uint8_t* bytes, size_t length);
    void set_callback(ILoginCallback* callback) { stateCallback_.store(callback); }

    bool isLoggedIn() const;
    int32_t getLoginStatus() const { return connectState_.load(); }
    bool isLoginFsmActive() const;
    void dumpSelf() const;

    // Logs a result with every secret (session id, tokens, key seed, verification code)
    // shown by length only.
    static void printLoginResult(int32_t state, uint32_t code, const _LoginResult_T* result);

  private:
    struct ResultStore;

    void post(std::function<void()> work);
    void loginWithInfo(const std::shared_ptr<LoginInfoEx>& info);
    void saveRequest(const LoginInfoEx& info);
    void doAction(bool connectMachine, int32_t act);
    void postAction(bool connectMachine, int32_t act);
    void postReset(bool connectMachine, int32_t state, bool notify);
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
    // The connect machine's current state, written on the relay thread, read anywhere.
    std::atomic<int32_t> connectState_{0};
};

}  // namespace quenda::engine
