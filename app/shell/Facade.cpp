#include "app/shell/Facade.h"

#include "app/shell/AppLogicManager.h"
#include "app/shell/CoreSessionEvents.h"
#include "model/runtime/LogHelper.h"
#include "model/session/BaseManager.h"
#include "model/session/BizFacade.h"

namespace quenda::app {

Facade& Facade::sharedInstance() {
    static Facade* instance = new Facade();  // lives until the process ends
    return *instance;
}

Facade::Facade() = default;
Facade::~Facade() = default;

void Facade::load(UIManagerHooks hooks) {
    uiManager_ = std::make_shared<UIManager>(std::move(hooks));
    BizFacade::sharedInstance().load();
    coreEvents_ =
        std::make_unique<CoreSessionEvents>(BizFacade::sharedInstance().loginManager(),
                                            BizFacade::sharedInstance().publicAccountManager(),
                                            BizFacade::sharedInstance().conversationManager());
    appLogicManager_ = std::make_unique<AppLogicManager>();
    uiManager_->load();
}

void Facade::clearSesion(const std::function<void()>& logout) {
    if (uiManager_) {
        uiManager_->clearSesion();
    }
    LogHelper::synclogWithLevel(1, "clear session: windows closed");
    BizFacade::sharedInstance().clearSession();
    LogHelper::synclogWithLevel(1, "clear session: core session cleared");
    if (logout) {
        logout();
    }
    LogHelper::synclogWithLevel(1, "clear session: signed out");
    coreEvents_.reset();
    BizFacade::sharedInstance().reset();
    LogHelper::synclogWithLevel(1, "clear session: core reset");
}

std::shared_ptr<BaseManager> Facade::loginManager() const {
    return BizFacade::sharedInstance().loginManager();
}
std::shared_ptr<BaseManager> Facade::personManager() const {
    return BizFacade::sharedInstance().personManager();
}
std::shared_ptr<BaseManager> Facade::userManager() const {
    return BizFacade::sharedInstance().userManager();
}
std::shared_ptr<BaseManager> Facade::groupManager() const {
    return BizFacade::sharedInstance().groupManager();
}
std::shared_ptr<BaseManager> Facade::topicManager() const {
    return BizFacade::sharedInstance().topicManager();
}
std::shared_ptr<BaseManager> Facade::publicAccountManager() const {
    return BizFacade::sharedInstance().publicAccountManager();
}
std::shared_ptr<BaseManager> Facade::staffManager() const {
    return BizFacade::sharedInstance().staffManager();
}
std::shared_ptr<BaseManager> Facade::conversationManager() const {
    return BizFacade::sharedInstance().conversationManager();
}
std::shared_ptr<BaseManager> Facade::messageMananger() const {
    return BizFacade::sharedInstance().messageManager();
}
std::shared_ptr<BaseManager> Facade::mediaManager() const {
    return BizFacade::sharedInstance().mediaManager();
}
std::shared_ptr<BaseManager> Facade::utilityManager() const {
    return BizFacade::sharedInstance().utilityManager();
}

}  // namespace quenda::app
