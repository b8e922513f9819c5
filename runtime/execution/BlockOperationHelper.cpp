/*
 * Runs callables so that a failure is reported with the place that scheduled them. An operation
 * made here only stores its arguments and calls the guarded runner when it executes, so both entry
 * points wrap exceptions the same way.
 */
#include "runtime/execution/BlockOperationHelper.h"

#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/IExceptionHandler.h"

namespace quenda::BlockOperationHelper {
namespace {

std::string detailOf(const Exception& e) {
    std::string stack;
    // The separator goes before every line but the first, so two frames give one newline and no
    // trailing one.
    for (const auto& line : e.callStackSymbols()) {
        if (!stack.empty()) {
            stack += "\n";
        }
        stack += line;
    }
    return e.typeName() + ": " + e.name() + "\nReason: " + e.reason() + "\nCall Stack:\n" + stack;
}

}  // namespace

std::shared_ptr<BlockOperation> blockOperationWithBlock(
    std::function<void()> block, const std::string& fileName, int lineNumber,
    std::shared_ptr<IExceptionHandler> handler) {
    return BlockOperation::create(
        [block = std::move(block), fileName, lineNumber, handler = std::move(handler)] {
            runGuardedBlock(block, fileName, lineNumber, handler);
        });
}

void runGuardedBlock(const std::function<void()>& block, const std::string& fileName,
                     int lineNumber, const std::shared_ptr<IExceptionHandler>& handler) {
    if (!block) {
        return;
    }
    // Only Exception and types derived from it are caught; anything else leaves the block
    // unwrapped.
    try {
        block();
    } catch (const Exception& e) {
        std::string reason = "Exception caught in block. File name: " + fileName +
                             ", near line: " + std::to_string(lineNumber);
        // Works on a copy, so e keeps its own information; an additionalDetail entry already in it
        // is replaced in the copy.
        Dictionary info = e.userInfo();
        info[kAdditionalDetailKey] = detailOf(e);
        if (!handler) {
            throw Exception("BlockOperationException", std::move(reason), std::move(info));
        }
        ExceptionPtr inner = ExceptionHelper::capture(e);
        auto wrapped = std::make_shared<const Exception>(ExceptionHelper::exceptionWithName(
            "BlockOperationException", std::move(reason), std::move(info), inner));
        // Called inside the catch clause, so an exception thrown by the handler itself leaves the
        // operation.
        handler->handleException(wrapped);
    }
}

}  // namespace quenda::BlockOperationHelper
