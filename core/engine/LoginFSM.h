#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/engine/CFSM.h"

namespace quenda::engine {

class BaseResponse;
class DataCenter;
class RelayQueue;
class ServerLink;
class ZuCoreConfig;

// One login attempt: connect, check the account (verify), wait for a verification code when
// the server wants one, send the login command and read its answer. Everything runs on the
// relay thread; the relay queue, the link, the data centre and the configuration must outlive
// the machine.
class LoginFSM : public CFSM {
  public:
    enum State : int32_t {
        Zero = 0,
        Connecting = 1,
        CheckingID = 2,
        PullVerifyCode = 3,
        WaitVerify = 4,
        CheckingPwd = 5,
        LoginCancel = 6,
        LoginSucc = 7,
        LoginFail = 8,
        ReCheckingID = 9,
        SelectAccount = 10,
    };
    enum LoginAction : int32_t {
        cmdLogin = 0,
        ConnectSucc = 1,
        NeedVerify = 2,
        VerifyCodePulled = 3,
        VerifyEnter = 4,
        IDPass = 5,
        CheckingIDErr = 6,
        ConnectFail = 7,
        VerifyCancel = 8,
        LoginSuccAction = 9,  // "LoginSucc"; the state of the same name takes the plain name
        checkingPwdErr = 10,
        PwdErr = 11,
        VerifyErr = 12,
        ConnectFastSucc = 13,
        AccountConflict = 14,  // logged as "Reset"
    };
    // The error reason of a login answer with code 200 that carries no usable user id: the
    // attempt fails as a server error instead of signing in as nobody.
    static constexpr int32_t kMalformedLoginAnswer = 500;

    // Whole seconds since 1970 (UTC); tests inject their own.
    using Clock = std::function<int64_t()>;

    LoginFSM(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter, ZuCoreConfig& config,
             Clock clock = {});

    // Adds the states and transitions and starts in Zero.
    void init();
    void postAction(int32_t action);
    ActionError doAction(int32_t action) { return this->action(action); }
    // Routes an answer received during a login (relay thread).
    void onRecvResponse(const std::shared_ptr<BaseResponse>& response);
    int32_t getErrorReason() const { return errorReason_; }
    void printStateChange(int32_t previousId, int32_t action, int32_t currentId) const;

    void setAuto(bool autoLogin) { auto_ = autoLogin; }
    bool isAuto() const { return auto_; }
    int32_t pendingVerifySequence() const { return pendingVerifySeq_; }
    int32_t pendingLoginSequence() const { return pendingLoginSeq_; }

    static const char* stateName(int32_t id);
    static const char* actionName(int32_t action);

  private:
    bool onEnterZero(int32_t);
    bool onEnterConnecting(int32_t);
    bool onEnterCheckingID(int32_t);
    bool onEnterCheckingPwd(int32_t);
    bool onEnterDisconnect(int32_t);
    void onVerifyAnswer(const std::shared_ptr<BaseResponse>& response);
    void onLoginAnswer(const std::shared_ptr<BaseResponse>& response);

    RelayQueue& relay_;
    ServerLink& link_;
    DataCenter& dataCenter_;
    ZuCoreConfig& config_;
    Clock clock_;
    int32_t errorReason_ = 0;
    int32_t pendingVerifySeq_ = -1;
    int32_t pendingLoginSeq_ = -1;
    bool auto_ = false;
    std::optional<int64_t> loginBeginTime_;  // set when the login command is sent
};

}  // namespace quenda::engine
