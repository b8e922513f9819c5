/*
 * Builds the session's managers, keeps them, and fans the session hooks out to them. BizFacade is
 * the process-wide entry point: it holds one BizFacadeImp, created by load() and dropped by
 * reset(), and forwards calls to it. The implementation creates managers by class name, links each
 * one back to itself, and stores them both in a list for the hooks and in a name table for
 * lookups. In both classes the mutex covers only the fields; manager code is called on copies
 * after the lock is released, so a manager may call back into the facade.
 */
#include "model/session/BizFacade.h"

#include <set>

#include "runtime/log/LogHelper.h"
#include "model/session/BaseManager.h"
#include "model/session/LogHeplerAgent.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/ClassRegistry.h"

namespace quenda {

namespace {

// A name without a class is logged once per process, however often the facade loads.
void logMissingOnce(const std::string& className) {
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        // insert() reports false for a name already in the set, so only the first caller gets past
        // this block, and the logging happens after the lock is released.
        if (!logged.insert(className).second) {
            return;
        }
    }
    LogHelper::logWithLevelAndFormat(2, "BizFacadeImp: no manager class named %s yet; skipped",
                                     className.c_str());
}

}  // namespace

BizFacadeImp::BizFacadeImp() = default;

BizFacadeImp::~BizFacadeImp() {
    // Does nothing if the session was already cleared, since the list is then empty. Otherwise the
    // managers are cleared while their weak links have already expired, so inside this
    // clearSession() their zuServerManager() and currentUser() return null.
    clearSession();
}

std::shared_ptr<BaseManager> BizFacadeImp::create(const std::string& className) {
    auto manager = ClassRegistry::shared().make<BaseManager>(className);
    if (!manager) {
        logMissingOnce(className);
        return nullptr;
    }
    // shared_from_this() needs this object to be owned by a shared_ptr already, which is why
    // linking happens here and not in a constructor. BaseManager keeps the link weak, so no
    // ownership cycle arises.
    manager->initWithBizFacadeImp(shared_from_this());
    return manager;
}

void BizFacadeImp::load() {
    // The server manager first: it makes the connection objects every other manager reaches,
    // and the login manager installs its reconnect handler on it.
    auto server = std::make_shared<ZuServerManager>();
    {
        std::lock_guard lock(mutex_);
        zuServerManager_ = server;
    }
    // Runs after the field is set and with the lock released, so anything that asks this facade
    // for its server manager during the call finds it.
    server->initWithBizFacadeImp(shared_from_this());

    // create() only makes and links the manager, it does not add it to the hook list or the name
    // table. The result is null when the class is not registered.
    auto login = create(kLoginManagerClassName);
    {
        std::lock_guard lock(mutex_);
        loginManager_ = login;
    }
    // The order of the names is the order in which the hooks later run. A name without a class is
    // skipped and loading goes on.
    for (const char* name : kBizManagerClassNames) {
        addManager(name);
    }
    auto statistics = std::make_shared<StatisticManager>();
    statistics->initWithBizFacadeImp(shared_from_this());
    // Archives the log service collects on a server's command are sent by this session.
    LogHeplerAgent::install(shared_from_this());
    std::lock_guard lock(mutex_);
    statisticManager_ = statistics;
}

bool BizFacadeImp::addManager(const std::string& className) {
    auto manager = create(className);
    if (!manager) {
        return false;
    }
    std::lock_guard lock(mutex_);
    bool replaced = false;
    // The name table keeps one entry per class. When load() runs again after clearSession(), the
    // new manager takes over the old one's entry, while the hook list, emptied by the clear,
    // simply gets it appended.
    for (auto& [name, held] : named_) {
        if (name == className) {
            held = manager;
            replaced = true;
        }
    }
    if (!replaced) {
        named_.emplace_back(className, manager);
    }
    bizManagers_.push_back(manager);
    return true;
}

void BizFacadeImp::loadSession() {
    // Works on a copy of the list, so the hooks run without the lock and a concurrent
    // clearSession() cannot disturb the loop.
    const auto managers = bizManagers();
    for (size_t i = 0; i < managers.size(); ++i) {
        LogHelper::logWithLevelAndFormat(0, "begin loadsession:%d %s", static_cast<int>(i),
                                         managers[i]->className().c_str());
        managers[i]->loadSession();
        LogHelper::logWithLevelAndFormat(0, "end loadsession:%d", static_cast<int>(i));
    }
    // A second pass, so that every manager has finished loadSession() before the first delayed
    // load starts.
    for (const auto& manager : managers) {
        manager->loadDelaySession();
    }
}

void BizFacadeImp::clearSession() {
    std::vector<std::shared_ptr<BaseManager>> managers;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the list in one step, so two callers never clear the same entry twice.
        // The name table is untouched, and managerNamed() still finds the managers afterwards.
        managers.swap(bizManagers_);
    }
    for (const auto& manager : managers) {
        manager->clearSession();
    }
}

void BizFacadeImp::saveToDB() {
    for (const auto& manager : bizManagers()) {
        manager->saveToDB();
    }
}

void BizFacadeImp::offlineToDB() {
    saveToDB();
}

std::shared_ptr<ZuServerManager> BizFacadeImp::zuServerManager() const {
    std::lock_guard lock(mutex_);
    return zuServerManager_;
}

std::shared_ptr<BaseManager> BizFacadeImp::loginManager() const {
    std::lock_guard lock(mutex_);
    return loginManager_;
}

std::shared_ptr<StatisticManager> BizFacadeImp::statisticManager() const {
    std::lock_guard lock(mutex_);
    return statisticManager_;
}

std::shared_ptr<IMessageServices> BizFacadeImp::messageServices() const {
    // Null until load() has set the server manager.
    auto server = zuServerManager();
    return server ? server->messageServices() : nullptr;
}

std::shared_ptr<BaseManager> BizFacadeImp::managerNamed(const std::string& className) const {
    std::lock_guard lock(mutex_);
    for (const auto& [name, manager] : named_) {
        if (name == className) {
            return manager;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<BaseManager>> BizFacadeImp::bizManagers() const {
    std::lock_guard lock(mutex_);
    return bizManagers_;
}

BizFacade::BizFacade() = default;
BizFacade::~BizFacade() = default;

BizFacade& BizFacade::sharedInstance() {
    static BizFacade* facade = new BizFacade();  // lives as long as the process
    return *facade;
}

void BizFacade::load() {
    std::shared_ptr<BizFacadeImp> imp;
    {
        std::lock_guard lock(mutex_);
        // A repeated load() reuses the existing implementation and has it build its managers
        // again; a new one is made only at first or after reset().
        if (!bizFacadeImp_) {
            bizFacadeImp_ = std::make_shared<BizFacadeImp>();
        }
        imp = bizFacadeImp_;
    }
    // Called outside the lock, because managers being built may use the BizFacade getters, which
    // take the same mutex.
    imp->load();
}

void BizFacade::reset() {
    std::shared_ptr<BizFacadeImp> imp;
    {
        std::lock_guard lock(mutex_);
        // From here on the getters return null. A thread that fetched the pointer earlier keeps
        // the old implementation alive until it lets go.
        imp.swap(bizFacadeImp_);
    }
    // Released here, outside the lock: its destructor clears the session once more.
}

void BizFacade::loadSession() {
    // The local shared_ptr keeps the implementation alive for the whole call, even if reset() runs
    // meanwhile.
    if (auto imp = bizFacadeImp())
        imp->loadSession();
}

void BizFacade::clearSession() {
    if (auto imp = bizFacadeImp())
        imp->clearSession();
}

std::shared_ptr<BizFacadeImp> BizFacade::bizFacadeImp() const {
    std::lock_guard lock(mutex_);
    return bizFacadeImp_;
}

// Each getter takes its own strong reference first, then asks the implementation's getter of the
// same name. The result is null before load() and after reset().
#define QUENDA_FACADE_GETTER(Type, name)            \
    std::shared_ptr<Type> BizFacade::name() const { \
        auto imp = bizFacadeImp();                  \
        return imp ? imp->name() : nullptr;         \
    }
QUENDA_FACADE_GETTER(ZuServerManager, zuServerManager)
QUENDA_FACADE_GETTER(BaseManager, loginManager)
QUENDA_FACADE_GETTER(StatisticManager, statisticManager)
QUENDA_FACADE_GETTER(BaseManager, personManager)
QUENDA_FACADE_GETTER(BaseManager, groupManager)
QUENDA_FACADE_GETTER(BaseManager, topicManager)
QUENDA_FACADE_GETTER(BaseManager, utilityManager)
QUENDA_FACADE_GETTER(BaseManager, conversationManager)
QUENDA_FACADE_GETTER(BaseManager, messageManager)
QUENDA_FACADE_GETTER(BaseManager, publicAccountManager)
QUENDA_FACADE_GETTER(BaseManager, staffManager)
QUENDA_FACADE_GETTER(BaseManager, userManager)
QUENDA_FACADE_GETTER(BaseManager, mediaManager)
#undef QUENDA_FACADE_GETTER

}  // namespace quenda
