#pragma once

#include "runtime/execution/IExceptionHandler.h"
#include "platform/foundation/Error.h"

namespace quenda {

// The default sink: hands the exception with its raw error to handleError, which by default
// writes the whole chain of inner exceptions to the log at level 3 with call stacks.
// Subclasses override handleError (for example to show an operation's error to the user).
class BaseExceptionHandler : public IExceptionHandler {
  public:
    // A null exception is ignored.
    void handleException(const ExceptionPtr& exception) override;
    virtual void handleError(const ErrorPtr& error, const ExceptionPtr& exception);
};

}  // namespace quenda
