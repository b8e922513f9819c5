#pragma once

namespace quenda {

// A result callback. The name says where its callers run it; the call itself does not change
// threads.
class ICallbackRunnable {
  public:
    virtual ~ICallbackRunnable() = default;
    virtual void runOnMainThread() = 0;
};

}  // namespace quenda
