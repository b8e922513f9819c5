#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "runtime/base/ArrayMap.h"
#include "runtime/events/EventPort.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/IExecutionControl.h"

namespace quenda {

// The cancel flag and progress reporter of one task, or of one share of it.
//
// Progress: every control keeps a map from itself and each of its split children to their
// current contribution in per cent; its total is their sum. Each report fires onProgressUpdate
// with a copy of the reporter's data plus "percentage" (double, the total) and "sender"
// (std::shared_ptr<IExecutionControl>, the reporting control). A child's reports are scaled
// by its portion into its parent's map, and the parent fires with the child's data.
//
// Cancellation: every control of a task listens on the task's cancel port and raises its flag
// when the port fires; a split child also counts as cancelled while its parent does, so a share
// made after the cancel (by a step that starts after it) is cancelled too. A control counts as
// cancelled as soon as a firing of its port has begun, before that firing reaches the flags: a
// step that binds to the port once the firing has taken its listeners, and then looks at the
// control, would otherwise see neither the event nor the flag.
class ExecutionControl : public ResourceHost,
                         public IExecutionControl,
                         public std::enable_shared_from_this<ExecutionControl> {
  public:
    static constexpr const char* kPercentageKey = "percentage";
    static constexpr const char* kSenderKey = "sender";

    // A control on that cancel port (held strongly).
    static std::shared_ptr<ExecutionControl> create(std::shared_ptr<IEventSource> onCancel);

    bool isCancelled() const override;
    std::shared_ptr<IEventSource> onCancel() const override { return onCancel_; }
    std::shared_ptr<IEventSource> onProgressUpdate() const override { return onProgressUpdate_; }

    // Sets this control's own contribution to `progress` per cent of what its splits left it
    // (replacing its previous report), then reports.
    void publishProgress(double progress, const Dictionary& data) override;
    // Sums the contributions and fires onProgressUpdate.
    void doPublishProgress(const Dictionary& data);
    // A child owning `portion` per cent (at most what is left) on the same cancel port.
    std::shared_ptr<IExecutionControl> getSplitControl(double portion) override;

    double totalPortionLeft() const;
    // A copy of the contributions: this control first, then its children in order of creation.
    ArrayMap<const ExecutionControl*, double> progressMap() const;

    explicit ExecutionControl(std::shared_ptr<IEventSource> onCancel);

  private:
    void setUp();

    std::atomic<bool> isCancelled_{false};
    // The control this one was split from (set once, before the child is handed out); weak, as
    // the parent holds its children through their progress bindings.
    std::weak_ptr<const ExecutionControl> parent_;
    const std::shared_ptr<IEventSource> onCancel_;
    const EventPort* const cancelPort_;  // onCancel_ as a port, or null (held by onCancel_)
    std::shared_ptr<EventPort> onProgressUpdate_;  // set once in create()
    mutable std::mutex progressMutex_;             // guards the two below
    double totalPortionLeft_ = 100.0;
    ArrayMap<const ExecutionControl*, double> progressMap_;
};

}  // namespace quenda
