/*
 * Drives logins through two state machines: the connect machine holds the state of the whole
 * session, the login machine runs the steps of one attempt. Requests and socket events become work
 * queued on the relay, where actions and resets are applied. Observers follow both machines; when
 * an attempt ends, the login side posts an action to the connect machine, whose new state is
 * reported to the waiting login callback or else to the state callback. Requests, answers and
 * session data are kept in the data center. init() must come before login requests, as the queued
 * work uses the machines unchecked.
 */
#include "core/engine/session/LoginMaster.h"

#include <cstdlib>
#include <cstring>

#include "core/engine/BaseCommand.h"
#include "core/engine/BaseResponse.h"
#include "core/engine/CFSM.h"
#include "core/engine/ConnectFSM.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/ICallback.h"
#include "core/engine/LoginFSM.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/RelayQueue.h"
#include "core/engine/ServerLink.h"
#include "core/engine/UserQueryKey.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {

std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

// Numbers arrive as text. An empty or non-numeric text gives 0, and reading stops at the first
// character that is no digit: "12ab" gives 12.
int32_t decimal(const std::string& value) {
    return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

const char* safe(const char* value) {
    return value != nullptr ? value : "";
}

// Offline codes by the action that led to Offline (actions 3 to 14).
uint32_t offlineCode(int32_t action) {
    switch (action) {
        case ConnectFSM::KickOut:
            return kCodeKickedOut;
        case ConnectFSM::RetryTooMuch:
            return kCodeEngineTimeout;
        case ConnectFSM::NoNetwork:
            return kCodeConnectFailure;
        default:
            return kCodeOk;
    }
}

}  // namespace

// The texts a reported result points at; kept until the next report.
struct LoginMaster::ResultStore {
    // The structs at the end of this store, and the result handed to a callback, point into these
    // strings. Assigning a string again after its pointer was taken would leave that pointer
    // dangling.
    LoginACK ack;
    LoginAckExtension ext;
    VerifyACK verify;
    KickoutNotify kickout;
    std::string sessionId;
    std::string cacheHost;
    uint16_t cachePort = DataCenter::kNoCachePort;
    _VerifyCode_T vcode;
    _KickoutNotify_T kick;
    _LoginAckExtension_T extension;
};

LoginMaster::LoginMaster(RelayQueue& relay, ServerLink& link, DataCenter& dataCenter,
                         ZuCoreConfig& config, int32_t answerTimeoutSeconds)
    : relay_(relay),
      link_(link),
      dataCenter_(dataCenter),
      config_(config),
      answerTimeout_(answerTimeoutSeconds) {}

LoginMaster::~LoginMaster() {
    answerTimer_.reset();
    // Takes out the four records that init() made, while the addresses still belong to these
    // objects. Null entries are skipped, so this also works when init() never ran.
    for (void* object :
         {static_cast<void*>(loginFsm_.get()), static_cast<void*>(connectFsm_.get()),
          static_cast<void*>(loginObserver_.get()), static_cast<void*>(connectObserver_.get())}) {
        if (object != nullptr) {
            UnRecordMemory(object);
        }
    }
    // The machines refer to the observers: machines first.
    connectFsm_.reset();
    loginFsm_.reset();
}

// pendingCallback_, nextAuto_, lastCode_ and results_ have no lock of their own: they rely on
// being used from relay work. Code that runs on another thread must come through here to touch
// them.
void LoginMaster::post(std::function<void()> work) {
    relay_.post(std::move(work));
}

bool LoginMaster::init() {
    // A repeated init() keeps the machines and their current states.
    if (loginFsm_ && connectFsm_) {
        return true;
    }
    loginObserver_ = std::make_unique<FsmStateObserver>(
        [this](int32_t previous, int32_t action) { onLoginStateChange(previous, action); });
    RecordNewFunction(loginObserver_.get(), sizeof(FsmStateObserver), __FILE__, __LINE__);
    connectObserver_ = std::make_unique<FsmStateObserver>(
        [this](int32_t previous, int32_t action) { onConnectStateChange(previous, action); });
    RecordNewFunction(connectObserver_.get(), sizeof(FsmStateObserver), __FILE__, __LINE__);

    loginFsm_ = std::make_unique<LoginFSM>(relay_, link_, dataCenter_, config_);
    RecordNewFunction(loginFsm_.get(), sizeof(LoginFSM), __FILE__, __LINE__);
    loginFsm_->init();
    // Relies on the state ids being consecutive from Zero to ReCheckingID. A state with an id
    // outside this range would be entered without any report or timer handling.
    for (int32_t id = LoginFSM::Zero; id <= LoginFSM::ReCheckingID; ++id) {
        loginFsm_->attachEnterObserver(id, loginObserver_.get());
        loginFsm_->attachLeaveObserver(id, loginObserver_.get());
    }
    connectFsm_ = std::make_unique<ConnectFSM>(relay_, link_, dataCenter_, config_);
    RecordNewFunction(connectFsm_.get(), sizeof(ConnectFSM), __FILE__, __LINE__);
    connectFsm_->init();
    for (int32_t id = ConnectFSM::Unlogin; id <= ConnectFSM::RetryLogining; ++id) {
        connectFsm_->attachEnterObserver(id, connectObserver_.get());
        connectFsm_->attachLeaveObserver(id, connectObserver_.get());
    }
    // The observers were attached after the machine's own init(), so the starting state is copied
    // by hand; later changes reach connectState_ through the observer or postReset.
    connectState_ = connectFsm_->currentStateId();
    return loginFsm_ && connectFsm_;
}

// Reads the shared copy of the state, not the machine itself, so it can be asked from outside the
// relay thread.
bool LoginMaster::isLoggedIn() const {
    return connectState_.load() == ConnectFSM::LoggedIn;
}

// Judged by the connect machine alone. It therefore stays true while the login machine waits for a
// verify code, and also during an X login, which does not run the login machine's steps.
bool LoginMaster::isLoginFsmActive() const {
    const int32_t state = connectState_.load();
    return state == ConnectFSM::Logining || state == ConnectFSM::RetryLogining;
}

void LoginMaster::dumpSelf() const {
    if (connectFsm_) {
        connectFsm_->dumpSelf();
    }
    if (loginFsm_) {
        loginFsm_->dumpSelf();
    }
}

// --- requests ----------------------------------------------------------------------------------

bool LoginMaster::login(const _LoginInfo_T* info, ILoginCallback* callback) {
    static const _LoginInfo_T kEmpty{};
    // A null info is read as a default one, so the code below checks only the pointers inside it.
    const _LoginInfo_T& in = info != nullptr ? *info : kEmpty;
    PrintLog("\n --account: %s", safe(in.account));
    PrintLog("\n --password: ******");
    PrintLog("\n --newUserName: %s", safe(in.newUserName));
    PrintLog("\n --auto_login: %d", in.auto_login);
    if (in.v_code != nullptr) {
        PrintLog("\n --v_code->v_url: %s", safe(in.v_code->v_url));
        PrintLog("\n --v_code->v_time: %s", safe(in.v_code->v_time));
        PrintLog("\n --v_code->v_period: %s", safe(in.v_code->v_period));
        // The code the user typed is a one-time secret: its length only.
        PrintLog("\n --v_code->v_code: (%zu chars)", text(in.v_code->v_code).size());
    } else {
        PrintLog("\n --v_code: null");
    }
    PrintLog("\n --device: %s", safe(in.device));
    PrintLog("\n --backup_ip: %s", safe(in.backup_ip));
    if (in.ext != nullptr) {
        PrintLog("\n --ext->sign_hash: %d", in.ext->sign_hash);
        PrintLog("\n --ext->cache_ip: %s", safe(in.ext->cache_ip));
        PrintLog("\n --ext->cache_port: %d", in.ext->cache_port);
        PrintLog("\n --ext->lidtype: %s", safe(in.ext->lidtype));
    } else {
        PrintLog("\n --ext: null");
    }

    // The texts are copied here, so the caller's buffers may go once login() returns. The callback
    // is kept as a bare pointer and must stay valid until it has been called.
    auto request = std::make_shared<LoginInfoEx>();
    request->callback = callback;
    request->autoLogin = in.auto_login != 0;
    LoginREQ& req = request->req;
    req.target_server = 0;
    req.account = text(in.account);
    // Only the digest is kept; the copy of the clear text is wiped at once.
    std::string password = text(in.password);
    req.password = LoginCommand::takePasswordDigest(password);
    req.new_user_name = text(in.newUserName);
    req.kickout = in.auto_login != 0 ? "false" : "true";
    req.imversion = config_.getString("client.imversion", "");
    req.client_type = config_.getString("client.client_type", "");
    req.pc_code = config_.getString("client.pc_code", "");
    req.platform = config_.getString("client.platform", "");
    req.redirect_times = config_.getString("redirect_times", "");
    req.priority = "20";
    req.device = text(in.device);
    req.backup_ip = text(in.backup_ip);
    req.sign_hash = 0;
    if (in.ext != nullptr) {
        req.sign_hash = in.ext->sign_hash;
        dataCenter_.setCacheHostName(text(in.ext->cache_ip));
        dataCenter_.setCachePort(in.ext->cache_port);
        req.lid_type = text(in.ext->lidtype);
        // An empty type counts as "0", the same value a request without ext gets.
        if (req.lid_type.empty()) {
            req.lid_type = "0";
        }
        req.krsid = text(in.ext->krsid);
        req.ptoken = text(in.ext->ptoken);
        req.stoken = text(in.ext->stoken);
    } else {
        dataCenter_.setCacheHostName("");
        req.lid_type = "0";
    }
    if (in.v_code != nullptr) {
        req.v_url = text(in.v_code->v_url);
        req.v_code = text(in.v_code->v_code);
        req.v_time = text(in.v_code->v_time);
        req.v_period = text(in.v_code->v_period);
    }
    // The login machine's flag is the relay thread's to write: set it just before the request.
    const bool autoLogin = request->autoLogin;
    post([this, autoLogin] { loginFsm_->setAuto(autoLogin); });
    // Queued after the flag, so that it runs second. It shares ownership of the request, which
    // lives until the handler is done or dropped.
    post([this, request] { loginWithInfo(request); });
    // True says only that the request was queued. Whether the login works out is told later
    // through the callbacks.
    return true;
}

bool LoginMaster::login2X(const uint8_t* bytes, int32_t length) {
    auto request = std::make_shared<LoginInfoEx>();
    request->autoLogin = true;
    // Target 1 makes startAttempt hand the stored block to the link instead of running the login
    // machine. The automatic flag above selects cmdLogin_Auto in loginWithInfo.
    request->req.target_server = 1;
    request->req.setXLogin(bytes, length);
    post([this, request] { loginWithInfo(request); });
    return true;
}

bool LoginMaster::loginToPublicAccount(const uint8_t* bytes, int32_t length) {
    // A negative length is taken as 0.
    const int32_t size = length > 0 ? length : 0;
    RecordedBlock copy = RecordCopyFunction(bytes, size, __FILE__, __LINE__);
    if (copy == nullptr) {
        return true;
    }
    // The handler owns the copy: dropped unrun at shutdown, it still frees it.
    post([this, copy = std::move(copy), size] { link_.loginToPublicAccount(copy, size); });
    return true;
}

bool LoginMaster::logout() {
    postAction(Machine::Connect, ConnectFSM::cmdLogout);
    return true;
}

bool LoginMaster::offline() {
    postAction(Machine::Connect, ConnectFSM::cmdOffline);
    return true;
}

bool LoginMaster::cancel() {
    // During an attempt the login machine has to stop first; when it enters LoginCancel, its
    // observer passes the cancel on to the connect machine. The choice rests on the state at the
    // time of the call, not on the state when the queued action runs.
    if (isLoginFsmActive()) {
        postAction(Machine::Login, LoginFSM::VerifyCancel);
    } else {
        postAction(Machine::Connect, ConnectFSM::cmdCancel);
    }
    return true;
}

// Both known changes act on the connect machine only. Any other value is logged and changes
// nothing.
void LoginMaster::networkChanged(_NetworkChange_T change) {
    if (change == NETWORK_GONE) {
        PrintLog("\nnetwork disconnected, current connect status: %d", getLoginStatus());
        onNetworkEvent(NetworkEvent::NetworkGone, 0);
    } else if (change == NETWORK_AVAILABLE) {
        PrintLog("\nnetwork connected, current connect status: %d", getLoginStatus());
        onNetworkEvent(NetworkEvent::NetworkBack, 0);
    } else {
        PrintLog("\nnetwork status unknown");
    }
}

// Relay thread. Tries three ways in order: start a login if the connect machine takes one in its
// present state, continue an attempt that waits for a verify code, or throw the current attempt
// away and begin again.
void LoginMaster::loginWithInfo(const std::shared_ptr<LoginInfoEx>& info) {
    const int32_t act = info->autoLogin ? ConnectFSM::cmdLogin_Auto : ConnectFSM::cmdLogin_Manual;
    if (connectFsm_->queryAction(act)) {
        PrintLog("normal login");
        // Saved before the action, because entering Logining leads to startAttempt, which reads
        // the stored request and nextAuto_.
        saveRequest(*info);
        doAction(Machine::Connect, act);
        return;
    }
    // The answer to a verify prompt comes as another login() call with v_code filled in. Both
    // conditions are needed: with an empty v_code the call is a fresh login and falls through to
    // the reset below.
    if (loginFsm_->queryAction(LoginFSM::VerifyEnter) && !info->req.v_code.empty()) {
        PrintLog("login with verify");
        saveRequest(*info);
        doAction(Machine::Login, LoginFSM::VerifyEnter);
        return;
    }
    PrintLog("reset last login, start a new login ");
    saveRequest(*info);
    // The login machine is reset with notice, so that its observer stops the answer timer and
    // clears the last code of the abandoned attempt.
    if (isLoginFsmActive()) {
        postReset(Machine::Login, LoginFSM::Zero, true);
    }
    // This reset is silent on purpose: saveRequest has already stored the new callback, and a
    // reported Unlogin would use it up with the end of the old attempt. The login action is queued
    // last and so finds both machines reset.
    postReset(Machine::Connect, ConnectFSM::Unlogin, false);
    postAction(Machine::Connect, act);
}

void LoginMaster::saveRequest(const LoginInfoEx& info) {
    // Replaces the whole request, so nothing of an earlier login is left in it. The verify request
    // takes the same account and type, which keeps a verify command on the account that is logging
    // in.
    dataCenter_.updateLoginReq([&](LoginREQ& req) { req = info.req; });
    dataCenter_.updateVerifyReq([&](VerifyREQ& verify) {
        verify.lid = info.req.account;
        verify.lid_type = info.req.lid_type;
    });
    // There is one slot for the waiting callback, and the newest request owns it.
    pendingCallback_ = info.callback;
    nextAuto_ = info.autoLogin;
}

// --- machine actions ---------------------------------------------------------------------------

void LoginMaster::doAction(Machine which, int32_t act) {
    // Relay thread. An action the machine does not take is treated by its number: below 2 the
    // waiting callback is answered, from 2 to 15 it is only logged, above 15 it is dropped
    // silently. So a refused action 1 gives the callback kCodeRequestNotTaken, 7 leaves a log line
    // and 20 leaves no trace.
    CFSM& machine = which == Machine::Connect ? static_cast<CFSM&>(*connectFsm_)
                                              : static_cast<CFSM&>(*loginFsm_);
    const ActionError result = machine.action(act);
    if (result == kActionDone || act > 15) {
        return;
    }
    if (act >= 2) {
        PrintLog(
            "\nLoginMaster::doAction: invalid request: %d, act=%d, ignore and not tell anyone\n",
            static_cast<int>(result), act);
        return;
    }
    if (pendingCallback_ != nullptr) {
        PrintLog("\nLoginMaster::doAction: invalid request of Login: %d\n",
                 static_cast<int>(result));
        ILoginCallback* callback = pendingCallback_;
        // Cleared before the call, so a later report cannot reach the same callback a second time.
        pendingCallback_ = nullptr;
        callback->notify(LS_NULL, kCodeRequestNotTaken, nullptr);
    }
}

// The observers use this too, rather than calling doAction: the machine can finish its present
// transition before the next action is applied.
void LoginMaster::postAction(Machine which, int32_t act) {
    post([this, which, act] { doAction(which, act); });
}

void LoginMaster::postReset(Machine which, int32_t state, bool notify) {
    post([this, which, state, notify] {
        CFSM& machine = which == Machine::Connect ? static_cast<CFSM&>(*connectFsm_)
                                                  : static_cast<CFSM&>(*loginFsm_);
        // With notice, the observers see the reset as a state change and react to it; without, the
        // machine moves and no callback is told.
        if (notify) {
            machine.reset(state);
        } else {
            machine.resetWithoutNotify(state);
        }
        if (which == Machine::Connect) {
            // No observer hears a silent reset; the shared state must still follow it.
            loggedInReported_ = false;
            connectState_.exchange(machine.currentStateId());
        }
    });
}

// --- network -----------------------------------------------------------------------------------

void LoginMaster::onNetworkEvent(NetworkEvent event, int32_t value) {
    // The events may come from outside the relay thread, so this method only reads the shared
    // state and queues the rest. The two socket connect events matter to a running attempt alone
    // and are dropped otherwise.
    switch (event) {
        case NetworkEvent::SocketConnected:
            PrintLog("\nsocket connect successfully");
            if (!isLoginFsmActive()) {
                PrintLog("\nlogin fsm unactive");
                return;
            }
            postAction(Machine::Login,
                       value == 1 ? LoginFSM::ConnectFastSucc : LoginFSM::ConnectSucc);
            return;
        case NetworkEvent::SocketConnectFailed:
            PrintLog("\nsocket connect failed!");
            if (!isLoginFsmActive()) {
                PrintLog("\nlogin fsm unactive");
                return;
            }
            postAction(Machine::Login, LoginFSM::ConnectFail);
            return;
        case NetworkEvent::XConnected:
            PrintLog("\nonNetworkEvent: x connected\n");
            // lastCode_ is set inside the queued work, since it belongs to the relay thread, and
            // before the action, since reports made during the transition may read it.
            post([this] {
                lastCode_ = kCodeOk;
                doAction(Machine::Connect, ConnectFSM::LoginSucc);
            });
            return;
        case NetworkEvent::XConnectFailed:
            PrintLog("\nonNetworkEvent: x connect failed\n");
            post([this] {
                // With this code, an attempt that ends in Unlogin is reported through
                // notifyWithResult, so the callback also gets the extension with fail_hint and
                // hint_url.
                lastCode_ = kCodeRefusedWithHint;
                doAction(Machine::Connect, ConnectFSM::LoginFail);
            });
            return;
        case NetworkEvent::NetworkGone:
            PrintLog("\nonNetworkEvent: app tell NO_NET_WORK\n");
            postAction(Machine::Connect, ConnectFSM::NoNetwork);
            return;
        case NetworkEvent::NetworkBack:
            PrintLog("\nonNetworkEvent: app tell network connected\n");
            postAction(Machine::Connect, ConnectFSM::HaveNetwork);
            return;
        // An event not listed above counts as a broken connection as well. The value is used only
        // for SocketClosed: a close with value 0 and a keep-alive time-out both end as
        // kCodeConnectFailure, while a close with another value keeps that value.
        case NetworkEvent::SocketClosed:
        case NetworkEvent::KeepAliveTimedOut:
        default: {
            PrintLog("\nonNetworkEvent: socket connection broken");
            // The socket's own code when it gave one (a handshake time-out has its own).
            const int32_t code =
                event == NetworkEvent::SocketClosed && value != 0 ? value : kCodeConnectFailure;
            post([this, code] { failOnConnection(code); });
            return;
        }
    }
}

// Relay thread; shared by broken connections and unanswered commands. An attempt under way is
// stopped first, then the connect machine decides what follows the break.
void LoginMaster::failOnConnection(int32_t code) {
    if (isLoginFsmActive()) {
        const int32_t step = loginFsm_->currentStateId();
        // These three steps keep the session data. A break in CheckingPwd, for example, clears it,
        // while one in Connecting does not, because the attempt has not got past connecting.
        if (step != LoginFSM::Zero && step != LoginFSM::Connecting && step != LoginFSM::LoginSucc) {
            // The handshake is done but the account is not signed in yet: the session the
            // connection was issued is no sign-in, so the next connection must not resume it.
            dataCenter_.updateExtension(
                [](LoginAckExtension& extension) { extension.ClearSession(); });
        }
        loginFsm_->reset(LoginFSM::Zero);  // its observer clears the last code
    }
    // Must follow the reset: entering Zero sets lastCode_ to kCodeOk, and in the other order the
    // failed attempt would be reported with that code.
    lastCode_ = code;
    doAction(Machine::Connect, ConnectFSM::ConnectBreak);
}

void LoginMaster::armAnswerTimer() {
    // Each arming and each cancel moves the generation on, and a timer acts only if its own number
    // is still current. Armed at 5, it carries 6; a cancel makes the count 7, so a follow-up of
    // the old timer that is already queued compares 6 with 7 and returns.
    const uint64_t generation = ++answerGeneration_;
    answerTimer_ = relay_.startTimer(answerTimeout_, [this, generation] {
        if (generation != answerGeneration_) {
            return;
        }
        PrintLog("\nno answer to the %s command in %d s, the login attempt fails",
                 loginFsm_->currentStateId() == LoginFSM::CheckingPwd ? "login" : "verify",
                 answerTimeout_);
        // The timer is retired before the connection is closed, and the failure is then handled
        // right here, without waiting for the socket to report the close.
        cancelAnswerTimer();
        link_.disconnect();
        failOnConnection(kCodeConnectFailure);
    });
}

void LoginMaster::cancelAnswerTimer() {
    // The count is raised even when no timer is held, which costs nothing and keeps old follow-ups
    // out.
    ++answerGeneration_;
    if (answerTimer_) {
        answerTimer_->cancel();
        answerTimer_.reset();
    }
}

// Decides who gets a packet: Consumed keeps it from the packet callback, the other two results
// pass it on. The machines are not touched here; what concerns them is queued.
LoginMaster::PacketUse LoginMaster::onNetworkData(const std::shared_ptr<BaseResponse>& response) {
    if (!response) {
        return PacketUse::PassOn;
    }
    if (response->family() == "login" && response->method() == "kickout" &&
        response->kind() == "N") {
        PrintLog("\nKICKOUT packet detected\n");
        const std::string reason = response->getHeadValue("reason");
        const std::string fromPlat = response->getHeadValue("from_plat");
        const std::string clearAcc = response->getHeadValue("clear_acc");
        // Stored before the action is queued, as notifyWithKickout reads these fields back when
        // the connect machine enters Unlogin.
        dataCenter_.updateKickoutNotify([&](KickoutNotify& kick) {
            kick.method = "kickout";
            kick.reason = reason;
            kick.from_plat = fromPlat;
            kick.clear_acc = clearAcc;
        });
        postAction(Machine::Connect, ConnectFSM::KickOut);
        return PacketUse::Consumed;
    }
    if (response->family() == "user" && response->method() == "query" && response->kind() == "A") {
        const UserQueryResponse query(response);
        // An answer without a key is an ordinary packet and leaves the stored keys as they are.
        if (query.key.empty()) {
            return PacketUse::PassOn;
        }
        const std::string key0 = EncodeKey_M0(query.key);
        // Made from key0, not from the received key, so the two calls cannot be swapped. Both
        // results are stored in one update, so they change together.
        const std::string key1 = EncodeKey_M1(key0);
        dataCenter_.updateKeyinfo([&](KeyInfo& keys) {
            keys.userquerykey0 = key0;
            keys.userquerykey1 = key1;
        });
        // Keys: their lengths only.
        PrintLog("\nuser query key: (%zu chars), key0: (%zu chars), key1: (%zu chars)",
                 query.key.size(), key0.size(), key1.size());
        return PacketUse::PassOnWithKeys;
    }
    // During a login only its own answers are consumed; anything else that came with them is
    // the packet callback's, once logged in.
    if (isLoginFsmActive() && response->kind() == "A" &&
        (response->method() == "verify" || response->method() == "login")) {
        // The handler holds the response by shared pointer, which keeps it alive until the login
        // machine has read it.
        post([this, response] { loginFsm_->onRecvResponse(response); });
        return PacketUse::Consumed;
    }
    return PacketUse::PassOn;
}

// --- observers ---------------------------------------------------------------------------------

void LoginMaster::onConnectStateChange(int32_t previous, int32_t action) {
    const int32_t current = connectFsm_->currentStateId();
    connectFsm_->printStateChange(previous, action, current);
    // loggedInReported_ is true only from the end of a LOGGEDIN report to the next state change or
    // reset of the connect machine. The shared state is updated before any report, so a callback
    // that asks isLoggedIn() gets the new state.
    loggedInReported_ = false;
    connectState_.exchange(current);
    switch (current) {
        case ConnectFSM::Unlogin:
            onStateUnlogin(previous, action);
            break;
        case ConnectFSM::LoggedIn:
            notifyWithResult(LOGGEDIN, kCodeOk);
            loggedInReported_ = true;
            break;
        case ConnectFSM::Offline:
            notify(OFFLINE, offlineCode(action), nullptr);
            break;
        case ConnectFSM::Logining:
            startAttempt(false);
            // Progress goes to the state callback only. The login callback is saved for the
            // outcome, which plain notify would otherwise have spent on LOGGING.
            notifyThroughNotifyCB(LOGGING, kCodeOk);
            break;
        case ConnectFSM::RetryCounting: {
            uint32_t code = kCodeOk;
            // The code tells why counting began: a lost session gives kCodeConnectFailure, a
            // failed attempt gives the code it left in lastCode_, and other ways here give
            // kCodeOk.
            if (previous == ConnectFSM::LoggedIn) {
                code = kCodeConnectFailure;
            } else if (previous == ConnectFSM::Logining || previous == ConnectFSM::RetryLogining) {
                code = static_cast<uint32_t>(lastCode_);
            }
            // This may be the answer to the login request itself: if its first attempt breaks off,
            // the login callback gets RETRYCOUNTING, and what the retries bring goes to the state
            // callback.
            notify(RETRYCOUNTING, code, nullptr);
            break;
        }
        case ConnectFSM::RetryLogining:
            startAttempt(true);
            notifyThroughNotifyCB(RETRYING, kCodeOk);
            break;
        default:
            break;
    }
    // Called after the report, so the listener learns of the end only once LOGGEDIN has been told.
    // It runs for every state other than the two login ones, even if no attempt came before, and
    // must accept repeated calls.
    if (loginEnd_ && current != ConnectFSM::Logining && current != ConnectFSM::RetryLogining) {
        loginEnd_(current == ConnectFSM::LoggedIn);
    }
}

void LoginMaster::startAttempt(bool fromRetry) {
    const LoginREQ req = dataCenter_.loginReq();
    if (req.target_server == 1) {
        const int32_t length = req.xLogin() != nullptr ? req.xLoginLength() : 0;
        // A missing block is passed on with length 0. The outcome comes back as XConnected or
        // XConnectFailed, not through the login machine.
        link_.loginToX(RecordCopyFunction(req.xLogin(), length, __FILE__, __LINE__), length);
        return;
    }
    // nextAuto_ counts for one attempt only. After login() with auto_login 0, the first attempt
    // runs with false and sets nextAuto_ back to true; retries do not look at it and run with
    // true.
    bool autoFlag = true;
    if (!fromRetry) {
        autoFlag = nextAuto_;
        nextAuto_ = true;
    }
    loginFsm_->setAuto(autoFlag);
    // Queued in this order, so that cmdLogin finds the login machine at Zero whatever the last
    // attempt left behind. The reset also clears lastCode_ for the new attempt.
    postReset(Machine::Login, LoginFSM::Zero, true);
    postAction(Machine::Login, LoginFSM::cmdLogin);
}

void LoginMaster::onStateUnlogin(int32_t previous, int32_t action) {
    // The last code counts only when an attempt has just ended. A logout from LoggedIn therefore
    // reports kCodeOk, even if an older failure is still remembered, and a kickout overrides both.
    uint32_t code = kCodeOk;
    if (previous == ConnectFSM::Logining || previous == ConnectFSM::RetryLogining) {
        code = static_cast<uint32_t>(lastCode_);
    }
    if (action == ConnectFSM::KickOut) {
        code = kCodeKickedOut;
    }
    // The code decides what comes with the report: these three bring the server's answer and its
    // extension, a kickout brings its notice, the others bring no result.
    if (code == kCodeWrongPassword || code == kCodeRefusedWithHint ||
        code == kCodeRefusedWithResult) {
        notifyWithResult(UNLOGIN, code);
    } else if (code == kCodeKickedOut) {
        notifyWithKickout(UNLOGIN, code);
    } else {
        notify(UNLOGIN, code, nullptr);
    }
}

void LoginMaster::onLoginStateChange(int32_t previous, int32_t action) {
    const int32_t current = loginFsm_->currentStateId();
    loginFsm_->printStateChange(previous, action, current);
    // A sent verify or login command waits for its answer for a bounded time only.
    if (current == LoginFSM::CheckingID || current == LoginFSM::CheckingPwd) {
        armAnswerTimer();
    } else {
        // Every other step stops the timer, WaitVerify among them, so the user may take as long as
        // needed to type the code.
        cancelAnswerTimer();
    }
    switch (current) {
        case LoginFSM::Zero:
            lastCode_ = kCodeOk;
            break;
        case LoginFSM::PullVerifyCode:
            // No work is done in this step; the queued action moves the machine on.
            postAction(Machine::Login, LoginFSM::VerifyCodePulled);
            break;
        case LoginFSM::WaitVerify:
            // Spends the login callback on the prompt, but leaves the connect machine in its login
            // state. The next login() call brings its own callback along with the typed code and
            // can go on through VerifyEnter.
            notifyWithVcode(UNLOGIN, kCodeVerifyCodeWanted);
            break;
        case LoginFSM::LoginCancel:
            postAction(Machine::Connect, ConnectFSM::LoginCancel);
            // Setting this after posting is in time: the queued action runs once this handler has
            // returned, so the connect machine's report already finds kCodeOk.
            lastCode_ = kCodeOk;
            break;
        case LoginFSM::LoginSucc:
            postAction(Machine::Connect, ConnectFSM::LoginSucc);
            lastCode_ = kCodeOk;
            break;
        case LoginFSM::LoginFail:
            onLoginFailed(previous, action);
            break;
        default:
            break;
    }
}

// Turns the way an attempt failed into an action for the connect machine and leaves in lastCode_
// the code to be reported.
void LoginMaster::onLoginFailed(int32_t previous, int32_t action) {
    lastCode_ = loginFsm_->getErrorReason();
    if (previous != LoginFSM::Connecting) {
        // The server refused this login: the session the connection was issued is no sign-in,
        // so the next connection must not resume it (it would come back signed in as nobody).
        dataCenter_.updateExtension([](LoginAckExtension& extension) { extension.ClearSession(); });
    }
    int32_t next = ConnectFSM::LoginFail;
    // No server judged the login yet, so this is handled as a broken connection instead of a
    // refusal, and the error reason read above is replaced.
    if (previous == LoginFSM::Connecting) {
        lastCode_ = static_cast<int32_t>(kCodeConnectFailure);
        next = ConnectFSM::ConnectBreak;
    } else if (action == LoginFSM::AccountConflict) {
        PrintLog("LoginMaster::onLoginFailed: T_LOGIN_AccountConflicted");
        lastCode_ = static_cast<int32_t>(kCodeAccountConflict);
    } else if (action == LoginFSM::VerifyErr) {
        lastCode_ = kCodeWrongVerifyCode;
    } else {
        const int32_t reason = loginFsm_->getErrorReason();
        if (reason == kCodeOk) {
            // A failure without a reason of its own stays a plain LoginFail. Otherwise 500 is the
            // border: 403 gives ServerErr_Fatal and 503 gives ServerErr_General. The unsigned
            // comparison puts negative reasons above the border, so -1 is General too.
            next = ConnectFSM::LoginFail;
        } else if (static_cast<uint32_t>(reason) < 500) {
            next = ConnectFSM::ServerErr_Fatal;
        } else {
            next = ConnectFSM::ServerErr_General;
        }
    }
    postAction(Machine::Connect, next);
}

// --- reports -----------------------------------------------------------------------------------

void LoginMaster::notify(_LoginState_T state, uint32_t code, const _LoginResult_T* result) {
    // One report goes to one callback. The login callback takes the first report after its request
    // and is then forgotten; the state callback gets the later ones.
    if (pendingCallback_ != nullptr) {
        PrintLog("\nLoginMaster::notify with response callback ");
        printLoginResult(state, code, result);
        ILoginCallback* callback = pendingCallback_;
        pendingCallback_ = nullptr;
        callback->notify(state, code, result);
        return;
    }
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // replaces the callback in between.
    if (ILoginCallback* callback = stateCallback_.load()) {
        PrintLog("\nLoginMaster::notify with notify callback ");
        printLoginResult(state, code, result);
        callback->notify(state, code, result);
    }
}

void LoginMaster::notifyThroughNotifyCB(_LoginState_T state, uint32_t code) {
    if (ILoginCallback* callback = stateCallback_.load()) {
        PrintLog("\nnotify through notify callback ");
        printLoginResult(state, code, nullptr);
        callback->notify(state, code, nullptr);
    }
}

// Copies the data center's values into the store and returns a struct that points into it, so the
// store has to outlive the result. With the copies, later changes in the data center do not alter
// a result already handed out.
_LoginResult_T LoginMaster::fillResult(ResultStore& store, bool withExtension) {
    store.ack = dataCenter_.loginAck();
    _LoginResult_T result;
    result.ack_code = decimal(store.ack.ack_code);
    result.imid = store.ack.imid.c_str();
    result.server_time = store.ack.server_time.c_str();
    result.first_use = decimal(store.ack.first_use);
    result.visible_ip = decimal(store.ack.visible_ip);
    result.korvaer = decimal(store.ack.korvaer);
    result.korvaer_info = decimal(store.ack.korvaer_info);
    result.domain = store.ack.domain.c_str();
    // "5222" gives 5222 and an empty text 0. Only the low 16 bits are kept, so 70000 would become
    // 4464.
    result.port = static_cast<uint16_t>(decimal(store.ack.port));
    result.redirect_times = decimal(store.ack.redirect_times);
    result.s4seed = store.ack.seed.data();
    if (withExtension) {
        store.ext = dataCenter_.extension();
        store.verify = dataCenter_.verifyAck();
        store.cacheHost = dataCenter_.cacheHostName();
        store.cachePort = dataCenter_.cachePort();
        store.sessionId =
            store.ext.sessionid_length != 0
                ? std::string(store.ext.sessionid.data(), strnlen(store.ext.sessionid.data(), 36))
                : std::string();
        _LoginAckExtension_T& ext = store.extension;
        ext.keep_alive = store.ext.keep_alive;
        ext.sign_time = store.ext.sign_time;
        ext.echo_time = store.ext.echo_time;
        ext.sessionid = store.sessionId.c_str();
        // Either 37 or 0, depending on whether there is a session; it is not measured from the
        // text.
        ext.sessionidlength = store.ext.sessionid_length != 0 ? 37 : 0;
        ext.cache_ip = store.cacheHost.c_str();
        ext.cache_port = store.cachePort;
        ext.lidtype = store.verify.lid_type.c_str();
        ext.krsid_login = store.ext.krsid.c_str();
        ext.ptoken = store.ext.ptoken.c_str();
        ext.stoken = store.ext.stoken.c_str();
        ext.fail_hint = store.ext.fail_hint.c_str();
        ext.hint_url = store.ext.hint_url.c_str();
        result.ext = &ext;
    }
    return result;
}

void LoginMaster::notifyWithResult(_LoginState_T state, uint32_t code) {
    PrintLog("[%s]", GetNowTime1().c_str());
    auto store = std::make_unique<ResultStore>();
    const _LoginResult_T result = fillResult(*store, true);
    // Keeps the store before the callback runs. Moving the pointer leaves the object where it is,
    // so the addresses in the result still hold, also after the callback has returned. The texts
    // of the previous result are freed here.
    results_ = std::move(store);
    notify(state, code, &result);
}

void LoginMaster::notifyWithVcode(_LoginState_T state, uint32_t code) {
    auto store = std::make_unique<ResultStore>();
    _LoginResult_T result = fillResult(*store, false);
    // Has to be copied before the pointers below are taken, since they point into this copy and
    // not into the data center.
    store->verify = dataCenter_.verifyAck();
    store->vcode.v_url = store->verify.v_url.c_str();
    store->vcode.v_time = store->verify.v_time.c_str();
    store->vcode.v_period = store->verify.v_period.c_str();
    store->vcode.v_code = store->verify.v_code.c_str();
    result.v_code = &store->vcode;
    results_ = std::move(store);
    notify(state, code, &result);
}

void LoginMaster::notifyWithKickout(_LoginState_T state, uint32_t code) {
    auto store = std::make_unique<ResultStore>();
    _LoginResult_T result = fillResult(*store, false);
    // Holds what onNetworkData stored from the kickout packet. As with the verify code, the copy
    // comes first and the pointers after it.
    store->kickout = dataCenter_.kickoutNotify();
    store->kick.method = store->kickout.method.c_str();
    store->kick.reason = store->kickout.reason.c_str();
    store->kick.from_plat = store->kickout.from_plat.c_str();
    store->kick.clear_acc = store->kickout.clear_acc.c_str();
    result.kickout = &store->kick;
    results_ = std::move(store);
    notify(state, code, &result);
}

void LoginMaster::printLoginResult(int32_t state, uint32_t code, const _LoginResult_T* result) {
    // A state without a log name is printed by its number.
    const char* name = GetLoginStateLogName(state);
    if (name != nullptr) {
        PrintLog("\nLoginMaster::LoginResult:  state: %s, err: %d ", name, static_cast<int>(code));
    } else {
        PrintLog("\nLoginMaster::LoginResult:  state: %d, illegal state, err: %d ", state,
                 static_cast<int>(code));
    }
    // Reports without a result, such as progress, end after the state line.
    if (result == nullptr) {
        return;
    }
    // Used for values that must not be logged as text; a null counts as 0 characters.
    const auto length = [](const char* value) { return value != nullptr ? strlen(value) : 0; };
    PrintLog("\n --ack_code: %d", result->ack_code);
    PrintLog("\n --imid: %s", safe(result->imid));
    PrintLog("\n --server_time: %s", safe(result->server_time));
    PrintLog("\n --first_use: %d", result->first_use);
    PrintLog("\n --visible_ip: %d", result->visible_ip);
    PrintLog("\n --korvaer: %d", result->korvaer);
    PrintLog("\n --korvaer_info: %d", result->korvaer_info);
    PrintLog("\n --domain: %s", safe(result->domain));
    PrintLog("\n --port: %d", result->port);
    PrintLog("\n --redirect_times: %d", result->redirect_times);
    if (result->v_code != nullptr) {
        PrintLog("\n --v_code->v_url: %s", safe(result->v_code->v_url));
        PrintLog("\n --v_code->v_time: %s", safe(result->v_code->v_time));
        PrintLog("\n --v_code->v_period: %s", safe(result->v_code->v_period));
        PrintLog("\n --v_code->v_code: (%zu chars)", length(result->v_code->v_code));
    } else {
        PrintLog("\n --v_code: null");
    }
    // The key seed, the session id and the tokens open the session: never in the log.
    PrintLog("\n --s4seed: (%d bytes)", result->s4seed != nullptr ? 16 : 0);
    if (result->kickout != nullptr) {
        PrintLog("\n --kickout->method: %s", safe(result->kickout->method));
        PrintLog("\n --kickout->reason: %s", safe(result->kickout->reason));
        PrintLog("\n --kickout->from_plat: %s", safe(result->kickout->from_plat));
        PrintLog("\n --kickout->clear_acc: %s", safe(result->kickout->clear_acc));
    } else {
        PrintLog("\n --kickout: null");
    }
    if (result->ext != nullptr) {
        const _LoginAckExtension_T& ext = *result->ext;
        PrintLog("\n --ext->keep_alive: %d", ext.keep_alive);
        PrintLog("\n --ext->sign_time: %d", ext.sign_time);
        PrintLog("\n --ext->echo_time: %d", ext.echo_time);
        PrintLog("\n --ext->sessionid: (%zu chars)", length(ext.sessionid));
        PrintLog("\n --ext->sessionidlength: %d", ext.sessionidlength);
        PrintLog("\n --ext->cache_ip:  %s", safe(ext.cache_ip));
        PrintLog("\n --ext->lidtype:  %s", safe(ext.lidtype));
        PrintLog("\n --ext->krsid_login:  (%zu chars)", length(ext.krsid_login));
        PrintLog("\n --ext->ptoken:  (%zu chars)", length(ext.ptoken));
        PrintLog("\n --ext->stoken:  (%zu chars)", length(ext.stoken));
    } else {
        PrintLog("\n --ext: null");
    }
}

}  // namespace quenda::engine
