#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class BatchCommandManager;
class ZuBMBatchFriendRefreshCommand;
class ZuBMFriendManager;

// One request to refresh one person. A command that carries a result holds `person` and
// `resultError`.
class ZuBMFriendRefreshCommand {
  public:
    using Callback = Completion<DTOPersonPtr>;

    virtual ~ZuBMFriendRefreshCommand() = default;

    int64_t imid = 0;
    Callback callback;
    DTOPersonPtr person;
    ErrorPtr resultError;

    // Equal requests: both plain refresh commands (no subclass) for the same person.
    bool isSameTo(const ZuBMFriendRefreshCommand& other) const;
    // Answers this request with the result the other command carries.
    void willRemoveWith(const ZuBMFriendRefreshCommand& result);
    static std::shared_ptr<ZuBMBatchFriendRefreshCommand> createBatchCommandWith(
        std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>> commands);
};

// A group of equal refresh requests served by one refresh.
class ZuBMBatchFriendRefreshCommand {
  public:
    std::weak_ptr<BatchCommandManager> batchCommandManager;
    std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>> theSameCommandsList;

    void setCommandManager(std::weak_ptr<BatchCommandManager> manager) {
        batchCommandManager = std::move(manager);
    }
    // The batch itself does nothing: its manager obtains the result.
    void execute() {}
    const std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>>& sameCommandsList() const {
        return theSameCommandsList;
    }
    // A result command with the first command's result (none for an empty list).
    static std::shared_ptr<ZuBMFriendRefreshCommand> createOneCommandWith(
        const std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>>& commands);
};

// Coalesces refresh requests: while a person's refresh runs, equal requests join its group, and
// every request of the group is answered from the one result.
class BatchCommandManager : public std::enable_shared_from_this<BatchCommandManager> {
  public:
    using Refresh = std::function<void(int64_t imid, ZuBMFriendRefreshCommand::Callback done)>;

    explicit BatchCommandManager(Refresh refresh) : refresh_(std::move(refresh)) {}

    void submit(std::shared_ptr<ZuBMFriendRefreshCommand> command);

  private:
    Refresh refresh_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ZuBMBatchFriendRefreshCommand>> running_;
};

}  // namespace quenda
