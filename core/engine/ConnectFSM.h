#pragma once

#include <cstdint>
#include <memory>

#include "core/engine/CFSM.h"

namespace quenda::engine {

class DataCenter;
class RelayQueue;
class RelayTimer;
class ServerLink;
class ZuCoreConfig;

// The session as a whole: logged in, logging in, waiting to retry, offline or logged out. It
// decides when a lost connection is retried and when retrying stops. Everything runs on the
// relay thread; the relay queue, the link, the data centre and the configuration must outlive
// the machine, and the relay thread must be stopped before the machine is destroyed.
class ConnectFSM : public CFSM {
  public:
    enum State : int32_t {
        Unlogin = 0,
        LoggedIn = 1,
        Offline = 2,
        Logining = 3,
        RetryCounting = 4,
        RetryLogining = 5,
    };
    enum ConnectAction : int32_t {
        cmdLogin_Manual = 0,
        cmdLogin_Auto = 1,
        cmdLogout = 2,
        cmdCancel = 3,
        cmdOffline = 4,
        LoginCancel = 5,
        LoginSucc = 6,
        LoginFail = 7,
        ConnectBreak = 8,
        KickOut = 9,
        RetryTooMuch = 10,
        RetryTimeout = 11,
        ServerErr_General = 12,
        ServerErr_Fatal = 13,
        NoNetwork = 14,
        HaveNetwork = 15,
    };

    ConnectFSM(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter, ZuCoreConfig& config);
    ~ConnectFSM() override;

    // Adds the states and transitions and starts in Unlogin.
    void init();
    // Runs the action later on the relay thread.
    void postAction(int32_t action);
    ActionError doAction(int32_t action) { return this->action(action); }
    void printStateChange(int32_t previousId, int32_t action, int32_t currentId) const;

    int32_t retryCount() const { return retryCount_; }

    static const char* stateName(int32_t id);
    static const char* actionName(int32_t action);

  private:
    bool onEnterRetryCounting(int32_t previousId);
    bool onLeaveRetryCounting(int32_t action);
    bool onLeaveLoggedIn(int32_t action);

    RelayQueue& relay_;
    ServerLink& link_;
    DataCenter& dataCenter_;
    ZuCoreConfig& config_;
    std::unique_ptr<RelayTimer> retryTimer_;
    // Bumped whenever the timer is cancelled or replaced, so a late expiry posts nothing.
    uint64_t timerGeneration_ = 0;
    int32_t retryCount_ = 0;
};

}  // namespace quenda::engine
