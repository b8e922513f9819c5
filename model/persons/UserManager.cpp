/*
 * Passes conversation pins to the user agent and the server's pin notices to a registered handler.
 * `mutex_` guards the client source and the handler; both are copied under it and called after it
 * is released, so they may call back into the manager without deadlock.
 */
#include "model/persons/UserManager.h"

#include "model/protocol/ZUIMSClient.h"
#include "runtime/events/EventPort.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(UserManager);

UserManager::UserManager() : BaseManager("UserManager") {}

UserManager::~UserManager() = default;

void UserManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // shared_from_this() needs a shared_ptr owner, so this can't move into the constructor. The
    // agent's lambda holds the manager weakly because the manager owns the agent; a strong pointer
    // would form a cycle.
    auto self = std::static_pointer_cast<UserManager>(shared_from_this());
    std::weak_ptr<UserManager> weak = self;
    std::lock_guard lock(mutex_);
    onUserInfoChanged_ = EventPort::create(self);
    serviceAgent_ = std::make_shared<UserServiceAgent>([weak]() -> std::shared_ptr<ZUIMSClient> {
        auto me = weak.lock();
        if (!me) {
            return nullptr;
        }
        ClientSource source;
        {
            std::lock_guard lock(me->mutex_);
            source = me->clientSource_;
        }
        // A source that was set wins even when it returns null; the facade's server is asked only
        // when none is set.
        if (source) {
            return source();
        }
        auto server = me->zuServerManager();
        return server ? server->zuIMSServer() : nullptr;
    });
}

void UserManager::setClientSource(ClientSource source) {
    std::lock_guard lock(mutex_);
    clientSource_ = std::move(source);
}

void UserManager::setConversionStickNotifyHandler(std::function<void(const PinNotice&)> handler) {
    std::lock_guard lock(mutex_);
    stickHandler_ = std::move(handler);
}

std::shared_ptr<IEventSource> UserManager::onUserInfoChanged() const {
    std::lock_guard lock(mutex_);
    return onUserInfoChanged_;
}

// The agent is created in initWithBizFacadeImp, which must have run before.
void UserManager::setConversionStick(const ZuBMBaseCharacter& character, bool isStick,
                                     AckCallback result) {
    serviceAgent_->setConversionStick(character, isStick, std::move(result));
}

void UserManager::set_vip_notify(const PinNotice& notice) {
    std::function<void(const PinNotice&)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = stickHandler_;
    }
    if (handler) {
        handler(notice);
    }
}

}  // namespace quenda
