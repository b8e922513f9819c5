/*
 * Sends server notices, lookups, passport requests and log uploads through a signed-in or idle
 * session and checks what comes out at the other end. Small managers registered here receive the
 * notices and record them in static members, which outlive a single test, so a test either resets
 * them or compares with an earlier count. Where timing matters, a handler is held at a gate while
 * the test looks at what else runs, then released. Work that crosses threads is awaited through
 * Collected, a condition variable or a queue before its result is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSEvent.h"
#include "runtime/logupload/LogUploadAgentHooks.h"
#include "model/session/LogHeplerAgent.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuBMMultiClientConsoleService.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuCharacterSource.h"
#include "model/session/ZuServerEventHandler.h"
#include "peer/SessionAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

using test::Collected;

// A gate the handlers of one test wait on, opened by the test.
struct Gate {
    // Guards every other field; handlers and the test change and read them only while holding it.
    std::mutex mutex;
    std::condition_variable changed;
    // Starts open, so a notice handled in a test that never shuts the gate passes straight
    // through.
    bool open = true;
    // running falls again as handlers leave, while started and finished only grow until a test
    // resets them.
    int running = 0, started = 0, finished = 0;
};
// One gate for the whole process, so counts left by an earlier test must be cleared before they
// are compared.
Gate& gate() {
    static Gate g;
    return g;
}

// Handles the topic notices: "slow:" waits at the gate, "boom:" throws.
class TopicManager : public BaseManager, public IZuServerEventHandler {
  public:
    TopicManager() : BaseManager("TopicManager") {}
    void saveToDB() override { ++saves; }
    // Counts over all instances and tests, hence compared with a value taken beforehand.
    static inline std::atomic<int> saves{0};
    // Selectors carry a closing colon that the event's function name lacks: the notice ("topic",
    // "slow") arrives here as "slow:".
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "slow:" || selector == "boom:";
    }
    void handleNotice(const std::string& selector, const std::any&) override {
        // Thrown before the gate is touched, so a broken notice never shows in started or
        // finished; those count the slow ones alone.
        if (selector == "boom:")
            throw std::runtime_error("broken notice");
        auto& g = gate();
        std::unique_lock lock(g.mutex);
        ++g.running;
        ++g.started;
        g.changed.notify_all();
        // Waiting releases the mutex, which lets further handlers enter and the test read the
        // counts. The predicate also lets a handler through at once if it arrives after the gate
        // was opened.
        g.changed.wait(lock, [&] { return g.open; });
        --g.running;
        ++g.finished;
        g.changed.notify_all();
    }
};
QUENDA_REGISTER_MANAGER(TopicManager);

// Records the thread each notice ran on; answers public-account lookups for 500 only.
class PublicAccountManager : public BaseManager,
                             public IZuServerEventHandler,
                             public IZuCharacterSource {
  public:
    PublicAccountManager() : BaseManager("PublicAccountManager") {}
    // Accepts every selector, so notices from both the inline and the queued namespace are
    // recorded by the same manager.
    bool respondsToNotice(const std::string&) const override { return true; }
    void handleNotice(const std::string& selector, const std::any&) override {
        threads->add({selector, std::this_thread::get_id()});
    }
    using IZuCharacterSource::getCharacterById;
    // Answers 500 from another thread, so a caller that blocks for the answer must be woken from
    // outside its own thread. The callback is captured by value because this call returns before
    // the thread uses it.
    void getCharacterById(int64_t id, ZUBMChatType, CharacterCallback callback) override {
        if (id == 500) {
            std::thread([callback] { callback(std::make_shared<ZuBMUser>()); }).detach();
        }
        // Any other id: never answered.
    }
    static inline auto threads =
        std::make_shared<Collected<std::pair<std::string, std::thread::id>>>();
};
QUENDA_REGISTER_MANAGER(PublicAccountManager);

// Handles the contact notices, recording who and which status in the order they were handled;
// an online notice waits at its gate while the gate is shut.
class PersonManager : public BaseManager, public IZuServerEventHandler {
  public:
    PersonManager() : BaseManager("PersonManager") {}
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "notify:";
    }
    void handleNotice(const std::string&, const std::any& data) override {
        // The cast needs exactly this shared_ptr type and throws std::bad_any_cast for any other
        // payload; contactNotice() builds a matching one.
        const auto notice = std::any_cast<std::shared_ptr<wire::ZuIMSContactResult>>(data);
        // Inside the class this name finds the static member below, not the free function, so
        // shutting the topic gate does not hold contact notices.
        auto& g = gate();
        std::unique_lock lock(g.mutex);
        // Counted before the wait, so the test can tell that a held notice is already inside its
        // handler.
        ++g.started;
        g.changed.notify_all();
        if (notice->status == 1)
            g.changed.wait(lock, [&] { return g.open; });
        // Recorded only after the wait. A later notice that overtook the held one would therefore
        // stand before it in the list.
        handled.emplace_back(notice->imid, notice->status);
        ++g.finished;
        g.changed.notify_all();
    }
    static Gate& gate() {
        static Gate g;
        return g;
    }
    static inline std::vector<std::pair<int64_t, int32_t>> handled;  // under the gate's mutex
};
QUENDA_REGISTER_MANAGER(PersonManager);

// Takes a single selector, so the test can tell a notice the user manager handles from one it
// turns down.
class UserManager : public BaseManager, public IZuServerEventHandler {
  public:
    UserManager() : BaseManager("UserManager") {}
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "set_vip_notify:";
    }
    void handleNotice(const std::string& selector, const std::any&) override {
        calls->add(selector);
    }
    static inline auto calls = std::make_shared<Collected<std::string>>();
};
QUENDA_REGISTER_MANAGER(UserManager);

// Makes a notice without data, fit for the handlers that ignore their payload; PersonManager needs
// contactNotice() instead.
ZUIMSEventPtr notice(const std::string& module, const std::string& function) {
    return std::make_shared<ZUIMSEventImpl>(module, function);
}

class SessionEventsTest : public test::SessionFixture {};

// The throwing notice goes first: if it kept its place in the queue, only two slow ones could
// start and the wait for three would time out.
TEST_F(SessionEventsTest, QueuedNoticesRunThreeAtOnceAndAThrowingHandlerStopsNothing) {
    startFacade();
    server()->registerZuIMObserver();
    auto& g = gate();
    {
        // The gate is shut and the counts cleared before anything is sent, so no handler can slip
        // through.
        std::lock_guard lock(g.mutex);
        g.open = false;
        g.running = g.started = g.finished = 0;
    }
    server()->onServerEvent(notice("topic", "boom"));
    for (int i = 0; i < 4; ++i)
        server()->onServerEvent(notice("topic", "slow"));
    {
        std::unique_lock lock(g.mutex);
        ASSERT_TRUE(
            g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.started == 3; }));
        // The fourth waits for a place: three are running and none can finish.
        EXPECT_EQ(g.running, 3);
        // Opened while the mutex is still held. The three leave, their places come free, and the
        // fourth starts and passes the open gate, which brings finished to 4.
        g.open = true;
        g.changed.notify_all();
        ASSERT_TRUE(
            g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.finished == 4; }));
    }
    EXPECT_EQ(g.started, 4);
    // finished reaches 4 while the last handler is still returning, so the queue itself is drained
    // before the test ends.
    server()->eventQueue()->waitUntilAllOperationsAreFinished();
}

// The payload is stored as a shared_ptr to the non-const result, the exact type PersonManager
// casts back to.
ZUIMSEventPtr contactNotice(int64_t imid, int32_t status) {
    auto result = std::make_shared<wire::ZuIMSContactResult>();
    result->imid = imid;
    result->status = status;
    result->changedProperties = {"status"};
    auto event = std::make_shared<ZUIMSEventImpl>("contact", "notify");
    event->setData(result);
    return event;
}

// A person's presence notices are handled in the order they came even when the earlier one is
// still being handled as the later one comes: the person ends offline, as the server said last.
// A notice about someone else runs meanwhile.
TEST_F(SessionEventsTest, NoticesAboutOnePersonAreHandledInTheOrderTheyCame) {
    startFacade();
    server()->registerZuIMObserver();
    auto& g = PersonManager::gate();
    {
        std::lock_guard lock(g.mutex);
        g.open = false;
        // running is left alone because PersonManager never counts it.
        g.started = g.finished = 0;
        PersonManager::handled.clear();
    }
    server()->onServerEvent(contactNotice(10002, 1));
    {
        std::unique_lock lock(g.mutex);
        // The online notice must be inside its handler before the next is sent; otherwise the two
        // might never overlap and the order would prove nothing.
        ASSERT_TRUE(
            g.changed.wait_for(lock, std::chrono::seconds(10), [&] { return g.started == 1; }));
    }
    // Status 5 does not wait at the gate, so only the ordering rule can keep this notice behind
    // the held one.
    server()->onServerEvent(contactNotice(10002, 5));
    server()->onServerEvent(contactNotice(10003, 5));
    {
        std::unique_lock lock(g.mutex);
        // Notice 10003 finishing while 10002 is held shows that the waiting is per person and not
        // for the whole queue.
        ASSERT_TRUE(g.changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::count(PersonManager::handled.begin(), PersonManager::handled.end(),
                              std::pair<int64_t, int32_t>(10003, 5)) == 1;
        }));
    }
    // The event queue has run all it could beside the held notice: only the held one is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Gives a wrongly released second notice time to run and be recorded before the gate opens.
    // Polled with a deadline, so a stuck queue fails the check below instead of hanging the test.
    while (server()->eventQueue()->operationCount() > 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One operation is left although two notices about 10002 are unfinished, so the waiting one
    // takes up no operation of its own.
    ASSERT_EQ(server()->eventQueue()->operationCount(), 1u);
    {
        std::lock_guard lock(g.mutex);
        g.open = true;
        g.changed.notify_all();
    }
    // Covers the held notice and the one behind it, so the list is complete when it is read.
    server()->eventQueue()->waitUntilAllOperationsAreFinished();
    std::vector<int32_t> demo2;
    {
        std::lock_guard lock(g.mutex);
        // Keeps 10002 only, since where 10003 falls does not matter: handled holds (10003, 5),
        // (10002, 1), (10002, 5), which leaves 1, 5.
        for (const auto& [imid, status] : PersonManager::handled)
            if (imid == 10002)
                demo2.push_back(status);
    }
    EXPECT_EQ(demo2, (std::vector<int32_t>{1, 5}));
}

TEST_F(SessionEventsTest, InlineAndQueuedNamespacesAndTheUserManagerFallback) {
    startFacade();
    server()->registerZuIMObserver();
    auto threads = PublicAccountManager::threads;
    // Earlier tests may have left records, so the wait counts from here.
    const size_t before = threads->values().size();
    // An "appcenter" notice is handled on the calling thread, while an "event" notice goes to
    // another one, which is why the test has to wait for it.
    server()->onServerEvent(notice("appcenter", "app_notify"));
    server()->onServerEvent(notice("event", "event_notify"));
    ASSERT_TRUE(threads->waitFor(before + 2));
    for (const auto& [selector, thread] : threads->values()) {
        if (selector == "app_notify:") {
            EXPECT_EQ(thread, std::this_thread::get_id());
        }
        if (selector == "event_notify:") {
            EXPECT_NE(thread, std::this_thread::get_id());
        }
    }
    // No multi-device console here: the user manager takes what it handles.
    const size_t calls = UserManager::calls->values().size();
    server()->onServerEvent(notice("user", "set_vip_notify"));
    server()->onServerEvent(notice("user", "unknown"));
    server()->onServerEvent(notice("nowhere", "x"));
    // Read without waiting, so the user notice must be handled before onServerEvent returns. Only
    // set_vip_notify adds a call; the unknown function and the unknown module are dropped quietly.
    EXPECT_EQ(UserManager::calls->values().size(), calls + 1);
}

TEST_F(SessionEventsTest, LookupsByIdAndChatTypeAndABoundedWait) {
    startFacade();
    auto utility = utilityManager();
    ASSERT_TRUE(utility);
    // Nobody signed in: the dynamic configuration answers at once, with an error.
    auto answered = std::make_shared<Collected<ErrorPtr>>();
    utility->getDynamicConfig(
        [answered](std::shared_ptr<ZUIMSDynamicConfigResponse>, ErrorPtr e) { answered->add(e); });
    // No wait here: the callback has to run before getDynamicConfig returns.
    ASSERT_EQ(answered->values().size(), 1u);
    EXPECT_TRUE(answered->values()[0]);
    // With id 0 the chat type decides: type 2 finds nobody, type 1 gives the system character. Id
    // -1 gives the system character even with type 2.
    EXPECT_EQ(utility->getCharacterById(0, 2), nullptr);
    EXPECT_EQ(utility->getCharacterById(0, 1), server()->system());
    EXPECT_EQ(utility->getCharacterById(-1, 2), server()->system());
    EXPECT_EQ(utility->getCacheCharacterById(1, 5), nullptr);
    // Chat type 7 leads to PublicAccountManager above, whose thread answers for 500. This runs
    // before the wait is shortened, so a slow thread start cannot spoil it.
    EXPECT_NE(utility->getCharacterById(500, 7), nullptr);
    // A manager that never answers holds the caller no longer than the limit.
    utility->setLookupWait(std::chrono::milliseconds(50));
    EXPECT_EQ(utility->getCharacterById(501, 7), nullptr);
    // A character type without a chat type gives 0, while 8 maps to 7, the type used for the
    // lookups above.
    EXPECT_EQ(UtilityManager::getChatTypeByChatCharacterType(9), 0);
    EXPECT_EQ(UtilityManager::getChatTypeByChatCharacterType(8), 7);
}

TEST_F(SessionEventsTest, MultiDeviceNoticesPostOnlineAndOfflineDevices) {
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    auto console =
        std::dynamic_pointer_cast<ZuBMMultiClientConsoleService>(server()->multiClient());
    ASSERT_TRUE(console);
    auto posts = std::make_shared<Collected<std::pair<std::string, int32_t>>>();
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::Token> tokens;
    for (const char* name : {kMultiClientOnlineNotification, kMultiClientOfflineNotification}) {
        tokens.push_back(center.addObserver(
            nullptr, name, nullptr, [posts](const NotificationCenter::Notification& n) {
                // A notification without a device is recorded as platform -1, so it shows up as a
                // wrong post rather than a null access.
                const auto* device =
                    dictionaryValue<ZuIMSConDeviceResouce>(n.userInfo, kMultiClientDeviceKey);
                posts->add({n.name, device ? device->platform : -1});
            }));
    }
    using peer::PeerDevice;
    ASSERT_TRUE(peer::pushMultiClientNotice(peer, {PeerDevice{1, "phone"}, PeerDevice{2, "pad"}}));
    // The first list must have filled the table before the second is sent, because posts come from
    // comparing the two.
    ASSERT_TRUE(eventually([&] { return console->getOnlineDevice().size() == 2; }));
    ASSERT_TRUE(peer::pushMultiClientNotice(peer, {PeerDevice{2, "pad"}, PeerDevice{3, "web"}}));
    ASSERT_TRUE(posts->waitFor(2));
    using Post = std::pair<std::string, int32_t>;
    // From {1, 2} to {2, 3}: 3 is new and 1 is gone, while 2 is in both and posts nothing. Exact
    // equality also shows that the first list posted nothing.
    EXPECT_EQ(posts->values(), (std::vector<Post>{{kMultiClientOnlineNotification, 3},
                                                  {kMultiClientOfflineNotification, 1}}));
    // The protocol raises no event for an empty list; the console's own rule for one:
    console->multi_client_notify(ZuIMSConDeviceResponse{});
    // The empty list takes both remaining devices, 2 and 3, offline, which makes four posts in
    // all.
    ASSERT_TRUE(posts->waitFor(4));
    EXPECT_TRUE(console->getOnlineDevice().empty());
    // With the table empty, the next notice only fills it again; the one after tells.
    console->multi_client_notify(ZuIMSConDeviceResponse{});
    auto listOf = [](int32_t platform) {
        ZuIMSConDeviceResponse n;
        n.data = std::vector<ZuIMSConDeviceResouce>{ZuIMSConDeviceResouce{platform}};
        return n;
    };
    console->multi_client_notify(listOf(5));
    // Platform 5 only filled the empty table; replacing it with 6 posts 6 online first and then 5
    // offline, for six posts in all.
    console->multi_client_notify(listOf(6));
    ASSERT_TRUE(posts->waitFor(6));
    const auto values = posts->values();
    // Skips the two posts already checked above.
    EXPECT_EQ(std::vector<Post>(values.begin() + 2, values.end()),
              (std::vector<Post>{{kMultiClientOfflineNotification, 2},
                                 {kMultiClientOfflineNotification, 3},
                                 {kMultiClientOnlineNotification, 6},
                                 {kMultiClientOfflineNotification, 5}}));
    // The default center outlives the test, so its observers are taken off again.
    for (auto token : tokens)
        center.removeObserver(token);
}

TEST_F(SessionEventsTest, GoingOfflineSavesEveryManagerOnce) {
    useUser(10091);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    // Taken after the sign-in, so only saves caused by going offline are counted.
    const int before = TopicManager::saves.load();
    auto done = std::make_shared<Collected<ErrorPtr>>();
    login()->setCurrentUserStatus(5, Completion<void>([done](ErrorPtr e) { done->add(e); }));
    ASSERT_TRUE(done->waitFor(1));
    // The order of the two syncs matters: the report on the server's queue is what puts the saving
    // on the login queue, so draining the login queue first could miss it.
    server()->managerQueue()->sync([] {});  // the engine's report of the closed connection
    login()->managerQueue()->sync([] {});   // the saving it queued
    EXPECT_EQ(TopicManager::saves.load(), before + 1);
}

TEST_F(SessionEventsTest, PassportFailuresAreLimitedAndAWrongPasswordLatches) {
    startFacade();
    server()->setLoginInfo(alice("secret"));
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto nextErrno = std::make_shared<std::atomic<int64_t>>(7);
    // The counters are shared and captured by value, so the stored function stays valid however
    // long the server keeps it.
    server()->setPassportSignIn(
        [asked, nextErrno](const LoginInfo&, Completion<ZuServerManager::PassportAnswer> done) {
            ++*asked;
            // The error argument is null even for a failure; errno alone tells the server how the
            // sign-in went.
            done(std::make_shared<const Dictionary>(Dictionary{{"errno", nextErrno->load()},
                                                               {"krsid", std::string("k")},
                                                               {"stoken", std::string("s")},
                                                               {"ptoken", std::string("p")}}),
                 nullptr);
        });
    // Relies on the answer coming before getLoginPassport returns, as the callback writes to a
    // local by reference.
    auto fetch = [&] {
        ErrorPtr result;
        server()->getLoginPassport(
            [&](ZuServerManager::PassportAnswer, ErrorPtr error) { result = error; });
        return result;
    };
    for (int i = 0; i < 16; ++i) {
        auto error = fetch();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "getLoginPassport error");
        EXPECT_EQ(error->code, 7);
    }
    // The seventeenth request is refused with -1 before the sign-in function is reached, so asked
    // stays at 16.
    auto limited = fetch();
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->code, -1);
    EXPECT_EQ(asked->load(), 16);

    // Called directly in place of waiting for the timer; it clears the count and lets requests
    // through again.
    server()->timerFire_clearCountofKrsidRequest();
    *nextErrno = 0;
    EXPECT_FALSE(fetch());
    *nextErrno = 4;
    auto wrong = fetch();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->domain, "getLoginPassport password error");
    *nextErrno = 0;
    // errno would now be 0, yet the remembered wrong password answers with code 4 and nothing is
    // asked.
    auto latched = fetch();
    ASSERT_TRUE(latched);
    EXPECT_EQ(latched->domain, "getLoginPassport");
    EXPECT_EQ(latched->code, 4);
    // 16 failures, one success and one wrong password make 18; the limited and the latched request
    // add none.
    EXPECT_EQ(asked->load(), 18);
}

TEST_F(SessionEventsTest, LogUploadSendsJsonAndTheArchiveWhichGoesOnlyAfter200) {
    useUser(10061);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    auto config = server()->loginUserContext()->configManager();
    const auto zip = dir.path() / "logs.zip";
    // The length is given because the archive holds a zero byte, at which construction from a
    // plain C string would stop.
    const std::string archive("PK\x03\x04archive\0bytes", 17);
    // The temporary stream closes at the end of the statement, so the file is fully written before
    // any upload reads it.
    std::ofstream(zip, std::ios::binary) << archive;
    const nlohmann::json params = {{"uid", 1}, {"trace_id", 2}, {"sign", "s3cr3t"}};
    // Lists the trace ids of the uploads still on record; a missing value counts as none.
    auto pendingTraces = [&] {
        std::vector<int64_t> traces;
        for (const auto& record : config->getLogFileValue().valueOr(std::vector<nlohmann::json>{}))
            traces.push_back(record["traceId"].get<int64_t>());
        return traces;
    };
    auto upload = [&](int status) {
        http.setNetStatus(status);
        // True even when the server answers 500, so the result does not tell whether the archive
        // arrived.
        EXPECT_TRUE(
            LogUploadAgentHooks::uploadZipLogFilePath(zip.string(), http.url("/net/"), params));
        // The upload runs as an operation, so file, record and request are settled only after this
        // wait.
        LogHeplerAgent::manager()->waitUntilAllOperationsAreFinished();
    };
    // Refused, or taken with another success code: archive and record both stay.
    for (int status : {500, 201}) {
        SCOPED_TRACE(status);
        upload(status);
        EXPECT_TRUE(std::filesystem::exists(zip));
        // Still a single 2 after the second round: repeating an upload with the same trace id does
        // not add another record.
        EXPECT_EQ(pendingTraces(), std::vector<int64_t>{2});
    }
    upload(200);
    EXPECT_FALSE(std::filesystem::exists(zip));
    EXPECT_TRUE(pendingTraces().empty());
    const auto requests = http.netRequests();
    ASSERT_EQ(requests.size(), 3u);
    // The body is the parameters as JSON indented by four, an "&", and then the raw archive with
    // its zero byte intact.
    EXPECT_EQ(requests.back().body, params.dump(4) + "&" + archive);
    const auto type = requests.back().headers.find("Content-Type");
    ASSERT_NE(type, requests.back().headers.end());
    EXPECT_EQ(type->second, "application/octet-stream");
    // The signature never reaches the log.
    EXPECT_EQ(LogHeplerAgent::paramsForLog(params).find("s3cr3t"), std::string::npos);

    // A vanished archive takes its record with it; nothing is sent.
    ASSERT_TRUE(config->updateLogFileByCharId(UserId(10061), 9, zip.string(), "u", "{}").ok());
    // The trace id is text here and a number in the uploads above; both forms find their record.
    LogHeplerAgent::uploadZipLogFilePath(zip.string(), http.url("/net/"),
                                         nlohmann::json{{"trace_id", "9"}});
    EXPECT_TRUE(pendingTraces().empty());
    EXPECT_EQ(http.netRequests().size(), 3u);
}

}  // namespace
}  // namespace quenda
