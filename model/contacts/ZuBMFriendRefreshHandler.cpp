/*
 * Collects requests for persons and fetches them from the server in batches. A request joins the
 * waiting task of its person, and a batch leaves when it is full or when the time window ends.
 * Persons already refreshed since login are answered from the store, except for callers that
 * demand a refresh. Server records are saved through the contact context first, and then each task
 * is answered from what is now stored. Task state is handled on the handler's own queue, to which
 * timer and network answers hop back.
 */
#include "model/contacts/ZuBMFriendRefreshHandler.h"

#include <algorithm>

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

using contact_client::moduleOf;

// The callbacks are moved out before any is called, so a second taskEnd finds nothing and no
// caller is answered twice. On an error the callers get a null person, even if resultPerson is
// set.
void FriendTask::taskEnd(const ErrorPtr& error) {
    if (!callbacks)
        return;
    auto waiting = std::move(*callbacks);
    callbacks.reset();
    for (auto& callback : waiting)
        callback(error ? nullptr : resultPerson, error);
}

// Kept apart from taskEnd so that ordinary callers can be answered from the store while these
// still wait for the server.
void FriendTask::taskRefreshEnd(const ErrorPtr& error) {
    if (!refreshCallbacks)
        return;
    auto waiting = std::move(*refreshCallbacks);
    refreshCallbacks.reset();
    for (auto& callback : waiting)
        callback(error ? nullptr : resultPerson, error);
}

namespace {

// The process timer: fires on a queue of its own and keeps itself until it has fired.
void defaultSchedule(ZuBMFriendRefreshHandler::Duration delay, std::function<void()> work) {
    static const auto timerQueue =
        DispatchQueue::create("org.quenda.contacts.ZuBMFriendRefreshHandler.timer");
    // The timer's closure holds the holder and the holder holds the timer, which keeps both alive;
    // the reset after the work breaks that cycle.
    auto holder = std::make_shared<DispatchTimerPtr>();
    *holder = DispatchTimer::after(timerQueue, delay, [holder, work = std::move(work)]() mutable {
        work();
        holder->reset();
    });
}

ErrorPtr noHandlerError() {
    return makeError(ZuBMFriendRefreshHandler::kQueryErrorDomain, -1, "the handler has ended");
}

}  // namespace

ZuBMFriendRefreshHandler::ZuBMFriendRefreshHandler(Links links)
    : links_(std::move(links)),
      queue_(DispatchQueue::create("org.quenda.contacts.ZuBMFriendRefreshHandler")) {
    if (!links_.scheduler)
        links_.scheduler = defaultSchedule;
}

// The handler must be owned by a shared_ptr: its queued work reaches it through weak_from_this,
// which would otherwise give an empty pointer.
std::shared_ptr<ZuBMFriendRefreshHandler> ZuBMFriendRefreshHandler::create(Links links) {
    return std::shared_ptr<ZuBMFriendRefreshHandler>(
        new ZuBMFriendRefreshHandler(std::move(links)));
}

void ZuBMFriendRefreshHandler::loadFriendFromNet(int64_t imid, bool refresh, Callback callback) {
    std::weak_ptr<ZuBMFriendRefreshHandler> weak = weak_from_this();
    queue_->async([weak, imid, refresh, callback = std::move(callback)]() mutable {
        if (auto self = weak.lock()) {
            self->addImid(imid, refresh, std::move(callback));
            self->schemeTask();
        }
    });
}

// Only waiting tasks are searched. Two requests for person 7 within a window share one task, but a
// request made after that task was taken for a query gets a new one.
void ZuBMFriendRefreshHandler::addImid(int64_t imid, bool refresh, Callback callback) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(),
                           [imid](const auto& task) { return task->imid == imid; });
    std::shared_ptr<FriendTask> task;
    if (it != tasks_.end()) {
        task = *it;
    } else {
        task = std::make_shared<FriendTask>();
        task->imid = imid;
        tasks_.push_back(task);
    }
    if (refresh)
        task->addRefreshCallback(std::move(callback));
    else
        task->addCallback(std::move(callback));
}

// The first request opens the window and starts the timer; later ones only check whether the batch
// has filled meanwhile.
void ZuBMFriendRefreshHandler::schemeTask() {
    if (taskAssigned_) {
        runTask(false);
        return;
    }
    taskAssigned_ = true;
    std::weak_ptr<ZuBMFriendRefreshHandler> weak = weak_from_this();
    // The timer may fire on another queue, so the work hops to this one before touching the tasks.
    // The queue is captured by itself because the handler may be gone by then.
    auto queue = queue_;
    links_.scheduler(kWindow, [weak, queue] {
        queue->async([weak] {
            ExecutionHelper::runGuarded([&] {
                if (auto self = weak.lock())
                    self->runTask(true);
            });
        });
    });
}

// A full batch runs at once. A smaller one runs only when the timer forces it and a window is
// still open, so a timer whose batch has already left does nothing when no new window was opened.
void ZuBMFriendRefreshHandler::runTask(bool force) {
    if (tasks_.size() < kBatchSize && !(force && taskAssigned_))
        return;
    taskAssigned_ = false;
    executeTask();
}

void ZuBMFriendRefreshHandler::executeTask() {
    executeTasks(reduceTasks(std::min(tasks_.size(), kBatchSize)));
}

// Takes the oldest tasks first; the clamp keeps begin() + count inside the list.
std::vector<std::shared_ptr<FriendTask>> ZuBMFriendRefreshHandler::reduceTasks(size_t count) {
    count = std::min(count, tasks_.size());
    std::vector<std::shared_ptr<FriendTask>> taken(tasks_.begin(), tasks_.begin() + count);
    tasks_.erase(tasks_.begin(), tasks_.begin() + count);
    return taken;
}

std::vector<std::shared_ptr<FriendTask>> ZuBMFriendRefreshHandler::fileterTasks(
    const std::vector<std::shared_ptr<FriendTask>>& tasks) {
    std::shared_ptr<ZUIMSClient> client = links_.client ? links_.client() : nullptr;
    const std::optional<Date> login = client ? client->getLoginTime() : std::nullopt;
    std::vector<std::shared_ptr<FriendTask>> kept;
    for (const auto& task : tasks) {
        const auto last = links_.friendPersistent
                              ? links_.friendPersistent->lastRefreshTimeOfPerson(task->imid)
                              : std::nullopt;
        // With login at 1000, a refresh at 1200 is answered from the store and one at 900 is
        // queried again. Without a known login time or an earlier refresh the task is kept.
        if (last && login && *last >= *login) {
            task->resultPerson = links_.friendPersistent->getFriendResultById(task->imid);
            task->taskEnd();
            // The ordinary callbacks have been answered by now; the task goes on to the server
            // only for its refresh callbacks.
            if (task->refreshCallbacks && !task->refreshCallbacks->empty())
                kept.push_back(task);
        } else {
            kept.push_back(task);
        }
    }
    return kept;
}

void ZuBMFriendRefreshHandler::executeTasks(const std::vector<std::shared_ptr<FriendTask>>& all) {
    const auto tasks = fileterTasks(all);
    if (tasks.empty())
        return;
    ZUIMSConQueryObject query;
    std::vector<int64_t> ids;
    std::vector<int64_t> stamps;
    // The two lists run in parallel: the stamp at an index belongs to the id at the same index, so
    // both must grow together. An unknown person sends 0.
    for (const auto& task : tasks) {
        ids.push_back(task->imid);
        stamps.push_back(links_.friendPersistent ? links_.friendPersistent->timeStampFor(task->imid)
                                                 : 0);
    }
    query.uids = std::move(ids);
    query.timestamps = std::move(stamps);

    std::shared_ptr<ZUIMSClient> keep;
    auto* module = moduleOf<ZUIMSContactModule>(links_.client, "contact", keep);
    if (!module) {
        failTasks(tasks, contact_client::noClient());
        return;
    }
    std::weak_ptr<ZuBMFriendRefreshHandler> weak = weak_from_this();
    auto queue = queue_;
    module->contactQureyWithParam(
        query,
        Completion<std::shared_ptr<ZuIMSContactResponse>>(
            [weak, queue, tasks](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                // An answer without a reply or with a code other than 200 becomes an error here,
                // which is why `reply` can be used below without a null check.
                if (!error && (!reply || reply->ackCode != 200)) {
                    error =
                        makeError(kQueryErrorDomain, kQueryErrorCode, "the contact query failed");
                }
                std::vector<DTOPersonPtr> records;
                // A good reply without data is no error: the record list stays empty and the tasks
                // are still answered from the stored persons.
                if (!error && reply->data) {
                    for (const auto& item : *reply->data) {
                        if (item)
                            records.push_back(ZuBMDTOPersonCreator::createWithDetail(
                                *contactResultFromWire(*item)));
                    }
                }
                // `tasks` is captured by value, which keeps the waiting callbacks alive even if
                // the handler ends first.
                queue->async([weak, tasks, error, records = std::move(records)] {
                    auto self = weak.lock();
                    if (!self) {
                        // Nobody stores the answer any more; still answer every request.
                        for (const auto& task : tasks) {
                            task->taskEnd(error ? error : noHandlerError());
                            task->taskRefreshEnd(error ? error : noHandlerError());
                        }
                        return;
                    }
                    if (error)
                        self->failTasks(tasks, error);
                    else
                        self->handleResult(records, tasks);
                });
            }));
}

void ZuBMFriendRefreshHandler::failTasks(const std::vector<std::shared_ptr<FriendTask>>& tasks,
                                         const ErrorPtr& error) {
    for (const auto& task : tasks) {
        // For a task already answered from the store this call does nothing, and only its refresh
        // callbacks receive the error.
        task->taskEnd(error);
        task->taskRefreshEnd(error);
    }
}

// All records are saved before any task is answered, and the answers are looked up again instead
// of taken from the records. If 5 and 9 were asked and only 9 came back, 5 still gets its stored
// person.
void ZuBMFriendRefreshHandler::handleResult(const std::vector<DTOPersonPtr>& records,
                                            const std::vector<std::shared_ptr<FriendTask>>& tasks) {
    auto context = links_.dtoContext ? links_.dtoContext() : nullptr;
    std::shared_ptr<ZUIMSClient> client = links_.client ? links_.client() : nullptr;
    for (const auto& dto : records) {
        if (!context)
            break;
        // A person the context doesn't know yet is marked as having no team before the update; a
        // known one keeps the team the record carries.
        if (!context->getPersonByImid(dto->imid))
            dto->team = -1;
        if (client)
            dto->cTime = static_cast<int64_t>(client->getTime().timeIntervalSince1970);
        Dictionary changes;
        // A failed update is only logged, so one bad record doesn't stop the rest from being
        // saved.
        if (auto error = context->updatePerson(dto, &changes)) {
            LogHelper::logWithLevel(3, LogHelper::makeTag(__func__, __LINE__),
                                    "Error: " + error->description);
        }
        // A change of a single key is not passed on; the mediator hears of it from two keys
        // upwards.
        if (changes.size() >= 2)
            context->mediator().handleFriendChange(dto->imid, changes);
    }
    // Every task is answered, with or without a record of its own; without a context the person is
    // read directly from the store.
    for (const auto& task : tasks) {
        if (context)
            task->resultPerson = context->getPersonByImid(task->imid);
        else if (links_.friendPersistent)
            task->resultPerson = links_.friendPersistent->getFriendResultById(task->imid);
        task->taskEnd();
        task->taskRefreshEnd();
    }
}

}  // namespace quenda
