/*
 * Gives managers their plumbing: a queue of their own, a weak link to the facade implementation
 * and lookups that walk from that link to the server manager and the signed-in user. The facade
 * creates a manager through the registry and then links it; until that has happened, or once the
 * facade is gone, the lookups yield null or 0. The per-user base also keeps a weak context link
 * and guards both links with a mutex.
 */
#include "model/session/BaseManager.h"

#include "model/entity/ZuBMUser.h"

#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

detail::ManagerRegistration::ManagerRegistration(const char* name,
                                                 std::shared_ptr<BaseManager> (*factory)()) {
    // The void pointer is made from a BaseManager pointer, so it has to be cast back to
    // BaseManager, not straight to the concrete class.
    ClassRegistry::shared().add(name,
                                [factory] { return std::static_pointer_cast<void>(factory()); });
}

// The parameter is moved into className_, so the queue label must be read from the member, which
// is declared, and so initialized, first.
BaseManager::BaseManager(std::string className)
    : className_(std::move(className)), managerQueue_(DispatchQueue::create(className_)) {}

BaseManager::~BaseManager() = default;

void BaseManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    bizFacadeImp_ = bizFacadeImp;
}

std::shared_ptr<DispatchQueue> BaseManager::managerQueue() const {
    return managerQueue_;
}

std::shared_ptr<ZuServerManager> BaseManager::zuServerManager() const {
    auto facade = bizFacadeImp_.lock();
    return facade ? facade->zuServerManager() : nullptr;
}

std::shared_ptr<ZuBMUser> BaseManager::currentUser() const {
    auto server = zuServerManager();
    return server ? server->loginUser() : nullptr;
}

int64_t BaseManager::currentUserId() const {
    auto user = currentUser();
    // 0 stands for no user, whichever link of the chain was missing.
    return user ? user->uid() : 0;
}

ZuBMBaseManager::ZuBMBaseManager(std::string className)
    : className_(std::move(className)), managerQueue_(DispatchQueue::create(className_)) {}

ZuBMBaseManager::~ZuBMBaseManager() = default;

void ZuBMBaseManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    // The context is fetched before mutex_ is taken, so no facade or server code runs under the
    // lock. A null facade, or one without a server manager, leaves the context link empty.
    std::shared_ptr<ZuBMContext> context;
    if (bizFacadeImp) {
        if (auto server = bizFacadeImp->zuServerManager()) {
            context = server->loginUserContext();
        }
    }
    std::lock_guard lock(mutex_);
    bizFacadeImp_ = bizFacadeImp;
    context_ = context;
}

void ZuBMBaseManager::initWithZuContext(const std::shared_ptr<ZuBMContext>& context) {
    std::lock_guard lock(mutex_);
    context_ = context;
}

std::shared_ptr<DispatchQueue> ZuBMBaseManager::managerQueue() const {
    return managerQueue_;
}

std::shared_ptr<BizFacadeImp> ZuBMBaseManager::bizFacadeImp() const {
    std::lock_guard lock(mutex_);
    return bizFacadeImp_.lock();
}

void ZuBMBaseManager::setBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    std::lock_guard lock(mutex_);
    bizFacadeImp_ = bizFacadeImp;
}

std::shared_ptr<ZuBMContext> ZuBMBaseManager::context() const {
    std::lock_guard lock(mutex_);
    return context_.lock();
}

void ZuBMBaseManager::setContext(const std::shared_ptr<ZuBMContext>& context) {
    std::lock_guard lock(mutex_);
    context_ = context;
}

std::shared_ptr<ZuServerManager> ZuBMBaseManager::zuServerManager() const {
    auto facade = bizFacadeImp();
    return facade ? facade->zuServerManager() : nullptr;
}

}  // namespace quenda
