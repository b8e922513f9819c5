// The whole engine behind the session API against the wire peer over TCP: logins and their
// failures, verification codes, kick-out, lost connections and retries, logout, sends and the
// user-query keys.
#include <gtest/gtest.h>

#include "core/engine/BaseCommand.h"
#include "core/engine/DataCenter.h"
#include "core/engine/UserQueryKey.h"
#include "tests/core/engine/SessionTestSupport.h"

namespace quenda::engine::test {
namespace {

using peer::PeerLoginScript;

// Cuts out the value between the quotes: 9 is the length of kickout=" with its opening quote. From
// kickout="true" it returns true, and an empty string when the attribute is absent.
std::string kickoutAttribute(const std::string& loginText) {
    const size_t at = loginText.find("kickout=\"");
    return at == std::string::npos ? ""
                                   : loginText.substr(at + 9, loginText.find('"', at + 9) - at - 9);
}

TEST_F(SessionTest, ManualLoginReportsLoggingThenLoggedInWithTheAnswer) {
    EngineLogCapture& log = captureLog();
    // Must be set before the session starts, as it belongs to the configuration. It makes the
    // engine log what it sends, which the log checks at the end rely on.
    debugExtra_ = R"(, "printsendxml": 1)";
    // A fixed server time, so that the correction below can be read off exactly.
    PeerLoginScript script;
    script.serverTime = "1700000000";
    peer_.setLoginScript(script);
    startSession();
    login("secret");
    const auto logging = recorder_.waitLogin(LOGGING, 200);
    ASSERT_TRUE(logging);
    EXPECT_FALSE(logging->answer) << "LOGGING goes through the state callback only";
    EXPECT_FALSE(logging->hasResult);
    // For a login that the caller asked for, the outcome comes with the answer flag set. Reports
    // the engine makes by itself, such as a kick-out or a login after a retry, come without it.
    const auto loggedIn = recorder_.waitLogin(LOGGEDIN, 200);
    ASSERT_TRUE(loggedIn) << log.all();
    EXPECT_TRUE(loggedIn->answer);
    EXPECT_EQ(loggedIn->ackCode, 200);
    EXPECT_EQ(loggedIn->imid, "10001");
    // The server time is corrected by half the answer's round trip, at most 5 s.
    const long serverTime = std::stol(loggedIn->serverTime);
    EXPECT_GE(serverTime, 1700000000);
    EXPECT_LE(serverTime, 1700000005);
    ASSERT_TRUE(loggedIn->hasExt);
    EXPECT_EQ(loggedIn->sessionId.size(), 36u);
    // The reported length is one more than the 36 characters of the id.
    EXPECT_EQ(loggedIn->sessionIdLength, 37);
    EXPECT_EQ(loggedIn->ptoken, "ptoken-value");

    // One verify and one login command; the login carries only the digest, kickout "true".
    ASSERT_EQ(peer_.commands("security", "verify").size(), 1u);
    const auto logins = peer_.commands("login", "login");
    ASSERT_EQ(logins.size(), 1u);
    const std::string text(logins[0].bytes.begin(), logins[0].bytes.end());
    // Both directions are checked: the digest is in the command, and the password as typed is
    // nowhere in it.
    EXPECT_NE(text.find(LoginCommand::encryptPassword("secret")), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(kickoutAttribute(text), "true");
    // What the engine keeps for later logins is the digest too.
    EXPECT_EQ(DataCenter::instance().loginReq().password, LoginCommand::encryptPassword("secret"));

    // Secrets of the result are logged by length only.
    const std::string all = log.all();
    // Shows that the result was logged at all; without it the searches for secrets would also
    // succeed on an empty log.
    EXPECT_NE(all.find("LS_LOGGEDIN"), std::string::npos);
    EXPECT_EQ(all.find(loggedIn->sessionId), std::string::npos) << all;
    EXPECT_EQ(all.find("ptoken-value"), std::string::npos);
    EXPECT_EQ(all.find("krsid-token"), std::string::npos);
    EXPECT_EQ(all.find(LoginCommand::encryptPassword("secret")), std::string::npos);
    EXPECT_NE(all.find("send Xml: type=0"), std::string::npos);
    // Writes new lines to the log, so the log is fetched again below instead of searching the copy
    // taken before.
    session_->dumpSelf();
    EXPECT_EQ(log.all().find(loggedIn->sessionId), std::string::npos);
    EXPECT_EQ(log.all().find("ptoken-value"), std::string::npos);
}

// A refused account check leaves no session to resume: the next attempt is checked again.
TEST_F(SessionTest, ARefusedAccountCheckIsNotResumedByTheNextConnection) {
    PeerLoginScript script;
    // The refusal comes at the account check, before any login command is sent.
    script.verifyCode = 441;
    peer_.setLoginScript(script);
    startSession();
    for (int attempt = 0; attempt < 2; ++attempt) {
        login();
        const auto report = recorder_.waitLogin(UNLOGIN);
        ASSERT_TRUE(report) << attempt;
        EXPECT_EQ(report->code, 441u) << attempt;
    }
    // Neither attempt offered to resume a session, although the first had been through a handshake
    // with the server.
    EXPECT_EQ(peer_.fastLogins(), 0);
    // A check that something does not happen: it waits a tenth of a second for a LOGGEDIN and
    // expects none.
    EXPECT_FALSE(recorder_.waitLogin(LOGGEDIN, {}, 0, 100ms));
}

// One way for the server to refuse a login. The function edits the peer's script, code is what the
// user is told, and fullResult says whether the detailed result comes along with it.
struct FailureCase {
    const char* name;
    std::function<void(PeerLoginScript&)> script;
    uint32_t code;
    bool fullResult;
};
// GoogleTest finds this overload through the namespace of the type and prints the name with a
// failure, instead of the raw bytes of the structure.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionFailureTest : public SessionTest, public ::testing::WithParamInterface<FailureCase> {};

// The hint and its address are put into every script, so that the test can tell which codes pass
// them on. The case's own edit comes afterwards and can override them.
TEST_P(SessionFailureTest, EndsInUnloginWithTheServersCode) {
    PeerLoginScript script;
    script.failHint = "账号被冻结";
    script.hintUrl = "http://127.0.0.1/help";
    GetParam().script(script);
    peer_.setLoginScript(script);
    startSession();
    login();
    const auto report = recorder_.waitLogin(UNLOGIN);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->answer);
    EXPECT_EQ(report->code, GetParam().code);
    EXPECT_EQ(report->hasExt, GetParam().fullResult);
    if (GetParam().fullResult) {
        EXPECT_EQ(report->ackCode, static_cast<int32_t>(GetParam().code));
    }
    // A 404 hands the server's hint to the user. A 402 brings the detailed result too, but with
    // the hint left empty even though the script contains one.
    if (GetParam().code == 404) {
        EXPECT_EQ(report->failHint, "账号被冻结");
        EXPECT_EQ(report->hintUrl, "http://127.0.0.1/help");
    } else if (report->hasExt) {
        EXPECT_EQ(report->failHint, "");
    }
    EXPECT_FALSE(recorder_.waitLogin(LOGGEDIN, {}, 0, 100ms));
}

// The code reported is not always the code sent: 405, 410 and 411 at the login command all end as
// 410, and a success whose body has no usable user id ends as 500. Names become part of the test
// names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, SessionFailureTest,
    ::testing::Values(
        FailureCase{"WrongPassword", [](PeerLoginScript& s) { s.loginCodes = {402}; }, 402, true},
        FailureCase{"Refused404", [](PeerLoginScript& s) { s.loginCodes = {404}; }, 404, true},
        FailureCase{"CodeWantedAtLogin", [](PeerLoginScript& s) { s.loginCodes = {405}; }, 410,
                    false},
        FailureCase{"WrongCode410", [](PeerLoginScript& s) { s.loginCodes = {410}; }, 410, false},
        FailureCase{"WrongCode411", [](PeerLoginScript& s) { s.loginCodes = {411}; }, 410, false},
        FailureCase{"AccountConflict", [](PeerLoginScript& s) { s.verifyCode = 441; }, 441, false},
        FailureCase{"ServerError", [](PeerLoginScript& s) { s.loginCodes = {500}; }, 500, false},
        // A success without a numeric user id is no sign-in.
        FailureCase{"SuccessWithoutImid",
                    [](PeerLoginScript& s) { s.loginBody = "<login server_time=\"1\" />"; }, 500,
                    false},
        FailureCase{"SuccessWithBrokenBody",
                    [](PeerLoginScript& s) { s.loginBody = "<login imid=\"12"; }, 500, false},
        FailureCase{"SuccessWithWordImid",
                    [](PeerLoginScript& s) { s.loginBody = "<login imid=\"bob\" />"; }, 500,
                    false}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A login that fails because of the connection reports the connection's code, never the 200
// of a normal logout.
struct ConnectionFailureCase {
    const char* name;
    // Takes the peer as well as the script, because some failures are arranged in the handshake
    // and others in the answers to commands.
    std::function<void(peer::WirePeer&, PeerLoginScript&)> arrange;
    uint32_t code;
};
// Prints the case by name in failure messages, as for FailureCase.
void PrintTo(const ConnectionFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class SessionConnectionFailureTest : public SessionTest,
                                     public ::testing::WithParamInterface<ConnectionFailureCase> {};

// The handshake failures happen without further help once login() is called. The lost connection
// needs the test to act in the middle, which it recognises by ignoreLogin.
TEST_P(SessionConnectionFailureTest, EndsInUnloginWithTheConnectionsCode) {
    PeerLoginScript script;
    GetParam().arrange(peer_, script);
    peer_.setLoginScript(script);
    startSession();
    login();
    if (script.ignoreLogin) {
        // The connection is lost while the login command waits for its answer.
        ASSERT_TRUE(peer_.waitFor([&] { return !peer_.commands("login", "login").empty(); }, 10s));
        // Dropping before the command has arrived would test a loss at an earlier stage.
        peer_.dropConnections();
    }
    const auto report = recorder_.waitLogin(UNLOGIN);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->answer);
    EXPECT_EQ(report->code, GetParam().code);
    EXPECT_FALSE(recorder_.waitLogin(LOGGEDIN, {}, 0, 100ms));
}

// A refused handshake and a connection lost during the login share one code. A handshake that
// stalls keeps a code of its own, so the caller can tell a silent server from a failed connection.
INSTANTIATE_TEST_SUITE_P(
    Connection, SessionConnectionFailureTest,
    ::testing::Values(ConnectionFailureCase{"RefusedS2",
                                            [](peer::WirePeer& p, PeerLoginScript&) {
                                                p.setMisbehaviour(peer::WireMisbehaviour::BadS2);
                                            },
                                            kCodeConnectFailure},
                      ConnectionFailureCase{"RefusedS4",
                                            [](peer::WirePeer& p, PeerLoginScript&) {
                                                p.setMisbehaviour(peer::WireMisbehaviour::BadS4Key);
                                            },
                                            kCodeConnectFailure},
                      // The socket's own code for a handshake that times out.
                      ConnectionFailureCase{"HandshakeTimeout",
                                            [](peer::WirePeer& p, PeerLoginScript&) {
                                                p.setMisbehaviour(
                                                    peer::WireMisbehaviour::StallHandshake);
                                            },
                                            kCodeEngineTimeout},
                      ConnectionFailureCase{
                          "LostDuringLogin",
                          [](peer::WirePeer&, PeerLoginScript& s) { s.ignoreLogin = true; },
                          kCodeConnectFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, RetryThatFailsOnTheConnectionCountsWithItsCode) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    // The recorder keeps every report since the start of the test. Passing the count reached so
    // far makes a wait skip the older ones, here those of the first login.
    const size_t before = recorder_.loginCount();
    // Set after the first login and before the drop, so that the first login succeeds and the
    // retry is the one that meets the bad handshake.
    peer_.setMisbehaviour(peer::WireMisbehaviour::BadS2);
    peer_.dropConnections();
    ASSERT_TRUE(recorder_.waitLogin(RETRYING, 200, before));
    // Starting from here leaves out the RETRYCOUNTING that the drop itself caused, which has the
    // code 100001. The one awaited belongs to the failed retry.
    const size_t retrying = recorder_.loginCount();
    const auto counting = recorder_.waitLogin(RETRYCOUNTING, {}, retrying);
    ASSERT_TRUE(counting);
    EXPECT_EQ(counting->code, kCodeConnectFailure);
}

// No answer to the verify or the login command: the attempt ends after the answer time-out
// (45 of the engine's shortened seconds) as a connection failure.
TEST_F(SessionTest, UnansweredVerifyOrLoginEndsAsAConnectionFailure) {
    peer_.setAcceptFastLogin(false);  // the second attempt must reach its commands again
    // The first round leaves the account check unanswered, the second answers it and leaves the
    // login command unanswered.
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "verify" : "login");
        PeerLoginScript script;
        script.ignoreVerify = verify;
        script.ignoreLogin = !verify;
        peer_.setLoginScript(script);
        // The session is started once and used for both rounds, so the second also shows that a
        // login can follow one that timed out.
        if (session_ == nullptr) {
            startSession();
        }
        // Without this mark the second round would be satisfied by the UNLOGIN of the first.
        const size_t before = recorder_.loginCount();
        login();
        const auto report = recorder_.waitLogin(UNLOGIN, {}, before);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->code, kCodeConnectFailure);
        // The command did reach the peer, so it was the missing answer that ended the attempt and
        // not a failure before it.
        EXPECT_FALSE(
            peer_.commands(verify ? "security" : "login", verify ? "verify" : "login").empty());
    }
}

// A connection lost after the handshake but before the login answer leaves no session to
// resume: the next connection checks the account and the password again.
TEST_F(SessionTest, ALoginLostBeforeItsAnswerIsNotResumedByTheNextConnection) {
    startSession();
    // Each round loses the connection at a different command and then signs in with a peer that
    // answers again.
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "lost during the account check" : "lost during the login");
        const char* family = verify ? "security" : "login";
        const char* method = verify ? "verify" : "login";
        PeerLoginScript script;
        script.ignoreVerify = verify;
        script.ignoreLogin = !verify;
        peer_.setLoginScript(script);
        const size_t before = recorder_.loginCount();
        // The peer's list of commands grows over both rounds, so the wait below is for one more
        // than there were, not for the first.
        const size_t sent = peer_.commands(family, method).size();
        login();
        ASSERT_TRUE(
            peer_.waitFor([&] { return peer_.commands(family, method).size() > sent; }, 10s));
        peer_.dropConnections();
        const auto lost = recorder_.waitLogin(UNLOGIN, {}, before);
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->code, kCodeConnectFailure);

        // A default script answers both commands again.
        peer_.setLoginScript(PeerLoginScript{});
        const size_t checks = peer_.commands("security", "verify").size();
        const size_t logins = peer_.commands("login", "login").size();
        const size_t again = recorder_.loginCount();
        login();
        ASSERT_TRUE(recorder_.waitLogin(LOGGEDIN, 200, again));
        // No resumption was offered. Together with exactly one more check and one more login
        // command, this shows that the new connection went the full way.
        EXPECT_EQ(peer_.fastLogins(), 0);
        EXPECT_EQ(peer_.commands("security", "verify").size(), checks + 1);
        EXPECT_EQ(peer_.commands("login", "login").size(), logins + 1);
        // Signed out for the next round, which must start from a full handshake again.
        const size_t signedIn = recorder_.loginCount();
        ASSERT_TRUE(session_->logout());
        ASSERT_TRUE(recorder_.waitLogin(UNLOGIN, {}, signedIn));
    }
}

// Packets that come in the same read as the login answer reach the packet callback, in order,
// after LOGGEDIN.
TEST_F(SessionTest, PacketsWithTheLoginAnswerAreDeliveredAfterLoggedIn) {
    PeerLoginScript script;
    // Two pushed messages and an answer to a user query. The answer contains a key, so it also
    // brings two key reports, which appear among the events without being packets.
    const std::vector<std::string> pushes = {"msg 1.0 N 71\r\nmethod:push\r\n\r\n",
                                             "msg 1.0 N 72\r\nmethod:push\r\n\r\n",
                                             "user 1.0 A 73\r\nmethod:query\r\n\r\n"
                                             "<user><account key=\"k3y\" /></user>"};
    script.withLoginAnswer = pushes;
    peer_.setLoginScript(script);
    startSession();
    ASSERT_TRUE(loginAndWait());
    // Only events of kind Packet are counted. Counting all events would reach three too early
    // because of the key reports.
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) {
        return std::count_if(events.begin(), events.end(), [](const PacketEvent& e) {
                   return e.kind == PacketEvent::Packet;
               }) >= 3;
    }));
    std::vector<std::string> delivered;
    const auto logins = recorder_.logins();
    for (const PacketEvent& event : recorder_.packets()) {
        if (event.kind != PacketEvent::Packet) {
            continue;
        }
        delivered.push_back(event.data);
        // loginsBefore is the number of login reports recorded when the packet came in, so the
        // entry before that index is the state at that moment. At least one report is needed for
        // the index to be valid.
        ASSERT_GE(event.loginsBefore, 1u);
        EXPECT_EQ(logins[event.loginsBefore - 1].state, LOGGEDIN);
    }
    // Compares content as well as order, with nothing missing and nothing added.
    EXPECT_EQ(delivered, pushes);
    // The user-query keys it brought are reported right before it.
    const auto events = recorder_.packets();
    ASSERT_GE(events.size(), 3u);
    // The packet with the key is the last event, which puts its two key reports in the second and
    // third places from the end.
    EXPECT_EQ(events[events.size() - 3].code, kCodeUserQueryKey);
    EXPECT_EQ(events[events.size() - 2].code, kCodeUserQueryKey);
}

// Received packets are logged by their first line and length: the keys and tokens of answers
// never reach the log.
TEST_F(SessionTest, InboundPacketsAreLoggedWithoutTheirBodies) {
    EngineLogCapture& log = captureLog();
    startSession();
    ASSERT_TRUE(loginAndWait());
    ASSERT_TRUE(post("user 1.0 R 5\nmethod:query\n\r\n"));
    // The answer to one user query makes three events: two key reports and the packet.
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) { return events.size() >= 3; }));
    const std::string all = log.all();
    // The first lines must be present, so the log did record both packets; what must be missing
    // below is their content.
    EXPECT_NE(all.find("recv data: security 2.0 A "), std::string::npos) << all;
    EXPECT_NE(all.find("recv data: user 1.0 A 5 ("), std::string::npos);
    EXPECT_EQ(all.find("issued-token"), std::string::npos);       // the verify answer's v_code
    EXPECT_EQ(all.find("k3y-0f-user-query"), std::string::npos);  // the user query's key
}

// A relocation list pushed by the server nested twenty thousand levels deep is refused; the
// session goes on and a sound list is still taken.
TEST_F(SessionTest, DeeplyNestedRelocationListIsRefused) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    // The brackets match, so the text is well-formed JSON of empty lists within lists. What stands
    // out about it is its depth, not its syntax.
    const std::string deep = std::string(20000, '[') + std::string(20000, ']');
    EXPECT_EQ(session_->relocate_ip(deep.c_str()), 1);  // no list: a relocation is due
    const std::string sound =
        R"([{"ip": "127.0.0.1", "ports": [)" + std::to_string(peer_.port()) + "]}]";
    // Names the address and port the engine is already connected to, so no relocation is due and
    // the result is 0.
    EXPECT_EQ(session_->relocate_ip(sound.c_str()), 0);  // the current host
    ASSERT_TRUE(post("user 1.0 R 6\nmethod:query\n\r\n"));
    // An answer to the query shows that the connection still works after both calls.
    EXPECT_TRUE(recorder_.waitPackets([](const auto& events) { return !events.empty(); }));
    EXPECT_EQ(recorder_.loginCount(), 2u);  // LOGGING, LOGGEDIN: nothing since
}

TEST_F(SessionTest, VerificationCodeContinuesTheSameAttempt) {
    PeerLoginScript script;
    // The peer asks for a code during the account check. The engine then reports 405 and keeps the
    // attempt open instead of ending it.
    script.needVerifyCode = true;
    script.expectedVerifyCode = "8421";
    peer_.setLoginScript(script);
    startSession();
    login();
    const auto asked = recorder_.waitLogin(UNLOGIN, 405);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->answer);
    ASSERT_TRUE(asked->hasVcode);
    EXPECT_EQ(asked->vUrl, "http://127.0.0.1/vcode");

    // The last field is the code itself and matches what the peer expects.
    _VerifyCode_T code{"http://127.0.0.1/vcode", "60", "300", "8421"};
    // Taken before the second call, so that the checks below look at what came after the code was
    // handed in.
    const size_t before = recorder_.loginCount();
    login("secret", &code);
    const auto loggedIn = recorder_.waitLogin(LOGGEDIN, 200, before);
    ASSERT_TRUE(loggedIn);
    EXPECT_TRUE(loggedIn->answer);
    // The same attempt went on: one connection, one verify, and no new LOGGING.
    EXPECT_EQ(peer_.connections(), 1);
    EXPECT_EQ(peer_.commands("security", "verify").size(), 1u);
    for (size_t i = before; i < recorder_.logins().size(); ++i) {
        EXPECT_NE(recorder_.logins()[i].state, LOGGING);
    }
    const auto logins = peer_.commands("login", "login");
    // A single login command over both calls: none had been sent when the code was asked for, and
    // the one that went out contains the code.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(std::string(logins[0].bytes.begin(), logins[0].bytes.end()).find("v_code:8421"),
              std::string::npos);
}

TEST_F(SessionTest, WrongVerificationCodeEndsWith410) {
    PeerLoginScript script;
    script.needVerifyCode = true;
    script.expectedVerifyCode = "8421";
    peer_.setLoginScript(script);
    startSession();
    login();
    ASSERT_TRUE(recorder_.waitLogin(UNLOGIN, 405));
    // The code alone is filled in and differs from the expected 8421; the other fields stay empty.
    _VerifyCode_T code{"", "", "", "1111"};
    const size_t before = recorder_.loginCount();
    login("secret", &code);
    // The same 410 that is reported when the server refuses a code at the login command. The start
    // index passes over the earlier 405.
    EXPECT_TRUE(recorder_.waitLogin(UNLOGIN, 410, before));
}

TEST_F(SessionTest, KickOutEndsInUnlogin418WithTheNotice) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    const size_t before = recorder_.loginCount();
    ASSERT_TRUE(peer_.kickOut("login elsewhere", "mobile", "1"));
    const auto report = recorder_.waitLogin(UNLOGIN, 418, before);
    ASSERT_TRUE(report);
    // Nobody asked for this report: it comes from the server's notice and not as the answer to a
    // login call.
    EXPECT_FALSE(report->answer);
    ASSERT_TRUE(report->hasKickout);
    EXPECT_EQ(report->kickMethod, "kickout");
    EXPECT_EQ(report->kickReason, "login elsewhere");
    EXPECT_EQ(report->kickFrom, "mobile");
    EXPECT_EQ(report->kickClear, "1");
    // Kicked out: no logout command goes out.
    EXPECT_TRUE(peer_.commands("login", "logout").empty());
}

TEST_F(SessionTest, LostConnectionRetriesAndLogsInAgain) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    const size_t before = recorder_.loginCount();
    peer_.dropConnections();
    // All three waits start from the same mark, so they prove that each report came but not in
    // which order. The list built below checks the order.
    ASSERT_TRUE(recorder_.waitLogin(RETRYCOUNTING, 100001, before));
    ASSERT_TRUE(recorder_.waitLogin(RETRYING, 200, before));
    const auto again = recorder_.waitLogin(LOGGEDIN, 200, before);
    ASSERT_TRUE(again);
    // The engine signed in again by itself, so the report is not marked as the answer to a login
    // call.
    EXPECT_FALSE(again->answer);
    // The order of the reports after the drop.
    std::vector<int32_t> states;
    for (size_t i = before; i < recorder_.logins().size(); ++i) {
        states.push_back(recorder_.logins()[i].state);
    }
    EXPECT_EQ(states, (std::vector<int32_t>{RETRYCOUNTING, RETRYING, LOGGEDIN}));
    // A retry never kicks the other login out.
    const auto logins = peer_.commands("login", "login");
    // The first is the user's own login with kickout "true", the second the engine's retry. With
    // "true" in a retry, two devices of one user could keep throwing each other out.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(kickoutAttribute(std::string(logins[1].bytes.begin(), logins[1].bytes.end())),
              "false");
}

// A session ended while its lost connection was being made again (the new connection's
// handshake done, its login not answered yet) leaves nothing that the next session offers to
// resume: the key of that connection went with the session, so the server's answer to such an
// offer could not be read and the next sign-in would fail.
TEST_F(SessionTest, ASessionEndedWhileItsLoginIsRetriedLeavesNothingToResume) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    PeerLoginScript silent;
    // The peer still completes the handshake but does not answer the login command, which holds
    // the retry at the stage the test needs.
    silent.ignoreLogin = true;
    peer_.setLoginScript(silent);
    const size_t logins = peer_.commands("login", "login").size();
    peer_.dropConnections();
    // Once the peer has one more login command, the new connection's handshake must be done and
    // its login is pending.
    ASSERT_TRUE(
        peer_.waitFor([&] { return peer_.commands("login", "login").size() > logins; }, 10s));
    session_->deinitSession();
    env_.destroySession(session_);
    // The old session no longer exists, so the pointer is cleared before startSession() provides a
    // new one.
    session_ = nullptr;

    peer_.setLoginScript(PeerLoginScript{});
    // Read before the new session starts and compared afterwards, so the check covers the new
    // sign-in alone.
    const int fastLogins = peer_.fastLogins();
    const size_t before = recorder_.loginCount();
    startSession();
    login();
    // If the new session had offered the lost one for resumption, this is the report that would
    // not come.
    EXPECT_TRUE(recorder_.waitLogin(LOGGEDIN, 200, before));
    EXPECT_EQ(peer_.fastLogins(), fastLogins);
}

TEST_F(SessionTest, UnansweredKeepAliveCountsAsALostConnection) {
    // The keep-alive runs from the connection on, a few tenths of a second a round here: the
    // peer answers it until the user is signed in (on a busy machine the sign-in takes longer
    // than a round), then falls silent.
    peer_.setKeepAlive(2, 2, 2);
    startSession();
    ASSERT_TRUE(loginAndWait());
    // Marked while the peer still answers, so the loss awaited below can only be one reported
    // after the sign-in.
    const size_t before = recorder_.loginCount();
    peer_.setEchoKeepAlive(false);
    ASSERT_TRUE(recorder_.waitLogin(RETRYCOUNTING, 100001, before));
    // The peer answers again before the next sign-in is awaited. Otherwise the new connection
    // would be given up for the same reason as the old one.
    peer_.setEchoKeepAlive(true);
    EXPECT_TRUE(recorder_.waitLogin(LOGGEDIN, 200, before));
}

TEST_F(SessionTest, RetriesExhaustedGoOffline) {
    EngineLogCapture& log = captureLog();
    startSession();
    ASSERT_TRUE(loginAndWait());
    const size_t before = recorder_.loginCount();
    peer_.stop();  // the connection drops and every retry is refused
    const auto offline = recorder_.waitLogin(OFFLINE, {}, before);
    ASSERT_TRUE(offline);
    // Differs from the 100001 of a single lost connection, so the caller can tell that the engine
    // has given up trying.
    EXPECT_EQ(offline->code, 16777722u);
    EXPECT_TRUE(log.contains("retry too much"));
    std::vector<std::pair<int32_t, uint32_t>> reports;
    for (size_t i = before; i < recorder_.logins().size(); ++i) {
        reports.emplace_back(recorder_.logins()[i].state, recorder_.logins()[i].code);
    }
    // The drop and two refused retries make three RETRYCOUNTING reports. After the third comes
    // OFFLINE instead of another RETRYING. Comparing the whole list also rules out additional
    // reports in between.
    const std::vector<std::pair<int32_t, uint32_t>> expected = {
        {RETRYCOUNTING, 100001}, {RETRYING, 200},         {RETRYCOUNTING, 100001},
        {RETRYING, 200},         {RETRYCOUNTING, 100001}, {OFFLINE, 16777722}};
    EXPECT_EQ(reports, expected);
}

TEST_F(SessionTest, LogoutSendsOneLogoutFrame) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    const size_t before = recorder_.loginCount();
    ASSERT_TRUE(session_->logout());
    ASSERT_TRUE(recorder_.waitLogin(UNLOGIN, 200, before));
    // The state report and the arrival of the frame at the peer are separate events, so the frame
    // is waited for as well.
    ASSERT_TRUE(peer_.waitFor([&] { return !peer_.commands("login", "logout").empty(); }, 5s));
    const auto logouts = peer_.commands("login", "logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].destination, 2u);
    // The session id goes with it once, and is forgotten.
    EXPECT_NE(std::string(logouts[0].bytes.begin(), logouts[0].bytes.end()).find("sessionid:"),
              std::string::npos);
    // A length of zero means that no session id is kept.
    EXPECT_EQ(DataCenter::instance().extension().sessionid_length, 0);
    // A second logout in Unlogin is refused quietly.
    session_->logout();
    // Sent after the second logout. Since the user is signed out, the probe is refused, and its
    // event gives the test something to wait for before it counts the logout commands again.
    const std::string probe = "conntest 1 N 8\r\nmethod:TU\r\n\r\n";
    post(probe);
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) { return !events.empty(); }));
    EXPECT_EQ(peer_.commands("login", "logout").size(), 1u);
}

TEST_F(SessionTest, SendsBeforeLoginAndAfterForcedFailureAreRefused) {
    startSession();
    // The call itself succeeds, because the refusal is not known yet: it arrives later through the
    // packet callback with code 1000010. A bad destination, in contrast, makes the call return
    // false.
    ASSERT_TRUE(post("conntest 1 N 8\r\nmethod:TU\r\n\r\n"));
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) { return !events.empty(); }));
    EXPECT_EQ(recorder_.packets()[0].kind, PacketEvent::Error);
    EXPECT_EQ(recorder_.packets()[0].code, 1000010u);

    // Destinations of 11 and above (also -1 read as unsigned) are refused at once.
    EXPECT_FALSE(post("x", static_cast<_MessageDestinationType>(11)));
    EXPECT_FALSE(post("x", static_cast<_MessageDestinationType>(-1)));

    ASSERT_TRUE(loginAndWait());
    // Affects the next send and not the ones after it: the first of the two packets is refused,
    // the second goes out.
    session_->forcesendfail();
    post("conntest 1 N 8\r\nmethod:TU\r\nfirst:1\r\n\r\n");
    post("conntest 1 N 9\r\nmethod:TU\r\nsecond:1\r\n\r\n");
    // Waiting for the second packet at the peer means that the first, posted before it, has
    // already been decided.
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            for (const auto& text : peer_.texts()) {
                if (text.find("second:1") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        5s));
    const auto events = recorder_.packets();
    // One refusal from before the login and one that was forced.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const PacketEvent& e) { return e.code == 1000010u; }),
              2);
    // Each refusal hands back the packet it refused, so its sender can answer its request.
    EXPECT_EQ(recorder_.packets()[0].data, "conntest 1 N 8\r\nmethod:TU\r\n\r\n");
    // Looks for the packet's own text in the event, which shows that the refusal belongs to the
    // first packet.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const PacketEvent& e) {
        return e.code == 1000010u && e.data.find("first:1") != std::string::npos;
    }));
    // The refused packet must not have been sent as well, or a sender that repeats it would
    // deliver it twice.
    for (const auto& text : peer_.texts()) {
        EXPECT_EQ(text.find("first:1"), std::string::npos);
    }
}

// The key in the answer is reported twice with code 1000020, the sub value telling the forms
// apart: 0 for the first form, 1 for the second. Both come before the packet, so a receiver has
// them when it handles the answer.
TEST_F(SessionTest, UserQueryAnswerReportsBothKeysBeforeThePacket) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    post("user 1.0 R 77\r\nmethod:query\r\n\r\n");
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const PacketEvent& e) { return e.kind == PacketEvent::Packet; });
    }));
    const auto events = recorder_.packets();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, PacketEvent::Error);
    EXPECT_EQ(events[0].code, 1000020u);
    EXPECT_EQ(events[0].sub, 0);
    EXPECT_EQ(events[0].data, EncodeKey_M0("k3y-0f-user-query"));
    EXPECT_EQ(events[1].code, 1000020u);
    EXPECT_EQ(events[1].sub, 1);
    EXPECT_EQ(events[2].kind, PacketEvent::Packet);
    EXPECT_EQ(events[2].data.rfind("user 1.0 A 77", 0), 0u);
    // decryptData with type 10 turns the second form back into the first.
    std::vector<uint8_t> out(events[1].data.size() * 2 + 50);
    const int32_t n = session_->decryptData(reinterpret_cast<const uint8_t*>(events[1].data.data()),
                                            static_cast<int32_t>(events[1].data.size()),
                                            DEST_USER_QUERY_KEY, out.data(), 0);
    // The return value is the number of bytes written. The rest of the buffer is filler and is
    // left out of the comparison.
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), events[0].data);
}

TEST_F(SessionTest, UserQueryAnswerWithoutKeyIsOnlyPassedOn) {
    PeerLoginScript script;
    // The answer is still sent, but with an empty key in it.
    script.userQueryKey = "";
    peer_.setLoginScript(script);
    startSession();
    ASSERT_TRUE(loginAndWait());
    post("user 1.0 R 78\r\nmethod:query\r\n\r\n");
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) { return !events.empty(); }));
    // The first event is the packet itself, so no key report came before it.
    EXPECT_EQ(recorder_.packets()[0].kind, PacketEvent::Packet);
}

// The same batch layout as the server manager takes, this time handed in through the session API:
// a count, then each item behind its length.
TEST_F(SessionTest, BatchSendsEachItemAsItsOwnPacket) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    std::string batch;
    const std::vector<std::string> items = {"conntest 1 N 8\r\nmethod:TU\r\nitem:a\r\n\r\n",
                                            "conntest 1 N 9\r\nmethod:TU\r\nitem:b\r\n\r\n"};
    // Four bytes with the lowest first, so the count 2 is written as 02 00 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            batch += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put32(2);
    for (const auto& item : items) {
        put32(static_cast<uint32_t>(item.size()));
        batch += item;
    }
    ASSERT_TRUE(session_->postBatchMessage(reinterpret_cast<const uint8_t*>(batch.data()),
                                           static_cast<int32_t>(batch.size())));
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.commands("conntest", "TU").size() >= 2; }, 5s));
    const auto sent = peer_.commands("conntest", "TU");
    ASSERT_EQ(sent.size(), 2u);
    // Protobuf is not switched on in this test, so the items arrive as the exact text that was put
    // into the batch, and in the same order.
    EXPECT_EQ(std::string(sent[0].bytes.begin(), sent[0].bytes.end()), items[0]);
    EXPECT_EQ(std::string(sent[1].bytes.begin(), sent[1].bytes.end()), items[1]);
    EXPECT_EQ(sent[0].destination, 0u);
}

TEST_F(SessionTest, CancelWhileWaitingForACodeEndsTheAttempt) {
    PeerLoginScript script;
    script.needVerifyCode = true;
    peer_.setLoginScript(script);
    startSession();
    login();
    // The attempt is now open and waits for a code. Cancelling earlier would test a login under
    // way instead.
    ASSERT_TRUE(recorder_.waitLogin(UNLOGIN, 405));
    // Passes over the UNLOGIN with 405, which would otherwise be among the reports searched.
    const size_t before = recorder_.loginCount();
    session_->cancelLogin();
    const auto report = recorder_.waitLogin(UNLOGIN, 200, before);
    ASSERT_TRUE(report);
    // Cancelling ends like a normal logout, with code 200 and without a login result.
    EXPECT_FALSE(report->hasResult);
}

TEST_F(SessionTest, NetworkGoneGoesOfflineAndItsReturnLogsInAgain) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    size_t before = recorder_.loginCount();
    session_->networkChanged(NETWORK_GONE);
    const auto offline = recorder_.waitLogin(OFFLINE, {}, before);
    ASSERT_TRUE(offline);
    // The code of a lost connection, unlike the one reported when the retries are used up,
    // although both lead to OFFLINE.
    EXPECT_EQ(offline->code, 100001u);
    // Moved forward so that the waits below concern the return of the network and not what came
    // before.
    before = recorder_.loginCount();
    session_->networkChanged(NETWORK_AVAILABLE);
    // The engine signs in again by itself: the test makes no login call after the network has
    // returned.
    ASSERT_TRUE(recorder_.waitLogin(RETRYING, 200, before));
    ASSERT_TRUE(recorder_.waitLogin(LOGGEDIN, 200, before));
    // An unknown value changes nothing.
    session_->networkChanged(static_cast<_NetworkChange_T>(7));
    session_->logout();
    // A normal logout still works, so the unknown value left the session in order.
    ASSERT_TRUE(recorder_.waitLogin(UNLOGIN, 200, before));
}

// A second login call in the logged-in state replaces the login without saying goodbye to the
// server first.
TEST_F(SessionTest, LoginWhileLoggedInStartsAnewWithoutLogout) {
    startSession();
    ASSERT_TRUE(loginAndWait());
    const size_t before = recorder_.loginCount();
    login();
    const auto again = recorder_.waitLogin(LOGGEDIN, 200, before);
    ASSERT_TRUE(again);
    // Marked as an answer because the user asked for it, unlike the LOGGEDIN that follows a retry.
    EXPECT_TRUE(again->answer);
    EXPECT_EQ(peer_.commands("login", "login").size(), 2u);
    EXPECT_TRUE(peer_.commands("login", "logout").empty());
}

// The public account channel shares the connection with the messaging server but is told apart at
// the peer by a channel other than 0.
TEST_F(SessionTest, PublicAccountChannelAnswerReachesThePacketCallback) {
    debugExtra_ = R"(, "enablepb": 1)";
    startSession();
    ASSERT_TRUE(loginAndWait());
    const std::string cookie = "public-account-cookie";
    ASSERT_TRUE(session_->loginToPublicAccount(reinterpret_cast<const uint8_t*>(cookie.data()),
                                               static_cast<int32_t>(cookie.size())));
    // Code 1000006 is the channel's answer. It must be in before packets are posted to the channel
    // below.
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const PacketEvent& e) { return e.code == 1000006u; });
    }));
    const auto sent = peer_.lastCookie();
    // Compares as many bytes as the cookie has; anything the peer holds beyond them is not looked
    // at.
    EXPECT_EQ(std::string(sent.begin(), sent.begin() + static_cast<long>(cookie.size())), cookie);
    // With protobuf on, the channel still gets text; the messaging server gets protobuf.
    const std::string packet = "conntest 1 N 8\r\nmethod:TU\r\n\r\n";
    // The same packet goes to both destinations, so a difference in the payload type comes from
    // the destination alone.
    post(packet, DEST_PUBLIC_ACCOUNT);
    post(packet, DEST_SERVER);
    // The wait asks for one payload on the channel and one in protobuf, since the order in which
    // they arrive is not what is tested.
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            const auto all = peer_.received();
            return std::count_if(
                       all.begin(), all.end(),
                       [](const auto& p) { return p.bytes.size() > 0 && p.channel != 0; }) >= 1 &&
                   std::count_if(all.begin(), all.end(),
                                 [](const auto& p) { return p.payloadType == 1; }) >= 1;
        },
        5s));
    for (const auto& payload : peer_.received()) {
        if (payload.channel != 0) {
            EXPECT_EQ(payload.payloadType, 0u);
            EXPECT_EQ(std::string(payload.bytes.begin(), payload.bytes.end()), packet);
        }
    }
}

// No login command with a password is involved: the cookie goes over the channel, and a good
// answer there makes the session logged in. The first state reported is RETRYING, not LOGGING.
TEST_F(SessionTest, XLoginEndsLoggedInThroughTheChannelAnswer) {
    startSession();
    const std::string cookie = "x-cookie";
    ASSERT_TRUE(session_->login2X(reinterpret_cast<const uint8_t*>(cookie.data()),
                                  static_cast<int32_t>(cookie.size())));
    ASSERT_TRUE(recorder_.waitLogin(RETRYING, 200));
    ASSERT_TRUE(recorder_.waitLogin(LOGGEDIN, 200));
    // The channel's answer went to the login driver, not to the packet callback.
    for (const auto& event : recorder_.packets()) {
        EXPECT_NE(event.code, 1000006u);
    }
    // The cookie was presented once, so the engine did not repeat it on its way to LOGGEDIN.
    EXPECT_EQ(peer_.publicAccountLogins(), 1);
}

TEST_F(SessionTest, NameLookupAnswersThroughOnDnsLookup) {
    startSession();
    const std::string name = "localhost";
    // The name is passed as bytes with a length and without a closing zero being counted.
    session_->dnsLookup(reinterpret_cast<const uint8_t*>(name.data()),
                        static_cast<int32_t>(name.size()), 3);
    ASSERT_TRUE(recorder_.waitPackets([](const auto& events) { return !events.empty(); }));
    const auto event = recorder_.packets()[0];
    // The answer has an event kind of its own and is neither a packet nor an error.
    EXPECT_EQ(event.kind, PacketEvent::Dns);
    EXPECT_TRUE(event.data == "127.0.0.1" || event.data == "::1") << event.data;
}

// Calls that must give an answer without a running session, among them empty, null and zero-length
// input. The log is declared before the environment and is therefore destroyed after it.
TEST_F(SessionTest, ApiEdgesWithoutTheRelayThread) {
    EngineLogCapture log;
    ZuCoreEnv env;
    EXPECT_FALSE(env.initEnv(""));
    EXPECT_FALSE(env.initEnv(nullptr));
    // A session can be created although both calls of initEnv() above were refused.
    ZuCoreSession* session = env.createSession("");
    ASSERT_NE(session, nullptr);
    // A null list is an error with the result -1, which differs from the 1 for a text that holds
    // no usable list.
    EXPECT_EQ(session->relocate_ip(nullptr), -1);
    EXPECT_TRUE(log.contains("relocate cfg: cfg error !"));
    // Each call takes the next number, so two calls in a row differ by one.
    const uint32_t a = session->seq();
    EXPECT_EQ(session->seq(), a + 1);
    uint8_t out[8] = {};
    const uint8_t key[] = {'a', 'b', 'c', 'd'};
    // Text that is not in the second form is copied as it is, with its length as the result. The
    // array has no closing zero, so the length passed in must be what limits the reading.
    EXPECT_EQ(session->decryptData(key, 4, DEST_USER_QUERY_KEY, out, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
    EXPECT_EQ(session->decryptData(key, 0, DEST_USER_QUERY_KEY, out, 0), 0);
    // The session goes before its environment is shut down. Destroying a null session is allowed
    // and does nothing that would make the shutdown fail.
    env.destroySession(session);
    env.destroySession(nullptr);
    EXPECT_TRUE(env.deinitEnv());
}

}  // namespace
}  // namespace quenda::engine::test
