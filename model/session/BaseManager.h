#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace quenda {

class BizFacadeImp;
class DispatchQueue;
class ZuBMContext;
class ZuBMUser;
class ZuServerManager;

// What the application sees of every business manager: the session hooks the facade fans out.
class IBaseManagerForUI {
  public:
    virtual ~IBaseManagerForUI() = default;
    virtual void loadSession() = 0;
    virtual void loadDelaySession() = 0;
    virtual void clearSession() = 0;
    virtual void saveToDB() = 0;
};

// Base of the managers the facade creates. Each owns a serial queue labelled with its concrete
// class name (the queue hop runs work inline when the current queue has the target's label, so
// a manager posting to its own queue from that queue runs the work at once and in order) and a
// weak link to the facade implementation.
class BaseManager : public IBaseManagerForUI, public std::enable_shared_from_this<BaseManager> {
  public:
    // `className` is the concrete class's name: the queue's label and the registry key.
    explicit BaseManager(std::string className);
    ~BaseManager() override;

    // Stores the weak facade link; the facade calls it right after creating the manager.
    virtual void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);

    const std::string& className() const { return className_; }
    std::shared_ptr<DispatchQueue> managerQueue() const;
    std::shared_ptr<BizFacadeImp> bizFacadeImp() const { return bizFacadeImp_.lock(); }

    void loadSession() override {}
    void loadDelaySession() override {}
    void clearSession() override {}
    void saveToDB() override {}

    // Read through the facade's server manager on every call; nothing while it is gone.
    std::shared_ptr<ZuServerManager> zuServerManager() const;
    std::shared_ptr<ZuBMUser> currentUser() const;
    int64_t currentUserId() const;

  private:
    const std::string className_;
    std::shared_ptr<DispatchQueue> managerQueue_;
    std::weak_ptr<BizFacadeImp> bizFacadeImp_;
};

// Base of the per-user model managers that live in the per-user context.
class ZuBMBaseManager {
  public:
    explicit ZuBMBaseManager(std::string className);
    virtual ~ZuBMBaseManager();

    // With the facade link, taking the server manager's per-user context at that moment.
    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    // With the context link only; the facade link stays empty until set.
    void initWithZuContext(const std::shared_ptr<ZuBMContext>& context);

    const std::string& className() const { return className_; }
    std::shared_ptr<DispatchQueue> managerQueue() const;
    std::shared_ptr<BizFacadeImp> bizFacadeImp() const;
    void setBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    std::shared_ptr<ZuBMContext> context() const;
    void setContext(const std::shared_ptr<ZuBMContext>& context);
    // The server manager reached through the facade link; nothing while that link is empty.
    std::shared_ptr<ZuServerManager> zuServerManager() const;

  private:
    const std::string className_;
    std::shared_ptr<DispatchQueue> managerQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<BizFacadeImp> bizFacadeImp_;
    std::weak_ptr<ZuBMContext> context_;
};

namespace detail {
struct ManagerRegistration {
    ManagerRegistration(const char* name, std::shared_ptr<BaseManager> (*factory)());
};
}  // namespace detail

}  // namespace quenda

// Makes a BaseManager subclass creatable by its class name (the facade builds its business
// managers this way). Write it once, in the manager's own .cpp file.
#define QUENDA_REGISTER_MANAGER(Type)                                                    \
    static const ::quenda::detail::ManagerRegistration quendaManagerRegistration_##Type( \
        #Type,                                                                           \
        []() -> std::shared_ptr<::quenda::BaseManager> { return std::make_shared<Type>(); })
