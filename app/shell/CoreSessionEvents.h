#pragma once

#include <memory>

namespace quenda::app {

struct CoreAccess;
class CoreEventRelay;
class SessionEventHub;

// Carries the core's session events to the shell and the windows as typed events: the login
// manager's sign-in, sign-out, kick-off and presence change, the server manager's connection
// state, and the directory's events (persons, groups, topics, service accounts, staff), each
// read from the core's event data by the relay and published on the hub. Publishing happens on
// the thread that fired the event; the observers move to the main thread themselves. The bindings end with the object.
class CoreSessionEvents {
  public:
    explicit CoreSessionEvents(const CoreAccess& core, SessionEventHub& hub = defaultHub());
    ~CoreSessionEvents();
    CoreSessionEvents(const CoreSessionEvents&) = delete;
    CoreSessionEvents& operator=(const CoreSessionEvents&) = delete;

  private:
    static SessionEventHub& defaultHub();

    SessionEventHub& hub_;
    std::unique_ptr<CoreEventRelay> relay_;
};

}  // namespace quenda::app
