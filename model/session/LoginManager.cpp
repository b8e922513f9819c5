/*
 * Drives sign-in, re-login, reconnect and sign-out through the server manager and announces them
 * as events. login() and reconnect() both lead to loadSessionBiz(), which watches the user, waits
 * for doPreconditionBeforeLoadBiz(), then queues the facade's loadSession and fires onLogin. The
 * watch feeds status changes and new portraits back in through onStatusChange() and
 * portraitImageChanged(). mutex_ guards the stored sign-in parameters, the watched user and the
 * event ports; calls to the server manager are made without it. initWithBizFacadeImp() has to run
 * first, since it creates the ports.
 */
#include "model/session/LoginManager.h"

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/observe/BlockKVOInspector.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/KREXTMultiCallback.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/StatisticManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMContext.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(LoginManager);

namespace {

// An error object with code 200 counts as success: a null error and code 200 both pass, while code
// 401 fails.
bool failed(const ErrorPtr& error) {
    return error && error->code != 200;
}

void startLoginClock(const std::shared_ptr<BizFacadeImp>& facade) {
    if (auto statistics = facade ? facade->statisticManager() : nullptr)
        statistics->startLocalLog("kLoginStart");
}

}  // namespace

LoginManager::LoginManager() : BaseManager("LoginManager") {}
LoginManager::~LoginManager() = default;

// The ports and the reconnect block need shared_from_this(), which works only once a shared_ptr
// owns the manager, so they are made here and not in the constructor.
void LoginManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    auto self = std::static_pointer_cast<LoginManager>(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        onLogin_ = EventPort::create(self);
        onSessionInitiating_ = EventPort::create(self);
        onLogout_ = EventPort::create(self);
        onKickedOff_ = EventPort::create(self);
        onStatusChange_ = EventPort::create(self);
    }
    isKickedOff_ = false;
    // 5 is offline; it stays the last status until a sign-in or a status change stores another.
    lastUserStatus_ = 5;
    if (auto server = this->server()) {
        // Weak, so that the block handed to the server manager does not keep this manager alive.
        std::weak_ptr<LoginManager> weak = self;
        server->setReconnectBlock([weak](std::shared_ptr<const ZuIMSLoginInfo> renewed) {
            if (auto manager = weak.lock())
                manager->reconnect(std::move(renewed));
        });
    }
}

std::shared_ptr<ZuServerManager> LoginManager::server() const {
    return zuServerManager();
}

std::shared_ptr<IEventSource> LoginManager::onLogin() const {
    std::lock_guard lock(mutex_);
    return onLogin_;
}
std::shared_ptr<IEventSource> LoginManager::onSessionInitiating() const {
    std::lock_guard lock(mutex_);
    return onSessionInitiating_;
}
std::shared_ptr<IEventSource> LoginManager::onLogout() const {
    std::lock_guard lock(mutex_);
    return onLogout_;
}
std::shared_ptr<IEventSource> LoginManager::onKickedOff() const {
    std::lock_guard lock(mutex_);
    return onKickedOff_;
}
std::shared_ptr<IEventSource> LoginManager::onStatusChange() const {
    std::lock_guard lock(mutex_);
    return onStatusChange_;
}

std::optional<LoginInfo> LoginManager::loginInfo() const {
    std::lock_guard lock(mutex_);
    return loginInfo_;
}

bool LoginManager::isLogin() const {
    auto user = currentUser();
    return user && user->statusType() >= 1 && user->statusType() <= 4;
}

// True from the moment loadSessionBiz() starts watching a user until logout() drops it, whatever
// that user's status is meanwhile.
bool LoginManager::isInMainWindow() const {
    std::lock_guard lock(mutex_);
    return privateUser_ != nullptr;
}

std::string LoginManager::loginId() const {
    auto server = this->server();
    auto client = server ? server->zuIMSServer() : nullptr;
    return client ? client->getLoginID() : std::string();
}

std::optional<Date> LoginManager::getServerTime() const {
    auto server = this->server();
    auto client = server ? server->zuIMSServer() : nullptr;
    return client ? std::optional<Date>(client->getTime()) : std::nullopt;
}

std::optional<MessageId> LoginManager::generateSBaseMsgId() const {
    auto server = this->server();
    auto client = server ? server->zuIMSServer() : nullptr;
    return client ? std::optional<MessageId>(client->generateSBaseMsgId()) : std::nullopt;
}

// Signs in, then prepares the session before answering: the callback gets the server's reply with
// the error of loadSessionBiz(), so an accepted sign-in can still end in an error. The parameters
// are stored first, because reloginWithStatus() and portraitImageChanged() work from them.
void LoginManager::login(const LoginInfo& info, LoginCompletion callback) {
    startLoginClock(bizFacadeImp());
    {
        std::lock_guard lock(mutex_);
        loginInfo_ = info;
    }
    lastUserStatus_ = info.userStatus;
    auto server = this->server();
    if (!server) {
        callback(ZuServerLoginReply{}, makeError(kLibraryErrorDomain, -1, "no server manager"));
        return;
    }
    std::weak_ptr<LoginManager> weak = std::static_pointer_cast<LoginManager>(shared_from_this());
    // The one callback is reached either from the failure branch or from the nested completion;
    // the shared_ptr lets both lambdas hold it.
    auto pending = std::make_shared<LoginCompletion>(std::move(callback));
    server->login(info, LoginCompletion([weak, pending](ZuServerLoginReply reply, ErrorPtr error) {
                      auto self = weak.lock();
                      if (!self)
                          return;
                      if (failed(error)) {
                          LogHelper::logWithLevel(1, "Login failed.");
                          (*pending)(std::move(reply), std::move(error));
                          return;
                      }
                      LogHelper::logWithLevel(1, "Login success.");
                      auto shared = std::make_shared<ZuServerLoginReply>(std::move(reply));
                      self->loadSessionBiz(Completion<void>([pending, shared](ErrorPtr error) {
                          LogHelper::logWithLevel(
                              1, error ? "doPrepareBiz failed." : "doPrepareBiz success.");
                          (*pending)(std::move(*shared), std::move(error));
                      }));
                  }));
}

// Changes only the status in the stored parameters and signs in with a copy of them. The lock is
// released before login(), which takes mutex_ itself. Without an earlier login() there is nothing
// to repeat and the callback gets an error.
void LoginManager::reloginWithStatus(int32_t status, LoginCompletion callback) {
    std::optional<LoginInfo> info;
    {
        std::lock_guard lock(mutex_);
        if (loginInfo_)
            loginInfo_->userStatus = status;
        info = loginInfo_;
    }
    if (!info) {
        callback(ZuServerLoginReply{}, makeError(kLibraryErrorDomain, -1, "never signed in"));
        return;
    }
    login(*info, std::move(callback));
}

// login() calls its callback without checking it, so an empty one is replaced by one that does
// nothing.
void LoginManager::reloginByLastUserStatus(LoginCompletion callback) {
    reloginWithStatus(
        lastUserStatus_.load(),
        callback ? std::move(callback) : LoginCompletion([](ZuServerLoginReply, ErrorPtr) {}));
}

// Coming back from offline takes a whole new sign-in: with the user at 5 and a status of 2,
// reloginWithStatus(2) runs. Having no user counts as offline. Other changes, such as 2 to 3 or 2
// to 5, go to the server manager as a plain status change.
void LoginManager::setCurrentUserStatus(int32_t status, Completion<void> result) {
    auto user = currentUser();
    const int32_t current = user ? user->statusType() : 5;
    if (status != 5 && (current == 5 || current == 6)) {
        startLoginClock(bizFacadeImp());
        std::weak_ptr<LoginManager> weak =
            std::static_pointer_cast<LoginManager>(shared_from_this());
        reloginWithStatus(status, LoginCompletion([weak, result = std::move(result)](
                                                      ZuServerLoginReply, ErrorPtr error) mutable {
                              if (!error || error->code == 200) {
                                  if (auto self = weak.lock())
                                      self->isKickedOff_ = false;
                                  result(nullptr);
                              } else {
                                  result(std::move(error));
                              }
                          }));
        return;
    }
    if (auto server = this->server()) {
        server->setUserStatus(status, std::move(result));
    } else {
        result(makeError(kLibraryErrorDomain, -1, "no server manager"));
    }
}

// Starts from a sign-in result that is already there, so it calls loginSuccess() and not login().
// No caller waits for the outcome: it is logged and, when the session preparation succeeds too,
// announced through onLogin.
void LoginManager::reconnect(std::shared_ptr<const ZuIMSLoginInfo> renewed) {
    {
        std::lock_guard lock(mutex_);
        if (loginInfo_)
            loginInfo_->userStatus = lastUserStatus_.load();
    }
    auto server = this->server();
    if (!server || !renewed) {
        return;
    }
    auto self = std::static_pointer_cast<LoginManager>(shared_from_this());
    server->loginSuccess(
        std::move(renewed), nullptr, LoginCompletion([self](ZuServerLoginReply, ErrorPtr error) {
            if (failed(error)) {
                LogHelper::logWithLevel(1, "断线重连 Login failed.");
                return;
            }
            LogHelper::logWithLevel(1, "断线重连Login success.");
            self->loadSessionBiz(Completion<void>([](ErrorPtr error) {
                LogHelper::logWithLevel(
                    1, error ? "断线重连doPrepareBiz failed." : "断线重连doPrepareBiz success.");
            }));
        }));
}

// The watch has to be in place before the preconditions run, because their refresh sets the user's
// portrait and portraitImageChanged() must see that. On a precondition error neither loadSession
// nor onLogin happens, and the completion gets the error.
void LoginManager::loadSessionBiz(Completion<void> completion) {
    isKickedOff_ = false;
    addKVOInspectorForUser(currentUser());
    std::weak_ptr<LoginManager> weak = std::static_pointer_cast<LoginManager>(shared_from_this());
    doPreconditionBeforeLoadBiz(Completion<void>([weak, completion = std::move(completion)](
                                                     ErrorPtr error) mutable {
        auto self = weak.lock();
        if (self && !error) {
            std::weak_ptr<BizFacadeImp> facade = self->bizFacadeImp();
            // loadSession is only queued here, so onLogin listeners and the completion may run
            // before it has finished.
            self->managerQueue()->async([facade] {
                LogHelper::logWithLevel(1, "开始loadSession");
                if (auto imp = facade.lock())
                    imp->loadSession();
            });
            EventPort::fireEvent(self->onLogin(), self, std::any());
        }
        completion(std::move(error));
    }));
}

// Fetches the dynamic configuration and refreshes the user's own profile side by side. If either
// fails, the completion gets one general kPreconditionError; the separate errors are not passed
// on.
void LoginManager::doPreconditionBeforeLoadBiz(Completion<void> completion) {
    // Both steps start at once; the result is given once, when both have answered.
    auto join = std::make_shared<KREXTMultiCallback>();
    auto facade = bizFacadeImp();
    auto utility =
        std::dynamic_pointer_cast<UtilityManager>(facade ? facade->utilityManager() : nullptr);
    join->asyncFunction([join, utility] {
        // Each path through a step ends in one signal, the early exits included, since the join
        // waits for both answers before it gives a result.
        if (!utility) {
            join->setERR(true);
            join->signal();
            return;
        }
        utility->getDynamicConfig(
            [join](std::shared_ptr<ZUIMSDynamicConfigResponse>, ErrorPtr error) {
                if (error)
                    join->setERR(true);
                join->signal();
            });
    });
    auto server = this->server();
    join->asyncFunction([join, server] {
        LogHelper::logWithLevel(1, "更新自己信息");
        auto context = server ? server->loginUserContext() : nullptr;
        if (!context) {
            join->setERR(true);
            join->signal();
            return;
        }
        std::weak_ptr<ZuServerManager> weakServer = server;
        context->refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>>(
            [join, weakServer](std::shared_ptr<ZuIMSUserQueryResult> result, ErrorPtr error) {
                if (error) {
                    join->setERR(true);
                } else if (auto s = weakServer.lock()) {
                    auto user = s->loginUser();
                    if (user && result)
                        user->updateWithIMSUserQueryResult(userQueryDictionary(*result));
                    // The user's portrait is the profile's head picture; the portrait watch
                    // hands it to the saved account.
                    if (user)
                        user->setPortraitImage(user->headPic());
                }
                join->signal();
            }));
    });
    join->setResultCallback([join, completion = std::move(completion)]() mutable {
        completion(join->ERR() ? makeError(kLibraryErrorDomain, 0, kPreconditionError) : nullptr);
    });
}

void LoginManager::setHeadImagePathSource(HeadImagePathSource source) {
    std::lock_guard lock(mutex_);
    headImagePathSource_ = std::move(source);
}

bool LoginManager::hasHeadImagePathSource() const {
    std::lock_guard lock(mutex_);
    return headImagePathSource_ != nullptr;
}

// Stores the portrait's local path in the saved account of the stored sign-in name. An empty
// portrait, no source, no path from the source or no stored parameters leaves the saved head image
// as it was. The source is copied and called outside the lock, as it is supplied from elsewhere
// and may call back into this manager.
void LoginManager::portraitImageChanged(const std::optional<std::string>& portrait) {
    if (!portrait || portrait->empty())
        return;
    HeadImagePathSource source;
    std::optional<LoginInfo> info;
    {
        std::lock_guard lock(mutex_);
        source = headImagePathSource_;
        info = loginInfo_;
    }
    const auto path = source ? source(*portrait) : std::nullopt;
    if (!path || !info)
        return;
    auto& accounts = ZuBMAppUserManager::sharedManager();
    if (auto saved = accounts.getAppUserByUsername(info->loginName)) {
        saved->headPath = *path;
        accounts.updateUserHeadImage(saved);
    }
}

// The watch is dropped after the server manager's logout(), so a status change made inside that
// call can still reach the handler. isInMainWindow() already answers false when the onLogout event
// fires.
void LoginManager::logout() {
    if (auto server = this->server()) {
        server->logout();
    }
    addKVOInspectorForUser(nullptr);
    EventPort::fireEvent(onLogout(), std::static_pointer_cast<LoginManager>(shared_from_this()),
                         std::any());
}

void LoginManager::kickOffCurrentUser(const Dictionary& userInfo) {
    // exchange checks and sets in one step, so of several notices, even from different threads,
    // only the first fires the event. loadSessionBiz() clears the flag again for the next session.
    if (isKickedOff_.exchange(true)) {
        return;
    }
    EventPort::fireEvent(onKickedOff(), std::static_pointer_cast<LoginManager>(shared_from_this()),
                         userInfo.empty() ? std::any() : std::any(userInfo));
}

void LoginManager::getLoginPassport(Completion<ZuServerManager::PassportAnswer> done) {
    if (auto server = this->server()) {
        server->getLoginPassport(std::move(done));
    } else {
        done(nullptr, makeError(kLibraryErrorDomain, -1, "no server manager"));
    }
}

void LoginManager::buildExchangeCreditsCookie(const std::string& url) {
    auto server = this->server();
    auto context = server ? server->loginUserContext() : nullptr;
    if (auto cookies = context ? context->cookieHelper() : nullptr) {
        cookies->buildPassportCookiesWithUrl(url);
    }
}

// Replaces the watched user together with both inspectors. Null just ends the watching, and
// passing the same user again changes nothing.
void LoginManager::addKVOInspectorForUser(const std::shared_ptr<ZuBMUser>& user) {
    std::shared_ptr<BlockKVOInspector> dropped, droppedPortrait;
    {
        std::lock_guard lock(mutex_);
        if (user == privateUser_) {
            return;
        }
        privateUser_ = user;
        dropped = std::move(statusInspector_);
        droppedPortrait = std::move(portraitImageInspector_);
    }
    // The old inspectors are moved out under the lock but released after it, so their teardown
    // does not run while mutex_ is held; their handlers take that mutex too.
    dropped.reset();
    droppedPortrait.reset();
    if (!user) {
        return;
    }
    // This manager owns the inspectors, so a strong capture of it in their handlers would form a
    // cycle and keep it alive.
    std::weak_ptr<LoginManager> weak = std::static_pointer_cast<LoginManager>(shared_from_this());
    std::weak_ptr<ZuBMUser> watched = user;
    auto inspector = std::make_shared<BlockKVOInspector>(
        user, "statusType", [weak, watched](ObservableObject&, const Dictionary& change) {
            auto self = weak.lock();
            if (!self)
                return;
            // The values may arrive as 32-bit or 64-bit integers; a missing key or another type
            // reads as 0.
            auto number = [&change](const char* key) -> int32_t {
                if (const auto* v = dictionaryValue<int32_t>(change, key))
                    return *v;
                if (const auto* v = dictionaryValue<int64_t>(change, key))
                    return static_cast<int32_t>(*v);
                return 0;
            };
            const int32_t newStatus = number(kKeyValueChangeNewKey);
            const int32_t previous = number(kKeyValueChangeOldKey);
            // The overload with two numbers is the handler; the one without arguments gives the
            // event port. The handler runs first, so listeners find lastUserStatus_ already
            // updated.
            self->onStatusChange(newStatus, previous);
            Dictionary data{{"user", watched.lock()},
                            {"newStatus", static_cast<uint32_t>(newStatus)},
                            {"previousStatus", static_cast<uint32_t>(previous)}};
            EventPort::fireEvent(self->onStatusChange(), self, data);
        });
    // Every later portrait of the user (a profile refresh, the server's notice of a new head
    // picture, a finished download) becomes the saved account's head image.
    auto portrait = std::make_shared<BlockKVOInspector>(
        user, "portraitImage", [weak, watched](ObservableObject&, const Dictionary&) {
            auto self = weak.lock();
            auto user = watched.lock();
            if (self && user)
                self->portraitImageChanged(user->innerPortraitImage());
        });
    std::lock_guard lock(mutex_);
    // Another call may have switched the user while the inspectors were built without the lock;
    // then these are not stored and go away when this call ends.
    if (privateUser_ == user) {
        statusInspector_ = std::move(inspector);
        portraitImageInspector_ = std::move(portrait);
    }
}

void LoginManager::onStatusChange(int32_t newStatus, int32_t previousStatus) {
    // Keeps the status the user is leaving: on a change from 2 to 5 it becomes 2, so
    // reloginByLastUserStatus() signs in with 2 again.
    if (newStatus != previousStatus) {
        lastUserStatus_ = previousStatus;
    }
    // Going from 2 to 5 queues offlineToDB, while 5 to 5 and 6 to 5 do not. The queued work holds
    // the facade weakly and does nothing once it is gone.
    if (newStatus == 5 && previousStatus != 5 && previousStatus != 6) {
        std::weak_ptr<BizFacadeImp> facade = bizFacadeImp();
        managerQueue()->async([facade] {
            if (auto imp = facade.lock())
                imp->offlineToDB();
        });
    }
}

}  // namespace quenda
