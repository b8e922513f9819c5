// The signed-in user's context makes its friend and contact managers here. Both share one
// refresh mechanism over the user's store; the contact manager builds its model at once, and
// the friend manager reaches the model's person context through it.
#include "model/contacts/ZuBMFriendManager.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/entity/ZuBMUser.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuBMMultiClientConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

namespace {

ClientSource clientOf(const std::weak_ptr<ZuBMContext>& weak) {
    return [weak]() -> std::shared_ptr<ZUIMSClient> {
        auto context = weak.lock();
        return context ? context->zuServer() : nullptr;
    };
}

int64_t userIdOf(const std::shared_ptr<ZuBMContext>& context) {
    auto user = context ? context->zuUser() : nullptr;
    return user ? user->uid() : 0;
}

std::shared_ptr<ZuBMRefreshMechanism> makeMechanism(const std::shared_ptr<ZuBMContext>& context) {
    std::weak_ptr<ZuBMContext> weak = context;
    RefreshMechanismLinks links;
    links.client = clientOf(weak);
    links.porch = [weak]() -> std::shared_ptr<ZuBMDbPorch> {
        auto c = weak.lock();
        return c ? c->dbPorch() : nullptr;
    };
    links.userId = [weak]() -> int64_t { return userIdOf(weak.lock()); };
    return std::make_shared<ZuBMRefreshMechanism>(std::move(links));
}

std::shared_ptr<ZuBMBaseManager> makeFriendManager(const std::shared_ptr<ZuBMContext>& context) {
    std::weak_ptr<ZuBMContext> weak = context;
    FriendManagerLinks links;
    links.client = clientOf(weak);
    links.porch = context->dbPorch();
    links.session = signedInFriendStoreSession(links.porch, userIdOf(context));
    links.mechanism = makeMechanism(context);
    links.dtoContext = [weak]() -> std::shared_ptr<ZuBMDTOContext> {
        auto c = weak.lock();
        auto contacts =
            c ? std::dynamic_pointer_cast<ZuBMContactManager>(c->manager("ZuBMContactManager"))
              : nullptr;
        return contacts ? contacts->dtoContext() : nullptr;
    };
    auto manager = std::make_shared<ZuBMFriendManager>(std::move(links));
    // The presence list tells the signed-in user's friend manager of its changes.
    std::weak_ptr<ZuBMFriendManager> weakManager = manager;
    ZuBMOnlineStatusController::Delegate presence;
    presence.didChangeOnlineCount = [weakManager](int64_t count, int64_t teamId) {
        if (auto m = weakManager.lock())
            m->onlineStatusDidChangeOnlineCount(count, teamId);
    };
    presence.didChangeOnlineState = [weakManager](int32_t state, int64_t imid) {
        if (auto m = weakManager.lock())
            m->onlineStatusDidChangeOnlineState(state, imid);
    };
    ZuBMOnlineStatusController::sharedInstance()->setDelegate(std::move(presence));
    return manager;
}

// A staff member's detail queries carry this device's binding and the last saved account's
// token; none when either is missing.
std::optional<ZuBMStaffBinding> staffBindingOf(const std::weak_ptr<ZuBMContext>& weak) {
    auto context = weak.lock();
    auto facade = context ? context->bizFacadeImp() : nullptr;
    auto server = facade ? facade->zuServerManager() : nullptr;
    auto multi =
        server ? std::dynamic_pointer_cast<ZuBMMultiClientConsoleService>(server->multiClient())
               : nullptr;
    auto last = ZuBMAppUserManager::sharedManager().getLastAppUser();
    if (!multi || !last || last->token.empty())
        return std::nullopt;
    return ZuBMStaffBinding{multi->bindDeviceID(), last->token};
}

std::shared_ptr<ZuBMBaseManager> makeContactManager(const std::shared_ptr<ZuBMContext>& context) {
    auto contacts = std::make_shared<ZuBMContactManager>(clientOf(context));
    // The friend manager is made first; its mechanism is the one the model shares.
    auto friends =
        std::dynamic_pointer_cast<ZuBMFriendManager>(context->manager("ZuBMFriendManager"));
    ContactModelSources sources;
    sources.porch = context->dbPorch();
    sources.mechanism =
        friends && friends->mechanism() ? friends->mechanism() : makeMechanism(context);
    sources.selfId = userIdOf(context);
    std::weak_ptr<ZuBMContext> weak = context;
    sources.staffBinding = [weak] { return staffBindingOf(weak); };
    contacts->buildContactModel(std::move(sources));
    return contacts;
}

}  // namespace

QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMFriendManager, makeFriendManager);
QUENDA_REGISTER_USER_MANAGER_MADE_BY(ZuBMContactManager, makeContactManager);

}  // namespace quenda
