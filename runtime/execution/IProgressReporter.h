#pragma once

#include <memory>

#include "runtime/events/IEventSource.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class IProgressReporter {
  public:
    virtual ~IProgressReporter() = default;
    // Progress in per cent of this reporter's share; the data (empty for none) goes to the
    // listeners with "percentage" and "sender" added.
    virtual void publishProgress(double progress, const Dictionary& data) = 0;
    // The port that announces progress.
    virtual std::shared_ptr<IEventSource> onProgressUpdate() const = 0;
};

}  // namespace quenda
