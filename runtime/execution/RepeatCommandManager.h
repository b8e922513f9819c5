#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/execution/OneCommandProtocol.h"

namespace quenda {

// Coalesces repeated commands. A command added while an equivalent one runs does not run but
// waits in the running command's group; when the running command ends (removeCommand), every
// member of the group is told and can take over its outcome. A group holds at most 3 commands;
// adding to a full group pushes out its oldest member.
//
// Every operation may be called from any thread. `execute` and `willRemoveWith` are called after
// the manager's lock is released, so a command may add or remove commands from inside them.
class RepeatCommandManager {
  public:
    using CommandPtr = std::shared_ptr<OneCommandProtocol>;
    using Group = std::vector<CommandPtr>;

    static constexpr size_t kMaxGroupSize = 3;

    // The group holding a command that `isSameTo` the given one (the last such group when
    // several do); when there is none, a new empty group appended to the list. Answers a copy.
    Group getFlyweightSameCommands(const CommandPtr& command);
    // Starts the command when no equivalent one is in the list, else adds it to that group.
    void addCommand(const CommandPtr& command);
    // The command has ended: its group is taken out of the list and every member is told
    // `willRemoveWith` the ended command, in group order.
    void removeCommand(const CommandPtr& command);

    // The groups, in order; the first member of each is the one that was started.
    std::vector<Group> sameCommandsList() const;

  private:
    // The index of the command's group; with `create`, a new empty group when there is none.
    // Answers the list's size when there is none and `create` is false.
    size_t groupIndexLocked(const CommandPtr& command, bool create);

    mutable std::mutex lock_;
    std::vector<Group> sameCommandsList_;
};

}  // namespace quenda
