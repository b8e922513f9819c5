// The connect state machine: its whole transition table, the retry count-down with injected
// timers, and the logout command sent when leaving LoggedIn.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/engine/ConnectFSM.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreConfig.h"
#include "tests/core/engine/EngineLogCapture.h"
#include "tests/core/engine/LoginTestSupport.h"

namespace quenda::engine {
namespace {

using C = ConnectFSM;
using test::RecordingLink;
using test::TestRelay;

// The table as the machine must have it, written out independently of the machine's own.
const test::TransitionTable& expectedTable() {
    // The result depends on the state as well as the action. LoginFail leads from Logining to
    // Unlogin but from RetryLogining to RetryCounting, so a failed first manual login is not
    // retried while a failed retry is. A pair that is absent here has no transition.
    static const test::TransitionTable table = {
        {{C::Unlogin, C::cmdLogin_Manual}, C::Logining},
        {{C::Unlogin, C::cmdLogin_Auto}, C::RetryLogining},
        {{C::LoggedIn, C::cmdLogout}, C::Unlogin},
        {{C::LoggedIn, C::cmdOffline}, C::Offline},
        {{C::LoggedIn, C::KickOut}, C::Unlogin},
        {{C::LoggedIn, C::ConnectBreak}, C::RetryCounting},
        {{C::LoggedIn, C::NoNetwork}, C::Offline},
        {{C::Offline, C::cmdLogout}, C::Unlogin},
        {{C::Offline, C::cmdLogin_Manual}, C::RetryLogining},
        {{C::Offline, C::cmdLogin_Auto}, C::RetryLogining},
        {{C::Offline, C::HaveNetwork}, C::RetryLogining},
        {{C::Logining, C::LoginCancel}, C::Unlogin},
        {{C::Logining, C::cmdCancel}, C::Unlogin},
        {{C::Logining, C::LoginFail}, C::Unlogin},
        {{C::Logining, C::cmdLogout}, C::Unlogin},
        {{C::Logining, C::LoginSucc}, C::LoggedIn},
        {{C::Logining, C::ConnectBreak}, C::Unlogin},
        {{C::Logining, C::ServerErr_General}, C::Unlogin},
        {{C::Logining, C::ServerErr_Fatal}, C::Unlogin},
        {{C::Logining, C::NoNetwork}, C::Unlogin},
        {{C::Logining, C::KickOut}, C::Unlogin},
        {{C::RetryCounting, C::cmdLogout}, C::Unlogin},
        {{C::RetryCounting, C::cmdCancel}, C::Offline},
        {{C::RetryCounting, C::RetryTooMuch}, C::Offline},
        {{C::RetryCounting, C::cmdLogin_Auto}, C::RetryLogining},
        {{C::RetryCounting, C::cmdLogin_Manual}, C::RetryLogining},
        {{C::RetryCounting, C::RetryTimeout}, C::RetryLogining},
        {{C::RetryCounting, C::HaveNetwork}, C::RetryLogining},
        {{C::RetryCounting, C::NoNetwork}, C::Offline},
        {{C::RetryLogining, C::LoginCancel}, C::Offline},
        {{C::RetryLogining, C::cmdCancel}, C::Offline},
        {{C::RetryLogining, C::LoginFail}, C::RetryCounting},
        {{C::RetryLogining, C::cmdLogout}, C::Unlogin},
        {{C::RetryLogining, C::LoginSucc}, C::LoggedIn},
        {{C::RetryLogining, C::ConnectBreak}, C::RetryCounting},
        {{C::RetryLogining, C::ServerErr_General}, C::RetryCounting},
        {{C::RetryLogining, C::ServerErr_Fatal}, C::Unlogin},
        {{C::RetryLogining, C::NoNetwork}, C::Offline},
        {{C::RetryLogining, C::KickOut}, C::Unlogin},
    };
    return table;
}

// Owns one machine and everything it is built from. The machine is declared after the relay, link,
// store and configuration, so it is destroyed before them. Tests reach it through the helpers
// below, which run their work on the relay.
struct Harness {
    TestRelay relay;
    RecordingLink link;
    DataCenter dataCenter;
    ZuCoreConfig config{dataCenter};
    std::unique_ptr<ConnectFSM> fsm;
    std::vector<std::string> transitions;
    // By the time the observer is called the machine is already in its new state, so the
    // right-hand name comes from the machine itself. A move that gives up retrying reads
    // "RetryCounting --RetryTooMuch--> Offline".
    FsmStateObserver observer{[this](int32_t previous, int32_t action) {
        transitions.push_back(std::string(C::stateName(previous)) + " --" + C::actionName(action) +
                              "--> " + C::stateName(fsm->currentStateId()));
    }};

    explicit Harness(const std::string& json = "{}") {
        EXPECT_TRUE(config.load(json));
        fsm = std::make_unique<ConnectFSM>(relay, link, dataCenter, config);
        relay.run([&] {
            // The states must exist before observers can be attached to them, so init comes first.
            fsm->init();
            // Counts on the state ids running from 0 without gaps, with RetryLogining as the
            // highest.
            for (int32_t id = 0; id <= C::RetryLogining; ++id) {
                fsm->attachEnterObserver(id, &observer);
                fsm->attachLeaveObserver(id, &observer);
            }
        });
    }
    // The destructor body runs before any member is destroyed, so work still posted on the relay
    // finds the machine alive.
    ~Harness() { relay.drain(); }
    // Returns the result of the requested action alone, then drains what its handlers posted. The
    // state afterwards can therefore lie beyond the action's own target: a LoginFail may return
    // kActionDone and still end in Offline. The result is filled through a reference, which needs
    // run to finish the closure before it returns.
    int32_t act(int32_t action) {
        int32_t result = -1;
        relay.run([&] { result = fsm->doAction(action); });
        relay.drain();
        return result;
    }
    // Places the machine in a state without going through the table. The observers are not told,
    // so `transitions` stays free of the setup step, but the state's enter handler still runs.
    void putIn(int32_t state) {
        relay.run([&] { fsm->resetWithoutNotify(state); });
        relay.drain();
    }
    int32_t state() {
        int32_t id = -1;
        relay.run([&] { id = fsm->currentStateId(); });
        return id;
    }
    size_t observed() const { return transitions.size(); }
};

TEST(ConnectFSMTest, EveryStateAndActionFollowsTheTable) {
    // The two bounds are exclusive, hence the + 1 on the highest state and the highest action.
    const int moved = test::walkTransitionTable<Harness>(
        expectedTable(), C::RetryLogining + 1, C::HaveNetwork + 1,
        [](int32_t state, int32_t action) {
            return std::string(C::stateName(state)) + " / " + C::actionName(action);
        });
    // One move per table entry: 2 from Unlogin, 5 from LoggedIn, 4 from Offline, 10 from Logining,
    // 8 from RetryCounting and 10 from RetryLogining. A new transition changes both the table and
    // this number.
    EXPECT_EQ(moved, 39);
}

// A table step that fails (here: a second init adding its states again) stops the process,
// in release builds too.
TEST(ConnectFSMDeathTest, AFailingTableStepStopsTheProcess) {
    // This style runs the test again in a fresh child process instead of continuing in a bare
    // fork, which matters when the parent may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Harness h;
    // The harness has already run init once. The text is matched against what the dying child
    // writes to stderr.
    EXPECT_DEATH(h.fsm->init(), "ConnectFSM table");
}

TEST(ConnectFSMTest, RetriesFollowTheConfiguredIntervalsUntilTheListSaysStop) {
    test::EngineLogCapture log;
    // The retry count picks the entry: the first wait is 2 seconds, the second 4, and the third
    // finds -1, which ends the retries.
    Harness h(R"({"retry_login": {"interval": [2, 4, -1]}})");
    h.putIn(C::LoggedIn);
    ASSERT_EQ(h.act(C::ConnectBreak), kActionDone);
    EXPECT_EQ(h.state(), C::RetryCounting);
    EXPECT_EQ(h.fsm->retryCount(), 1);
    ASSERT_EQ(h.relay.timers().size(), 1u);
    EXPECT_EQ(h.relay.timers()[0].seconds, 2);

    // Timers are addressed in the order they were started. The expiry brings RetryTimeout, which
    // moves RetryCounting to RetryLogining.
    h.relay.fire(0);
    EXPECT_EQ(h.state(), C::RetryLogining);
    ASSERT_EQ(h.act(C::LoginFail), kActionDone);
    EXPECT_EQ(h.fsm->retryCount(), 2);
    ASSERT_EQ(h.relay.timers().size(), 2u);
    EXPECT_EQ(h.relay.timers()[1].seconds, 4);

    h.relay.fire(1);
    // This third entry into RetryCounting starts no timer, so the list still holds two. The action
    // itself reports success, and the drain inside act then handles the give-up.
    ASSERT_EQ(h.act(C::LoginFail), kActionDone);
    EXPECT_EQ(h.state(), C::Offline);  // through the posted RetryTooMuch
    EXPECT_EQ(h.relay.timers().size(), 2u);
    EXPECT_TRUE(log.contains("retry too much"));
    EXPECT_EQ(h.transitions.back(), "RetryCounting --RetryTooMuch--> Offline");
    EXPECT_TRUE(h.link.sends().empty());  // a lost connection sends no logout
}

TEST(ConnectFSMTest, WithoutAListEveryRetryWaitsSixteenSecondsForEver) {
    Harness h;
    h.putIn(C::LoggedIn);
    h.act(C::ConnectBreak);
    for (int round = 0; round < 4; ++round) {
        // Each round starts exactly one new timer, so the round number is also the index of the
        // timer that is still pending.
        h.relay.fire(static_cast<size_t>(round));
        ASSERT_EQ(h.state(), C::RetryLogining);
        h.act(C::ServerErr_General);
        ASSERT_EQ(h.state(), C::RetryCounting);
    }
    for (const auto& timer : h.relay.timers()) {
        EXPECT_EQ(timer.seconds, 16);
    }
    // The first break counts 1 and each of the four failed rounds adds 1.
    EXPECT_EQ(h.fsm->retryCount(), 5);
    // A new loss while logged in counts from 1 again.
    h.act(C::RetryTimeout);
    // The login has to succeed first, because only a break out of LoggedIn restarts the count. One
    // out of RetryLogining would carry it on to 6.
    h.act(C::LoginSucc);
    h.act(C::ConnectBreak);
    EXPECT_EQ(h.fsm->retryCount(), 1);
}

TEST(ConnectFSMTest, LeavingRetryCountingCancelsTheTimerSoALateExpiryPostsNothing) {
    Harness h;
    h.putIn(C::LoggedIn);
    h.act(C::ConnectBreak);
    ASSERT_EQ(h.act(C::cmdLogout), kActionDone);
    EXPECT_EQ(h.state(), C::Unlogin);
    EXPECT_TRUE(*h.relay.timers()[0].cancelled);
    // Plays an expiry that was already under way when the timer was cancelled. It must not disturb
    // the state reached by the logout.
    h.relay.fire(0, /*evenIfCancelled=*/true);
    EXPECT_EQ(h.state(), C::Unlogin);
    EXPECT_EQ(h.transitions.back(), "RetryCounting --cmdLogout--> Unlogin");
}

TEST(ConnectFSMTest, LeavingLoggedInSendsOneLogoutOnlyWhenAsked) {
    const std::string sessionId = "0123456789abcdef0123456789abcdef0123";  // 36 characters
    struct Case {
        int32_t action;
        int32_t targetServer;
        bool sendsLogout;
    };
    // A logout goes out only for the two commands, and only with target server 0. A broken
    // connection, a kick-out or a lost network sends none.
    const Case cases[] = {
        {C::cmdLogout, 0, true},   {C::cmdOffline, 0, true}, {C::ConnectBreak, 0, false},
        {C::KickOut, 0, false},    {C::NoNetwork, 0, false}, {C::cmdLogout, 1, false},
        {C::cmdOffline, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(C::actionName(c.action)) + " target " +
                     std::to_string(c.targetServer));
        Harness h;
        h.dataCenter.updateLoginReq([&](LoginREQ& req) { req.target_server = c.targetServer; });
        h.dataCenter.updateExtension([&](LoginAckExtension& ext) {
            // Copies the 36 characters and the terminating zero, and the length counts both.
            std::memcpy(ext.sessionid.data(), sessionId.c_str(), 37);
            ext.sessionid_length = 37;
        });
        h.putIn(C::LoggedIn);
        ASSERT_EQ(h.act(c.action), kActionDone);
        if (c.sendsLogout) {
            ASSERT_EQ(h.link.sends().size(), 1u);
            const auto send = h.link.sends()[0];
            EXPECT_EQ(send.destination, 3);
            // "login 1.1 R " is 12 characters long, so the sequence number lies between offset 12
            // and the first line break. For "login 1.1 R 7" the break is at 13 and one character
            // is taken. It is read back from the packet because its value is not fixed here, and
            // the rest is compared exactly.
            const std::string seq = send.text.substr(12, send.text.find('\n') - 12);
            EXPECT_EQ(send.text,
                      "login 1.1 R " + seq + "\nmethod:logout\nsessionid:" + sessionId + "\n\r\n");
            // The order matters: the logout has to be sent before the link it travels on is
            // closed.
            EXPECT_EQ(h.link.events(), (std::vector<std::string>{"send:3", "disconnect"}));
            // The session is forgotten once the logout has used it.
            EXPECT_EQ(h.dataCenter.extension().sessionid_length, 0);
        } else {
            EXPECT_TRUE(h.link.sends().empty());
            // The link is closed even when no logout is sent.
            EXPECT_EQ(h.link.events(), (std::vector<std::string>{"disconnect"}));
        }
    }
}

TEST(ConnectFSMTest, TransitionLogNamesAResetUnknown) {
    test::EngineLogCapture log;
    Harness h;
    // Action -1 is what a reset reports when no action has been stored yet, so it has no name to
    // print.
    h.relay.run([&] { h.fsm->printStateChange(C::LoggedIn, -1, C::Unlogin); });
    EXPECT_TRUE(log.contains("ConnectFSM: [LoggedIn] --unknown--> [Unlogin]"));
    h.relay.run([&] { h.fsm->printStateChange(C::Unlogin, C::cmdLogin_Manual, C::Logining); });
    EXPECT_TRUE(log.contains("ConnectFSM: [Unlogin] --cmdLogin_Manual--> [Logining]"));
    // This line was written while the harness was being built, so the capture has to be declared
    // before the harness.
    EXPECT_TRUE(log.contains("init ConnectFSM done"));
}

}  // namespace
}  // namespace quenda::engine
