#pragma once

#include <any>
#include <memory>

#include "runtime/events/IEventListener.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// A listener that calls a method of a target it does not keep alive; once the target is gone it
// stays on its port and does nothing. Handlers are written like
// `void onGroupChangedEventHandler(const EventObject& event, const std::any& data)`.
class Selector_IEventListener : public IEventListener {
  public:
    using Method = WeakMethod<void(const EventObject&, const std::any&)>;

    template <typename T>
    static std::shared_ptr<Selector_IEventListener> create(void (T::*selector)(const EventObject&,
                                                                               const std::any&),
                                                           const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_IEventListener>(Method(selector, target));
    }
    explicit Selector_IEventListener(Method method) : method_(std::move(method)) {}

    void processEvent(const EventObject& event, const std::any& data) override {
        method_(event, data);
    }

  private:
    const Method method_;
};

}  // namespace quenda
