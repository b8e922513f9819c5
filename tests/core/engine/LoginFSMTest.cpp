// The login state machine: its whole transition table and the handling of verify and login
// answers, driven on a real relay thread with a recording server link and an injected clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/LoginFSM.h"
#include "core/engine/ZuCoreConfig.h"
#include "tests/core/engine/EngineLogCapture.h"
#include "tests/core/engine/LoginTestSupport.h"

namespace quenda::engine {
namespace {

using L = LoginFSM;
using test::RecordingLink;
using test::TestRelay;

const std::string kSessionId = "0123456789abcdef0123456789abcdef0123";  // 36 characters

// Maps a state and an action to the next state. LoginSucc, LoginFail and LoginCancel have no row
// of their own, so only a reset leads out of them. The table is static so that the returned
// reference stays valid.
const test::TransitionTable& expectedLoginTable() {
    static const test::TransitionTable table = {
        {{L::Zero, L::cmdLogin}, L::Connecting},
        {{L::Connecting, L::ConnectSucc}, L::CheckingID},
        {{L::Connecting, L::ConnectFastSucc}, L::LoginSucc},
        {{L::Connecting, L::ConnectFail}, L::LoginFail},
        {{L::CheckingID, L::NeedVerify}, L::PullVerifyCode},
        {{L::CheckingID, L::IDPass}, L::CheckingPwd},
        {{L::CheckingID, L::CheckingIDErr}, L::LoginFail},
        {{L::PullVerifyCode, L::VerifyCodePulled}, L::WaitVerify},
        {{L::WaitVerify, L::VerifyCancel}, L::LoginCancel},
        {{L::WaitVerify, L::VerifyEnter}, L::CheckingPwd},
        {{L::CheckingPwd, L::LoginSuccAction}, L::LoginSucc},
        {{L::CheckingPwd, L::VerifyErr}, L::LoginFail},
        {{L::CheckingPwd, L::checkingPwdErr}, L::LoginFail},
        {{L::CheckingID, L::AccountConflict}, L::LoginFail},
        {{L::CheckingPwd, L::PwdErr}, L::LoginFail},
    };
    return table;
}

// The machine is built on the relay, link, data centre and configuration, so these are declared
// before it and destroyed after it. The observer must stay alive as long as the machine can call
// it.
struct LoginHarness {
    TestRelay relay;
    RecordingLink link;
    DataCenter dataCenter;
    ZuCoreConfig config{dataCenter};
    // The machine's clock reads this value, so a test sets the round trip of an answer by changing
    // it between the command and the answer.
    int64_t now = 1'700'000'000;
    std::unique_ptr<LoginFSM> fsm;
    // The observer is attached to leaving as well as entering, so one move can add two entries.
    // The state is asked from the machine at the time of the call, not taken from the observer's
    // arguments.
    std::vector<std::pair<int32_t, int32_t>> entered;  // (state, action)
    FsmStateObserver observer{
        [this](int32_t, int32_t action) { entered.emplace_back(fsm->currentStateId(), action); }};

    LoginHarness() {
        fsm = std::make_unique<LoginFSM>(relay, link, dataCenter, config, [this] { return now; });
        relay.run([&] {
            fsm->init();
            // Relies on the state ids running from 0 to SelectAccount. A state added after
            // SelectAccount would go unobserved.
            for (int32_t id = 0; id <= L::SelectAccount; ++id) {
                fsm->attachEnterObserver(id, &observer);
                fsm->attachLeaveObserver(id, &observer);
            }
        });
        dataCenter.updateVerifyReq([](VerifyREQ& req) {
            req.lid = "alice";
            req.lid_type = "0";
        });
        dataCenter.updateLoginReq([](LoginREQ& req) {
            req.priority = "20";
            req.account = "alice";
        });
    }
    // Lets handlers that are still queued finish while the machine and the observer exist.
    ~LoginHarness() { relay.drain(); }
    // The result is that of this one action. Steps that follow from it are awaited by the drain
    // and may move the machine further: with a connect that cannot start, cmdLogin returns
    // kActionDone and the state is already LoginFail.
    int32_t act(int32_t action) {
        int32_t result = -1;
        relay.run([&] { result = fsm->doAction(action); });
        relay.drain();
        return result;
    }
    // Read on the relay thread, where the machine runs, so that it does not race with a handler.
    int32_t state() {
        int32_t id = -1;
        relay.run([&] { id = fsm->currentStateId(); });
        return id;
    }
    // The text has to be one the parser accepts. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void answer(const std::string& text) {
        auto parsed = BaseResponse::parserResponse(text);
        ASSERT_TRUE(parsed) << text;
        relay.run([&] { fsm->onRecvResponse(parsed); });
        relay.drain();
    }
    // With seqOffset 0 the answer carries the number the machine waits for; any other offset makes
    // it an answer to some other command. lid_type is fixed at 3, unlike the 0 of the request, so
    // that its origin can be told.
    void answerVerify(int32_t code, const std::string& body = "", int32_t seqOffset = 0) {
        answer("security 2.0 A " + std::to_string(fsm->pendingVerifySequence() + seqOffset) +
               "\r\nmethod:verify\r\ncode:" + std::to_string(code) + "\r\nlid_type:3\r\n\r\n" +
               body);
    }
    // Reads the pending number at the time of the call, so it has to come after the login command
    // was sent. After a reset that number is -1.
    void answerLogin(int32_t code, const std::string& body, int32_t seqOffset = 0) {
        answer("login 4.9 A " + std::to_string(fsm->pendingLoginSequence() + seqOffset) +
               "\r\nmethod:login\r\ncode:" + std::to_string(code) + "\r\n\r\n" + body);
    }
    // Runs an attempt up to the sent login command, with a verify answer carrying a code.
    void toCheckingPwd() {
        ASSERT_EQ(act(L::cmdLogin), kActionDone);
        ASSERT_EQ(act(L::ConnectSucc), kActionDone);
        // The code in the body is what leads straight to CheckingPwd; without one the machine
        // would stop at PullVerifyCode.
        answerVerify(200, R"(<verify v_url="u" v_time="t" v_period="p" v_code="1234"/>)");
        ASSERT_EQ(state(), L::CheckingPwd);
    }
    // Gives -2 when nothing was observed, because -1 already stands for a reset.
    int32_t lastAction() const { return entered.empty() ? -2 : entered.back().second; }
    size_t observed() const { return entered.size(); }
};

// The short attributes have different values so that a mix-up shows when they are joined. The
// hints are always included, although a successful login must ignore them.
std::string loginBody(const std::string& imid, const std::string& sessionId = kSessionId,
                      const std::string& serverTime = "1000") {
    return R"(<login imid=")" + imid + R"(" server_time=")" + serverTime +
           R"(" firstuse="0" visible_ip="7" korvaer="1" korvaer_info="2" sessionid=")" + sessionId +
           R"(" krsid="k" ptoken="p" stoken="s" hint_url="h" fail_hint="f"/>)";
}

TEST(LoginFSMTest, EveryStateAndActionFollowsTheTable) {
    // The limits are the highest ids plus one, so they have to follow when a state or action is
    // added at the end. The lambda only names the pair for failure messages.
    const int moved = test::walkTransitionTable<LoginHarness>(
        expectedLoginTable(), L::SelectAccount + 1, L::AccountConflict + 1,
        [](int32_t state, int32_t action) {
            return std::string(L::stateName(state)) + " / " + L::actionName(action);
        });
    // Equals the number of rows in the table. A new row needs a new count here.
    EXPECT_EQ(moved, 15);
}

// A table step that fails (here: a second init adding its states again) stops the process,
// in release builds too.
TEST(LoginFSMDeathTest, AFailingTableStepStopsTheProcess) {
    // The relay thread is already running, and a plain fork would carry over only the calling
    // thread. This style starts the test program anew for the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoginHarness h;
    // The harness has called init once in its constructor, so this is the second call. The text is
    // matched against what the dying process writes to its error output.
    EXPECT_DEATH(h.fsm->init(), "LoginFSM table");
}

TEST(LoginFSMTest, StatesDoTheirWorkOnEntry) {
    LoginHarness h;
    h.link.connectResult = false;  // a connect that cannot start fails the attempt at once
    ASSERT_EQ(h.act(L::cmdLogin), kActionDone);
    EXPECT_EQ(h.state(), L::LoginFail);
    EXPECT_EQ(h.lastAction(), L::ConnectFail);
    // Entering LoginFail closes the link even though the connection never came up.
    EXPECT_EQ(h.link.events(), (std::vector<std::string>{"connect", "disconnect"}));

    // Entering CheckingID sends the verify command and remembers its sequence.
    h.link.clear();
    h.link.connectResult = true;
    // No action leads out of LoginFail, so a new attempt has to begin with a reset, which also
    // forgets the awaited sequence numbers.
    h.relay.run([&] { h.fsm->reset(L::Zero); });
    EXPECT_EQ(h.fsm->pendingVerifySequence(), -1);
    h.act(L::cmdLogin);
    h.act(L::ConnectSucc);
    ASSERT_EQ(h.link.sends().size(), 1u);
    EXPECT_EQ(h.link.sends()[0].destination, 0);
    // Commands and answers share the form of their first line and headers, so the answer parser
    // can read a sent command back.
    auto sent = BaseResponse::parserResponse(h.link.sends()[0].text);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->family(), "security");
    EXPECT_EQ(sent->sequence(), h.fsm->pendingVerifySequence());
}

TEST(LoginFSMTest, VerifyAnswersChooseTheNextStep) {
    struct Case {
        int32_t code;
        std::string body;
        int32_t state;
        int32_t action;
    };
    // With code 200 the body decides: a verification code passes the id, none asks for one. 441
    // has an action of its own, and 404 ends as a general id error.
    const Case cases[] = {
        {200, R"(<verify v_url="u" v_time="t" v_period="p" v_code="1234"/>)", L::CheckingPwd,
         L::IDPass},
        {200, "", L::PullVerifyCode, L::NeedVerify},
        {441, "", L::LoginFail, L::AccountConflict},
        {404, "", L::LoginFail, L::CheckingIDErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        LoginHarness h;
        h.act(L::cmdLogin);
        h.act(L::ConnectSucc);
        // The same answer numbered one too high. It has to be dropped without a move, or the
        // matching one below would meet the wrong state.
        h.answerVerify(c.code, c.body, /*seqOffset=*/1);  // stale: dropped
        EXPECT_EQ(h.state(), L::CheckingID);
        h.answerVerify(c.code, c.body);
        EXPECT_EQ(h.state(), c.state);
        EXPECT_EQ(h.lastAction(), c.action);
        const VerifyACK ack = h.dataCenter.verifyAck();
        // The answer is stored before or while the attempt moves on, for refusals too, with the
        // code as text.
        EXPECT_EQ(ack.code, std::to_string(c.code));
        EXPECT_EQ(ack.lid_type, "3");
    }
    // A code copies the four verification fields into the login request and the login
    // command carries them.
    LoginHarness h;
    h.toCheckingPwd();
    const LoginREQ req = h.dataCenter.loginReq();
    EXPECT_EQ(req.v_url + req.v_time + req.v_period + req.v_code, "utp1234");
    // The verify command was sent first, so the last entry is the login command.
    const std::string login = h.link.sends().back().text;
    EXPECT_NE(login.find("\nv_code:1234\n"), std::string::npos);
    EXPECT_NE(login.find("\nlid_type:3\n"), std::string::npos);
}

TEST(LoginFSMTest, LoginAnswerCodesEndTheAttempt) {
    struct Case {
        int32_t code;
        std::string body;
        int32_t state;
        int32_t action;
        int32_t reason;
    };
    // A refusal reports the code of the answer. A 200 whose body is broken, empty or without a
    // numeric imid under the login element is reported as 500 instead.
    const Case cases[] = {
        {200, loginBody("10001"), L::LoginSucc, L::LoginSuccAction, 0},
        {402, "", L::LoginFail, L::PwdErr, 402},
        {405, "", L::LoginFail, L::VerifyErr, 405},
        {410, "", L::LoginFail, L::VerifyErr, 410},
        {411, "", L::LoginFail, L::VerifyErr, 411},
        {500, "", L::LoginFail, L::checkingPwdErr, 500},
        {404, "", L::LoginFail, L::checkingPwdErr, 404},
        // A success that names no user is no sign-in.
        {200, "<login imid=\"1\"", L::LoginFail, L::checkingPwdErr, 500},
        {200, "", L::LoginFail, L::checkingPwdErr, 500},
        {200, loginBody(""), L::LoginFail, L::checkingPwdErr, 500},
        {200, loginBody("12ab"), L::LoginFail, L::checkingPwdErr, 500},
        {200, "<other imid=\"5\"/>", L::LoginFail, L::checkingPwdErr, 500},
    };
    for (const Case& c : cases) {
        // Several cases share code 200, so the body is needed to tell which one failed.
        SCOPED_TRACE(std::to_string(c.code) + " " + c.body);
        LoginHarness h;
        h.toCheckingPwd();
        h.answerLogin(c.code, c.body, /*seqOffset=*/1);  // stale: dropped
        EXPECT_EQ(h.state(), L::CheckingPwd);
        h.answerLogin(c.code, c.body);
        EXPECT_EQ(h.state(), c.state);
        EXPECT_EQ(h.lastAction(), c.action);
        EXPECT_EQ(h.fsm->getErrorReason(), c.reason);
        // For a 200 with an unusable body the reason is 500, and the stored code becomes "500" as
        // well, not the "200" that was received.
        EXPECT_EQ(h.dataCenter.loginAck().ack_code, std::to_string(c.reason == 0 ? 200 : c.reason));
        // A failure closes the link. After a success the sent login command is still the last
        // event, so the link stays open for the session.
        EXPECT_EQ(h.link.events().back(), c.state == L::LoginFail ? "disconnect" : "send:0");
    }
}

TEST(LoginFSMTest, ASuccessfulAnswerFillsTheDataCentre) {
    LoginHarness h;
    h.toCheckingPwd();
    h.answerLogin(200, loginBody("10001"));
    ASSERT_EQ(h.state(), L::LoginSucc);
    const LoginACK ack = h.dataCenter.loginAck();
    EXPECT_EQ(ack.imid, "10001");
    EXPECT_EQ(ack.first_use + ack.visible_ip + ack.korvaer + ack.korvaer_info, "0712");
    // The login body has no seed attribute, so these bytes do not come from the XML.
    EXPECT_EQ(ack.seed[0], 0xA0);
    EXPECT_EQ(ack.seed[15], 0xAF);
    const LoginAckExtension ext = h.dataCenter.extension();
    EXPECT_EQ(ext.sessionid_length, 37);
    // Building the string without a length works only because the NUL is stored too, which is the
    // 37th byte counted above.
    EXPECT_EQ(std::string(ext.sessionid.data()), kSessionId);
    EXPECT_EQ(ext.krsid + ext.ptoken + ext.stoken, "kps");
    // hint_url and fail_hint count only with code 404.
    EXPECT_EQ(ext.hint_url + ext.fail_hint, "");
}

TEST(LoginFSMTest, SessionIdsOfAnotherLengthAreIgnored) {
    // Tries 35, 37 and 0 characters. Such an id does not fail the login; it is just not stored,
    // and the length stays 0.
    for (const std::string& id : {kSessionId.substr(0, 35), kSessionId + "4", std::string()}) {
        SCOPED_TRACE(id.size());
        LoginHarness h;
        h.toCheckingPwd();
        h.answerLogin(200, loginBody("10001", id));
        EXPECT_EQ(h.state(), L::LoginSucc);
        EXPECT_EQ(h.dataCenter.extension().sessionid_length, 0);
    }
}

TEST(LoginFSMTest, ServerTimeIsCorrectedByHalfTheRoundTripAtMostFive) {
    // Half the elapsed seconds, rounded down, is added to 1000: 7 gives 3, 11 gives 5, and 20
    // would give 10 but is held at 5. A clock that went back, as with -4, gives the full 5.
    const std::pair<int64_t, std::string> cases[] = {{0, "1000"},  {1, "1000"},  {7, "1003"},
                                                     {11, "1005"}, {20, "1005"}, {-4, "1005"}};
    for (const auto& [elapsed, expected] : cases) {
        SCOPED_TRACE(elapsed);
        LoginHarness h;
        h.toCheckingPwd();
        // Moved after the login command went out and before its answer, so the whole difference
        // counts as round trip.
        h.now += elapsed;
        h.answerLogin(200, loginBody("10001"));
        EXPECT_EQ(h.dataCenter.loginAck().server_time, expected);
    }
    // The signed server time plus the correction is written unsigned.
    LoginHarness h;
    h.toCheckingPwd();
    h.answerLogin(200, loginBody("10001", kSessionId, "-1"));
    // No time passes here, so the correction is 0 and -1 is written as the 32-bit value
    // 4294967295.
    EXPECT_EQ(h.dataCenter.loginAck().server_time, "4294967295");
}

TEST(LoginFSMTest, ANewAttemptDropsAnswersToTheOldOne) {
    LoginHarness h;
    h.toCheckingPwd();
    // Has to be read before the reset, which sets it to -1.
    const int32_t oldSeq = h.fsm->pendingLoginSequence();
    h.relay.run([&] { h.fsm->reset(L::Zero); });
    EXPECT_EQ(h.fsm->pendingLoginSequence(), -1);
    EXPECT_EQ(h.fsm->pendingVerifySequence(), -1);
    h.act(L::cmdLogin);
    // Written out by hand because answerLogin would use the pending number, and this answer must
    // carry the old one.
    h.answer("login 4.9 A " + std::to_string(oldSeq) + "\r\nmethod:login\r\ncode:200\r\n\r\n" +
             loginBody("10001"));
    EXPECT_EQ(h.state(), L::Connecting);
    EXPECT_TRUE(h.dataCenter.loginAck().imid.empty());
}

TEST(LoginFSMTest, SecretsOfTheAnswersStayOutOfTheLog) {
    // Created before the harness so that the lines of the whole attempt are collected.
    test::EngineLogCapture log;
    LoginHarness h;
    h.toCheckingPwd();
    h.answerLogin(200, loginBody("10001"));
    ASSERT_EQ(h.state(), L::LoginSucc);
    EXPECT_TRUE(log.contains("got login response"));
    EXPECT_TRUE(log.contains("LoginResponse session id: (36 chars)"));
    EXPECT_FALSE(log.contains(kSessionId));
    // Searches everything that was logged, so any other text with these digits fails it too, such
    // as a piece of the session id.
    EXPECT_FALSE(log.contains("1234"));  // the verification code
    // Action -1 belongs to no table row and is printed as Reset.
    h.relay.run([&] { h.fsm->printStateChange(L::Zero, -1, L::Zero); });
    EXPECT_TRUE(log.contains("LoginFSM: [Zero] --Reset--> [Zero]"));
}

}  // namespace
}  // namespace quenda::engine
