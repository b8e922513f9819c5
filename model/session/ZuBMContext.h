#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class BizFacadeImp;
class KRZuDatabasePool;
class ZUBMCookieHelper;
class ZUIMSClient;
class ZuBMAppFileManager;
class ZuBMConfigManager;
class ZuBMDbPorch;
class ZuBMUser;
class ZuIMSUserQueryResult;

// The per-user managers of the context, in the order they are made (later ones may use earlier
// ones). Each registers itself with QUENDA_REGISTER_USER_MANAGER; the configuration and
// login-ready operation managers are made by the context itself; a name without a class is
// skipped.
inline constexpr const char* kPerUserManagerClassNames[] = {
    "ZuBMFriendManager",    "ZuBMMyselfManager", "ZuBMConfigManager", "ZuBMEmontionManager",
    "ZuBMOperationManager", "ZuBMImageManager",  "ZuBMVoiceManger",   "ZuBMRequestManager",
    "ZuBMCloudManager",     "ZuBMContactManager"};

// What the context asks of the own-profile manager: the signed-in user's profile from the
// server, stored locally. A ZuBMMyselfManager that implements it is used; without one the
// context queries the profile over the user module and stores the user record itself.
class IZuBMOwnProfileSource {
  public:
    virtual ~IZuBMOwnProfileSource() = default;
    virtual void refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>> result) = 0;
    // The user's staff record, after the query id and device digest given; one result.
    virtual void refreshCurrentUserStaffInfo(int64_t uid, const std::string& lastQtid,
                                             const std::string& deviceMd5,
                                             Completion<void> result) = 0;
};

// The user's login-ready operations. The context makes one; the sign-in runs its own
// login-ready work, so the manager has no sequence of its own to run.
class ZuBMOperationManager : public ZuBMBaseManager {
  public:
    ZuBMOperationManager() : ZuBMBaseManager("ZuBMOperationManager") {}
};

// The signed-in user's context: the user, weak links to the protocol client and the facade,
// the user's encrypted database (pool and porch), the user's folders and the per-user
// managers. One per process: made at the first sign-in and kept for every later sign-in and
// reconnect; close() ends it at exit.
class ZuBMContext : public std::enable_shared_from_this<ZuBMContext> {
  public:
    ZuBMContext(std::shared_ptr<ZuBMUser> user, std::weak_ptr<ZUIMSClient> zuServer,
                std::weak_ptr<BizFacadeImp> bizFacadeImp);
    ~ZuBMContext();
    ZuBMContext(const ZuBMContext&) = delete;
    ZuBMContext& operator=(const ZuBMContext&) = delete;

    // Fills the context over the user's database pool: runtime context, folders of the saved
    // account's user id, porch, then the per-user managers in their fixed order.
    void buildContextWithDBPool(std::shared_ptr<KRZuDatabasePool> pool);
    // Closes the database pool for good; every later store call fails quietly.
    void close();

    std::shared_ptr<ZuBMUser> zuUser() const { return zuUser_; }
    std::shared_ptr<ZuBMUser> currentUser() const { return zuUser_; }
    std::shared_ptr<ZUIMSClient> zuServer() const { return zuServer_.lock(); }
    std::shared_ptr<BizFacadeImp> bizFacadeImp() const { return bizFacadeImp_.lock(); }

    std::any runtimeContext() const;
    std::shared_ptr<ZuBMAppFileManager> fileManager() const;
    std::shared_ptr<KRZuDatabasePool> databasePool() const;
    std::shared_ptr<ZuBMDbPorch> dbPorch() const;
    std::shared_ptr<ZuBMConfigManager> configManager() const;
    std::shared_ptr<ZuBMOperationManager> operationManager() const;
    // A per-user manager by class name (see kPerUserManagerClassNames), or null.
    std::shared_ptr<ZuBMBaseManager> manager(const std::string& className) const;
    std::shared_ptr<ZuBMBaseManager> myselfManager() const { return manager("ZuBMMyselfManager"); }
    // Keeps a per-user manager made after the context (by a console or the session's links)
    // under its class name; one already kept under that name stays and is answered.
    std::shared_ptr<ZuBMBaseManager> addManager(const std::string& className,
                                                std::shared_ptr<ZuBMBaseManager> manager);
    std::shared_ptr<ZUBMCookieHelper> cookieHelper() const;
    void setCookieHelper(std::shared_ptr<ZUBMCookieHelper> helper);

    // The own profile from the server (through the own-profile manager when it offers it).
    void refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>> result);
    // The user's staff record through the own-profile manager, with the user's id, last staff
    // query id and device digest; the completion (may be empty) gets its single result, an
    // error without such a manager.
    void refreshCurrentUserStaffInfo(Completion<void> result);

  private:
    const std::shared_ptr<ZuBMUser> zuUser_;
    const std::weak_ptr<ZUIMSClient> zuServer_;
    const std::weak_ptr<BizFacadeImp> bizFacadeImp_;

    mutable std::mutex mutex_;
    std::any runtimeContext_;
    std::shared_ptr<ZuBMAppFileManager> fileManager_;
    std::shared_ptr<KRZuDatabasePool> databasePool_;
    std::shared_ptr<ZuBMDbPorch> dbPorch_;
    std::shared_ptr<ZuBMConfigManager> configManager_;
    std::shared_ptr<ZuBMOperationManager> operationManager_;
    std::map<std::string, std::shared_ptr<ZuBMBaseManager>> managers_;
    std::shared_ptr<ZUBMCookieHelper> cookieHelper_;
};

// A per-user object of a class that is not a manager itself (media, home page), kept by the
// context under a class name.
template <class T>
class ZuBMHeldManager : public ZuBMBaseManager {
  public:
    ZuBMHeldManager(std::string className, std::shared_ptr<T> held)
        : ZuBMBaseManager(std::move(className)), held_(std::move(held)) {}
    const std::shared_ptr<T>& held() const { return held_; }

  private:
    const std::shared_ptr<T> held_;
};

// The held object of that class name in the context, or null.
template <class T>
std::shared_ptr<T> heldManager(const std::shared_ptr<ZuBMContext>& context,
                               const std::string& className) {
    auto holder = context
                      ? std::dynamic_pointer_cast<ZuBMHeldManager<T>>(context->manager(className))
                      : nullptr;
    return holder ? holder->held() : nullptr;
}

// The signed-in user's fields of a profile answer, by the names the user record reads.
Dictionary userQueryDictionary(const ZuIMSUserQueryResult& result);

namespace detail {
using UserManagerFactory =
    std::function<std::shared_ptr<ZuBMBaseManager>(const std::shared_ptr<ZuBMContext>&)>;
struct UserManagerRegistration {
    UserManagerRegistration(const char* name, UserManagerFactory factory);
};
}  // namespace detail

}  // namespace quenda

// Makes a per-user manager creatable by the context by its class name; it is then given the
// context with initWithZuContext. Write it once, in the manager's own .cpp file.
#define QUENDA_REGISTER_USER_MANAGER(Type)                                                       \
    static const ::quenda::detail::UserManagerRegistration quendaUserManagerRegistration_##Type( \
        #Type,                                                                                   \
        [](const std::shared_ptr<::quenda::ZuBMContext>&)                                        \
            -> std::shared_ptr<::quenda::ZuBMBaseManager> { return std::make_shared<Type>(); })
// The same for a manager that a factory of its own makes from the context (Name is the class
// name the context knows it by).
#define QUENDA_REGISTER_USER_MANAGER_MADE_BY(Name, factory)                                      \
    static const ::quenda::detail::UserManagerRegistration quendaUserManagerRegistration_##Name( \
        #Name, ::quenda::detail::UserManagerFactory(factory))
