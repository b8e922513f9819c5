/*
 * Fills the state table of the login session and adds the side effects that go with it. postAction
 * puts an action on the relay queue, and handlers use it for follow-up actions instead of running
 * them nested. Entering RetryCounting picks a wait from the configuration and starts a timer,
 * whose expiry posts the action that leads to the next login attempt; leaving that state cancels
 * the timer. Leaving LoggedIn drops the link, after a logout message where one is due. init must
 * run before the first action.
 */
#include "core/engine/ConnectFSM.h"

#include <string>

#include "core/engine/BaseCommand.h"
#include "core/engine/DataCenter.h"
#include "core/engine/RelayQueue.h"
#include "core/engine/ServerLink.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Check.h"

namespace quenda::engine {
namespace {

// Indexed by the State values, so the order must follow the enum.
constexpr const char* kStateNames[] = {"Unlogin",  "LoggedIn",      "Offline",
                                       "Logining", "RetryCounting", "RetryLogining"};
// Indexed by ConnectAction. Entry 16 has no enum value, and entry 17 is what actionName gives for
// a number outside the table, such as -1 or 40.
constexpr const char* kActionNames[] = {"cmdLogin_Manual",   "cmdLogin_Auto",   "cmdLogout",
                                        "cmdCancel",         "cmdOffline",      "LoginCancel",
                                        "LoginSucc",         "LoginFail",       "ConnectBreak",
                                        "KickOut",           "RetryTooMuch",    "RetryTimeout",
                                        "ServerErr_General", "ServerErr_Fatal", "NoNetwork",
                                        "HaveNetwork",       "Reset",           "unknown"};

constexpr int32_t kLogoutDestination = 3;

// A table step that fails is a programming error: stop in every build, release included.
void check(bool ok) {
    QUENDA_CHECK(ok && "ConnectFSM table");
}

}  // namespace

ConnectFSM::ConnectFSM(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter,
                       ZuCoreConfig& config)
    : CFSM("Connect State Machine"),
      relay_(relay),
      link_(link),
      dataCenter_(dataCenter),
      config_(config) {}

ConnectFSM::~ConnectFSM() {
    ++timerGeneration_;
    if (retryTimer_) {
        retryTimer_->cancel();
    }
}

const char* ConnectFSM::stateName(int32_t id) {
    return id >= 0 && id <= RetryLogining ? kStateNames[id] : "unknown";
}

const char* ConnectFSM::actionName(int32_t action) {
    return action >= 0 && action <= 17 ? kActionNames[action] : kActionNames[17];
}

// Meant for one call: a second one would find the states present, and the false from addState
// stops the program in check.
void ConnectFSM::init() {
    auto yes = [](int32_t) { return true; };
    check(addState(Unlogin, kStateNames[Unlogin], yes, yes));
    check(addState(LoggedIn, kStateNames[LoggedIn], yes,
                   [this](int32_t act) { return onLeaveLoggedIn(act); }));
    check(addState(Offline, kStateNames[Offline], yes, yes));
    check(addState(Logining, kStateNames[Logining], yes, yes));
    check(addState(
        RetryCounting, kStateNames[RetryCounting],
        [this](int32_t previous) { return onEnterRetryCounting(previous); },
        [this](int32_t act) { return onLeaveRetryCounting(act); }));
    check(addState(RetryLogining, kStateNames[RetryLogining], yes, yes));

    struct Row {
        int32_t from;
        int32_t action;
        int32_t to;
    };
    // The two login states differ in how failure ends. From Unlogin a manual login goes to
    // Logining, where LoginFail or ConnectBreak leads back to Unlogin; an automatic one goes to
    // RetryLogining, where the same actions lead to RetryCounting and another try. ServerErr_Fatal
    // and KickOut end in Unlogin from either.
    static constexpr Row kTable[] = {
        {Unlogin, cmdLogin_Manual, Logining},
        {Unlogin, cmdLogin_Auto, RetryLogining},
        {LoggedIn, cmdLogout, Unlogin},
        {LoggedIn, cmdOffline, Offline},
        {LoggedIn, KickOut, Unlogin},
        {LoggedIn, ConnectBreak, RetryCounting},
        {LoggedIn, NoNetwork, Offline},
        {Offline, cmdLogout, Unlogin},
        {Offline, cmdLogin_Manual, RetryLogining},
        {Offline, cmdLogin_Auto, RetryLogining},
        {Offline, HaveNetwork, RetryLogining},
        {Logining, LoginCancel, Unlogin},
        {Logining, cmdCancel, Unlogin},
        {Logining, LoginFail, Unlogin},
        {Logining, cmdLogout, Unlogin},
        {Logining, LoginSucc, LoggedIn},
        {Logining, ConnectBreak, Unlogin},
        {Logining, ServerErr_General, Unlogin},
        {Logining, ServerErr_Fatal, Unlogin},
        {Logining, NoNetwork, Unlogin},
        {Logining, KickOut, Unlogin},
        {RetryCounting, cmdLogout, Unlogin},
        {RetryCounting, cmdCancel, Offline},
        {RetryCounting, RetryTooMuch, Offline},
        {RetryCounting, cmdLogin_Auto, RetryLogining},
        {RetryCounting, cmdLogin_Manual, RetryLogining},
        {RetryCounting, RetryTimeout, RetryLogining},
        {RetryCounting, HaveNetwork, RetryLogining},
        {RetryCounting, NoNetwork, Offline},
        {RetryLogining, LoginCancel, Offline},
        {RetryLogining, cmdCancel, Offline},
        {RetryLogining, LoginFail, RetryCounting},
        {RetryLogining, cmdLogout, Unlogin},
        {RetryLogining, LoginSucc, LoggedIn},
        {RetryLogining, ConnectBreak, RetryCounting},
        {RetryLogining, ServerErr_General, RetryCounting},
        {RetryLogining, ServerErr_Fatal, Unlogin},
        {RetryLogining, NoNetwork, Offline},
        {RetryLogining, KickOut, Unlogin},
    };
    for (const Row& row : kTable) {
        check(addTransition(row.from, row.to, row.action));
    }
    retryCount_ = 0;
    check(initFSM(Unlogin));
    PrintLog("\ninit ConnectFSM done\n");
}

void ConnectFSM::postAction(int32_t action) {
    relay_.post([this, action] { doAction(action); });
}

void ConnectFSM::printStateChange(int32_t previousId, int32_t action, int32_t currentId) const {
    PrintLog("\nConnectFSM: [%s] --%s--> [%s]\n", stateName(previousId), actionName(action),
             stateName(currentId));
}

bool ConnectFSM::onEnterRetryCounting(int32_t previousId) {
    // A failed retry counts up, while a connection lost in LoggedIn starts again at 1. The
    // interval index is one less: a break asks for interval 0, and a failed attempt after it gives
    // count 2 and index 1.
    retryCount_ = previousId == RetryLogining ? retryCount_ + 1 : 1;
    const int32_t wait = config_.reloginInterval(retryCount_ - 1);
    if (wait == -1) {
        PrintLog("\nretry too much");
        // Posted, because action is still in the middle of entering this state: a nested move
        // would change current_ before the outer call tells the enter observers.
        postAction(RetryTooMuch);
        return true;
    }
    PrintLog("\nretry countingdown, begin timer, interval: %d", wait);
    ++timerGeneration_;
    if (retryTimer_) {
        retryTimer_->cancel();
    }
    const uint64_t generation = timerGeneration_;
    // Negative waits other than -1 become 0.
    retryTimer_ = relay_.startTimer(wait < 0 ? 0 : wait, [this, generation] {
        if (generation == timerGeneration_) {
            postAction(RetryTimeout);
        }
    });
    return true;
}

bool ConnectFSM::onLeaveRetryCounting(int32_t /*action*/) {
    ++timerGeneration_;
    if (retryTimer_) {
        retryTimer_->cancel();
        retryTimer_.reset();
    }
    return true;
}

bool ConnectFSM::onLeaveLoggedIn(int32_t action) {
    // ConnectBreak, KickOut and NoNetwork skip this block and just disconnect; this handler then
    // leaves the stored session as it is.
    if (dataCenter_.loginReq().target_server == 0 &&
        (action == cmdLogout || action == cmdOffline)) {
        LogoutCommand logout(dataCenter_);
        // The text is built while the session is still in the data centre; then the session is
        // cleared, and the message is handed to the link before the disconnect below.
        const std::string text = logout.createCommand();
        dataCenter_.updateExtension([](LoginAckExtension& ext) { ext.ClearSession(); });
        link_.sendData(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       kLogoutDestination);
    }
    link_.disconnect();
    return true;
}

}  // namespace quenda::engine
