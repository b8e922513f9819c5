#pragma once

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "model/runtime/EventObject.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {
class BaseManager;
class IEventListener;
class IEventSource;
}  // namespace quenda

namespace quenda::app {

// Carries the core's session events to the shell: the login manager's sign-in, sign-out,
// kick-off and status change and the public-account manager's staff-information and home-page
// events are posted on the notification centre under the names the shell observes
// (SessionEvents), with the event's data dictionary as the user information. Every change of the
// conversation manager's list (and its load after sign-in) posts the recent-chats event with the
// list's unread total as "unread". Posts happen on
// the thread that fired the event; the observers move to the main thread themselves.
// The bindings end with the object.
class CoreSessionEvents {
  public:
    CoreSessionEvents(const std::shared_ptr<BaseManager>& loginManager,
                      const std::shared_ptr<BaseManager>& publicAccountManager,
                      const std::shared_ptr<BaseManager>& conversationManager,
                      NotificationCenter& center = NotificationCenter::defaultCenter());
    ~CoreSessionEvents();
    CoreSessionEvents(const CoreSessionEvents&) = delete;
    CoreSessionEvents& operator=(const CoreSessionEvents&) = delete;

  private:
    void forward(const std::shared_ptr<IEventSource>& source, const char* name);
    void bind(const std::shared_ptr<IEventSource>& source,
              std::function<void(const EventObject&, const std::any&)> handler);

    NotificationCenter& center_;
    std::vector<std::pair<std::weak_ptr<IEventSource>, std::shared_ptr<IEventListener>>> bound_;
};

}  // namespace quenda::app
