#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace quenda {
class IEventListener;
class IEventSource;
}  // namespace quenda

namespace quenda::app {

struct CoreAccess;
class SessionEventHub;

// Carries the core's session events to the shell as typed events: the login manager's sign-in,
// sign-out, kick-off and presence change, the server manager's connection state and the
// public-account manager's staff-information and home-page events, each read from the core's
// event data here and published on the hub. Publishing happens on the thread that fired the
// event; the observers move to the main thread themselves. The bindings end with the object.
class CoreSessionEvents {
  public:
    explicit CoreSessionEvents(const CoreAccess& core, SessionEventHub& hub = defaultHub());
    ~CoreSessionEvents();
    CoreSessionEvents(const CoreSessionEvents&) = delete;
    CoreSessionEvents& operator=(const CoreSessionEvents&) = delete;

  private:
    static SessionEventHub& defaultHub();
    template <class Publish>
    void forward(const std::shared_ptr<IEventSource>& source, Publish publish);

    SessionEventHub& hub_;
    std::vector<std::pair<std::weak_ptr<IEventSource>, std::shared_ptr<IEventListener>>> bound_;
};

}  // namespace quenda::app
