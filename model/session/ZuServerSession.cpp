// The server manager's per-user session: the per-user set-up, login_ready, the routing of
// server notices, the engine's login-state changes, presence and the web passport.
#include <any>
#include <exception>
#include <optional>

#include "model/entity/ZuBMSystem.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/IChatMessageService.h"
#include "model/message/IMessageServices.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ConsoleServiceRegistry.h"
#include "model/session/SessionLinks.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMBizConsoleService.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuBMMultiClientConsoleService.h"
#include "model/session/ZuServerEventHandler.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

// Serves as both the first delay and the repeat interval of the timer that zeroes the failed-fetch
// counter. The hours are counted from the first fetch that starts the timer, not from the latest
// failure: sixteen failures by minute 50 block further fetches only until minute 60.
constexpr auto kKrsidCountPeriod = std::chrono::seconds(3600);

// Keeps the value of a token out of the log while still showing whether one arrived: an empty
// token gives "none", one of 32 characters gives "<32 chars>".
std::string sessionTokenForLog(const std::string& token) {
    return token.empty() ? "none" : "<" + std::to_string(token.size()) + " chars>";
}

// Decides which thread a handler runs on. Notices of these namespaces go to the event queue; other
// routed ones, such as "msg" or "appcenter", run directly on the thread that called onServerEvent,
// so their handlers hold up that caller until they return.
bool isQueuedNamespace(const std::string& module) {
    return module == "contact" || module == "friend" || module == "group" || module == "topic" ||
           module == "event";
}

// The person a notice is about, for the notices whose order matters: a contact notice tells a
// person's presence or profile as it is now, so a later one handled before an earlier one would
// leave the earlier state showing.
std::optional<int64_t> personNamedBy(const std::string& module, const std::any& data) {
    // "friend" notices go to the same person manager but get no key here, so they may run beside a
    // contact notice.
    if (module != "contact")
        return std::nullopt;
    // The pointer form of any_cast yields null on a payload of another type instead of throwing,
    // so an unexpected payload only loses its ordering and is still delivered.
    const auto* notice = std::any_cast<std::shared_ptr<wire::ZuIMSContactResult>>(&data);
    // An id of 0 counts as no person; otherwise such notices would all share one lane and wait for
    // each other without need.
    if (!notice || !*notice || (*notice)->imid == 0)
        return std::nullopt;
    return (*notice)->imid;
}

// Runs one handler call; nothing it throws reaches the protocol client or the event queue.
void guardedCall(const std::shared_ptr<IZuServerEventHandler>& handler, const std::string& module,
                 const std::string& selector, const std::any& data) {
    // The catch-all branch is needed besides the first one because a handler may throw something
    // not derived from std::exception. runInOrder also relies on this: a call that threw there
    // would stay at the head of its lane and block the later notices of that person.
    try {
        handler->handleNotice(selector, data);
    } catch (const std::exception& e) {
        LogHelper::logWithLevelAndFormat(1, "处理系统通知异常:%s %s (%s)", module.c_str(),
                                         selector.c_str(), e.what());
    } catch (...) {
        LogHelper::logWithLevelAndFormat(1, "处理系统通知异常:%s %s", module.c_str(),
                                         selector.c_str());
    }
}

// What messages and chat contexts ask of the signed-in session.
class SessionMessageServices : public IMessageServices {
  public:
    // The manager owns this object through messageServices_, so a strong pointer back would form a
    // cycle and neither would be destroyed. Each method locks the pointer anew and falls back to a
    // neutral answer once the manager is gone.
    explicit SessionMessageServices(std::weak_ptr<ZuServerManager> server)
        : server_(std::move(server)) {}
    // Answers 0 when nobody is signed in or the manager is gone, so callers must not take 0 for a
    // real user.
    int64_t currentUserId() override {
        auto server = server_.lock();
        auto user = server ? server->loginUser() : nullptr;
        return user ? user->uid() : 0;
    }
    // The sender and receiver of a message from the character managers' caches (persons,
    // groups, topics, the signed-in user, the system); a message never waits for the server.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t uid, ZUBMChatType chatType,
                                                        bool isFrom) override {
        auto server = server_.lock();
        // The manager hands out its consoles as the base type, hence the cast. The result is null
        // until createConsoleServices has run, and again while another user's session is being set
        // up, and the character is then null too.
        auto util = server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util())
                           : nullptr;
        return util ? util->getCharacterById(uid, chatType, isFrom, true) : nullptr;
    }
    std::shared_ptr<ZuBMBaseCharacter> systemCharacter() override {
        auto server = server_.lock();
        return server ? server->system() : nullptr;
    }
    // Falls back to the local clock when there is no protocol client, so a time is returned in any
    // case, but it may then differ from the server's.
    Date serverTime() override {
        auto server = server_.lock();
        auto client = server ? server->zuIMSServer() : nullptr;
        return client ? client->getTime() : Date::now();
    }
    std::shared_ptr<IChatMessageService> messageService() override {
        auto server = server_.lock();
        return server ? std::dynamic_pointer_cast<IChatMessageService>(server->messageService())
                      : nullptr;
    }

  private:
    std::weak_ptr<ZuServerManager> server_;
};

// What the store asks of the signed-in session: the user (whose side of a chat a message is on)
// and the statistics sink.
class SessionStoreServices : public IStoreServices {
  public:
    // Holds the manager weakly because the object is handed to StoreServices, outside the manager,
    // and must not keep it alive.
    explicit SessionStoreServices(std::weak_ptr<ZuServerManager> server)
        : server_(std::move(server)) {}
    int64_t currentUserId() const override {
        auto server = server_.lock();
        auto user = server ? server->loginUser() : nullptr;
        return user ? user->uid() : 0;
    }
    // The login name comes from the stored sign-in, not from the user object, and is empty when no
    // sign-in is stored.
    std::string loginId() const override {
        auto server = server_.lock();
        const auto info = server ? server->loginInfo() : std::nullopt;
        return info ? info->loginName : std::string();
    }
    // The sink is the log: the event and its detail are written as one line and nothing is sent
    // from here.
    void sendStatisticData(const std::string& event, const std::string& detail) override {
        LogHelper::logWithLevelAndFormat(0, "statistic %s %s", event.c_str(), detail.c_str());
    }
    void deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) override {
        if (auto server = server_.lock())
            server->deleteLocalResource(chat, message);
    }

  private:
    std::weak_ptr<ZuServerManager> server_;
};

}  // namespace

namespace {
// Both the mutex and the table are function-local statics, built on first use, so an adapter can
// be registered from another file's static initialiser whatever the initialisation order.
std::mutex& adapterMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, ZuServerEventAdapterFactory>& adapters() {
    // Allocated and never freed on purpose: a lookup made while the process is tearing down its
    // statics still finds a live table.
    static auto* table = new std::map<std::string, ZuServerEventAdapterFactory>();
    return *table;
}
}  // namespace

void registerServerEventAdapter(const std::string& className, ZuServerEventAdapterFactory factory) {
    std::lock_guard lock(adapterMutex());
    // A second registration under the same class name replaces the first. Tables already built by
    // registerZuIMObserver keep the handlers they were given.
    adapters()[className] = std::move(factory);
}

std::shared_ptr<IZuServerEventHandler> serverEventHandlerFor(
    const std::shared_ptr<BaseManager>& manager) {
    if (!manager)
        return nullptr;
    // A manager that handles notices itself takes precedence; a registered adapter is consulted
    // only when the cast fails.
    if (auto handler = std::dynamic_pointer_cast<IZuServerEventHandler>(manager))
        return handler;
    // The factory is copied out under the lock and called after it is released. The mutex is not
    // recursive, so a factory that registered or looked up another adapter would otherwise
    // deadlock.
    ZuServerEventAdapterFactory factory;
    {
        std::lock_guard lock(adapterMutex());
        const auto found = adapters().find(manager->className());
        if (found != adapters().end())
            factory = found->second;
    }
    // The factory runs on each lookup, so a manager routed under two namespaces, such as the
    // person manager for "contact" and "friend", has it called twice. An adapter should therefore
    // not count on being the only one for its manager.
    return factory ? factory(manager) : nullptr;
}

// The protocol client holds its observer weakly; this one forwards to the manager while the
// manager lives.
class ZuServerManager::EventObserver : public ZUIMSObserver {
  public:
    explicit EventObserver(std::weak_ptr<ZuServerManager> manager) : manager_(std::move(manager)) {}
    void onServerEvent(const ZUIMSEventPtr& event) override {
        // The locked pointer keeps the manager alive until the notice has been routed, even if its
        // last other owner lets go meanwhile.
        if (auto manager = manager_.lock())
            manager->onServerEvent(event);
    }

  private:
    std::weak_ptr<ZuServerManager> manager_;
};

// The order of the steps is fixed: creating the context opens the updater that upgradeDatabase
// reads, and the consoles work on the context's store, which must have its current schema by then.
Result<void> ZuServerManager::prepareUserConsoleWithUserId(UserId userId) {
    Result<void> made = createContextForUser(userId);
    if (made.ok()) {
        made = upgradeDatabase(userId);
    }
    // Handles a failure of either step. If only the upgrade failed, the new context stays stored,
    // so the next sign-in of the same user keeps it and tries the upgrade again.
    if (!made.ok()) {
        LogHelper::logWithLevelAndFormat(3, "per-user set-up failed: %s",
                                         made.error()->description.c_str());
        return made;
    }
    createConsoleServices();
    return ok();
}

Result<void> ZuServerManager::createContextForUser(UserId userId) {
    std::shared_ptr<ZuBMContext> previous;
    std::shared_ptr<ZuBMBasicConsoleService> previousMessages;
    {
        // Old objects are only moved out under the lock; their logout and close run after it.
        // Those calls may reach back into the manager, whose getters take the same non-recursive
        // mutex.
        std::lock_guard lock(mutex_);
        // The same user again (a reconnect, a sign-in after a failed one) keeps the context.
        if (context_ && contextUserId_ == userId) {
            return ok();
        }
        // Another user: nothing of the previous user's session may serve this one, so the
        // context, its store and updater, the message service over that store, the consoles
        // and the notice routes to them all go.
        previous = std::move(context_);
        // Moving context_ out leaves it null while contextUserId_ keeps the old id. If opening the
        // new store fails below, the null context makes the check above fail, so the next sign-in
        // builds everything afresh whichever user it is for.
        previousMessages = std::move(messageService_);
        dbUpdater_.reset();
        util_.reset();
        resource_.reset();
        multiClient_.reset();
        bizModules_.reset();
    }
    // The message service logs out before its context is closed, because it works over that
    // context's store.
    if (previousMessages) {
        previousMessages->logout();
    }
    if (previous) {
        LogHelper::logWithLevelAndFormat(
            1, "another user signs in: the session of user %lld ends",
            static_cast<long long>(previous->zuUser() ? previous->zuUser()->uid() : 0));
        previous->close();
    }
    KRDatabaseUpdater::OpenOptions options;
    {
        std::lock_guard lock(mutex_);
        options.setAsideStoreWithoutKey = startNewLocalHistory_;
    }
    // Opens the database of this user; a failure shows as a missing pool, not as an exception.
    auto updater = std::make_shared<KRDatabaseUpdater>(userId.value(), options);
    // Prefers the updater's own error and falls back to a general one, so the caller never gets a
    // failure that looks like success. Nothing of the new user has been stored in the manager at
    // this point.
    if (!updater->databasePool()) {
        return updater->openError() ? updater->openError()
                                    : makeError(std::string(kLibraryErrorDomain) + ".login", -1,
                                                "the user's database could not be opened");
    }
    // The store files the user's messages by the signed-in user from here on.
    StoreServices::install(std::make_shared<SessionStoreServices>(
        std::static_pointer_cast<ZuServerManager>(shared_from_this())));
    auto context = std::make_shared<ZuBMContext>(loginUser(), zuIMSServer(), bizFacadeImp());
    context->buildContextWithDBPool(updater->databasePool());
    // The updater, the context and the user id are published under one lock, so the same-user
    // check at the top never sees a context paired with another user's id.
    std::lock_guard lock(mutex_);
    dbUpdater_ = updater;
    context_ = context;
    contextUserId_ = userId;
    return ok();
}

// The user id is not needed: the updater was already opened for the user by createContextForUser,
// which must have run first.
Result<void> ZuServerManager::upgradeDatabase(UserId) {
    std::shared_ptr<KRDatabaseUpdater> updater;
    {
        std::lock_guard lock(mutex_);
        // The local copy keeps the updater alive during the upgrade while the mutex is free, so
        // the getters are not blocked by a long migration.
        updater = dbUpdater_;
    }
    // No updater counts as nothing to upgrade and answers success, the same as a database that is
    // already current.
    if (!updater || !updater->checkNeedUpdate()) {
        return ok();
    }
    return updater->upgradeDatabaseWithObserver(nullptr);
}

void ZuServerManager::createConsoleServices() {
    const auto facade = bizFacadeImp();
    const auto context = loginUserContext();
    const auto user = loginUser();
    // One description is filled in and shared by the consoles created below. Without a context the
    // porch is null, and without a user the id is 0.
    ConsoleServiceContext made;
    made.client = zuIMSServer();
    made.porch = context ? context->dbPorch() : nullptr;
    made.userId = user ? user->uid() : 0;
    made.services = messageServices();
    made.bizFacadeImp = facade;
    std::shared_ptr<ZuBMBasicConsoleService> message;
    {
        std::lock_guard lock(mutex_);
        message = messageService_;
    }
    // The message service lives as long as the context: a reconnect keeps it, another user's
    // sign-in made a new context and makes a new one over its store.
    if (!message) {
        message = ConsoleServiceRegistry::create(kMessageServiceClassName, made);
    }
    // Unlike the message service, these three are created again on each call, also for a
    // reconnect. The notice table holds the multi-device console it found when it was built, so
    // registerZuIMObserver has to run after this for notices to reach the new one.
    auto util = ConsoleServiceRegistry::create(kUtilConsoleClassName, made);
    auto resource = ConsoleServiceRegistry::create(kResourceConsoleClassName, made);
    auto multi = ConsoleServiceRegistry::create(kMultiClientConsoleClassName, made);
    {
        // The consoles are created without the lock and stored together, so a constructor may use
        // the manager's getters.
        std::lock_guard lock(mutex_);
        messageService_ = message;
        util_ = util;
        resource_ = resource;
        multiClient_ = multi;
    }
    // Called once the consoles are stored and the lock is released, so the links can fetch them
    // through the manager.
    SessionLinkRegistry::consolesMade(
        facade, std::static_pointer_cast<ZuServerManager>(shared_from_this()));
}

std::shared_ptr<IMessageServices> ZuServerManager::messageServices() const {
    std::lock_guard lock(mutex_);
    if (!messageServices_) {
        // Inside a const method shared_from_this yields a pointer to const, hence the const cast.
        // The object is made once and survives a change of user, because it asks the manager for
        // the current state on each call. The manager must already be owned by a shared_ptr.
        messageServices_ =
            std::make_shared<SessionMessageServices>(std::static_pointer_cast<ZuServerManager>(
                std::const_pointer_cast<BaseManager>(shared_from_this())));
    }
    return messageServices_;
}

std::shared_ptr<ZuBMBaseCharacter> ZuServerManager::system() const {
    std::lock_guard lock(mutex_);
    if (!system_) {
        // Created under the lock, so two first callers get the same character. It belongs to no
        // user and is not replaced when another one signs in.
        system_ = std::make_shared<ZuBMSystem>();
    }
    return system_;
}

// The returned copy keeps the service alive for the caller even if another sign-in replaces it, so
// it is better fetched for each use than kept. Null until the consoles are made. The three getters
// below behave the same.
std::shared_ptr<ZuBMBasicConsoleService> ZuServerManager::messageService() const {
    std::lock_guard lock(mutex_);
    return messageService_;
}
std::shared_ptr<ZuBMBasicConsoleService> ZuServerManager::util() const {
    std::lock_guard lock(mutex_);
    return util_;
}
std::shared_ptr<ZuBMBasicConsoleService> ZuServerManager::resource() const {
    std::lock_guard lock(mutex_);
    return resource_;
}
std::shared_ptr<ZuBMBasicConsoleService> ZuServerManager::multiClient() const {
    std::lock_guard lock(mutex_);
    return multiClient_;
}

std::string ZuServerManager::getPcCodeByUserId(int64_t userId) {
    auto context = loginUserContext();
    auto config = context ? context->configManager() : nullptr;
    // Without a configuration to keep it in, a fresh identifier is generated for this call and not
    // stored, so a second call would give a different one.
    return config ? config->deviceCode(userId) : StringHelper::generateGUID();
}

void ZuServerManager::loginReady(ReplyCompletion completion) {
    auto client = zuIMSServer();
    if (!client) {
        // This refusal reaches the completion at once on the calling thread, before loginReady
        // returns; only the server's reply goes through the manager's queue.
        completion(nullptr, makeError("Server", -1, "no protocol client"));
        return;
    }
    const auto info = loginInfo();
    const auto user = loginUser();
    // Without a stored sign-in, as far as presence is concerned, the request says 1, which is
    // online. The device code is looked up for user 0 when no user is set.
    const ZuIMSLoginReadyRequest request =
        clientLoginReady(info ? info->userStatus : 1, getPcCodeByUserId(user ? user->uid() : 0));
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    // Shared so that the reply callback and the task it queues refer to the same completion
    // instead of copying it.
    auto pending = std::make_shared<ReplyCompletion>(std::move(completion));
    // Taken now, so the reply can be moved to the queue without touching a manager that may have
    // been destroyed in the meantime.
    const auto queue = managerQueue();
    client->userModule().userLoginReadyWithParam(
        request, ReplyCompletion([weak, pending, queue](std::shared_ptr<ZUIMSResponseObject> reply,
                                                        ErrorPtr error) {
            ExecutionHelper::invokeQueue(queue, [weak, pending, reply, error] {
                // If the manager is gone the reply is dropped and the completion does not run.
                if (weak.lock())
                    (*pending)(reply, error);
            });
        }));
}

void ZuServerManager::asyncUpdateCurrentUser(
    Completion<std::shared_ptr<ZuIMSUserQueryResult>> completion) {
    auto context = loginUserContext();
    if (!context) {
        if (completion)
            completion(nullptr, makeError(kLibraryErrorDomain, -1, "no signed-in user"));
        return;
    }
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    context->refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>>(
        [weak, completion = std::move(completion)](std::shared_ptr<ZuIMSUserQueryResult> result,
                                                   ErrorPtr error) mutable {
            auto self = weak.lock();
            auto user = self ? self->loginUser() : nullptr;
            // Only a successful answer touches the user; after an error the old profile stays as
            // it is.
            if (user && result && !error) {
                // The user query does not carry the organisation: its result holds the user's
                // organisation as it was when the answer came. The organisation query, asked
                // beside this one once the connection is ready, may have set it since; an older
                // copy written now would undo it.
                Dictionary values = userQueryDictionary(*result);
                values.erase("corp_id");
                values.erase("authed");
                user->updateWithIMSUserQueryResult(values);
            }
            // Runs after the profile has been updated, so the caller sees the new values, but
            // before the cookie builder below is replaced.
            if (completion)
                completion(result, error);
            // Done after a failed query as well. The context is fetched again instead of captured,
            // since another user's sign-in may have replaced it while the query was under way.
            if (auto context = self ? self->loginUserContext() : nullptr) {
                context->setCookieHelper(ZUBMCookieHelper::create(user));
            }
        }));
}

void ZuServerManager::registerZuIMObserver() {
    {
        std::lock_guard lock(mutex_);
        if (setUpFailed_) {
            // No session was built: nothing to route to, and the connection stays closed.
            return;
        }
    }
    // The table is filled in privately and then published as const, so onServerEvent can take a
    // pointer to it under the lock and read it without one.
    auto table = std::make_shared<RouteTable>();
    // A missing manager, or one without a handler, adds no entry; its notices then fall through to
    // the "not deal with" log line instead of hitting a null handler.
    auto add = [&table](const std::string& module, const auto& handler) {
        if (handler)
            (*table)[module] = handler;
    };
    if (auto facade = bizFacadeImp()) {
        add("contact", serverEventHandlerFor(facade->personManager()));
        add("friend", serverEventHandlerFor(facade->personManager()));
        add("group", serverEventHandlerFor(facade->groupManager()));
        add("topic", serverEventHandlerFor(facade->topicManager()));
        add("event", serverEventHandlerFor(facade->publicAccountManager()));
        add("appcenter", serverEventHandlerFor(facade->publicAccountManager()));
    }
    add("msg", std::dynamic_pointer_cast<IZuServerEventHandler>(messageService()));
    // The multi-device console gets the first chance at "user" notices. Those it does not respond
    // to go on to the user manager in onServerEvent.
    add("user", std::dynamic_pointer_cast<IZuServerEventHandler>(multiClient()));
    add("zumulitclient", std::dynamic_pointer_cast<IZuServerEventHandler>(multiClient()));
    auto observer = std::make_shared<EventObserver>(
        std::static_pointer_cast<ZuServerManager>(shared_from_this()));
    {
        // Storing the observer here is what keeps it alive: the client holds it only weakly, so
        // without this reference it would vanish when the method returns.
        std::lock_guard lock(mutex_);
        bizModules_ = table;
        observer_ = observer;
    }
    // Cleared before the client gets its observer; while the flag is set, applyUserState posts no
    // signed-out notification for a lost session.
    manualOffline_ = false;
    if (auto client = zuIMSServer()) {
        // Set last, so the first notice to arrive already finds the routes in place.
        client->setObserver(observer);
    }
}

void ZuServerManager::deregisterZuIMObserver() {
    // Disconnects first, so the message service logs out when notices no longer come in.
    manuallyDisconnect();
    if (auto message = messageService()) {
        message->logout();
    }
}

void ZuServerManager::logout() {
    deregisterZuIMObserver();
    std::shared_ptr<ZUIMSClient> client;
    std::shared_ptr<ZuBMContext> context;
    {
        std::lock_guard lock(mutex_);
        // The client is moved out, so nothing that starts later can fetch it from the manager
        // while it shuts down.
        client = std::move(imsClient_);
        context = context_;
    }
    if (client) {
        client->shutdown();
    }
    // The database closes last, after the notices have stopped and the client that feeds it has
    // shut down.
    if (context) {
        context->close();
    }
}

void ZuServerManager::onServerEvent(const ZUIMSEventPtr& event) {
    if (!event)
        return;
    const std::string& module = event->module();
    // Handlers are asked by selector, the function name with a colon: "update" becomes "update:".
    const std::string selector = event->function() + ":";
    std::shared_ptr<const RouteTable> table;
    {
        std::lock_guard lock(mutex_);
        table = bizModules_;
    }
    if (table) {
        // Both conditions must hold: a route for the namespace and a handler that knows this
        // selector. Otherwise the notice goes on to the fallback below.
        if (auto found = table->find(module);
            found != table->end() && found->second->respondsToNotice(selector)) {
            auto handler = found->second;
            if (isQueuedNamespace(module)) {
                // Captures the event itself, so its data stays valid until the queue gets to it,
                // and the handler, so replacing the table meanwhile does not affect a notice
                // already routed.
                auto call = [handler, module, selector, event] {
                    guardedCall(handler, module, selector, event->data());
                };
                // For example, two contact notices about person 42 share the key "person 42" and
                // run in order, while one about person 43 may run beside them. A notice without a
                // person is queued on its own.
                if (const auto person = personNamedBy(module, event->data()))
                    runInOrder("person " + std::to_string(*person), std::move(call));
                else
                    eventQueue_->addOperation(std::move(call));
            } else {
                guardedCall(handler, module, selector, event->data());
            }
            return;
        }
    }
    if (module == "user") {
        auto facade = bizFacadeImp();
        // The user manager's own handler or its registered adapter.
        auto users = facade ? serverEventHandlerFor(facade->userManager()) : nullptr;
        if (users && users->respondsToNotice(selector)) {
            guardedCall(users, module, selector, event->data());
            return;
        }
    }
    LogHelper::logWithLevelAndFormat(1, "server notify not deal with:%s", selector.c_str());
}

void ZuServerManager::runInOrder(const std::string& key, std::function<void()> call) {
    // The operation captures the shared lanes and not the manager, so it can finish its calls
    // after the manager is destroyed.
    const auto lanes = noticeLanes_;
    {
        std::lock_guard lock(lanes->mutex);
        auto& lane = lanes->waiting[key];
        // A call stays at the front while it runs, so the size tells whether an operation is
        // already serving the lane. With A running, B makes the size 2 and only waits; once A is
        // popped, the same operation picks up B. Only a size of 1 starts a new operation.
        lane.push_back(std::move(call));
        if (lane.size() > 1)
            return;  // the operation running the earlier ones runs it after them
    }
    eventQueue_->addOperation([lanes, key] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(lanes->mutex);
                // Copied and not removed, since the entry marks the lane as busy. The lock is
                // released before the call runs, so further notices can be appended while a
                // handler works.
                next = lanes->waiting[key].front();
            }
            next();
            // Removing the finished call and testing for empty happen under one lock. A notice
            // arriving before it is seen by this loop; one arriving after it finds no lane and
            // starts an operation of its own. Split in two, a notice could land in between and
            // never run.
            std::lock_guard lock(lanes->mutex);
            const auto lane = lanes->waiting.find(key);
            lane->second.pop_front();
            if (lane->second.empty()) {
                // Erasing the empty lane keeps the map from growing with each person ever
                // mentioned.
                lanes->waiting.erase(lane);
                return;
            }
        }
    });
}

void ZuServerManager::setReconnectBlock(ReconnectBlock block) {
    std::lock_guard lock(mutex_);
    reconnectBlock_ = std::move(block);
}

void ZuServerManager::notifyServerEvent(const ZuIMSUserStateChange& change) {
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    // Queued with a weak pointer, so a change still waiting when the manager is destroyed is
    // simply dropped.
    ExecutionHelper::invokeQueue(managerQueue(), [weak, change] {
        if (auto self = weak.lock())
            self->applyUserState(change);
    });
}

// Maps the engine's state numbers to the application's status: 0 gives SignedOut, 1, 2 and 6 give
// Connecting, 4 gives Offline, and other numbers change nothing. Online is not set here.
void ZuServerManager::applyUserState(const ZuIMSUserStateChange& change) {
    LogHelper::logWithLevelAndFormat(1, "notifyServerEvent userState = %ld",
                                     static_cast<long>(change.state));
    auto setPresenceOffline = [this] {
        if (auto user = loginUser())
            user->setStatusType(5);
    };
    switch (change.state) {
        case 0:
            // Error 418 takes the kick-off path, which posts its own notification in place of the
            // signed-out one, even after a disconnect from this side. Other errors are announced
            // only if this side did not close the connection itself.
            if (change.error == 418) {
                kickedOff(change);
            } else if (!manualOffline_) {
                NotificationCenter::defaultCenter().post(
                    kUnloginNotification, this,
                    {{kUnloginErrorKey, static_cast<int64_t>(change.error)}});
            }
            setPresenceOffline();
            setConnectionStatus(ZuConnectionStatus::SignedOut);
            break;
        case 1: {
            // Read before it is overwritten, because the earlier status tells a reconnect from a
            // first sign-in. State 4 followed by 1 goes from Offline through relogin to
            // Connecting; state 1 coming from SignedOut only sets Connecting.
            const auto status = connectionStatus();
            if (status == ZuConnectionStatus::Offline || status == ZuConnectionStatus::Connecting) {
                relogin(change.loginInfo);
            }
            setConnectionStatus(ZuConnectionStatus::Connecting);
            break;
        }
        case 2:
        case 6:
            setConnectionStatus(ZuConnectionStatus::Connecting);
            break;
        case 4:
            setConnectionStatus(ZuConnectionStatus::Offline);
            setPresenceOffline();
            break;
        default:
            break;
    }
}

void ZuServerManager::kickedOff(const ZuIMSUserStateChange& change) {
    auto& center = NotificationCenter::defaultCenter();
    // Without a kick-out record the notification carries no user information, so listeners must
    // cope with the keys being absent.
    if (!change.kickoutInfo) {
        center.post(kKickoffNotification, this, {});
        return;
    }
    const auto& info = *change.kickoutInfo;
    const bool clearAcc = info.clearAcc.value_or(false);
    if (clearAcc) {
        // The signed-in user's saved account, not whichever account was saved last.
        auto& accounts = ZuBMAppUserManager::sharedManager();
        const auto stored = loginInfo();
        // Without a stored sign-in, or without a saved account for its name, nothing is cleared
        // and the notification still goes out.
        auto account = stored ? accounts.getAppUserByUsername(stored->loginName) : nullptr;
        if (account) {
            // The account is saved with an empty password and automatic sign-in off, and then its
            // stored secret is cleared as well. The results are ignored so that a failing store
            // cannot hold back the notification.
            account->passWord = "";
            account->autoLogin = false;
            (void)accounts.setAppUser(account);
            (void)accounts.clearPassword(account);
        }
    }
    // Posted after the account has been dealt with, so a listener that returns to the sign-in
    // screen does not run ahead of the clearing.
    center.post(kKickoffNotification, this,
                {{"clearAcc", clearAcc},
                 {"fromPlatform", static_cast<uint32_t>(info.fromPlatform.value_or(0))},
                 {kKickoutInfoKey, info}});
}

void ZuServerManager::relogin(const std::shared_ptr<const ZuIMSLoginInfo>& renewed) {
    const auto info = loginInfo();
    LogHelper::logWithLevelAndFormat(1, "断线重连成功:%s krsid=%s stoken=%s ptoken=%s",
                                     info ? info->loginName.c_str() : "",
                                     sessionTokenForLog(renewed ? renewed->krsid : "").c_str(),
                                     sessionTokenForLog(renewed ? renewed->stoken : "").c_str(),
                                     sessionTokenForLog(renewed ? renewed->ptoken : "").c_str());
    if (auto facade = bizFacadeImp()) {
        if (auto statistics = facade->statisticManager())
            statistics->startLocalLog("kLoginStart");
    }
    // An empty krsid leaves both the saved account and the user's present tokens untouched, so
    // usable values are not overwritten with blanks.
    if (renewed && !renewed->krsid.empty()) {
        saveLoginUserInfoInBackground(renewed, std::nullopt);
        if (auto user = loginUser()) {
            user->setPassportKrsid(renewed->krsid);
            user->setPassportToken(renewed->stoken);
            user->setPassportPToken(renewed->ptoken);
        }
    }
    ReconnectBlock block;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so the block may call back into the
        // manager, even to replace itself.
        block = reconnectBlock_;
    }
    // Runs last, when the user already carries the renewed tokens. It needs only a login result,
    // so it is called even when the krsid was empty.
    if (block && renewed) {
        block(renewed);
    }
}

void ZuServerManager::setUserStatus(int32_t status, Completion<void> result) {
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    const auto queue = managerQueue();
    // The comparison and the request run on the manager's queue, so the caller does not wait. If
    // the manager is gone by then, the result is not called.
    ExecutionHelper::invokeQueue(
        queue, [weak, result = std::move(result), queue, status]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            auto user = self->loginUser();
            // A presence that is already set is answered as success without asking the server.
            if (user && user->statusType() == status) {
                result(nullptr);
                return;
            }
            auto client = self->zuIMSServer();
            // Without an online connection nothing is sent and the stored presence stays as it
            // was, yet the result receives no error.
            if (self->connectionStatus() != ZuConnectionStatus::Online || !client) {
                result(nullptr);
                return;
            }
            ZuIMSUserSetStatusRequest request;
            request.status = status;
            client->userModule().userSetStatusWithParam(
                request, ZUIMSUserModule::AckResult([weak, result = std::move(result), queue,
                                                     status](std::shared_ptr<ZUIMSResponseObject>,
                                                             ErrorPtr error) mutable {
                    // The reply is moved back to the manager's queue before it touches the user or
                    // the connection status.
                    ExecutionHelper::invokeQueue(
                        queue, [weak, result = std::move(result), status, error]() mutable {
                            auto self = weak.lock();
                            if (!self)
                                return;
                            if (error) {
                                result(error);
                                return;
                            }
                            auto user = self->loginUser();
                            // Going offline also ends the connection, but only after the server
                            // has accepted the change, since the request itself travels over that
                            // connection. Other values only update the local presence.
                            if (status == 5) {
                                self->deregisterZuIMObserver();
                                if (user)
                                    user->setStatusType(5);
                                self->setConnectionStatus(ZuConnectionStatus::Offline);
                            } else if (user) {
                                user->setStatusType(status);
                            }
                            result(nullptr);
                        });
                }));
        });
}

void ZuServerManager::setLocalResourceRemover(
    std::function<void(ChatKey, const ZuBMDAOMessage&)> remover) {
    std::lock_guard lock(mutex_);
    localResourceRemover_ = std::move(remover);
}

void ZuServerManager::deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) const {
    std::function<void(ChatKey, const ZuBMDAOMessage&)> remover;
    {
        std::lock_guard lock(mutex_);
        remover = localResourceRemover_;
    }
    // Called on a copy outside the lock, because the remover may use the manager's getters.
    if (remover)
        remover(chat, message);
}

void ZuServerManager::setPassportSignIn(PassportSignIn signIn) {
    std::lock_guard lock(mutex_);
    passportSignIn_ = std::move(signIn);
}

void ZuServerManager::timerFire_clearCountofKrsidRequest() {
    countofKrsidRequest_ = 0;
}

void ZuServerManager::getLoginPassport(Completion<PassportAnswer> completion) {
    // Checked before anything else, so a refused fetch neither starts the timer nor counts as a
    // failure. The flag is raised below by an answer of 4 and stays until setWrongPassword changes
    // it.
    if (wrongPassword_) {
        completion(nullptr, makeError("getLoginPassport", 4));
        return;
    }
    PassportSignIn signIn;
    {
        std::lock_guard lock(mutex_);
        // The timer starts with the first fetch and is then kept. It holds the manager weakly
        // because the manager owns the timer.
        if (!timerClearKrsidCount_) {
            std::weak_ptr<ZuServerManager> weak =
                std::static_pointer_cast<ZuServerManager>(shared_from_this());
            timerClearKrsidCount_ = DispatchTimer::start(
                DispatchQueue::global(), kKrsidCountPeriod, kKrsidCountPeriod, [weak] {
                    if (auto self = weak.lock())
                        self->timerFire_clearCountofKrsidRequest();
                });
            countofKrsidRequest_ = 0;
        }
        signIn = passportSignIn_;
    }
    // Only failures count, so successful fetches are not limited. After 15 failures another fetch
    // is let through; if that fails too, the count is 16 and the next one is refused until the
    // timer clears it.
    if (countofKrsidRequest_ >= kMaxFailedPassportFetches) {
        completion(nullptr, makeError("请求krsid次数超过端上的限制!", -1));
        return;
    }
    const auto info = loginInfo();
    if (!signIn || !info) {
        // A missing sign-in service or stored sign-in counts as a failure too, so a caller that
        // keeps retrying also reaches the limit.
        ++countofKrsidRequest_;
        LogHelper::logWithLevel(1, "获取passport失败");
        completion(nullptr, makeError("getLoginPassport", -1, "no web passport service"));
        return;
    }
    std::weak_ptr<ZuServerManager> weak =
        std::static_pointer_cast<ZuServerManager>(shared_from_this());
    signIn(*info, [weak, completion = std::move(completion)](PassportAnswer answer,
                                                             ErrorPtr error) mutable {
        // If the manager is gone when the answer comes, the completion is not called.
        auto self = weak.lock();
        if (!self)
            return;
        if (answer && !error) {
            const int64_t* code = dictionaryValue<int64_t>(*answer, "errno");
            // An answer without a readable "errno" becomes -1 and is treated as a failure, never
            // as success.
            const int64_t errnoValue = code ? *code : -1;
            // Logged without the tokens: only the answer's code.
            LogHelper::logWithLevelAndFormat(1, "获取passport:errno=%lld",
                                             static_cast<long long>(errnoValue));
            if (errnoValue == 0) {
                // A missing key gives an empty string, so the user's old token is then overwritten
                // with an empty one instead of being mixed with the new ones.
                auto text = [&answer](const char* key) {
                    const std::string* value = dictionaryValue<std::string>(*answer, key);
                    return value ? *value : std::string();
                };
                if (auto user = self->loginUser()) {
                    user->setPassportKrsid(text("krsid"));
                    user->setPassportToken(text("stoken"));
                    user->setPassportPToken(text("ptoken"));
                }
                completion(answer, nullptr);
            } else if (errnoValue == 4) {
                // Not added to the counter: the flag alone already turns away later fetches.
                self->wrongPassword_ = true;
                completion(answer, makeError("getLoginPassport password error", 4));
            } else {
                ++self->countofKrsidRequest_;
                // The answer is passed along with the error, so the caller can read further
                // details from it.
                completion(answer, makeError("getLoginPassport error", errnoValue));
            }
            return;
        }
        // Reached when there was no answer or an error came with it. An answer that arrives beside
        // an error is dropped and the caller gets only the error.
        ++self->countofKrsidRequest_;
        LogHelper::logWithLevel(1, "获取passport失败");
        completion(nullptr, error ? error : makeError("getLoginPassport", -1));
    });
}

void ZuServerManager::getOnlineDeviceList(DeviceListCompletion completion) {
    // The cast gives null both before the consoles are made and when the registered console is of
    // another type; either way the completion fails at once on the calling thread.
    auto console = std::dynamic_pointer_cast<ZuBMMultiClientConsoleService>(multiClient());
    if (!console) {
        completion.fail(makeError("Server", -1, "no multi-device console"));
        return;
    }
    console->getOnlineDeviceList(std::move(completion));
}

}  // namespace quenda
