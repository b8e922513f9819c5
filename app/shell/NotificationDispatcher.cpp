/*
 * Routes three session notifications from a NotificationCenter to callbacks supplied by the
 * application. The constructor builds one handler per notification name and keys it by getName();
 * registering observes those names, and each delivery goes through handleNotification, which finds
 * the handler by the notification's name. The handlers share one read-only set of routes and keep
 * no other state. Nothing is delivered until registerNotificationHandlers has been called.
 */
#include "app/shell/NotificationDispatcher.h"

#include <any>

#include "app/kernel/SessionEvents.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

using Routes = std::shared_ptr<const NotificationRoutes>;

class UnreadMessageNotificationHandler : public INotificationHandler {
  public:
    explicit UnreadMessageNotificationHandler(Routes routes) : routes_(std::move(routes)) {}
    std::string getName() const override { return SessionEvents::kConversationSpecialMessage; }
    void handleNotification(const NotificationCenter::Notification& n) override {
        LogHelper::logWithLevel(0, "Process CONVERSATION_SPE_MESSGE.");
        // Without an isSystemMessage route, each message counts as a user message. A message
        // recognised as a system one never reaches userMessage, even when no systemMessage route
        // is set.
        if (routes_->isSystemMessage && routes_->isSystemMessage(n)) {
            LogHelper::logWithLevel(0, "Process System Message.");
            if (routes_->systemMessage)
                routes_->systemMessage(n);
            return;
        }
        LogHelper::logWithLevel(0, "Process User Message.");
        if (routes_->userMessage)
            routes_->userMessage(n);
    }

  private:
    Routes routes_;
};

class UserKickedOffNotificationHandler : public INotificationHandler {
  public:
    explicit UserKickedOffNotificationHandler(Routes routes) : routes_(std::move(routes)) {}
    std::string getName() const override { return SessionEvents::kUserKickedOff; }
    void handleNotification(const NotificationCenter::Notification& n) override {
        LogHelper::log("User is kicked off.");
        // The capture is ended before the kick-off is passed on; the two routes are tested
        // separately, so either works without the other.
        if (routes_->endCapture)
            routes_->endCapture();
        if (routes_->kickOffCurrentUser)
            routes_->kickOffCurrentUser(n.userInfo);
    }

  private:
    Routes routes_;
};

class UserNeedLogoutNotificationHandler : public INotificationHandler {
  public:
    explicit UserNeedLogoutNotificationHandler(Routes routes) : routes_(std::move(routes)) {}
    std::string getName() const override { return SessionEvents::kUserNeedLogout; }
    // The notification's data is ignored; restartSelf gets a fixed text.
    void handleNotification(const NotificationCenter::Notification&) override {
        if (routes_->restartSelf) {
            routes_->restartSelf("userNeedLogoutNotificationHandler_YouNeedReLogin");
        }
    }

  private:
    Routes routes_;
};

}  // namespace

NotificationDispatcher::NotificationDispatcher(NotificationRoutes routes,
                                               NotificationCenter& center)
    : center_(center) {
    // The routes are moved into one shared const object, so the handlers see the same callbacks
    // and these cannot be replaced after construction.
    auto shared = std::make_shared<const NotificationRoutes>(std::move(routes));
    const std::shared_ptr<INotificationHandler> handlers[] = {
        std::make_shared<UnreadMessageNotificationHandler>(shared),
        std::make_shared<UserKickedOffNotificationHandler>(shared),
        std::make_shared<UserNeedLogoutNotificationHandler>(shared)};
    for (const auto& handler : handlers) {
        // Names must be unique: a second handler with the same name would replace the first in the
        // map.
        notificationHandlerMap_[handler->getName()] = handler;
    }
}

// The registered callbacks capture this, so they have to be removed before the object goes. The
// centre is held by reference and must therefore outlive the dispatcher.
NotificationDispatcher::~NotificationDispatcher() {
    unregisterNotificationHandlers();
}

void NotificationDispatcher::registerNotificationHandlers() {
    for (const auto& [name, handler] : notificationHandlerMap_) {
        center_.addObserver(this, name, nullptr, [this](const NotificationCenter::Notification& n) {
            handleNotification(n);
        });
    }
}

void NotificationDispatcher::unregisterNotificationHandlers() {
    // Walks the same map as the registration, which is not changed after construction, so the
    // names removed are exactly those observed.
    for (const auto& [name, handler] : notificationHandlerMap_) {
        center_.removeObserver(this, name);
    }
}

void NotificationDispatcher::handleNotification(const NotificationCenter::Notification& n) {
    auto it = notificationHandlerMap_.find(n.name);
    // A name without a handler is ignored, which matters because this method is public and can be
    // called with any notification.
    if (it != notificationHandlerMap_.end()) {
        it->second->handleNotification(n);
    }
}

}  // namespace quenda::app
