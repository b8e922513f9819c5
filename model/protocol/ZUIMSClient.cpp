/*
 * Runs one client's connection to the engine: set-up, sign-in, connection state, request time-outs
 * and shutdown. The engine calls back through the Bridges object, whose callbacks hold the client
 * weakly; packets go from there into the inbox and on to the data queue, while login answers and
 * state changes are handled directly. A request waits as a TimeoutableCallback, which is answered
 * once, by a reply, a refusal or its deadline. create must run init before anything else is used,
 * and setConfig must make the session before a sign-in can succeed. Separate mutexes guard the
 * session, the pending sign-ins and the remaining client state.
 */
#include "model/protocol/ZUIMSClient.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/engine/ICallback.h"
#include "core/engine/ZuCoreTypes.h"
#include "core/engine/session/ZuCoreEnv.h"
#include "core/engine/session/ZuCoreSession.h"
#include "model/protocol/PacketInbox.h"
#include "model/protocol/PacketLog.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClientInternals.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSNetworkMonitorMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/protocol/ZUIMSUtilModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Thread.h"

namespace quenda {

using namespace engine;
using namespace zuims_client_detail;

namespace zuims_client_detail {

// The function-local static makes the first use from several threads create just one mutex.
std::mutex& moduleFactoriesMutex() {
    static auto* mutex = new std::mutex();  // never destroyed: clients may outlive exit
    return *mutex;
}
// Hands out the bare map, so the caller must hold moduleFactoriesMutex() for as long as it uses
// the reference.
std::map<std::string, quenda::ZUIMSClient::ModuleFactory>& moduleFactoriesLocked() {
    static auto* factories = new std::map<std::string, quenda::ZUIMSClient::ModuleFactory>();
    return *factories;
}

}  // namespace zuims_client_detail

// The same error stands for a deadline that passed, a completion dropped unanswered and a reply
// handler that got neither reply nor error. isRequestTimeout recognises it by domain and code 0,
// so the two functions must change together.
ErrorPtr requestTimeoutError() {
    return makeError(kConnectionErrorDomain, 0, "no acknowledgement");
}

bool isRequestTimeout(const ErrorPtr& error) {
    return error && error->domain == kConnectionErrorDomain && error->code == 0;
}

namespace {

// A copy, so that no factory runs under the lock.
std::map<std::string, quenda::ZUIMSClient::ModuleFactory> moduleFactories() {
    std::lock_guard lock(moduleFactoriesMutex());
    return moduleFactoriesLocked();
}

// The reply time-outs: nearly all have the same delay, so deadlines arrive in order and a
// queue kept sorted by insertion serves them; one thread sleeps until the first is due and
// hands due time-outs to the concurrent queue "ZuCallBackDispatchQueue". An answered request
// releases its handle, and its entry is dropped unseen when it falls due.
class DeadlineQueueTimer : public RequestTimer {
  public:
    DeadlineQueueTimer()
        : queue_(
              DispatchQueue::create("ZuCallBackDispatchQueue", DispatchQueue::Kind::Concurrent)) {
        // The thread starts in the constructor body, when the queue, mutex and entries already
        // exist. It is detached and keeps using this object, so an instance must never be
        // destroyed.
        startThread([this] { run(); }).detach();
    }

    // The caller must keep the returned handle, because the entry holds it only weakly: letting go
    // of it is how a time-out is cancelled. The char inside is never read.
    std::shared_ptr<void> after(std::chrono::milliseconds delay,
                                std::function<void()> fire) override {
        auto handle = std::make_shared<char>(0);
        const auto due = Clock::now() + delay;
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            Entry entry{due, std::move(fire), handle};
            // With equal delays the new deadline is the latest and goes to the back without a
            // search. Equal deadlines keep the order in which they were added.
            if (entries_.empty() || entries_.back().due <= due) {
                entries_.push_back(std::move(entry));
            } else {
                // Only a shorter delay gets here. With entries due at 10, 20 and 30, a new one due
                // at 20 lands after the existing 20, since upper_bound finds the first entry that
                // is strictly later.
                const auto at = std::upper_bound(entries_.begin(), entries_.end(), due,
                                                 [](auto t, const Entry& e) { return t < e.due; });
                entries_.insert(at, std::move(entry));
            }
            // The thread sleeps until the front entry is due, so it needs waking only when the
            // front changes. If it sleeps towards second 30 and an entry for second 5 arrives, it
            // would otherwise fire that one 25 seconds late. An entry behind the front needs no
            // signal.
            first = entries_.front().due == due;
        }
        if (first) {
            changed_.notify_one();
        }
        return handle;
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::function<void()> fire;
        std::weak_ptr<void> handle;
    };

    // Holds the mutex except while waiting or handing over a time-out. After each wait the loop
    // starts again from the top instead of trusting the wake-up, so a spurious wake or a new,
    // earlier front entry is handled by the same two checks.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            if (entries_.front().due > Clock::now()) {
                changed_.wait_until(lock, entries_.front().due);
                continue;
            }
            Entry entry = std::move(entries_.front());
            entries_.pop_front();
            // The request was answered before its deadline and its handle is gone, so there is
            // nothing left to fire.
            if (entry.handle.expired()) {
                continue;
            }
            // The mutex is released for the hand-over so that threads calling after() are not held
            // up by the queue. The entry has already been taken out of the deque, so changes made
            // meanwhile do not touch it.
            lock.unlock();
            queue_->async(std::move(entry.fire));
            lock.lock();
        }
    }

    std::shared_ptr<DispatchQueue> queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
};

// A missing result gives an info with its default values, never a null pointer. The tokens and the
// lidType are filled only when the engine sent the extension block.
std::shared_ptr<ZuIMSLoginInfo> loginInfoFrom(const _LoginResult_T* result) {
    auto info = std::make_shared<ZuIMSLoginInfo>();
    if (result == nullptr) {
        return info;
    }
    info->imid = UserId(PacketNumbers::leadingInteger(text(result->imid)));
    info->korvaer = static_cast<uint32_t>(result->korvaer);
    if (result->ext != nullptr) {
        info->krsid = text(result->ext->krsid_login);
        info->ptoken = text(result->ext->ptoken);
        info->stoken = text(result->ext->stoken);
        info->lidType =
            static_cast<int32_t>(PacketNumbers::leadingInteger(text(result->ext->lidtype)));
    }
    return info;
}

}  // namespace

// The deleter does nothing because the detached thread goes on using the timer's mutex and deque;
// destroying them at exit would pull them away beneath it.
std::shared_ptr<RequestTimer> RequestTimer::dispatchTimer() {
    // Lives to the end of the process, like its thread.
    static const std::shared_ptr<RequestTimer> timer(new DeadlineQueueTimer, [](RequestTimer*) {});
    return timer;
}

// ---- TimeoutableCallback -------------------------------------------------------------------

TimeoutableCallback::TimeoutableCallback(Completion<ZUIMSPacketPtr> completion, uint32_t seq,
                                         std::weak_ptr<SendingCache> cache)
    : seq_(seq), cache_(std::move(cache)) {
    // Dropped without an answer (the client went away): the caller still hears the time-out.
    completion_ =
        Completion<ZUIMSPacketPtr>(std::move(completion).toFunction(), requestTimeoutError());
}

// The timer gets a weak reference only, so a waiting time-out does not keep an otherwise finished
// request alive. If the object is gone when the deadline comes, nothing happens.
void TimeoutableCallback::startTimeout(RequestTimer& timer, std::chrono::milliseconds delay) {
    if (LogHelper::currentLogLevel() == 0) {
        LogHelper::logWithLevel(0, ">>>startTimeout " + std::to_string(seq_));
    }
    std::weak_ptr<TimeoutableCallback> weak = weak_from_this();
    auto handle = timer.after(delay, [weak] {
        if (auto self = weak.lock()) {
            self->doTimeout();
        }
    });
    // The answer or the time-out itself may come before the handle is stored. In that case the
    // handle is let go here, which cancels an entry still waiting, instead of being kept by a
    // finished request.
    std::lock_guard lock(mutex_);
    if (!isTimeout_) {
        timer_ = std::move(handle);
    }
}

// Decides which of reply, refusal and time-out wins. The first caller sets isTimeout_ and gets the
// completion; later ones get an empty completion and must do nothing. The flag is therefore set
// after a normal reply too, and means finished, not just timed out.
Completion<ZUIMSPacketPtr> TimeoutableCallback::take() {
    std::shared_ptr<void> timer;  // cancelled once the lock is released
    Completion<ZUIMSPacketPtr> completion;
    {
        std::lock_guard lock(mutex_);
        if (isTimeout_) {
            return {};
        }
        isTimeout_ = true;
        timer = std::move(timer_);
        completion = std::move(completion_);
    }
    return completion;
}

// Passes no error, which end turns into the time-out error.
void TimeoutableCallback::doTimeout() {
    end(nullptr);
}

void TimeoutableCallback::refuse(ErrorPtr error) {
    end(std::move(error));
}

// Common end of a time-out and a refusal. It wins the completion first, then removes the cache
// entry, and calls the completion last, with neither the request's nor the cache's mutex held, so
// the completion may send a new request.
void TimeoutableCallback::end(ErrorPtr error) {
    Completion<ZUIMSPacketPtr> completion = take();
    if (!completion) {
        return;
    }
    if (LogHelper::currentLogLevel() == 0) {
        LogHelper::logWithLevel(0, (error ? ">>>refused " : ">>>doTimeout ") + std::to_string(seq_));
    }
    if (auto cache = cache_.lock()) {
        std::lock_guard lock(cache->mutex);
        auto it = cache->entries.find(seq_);
        // The entry is erased only if it still is this very request; another one stored under the
        // same sequence number stays.
        if (it != cache->entries.end() && it->second.get() == this) {
            cache->entries.erase(it);
        }
    }
    completion(ZUIMSPacketPtr{}, error ? std::move(error) : requestTimeoutError());
}

// Leaves the sending cache alone, unlike end, so taking the entry out is up to the caller. A reply
// that comes after the time-out is dropped here.
void TimeoutableCallback::callback(ZUIMSPacketPtr reply) {
    Completion<ZUIMSPacketPtr> completion = take();
    if (!completion) {
        return;
    }
    completion(std::move(reply), ErrorPtr{});
}

bool TimeoutableCallback::isTimeout() const {
    std::lock_guard lock(mutex_);
    return isTimeout_;
}

// ---- Bridges ---------------------------------------------------------------------------------

struct ZUIMSClient::Bridges {
    // Receives the engine's notifications. The client is held weakly and locked for each call, so
    // a callback that comes during or after its destruction finds null and returns.
    class EventCallback : public IEvtCallback {
      public:
        explicit EventCallback(std::weak_ptr<ZUIMSClient> client) : client_(std::move(client)) {}
        void notify(const uint8_t* data, int32_t len) override {
            if (data == nullptr || len <= 0) {
                return;
            }
            if (auto client = client_.lock()) {
                // A tap that returns true has consumed the packet, and the inbox never sees it. It
                // gets the engine's own buffer, whereas the inbox gets a copy.
                if (client->options_.packetTap && client->options_.packetTap(data, len)) {
                    return;
                }
                client->handleDataArrivedWithData(std::vector<uint8_t>(data, data + len));
            }
        }
        // Tells two kinds of report apart by code: the outcome of a public account login, and a
        // packet the engine refused to send, with the packet's bytes. Other codes, and a refusal
        // without bytes, are ignored.
        void onError(uint32_t code, int32_t sub, const uint8_t* data, int32_t len) override {
            auto client = client_.lock();
            if (!client) {
                return;
            }
            if (code == kPublicAccountLoggedIn || code == kPublicAccountLoginFailed) {
                client->onPublicAccountResult(code);
            } else if (code == kEngineSendRefused && data != nullptr && len > 0) {
                client->onSendRefused(data, len, sub == kEngineSendRefusedNotConnected);
            }
        }
        void onDnsLookup(const uint8_t*, int32_t, int32_t) override {}

      private:
        std::weak_ptr<ZUIMSClient> client_;
    };

    // One class serves both of the engine's login callbacks. With `answer` set it reports the
    // outcome of a login call to onLoginAnswer; without it, it reports connection states to
    // onStateChange.
    class LoginCallback : public ILoginCallback {
      public:
        LoginCallback(std::weak_ptr<ZUIMSClient> client, bool answer)
            : client_(std::move(client)), answer_(answer) {}
        void notify(_LoginState_T state, uint32_t code, const _LoginResult_T* result) override {
            auto client = client_.lock();
            if (!client) {
                return;
            }
            if (answer_) {
                client->onLoginAnswer(state, code, result);
            } else {
                client->onStateChange(state, code, result);
            }
        }

      private:
        std::weak_ptr<ZUIMSClient> client_;
        bool answer_;
    };

    explicit Bridges(const std::weak_ptr<ZUIMSClient>& client)
        : eventCallback(client), loginCallback(client, true), stateCallback(client, false) {}

    EventCallback eventCallback;
    LoginCallback loginCallback;
    LoginCallback stateCallback;
};

// ---- Set-up ----------------------------------------------------------------------------------

std::shared_ptr<ZUIMSClient> ZUIMSClient::create(Options options) {
    // Construction takes two steps because weak_from_this gives nothing until a shared_ptr owns
    // the object, and init hands that weak reference to the modules, the inbox and the bridges.
    std::shared_ptr<ZUIMSClient> client(new ZUIMSClient(std::move(options)));
    client->init();
    return client;
}

// Fills in whatever time source the options leave out, so the rest of the code can call them
// without checking.
ZUIMSClient::ZUIMSClient(Options options) : options_(std::move(options)) {
    if (!options_.timer) {
        options_.timer = RequestTimer::dispatchTimer();
    }
    if (!options_.monotonicMillis) {
        options_.monotonicMillis = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!options_.wallSeconds) {
        options_.wallSeconds = [] { return Date::now().timeIntervalSince1970; };
    }
    if (!options_.lastReturnedMillis) {
        // Clients that do not bring their own counter share this one across the process.
        static const auto processWide = std::make_shared<std::atomic<int64_t>>(0);
        options_.lastReturnedMillis = processWide;
    }
}

void ZUIMSClient::init() {
    dataQueue_ = OperationQueue::create("dataQueue", OperationQueue::kUnbounded);
    const std::weak_ptr<ZUIMSClient> self = weak_from_this();
    // The inbox and the modules hold the client weakly, since the client owns them and a strong
    // reference would form a cycle that keeps it alive for good.
    inbox_ = PacketInbox::create(
        dataQueue_, RequestTimer::dispatchTimer(), [self](const std::vector<uint8_t>& data) {
            auto client = self.lock();
            if (!client) {
                return;
            }
            // An exception ends the handling of this one packet: it is logged and goes no further
            // into the inbox and its queue.
            try {
                client->handlePacket(data);
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, std::string("packet handling failed: ") + e.what());
            } catch (...) {
                LogHelper::logWithLevel(3, "packet handling failed");
            }
        });
    messageModule_ = std::make_shared<ZUIMSMessageModule>(self);
    queryModule_ = std::make_shared<ZUIMSQueryModule>(self);
    configModule_ = std::make_shared<ZUIMSConfigModule>(self);
    userModule_ = std::make_shared<ZUIMSUserModule>(self);
    securityModule_ = std::make_shared<ZUIMSSecurityModule>(self);
    timestampModule_ = std::make_shared<ZUIMSTimestampModule>(self);
    imageSvrModule_ = std::make_shared<ZUIMSImageSvrModule>(self);
    voiceSvrModule_ = std::make_shared<ZUIMSVoiceSvrModule>(self);
    utilModule_ = std::make_shared<ZUIMSUtilModule>(self);
    eventModule_ = std::make_shared<ZUIMSEventModule>(self);
    networkMonitor_ = std::make_shared<ZUIMSNetworkMonitorMoudle>(self, options_.reachability);
    // The keys are the namespaces that choose a module. "event" and "appcenter" lead to the same
    // object, so whatever state it has is shared by both.
    modules_ = {
        {"msg", messageModule_},       {"query", queryModule_},
        {"config", configModule_},     {"user", userModule_},
        {"security", securityModule_}, {"timestamp", timestampModule_},
        {"IMAGESVR", imageSvrModule_}, {"VOICESVR", voiceSvrModule_},
        {"event", eventModule_},       {"appcenter", eventModule_},
    };
    registerSocialModules(modules_, self);
    // Registered factories come last and only fill free names, so they cannot replace a built-in
    // or social module. A factory that returns null leaves its namespace unregistered.
    for (const auto& [ns, make] : moduleFactories()) {
        if (modules_.count(ns) == 0) {
            if (auto module = make(self)) {
                modules_.emplace(ns, std::move(module));
            }
        }
    }
    sendingCache_ = std::make_shared<TimeoutableCallback::SendingCache>();
    connectEnv_ = std::make_unique<ZuCoreEnv>();
    connectEnv_->initEnv("");
    if (LogHelper::currentLogLevel() == 0) {
        connectEnv_->enableLog(1);
    }
    bridges_ = std::make_unique<Bridges>(self);
}

// By now the weak references to this client have expired, so engine callbacks that still arrive
// during the teardown do nothing. After an explicit shutdown this call returns at once.
ZUIMSClient::~ZUIMSClient() {
    shutdown();
}

// Makes the session once: later calls, and calls after shutdown, change nothing. If the engine
// makes no session, connect_ stays null and the next call can try again. isShutdown takes lock_
// while sessionMutex_ is held here, so no code may take the two in the opposite order.
void ZUIMSClient::setConfig(const std::string& config) {
    {
        std::unique_lock lock(sessionMutex_);
        if (isShutdown() || connect_ != nullptr) {
            return;
        }
        serverConfig_ = config;
        connect_ = connectEnv_->createSession(config.c_str());
        if (connect_ == nullptr) {
            LogHelper::logWithLevel(3, "setConfig: the engine made no session");
            return;
        }
        // The engine gets plain pointers into bridges_, which must therefore outlive the session.
        // They are set before initSession so that the first state change is not missed.
        connect_->set_state_callback(&bridges_->stateCallback);
        connect_->set_notify_callback(&bridges_->eventCallback);
        connect_->initSession();
    }
    networkMonitor_->startMonitor();
}

// Events raised while nobody observes are held and handed to the next observer. handingOver_ lets
// only one hand-over be scheduled at a time; a call made while one runs just swaps the observer,
// which the running loop picks up with its next batch.
void ZUIMSClient::setObserver(std::weak_ptr<ZUIMSObserver> observer) {
    {
        std::lock_guard lock(lock_);
        observer_ = std::move(observer);
        if (observer_.expired() || heldEvents_.empty() || handingOver_) {
            return;
        }
        handingOver_ = true;
    }
    // On the data queue, where the events are raised.
    std::weak_ptr<ZUIMSClient> weak = weak_from_this();
    dataQueue_->addOperation([weak] {
        if (auto self = weak.lock()) {
            self->handOverHeldEvents();
        }
    });
}

// Takes the held events in batches until none are left, so events added during delivery are
// delivered too. The flag is cleared under the same lock that finds the list empty, so no event
// can slip in between. If the observer has gone, the events not yet taken stay held for the next
// one.
void ZUIMSClient::handOverHeldEvents() {
    for (;;) {
        std::shared_ptr<ZUIMSObserver> observer;
        std::vector<ZUIMSEventPtr> events;
        {
            std::lock_guard lock(lock_);
            observer = observer_.lock();
            if (!observer || heldEvents_.empty()) {
                handingOver_ = false;
                return;
            }
            // The batch is swapped out so that the observer runs without lock_ and may call back
            // into the client.
            events.swap(heldEvents_);
        }
        for (const auto& event : events) {
            try {
                observer->onServerEvent(event);
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, std::string("server event handling failed: ") + e.what());
            }
        }
    }
}

void ZUIMSClient::setUserStateChangeBlock(UserStateChangeBlock block) {
    std::lock_guard lock(lock_);
    userStateChangeBlock_ = std::move(block);
}

void ZUIMSClient::setRelocateIpConfig(const std::string& config) {
    withSession([&](ZuCoreSession& session) { session.relocate_ip(config.c_str()); });
}

// Only the value 1 is passed on as a lost network; any other counts as available. The tap is told
// even when there is no session.
void ZUIMSClient::networkChanged(int32_t change) {
    if (options_.networkChangeTap) {
        options_.networkChangeTap(change);
    }
    withSession([&](ZuCoreSession& session) {
        session.networkChanged(change == 1 ? NETWORK_GONE : NETWORK_AVAILABLE);
    });
}

// Forgets the user at once, without waiting for the engine. The connection flags are not touched
// here; onStateChange clears them when the engine reports the new state.
void ZUIMSClient::disconnect() {
    withSession([](ZuCoreSession& session) { session.logout(); });
    setLoginID("");
    imid_ = 0;
    korvaer_ = false;
}

// Runs once; further calls return at once, even while the first is still at work. The order
// matters: the inbox closes before the session teardown, the session goes before its environment,
// and the waiting requests are ended last.
void ZUIMSClient::shutdown() {
    if (shutdownStarted_.exchange(true)) {
        return;
    }
    LogHelper::logWithLevel(0, "---shutdown----");
    // The engine's I/O thread may wait for room in the inbox; the session teardown below waits
    // for that thread.
    if (inbox_) {
        inbox_->close();
    }
    networkMonitor_->stopMonitor();
    {
        // Set before sessionMutex_ is taken. A setConfig that is already inside finishes first and
        // its session is destroyed below; one that comes later sees the flag and makes none.
        std::lock_guard lock(lock_);
        shutdown_ = true;
    }
    {
        std::unique_lock lock(sessionMutex_);
        if (connect_ != nullptr) {
            connect_->deinitSession();
            connectEnv_->destroySession(connect_);
            connect_ = nullptr;
        }
    }
    if (connectEnv_) {
        connectEnv_->deinitEnv();
    }
    // Nothing can answer from here on: every waiting request hears so now.
    cleanSendCache();
    // Sign-ins still waiting are dropped, since no answer can reach them any more.
    std::lock_guard lock(pendingMutex_);
    pendingLogin_ = {};
    pendingPublicAccount_.clear();
}

bool ZUIMSClient::isShutdown() const {
    std::lock_guard lock(lock_);
    return shutdown_;
}

std::string ZUIMSClient::getLoginID() const {
    std::lock_guard lock(lock_);
    return lid_;
}

void ZUIMSClient::setLoginID(const std::string& lid) {
    std::lock_guard lock(lock_);
    lid_ = lid;
}

// ---- Sign-in ---------------------------------------------------------------------------------

void ZUIMSClient::connectWithUsername(const std::string& loginName, const std::string& password,
                                      const std::optional<std::string>& newUsername,
                                      int32_t lidType,
                                      const std::optional<ZuIMSVerifyCodeInfo>& verifyCode,
                                      Completion<ZuIMSLoginAnswer> result) {
    setLoginID(loginName);
    // An empty call that only asks whether there is a session, so that the failure is reported
    // before anything is prepared.
    if (!withSession([](ZuCoreSession&) {})) {
        result.fail(makeError(kConnectionErrorDomain, kLoginFailedBeforeAnswer, "no session"));
        return;
    }
    const std::string device = getDeviceName();
    const std::string lidText = std::to_string(lidType);
    std::optional<std::array<std::string, 3>> tokens;
    if (options_.savedTokens) {
        tokens = options_.savedTokens(loginName);
        // The three tokens count only as a complete set. If one is empty, none is sent and the
        // login goes by password alone.
        if (tokens && ((*tokens)[0].empty() || (*tokens)[1].empty() || (*tokens)[2].empty())) {
            tokens.reset();
        }
    }
    _VerifyCode_T code;
    if (verifyCode) {
        code.v_url = verifyCode->url.c_str();
        code.v_time = verifyCode->time.c_str();
        code.v_period = verifyCode->period.c_str();
        code.v_code = verifyCode->code.c_str();
    }
    _LoginExt_T ext;
    ext.lidtype = lidText.c_str();
    if (tokens) {
        ext.krsid = (*tokens)[0].c_str();
        ext.ptoken = (*tokens)[1].c_str();
        ext.stoken = (*tokens)[2].c_str();
    }
    // The structures hold plain pointers into the arguments and the locals above, such as `device`
    // and `lidText`, which must stay alive and unchanged until the login call returns.
    _LoginInfo_T info;
    info.account = loginName.c_str();
    info.password = password.c_str();
    info.newUserName = newUsername ? newUsername->c_str() : nullptr;
    info.auto_login = 0;
    info.v_code = verifyCode ? &code : nullptr;
    info.device = device.c_str();
    info.backup_ip = "";
    info.ext = &ext;
    {
        std::lock_guard lock(pendingMutex_);
        // Stored before the login call because the answer may come on another thread before that
        // call returns. There is one slot, so a second sign-in replaces a first one that is still
        // waiting.
        pendingLogin_ = std::move(result);
    }
    LogHelper::logWithLevel(0, "connectWithUsername zucore login\n");
    if (!withSession(
            [&](ZuCoreSession& session) { session.login(&info, &bridges_->loginCallback); })) {
        std::lock_guard lock(pendingMutex_);
        pendingLogin_ = {};  // reports itself lost: the session went away meanwhile
    }
}

// Several callers may wait at once, and the next result answers them all. The cookie is passed as
// bytes with a length, not as a terminated string.
void ZUIMSClient::connectWithPublicAccountWithCookie(const std::string& cookie,
                                                     Completion<> result) {
    if (!withSession([](ZuCoreSession&) {})) {
        result.fail(makeError(kConnectionErrorDomain, kPublicAccountLoginFailed, "no session"));
        return;
    }
    {
        std::lock_guard lock(pendingMutex_);
        pendingPublicAccount_.push_back(std::move(result));
    }
    if (!withSession([&](ZuCoreSession& session) {
            session.loginToPublicAccount(reinterpret_cast<const uint8_t*>(cookie.data()),
                                         static_cast<int32_t>(cookie.size()));
        })) {
        std::lock_guard lock(pendingMutex_);
        // The session went away after the first check. This drops every waiting caller, not just
        // the one added above, since no result can come for them either.
        pendingPublicAccount_.clear();
    }
}

void ZUIMSClient::onPublicAccountResult(uint32_t code) {
    // The list is swapped out so that the completions run without pendingMutex_ and may start a
    // new login.
    std::vector<Completion<>> pending;
    {
        std::lock_guard lock(pendingMutex_);
        pending.swap(pendingPublicAccount_);
    }
    // Only a successful channel login makes the channel usable.
    if (code == kPublicAccountLoggedIn) {
        pubAccountConnected_ = true;
    }
    // Success also goes through fail: the caller has to look at the error's code, where
    // kPublicAccountLoggedIn means connected. The flag above is already set by then, so a
    // completion can use the channel at once.
    for (auto& waiting : pending) {
        if (waiting) {
            waiting.fail(makeError(kConnectionErrorDomain, code,
                                   code == kPublicAccountLoggedIn ? "public account connected"
                                                                  : "public account login failed"));
        }
    }
}

// Sorts the engine's answer into three outcomes: a verification code is needed, signed in, or
// failed. The completion gets an error object in each of them, so callers must go by its code and
// not by whether it is there.
void ZUIMSClient::onLoginAnswer(int32_t state, uint32_t code, const void* raw) {
    const auto* result = static_cast<const _LoginResult_T*>(raw);
    Completion<ZuIMSLoginAnswer> pending;
    {
        std::lock_guard lock(pendingMutex_);
        pending = std::move(pendingLogin_);
    }
    // Both codes count as a challenge only when the engine sent its data. A 405 without it falls
    // through and is reported as a plain failure with code 405.
    if ((code == 405 || code == 410) && result != nullptr && result->v_code != nullptr) {
        ZuIMSVerifyCodeInfo challenge{text(result->v_code->v_url), text(result->v_code->v_code),
                                      text(result->v_code->v_time), text(result->v_code->v_period)};
        if (pending) {
            pending(ZuIMSLoginAnswer{nullptr, challenge},
                    makeError(kConnectionErrorDomain, code, "verify code needed"));
        }
        return;
    }
    if (state == LOGGEDIN && code == 200) {
        // The client's state is updated even if nobody waits for the answer, and before the
        // completion runs.
        auto info = signedIn(raw);
        if (pending) {
            pending(ZuIMSLoginAnswer{info, std::nullopt},
                    makeError(kConnectionErrorDomain, kLoginSucceeded, "signed in"));
        }
        return;
    }
    // A 200 with the state UNLOGIN would look like success, so it is replaced by
    // kLoginFailedBeforeAnswer. Other codes pass unchanged: 403 stays 403.
    const int64_t errorCode = code == 200 && state == UNLOGIN ? kLoginFailedBeforeAnswer : code;
    if (!pending) {
        return;
    }
    // Stays null when the engine sent no extension block, so a caller must check it before reading
    // the hints.
    std::shared_ptr<ZuIMSLoginInfo> hints;
    if (result != nullptr && result->ext != nullptr) {
        hints = std::make_shared<ZuIMSLoginInfo>();
        hints->failHint = text(result->ext->fail_hint);
        hints->hintUrl = text(result->ext->hint_url);
    }
    pending(ZuIMSLoginAnswer{hints, std::nullopt},
            makeError(kConnectionErrorDomain, errorCode, "sign-in failed"));
}

// Both the login answer and the state change can come here, so one sign-in may run it twice; it
// only overwrites values, which makes that harmless. The connected flag is set last, after the
// clock and the ids.
std::shared_ptr<const ZuIMSLoginInfo> ZUIMSClient::signedIn(const void* raw) {
    const auto* result = static_cast<const _LoginResult_T*>(raw);
    auto info = loginInfoFrom(result);
    setServerTime(
        PacketNumbers::leadingInteger(result != nullptr ? text(result->server_time) : ""));
    imid_ = info->imid.value();
    korvaer_ = info->korvaer != 0;
    serverConnected_ = true;
    return info;
}

// LOGGING is only passed on. LOGGEDIN records the user, and any other state counts as a lost
// connection: flags and clock are reset and the waiting requests ended before the block hears of
// it.
void ZUIMSClient::onStateChange(int32_t state, uint32_t code, const void* raw) {
    const auto* result = static_cast<const _LoginResult_T*>(raw);
    LogHelper::logWithLevel(1, ">>>>>>>state changed " + std::to_string(state));
    ZuIMSUserStateChange change;
    change.error = code;
    if (state == LOGGING) {
        change.state = LOGGING;
    } else if (state == LOGGEDIN) {
        auto info = signedIn(raw);
        change.state = LOGGEDIN;
        change.loginInfo = info;
    } else {
        // RETRYCOUNTING is shown to the block as OFFLINE; the other states keep their value.
        change.state = state == RETRYCOUNTING ? OFFLINE : state;
        serverConnected_ = false;
        // The channel belongs to the connection that logged into it: a new connection logs in
        // again, and until then a channel packet is refused at once instead of being dropped by
        // the engine and answered only by its time-out.
        pubAccountConnected_ = false;
        setServerTime(-1);
        cleanSendCache();
        // Each field may be missing on its own, and then keeps the default of the response object.
        if (result != nullptr && result->kickout != nullptr) {
            ZuIMSUserKickoutResponse kick;
            if (result->kickout->reason != nullptr) {
                kick.reason =
                    static_cast<int32_t>(PacketNumbers::leadingInteger(result->kickout->reason));
            }
            if (result->kickout->from_plat != nullptr) {
                kick.fromPlatform =
                    static_cast<int32_t>(PacketNumbers::leadingInteger(result->kickout->from_plat));
            }
            if (result->kickout->clear_acc != nullptr) {
                kick.clearAcc = PacketNumbers::boolValue(result->kickout->clear_acc);
            }
            change.kickoutInfo = kick;
        }
    }
    // Copied under the lock and called outside it, so the block may replace itself or call methods
    // that take lock_.
    UserStateChangeBlock block;
    {
        std::lock_guard lock(lock_);
        block = userStateChangeBlock_;
    }
    if (block) {
        block(change);
    }
}

}  // namespace quenda
