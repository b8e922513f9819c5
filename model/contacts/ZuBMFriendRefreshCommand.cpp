/*
 * Merges concurrent refresh requests for one person into a single refresh. The first request opens
 * a batch and starts the refresh, equal ones join the batch while it runs, and the answer closes
 * the batch and goes to every callback in it. The list of running batches and their members is
 * guarded by the manager's mutex, while refreshes and callbacks run outside it.
 */
#include "model/contacts/ZuBMFriendRefreshCommand.h"

#include <algorithm>
#include <typeinfo>

namespace quenda {

// The type check looks at `other` only, so a subclass command never joins a running batch.
bool ZuBMFriendRefreshCommand::isSameTo(const ZuBMFriendRefreshCommand& other) const {
    return typeid(other) == typeid(ZuBMFriendRefreshCommand) && other.imid == imid;
}

void ZuBMFriendRefreshCommand::willRemoveWith(const ZuBMFriendRefreshCommand& result) {
    if (callback)
        callback(result.person, result.resultError);
}

std::shared_ptr<ZuBMBatchFriendRefreshCommand> ZuBMFriendRefreshCommand::createBatchCommandWith(
    std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>> commands) {
    auto batch = std::make_shared<ZuBMBatchFriendRefreshCommand>();
    batch->theSameCommandsList = std::move(commands);
    return batch;
}

std::shared_ptr<ZuBMFriendRefreshCommand> ZuBMBatchFriendRefreshCommand::createOneCommandWith(
    const std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>>& commands) {
    if (commands.empty() || !commands.front())
        return nullptr;
    auto result = std::make_shared<ZuBMFriendRefreshCommand>();
    result->person = commands.front()->person;
    result->resultError = commands.front()->resultError;
    return result;
}

void BatchCommandManager::submit(std::shared_ptr<ZuBMFriendRefreshCommand> command) {
    if (!command)
        return;
    std::shared_ptr<ZuBMBatchFriendRefreshCommand> batch;
    {
        std::lock_guard lock(mutex_);
        for (const auto& running : running_) {
            if (!running->theSameCommandsList.empty() &&
                running->theSameCommandsList.front()->isSameTo(*command)) {
                running->theSameCommandsList.push_back(std::move(command));
                return;
            }
        }
        batch = ZuBMFriendRefreshCommand::createBatchCommandWith({command});
        batch->setCommandManager(weak_from_this());
        running_.push_back(batch);
    }
    batch->execute();
    auto self = shared_from_this();
    // Called without the lock, because the completion takes the same non-recursive mutex and may
    // run before this call returns. Capturing `self` keeps the manager alive until the answer.
    refresh_(command->imid, [self, batch](DTOPersonPtr person, ErrorPtr error) {
        std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>> group;
        {
            std::lock_guard lock(self->mutex_);
            // Removing the batch and copying its members under one lock means no request can join
            // after the copy and go unanswered; a later one opens a new batch.
            std::erase(self->running_, batch);
            group = batch->sameCommandsList();
        }
        auto carrier = std::make_shared<ZuBMFriendRefreshCommand>();
        carrier->person = std::move(person);
        carrier->resultError = std::move(error);
        const auto result = ZuBMBatchFriendRefreshCommand::createOneCommandWith({carrier});
        for (const auto& each : group)
            each->willRemoveWith(*result);
    });
}

}  // namespace quenda
