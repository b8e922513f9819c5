/*
 * Pairs an exception with its raw error and passes both to an overridable step that logs by
 * default.
 */
#include "runtime/execution/BaseExceptionHandler.h"

#include "runtime/base/ExceptionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

void BaseExceptionHandler::handleException(const ExceptionPtr& exception) {
    // Needed because rawError gets the dereferenced pointer.
    if (!exception) {
        return;
    }
    handleError(ExceptionHelper::rawError(*exception), exception);
}

void BaseExceptionHandler::handleError(const ErrorPtr& /*error*/, const ExceptionPtr& exception) {
    if (exception) {
        LogHelper::logException(*exception, 3, true);
    }
}

}  // namespace quenda
