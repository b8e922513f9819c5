#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/persons/PersonServiceAgents.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMDTOContext;
class ZuBMFriendPersistent;

// One waiting request for a person's details.
struct FriendTask {
    using Callback = Completion<DTOPersonPtr>;

    int64_t imid = 0;
    DTOPersonPtr resultPerson;
    std::optional<std::vector<Callback>> callbacks = std::vector<Callback>{};
    std::optional<std::vector<Callback>> refreshCallbacks = std::vector<Callback>{};

    void addCallback(Callback callback) { callbacks->push_back(std::move(callback)); }
    void addRefreshCallback(Callback callback) { refreshCallbacks->push_back(std::move(callback)); }
    // Answers the waiting requests once with `resultPerson` (and `error`); later calls do nothing.
    void taskEnd(const ErrorPtr& error = nullptr);
    void taskRefreshEnd(const ErrorPtr& error = nullptr);
};

// Fetches persons' details for the contact model, one id a request and one answer a request.
// Requests gather for a short window into one contact query of at most 25 ids; requests for one
// id share one entry; an id refreshed since sign-in is answered from the store unless a refresh
// was asked for. What the server sends is stored through the DTO context and real changes reach
// its mediator. Every request is answered exactly once, on the handler's queue: with the stored
// person, or with an error when its query failed.
class ZuBMFriendRefreshHandler : public std::enable_shared_from_this<ZuBMFriendRefreshHandler> {
  public:
    using Callback = FriendTask::Callback;
    using Duration = std::chrono::nanoseconds;
    // Runs `work` after `delay` (on any thread); the default is a timer of the process.
    using Scheduler = std::function<void(Duration delay, std::function<void()> work)>;

    static constexpr Duration kWindow = std::chrono::milliseconds(500);
    static constexpr size_t kBatchSize = 25;
    static constexpr int64_t kQueryErrorCode = 8;
    static constexpr const char* kQueryErrorDomain = "ZuBMFriendRefreshHandler";

    struct Links {
        ClientSource client;
        std::shared_ptr<ZuBMFriendPersistent> friendPersistent;
        // Where server records are stored; none leaves them unstored (answers read the store).
        std::function<std::shared_ptr<ZuBMDTOContext>()> dtoContext;
        Scheduler scheduler;
    };

    static std::shared_ptr<ZuBMFriendRefreshHandler> create(Links links);

    void loadFriendFromNet(int64_t imid, bool refresh, Callback callback);

    const DispatchQueuePtr& queue() const { return queue_; }
    const std::shared_ptr<ZuBMFriendPersistent>& friendPersistent() const {
        return links_.friendPersistent;
    }

  private:
    explicit ZuBMFriendRefreshHandler(Links links);

    // All below run on queue_.
    void addImid(int64_t imid, bool refresh, Callback callback);
    void schemeTask();
    void runTask(bool force);
    void executeTask();
    std::vector<std::shared_ptr<FriendTask>> reduceTasks(size_t count);
    std::vector<std::shared_ptr<FriendTask>> fileterTasks(
        const std::vector<std::shared_ptr<FriendTask>>& tasks);
    void executeTasks(const std::vector<std::shared_ptr<FriendTask>>& tasks);
    void handleResult(const std::vector<DTOPersonPtr>& records,
                      const std::vector<std::shared_ptr<FriendTask>>& tasks);
    void failTasks(const std::vector<std::shared_ptr<FriendTask>>& tasks, const ErrorPtr& error);

    Links links_;
    DispatchQueuePtr queue_;
    std::vector<std::shared_ptr<FriendTask>> tasks_;
    bool taskAssigned_ = false;
};

}  // namespace quenda
