#pragma once

#include <memory>

#include "runtime/events/IEventSource.h"

namespace quenda {

class ICancellationIndicator {
  public:
    virtual ~ICancellationIndicator() = default;
    virtual bool isCancelled() const = 0;
    // The port that announces cancellation.
    virtual std::shared_ptr<IEventSource> onCancel() const = 0;
};

}  // namespace quenda
