// The signed-in user's context reaches the own-profile manager by its class name: this makes
// one over the context's links and lets the sign-in's profile step go through it.
#include "model/entity/ZuBMUser.h"
#include "model/persons/ZuBMMyselfManager.h"
#include "model/session/ZuBMContext.h"

namespace quenda {

namespace {

// Gives the manager the interface through which the sign-in reaches it; both overrides just
// forward, and the constructor is inherited.
class ZuBMMyselfProfileSource : public ZuBMMyselfManager, public IZuBMOwnProfileSource {
  public:
    using ZuBMMyselfManager::ZuBMMyselfManager;

    // The qualified call is required: this override hides the base method of the same name, and an
    // unqualified call would recurse without end.
    void refreshCurrentUser(Completion<ProfilePtr> result) override {
        ZuBMMyselfManager::refreshCurrentUser(std::move(result));
    }
    void refreshCurrentUserStaffInfo(int64_t uid, const std::string& lastQtid,
                                     const std::string& deviceMd5,
                                     Completion<void> result) override {
        refreshCurrentUserStaffInfoWithId(UserId(uid), lastQtid, deviceMd5, std::move(result));
    }
};

std::shared_ptr<ZuBMBaseManager> makeMyselfManager(const std::shared_ptr<ZuBMContext>& context) {
    // The links hold the context weakly, so a manager owned by the context does not keep it alive
    // in a cycle. Each link looks the context up anew and sees its current user, store and client.
    std::weak_ptr<ZuBMContext> weak = context;
    MyselfManagerLinks links;
    links.client = [weak] {
        auto c = weak.lock();
        return c ? c->zuServer() : nullptr;
    };
    links.porch = [weak] {
        auto c = weak.lock();
        return c ? c->dbPorch() : nullptr;
    };
    links.userId = [weak]() -> int64_t {
        auto c = weak.lock();
        auto user = c ? c->zuUser() : nullptr;
        // 0 when the context or its user is gone, the same value the manager uses without a link.
        return user ? user->uid() : 0;
    };
    links.user = [weak] {
        auto c = weak.lock();
        return c ? c->zuUser() : nullptr;
    };
    return std::make_shared<ZuBMMyselfProfileSource>(std::move(links));
}

}  // namespace

QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMMyselfManager, makeMyselfManager);

}  // namespace quenda
