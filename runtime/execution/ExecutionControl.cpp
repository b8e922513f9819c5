/*
 * Tracks cancellation and progress for a task and passes both through a tree of split controls.
 * Cancellation is read upwards: isCancelled() looks at the own flag, the port and then the parent.
 * Progress flows the other way round the tree: a child's event updates its entry in the parent's
 * map, and the parent then fires its own event, up to the root. Maps and portions are guarded by
 * progressMutex_, which is released before an event fires, so a listener may call back into the
 * control.
 */
#include "runtime/execution/ExecutionControl.h"

#include "runtime/events/Block_IEventListener.h"
#include "runtime/execution/ExecutionHelper.h"

namespace quenda {

// The cast reads the member, not the parameter, which has already been moved from; this relies on
// onCancel_ being declared before cancelPort_. A source that is not an EventPort leaves
// cancelPort_ null.
ExecutionControl::ExecutionControl(std::shared_ptr<IEventSource> onCancel)
    : onCancel_(std::move(onCancel)),
      cancelPort_(dynamic_cast<const EventPort*>(onCancel_.get())) {}

std::shared_ptr<ExecutionControl> ExecutionControl::create(std::shared_ptr<IEventSource> onCancel) {
    auto control = std::make_shared<ExecutionControl>(std::move(onCancel));
    control->setUp();
    return control;
}

void ExecutionControl::setUp() {
    auto self = shared_from_this();
    onProgressUpdate_ = EventPort::create(self);
    if (onCancel_) {
        // The control holds the port strongly, so a strong capture in the port's callback would
        // keep both alive.
        std::weak_ptr<ExecutionControl> weak = self;
        onCancel_->bindEventListener(
            Block_IEventListener::create([weak](const EventObject&, const std::any&) {
                if (auto control = weak.lock()) {
                    control->isCancelled_ = true;
                }
            }),
            this);
    }
    std::lock_guard lock(progressMutex_);
    // Entered first, so that the control's own share heads the map, and sums start from 0.
    progressMap_.setValue(0.0, this);
}

bool ExecutionControl::isCancelled() const {
    if (isCancelled_) {
        return true;
    }
    if (cancelPort_ && cancelPort_->firingsBegun() > 0) {
        return true;
    }
    // The parent asks its own parent in turn, so a cancel anywhere above reaches this control.
    const auto parent = parent_.lock();
    return parent && parent->isCancelled();
}

void ExecutionControl::publishProgress(double progress, const Dictionary& data) {
    {
        std::lock_guard lock(progressMutex_);
        // After a split of 40 the control keeps 60, so a progress of 50 is entered as 60 * 50 /
        // 100 = 30.
        progressMap_.setValue(totalPortionLeft_ * progress / 100.0, this);
    }
    doPublishProgress(data);
}

void ExecutionControl::doPublishProgress(const Dictionary& data) {
    double total = 0;
    {
        std::lock_guard lock(progressMutex_);
        for (const auto& entry : progressMap_.array()) {
            total += entry.second;
        }
    }
    Dictionary report = data;
    // In a report passed up from a child, these two entries replace the child's total and sender
    // with this control's own.
    report[kPercentageKey] = total;
    report[kSenderKey] = std::static_pointer_cast<IExecutionControl>(shared_from_this());
    EventPort::fireEvent(onProgressUpdate_, shared_from_this(), report);
}

std::shared_ptr<IExecutionControl> ExecutionControl::getSplitControl(double portion) {
    {
        std::lock_guard lock(progressMutex_);
        // With 30 left, a request for 50 gets 30, and a further one gets 0; children and own share
        // thus never exceed 100 together through an oversized request.
        if (portion > totalPortionLeft_) {
            portion = totalPortionLeft_;
        }
        totalPortionLeft_ -= portion;
    }
    auto child = create(onCancel_);
    child->parent_ = shared_from_this();
    {
        std::lock_guard lock(progressMutex_);
        progressMap_.setValue(0.0, child.get());
    }
    std::weak_ptr<ExecutionControl> weakParent = shared_from_this();
    // The callback holds the child, and the child's port holds the callback: this parent ends
    // that circle when it disposes of its resources.
    child->onProgressUpdate()->bindEventListener(
        Block_IEventListener::create(
            [weakParent, child, portion](const EventObject&, const std::any& data) {
                ExecutionHelper::runGuarded([&] {
                    auto parent = weakParent.lock();
                    if (!parent) {
                        return;
                    }
                    const Dictionary* childData = std::any_cast<Dictionary>(&data);
                    const Dictionary empty;
                    const Dictionary& report = childData ? *childData : empty;
                    const double* percentage = dictionaryValue<double>(report, kPercentageKey);
                    const double childTotal = percentage ? *percentage : 0.0;
                    {
                        std::lock_guard lock(parent->progressMutex_);
                        // A child with portion 40 that reports a total of 50 adds 40 * 50 / 100 =
                        // 20 here. The entry is replaced, not added to, so repeated reports do not
                        // pile up.
                        parent->progressMap_.setValue(childTotal * portion / 100.0, child.get());
                    }
                    parent->doPublishProgress(report);
                });
            }),
        this);
    return child;
}

double ExecutionControl::totalPortionLeft() const {
    std::lock_guard lock(progressMutex_);
    return totalPortionLeft_;
}

ArrayMap<const ExecutionControl*, double> ExecutionControl::progressMap() const {
    std::lock_guard lock(progressMutex_);
    return progressMap_;
}

}  // namespace quenda
