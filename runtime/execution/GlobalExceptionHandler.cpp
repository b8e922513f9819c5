/*
 * Routes a reported exception to whichever handler is stored at that moment, falling back to a
 * fresh BaseExceptionHandler when none is.
 */
#include "runtime/execution/GlobalExceptionHandler.h"

#include "runtime/execution/BaseExceptionHandler.h"

namespace quenda {

const std::shared_ptr<GlobalExceptionHandler>& GlobalExceptionHandler::sharedInstance() {
    // Never destroyed: work still queued at exit may report to it.
    static const auto* instance =
        new std::shared_ptr<GlobalExceptionHandler>(std::make_shared<GlobalExceptionHandler>());
    return *instance;
}

void GlobalExceptionHandler::handleException(const ExceptionPtr& exception) {
    // The copied pointer keeps the handler alive through the call even if another thread replaces
    // it meanwhile.
    std::shared_ptr<IExceptionHandler> handler = this->handler();
    if (!handler) {
        handler = std::make_shared<BaseExceptionHandler>();
    }
    handler->handleException(exception);
}

std::shared_ptr<IExceptionHandler> GlobalExceptionHandler::handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

void GlobalExceptionHandler::setHandler(std::shared_ptr<IExceptionHandler> handler) {
    std::lock_guard lock(mutex_);
    // After the swap the parameter owns the old handler, so its release comes after the mutex is
    // unlocked.
    handler_.swap(handler);
}

}  // namespace quenda
