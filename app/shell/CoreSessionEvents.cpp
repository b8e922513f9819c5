#include "app/shell/CoreSessionEvents.h"

#include <any>

#include "app/shell/SessionEvents.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/runtime/Block_IEventListener.h"
#include "model/runtime/EventPort.h"
#include "model/runtime/IEventSource.h"
#include "model/session/LoginManager.h"

namespace quenda::app {

CoreSessionEvents::CoreSessionEvents(const std::shared_ptr<BaseManager>& loginManager,
                                     const std::shared_ptr<BaseManager>& publicAccountManager,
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
}

CoreSessionEvents::~CoreSessionEvents() {
    for (const auto& [source, listener] : bound_) {
        if (auto port = source.lock())
            port->removeEventListener(listener);
    }
}

void CoreSessionEvents::forward(const std::shared_ptr<IEventSource>& source, const char* name) {
    if (!source)
        return;
    NotificationCenter* center = &center_;
    auto listener = Block_IEventListener::create(
        [center, name](const EventObject& sender, const std::any& data) {
            const Dictionary* info = std::any_cast<Dictionary>(&data);
            center->post(name, sender.get(), info != nullptr ? *info : Dictionary{});
        });
    source->addEventListener(listener);
    bound_.emplace_back(source, listener);
}

}  // namespace quenda::app
