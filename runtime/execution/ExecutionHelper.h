#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class IExceptionHandler;
class IExecutionControl;

// The one place that moves a callback to another thread or queue, and decides what happens
// when it fails there.
//
// Two kinds of catch are used, and both catch quenda::Exception only (anything else thrown
// passes through to the queue, which reports it as uncaught):
//  - the plain forms (no file and line) pass the caught exception unchanged to the shared
//    GlobalExceptionHandler;
//  - the guarded forms (with a file and line, or a std::source_location) wrap it into a
//    "BlockOperationException" that names where the work was scheduled, with the original as
//    "INNER_EXCEPTION", and hand that to the handler (the shared GlobalExceptionHandler unless
//    one is given).
class ExecutionHelper {
  public:
    using Block = std::function<void()>;

    // The default operation queue "defaultExecutionHelperQueue" (at most 20 at a time).
    static const OperationQueuePtr& defaultQueue();

    // On the main thread: runs the block at once; elsewhere: appends it to the main operation
    // queue. An exception goes unchanged to the shared GlobalExceptionHandler.
    static void invokeOnMainThread(Block block);
    // Guarded, with the shared GlobalExceptionHandler.
    static void invokeOnMainThread(Block block, const std::string& fileName, int lineNumber);
    static void invokeOnMainThread(Block block, std::source_location from);
    // On the main thread: runs the block at once WITHOUT a guard (an exception reaches the
    // caller). Elsewhere: appends a guarded operation with this handler to the main queue.
    static void invokeOnMainThreadWithExceptionHandler(
        const std::shared_ptr<IExceptionHandler>& handler, Block block, const std::string& fileName,
        int lineNumber);
    static void invokeOnMainThreadWithExceptionHandler(
        const std::shared_ptr<IExceptionHandler>& handler, Block block,
        std::source_location from = std::source_location::current());

    // Appends the block to the operation queue (null: the default queue). An exception goes
    // unchanged to the shared GlobalExceptionHandler.
    static void invoke(Block block, const OperationQueuePtr& queue);
    // The same as a guarded operation with the shared GlobalExceptionHandler.
    static void invoke(Block block, const OperationQueuePtr& queue, const std::string& fileName,
                       int lineNumber);
    static void invoke(Block block, const OperationQueuePtr& queue, std::source_location from);

    // Runs the block on the dispatch queue: at once when the caller already runs on that very
    // queue (queue identity, never label text), else asynchronously. An exception is only
    // logged. A null queue is logged as an error and the block runs on the calling thread.
    // The block is move-only, so it may carry a Completion.
    static void invokeQueue(const std::shared_ptr<DispatchQueue>& queue,
                            UniqueFunction<void()> block);
    // Runs the block on the queue and waits for it; an exception is only logged. Never call it
    // for the serial queue the caller runs on.
    static void invokeSynQueue(const std::shared_ptr<DispatchQueue>& queue,
                               std::function<void()> block);

    // Runs the blocks on the global concurrent queue, at most maxThreads at a time (1 when not
    // above 0), and waits for all. With a control: stops starting blocks once it is cancelled
    // and publishes the batch's progress as blocks end. Rethrows the one failure, or throws
    // "MultiOperationFailedException" with "exceptionList" when several blocks failed. It
    // blocks its caller: never call it on a thread its own blocks need.
    static void executeMultiBlocks(const std::vector<Block>& blocks, int64_t maxThreads,
                                   const std::shared_ptr<IExecutionControl>& control);

    // The registered class of that name, or null (also for an empty name); answers are cached.
    static const ClassRegistry::Entry* getClassByName(const std::string& name);

    // The guarded-block convention: runs the body and, when it throws quenda::Exception, hands
    // a "BlockOperationException" (file and line of `from`) to the shared GlobalExceptionHandler
    // and returns normally.
    static void runGuarded(const std::function<void()>& body,
                           std::source_location from = std::source_location::current());
    static void runGuarded(const std::function<void()>& body, const std::string& fileName,
                           int lineNumber);

    // The file name part of a source location, as written into guarded-block reasons.
    static std::string fileNameOf(const std::source_location& from);
};

}  // namespace quenda
