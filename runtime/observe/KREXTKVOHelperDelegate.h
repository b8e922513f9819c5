#pragma once

namespace quenda {

class KREXTKVOHelper;

// The owner of property observers that a KREXTKVOHelper adds and removes.
class KREXTKVOHelperDelegate {
  public:
    virtual ~KREXTKVOHelperDelegate() = default;
    // The delegate adds its own property observers here.
    virtual void kvoHelperAddKVObservers(KREXTKVOHelper& helper) = 0;
    // The delegate removes its own property observers here.
    virtual void kvoHelperRemoveKVObservers(KREXTKVOHelper& helper) = 0;
};

}  // namespace quenda
