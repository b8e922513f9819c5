#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/OperationQueue.h"

namespace quenda {

class IExceptionHandler;

// Guarded operations: the callback runs inside a catch of quenda::Exception. A caught exception
// E becomes a "BlockOperationException" whose reason names the file and line of the code that
// scheduled the work and whose user information is E's plus "additionalDetail" (E's type name,
// name, reason and call stack). With a handler it goes to the handler, with E as
// "INNER_EXCEPTION", and the operation ends normally; without one it is thrown out of the
// operation (without the inner exception).
namespace BlockOperationHelper {

std::shared_ptr<BlockOperation> blockOperationWithBlock(
    std::function<void()> block, const std::string& fileName, int lineNumber,
    std::shared_ptr<IExceptionHandler> handler = nullptr);

// The body of a guarded operation, run on the calling thread.
void runGuardedBlock(const std::function<void()>& block, const std::string& fileName,
                     int lineNumber, const std::shared_ptr<IExceptionHandler>& handler);

}  // namespace BlockOperationHelper
}  // namespace quenda
