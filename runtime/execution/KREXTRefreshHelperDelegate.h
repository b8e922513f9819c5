#pragma once

#include <memory>
#include <vector>

namespace quenda {

class KREXTRefreshHelper;
class KREXTRefreshTask;

// Receives the batches of a KREXTRefreshHelper.
class KREXTRefreshHelperDelegate {
  public:
    virtual ~KREXTRefreshHelperDelegate() = default;
    // True when the delegate has taken the batch; false to have the same tasks offered again
    // later.
    virtual bool refreshHelper(KREXTRefreshHelper& helper,
                               const std::vector<std::shared_ptr<KREXTRefreshTask>>& tasks) = 0;
};

}  // namespace quenda
