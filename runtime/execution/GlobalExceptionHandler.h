#pragma once

#include <memory>
#include <mutex>

#include "runtime/execution/IExceptionHandler.h"
#include "runtime/events/ResourceHost.h"

namespace quenda {

// The one sink of exceptions caught in callbacks that run later. It passes each exception to
// its handler when one is set, else to a new BaseExceptionHandler (which logs it).
class GlobalExceptionHandler : public ResourceHost, public IExceptionHandler {
  public:
    // Made once, on first use, also under concurrent first use; lives to the end of the process.
    static const std::shared_ptr<GlobalExceptionHandler>& sharedInstance();

    void handleException(const ExceptionPtr& exception) override;

    std::shared_ptr<IExceptionHandler> handler() const;
    void setHandler(std::shared_ptr<IExceptionHandler> handler);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<IExceptionHandler> handler_;
};

}  // namespace quenda
