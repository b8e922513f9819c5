/*
 * Guards a delegate's add and remove callbacks with one flag, so a repeated call does nothing
 * until the opposite call is made.
 */
#include "runtime/observe/KREXTKVOHelper.h"

#include <utility>

namespace quenda {

std::shared_ptr<KREXTKVOHelper> KREXTKVOHelper::helperWithDelegate(
    std::weak_ptr<KREXTKVOHelperDelegate> delegate) {
    return std::make_shared<KREXTKVOHelper>(std::move(delegate));
}

void KREXTKVOHelper::addKVObserversSafely() {
    if (isObservering_) {
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->kvoHelperAddKVObservers(*this);
    }
    // Set after the callback, during which isObservering() still reads false.
    isObservering_ = true;
}

void KREXTKVOHelper::removeKVObserversSafely() {
    if (!isObservering_) {
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->kvoHelperRemoveKVObservers(*this);
    }
    isObservering_ = false;
}

}  // namespace quenda
