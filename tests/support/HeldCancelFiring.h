#pragma once

#include <any>
#include <future>
#include <memory>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"

namespace quenda::test {

// A cancel port whose firing is held by a listener bound ahead of any other: begin() fires it on
// a thread of its own and returns once the firing has taken its listeners and reached that one;
// release() lets it go on to the rest and waits for it to end (the destructor does, too).
class HeldCancelFiring {
  public:
    HeldCancelFiring() {
        port->addEventListener(
            Block_IEventListener::create([this](const EventObject&, const std::any&) {
                reached_.set_value();
                letGoFuture_.wait();
            }));
    }
    ~HeldCancelFiring() { release(); }

    void begin() {
        firing_ = std::async(std::launch::async,
                             [this] { EventPort::fireEvent(port, owner, std::any{}); });
        reached_.get_future().wait();
    }
    void release() {
        if (!firing_.valid())
            return;
        letGo_.set_value();
        firing_.get();
    }

    // The port's owner, and the port the controls under test are made on.
    const std::shared_ptr<int> owner = std::make_shared<int>(0);
    const std::shared_ptr<EventPort> port = EventPort::create(owner);

  private:
    std::promise<void> reached_;
    std::promise<void> letGo_;
    std::shared_future<void> letGoFuture_ = letGo_.get_future().share();
    std::future<void> firing_;
};

}  // namespace quenda::test
