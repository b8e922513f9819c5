// The generic state machine: table lookups, handlers that refuse, observers and resets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/engine/CFSM.h"

namespace quenda::engine {
namespace {

using Report = std::pair<int32_t, int32_t>;  // (previous id, action)

// A three-state machine whose handlers log their calls and can be told to refuse.
struct Fixture {
    CFSM fsm{"Test Machine"};
    std::vector<std::string> calls;
    bool refuseLeaveA = false;
    bool refuseEnterC = false;
    std::vector<Report> reports;
    FsmStateObserver observer{
        [this](int32_t previous, int32_t action) { reports.emplace_back(previous, action); }};

    Fixture() {
        EXPECT_TRUE(fsm.addState(
            0, "A", [this](int32_t p) { return log("enterA", p); },
            [this](int32_t act) { return log("leaveA", act) && !refuseLeaveA; }));
        EXPECT_TRUE(fsm.addState(1, "B", [this](int32_t p) { return log("enterB", p); }));
        EXPECT_TRUE(
            fsm.addState(2, "C", [this](int32_t p) { return log("enterC", p) && !refuseEnterC; }));
        EXPECT_TRUE(fsm.addTransition(0, 1, 10));
        EXPECT_TRUE(fsm.addTransition(0, 2, 11));
        EXPECT_TRUE(fsm.addTransition(0, 0, 12));  // a loop
        EXPECT_TRUE(fsm.addTransition(1, 0, 10));
        for (int32_t id = 0; id < 3; ++id) {
            EXPECT_TRUE(fsm.attachEnterObserver(id, &observer));
            EXPECT_TRUE(fsm.attachLeaveObserver(id, &observer));
        }
    }
    bool log(const char* what, int32_t value) {
        calls.push_back(std::string(what) + "(" + std::to_string(value) + ")");
        return true;
    }
};

TEST(CFSMTest, BuildingRefusesDuplicatesAndMissingStates) {
    Fixture f;
    EXPECT_FALSE(f.fsm.addState(1, "B2"));
    EXPECT_FALSE(f.fsm.addTransition(0, 2, 10));  // action 10 already leads to B
    EXPECT_FALSE(f.fsm.addTransition(0, 7, 13));
    EXPECT_FALSE(f.fsm.addTransition(7, 0, 13));
    EXPECT_FALSE(f.fsm.initFSM(7));
    EXPECT_FALSE(f.fsm.attachEnterObserver(7, &f.observer));
    EXPECT_FALSE(f.fsm.attachLeaveObserver(0, nullptr));
    EXPECT_FALSE(f.fsm.queryAction(10));  // no current state yet
    EXPECT_EQ(f.fsm.currentStateId(), -1);

    ASSERT_TRUE(f.fsm.initFSM(0));
    EXPECT_TRUE(f.calls.empty());  // init runs no handler
    EXPECT_TRUE(f.fsm.queryAction(10));
    // The first transition for action 10 stands.
    EXPECT_EQ(f.fsm.action(10), kActionDone);
    EXPECT_EQ(f.fsm.currentStateId(), 1);
}

TEST(CFSMTest, ActionRunsLeaveThenEnterAndReportsTheCause) {
    Fixture f;
    ASSERT_TRUE(f.fsm.initFSM(0));
    EXPECT_EQ(f.fsm.action(10), kActionDone);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"leaveA(10)", "enterB(0)"}));
    EXPECT_EQ(f.reports, (std::vector<Report>{{0, 10}}));

    // No transition: result 1, nothing runs, nothing changes.
    f.calls.clear();
    EXPECT_EQ(f.fsm.action(11), kActionNoTransition);
    EXPECT_EQ(f.fsm.currentStateId(), 1);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.reports.size(), 1u);

    // A loop runs the leave side only.
    EXPECT_EQ(f.fsm.action(10), kActionDone);
    f.calls.clear();
    EXPECT_EQ(f.fsm.action(12), kActionDone);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"leaveA(12)"}));
    EXPECT_EQ(f.reports.size(), 2u);
}

TEST(CFSMTest, RefusedLeaveKeepsTheStateAndRefusedEnterGoesBack) {
    Fixture f;
    ASSERT_TRUE(f.fsm.initFSM(0));
    f.refuseLeaveA = true;
    EXPECT_EQ(f.fsm.action(10), kActionLeaveRefused);
    EXPECT_EQ(f.fsm.currentStateId(), 0);
    EXPECT_TRUE(f.reports.empty());

    f.refuseLeaveA = false;
    f.refuseEnterC = true;
    f.calls.clear();
    EXPECT_EQ(f.fsm.action(11), kActionEnterRefused);
    EXPECT_EQ(f.fsm.currentStateId(), 0);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"leaveA(11)", "enterC(0)"}));
    EXPECT_TRUE(f.reports.empty());  // the leave observers heard 11, no enter was reported
}

TEST(CFSMTest, ResetRunsTheEnterSideWithTheLastStoredAction) {
    Fixture f;
    ASSERT_TRUE(f.fsm.initFSM(0));
    // A reset before any action reports action -1.
    ASSERT_TRUE(f.fsm.reset(1));
    EXPECT_EQ(f.reports, (std::vector<Report>{{0, -1}}));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"enterB(0)"}));

    // A reset to the current state itself runs its enter handler once with its own id.
    f.calls.clear();
    ASSERT_TRUE(f.fsm.reset(1));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"enterB(1)"}));
    EXPECT_EQ(f.reports.back(), (Report{1, -1}));

    // After an action the observer reports a reset with that action.
    ASSERT_EQ(f.fsm.action(10), kActionDone);
    ASSERT_TRUE(f.fsm.reset(1));
    EXPECT_EQ(f.reports.back(), (Report{0, 10}));

    // Without notification only the handler runs.
    const size_t reportsBefore = f.reports.size();
    f.calls.clear();
    ASSERT_TRUE(f.fsm.resetWithoutNotify(2));
    EXPECT_EQ(f.calls, (std::vector<std::string>{"enterC(1)"}));
    EXPECT_EQ(f.reports.size(), reportsBefore);
    EXPECT_FALSE(f.fsm.reset(7));
    EXPECT_EQ(f.fsm.currentStateId(), 2);
}

}  // namespace
}  // namespace quenda::engine
