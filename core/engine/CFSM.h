#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace quenda::engine {

// Told when a state is entered; the argument is the id of the state that was left.
class IStateEnterObserver {
  public:
    virtual ~IStateEnterObserver() = default;
    virtual void onEnter(int32_t previousId) = 0;
};

// Told when a state is left; the argument is the action that causes the leave.
class IStateLeaveObserver {
  public:
    virtual ~IStateLeaveObserver() = default;
    virtual void onLeave(int32_t action) = 0;
};

// One observer for every state of a machine, as enter and as leave observer: it remembers the
// action of the last leave and reports each entered state with it (-1 before any action).
class FsmStateObserver : public IStateEnterObserver, public IStateLeaveObserver {
  public:
    using Function = std::function<void(int32_t previousId, int32_t action)>;
    explicit FsmStateObserver(Function function) : function_(std::move(function)) {}

    void onLeave(int32_t action) override { lastAction_ = action; }
    void onEnter(int32_t previousId) override {
        if (function_) {
            function_(previousId, lastAction_);
        }
    }

  private:
    Function function_;
    int32_t lastAction_ = -1;
};

using StateHandler = std::function<bool(int32_t)>;

struct StateItem {
    int32_t id = 0;
    std::string name;
    StateHandler enterHandler;                                  // may be empty
    StateHandler leaveHandler;                                  // may be empty
    std::map<int32_t, std::shared_ptr<StateItem>> transitions;  // action -> target
    std::set<IStateEnterObserver*> enterObservers;              // not owned
    std::set<IStateLeaveObserver*> leaveObservers;              // not owned
};

// The result of CFSM::action.
enum ActionError : int32_t {
    kActionDone = 0,
    kActionNoTransition = 1,
    kActionEnterRefused = 3,
    kActionLeaveRefused = 4,
};

// A table-driven state machine: numbered states with optional enter and leave handlers, a
// transition table keyed by (state, action) and observers of entered and left states. It has no
// lock: its owner calls it from one thread only (the engine's relay thread).
class CFSM {
  public:
    explicit CFSM(std::string name) : name_(std::move(name)) {}
    virtual ~CFSM();
    CFSM(const CFSM&) = delete;
    CFSM& operator=(const CFSM&) = delete;

    // False when a state with that id exists.
    bool addState(int32_t id, const std::string& name, StateHandler enter = {},
                  StateHandler leave = {});
    // False when a state is missing or `from` already has a transition for the action.
    bool addTransition(int32_t from, int32_t to, int32_t action);
    // Makes the state current without running handlers or observers.
    bool initFSM(int32_t id);
    // Runs one transition. The machine must have been initialised.
    ActionError action(int32_t act, void* unused = nullptr);
    // Forces the current state and runs its enter handler (result ignored) and enter observers.
    bool reset(int32_t id);
    // The same without telling the enter observers.
    bool resetWithoutNotify(int32_t id);
    // True when the current state has a transition for the action.
    bool queryAction(int32_t act) const;
    bool attachEnterObserver(int32_t id, IStateEnterObserver* observer);
    bool attachLeaveObserver(int32_t id, IStateLeaveObserver* observer);
    void dumpSelf() const;

    const std::string& name() const { return name_; }
    // The id of the current state, -1 before initFSM.
    int32_t currentStateId() const { return current_ ? current_->id : -1; }

  protected:
    void notifyEnter(int32_t previousId);
    void notifyLeave(int32_t act);

  private:
    bool resetTo(int32_t id, bool notify);
    std::shared_ptr<StateItem> find(int32_t id) const;

    std::string name_;
    std::map<int32_t, std::shared_ptr<StateItem>> states_;
    std::shared_ptr<StateItem> current_;
};

}  // namespace quenda::engine
