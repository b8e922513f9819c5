#include "app/shell/Facade.h"

#include "app/shell/AppLogicManager.h"
#include "app/shell/CoreSessionEvents.h"
#include "app/shell/SessionEvents.h"
#include "app/shell/SessionServices.h"
#include "model/runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"

namespace quenda::app {

Facade& Facade::sharedInstance() {
    static Facade* instance = new Facade();  // lives until the process ends
    return *instance;
}

// Builds the session's services at the sign-in and drops them at the sign-out.
class Facade::SessionLifetime : public ISessionObserver {
  public:
    explicit SessionLifetime(Facade& facade) : facade_(facade) {}
    void onSignedIn(const SignedIn&) override {
        auto services = SessionServices::fromCore();
        std::lock_guard lock(facade_.sessionMutex_);
        facade_.session_ = std::move(services);
    }
    void onSignedOut(const SignedOut&) override {
        std::shared_ptr<SessionServices> dropped;  // released after the lock
        std::lock_guard lock(facade_.sessionMutex_);
        dropped = std::move(facade_.session_);
    }

  private:
    Facade& facade_;
};

Facade::Facade() = default;
Facade::~Facade() = default;

void Facade::load(UIManagerHooks hooks) {
    uiManager_ = std::make_shared<UIManager>(std::move(hooks));
    BizFacade::sharedInstance().load();
    // The session's services exist from the sign-in to the sign-out; observed before the UI
    // manager binds its handlers, so its sign-in handler finds them.
    sessionObserver_ = std::make_shared<SessionLifetime>(*this);
    SessionEventHub::shared().addObserver(sessionObserver_);
    coreEvents_ = std::make_unique<CoreSessionEvents>(CoreAccess::current());
    appLogicManager_ = std::make_unique<AppLogicManager>();
    uiManager_->load();
}

void Facade::clearSesion(const std::function<void()>& logout) {
    if (uiManager_) {
        uiManager_->clearSesion();
    }
    if (sessionObserver_)
        SessionEventHub::shared().removeObserver(sessionObserver_.get());
    {
        std::lock_guard lock(sessionMutex_);
        session_.reset();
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

std::shared_ptr<SessionServices> Facade::sessionServices() const {
    std::lock_guard lock(sessionMutex_);
    return session_;
}

}  // namespace quenda::app
