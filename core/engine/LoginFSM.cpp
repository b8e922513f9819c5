/*
 * Drives a sign-in through a table of states, where entering a state does the work: connecting,
 * sending the verify or login command, or disconnecting. Answers reach onRecvResponse, are matched
 * to the sequence number of the pending command and stored in the data center, and their result
 * code is turned into an action. Actions are posted to the relay queue, and the queued doAction
 * moves the machine to its next state. init must build the table before the first action is
 * posted.
 */
#include "core/engine/LoginFSM.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/engine/BaseCommand.h"
#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/EngineCodes.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/RelayQueue.h"
#include "core/engine/ServerLink.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Check.h"

namespace quenda::engine {
namespace {

// Indexed by state id, so the order must follow the ids; stateName relies on SelectAccount being
// the last one.
constexpr const char* kLoginStateNames[] = {
    "Zero",        "Connecting", "CheckingID", "PullVerifyCode", "WaitVerify",   "CheckingPwd",
    "LoginCancel", "LoginSucc",  "LoginFail",  "ReCheckingID",   "SelectAccount"};
// Indexed by action id in the same way, with AccountConflict as the last index.
constexpr const char* kLoginActionNames[] = {
    "cmdLogin",       "ConnectSucc",   "NeedVerify",  "VerifyCodePulled", "VerifyEnter",
    "IDPass",         "CheckingIDErr", "ConnectFail", "VerifyCancel",     "LoginSucc",
    "checkingPwdErr", "PwdErr",        "VerifyErr",   "ConnectFastSucc",  "Reset"};

constexpr int32_t kServerDestination = 0;

// A table step that fails is a programming error: stop in every build, release included.
void loginCheck(bool ok) {
    // The text literal is a non-null pointer and so does not alter the condition; it is there to
    // appear in the failed expression.
    QUENDA_CHECK(ok && "LoginFSM table");
}

// This is wall-clock time, which can jump when the system clock is set; onLoginAnswer therefore
// has to cope with a negative difference.
int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Accepts ASCII digits alone, with no limit on their number: "007" passes, while "", "-5" and " 5"
// do not.
bool isDecimalId(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// An empty clock is replaced by the system time, so clock_ can be called without a test.
LoginFSM::LoginFSM(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter,
                   ZuCoreConfig& config, Clock clock)
    : CFSM("Login State Machine"),
      relay_(relay),
      link_(link),
      dataCenter_(dataCenter),
      config_(config),
      clock_(clock ? std::move(clock) : Clock(systemSeconds)) {}

const char* LoginFSM::stateName(int32_t id) {
    return id >= 0 && id <= SelectAccount ? kLoginStateNames[id] : "unknown";
}

const char* LoginFSM::actionName(int32_t action) {
    // A reset (-1) is shown with the name of the last action, "Reset".
    return action >= 0 && action <= AccountConflict ? kLoginActionNames[action]
                                                    : kLoginActionNames[AccountConflict];
}

// Registers the states, then the transitions between them, and starts in Zero last. The handlers
// capture this, so the object must not be moved or destroyed while they can still run.
void LoginFSM::init() {
    auto yes = [](int32_t) { return true; };
    auto checkingId = [this](int32_t previous) { return onEnterCheckingID(previous); };
    loginCheck(addState(
        Zero, kLoginStateNames[Zero], [this](int32_t p) { return onEnterZero(p); }, yes));
    loginCheck(addState(
        Connecting, kLoginStateNames[Connecting],
        [this](int32_t p) { return onEnterConnecting(p); }, yes));
    loginCheck(addState(CheckingID, kLoginStateNames[CheckingID], checkingId, yes));
    loginCheck(addState(PullVerifyCode, kLoginStateNames[PullVerifyCode], yes, yes));
    loginCheck(addState(WaitVerify, kLoginStateNames[WaitVerify], yes, yes));
    loginCheck(addState(
        CheckingPwd, kLoginStateNames[CheckingPwd],
        [this](int32_t p) { return onEnterCheckingPwd(p); }, yes));
    loginCheck(addState(
        LoginCancel, kLoginStateNames[LoginCancel],
        [this](int32_t p) { return onEnterDisconnect(p); }, yes));
    loginCheck(addState(
        LoginSucc, kLoginStateNames[LoginSucc],
        [this](int32_t) {
            // Clears the 200 that onLoginAnswer left here, so after a successful login the reason
            // is 0.
            errorReason_ = 0;
            return true;
        },
        yes));
    loginCheck(addState(
        LoginFail, kLoginStateNames[LoginFail], [this](int32_t p) { return onEnterDisconnect(p); },
        yes));
    loginCheck(addState(SelectAccount, kLoginStateNames[SelectAccount], yes, yes));
    loginCheck(addState(ReCheckingID, kLoginStateNames[ReCheckingID], checkingId, yes));

    struct Row {
        int32_t from;
        int32_t action;
        int32_t to;
    };
    // A plain sign-in runs Zero, Connecting, CheckingID, CheckingPwd, LoginSucc. If a verify code
    // is needed, PullVerifyCode and WaitVerify come between CheckingID and CheckingPwd. No row
    // leaves LoginSucc, LoginFail or LoginCancel, and cmdLogin is listed for Zero alone, so
    // another login first needs the machine back in Zero.
    static constexpr Row kTable[] = {
        {Zero, cmdLogin, Connecting},
        {Connecting, ConnectSucc, CheckingID},
        {Connecting, ConnectFastSucc, LoginSucc},
        {Connecting, ConnectFail, LoginFail},
        {CheckingID, NeedVerify, PullVerifyCode},
        {CheckingID, IDPass, CheckingPwd},
        {CheckingID, CheckingIDErr, LoginFail},
        {PullVerifyCode, VerifyCodePulled, WaitVerify},
        {WaitVerify, VerifyCancel, LoginCancel},
        {WaitVerify, VerifyEnter, CheckingPwd},
        {CheckingPwd, LoginSuccAction, LoginSucc},
        {CheckingPwd, VerifyErr, LoginFail},
        {CheckingPwd, checkingPwdErr, LoginFail},
        {CheckingID, AccountConflict, LoginFail},
        {CheckingPwd, PwdErr, LoginFail},
    };
    for (const Row& row : kTable) {
        // addTransition takes the target before the action, while a Row lists the action before
        // the target. All three are int32_t, so the compiler would not notice a swap.
        loginCheck(addTransition(row.from, row.to, row.action));
    }
    loginCheck(initFSM(Zero));
    PrintLog("\ninit LoginFSM done");
}

// State handlers call this while a transition is still running; queuing the action lets that
// transition finish before the next begins. The queued call holds this, so the object must outlive
// it.
void LoginFSM::postAction(int32_t action) {
    relay_.post([this, action] { doAction(action); });
}

void LoginFSM::printStateChange(int32_t previousId, int32_t action, int32_t currentId) const {
    PrintLog("\nLoginFSM: [%s] --%s--> [%s]\n", stateName(previousId), actionName(action),
             stateName(currentId));
}

bool LoginFSM::onEnterZero(int32_t) {
    errorReason_ = 0;
    // -1 means no command is pending, so a late answer that carries the number of an earlier
    // attempt no longer matches.
    pendingVerifySeq_ = -1;
    pendingLoginSeq_ = -1;
    return true;
}

// Returns true even when connect fails: the machine has to be in Connecting for the queued
// ConnectFail to find its row and lead to LoginFail. A successful call posts nothing, as
// ConnectSucc or ConnectFastSucc must follow as an action of its own.
bool LoginFSM::onEnterConnecting(int32_t) {
    if (!link_.connect()) {
        postAction(ConnectFail);
    }
    return true;
}

bool LoginFSM::onEnterCheckingID(int32_t) {
    PrintLog("\n[%s] begin verify command", GetNowTime1().c_str());
    LoginVerifyCommand command(dataCenter_);
    const std::string text = command.createCommand();
    // Stored before sending, so that even a very quick answer finds the number it is compared
    // with.
    pendingVerifySeq_ = static_cast<int32_t>(command.sequence());
    link_.sendData(reinterpret_cast<const uint8_t*>(text.data()), text.size(), kServerDestination);
    return true;
}

bool LoginFSM::onEnterCheckingPwd(int32_t) {
    PrintLog("\n[%s] begin login command", GetNowTime1().c_str());
    LoginCommand command(dataCenter_, config_);
    command.setAuto(auto_);
    const std::string text = command.createCommand();
    pendingLoginSeq_ = static_cast<int32_t>(command.sequence());
    link_.sendData(reinterpret_cast<const uint8_t*>(text.data()), text.size(), kServerDestination);
    // Start of the round trip from which onLoginAnswer estimates how old the server's time is.
    loginBeginTime_ = clock_();
    return true;
}

// Shared by LoginCancel and LoginFail. LoginFail is also reached after a failed connect, so the
// link must accept a disconnect without an open connection.
bool LoginFSM::onEnterDisconnect(int32_t) {
    link_.disconnect();
    return true;
}

void LoginFSM::onRecvResponse(const std::shared_ptr<BaseResponse>& response) {
    if (!response) {
        return;
    }
    // A login or verify answer with another sequence number is dropped silently, so an outdated
    // answer cannot move the machine.
    if (response->method() == "login") {
        if (response->sequence() == pendingLoginSeq_) {
            onLoginAnswer(response);
        }
    } else if (response->method() == "verify") {
        if (response->sequence() == pendingVerifySeq_) {
            onVerifyAnswer(response);
        }
    } else {
        PrintLog("\nLoginFSM::onRecvResponse:  lost response");
    }
}

void LoginFSM::onVerifyAnswer(const std::shared_ptr<BaseResponse>& response) {
    PrintLog("\n[%s] got verify response", GetNowTime1().c_str());
    const LoginVerifyResponse answer(response);
    const std::string type = response->getHeadValue("type");
    dataCenter_.updateVerifyAck([&](VerifyACK& ack) {
        ack.type = type;
        ack.code = std::to_string(answer.code());
        ack.v_time = answer.v_time;
        ack.v_period = answer.v_period;
        ack.v_code = answer.v_code;
        ack.v_url = answer.v_url;
        ack.lid_type = answer.lid_type;
    });
    errorReason_ = answer.code();
    // Code 200 has two meanings: with a v_code the check is complete and the login can go on,
    // without one the user must first enter a code. The values are stored before IDPass is posted
    // because entering CheckingPwd builds the login command from the data center.
    if (answer.code() == 200 && !answer.v_code.empty()) {
        dataCenter_.updateLoginReq([&](LoginREQ& req) {
            req.v_time = answer.v_time;
            req.v_period = answer.v_period;
            req.v_code = answer.v_code;
            req.v_url = answer.v_url;
        });
        postAction(IDPass);
    } else if (answer.code() == 200) {
        postAction(NeedVerify);
    } else if (answer.code() == kCodeAccountConflict) {
        postAction(AccountConflict);
    } else {
        postAction(CheckingIDErr);
    }
}

void LoginFSM::onLoginAnswer(const std::shared_ptr<BaseResponse>& response) {
    PrintLog("\n[%s] got login response", GetNowTime1().c_str());
    const LoginResponse answer(response);

    // A success without a numeric user id would sign in as nobody: fail it as a server error.
    int32_t code = answer.code();
    // The local code is replaced, so the stored ack_code, errorReason_ and the action chosen below
    // all agree on the failure.
    if (code == 200 && (!answer.bodyLoaded() || !isDecimalId(answer.imid))) {
        PrintLog("\nLoginResponse: code 200 without a valid imid, login failed");
        code = kMalformedLoginAnswer;
    }

    int64_t elapsed = loginBeginTime_ ? clock_() - *loginBeginTime_ : 0;
    const int64_t half = elapsed / 2;
    // Half the round trip stands for the time the answer travelled, limited to 5 seconds. 6
    // seconds elapsed add 3, 20 seconds would give 10 and add 5, and a clock set back by 4 seconds
    // gives -2 and also adds 5.
    const int64_t correction = half >= 0 && half <= 5 ? half : 5;
    // strtol yields 0 for a text without a number, so the stored time is then just the correction.
    const auto serverTime =
        static_cast<int32_t>(std::strtol(answer.server_time.c_str(), nullptr, 10));
    // The sum is made in 64 bits because a server time near the int32_t limit would overflow:
    // 2147483647 + 5 still fits the unsigned result.
    const auto corrected = static_cast<uint32_t>(static_cast<int64_t>(serverTime) + correction);

    dataCenter_.updateLoginAck([&](LoginACK& ack) {
        ack.ack_code = std::to_string(code);
        ack.imid = answer.imid;
        ack.server_time = std::to_string(corrected);
        ack.first_use = answer.firstuse;
        ack.visible_ip = answer.visible_ip;
        ack.korvaer = answer.korvaer;
        ack.korvaer_info = answer.korvaer_info;
    });
    const std::string& id = answer.sessionid;
    // The session id lets anyone resume the session: its length only.
    PrintLog("\nLoginResponse session id: (%zu chars)", id.size());
    if (id.size() != 36) {
        PrintLog("\ns4: illegal sesion id length=%d, ignore session id",
                 static_cast<int>(id.size()));
    }
    dataCenter_.updateExtension([&](LoginAckExtension& ext) {
        ext.krsid = answer.krsid;
        ext.ptoken = answer.ptoken;
        ext.stoken = answer.stoken;
        ext.hint_url = answer.hint_url;
        ext.fail_hint = answer.fail_hint;
        if (id.size() == 36) {
            // Copies the 36 characters and the terminating NUL, which c_str() guarantees at index
            // 36.
            std::memcpy(ext.sessionid.data(), id.c_str(), 37);
            ext.sessionid_length = LoginAckExtension::kSessionIdSize;
        } else {
            // The old bytes stay in sessionid, so readers must go by sessionid_length. The login
            // itself carries on without a session id.
            ext.sessionid_length = 0;
        }
    });
    // Zeroed first, so the copy below has defined bytes even if the link fills in nothing.
    uint8_t seed[16] = {};
    link_.getKeySeed(seed);
    dataCenter_.updateLoginAck([&](LoginACK& ack) { std::memcpy(ack.seed.data(), seed, 16); });

    // Everything is stored by now, so whoever handles the action posted below finds the complete
    // answer. The failure actions all lead to LoginFail, where errorReason_ still tells the exact
    // code.
    errorReason_ = code;
    switch (code) {
        case kCodeOk:
            postAction(LoginSuccAction);
            break;
        case kCodeWrongPassword:
            postAction(PwdErr);
            break;
        case kCodeVerifyCodeWanted:
        case kCodeWrongVerifyCode:
        case kCodeVerifyCodeRejected:
            postAction(VerifyErr);
            break;
        default:
            postAction(checkingPwdErr);
            break;
    }
}

}  // namespace quenda::engine
