/*
 * Runs one user's sign-in from the request to the ready state, and keeps the messaging client
 * supplied with configuration and login addresses. Initialisation must come first: it reads the
 * core configuration, creates the client and the address list manager, and hooks up network
 * reports. A sign-in stores its LoginInfo, connects through the client, then creates the user,
 * queues a background save of the account, prepares the local store and waits for readiness before
 * it answers. Engine answers hop to the manager's queue, and callbacks hold the manager weakly.
 * State shared between threads sits under mutex_ and is copied out before outside code is called.
 */
#include "model/session/ZuServerManager.h"
#include "model/session/SessionLinks.h"

#include <future>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSNetworkMonitorMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/session/LocalHistoryNotice.h"
#include "model/session/SignInCodes.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuServerIPlistManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "runtime/base/JsonReader.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/files/Environment.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

// The one notice of a sign-in whose store was found damaged (the updater gives its backup once).
void tellDamagedLocalHistory(const std::shared_ptr<KRDatabaseUpdater>& updater) {
    // The caller passes whatever dbUpdater_ held, which may be null; there is then nothing to
    // tell.
    if (!updater)
        return;
    if (auto backup = updater->takeDamagedBackupPath()) {
        NotificationCenter::defaultCenter().post(kLocalHistoryDamagedNotification, nullptr,
                                                 Dictionary{{"backup", *backup}});
    }
    // Checked independently of the damaged backup, so one sign-in can post both notices.
    if (updater->takeUnprotectedNotice()) {
        NotificationCenter::defaultCenter().post(kLocalHistoryUnprotectedNotification, nullptr,
                                                 Dictionary{});
    }
}

// Held around each use of configPath(), which belongs to the process and so is not covered by a
// manager's own mutex_.
std::mutex& configPathMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hands out a reference, so the caller keeps configPathMutex() locked while it copies or replaces
// the text. It is empty until a path is set, and coreConfigsAt answers an empty path with an empty
// configuration.
std::string& configPath() {
    static std::string path;
    return path;
}

// Guards two process-wide settings, clientOptions() and reachabilitySetting(), so that
// initWithBizFacadeImp can copy both under one lock.
std::mutex& clientOptionsMutex() {
    static std::mutex mutex;
    return mutex;
}
ZUIMSClientOptions& clientOptions() {
    static ZUIMSClientOptions options;
    return options;
}

// Null means no source was chosen; initWithBizFacadeImp then falls back to
// ReachabilitySource::machine().
std::shared_ptr<ReachabilitySource>& reachabilitySetting() {
    static std::shared_ptr<ReachabilitySource> source;
    return source;
}

// The tick is much shorter than the list's cache window: with 14400 s against 600 s, about 24
// ticks fit into one window, and those inside it end with kNoNeedUpdateCode instead of a request.
constexpr auto kIPlistCheckInterval = std::chrono::seconds(600);

// The web-session tokens of the saved account of that login name, which a sign-in passes on
// (the client passes them only when all three are there).
std::optional<std::array<std::string, 3>> savedAccountTokens(const std::string& loginName) {
    // A name without a saved account gives nothing at all, as distinct from an account whose
    // tokens are empty. The order krsid, ptoken, stoken is fixed by the array, which has no names
    // to tell them apart.
    auto account = ZuBMAppUserManager::sharedManager().getAppUserByUsername(loginName);
    if (!account)
        return std::nullopt;
    return std::array<std::string, 3>{account->krsid, account->ptoken, account->stoken};
}

// Tokens are secrets: logs show only whether one came and its length.
std::string tokenForLog(const std::string& token) {
    // A token of 32 characters is written as "<32 chars>", an empty one as "none".
    return token.empty() ? "none" : "<" + std::to_string(token.size()) + " chars>";
}

}  // namespace

ZuServerManager::ZuServerManager()
    : BaseManager("ZuServerManager"),
      eventQueue_(OperationQueue::create("eventQueue", 3)),
      noticeLanes_(std::make_shared<NoticeLanes>()) {}

// Timers and source are checked for null because a manager may be destroyed before they were set.
// Stopping the source waits for a report in progress, so this must not run on the source's own
// thread.
ZuServerManager::~ZuServerManager() {
    if (timerCheckUpdateIplist_)
        timerCheckUpdateIplist_->cancel();
    if (timerClearKrsidCount_)
        timerClearKrsidCount_->cancel();
    if (reachability_)
        reachability_->stop();
}

// Read once, during initWithBizFacadeImp; a source set later does not replace the one a manager
// has already started.
void ZuServerManager::setReachabilitySource(std::shared_ptr<ReachabilitySource> source) {
    std::lock_guard lock(clientOptionsMutex());
    reachabilitySetting() = std::move(source);
}

// Asks for the list as soon as a connection is reported, with event 3, which does not wait for the
// cache window to pass. Other statuses are ignored, since a request could not get through without
// a network.
void ZuServerManager::networkStatusChanged(int64_t status) {
    if (status == ReachabilitySource::kViaWWAN || status == ReachabilitySource::kViaWiFi) {
        checkIPList(3, "networkStatusChanged");
    }
}

// The options are copied when a manager creates its client, so this has to be called before
// initWithBizFacadeImp to have an effect on that client.
void ZuServerManager::setClientOptions(ZUIMSClientOptions options) {
    std::lock_guard lock(clientOptionsMutex());
    clientOptions() = std::move(options);
}

// Returns a shared reference, so the client stays alive for the caller after the lock is released.
// It is null before initWithBizFacadeImp.
std::shared_ptr<ZUIMSClient> ZuServerManager::zuIMSServer() const {
    std::lock_guard lock(mutex_);
    return imsClient_;
}

// Each step that is set replaces the manager's own method of that purpose in the sign-in; an empty
// one leaves the built-in method in use.
void ZuServerManager::setSessionSteps(SessionSteps steps) {
    std::lock_guard lock(mutex_);
    steps_ = std::move(steps);
}

ZuServerManager::SessionSteps ZuServerManager::sessionSteps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

void ZuServerManager::setCoreConfigPath(std::string path) {
    std::lock_guard lock(configPathMutex());
    configPath() = std::move(path);
}

// Reads the file anew on each call, so the text can differ from the one that initWithBizFacadeImp
// applied if the file or path has changed since.
std::string ZuServerManager::zuCoreConfigs() const {
    std::string path;
    {
        std::lock_guard lock(configPathMutex());
        path = configPath();
    }
    return coreConfigsAt(path);
}

// Gives the file's text with the version filled in, or empty text when the path is empty or the
// file cannot be opened. Callers therefore treat empty text as "no configuration".
std::string ZuServerManager::coreConfigsAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string version = Environment::versionNameInServerFormat().value_or("");
    const std::string marker = "%IM_VERSION%";
    // The search goes on behind the inserted version, so inserted text is never scanned again and
    // the loop ends. With the marker at 10 and a version of 5 characters, the next search starts
    // at 15. An unknown version simply removes the marker.
    for (size_t at = config.find(marker); at != std::string::npos;
         at = config.find(marker, at + version.size())) {
        config.replace(at, marker.size(), version);
    }
    return config;
}

CoreServiceHosts ZuServerManager::serviceHosts() const {
    std::lock_guard lock(mutex_);
    return hosts_;
}

// Needs a manager already owned by a shared_ptr, because shared_from_this is used below. The order
// matters: client and sink are in place before network reports start and before the cached list is
// delivered.
void ZuServerManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // The configuration is read once; its address list, hosts and client settings come from it.
    std::string path;
    {
        std::lock_guard lock(configPathMutex());
        path = configPath();
    }
    const std::string config = coreConfigsAt(path);
    auto iplist =
        std::make_shared<ZuServerIPlistManager>(ServerIPlistSettings::fromCoreConfig(config));
    auto hosts = CoreServiceHosts::fromCoreConfig(config);
    // Programs of the core alone trust the configured authorities too; the checks themselves
    // are never relaxed, and a configuration without the key leaves the setting as it is.
    if (const std::string caFile = hosts.tlsCaFileFor(path); !caFile.empty())
        URLRequestOperation::setExtraCaFile(caFile);
    auto self = std::static_pointer_cast<ZuServerManager>(shared_from_this());
    ZUIMSClientOptions options;
    std::shared_ptr<ReachabilitySource> reachability;
    {
        // Both settings are copied under the lock and used after it, so creating the client does
        // not hold up other users of the settings.
        std::lock_guard lock(clientOptionsMutex());
        options = clientOptions();
        reachability = reachabilitySetting();
    }
    if (!reachability)
        reachability = ReachabilitySource::machine();
    // A lookup supplied through setClientOptions takes precedence over the saved accounts.
    if (!options.savedTokens)
        options.savedTokens = savedAccountTokens;
    auto client = ZUIMSClient::create(options);
    // The sink keeps the client weakly: a copy of the sink taken for a call does not prolong the
    // client's life, and a late list for a client already gone is dropped.
    std::weak_ptr<ZUIMSClient> weakClient = client;
    {
        std::lock_guard lock(mutex_);
        serverIPlistManager_ = iplist;
        hosts_ = std::move(hosts);
        statusPort_ = EventPort::create(self);
        imsClient_ = client;
        relocationSink_ = [weakClient](const std::string& relocation) {
            if (auto c = weakClient.lock())
                c->setRelocateIpConfig(relocation);
        };
    }
    {
        std::lock_guard lock(mutex_);
        reachability_ = reachability;
    }
    std::weak_ptr<ZuServerManager> weakSelf = self;
    // Handled off the source's own thread, so that the last reference to the manager is never
    // dropped there (its destructor stops the source, which waits for that thread's report).
    reachability->start([weakSelf](int64_t status) {
        DispatchQueue::global()->async([weakSelf, status] {
            if (auto manager = weakSelf.lock())
                manager->networkStatusChanged(status);
        });
    });
    std::weak_ptr<ZuServerManager> weakManager = self;
    // The manager holds the client, so a strong capture in the client's block would tie the two
    // together and keep both alive.
    client->setUserStateChangeBlock([weakManager](const ZuIMSUserStateChange& change) {
        if (auto manager = weakManager.lock())
            manager->notifyServerEvent(change);
    });
    if (!config.empty()) {
        client->setConfig(config);
    }
    // The cached list, applied at start when one is held.
    std::weak_ptr<ZuServerManager> weak = self;
    // Event 0 reads the cache without a request. It must follow the setting of relocationSink_,
    // because doActionForReponsegetCode drops an answer when there is no sink.
    iplist->doCheckIPListUpdateEvent(0, "", [weak](const std::string& json, int64_t code) {
        auto manager = weak.lock();
        if (manager && !json.empty()) {
            manager->doActionForReponsegetCode("AppStart", json, code);
        }
    });
}

// The tokens pass through tokenForLog, so the line shows their presence and length and can be
// written to the log without giving them away.
std::string ZuServerManager::loginSuccessLogLine(const std::string& loginName,
                                                 const ZuIMSLoginInfo& result) {
    return "登录成功:" + loginName + " krsid=" + tokenForLog(result.krsid) +
           " stoken=" + tokenForLog(result.stoken) + " ptoken=" + tokenForLog(result.ptoken) +
           ",lidType=" + std::to_string(result.lidType);
}

// Type 3 names are sent with their country code in international form: code 86 and name "5550100"
// become "0086 5550100". Other types go out unchanged, while the stored LoginInfo keeps the plain
// name in both cases.
std::string ZuServerManager::engineLoginName(const LoginInfo& info) {
    if (info.lidType == 3) {
        return "00" + std::to_string(info.countryCode) + " " + info.loginName;
    }
    return info.loginName;
}

// Stores the info first, because the queued steps read it from the manager again when they run.
// The outcome arrives later through the callback; a manager released in the meantime ends the
// attempt without one.
void ZuServerManager::login(const LoginInfo& info, LoginCompletion callback) {
    setLoginInfo(info);
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    // Shared because the completion passes through several nested callbacks that are copied on the
    // way, while the caller's function itself should exist once.
    auto pending = std::make_shared<LoginCompletion>(std::move(callback));
    // The engine answers on its own threads; the manager is only ever taken (and so possibly
    // released) on its queue, never there, so its client is never shut down from inside the
    // engine.
    const auto queue = managerQueue();
    ExecutionHelper::invokeQueue(queue, [weak, pending, queue] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto info = self->loginInfo();
        auto client = self->zuIMSServer();
        if (!info || !client)
            return;
        LogHelper::logWithLevelAndFormat(1, "开始登录:%s", info->loginName.c_str());
        client->connectWithUsername(
            engineLoginName(*info), info->loginPassword, info->mNewUsername, info->lidType,
            info->verifyCodeInfo,
            Completion<ZuIMSLoginAnswer>(
                [weak, pending, queue](ZuIMSLoginAnswer answer, ErrorPtr error) {
                    ExecutionHelper::invokeQueue(queue, [weak, pending, answer, error] {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        // Success also arrives as an error object, with the code kLoginSucceeded.
                        // Both that code and the login info are required; a null error, another
                        // code or a missing info goes to loginFailed.
                        if (error && error->code == kLoginSucceeded && answer.info) {
                            // The non-null pointer marks this as the user's own sign-in, as
                            // opposed to a reconnect. It points to a local copy that lasts for the
                            // call; loginSuccess copies what it needs for later.
                            const auto stored = self->loginInfo();
                            self->loginSuccess(
                                answer.info, stored ? &*stored : nullptr,
                                LoginCompletion([weak, pending](ZuServerLoginReply reply,
                                                                ErrorPtr error) {
                                    // The observer is registered before the caller learns the
                                    // outcome, and a step set through setSessionSteps takes the
                                    // place of the built-in registration.
                                    if (auto self = weak.lock()) {
                                        if (auto reg = self->sessionSteps().registerZuIMObserver)
                                            reg();
                                        else
                                            self->registerZuIMObserver();
                                    }
                                    (*pending)(std::move(reply), std::move(error));
                                }));
                        } else {
                            self->loginFailed(error, answer, std::move(*pending));
                        }
                    });
                }));
    });
    // The address list is asked for alongside the connection, without waiting for the engine's
    // answer. Event 1 also leads to the periodic check being started.
    ExecutionHelper::invokeQueue(managerQueue(), [weak] {
        if (auto self = weak.lock())
            self->checkIPList(1, "login");
    });
}

// The event is passed on as the request type of doCheckIPListUpdateEvent; the caller's name serves
// the log. Before initialisation there is no list manager and the call does nothing.
void ZuServerManager::checkIPList(uint32_t event, const std::string& caller) {
    auto iplist = serverIPlistManager();
    if (!iplist)
        return;
    // The list can be asked for before anybody has signed in, for instance on a network report;
    // the user name is then empty.
    const auto info = loginInfo();
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    iplist->doCheckIPListUpdateEvent(
        event, info ? info->loginName : "",
        [weak, event, caller](const std::string& json, int64_t code) {
            auto self = weak.lock();
            if (!self)
                return;
            // The timer starts with the first answer to a sign-in's request, whatever its code,
            // and later sign-ins find it set and keep it. It captures the manager weakly, since
            // the manager owns the timer.
            if (event == 1) {
                std::lock_guard lock(self->mutex_);
                if (!self->timerCheckUpdateIplist_) {
                    self->timerCheckUpdateIplist_ = DispatchTimer::start(
                        DispatchQueue::main(), kIPlistCheckInterval, kIPlistCheckInterval, [weak] {
                            if (auto s = weak.lock())
                                s->checkIPList(4, "timerFire_checkUpdateIplist");
                        });
                }
            }
            // Nothing would reach the sink for this code anyway. Returning here keeps the whole
            // list text from being logged at each tick.
            if (event == 4 && code == ZuServerIPlistManager::kNoNeedUpdateCode) {
                LogHelper::logWithLevel(0,
                                        "doCheckIPListUpdateEvent called by "
                                        "timerFire_checkUpdateIplist, "
                                        "CheckServerIPListCode_NoNeedUpdate");
                return;
            }
            self->doActionForReponsegetCode(caller, json, code);
        });
}

// Takes a non-null result. A null loginInfo means a reconnect, which keeps the choices of the
// earlier sign-in. The user object comes first, then the local store, then readiness; the callback
// reports success only after all three.
void ZuServerManager::loginSuccess(std::shared_ptr<const ZuIMSLoginInfo> result,
                                   const LoginInfo* loginInfo, LoginCompletion callback) {
    // The name comes from the stored info because the parameter is null on a reconnect.
    const auto stored = this->loginInfo();
    LogHelper::logWithLevel(1, loginSuccessLogLine(stored ? stored->loginName : "", *result));
    createCurrentUserWithloginName(*result);
    // The save runs later on another queue, so it gets its own copy of the info instead of the
    // caller's pointer.
    saveLoginUserInfoInBackground(
        result, loginInfo != nullptr ? std::optional<LoginInfo>(*loginInfo) : std::nullopt);

    auto steps = sessionSteps();
    auto client = zuIMSServer();
    {
        // Only the user's own sign-in carries the choice; a reconnect never does.
        std::lock_guard lock(mutex_);
        startNewLocalHistory_ = loginInfo != nullptr && loginInfo->startNewLocalHistory;
    }
    // The store must be ready before loginReady is started; a failure here takes the branch that
    // signs out again.
    const Result<void> prepared = steps.prepareUserConsole
                                      ? steps.prepareUserConsole(result->imid)
                                      : prepareUserConsoleWithUserId(result->imid);
    {
        std::lock_guard lock(mutex_);
        setUpFailed_ = !prepared.ok();
    }
    if (prepared.ok()) {
        std::weak_ptr<ZuServerManager> weak =
            std::static_pointer_cast<ZuServerManager>(shared_from_this());
        auto pending = std::make_shared<LoginCompletion>(std::move(callback));
        const auto queue = managerQueue();
        // The reply may come on another thread, so its handling moves to the manager's queue, as
        // the engine's login answer does.
        ReplyCompletion onReady(
            [weak, pending, queue](std::shared_ptr<ZUIMSResponseObject> reply, ErrorPtr error) {
                ExecutionHelper::invokeQueue(queue, [weak, pending, reply, error] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    // Code 200 in an error object counts as success, just like no error at all;
                    // the check before the local history notices follows the same rule.
                    if (error && error->code != 200) {
                        self->setConnectionStatus(ZuConnectionStatus::Offline);
                        self->manuallyDisconnect();
                    } else {
                        self->setConnectionStatus(ZuConnectionStatus::Online);
                        // createCurrentUserWithloginName sets the status on a new user object
                        // only; here the chosen status is applied to a kept one as well.
                        const auto info = self->loginInfo();
                        if (auto user = self->loginUser(); user && info) {
                            user->setStatusType(info->userStatus);
                        }
                        self->asyncUpdateCurrentUser();
                        SessionLinkRegistry::loginReady(self->bizFacadeImp(), self);
                    }
                    (*pending)(ZuServerLoginReply{reply, nullptr, std::nullopt}, error);
                    // The notices follow the caller's callback, so the interface has heard of the
                    // sign-in before it is told about its history. The updater is copied out so
                    // that observers run without the lock held.
                    if (!error || error->code == 200) {
                        std::shared_ptr<KRDatabaseUpdater> updater;
                        {
                            std::lock_guard lock(self->mutex_);
                            updater = self->dbUpdater_;
                        }
                        tellDamagedLocalHistory(updater);
                    }
                });
            });
        if (steps.loginReady) {
            steps.loginReady(std::move(onReady));
        } else {
            loginReady(std::move(onReady));
        }
    } else {
        // Without a usable local store the session is given up: the status becomes SignedOut,
        // whereas a failed loginReady leaves it Offline.
        manuallyDisconnect();
        setConnectionStatus(ZuConnectionStatus::SignedOut);
        // The user is told why: the store's own reason (a failed upgrade step, an unusable file).
        const ErrorPtr reason = prepared.errorOrNull();
        // Codes have a meaning only within their domain, so the domain is compared first. A store
        // whose key is unavailable gives kSignInLocalStoreLockedCode, one whose key is gone gives
        // kSignInLocalStoreKeyGoneCode, and the rest, including the same number from another
        // domain, gives -1.
        const bool fromStore = reason && reason->domain == kDatabaseUpdaterErrorDomain;
        const int64_t code = !fromStore ? -1
                             : reason->code == kDatabaseKeyUnavailableCode
                                 ? kSignInLocalStoreLockedCode
                             : reason->code == kDatabaseKeyGoneCode ? kSignInLocalStoreKeyGoneCode
                                                                    : -1;
        callback(ZuServerLoginReply{},
                 makeError(std::string(kLibraryErrorDomain) + ".login", code,
                           reason ? reason->description : std::string()));
    }
    // Reached whether or not the store could be prepared, and without waiting for loginReady's
    // reply.
    if (client) {
        (void)client->saveConnectionData();
    }
}

// Saves the connection data, sets SignedOut and then answers, so the caller already finds the
// final status. The error is handed on unchanged and may be null.
void ZuServerManager::loginFailed(const ErrorPtr& error, const ZuIMSLoginAnswer& answer,
                                  LoginCompletion callback) {
    if (auto client = zuIMSServer()) {
        (void)client->saveConnectionData();
    }
    setConnectionStatus(ZuConnectionStatus::SignedOut);
    ZuServerLoginReply reply;
    // The reply carries one of the two: the verification data for code 405 when it came along,
    // otherwise the login info, which may be null.
    if (error && error->code == 405 && answer.verifyCode) {
        reply.verifyCode = answer.verifyCode;
    } else {
        reply.loginInfo = answer.info;
    }
    callback(std::move(reply), error);
}

void ZuServerManager::createCurrentUserWithloginName(const ZuIMSLoginInfo& result) {
    std::shared_ptr<ZuBMUser> user;
    {
        // A user object whose uid is still 0 has not been bound to an account and is reused. With
        // uid 1001 held, an answer for 1001 keeps the object and one for 1002 replaces it.
        std::lock_guard lock(mutex_);
        // Another user than the one signed in before gets a user object of his own; the same
        // user (a reconnect) keeps his.
        if (!loginUser_ || (loginUser_->uid() != 0 && loginUser_->uid() != result.imid.value())) {
            loginUser_ = std::make_shared<ZuBMUser>();
            if (loginInfo_) {
                loginUser_->setUserName(loginInfo_->loginName);
                loginUser_->setDisplayName(loginInfo_->loginName);
                loginUser_->setStatusType(loginInfo_->userStatus);
            }
        }
        // The setters below work on a shared copy after the lock is released, so whatever they
        // trigger may use the manager's getters.
        user = loginUser_;
    }
    // A reconnect keeps the same user object and refreshes its tokens.
    user->setUid(result.imid.value());
    user->setIsKorvaer(result.korvaer != 0);
    user->setPassportKrsid(result.krsid);
    user->setPassportPToken(result.ptoken);
    user->setPassportToken(result.stoken);
}

namespace {

// Milliseconds, so ten seconds by default. Atomic because it can be changed while another thread
// starts a save.
std::atomic<int64_t> g_savedAccountTimeoutMs{10000};

}  // namespace

std::chrono::milliseconds ZuServerManager::savedAccountTimeout() {
    return std::chrono::milliseconds(g_savedAccountTimeoutMs.load());
}

// Holds for saves started afterwards; one already queued keeps the time-out it captured.
void ZuServerManager::setSavedAccountTimeout(std::chrono::milliseconds timeout) {
    g_savedAccountTimeoutMs = timeout.count();
}

const std::shared_ptr<DispatchQueue>& ZuServerManager::savedAccountQueue() {
    // Process-long, never destroyed: a save that a keyring holds up must not hold up the exit.
    static const auto* queue =
        new std::shared_ptr<DispatchQueue>(DispatchQueue::create("savedAccountQueue"));
    return *queue;
}

// Queues a marker behind the saves already waiting and waits for it to run. False means the time
// ran out, not that a save failed. The promise is shared, so a marker that runs after the time-out
// still finds it alive.
bool ZuServerManager::waitForSavedAccounts(std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    savedAccountQueue()->async([done] { done->set_value(); });
    return ended.wait_for(timeout) == std::future_status::ready;
}

// Keeps the sign-in from waiting for the keyring. A failure is logged in any case, but the
// notification is posted only for a user's own sign-in that asked to keep the password.
void ZuServerManager::saveLoginUserInfoInBackground(std::shared_ptr<const ZuIMSLoginInfo> result,
                                                    std::optional<LoginInfo> loginInfo) {
    if (!result)
        return;
    const bool report = loginInfo && loginInfo->isSavePassword;
    // Whichever comes first, the save's end or the time-out, reports; the other is silent.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    // The exchange lets the first caller through and silences the second, even when the time-out
    // and the save's end fall together on two threads.
    auto fail = [report, settled](const std::string& what) {
        if (settled->exchange(true))
            return;
        LogHelper::logWithLevelAndFormat(2, "saved account: %s", what.c_str());
        if (report) {
            NotificationCenter::defaultCenter().post(kSavedAccountFailedNotification, nullptr,
                                                     Dictionary{{"error", what}});
        }
    };
    const auto timeout = savedAccountTimeout();
    // Runs on the global queue, so it can fire while the save queue is blocked. Its time starts
    // now and includes waiting behind earlier saves, whereas the keyring deadline starts with the
    // save itself. The message shows whole seconds: 10000 ms gives "10 s".
    auto watchdog = DispatchTimer::after(DispatchQueue::global(), timeout, [fail, timeout] {
        fail("the keyring did not answer within " + std::to_string(timeout.count() / 1000) +
             " s (it may be locked and waiting for a password)");
    });
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    savedAccountQueue()->async([weak, result, loginInfo, fail, settled, watchdog, timeout] {
        // The save's keyring calls end together within its time-out: the next save, queued
        // behind this one, is not held up past it either.
        Keychain::Deadline keyringCalls(timeout);
        // If the manager has gone there is nothing to save, and this counts as success so that no
        // failure is reported.
        auto self = weak.lock();
        const Result<void> saved =
            self ? self->saveLoginUserInfo(*result, loginInfo ? &*loginInfo : nullptr)
                 : Result<void>(ok());
        watchdog->cancel();
        if (!saved.ok()) {
            fail(saved.error()->description);
        } else {
            // Cancelling may come too late for a time-out that is just firing; this flag then
            // keeps it silent.
            settled->store(true);
        }
    });
}

// The account is built from the manager's stored info and the engine's result; the parameter
// contributes the password choice alone, and null means the stored choice applies.
Result<void> ZuServerManager::saveLoginUserInfo(const ZuIMSLoginInfo& result,
                                                const LoginInfo* loginInfo) {
    std::optional<LoginInfo> stored;
    {
        std::lock_guard lock(mutex_);
        // The type the engine answered with replaces the one given at sign-in. It is set before
        // the copy is taken, so the saved account receives it too.
        if (loginInfo_)
            loginInfo_->lidType = result.lidType;
        stored = loginInfo_;
    }
    if (!stored)
        return ok();
    auto& accounts = ZuBMAppUserManager::sharedManager();
    // Starting from the existing account keeps those of its fields that are not assigned below.
    auto account = accounts.getAppUserByUsername(stored->loginName);
    if (!account)
        account = std::make_shared<ZuBMAppUser>();
    account->userId = result.imid.value();
    account->isKorvaer = result.korvaer != 0;
    account->krsid = result.krsid;
    account->ptoken = result.ptoken;
    account->stoken = result.stoken;
    // The choice made at sign-in holds for every save of that sign-in: a reconnection, which
    // gives no choice of its own, keeps the password only when the user asked for it.
    const bool keepPassword = loginInfo != nullptr ? loginInfo->isSavePassword
                                                   : stored->isSavePassword;
    account->loginName = stored->loginName;
    // An empty text replaces a password that the account object may still carry from an earlier
    // sign-in.
    account->passWord = keepPassword ? stored->loginPassword : std::string();
    account->loginStatus = stored->userStatus;
    account->autoLogin = stored->isAutoLogin;
    account->lidType = stored->lidType;
    account->countryCode = stored->countryCode;
    // A keychain that cannot be reached costs the saved password, not the sign-in.
    auto saved = accounts.setAppUser(account);
    if (!saved.ok()) {
        LogHelper::logWithLevelAndFormat(2, "saved account not fully stored: %s",
                                         saved.error()->description.c_str());
    }
    // Done even if storing the account failed, so that the choice not to keep the password is
    // still carried out.
    if (!keepPassword) {
        (void)accounts.clearPassword(account);
    }
    // This is the outcome of setAppUser; the background save turns a failure into its log line and
    // notification.
    return saved;
}

// The flag goes up before the disconnect, so a state change caused by it already finds
// manualOffline_ set. The observer is emptied last.
void ZuServerManager::manuallyDisconnect() {
    manualOffline_ = true;
    if (auto client = zuIMSServer()) {
        client->disconnect();
        client->setObserver({});
    }
}

std::shared_ptr<ZuServerIPlistManager> ZuServerManager::serverIPlistManager() const {
    std::lock_guard lock(mutex_);
    return serverIPlistManager_;
}

std::shared_ptr<ZuBMUser> ZuServerManager::loginUser() const {
    std::lock_guard lock(mutex_);
    return loginUser_;
}

std::shared_ptr<ZuBMContext> ZuServerManager::loginUserContext() const {
    std::lock_guard lock(mutex_);
    return context_;
}

// Gives a copy, so changes to it reach the manager only through setLoginInfo. Nothing is returned
// before the first sign-in.
std::optional<LoginInfo> ZuServerManager::loginInfo() const {
    std::lock_guard lock(mutex_);
    return loginInfo_;
}

void ZuServerManager::setLoginInfo(LoginInfo info) {
    std::lock_guard lock(mutex_);
    loginInfo_ = std::move(info);
}

// Replaces the sink that initWithBizFacadeImp installs, so it has to be called after that to last.
void ZuServerManager::setRelocationSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    relocationSink_ = std::move(sink);
}

// Translates the list service's code for the client: 202 clears the relocation with an empty text,
// 200 applies the new login addresses, and other codes leave the client as it is.
void ZuServerManager::doActionForReponsegetCode(const std::string& caller,
                                                const std::string& jsonIPlists,
                                                int64_t statusCode) {
    LogHelper::logWithLevelAndFormat(
        1, "doCheckIPListUpdateEvent called by %s , rt statusCode:%ld,  jsonIPlists:%s",
        caller.c_str(), static_cast<long>(statusCode), jsonIPlists.c_str());
    // Copied under the lock and called after it, since the sink leads into the client.
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = relocationSink_;
    }
    if (!sink) {
        LogHelper::logWithLevel(0, "doActionForReponsegetCode error, self.imsClient == nil");
        return;
    }
    if (statusCode == 202) {
        sink("");
    } else if (statusCode == 200) {
        // A list without a usable login entry becomes an empty text, the same as the client gets
        // for 202.
        sink(getLoginIplistFromServerIPlistJson(jsonIPlists).value_or(""));
    }
}

// Picks the addresses of the first "login" entry and returns them as JSON text. From
// {"busi_addrs":[{"busi_type":"chat"},{"busi_type":"login","addrs":["a","b"]}]} it returns
// ["a","b"].
std::optional<std::string> ZuServerManager::getLoginIplistFromServerIPlistJson(
    const std::string& json) {
    const auto parsed = JsonReader::read(json);
    if (parsed.is_discarded()) {
        LogHelper::logWithLevel(
            0, "getLoginIplistFromServerIPlistJson , an error occurs invalid JSON");
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        LogHelper::logWithLevel(0,
                                "getLoginIplistFromServerIPlistJson error, parsedData "
                                "is___NOT___KindOfClass [NSDictionary class]");
        return std::nullopt;
    }
    const auto addrs = parsed.find("busi_addrs");
    if (addrs == parsed.end() || !addrs->is_array()) {
        LogHelper::logWithLevel(0,
                                "getLoginIplistFromServerIPlistJson error, busi_addrsArray "
                                "is___NOT___KindOfClass [NSArray class]");
        return std::nullopt;
    }
    for (const auto& entry : *addrs) {
        // Entries that are no objects or have another type are passed over, so one odd entry does
        // not spoil the list.
        if (!entry.is_object())
            continue;
        const auto type = entry.find("busi_type");
        // The string check must stay ahead of get, which throws when the value has another type.
        if (type == entry.end() || !type->is_string() || type->get<std::string>() != "login") {
            continue;
        }
        const auto login = entry.find("addrs");
        // The first login entry decides: without addresses the search ends here and later entries
        // are not tried.
        if (login == entry.end()) {
            LogHelper::logWithLevel(0,
                                    "getLoginIplistFromServerIPlistJson error, login addrs is nil");
            return std::nullopt;
        }
        // The value is written out as it stands, without checking that it is an array or what it
        // contains.
        return login->dump();
    }
    return std::nullopt;
}

// Reads an atomic and takes no lock, so it can be called with or without mutex_ held.
ZuConnectionStatus ZuServerManager::connectionStatus() const {
    return static_cast<ZuConnectionStatus>(innerConnectionStatus_.load());
}

// Fires the change event with both statuses, and does nothing when the status stays the same. It
// takes mutex_ on the way to the port, so callers release that lock first.
void ZuServerManager::setConnectionStatus(ZuConnectionStatus status) {
    const auto previous = connectionStatus();
    if (previous == status) {
        return;
    }
    Dictionary data;
    data["newStatus"] = static_cast<int32_t>(status);
    data["previousStatus"] = static_cast<int32_t>(previous);
    EventPort::fireEvent(onUserCurrentConnectStatusChange(),
                         std::static_pointer_cast<ZuServerManager>(shared_from_this()), data);
    // Stored after the event is fired: until then connectionStatus() still gives the previous
    // value, and a handler takes the new one from "newStatus".
    innerConnectionStatus_ = static_cast<int32_t>(status);
}

// The port is created in initWithBizFacadeImp, so before that the result is null.
std::shared_ptr<IEventSource> ZuServerManager::onUserCurrentConnectStatusChange() const {
    std::lock_guard lock(mutex_);
    return statusPort_;
}

}  // namespace quenda
