/*
 * Groups equivalent commands so that one run can serve several. A command that opens a group is
 * started, later equivalents join it, and removeCommand dissolves the whole group. Membership
 * changes under the lock, while the commands are started or told after it is released.
 */
#include "runtime/execution/RepeatCommandManager.h"

namespace quenda {

RepeatCommandManager::Group RepeatCommandManager::getFlyweightSameCommands(
    const CommandPtr& command) {
    if (!command) {
        return {};
    }
    std::lock_guard lock(lock_);
    return sameCommandsList_[groupIndexLocked(command, true)];
}

void RepeatCommandManager::addCommand(const CommandPtr& command) {
    if (!command) {
        return;
    }
    CommandPtr pushedOut;
    bool start = false;
    {
        std::lock_guard lock(lock_);
        Group& group = sameCommandsList_[groupIndexLocked(command, true)];
        if (group.size() < kMaxGroupSize) {
            // A group is found through its members, so an empty one here has just been created and
            // its first command must start.
            start = group.empty();
        } else {
            // With A, B and C in the group, adding D pushes out A and leaves B, C, D; D is not
            // started.
            pushedOut = group.front();
            group.erase(group.begin());
        }
        group.push_back(command);
    }
    if (pushedOut) {
        pushedOut->willRemoveWith(nullptr);
    }
    if (start) {
        command->execute();
    }
}

void RepeatCommandManager::removeCommand(const CommandPtr& command) {
    if (!command) {
        return;
    }
    Group members;
    {
        std::lock_guard lock(lock_);
        // Matched with isSameTo, so the ended command need not itself be a member of the group.
        const size_t index = groupIndexLocked(command, false);
        if (index == sameCommandsList_.size()) {
            return;
        }
        // Taken out before anyone is told, so a member that adds a follow-up command from
        // willRemoveWith gets a new group (and a run) instead of joining the one that ends.
        members = std::move(sameCommandsList_[index]);
        // Erasing shifts the later groups down, so an index is valid only under the lock that was
        // held when it was found.
        sameCommandsList_.erase(sameCommandsList_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    for (const auto& member : members) {
        member->willRemoveWith(command);
    }
}

std::vector<RepeatCommandManager::Group> RepeatCommandManager::sameCommandsList() const {
    std::lock_guard lock(lock_);
    return sameCommandsList_;
}

size_t RepeatCommandManager::groupIndexLocked(const CommandPtr& command, bool create) {
    // Visits index 1, then 0, for two groups, and skips the body for an empty list.
    for (size_t i = sameCommandsList_.size(); i-- > 0;) {
        for (const auto& member : sameCommandsList_[i]) {
            if (member->isSameTo(command)) {
                return i;
            }
        }
    }
    if (!create) {
        return sameCommandsList_.size();
    }
    sameCommandsList_.emplace_back();
    return sameCommandsList_.size() - 1;
}

}  // namespace quenda
