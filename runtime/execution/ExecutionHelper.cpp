/*
 * Schedules blocks on the main queue, an operation queue or a dispatch queue, and routes the
 * exceptions they throw. The source_location overloads reduce to the file-and-line ones, which
 * wrap the block in an operation from BlockOperationHelper; the plain ones use
 * runToGlobalHandler(), and the dispatch queue ones runLogged(). executeMultiBlocks() stands
 * apart: it collects failures in a shared Batch and throws them to its own caller once the running
 * blocks have ended.
 */
#include "runtime/execution/ExecutionHelper.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>

#include "runtime/execution/BlockOperationHelper.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "runtime/execution/IExecutionControl.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/MainQueue.h"

namespace quenda {
namespace {

constexpr int kDefaultQueueWidth = 20;

// Runs the block; a quenda::Exception goes unchanged to the shared sink.
void runToGlobalHandler(const std::function<void()>& block) {
    try {
        block();
    } catch (const Exception& e) {
        GlobalExceptionHandler::sharedInstance()->handleException(ExceptionHelper::capture(e));
    }
}

// Runs the block; a quenda::Exception is only logged.
template <class Block>
void runLogged(Block& block) {
    // Taken by non-const reference, so that a move-only UniqueFunction can be run without a copy.
    try {
        block();
    } catch (const Exception& e) {
        LogHelper::logException(e);
    }
}

// The state of one executeMultiBlocks batch, shared with its running blocks.
struct Batch {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t freeSlots = 0;
    int64_t running = 0;
    int64_t completed = 0;
    // Failures in the order in which they were caught; the exception_ptr keeps the original
    // object so that a single failure is rethrown as itself.
    std::vector<std::exception_ptr> raised;
    // Filled together with `raised` under the same lock, so equal positions describe the same
    // failure.
    std::vector<ExceptionPtr> exceptions;
    // Serialises the progress reports so that they go out in increasing order.
    std::mutex progressMutex;
};

}  // namespace

const OperationQueuePtr& ExecutionHelper::defaultQueue() {
    // Allocated once and never deleted, so the queue can still be used while other static objects
    // are being destroyed at exit.
    static const auto* queue = new OperationQueuePtr(
        OperationQueue::create("defaultExecutionHelperQueue", kDefaultQueueWidth));
    return *queue;
}

std::string ExecutionHelper::fileNameOf(const std::source_location& from) {
    std::string path = from.file_name();
    // For "src/Task.cpp" the last slash is at 3, and substr(4) gives "Task.cpp". A path without a
    // slash is returned whole.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ExecutionHelper::invokeOnMainThread(Block block) {
    if (!block) {
        return;
    }
    // Running at once means that the block overtakes those already waiting in the main queue.
    if (MainQueue::isMainThread()) {
        runToGlobalHandler(block);
        return;
    }
    OperationQueue::mainQueue()->addOperation(
        [block = std::move(block)] { runToGlobalHandler(block); });
}

void ExecutionHelper::invokeOnMainThread(Block block, const std::string& fileName, int lineNumber) {
    invokeOnMainThreadWithExceptionHandler(GlobalExceptionHandler::sharedInstance(),
                                           std::move(block), fileName, lineNumber);
}

void ExecutionHelper::invokeOnMainThread(Block block, std::source_location from) {
    invokeOnMainThread(std::move(block), fileNameOf(from), static_cast<int>(from.line()));
}

void ExecutionHelper::invokeOnMainThreadWithExceptionHandler(
    const std::shared_ptr<IExceptionHandler>& handler, Block block, const std::string& fileName,
    int lineNumber) {
    if (!block) {
        return;
    }
    if (MainQueue::isMainThread()) {
        block();  // unguarded on purpose: the caller sees the exception
        return;
    }
    OperationQueue::mainQueue()->addOperation(BlockOperationHelper::blockOperationWithBlock(
        std::move(block), fileName, lineNumber, handler));
}

void ExecutionHelper::invokeOnMainThreadWithExceptionHandler(
    const std::shared_ptr<IExceptionHandler>& handler, Block block, std::source_location from) {
    invokeOnMainThreadWithExceptionHandler(handler, std::move(block), fileNameOf(from),
                                           static_cast<int>(from.line()));
}

void ExecutionHelper::invoke(Block block, const OperationQueuePtr& queue) {
    const OperationQueuePtr& target = queue ? queue : defaultQueue();
    target->addOperation([block = std::move(block)] {
        // An empty block still takes its place in the queue, but does nothing there.
        if (block) {
            runToGlobalHandler(block);
        }
    });
}

void ExecutionHelper::invoke(Block block, const OperationQueuePtr& queue,
                             const std::string& fileName, int lineNumber) {
    const OperationQueuePtr& target = queue ? queue : defaultQueue();
    target->addOperation(BlockOperationHelper::blockOperationWithBlock(
        std::move(block), fileName, lineNumber, GlobalExceptionHandler::sharedInstance()));
}

void ExecutionHelper::invoke(Block block, const OperationQueuePtr& queue,
                             std::source_location from) {
    invoke(std::move(block), queue, fileNameOf(from), static_cast<int>(from.line()));
}

void ExecutionHelper::invokeQueue(const std::shared_ptr<DispatchQueue>& queue,
                                  UniqueFunction<void()> block) {
    if (!queue) {
        QUENDA_LOG(3, "invokeQueue nil");
    }
    if (!block) {
        return;
    }
    // The queue is recognised by the storage of its label, which belongs to that queue alone.
    DispatchQueue* current = DispatchQueue::current();
    const bool inline_ = !queue || (current != nullptr && &current->label() == &queue->label());
    // Running inline keeps a caller already on the queue in sequence: its block is done before
    // invokeQueue() returns.
    if (inline_) {
        runLogged(block);
        return;
    }
    queue->async([block = std::move(block)]() mutable { runLogged(block); });
}

void ExecutionHelper::invokeSynQueue(const std::shared_ptr<DispatchQueue>& queue,
                                     std::function<void()> block) {
    if (!block) {
        return;
    }
    if (!queue) {
        // Nothing to wait on: run it here rather than fail the caller.
        QUENDA_LOG(3, "invokeSynQueue nil");
        runLogged(block);
        return;
    }
    // Capturing by reference is enough, as sync() returns only after the block has run.
    queue->sync([&block] { runLogged(block); });
}

void ExecutionHelper::executeMultiBlocks(const std::vector<Block>& blocks, int64_t maxThreads,
                                         const std::shared_ptr<IExecutionControl>& control) {
    // An empty list must leave here, before the division by its size.
    if ((control && control->isCancelled()) || blocks.empty()) {
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->freeSlots = maxThreads > 0 ? maxThreads : 1;
    const double share = 100.0 / static_cast<double>(blocks.size());

    for (const Block& block : blocks) {
        if (control && control->isCancelled()) {
            break;
        }
        {
            // The calling thread does the throttling: with maxThreads 2, the third block is not
            // handed out until one of the first two gives its slot back.
            std::unique_lock lock(batch->mutex);
            batch->changed.wait(lock, [&] { return batch->freeSlots > 0; });
            // Asked again because the cancel may have come during the wait for a slot. Leaving the
            // loop here releases the lock, and blocks already running are still waited for below.
            if (control && control->isCancelled()) {
                break;
            }
            --batch->freeSlots;
            ++batch->running;
        }
        // The batch is captured as a shared_ptr because the caller can wake and return as soon as
        // `running` drops to 0, while the last block is still leaving the batch's mutex.
        DispatchQueue::global()->async([batch, block, control, share] {
            // The slot goes back however the block ends, even through a foreign throw.
            struct SlotReturn {
                Batch& batch;
                ~SlotReturn() {
                    std::lock_guard lock(batch.mutex);
                    ++batch.freeSlots;
                    --batch.running;
                    batch.changed.notify_all();
                }
            } slotReturn{*batch};
            // The slot is returned after this try statement, so a failure is recorded, and a
            // report sent, before the caller can see the block as ended. An exception from
            // publishProgress() counts as a failure of the block too.
            try {
                if (block) {
                    block();
                }
                if (control) {
                    // Each report carries the share of all blocks that ended so far: a control's
                    // report replaces its previous one, so one share alone would never add up.
                    std::lock_guard progressLock(batch->progressMutex);
                    // Only a block that returned normally, or an empty one, is counted. With 4
                    // blocks the share is 25, so the third to get here publishes 75. The count is
                    // taken while progressMutex is held, which ties its order to that of the
                    // reports.
                    int64_t completed = 0;
                    {
                        std::lock_guard lock(batch->mutex);
                        completed = ++batch->completed;
                    }
                    control->publishProgress(share * static_cast<double>(completed), Dictionary{});
                }
            } catch (const Exception& e) {
                std::lock_guard lock(batch->mutex);
                batch->raised.push_back(std::current_exception());
                batch->exceptions.push_back(ExceptionHelper::capture(e));
            }
        });
    }

    std::vector<std::exception_ptr> raised;
    std::vector<ExceptionPtr> exceptions;
    {
        std::unique_lock lock(batch->mutex);
        // Waits for the blocks that were started, not for the whole list, since a cancel may have
        // ended the loop early.
        batch->changed.wait(lock, [&] { return batch->running == 0; });
        raised = std::move(batch->raised);
        exceptions = std::move(batch->exceptions);
    }
    // The lock is released by now. A single failure keeps its original type for the caller's catch
    // clauses; several are bundled as captured exceptions.
    if (raised.size() == 1) {
        std::rethrow_exception(raised.front());
    }
    if (raised.size() > 1) {
        throw Exception("MultiOperationFailedException",
                        "Exception found in multiple block operations.",
                        Dictionary{{kExceptionListKey, std::move(exceptions)}});
    }
}

const ClassRegistry::Entry* ExecutionHelper::getClassByName(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<std::string, const ClassRegistry::Entry*> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(name);
    if (it != cache.end()) {
        return it->second;
    }
    const ClassRegistry::Entry* entry = ClassRegistry::shared().find(name);
    // A miss is not cached, so a class registered later can still be found under that name.
    if (entry != nullptr) {
        cache.emplace(name, entry);
    }
    return entry;
}

// The default argument is evaluated at the call site, so the location names the caller. The body
// runs on the calling thread, before this returns.
void ExecutionHelper::runGuarded(const std::function<void()>& body, std::source_location from) {
    runGuarded(body, fileNameOf(from), static_cast<int>(from.line()));
}

void ExecutionHelper::runGuarded(const std::function<void()>& body, const std::string& fileName,
                                 int lineNumber) {
    BlockOperationHelper::runGuardedBlock(body, fileName, lineNumber,
                                          GlobalExceptionHandler::sharedInstance());
}

}  // namespace quenda
