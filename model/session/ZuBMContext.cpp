/*
 * Builds the signed-in user's objects over a database pool and hands them out under one mutex.
 * Manager classes put factories in a process-wide registry, from which buildContextWithDBPool
 * makes them in a fixed order, giving each the context. The context must already be owned by a
 * shared_ptr then, because shared_from_this is used. The own profile comes from a manager that
 * implements IZuBMOwnProfileSource, or else from a user-module query whose answer becomes a
 * dictionary and is saved through the porch.
 */
#include "model/session/ZuBMContext.h"

#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {
std::mutex& registryMutex() {
    // Created at first use, because registrations run during static initialisation of other .cpp
    // files, whose order is not fixed.
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, detail::UserManagerFactory>& registry() {
    static auto* factories = new std::map<std::string, detail::UserManagerFactory>();
    return *factories;
}
detail::UserManagerFactory factoryNamed(const std::string& name) {
    std::lock_guard lock(registryMutex());
    const auto found = registry().find(name);
    // Returns a copy of the factory, so it runs after the registry lock is released.
    return found == registry().end() ? nullptr : found->second;
}
}  // namespace

detail::UserManagerRegistration::UserManagerRegistration(const char* name,
                                                         UserManagerFactory factory) {
    std::lock_guard lock(registryMutex());
    // A second registration under the same name replaces the first.
    registry()[name] = std::move(factory);
}

ZuBMContext::ZuBMContext(std::shared_ptr<ZuBMUser> user, std::weak_ptr<ZUIMSClient> zuServer,
                         std::weak_ptr<BizFacadeImp> bizFacadeImp)
    : zuUser_(std::move(user)),
      zuServer_(std::move(zuServer)),
      bizFacadeImp_(std::move(bizFacadeImp)) {}

ZuBMContext::~ZuBMContext() = default;

void ZuBMContext::buildContextWithDBPool(std::shared_ptr<KRZuDatabasePool> pool) {
    auto runtime = ZuBMConsoleService::sharedEntranceConsole().runtimeContext();
    // The folders of the signed-in user, whatever account was saved last.
    const int64_t folderUser = zuUser_ ? zuUser_->uid() : 0;
    auto files = std::make_shared<ZuBMAppFileManager>(folderUser);
    // Without a pool the porch is null, and the configuration manager then answers its calls with
    // the no-store error.
    auto porch = pool ? std::make_shared<ZuBMDbPorch>(pool) : nullptr;
    auto config = std::make_shared<ZuBMConfigManager>(porch);
    auto operations = std::make_shared<ZuBMOperationManager>();
    {
        // These members are set before the managers are made, so a manager can already reach the
        // folders, porch and configuration while it is being initialised.
        std::lock_guard lock(mutex_);
        runtimeContext_ = std::move(runtime);
        fileManager_ = files;
        databasePool_ = pool;
        dbPorch_ = porch;
        configManager_ = config;
        operationManager_ = operations;
    }
    auto self = shared_from_this();
    for (const char* name : kPerUserManagerClassNames) {
        std::shared_ptr<ZuBMBaseManager> made;
        // The map gets the same object that configManager() answers, so both ways of looking it up
        // share one instance.
        if (std::string_view(name) == "ZuBMConfigManager") {
            made = config;
        } else if (std::string_view(name) == "ZuBMOperationManager") {
            made = operations;
        } else {
            if (auto factory = factoryNamed(name))
                made = factory(self);
        }
        // Reached when no factory is registered or the factory made nothing; manager() then
        // answers null for that name.
        if (!made) {
            continue;
        }
        // Runs without the mutex, which is not recursive: a manager that calls a context getter
        // here would otherwise deadlock. It is added to the map only afterwards, so during this
        // call it can find earlier managers but not itself or later ones. ZuBMMyselfManager,
        // second in the list, can look up ZuBMFriendManager but not ZuBMImageManager.
        made->initWithZuContext(self);
        std::lock_guard lock(mutex_);
        managers_[name] = made;
    }
}

void ZuBMContext::close() {
    std::shared_ptr<KRZuDatabasePool> pool;
    {
        std::lock_guard lock(mutex_);
        pool = databasePool_;
    }
    // The pool is destroyed outside the lock, so the getters are not blocked meanwhile. The member
    // stays set, so databasePool() still answers the destroyed pool.
    if (pool) {
        pool->destroy();
    }
}

std::any ZuBMContext::runtimeContext() const {
    std::lock_guard lock(mutex_);
    return runtimeContext_;
}

std::shared_ptr<ZuBMAppFileManager> ZuBMContext::fileManager() const {
    std::lock_guard lock(mutex_);
    return fileManager_;
}

std::shared_ptr<KRZuDatabasePool> ZuBMContext::databasePool() const {
    std::lock_guard lock(mutex_);
    return databasePool_;
}

std::shared_ptr<ZuBMDbPorch> ZuBMContext::dbPorch() const {
    std::lock_guard lock(mutex_);
    return dbPorch_;
}

std::shared_ptr<ZuBMConfigManager> ZuBMContext::configManager() const {
    std::lock_guard lock(mutex_);
    return configManager_;
}

std::shared_ptr<ZuBMOperationManager> ZuBMContext::operationManager() const {
    std::lock_guard lock(mutex_);
    return operationManager_;
}

std::shared_ptr<ZuBMBaseManager> ZuBMContext::addManager(const std::string& className,
                                                         std::shared_ptr<ZuBMBaseManager> manager) {
    // A null manager turns the call into a plain lookup.
    if (!manager)
        return this->manager(className);
    manager->initWithZuContext(shared_from_this());
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone, so callers must go on with the returned pointer,
    // which may differ from the one they passed.
    auto [at, added] = managers_.emplace(className, std::move(manager));
    return at->second;
}

std::shared_ptr<ZuBMBaseManager> ZuBMContext::manager(const std::string& className) const {
    std::lock_guard lock(mutex_);
    const auto found = managers_.find(className);
    return found == managers_.end() ? nullptr : found->second;
}

std::shared_ptr<ZUBMCookieHelper> ZuBMContext::cookieHelper() const {
    std::lock_guard lock(mutex_);
    return cookieHelper_;
}

void ZuBMContext::setCookieHelper(std::shared_ptr<ZUBMCookieHelper> helper) {
    std::lock_guard lock(mutex_);
    cookieHelper_ = std::move(helper);
}

void ZuBMContext::refreshCurrentUserStaffInfo(Completion<void> result) {
    // The cast gives null both for a missing manager and for one without the interface, so one
    // test covers both.
    auto source = std::dynamic_pointer_cast<IZuBMOwnProfileSource>(myselfManager());
    if (!source || !zuUser_) {
        if (result)
            result(makeError(kLibraryErrorDomain, -1, "no own-profile manager"));
        return;
    }
    // A missing query id or device digest is passed as an empty string.
    source->refreshCurrentUserStaffInfo(zuUser_->uid(), zuUser_->staffNextQtid().value_or(""),
                                        zuUser_->deviceMd5().value_or(""), std::move(result));
}

// The direct query calls the completion without testing it, so it must not be empty.
void ZuBMContext::refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>> result) {
    if (auto source = std::dynamic_pointer_cast<IZuBMOwnProfileSource>(myselfManager())) {
        source->refreshCurrentUser(std::move(result));
        return;
    }
    auto client = zuServer();
    if (!client) {
        result(nullptr, makeError(kLibraryErrorDomain, -1, "no protocol client"));
        return;
    }
    // The least the sign-in needs of the own profile: the answer, with the user record kept in
    // the user's store.
    std::weak_ptr<ZuBMContext> weak = weak_from_this();
    client->userModule().userQueryWithFields(
        {}, Completion<std::shared_ptr<ZuIMSUserQueryResult>>(
                [weak, result = std::move(result)](std::shared_ptr<ZuIMSUserQueryResult> answer,
                                                   ErrorPtr error) mutable {
                    // The weak link keeps a pending query from holding the context alive. If the
                    // context has gone, nothing is saved but the caller still gets the answer.
                    auto self = weak.lock();
                    if (self && answer && !error && answer->ackCode == 200 && self->zuUser_) {
                        auto porch = self->dbPorch();
                        // The answer fills a separate record carrying the same uid, so the shared
                        // zuUser_ is not changed from this callback.
                        auto copy = std::make_shared<ZuBMUser>();
                        copy->setUid(self->zuUser_->uid());
                        copy->updateWithIMSUserQueryResult(userQueryDictionary(*answer));
                        PersonDataProvider provider({}, [porch] { return porch; });
                        provider.savePersonsToDB({copy});
                    }
                    // Comes last because it moves the answer away, and runs whether or not the
                    // record was saved.
                    result(std::move(answer), std::move(error));
                }));
}

Dictionary userQueryDictionary(const ZuIMSUserQueryResult& result) {
    Dictionary values;
    auto text = [&values](const char* key, const std::optional<std::string>& value) {
        // An absent field gets no key, while a present but empty one is written: a nickname of ""
        // appears in the dictionary, an unset nickname does not.
        if (value) {
            values[key] = *value;
        }
    };
    text("personal_comment", result.personal_comment);
    text("nickname", result.nickname);
    text("head", result.head);
    text("email", result.email);
    text("vitality", result.vitality);
    text("birthday", result.birthday);
    text("korvaid", result.korvaid);
    text("phone", result.phone);
    // Numbers have no absent state here, so they are written even when zero.
    values["sex"] = int64_t{result.sex};
    values["friendly_level"] = result.friendly_level;
    // These are plain strings, so empty counts as absent and the key is left out.
    if (!result.staffNextQtid.empty())
        values["staffNextQtid"] = result.staffNextQtid;
    if (!result.corpShortName.empty())
        values["corpShortName"] = result.corpShortName;
    if (!result.logo.empty())
        values["logo"] = result.logo;
    values["authed"] = result.authed;
    values["corp_id"] = result.corp_id;
    return values;
}

}  // namespace quenda
