/*
 * Runs a machine of numbered states whose moves come from a table filled beforehand: states go in
 * first, then the transitions between them, then initFSM picks the current one. From there action
 * looks up the move in the current state and drives leave handler, leave observers, the switch,
 * enter handler and enter observers in that order. Either handler can refuse, which keeps or
 * restores the old state. A reset skips the table and the leave side altogether.
 */
#include "core/engine/CFSM.h"

#include <cassert>

#include "runtime/log/LogHelper.h"

namespace quenda::engine {

CFSM::~CFSM() {
    // States refer to each other through their transitions; break the cycles.
    for (auto& [id, state] : states_) {
        state->transitions.clear();
    }
}

std::shared_ptr<StateItem> CFSM::find(int32_t id) const {
    const auto it = states_.find(id);
    return it != states_.end() ? it->second : nullptr;
}

bool CFSM::addState(int32_t id, const std::string& name, StateHandler enter, StateHandler leave) {
    if (states_.count(id) != 0) {
        return false;
    }
    auto state = std::make_shared<StateItem>();
    state->id = id;
    state->name = name;
    state->enterHandler = std::move(enter);
    state->leaveHandler = std::move(leave);
    states_.emplace(id, std::move(state));
    return true;
}

bool CFSM::addTransition(int32_t from, int32_t to, int32_t action) {
    const auto source = find(from);
    const auto target = find(to);
    if (!source || !target) {
        return false;
    }
    // emplace keeps an existing entry, so a second target for the same action is refused and the
    // first stays in force.
    return source->transitions.emplace(action, target).second;
}

bool CFSM::initFSM(int32_t id) {
    const auto state = find(id);
    if (!state) {
        return false;
    }
    current_ = state;
    PrintLog("\n%s init to state: %s", name_.c_str(), state->name.c_str());
    return true;
}

ActionError CFSM::action(int32_t act, void* /*unused*/) {
    assert(current_ && "CFSM::action before initFSM");
    if (!current_) {
        return kActionNoTransition;
    }
    const auto transition = current_->transitions.find(act);
    if (transition == current_->transitions.end()) {
        PrintLog("\n%s: %s has no action: %d", name_.c_str(), current_->name.c_str(), act);
        return kActionNoTransition;
    }
    if (current_->leaveHandler && !current_->leaveHandler(act)) {
        PrintLog("\n%s: error while leaving: %s", name_.c_str(), current_->name.c_str());
        return kActionLeaveRefused;
    }
    // Leave observers hear of the move before the enter handler can refuse it, so an onLeave may
    // be followed by no onEnter.
    notifyLeave(act);
    const auto previous = current_;
    const auto target = transition->second;
    current_ = target;
    // A transition back to the same state has run the leave handler and leave observers by now,
    // but skips the enter side.
    if (target == previous) {
        return kActionDone;
    }
    // The enter handler runs with current_ already on the target. If it returns false the old
    // state comes back, without its own enter handler being run again.
    if (target->enterHandler && !target->enterHandler(previous->id)) {
        current_ = previous;
        PrintLog("\n%s: error while entering: %s", name_.c_str(), target->name.c_str());
        return kActionEnterRefused;
    }
    notifyEnter(previous->id);
    return kActionDone;
}

// A FsmStateObserver told through this path reports the action of the last ordinary leave, since
// notifyLeave is not called here.
bool CFSM::resetTo(int32_t id, bool notify) {
    const auto target = find(id);
    if (!target) {
        return false;
    }
    assert(current_ && "CFSM::reset before initFSM");
    // Without a current state the target stands in as its own predecessor.
    const int32_t previousId = current_ ? current_->id : target->id;
    current_ = target;
    PrintLog("\n%s reset to: %s", name_.c_str(), target->name.c_str());
    if (target->enterHandler) {
        target->enterHandler(previousId);
    }
    if (notify) {
        notifyEnter(previousId);
    }
    return true;
}

bool CFSM::reset(int32_t id) {
    return resetTo(id, true);
}

bool CFSM::resetWithoutNotify(int32_t id) {
    return resetTo(id, false);
}

bool CFSM::queryAction(int32_t act) const {
    return current_ && current_->transitions.count(act) != 0;
}

bool CFSM::attachEnterObserver(int32_t id, IStateEnterObserver* observer) {
    const auto state = find(id);
    if (observer == nullptr || !state) {
        return false;
    }
    // The set holds an observer once, so attaching it twice still gives one call. The pointer must
    // stay valid while the state can notify it.
    state->enterObservers.insert(observer);
    return true;
}

bool CFSM::attachLeaveObserver(int32_t id, IStateLeaveObserver* observer) {
    const auto state = find(id);
    if (observer == nullptr || !state) {
        return false;
    }
    state->leaveObservers.insert(observer);
    return true;
}

void CFSM::notifyEnter(int32_t previousId) {
    // Copy: an observer may attach further observers.
    const auto observers = current_->enterObservers;
    for (auto* observer : observers) {
        observer->onEnter(previousId);
    }
}

void CFSM::notifyLeave(int32_t act) {
    const auto observers = current_->leaveObservers;
    for (auto* observer : observers) {
        observer->onLeave(act);
    }
}

void CFSM::dumpSelf() const {
    PrintLog("\n%s: %s", name_.c_str(), current_ ? current_->name.c_str() : "(none)");
}

}  // namespace quenda::engine
