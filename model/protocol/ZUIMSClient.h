#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/protocol/ZuIMSLoginInfo.h"
#include "runtime/base/Date.h"
#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"

namespace quenda {

namespace engine {
class ZuCoreEnv;
class ZuCoreSession;
}  // namespace engine

class OperationQueue;
class PacketInbox;
class ZUIMSMoudle;
class ZUIMSMessageModule;
class ZUIMSQueryModule;
class ZUIMSConfigModule;
class ZUIMSUserModule;
class ZUIMSSecurityModule;
class ZUIMSTimestampModule;
class ZUIMSImageSvrModule;
class ZUIMSVoiceSvrModule;
class ZUIMSUtilModule;
class ZUIMSEventModule;
class ZUIMSNetworkMonitorMoudle;
class ReachabilitySource;

// Schedules the reply time-outs. `after` calls `fire` once after `delay`, on a thread of its
// choosing, unless the returned handle has been released before.
class RequestTimer {
  public:
    virtual ~RequestTimer() = default;
    virtual std::shared_ptr<void> after(std::chrono::milliseconds delay,
                                        std::function<void()> fire) = 0;
    // The process's timer: one thread, time-outs run on the concurrent queue
    // "ZuCallBackDispatchQueue".
    static std::shared_ptr<RequestTimer> dispatchTimer();
};

// One request waiting for its acknowledgement. Whichever comes first, the acknowledgement or the
// time-out, completes it; the other finds it done. A callback dropped without either (the
// client went away) reports the time-out error all the same.
class TimeoutableCallback : public std::enable_shared_from_this<TimeoutableCallback> {
  public:
    using Table = std::unordered_map<uint32_t, std::shared_ptr<TimeoutableCallback>>;
    struct SendingCache {
        std::mutex mutex;
        Table entries;
    };

    TimeoutableCallback(Completion<ZUIMSPacketPtr> completion, uint32_t seq,
                        std::weak_ptr<SendingCache> cache);
    // Schedules the time-out through a weak reference.
    void startTimeout(RequestTimer& timer, std::chrono::milliseconds delay);
    void doTimeout();
    // Ends the request with `error` now (the packet never left), as the time-out would.
    void refuse(ErrorPtr error);
    void callback(ZUIMSPacketPtr reply);
    bool isTimeout() const;
    uint32_t seq() const { return seq_; }

  private:
    // The completion when this is the first answer or time-out; an empty one afterwards.
    Completion<ZUIMSPacketPtr> take();
    // Takes the completion and leaves the table; answers `error` (null: the time-out's).
    void end(ErrorPtr error);

    mutable std::mutex mutex_;
    Completion<ZUIMSPacketPtr> completion_;
    bool isTimeout_ = false;
    uint32_t seq_;
    std::weak_ptr<SendingCache> cache_;
    std::shared_ptr<void> timer_;
};

// Sources of time the client reads; tests replace them.
struct ZUIMSClientOptions {
    std::shared_ptr<RequestTimer> timer;  // null: RequestTimer::dispatchTimer()
    std::chrono::milliseconds requestTimeout{45000};
    // The monotonic clock in milliseconds; null: steady_clock.
    std::function<int64_t()> monotonicMillis;
    // The wall clock in seconds since 1970; null: the system clock.
    std::function<double()> wallSeconds;
    // Where the last time handed out is kept; null: the process-wide one, so ids made from
    // getTime never repeat in the process.
    std::shared_ptr<std::atomic<int64_t>> lastReturnedMillis;
    // The network reachability source of the monitor; null: the machine's.
    std::shared_ptr<ReachabilitySource> reachability;
    // The saved web session tokens of a login name (all three, or nothing).
    std::function<std::optional<std::array<std::string, 3>>(const std::string& loginName)>
        savedTokens;
    // The computer name; null: the host name.
    std::function<std::string()> computerName;
    // Sees every received packet before the client does and may take it (true): for
    // diagnostics and for measuring the engine alone on the client's own connection.
    std::function<bool(const uint8_t* data, int32_t length)> packetTap;
    // Sees every network change handed to the engine (1 gone, 0 back), for diagnostics.
    std::function<void(int32_t change)> networkChangeTap;
};

// The one protocol client: owns the engine environment and session, the modules, the bridges
// the engine calls back through, the table of requests waiting for their acknowledgement and
// the queue "dataQueue" on which received packets are handled.
class ZUIMSClient : public std::enable_shared_from_this<ZUIMSClient> {
  public:
    using Options = ZUIMSClientOptions;
    using UserStateChangeBlock = std::function<void(const ZuIMSUserStateChange&)>;

    static std::shared_ptr<ZUIMSClient> create(Options options = {});
    // What the client was made with.
    const Options& options() const { return options_; }
    // Shuts down when shutdown was not called. Call shutdown before the last reference goes:
    // the engine's threads briefly hold the client while they call it, and a client dropped
    // last by one of them would stop the engine from the engine's own thread.
    ~ZUIMSClient();
    ZUIMSClient(const ZUIMSClient&) = delete;
    ZUIMSClient& operator=(const ZUIMSClient&) = delete;

    // Set-up and teardown.
    void setConfig(const std::string& config);
    // Server events that come while no observer is set (the first moments after the login
    // answer, a sign-out or quit under way) are held, in order, and handed to the next observer
    // set; past kHeldEventLimit the newest are dropped.
    void setObserver(std::weak_ptr<ZUIMSObserver> observer);
    static constexpr size_t kHeldEventLimit = 10000;
    void setUserStateChangeBlock(UserStateChangeBlock block);
    void setRelocateIpConfig(const std::string& config);
    void networkChanged(int32_t change);
    void disconnect();
    void shutdown();

    // Sign-in. The completion gets the code 200 error with the info on success; a later
    // sign-in replaces a waiting one, whose completion then reports its loss.
    void connectWithUsername(const std::string& loginName, const std::string& password,
                             const std::optional<std::string>& newUsername, int32_t lidType,
                             const std::optional<ZuIMSVerifyCodeInfo>& verifyCode,
                             Completion<ZuIMSLoginAnswer> result);
    // Opens the public-account channel; completes with 1000006 or 1000007.
    void connectWithPublicAccountWithCookie(const std::string& cookie, Completion<> result);

    // Sending.
    void sendPacket(const ZUIMSPacketPtr& packet, Completion<ZUIMSPacketPtr> callback);
    void sendPacket(const ZUIMSPacketPtr& packet) { sendPacket(packet, {}); }
    uint32_t getNextSeq();
    void handleDataArrivedWithData(std::vector<uint8_t> data);
    void dispatchOfflineSysMsg(ZUIMSPacketPtr packet);
    void dispatchServerEvent(const ZUIMSEventPtr& event);
    void cleanSendCache();
    size_t pendingRequestCount() const;
    // The module that handles the notices of a namespace, or null.
    ZUIMSMoudle* moduleForNamespace(std::string_view cmd) const;
    // The module filed under a namespace, shared; null when none is.
    std::shared_ptr<ZUIMSMoudle> moduleNamed(std::string_view ns) const;

    // Modules that layers above the protocol own: each client made afterwards creates one of
    // each with itself and files it under its namespace, beside its own modules (which a
    // factory cannot replace). Registered once per process, before clients are made.
    using ModuleFactory =
        std::function<std::shared_ptr<ZUIMSMoudle>(const std::weak_ptr<ZUIMSClient>&)>;
    static void registerModuleFactory(std::string ns, ModuleFactory factory);

    // Identity and state.
    int64_t getCurrentUserID() const { return imid_.load(); }
    UserId currentUser() const { return UserId(imid_.load()); }
    void setCurrentUserID(int64_t uid) { imid_ = uid; }
    bool getKorvaer() const { return korvaer_.load(); }
    void setKorvaer(bool korvaer) { korvaer_ = korvaer; }
    std::string getLoginID() const;
    void setLoginID(const std::string& lid);
    bool serverConnected() const { return serverConnected_.load(); }
    bool pubAccountConnected() const { return pubAccountConnected_.load(); }

    // The server clock.
    void setServerTime(int64_t seconds);
    // A time the server stamped on something just received (a message's, to the
    // millisecond). From then on the reckoning of the server's clock never falls behind it, so
    // whatever the client stamps afterwards is ordered after it; the reckoning made from the
    // whole-second time of the sign-in lags the server by up to a second. A time further ahead
    // of the reckoning than kMaxServerTimeLead is not the server's clock (a sender's own, or a
    // forged one) and moves nothing.
    void noteServerTime(Date seen);
    static constexpr double kMaxServerTimeLead = 10.0;  // seconds
    std::optional<Date> getLoginTime() const;
    std::optional<Date> getLastLoginTime() const;
    Date getTime();
    int64_t getClientAbsoluteTime() const;
    MessageId generateSBaseMsgId();

    std::string getDeviceName() const;
    // Connection-report records (compact JSON texts) from the engine's statistics.
    std::vector<std::string> saveConnectionData(const std::string& currentUserName = "");
    static std::vector<std::string> connectionReportRecords(const std::string& stat,
                                                            const std::string& userName,
                                                            const std::string& deviceName);
    std::vector<uint8_t> encryptKey(const std::string& text, int32_t destinationType);
    // The engine session (null before setConfig and after shutdown), for diagnostics and
    // measurements next to the client; the client stays its owner.
    engine::ZuCoreSession* engineSession() const;

    // Modules.
    ZUIMSMessageModule& messageModule() { return *messageModule_; }
    ZUIMSQueryModule& qureyModule() { return *queryModule_; }
    ZUIMSConfigModule& configModule() { return *configModule_; }
    ZUIMSUserModule& userModule() { return *userModule_; }
    ZUIMSSecurityModule& securityModule() { return *securityModule_; }
    ZUIMSTimestampModule& timestampModule() { return *timestampModule_; }
    ZUIMSImageSvrModule& imageSvrModule() { return *imageSvrModule_; }
    ZUIMSVoiceSvrModule& voiceSvrModule() { return *voiceSvrModule_; }
    ZUIMSUtilModule& utilModule() { return *utilModule_; }
    ZUIMSEventModule& eventMoudle() { return *eventModule_; }
    ZUIMSNetworkMonitorMoudle& networkMonitorMoudle() { return *networkMonitor_; }

    struct Bridges;

  private:
    explicit ZUIMSClient(Options options);
    void init();
    void dispatchNotice(const ZUIMSPacketPtr& packet);
    // Hands the held events to the observer until none is left (or the observer went).
    void handOverHeldEvents();
    void handlePacket(const std::vector<uint8_t>& data);
    void refuse(Completion<ZUIMSPacketPtr>& callback, const char* why, bool now,
                bool notConnected);
    bool isShutdown() const;
    // Runs `use` with the engine session while it exists and the client is not shutting down
    // (the session cannot be torn down meanwhile); false when it did not run. Never waits for
    // the shutdown, so a callback on an engine thread cannot block it.
    template <class F>
    bool withSession(F&& use) const;

    // Called by the bridges.
    friend struct Bridges;
    void onLoginAnswer(int32_t state, uint32_t code, const void* result);
    void onStateChange(int32_t state, uint32_t code, const void* result);
    void onPublicAccountResult(uint32_t code);
    // The engine handed back a packet it refused: its request, if one waits, fails now (with
    // the not-connected refusal when the connection was not up).
    void onSendRefused(const uint8_t* data, int32_t length, bool notConnected);
    // A successful login result: the clock, the user and the connection flag are set.
    std::shared_ptr<const ZuIMSLoginInfo> signedIn(const void* result);
    // The reckoning of the server's clock from the sign-in's pair (or the wall clock) at
    // monotonic time `now`, without the noted server times; lock_ held.
    double reckonedFromSignIn(int64_t now) const;

    Options options_;
    std::string serverConfig_;
    std::unique_ptr<engine::ZuCoreEnv> connectEnv_;
    engine::ZuCoreSession* connect_ = nullptr;
    // Shared while the session is used, exclusive while shutdown tears it down.
    mutable std::shared_mutex sessionMutex_;
    std::unique_ptr<Bridges> bridges_;

    std::shared_ptr<ZUIMSMessageModule> messageModule_;
    std::shared_ptr<ZUIMSQueryModule> queryModule_;
    std::shared_ptr<ZUIMSConfigModule> configModule_;
    std::shared_ptr<ZUIMSUserModule> userModule_;
    std::shared_ptr<ZUIMSSecurityModule> securityModule_;
    std::shared_ptr<ZUIMSTimestampModule> timestampModule_;
    std::shared_ptr<ZUIMSImageSvrModule> imageSvrModule_;
    std::shared_ptr<ZUIMSVoiceSvrModule> voiceSvrModule_;
    std::shared_ptr<ZUIMSUtilModule> utilModule_;
    std::shared_ptr<ZUIMSEventModule> eventModule_;
    std::shared_ptr<ZUIMSNetworkMonitorMoudle> networkMonitor_;
    std::map<std::string, std::shared_ptr<ZUIMSMoudle>, std::less<>> modules_;

    std::shared_ptr<TimeoutableCallback::SendingCache> sendingCache_;
    std::shared_ptr<OperationQueue> dataQueue_;
    // Hands received packets to dataQueue_ in arrival order.
    std::shared_ptr<PacketInbox> inbox_;

    mutable std::mutex lock_;  // the clock, the shutdown flag, the login name, the observer
    std::optional<Date> serverTime_;
    std::optional<int64_t> clientTime_;
    std::optional<Date> lastServerTime_;
    std::optional<int64_t> lastClientTime_;
    // The newest server time noted and the monotonic time it was noted at.
    std::optional<Date> seenServerTime_;
    int64_t seenClientTime_ = 0;
    bool shutdown_ = false;
    std::atomic<bool> shutdownStarted_{false};
    std::string lid_;
    std::weak_ptr<ZUIMSObserver> observer_;
    std::vector<ZUIMSEventPtr> heldEvents_;
    // One thread hands the held events over at a time, so they keep their order.
    bool handingOver_ = false;
    UserStateChangeBlock userStateChangeBlock_;

    std::atomic<int64_t> imid_{0};
    std::atomic<bool> korvaer_{false};
    std::atomic<bool> serverConnected_{false};
    std::atomic<bool> pubAccountConnected_{false};
    std::atomic<uint32_t> localSeq_{1};

    std::mutex pendingMutex_;  // the waiting sign-in and public-account completions
    Completion<ZuIMSLoginAnswer> pendingLogin_;
    // Every caller waiting for the public-account channel: a login asked for while one is on
    // its way joins it, and all hear its answer.
    std::vector<Completion<>> pendingPublicAccount_;
};

// The connection-domain error of a reply time-out or a lost connection (code 0).
ErrorPtr requestTimeoutError();
// Whether `error` is that one: the request got no answer, which says nothing of whether the
// server took it.
bool isRequestTimeout(const ErrorPtr& error);

}  // namespace quenda
