// The login driver on its own: what it reads from received packets, how it fills the login
// request, and what it logs. The end-to-end behaviour is in SessionTest.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/BaseCommand.h"
#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ICallback.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/UserQueryKey.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/LoginMaster.h"
#include "tests/core/engine/EngineLogCapture.h"
#include "tests/core/engine/LoginTestSupport.h"

namespace quenda::engine::test {
namespace {

class LoginMasterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config_.load(R"({"client": {"imversion": "6.0", "client_type": "pc"}})"));
        ASSERT_TRUE(master_.init());
    }
    int32_t feed(const std::string& text) {
        return static_cast<int32_t>(master_.onNetworkData(BaseResponse::parserResponse(text)));
    }

    TestRelay relay_;
    RecordingLink link_;
    DataCenter dataCenter_;
    ZuCoreConfig config_{dataCenter_};
    LoginMaster master_{relay_, link_, dataCenter_, config_};
};

TEST_F(LoginMasterTest, ReadsKickOutNoticesAndUserQueryKeys) {
    EngineLogCapture log;
    // Not a packet: passed on.
    EXPECT_EQ(feed(""), 1);
    EXPECT_EQ(feed("garbage"), 1);
    // Another answer outside a login: passed on.
    EXPECT_EQ(feed("msg 1.0 A 3\r\ncode:200\r\nmethod:send\r\n\r\n"), 1);
    // A user query answer without a key: passed on, no keys.
    EXPECT_EQ(feed("user 1.0 A 4\r\nmethod:query\r\n\r\n<user><account /></user>"), 1);
    EXPECT_EQ(dataCenter_.keyinfo().userquerykey0, "");
    // With a key: both forms stored, the packet passed on after them.
    EXPECT_EQ(feed("user 1.0 A 5\r\nmethod:query\r\n\r\n<user><account key=\"abcdef\"/></user>"),
              2);
    const KeyInfo keys = dataCenter_.keyinfo();
    EXPECT_EQ(keys.userquerykey0, EncodeKey_M0("abcdef"));
    EXPECT_EQ(DecodeKey_M1(keys.userquerykey1), keys.userquerykey0);
    EXPECT_FALSE(log.contains("abcdef"));
    // The kick-out notice is consumed and recorded.
    EXPECT_EQ(feed("login 1.0 N 6\r\nmethod:kickout\r\nreason:elsewhere\r\nfrom_plat:web\r\n\r\n"),
              0);
    const KickoutNotify kick = dataCenter_.kickoutNotify();
    EXPECT_EQ(kick.method, "kickout");
    EXPECT_EQ(kick.reason, "elsewhere");
    EXPECT_EQ(kick.from_plat, "web");
    EXPECT_EQ(kick.clear_acc, "");
    relay_.drain();
    // Not logged in: the kick-out is refused by the machine and only logged.
    EXPECT_TRUE(log.contains("LoginMaster::doAction: invalid request"));
    EXPECT_EQ(master_.getLoginStatus(), 0);
}

TEST_F(LoginMasterTest, ConnectEventOutsideALoginChangesNothing) {
    EngineLogCapture log;
    master_.onNetworkEvent(NetworkEvent::SocketConnected, 0);
    master_.onNetworkEvent(NetworkEvent::SocketConnectFailed, 0);
    relay_.drain();
    EXPECT_TRUE(log.contains("login fsm unactive"));
    EXPECT_TRUE(link_.events().empty());
    master_.networkChanged(static_cast<_NetworkChange_T>(5));
    EXPECT_TRUE(log.contains("network status unknown"));
}

// The verify command gets no answer: when the answer time-out passes, the link is closed and
// the login ends with the connection failure code; a time-out that comes after the answer
// does nothing.
TEST_F(LoginMasterTest, UnansweredVerifyEndsTheAttemptAfterTheAnswerTimeout) {
    struct Reports : ILoginCallback {
        std::mutex mutex;
        std::vector<std::pair<int32_t, uint32_t>> seen;
        void notify(_LoginState_T state, uint32_t code, const _LoginResult_T*) override {
            std::lock_guard lock(mutex);
            seen.emplace_back(state, code);
        }
    } reports;
    const auto answerTimers = [&] {
        std::vector<size_t> found;
        const auto timers = relay_.timers();
        for (size_t i = 0; i < timers.size(); ++i) {
            if (timers[i].seconds == kLoginAnswerTimeout) {
                found.push_back(i);
            }
        }
        return found;
    };
    _LoginInfo_T info;
    info.account = "alice";
    info.password = "pw";
    ASSERT_TRUE(master_.login(&info, &reports));
    relay_.drain();
    master_.onNetworkEvent(NetworkEvent::SocketConnected, 0);
    relay_.drain();
    ASSERT_EQ(link_.sends().size(), 1u);  // the verify command
    ASSERT_EQ(answerTimers().size(), 1u);
    link_.clear();
    relay_.fire(answerTimers()[0]);
    EXPECT_EQ(link_.events(), std::vector<std::string>{"disconnect"});
    EXPECT_EQ(master_.getLoginStatus(), 0);
    std::lock_guard lock(reports.mutex);
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_EQ(reports.seen.back(), (std::pair<int32_t, uint32_t>{UNLOGIN, kCodeConnectFailure}));
}

TEST_F(LoginMasterTest, AnswerTimeoutAfterTheAnswerDoesNothing) {
    _LoginInfo_T info;
    info.account = "alice";
    ASSERT_TRUE(master_.login(&info, nullptr));
    relay_.drain();
    master_.onNetworkEvent(NetworkEvent::SocketConnected, 0);
    relay_.drain();
    ASSERT_EQ(link_.sends().size(), 1u);
    const std::string verify = link_.sends()[0].text;
    const std::string seq =
        verify.substr(verify.find(" R ") + 3, verify.find('\n') - verify.find(" R ") - 3);
    // Code 441 ends the attempt at once; the verify timer must no longer act.
    EXPECT_EQ(feed("security 2.0 A " + seq + "\r\ncode:441\r\nmethod:verify\r\n\r\n"), 0);
    relay_.drain();
    ASSERT_EQ(master_.getLoginStatus(), 0);
    link_.clear();
    for (size_t i = 0; i < relay_.timers().size(); ++i) {
        relay_.fire(i, true);  // even a late expiry racing the cancel
    }
    EXPECT_TRUE(link_.events().empty());
    EXPECT_EQ(master_.getLoginStatus(), 0);
}

TEST_F(LoginMasterTest, LoginKeepsOnlyTheDigestAndFillsTheRequest) {
    EngineLogCapture log;
    struct Case {
        const char* name;
        _LoginInfo_T info;
        _LoginExt_T ext;
        bool withExt;
        std::string lidType;
        std::string cacheHost;
    };
    std::vector<Case> cases(3);
    cases[0] = {"null texts, no ext", {}, {}, false, "0", ""};
    cases[1] = {"ext with empty lid type", {}, {}, true, "0", "10.0.0.9"};
    cases[1].ext.cache_ip = "10.0.0.9";
    cases[1].ext.cache_port = 8080;
    cases[1].ext.lidtype = "";
    cases[2] = {"ext with lid type", {}, {}, true, "3", ""};
    cases[2].ext.lidtype = "3";
    cases[2].ext.krsid = "k";
    cases[2].info.account = "bob";
    cases[2].info.password = "pa55word";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dataCenter_.setCacheHostName("old-host");
        c.info.device = "desk";
        c.info.backup_ip = "";
        c.info.ext = c.withExt ? &c.ext : nullptr;
        ASSERT_TRUE(master_.login(&c.info, nullptr));
        relay_.drain();
        const LoginREQ req = dataCenter_.loginReq();
        EXPECT_EQ(req.lid_type, c.lidType);
        EXPECT_EQ(req.priority, "20");
        EXPECT_EQ(req.kickout, "true");
        EXPECT_EQ(req.imversion, "6.0");
        EXPECT_EQ(dataCenter_.cacheHostName(), c.cacheHost);
        if (c.withExt) {
            EXPECT_EQ(dataCenter_.cachePort(), c.ext.cache_port);
        }
        const std::string password = c.info.password != nullptr ? c.info.password : "";
        EXPECT_EQ(req.password, LoginCommand::encryptPassword(password));
        EXPECT_EQ(dataCenter_.verifyReq().lid, c.info.account != nullptr ? c.info.account : "");
    }
    EXPECT_FALSE(log.contains("pa55word"));
}

// A relay queue whose thread has stopped: it keeps what is posted and drops it unrun.
class StoppedRelay : public RelayQueue {
  public:
    void post(std::function<void()> handler) override { shelved_.push_back(std::move(handler)); }
    std::unique_ptr<RelayTimer> startTimer(int32_t, std::function<void()>) override {
        return nullptr;
    }
    size_t shelved() const { return shelved_.size(); }
    void drop() { shelved_.clear(); }

  private:
    std::vector<std::function<void()>> shelved_;
};

// The engine's live recorded blocks made in this file's subject, as the recorder dumps them.
std::vector<std::string> liveBlocksOf(const std::string& file) {
    EngineLogCapture log;
    DumpMemoryRecord();
    std::vector<std::string> found;
    for (const std::string& line : log.lines()) {
        if (line.find(file) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// The public-account login copies the cookie for the relay thread; a relay that stops before
// the handler runs (shutdown) must still free that copy.
TEST(LoginMasterShutdown, APublicAccountLoginDroppedUnrunFreesItsCookie) {
    struct RecordingOn {
        RecordingOn() { enable_memory_record = 1; }
        ~RecordingOn() { enable_memory_record = 0; }
    } recording;
    StoppedRelay relay;
    RecordingLink link;
    DataCenter dataCenter;
    ZuCoreConfig config{dataCenter};
    LoginMaster master{relay, link, dataCenter, config};
    const std::string cookie = "public-cookie!";
    EXPECT_TRUE(master.loginToPublicAccount(reinterpret_cast<const uint8_t*>(cookie.data()),
                                            static_cast<int32_t>(cookie.size())));
    ASSERT_EQ(relay.shelved(), 1u);
    const auto held = liveBlocksOf("LoginMaster.cpp");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find(" 15 "), std::string::npos) << held[0];  // the cookie and a NUL
    relay.drop();
    EXPECT_TRUE(liveBlocksOf("LoginMaster.cpp").empty());
}

TEST(LoginMasterLog, ResultSecretsAreShownByLengthOnly) {
    EngineLogCapture log;
    const uint8_t seed[16] = {0x11, 0x22};
    _LoginAckExtension_T ext;
    ext.sessionid = "0123456789abcdef0123456789abcdef0123";
    ext.sessionidlength = 37;
    ext.krsid_login = "krsid-secret";
    ext.ptoken = "ptoken-secret";
    ext.stoken = "stoken-secret";
    _VerifyCode_T vcode{"url", "60", "300", "code-secret"};
    _LoginResult_T result;
    result.imid = "42";
    result.s4seed = seed;
    result.ext = &ext;
    result.v_code = &vcode;
    LoginMaster::printLoginResult(LOGGEDIN, 200, &result);
    LoginMaster::printLoginResult(9, 200, nullptr);
    const std::string all = log.all();
    EXPECT_NE(all.find("state: LS_LOGGEDIN, err: 200"), std::string::npos);
    EXPECT_NE(all.find("state: 9, illegal state, err: 200"), std::string::npos);
    EXPECT_NE(all.find(" --imid: 42"), std::string::npos);
    for (const char* secret :
         {"0123456789abcdef", "krsid-secret", "ptoken-secret", "stoken-secret", "code-secret"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(all.find(" --kickout: null"), std::string::npos);
}

}  // namespace
}  // namespace quenda::engine::test
