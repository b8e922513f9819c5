#pragma once

#include <memory>
#include <vector>

namespace quenda {

// A command that RepeatCommandManager can coalesce with equivalent ones.
class OneCommandProtocol {
  public:
    virtual ~OneCommandProtocol() = default;

    // Whether `other` does the same work as this command, so one run serves both. Called while
    // the manager's lock is held: it must only compare.
    virtual bool isSameTo(const std::shared_ptr<OneCommandProtocol>& other) const = 0;
    // This command leaves its group: because `endedCommand` ended (this command may take over
    // its outcome), or, with null, because the group was full and this command was pushed out.
    virtual void willRemoveWith(const std::shared_ptr<OneCommandProtocol>& endedCommand) = 0;
    // Starts the command's work.
    virtual void execute() = 0;
    // A command that does the work of all the given ones; the manager does not use it.
    virtual std::shared_ptr<OneCommandProtocol> createBatchCommandWith(
        const std::vector<std::shared_ptr<OneCommandProtocol>>& commands) {
        (void)commands;
        return nullptr;
    }
};

}  // namespace quenda
