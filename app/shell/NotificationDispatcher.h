#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {

// A handler of one core notification name.
class INotificationHandler {
  public:
    virtual ~INotificationHandler() = default;
    virtual std::string getName() const = 0;
    virtual void handleNotification(const NotificationCenter::Notification& notification) = 0;
};

// Where the three handlers send their work. Each is a seam filled by the application; an
// empty one does nothing.
struct NotificationRoutes {
    // A received message for the UI: ("message", "source") of the notification.
    std::function<void(const NotificationCenter::Notification&)> userMessage;
    // A system message (the notification's "message" is one) goes to the message centre.
    std::function<void(const NotificationCenter::Notification&)> systemMessage;
    std::function<bool(const NotificationCenter::Notification&)> isSystemMessage;
    // Ends a running screen capture without a result.
    std::function<void()> endCapture;
    // Tells the login manager that the user was kicked off (with the notification's data).
    std::function<void(const Dictionary&)> kickOffCurrentUser;
    // Relaunches with a text for the user.
    std::function<void(const std::string&)> restartSelf;
};

// Maps each core notification name to its one handler and observes the names on the default
// notification centre from registration until unregistration.
class NotificationDispatcher {
  public:
    explicit NotificationDispatcher(
        NotificationRoutes routes,
        NotificationCenter& center = NotificationCenter::defaultCenter());
    ~NotificationDispatcher();

    void registerNotificationHandlers();
    void unregisterNotificationHandlers();
    void handleNotification(const NotificationCenter::Notification& notification);

    const std::map<std::string, std::shared_ptr<INotificationHandler>>& notificationHandlerMap()
        const {
        return notificationHandlerMap_;
    }

  private:
    NotificationCenter& center_;
    std::map<std::string, std::shared_ptr<INotificationHandler>> notificationHandlerMap_;
};

}  // namespace quenda::app
