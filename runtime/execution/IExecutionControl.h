#pragma once

#include <memory>

#include "runtime/execution/ICancellationIndicator.h"
#include "runtime/execution/IProgressReporter.h"

namespace quenda {

// What background work sees of its task: a cancel flag to poll and a progress reporter whose
// share can be split among sub-operations.
class IExecutionControl : public ICancellationIndicator, public IProgressReporter {
  public:
    // A child control that owns `portion` per cent of this control's progress.
    virtual std::shared_ptr<IExecutionControl> getSplitControl(double portion) = 0;
};

}  // namespace quenda
