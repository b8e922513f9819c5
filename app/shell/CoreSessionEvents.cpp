#include "app/shell/CoreSessionEvents.h"

#include <any>

#include "app/shell/SessionEvents.h"
#include "model/messaging/ConversationManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/runtime/Block_IEventListener.h"
#include "model/runtime/EventPort.h"
#include "model/runtime/IEventSource.h"
#include "model/session/LoginManager.h"

namespace quenda::app {

CoreSessionEvents::CoreSessionEvents(const std::shared_ptr<BaseManager>& loginManager,
                                     const std::shared_ptr<BaseManager>& publicAccountManager,
                                     const std::shared_ptr<BaseManager>& conversationManager,
                                     NotificationCenter& center)
    : center_(center) {
    if (auto login = std::dynamic_pointer_cast<LoginManager>(loginManager)) {
        forward(login->onLogin(), SessionEvents::kOnLogin);
        forward(login->onLogout(), SessionEvents::kOnLogout);
        forward(login->onKickedOff(), SessionEvents::kOnKickedOff);
        forward(login->onStatusChange(), SessionEvents::kOnStatusChange);
    }
    if (auto accounts = std::dynamic_pointer_cast<PublicAccountManager>(publicAccountManager)) {
        forward(accounts->onStaffInfoRefreshed(), SessionEvents::kOnStaffInfoRefreshed);
        forward(accounts->onUpdateHomePage(), SessionEvents::kOnUpdateHomePage);
    }
    if (auto conversations = std::dynamic_pointer_cast<ConversationManager>(conversationManager)) {
        std::weak_ptr<ConversationManager> weak = conversations;
        NotificationCenter* target = &center_;
        auto postTotal = [weak, target](const EventObject& sender, const std::any&) {
            auto list = weak.lock();
            if (!list)
                return;
            target->post(SessionEvents::kOnRecentChatsReceived, sender.get(),
                         Dictionary{{"unread", list->unreadTotal()}});
        };
        bind(conversations->onRecentConversationChange(), postTotal);
        bind(conversations->onRecentConversationDidLoad(), postTotal);
    }
}

CoreSessionEvents::~CoreSessionEvents() {
    for (const auto& [source, listener] : bound_) {
        if (auto port = source.lock())
            port->removeEventListener(listener);
    }
}

void CoreSessionEvents::forward(const std::shared_ptr<IEventSource>& source, const char* name) {
    NotificationCenter* center = &center_;
    bind(source, [center, name](const EventObject& sender, const std::any& data) {
        const Dictionary* info = std::any_cast<Dictionary>(&data);
        center->post(name, sender.get(), info != nullptr ? *info : Dictionary{});
    });
}

void CoreSessionEvents::bind(const std::shared_ptr<IEventSource>& source,
                             std::function<void(const EventObject&, const std::any&)> handler) {
    if (!source)
        return;
    auto listener = Block_IEventListener::create(std::move(handler));
    source->addEventListener(listener);
    bound_.emplace_back(source, listener);
}

}  // namespace quenda::app
