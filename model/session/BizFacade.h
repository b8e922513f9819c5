#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/events/ResourceHost.h"

namespace quenda {

class BaseManager;
class IMessageServices;
class StatisticManager;
class ZuServerManager;

// The business managers the facade creates by class name, in this order. Each registers itself
// (QUENDA_REGISTER_MANAGER) when its subsystem is built; a name without a class is skipped
// (logged once per process).
inline constexpr const char* kBizManagerClassNames[] = {
    "PersonManager", "GroupManager",        "TopicManager",   "PublicAccountManager",
    "StaffManager",  "ConversationManager", "MessageManager", "UtilityManager",
    "UserManager",   "MediaManager"};
inline constexpr const char* kLoginManagerClassName = "LoginManager";

// Creates and owns every manager and fans the session hooks out to the business managers.
class BizFacadeImp : public std::enable_shared_from_this<BizFacadeImp> {
  public:
    BizFacadeImp();
    ~BizFacadeImp();  // clears the session

    // Creates the server manager, the login manager, the business managers in their fixed order
    // and the statistics manager.
    void load();
    // Creates one business manager by class name and adds it to the list; false when no class
    // of that name is registered.
    bool addManager(const std::string& className);

    // Every manager's loadSession in list order, then every manager's loadDelaySession.
    void loadSession();
    // Every manager's clearSession in list order; then the list is emptied.
    void clearSession();
    void saveToDB();
    void offlineToDB();

    std::shared_ptr<ZuServerManager> zuServerManager() const;
    std::shared_ptr<BaseManager> loginManager() const;
    std::shared_ptr<StatisticManager> statisticManager() const;
    // What messages and chat contexts ask of the signed-in session (the server manager's).
    std::shared_ptr<IMessageServices> messageServices() const;
    // The business manager stored under that class name (also after clearSession), or null.
    std::shared_ptr<BaseManager> managerNamed(const std::string& className) const;
    // The list the session hooks go to, in order (a copy).
    std::vector<std::shared_ptr<BaseManager>> bizManagers() const;

    std::shared_ptr<BaseManager> personManager() const { return managerNamed("PersonManager"); }
    std::shared_ptr<BaseManager> groupManager() const { return managerNamed("GroupManager"); }
    std::shared_ptr<BaseManager> topicManager() const { return managerNamed("TopicManager"); }
    std::shared_ptr<BaseManager> publicAccountManager() const {
        return managerNamed("PublicAccountManager");
    }
    std::shared_ptr<BaseManager> staffManager() const { return managerNamed("StaffManager"); }
    std::shared_ptr<BaseManager> conversationManager() const {
        return managerNamed("ConversationManager");
    }
    std::shared_ptr<BaseManager> messageManager() const { return managerNamed("MessageManager"); }
    std::shared_ptr<BaseManager> utilityManager() const { return managerNamed("UtilityManager"); }
    std::shared_ptr<BaseManager> userManager() const { return managerNamed("UserManager"); }
    std::shared_ptr<BaseManager> mediaManager() const { return managerNamed("MediaManager"); }

  private:
    std::shared_ptr<BaseManager> create(const std::string& className);

    mutable std::mutex mutex_;
    std::shared_ptr<ZuServerManager> zuServerManager_;
    std::shared_ptr<BaseManager> loginManager_;
    std::shared_ptr<StatisticManager> statisticManager_;
    std::vector<std::pair<std::string, std::shared_ptr<BaseManager>>> named_;
    std::vector<std::shared_ptr<BaseManager>> bizManagers_;
};

// The library's one entry object. Before load and after reset every getter answers null.
class BizFacade : public ResourceHost {
  public:
    static BizFacade& sharedInstance();

    void load();
    void reset();
    void loadSession();
    void clearSession();

    std::shared_ptr<BizFacadeImp> bizFacadeImp() const;
    std::shared_ptr<ZuServerManager> zuServerManager() const;
    std::shared_ptr<BaseManager> loginManager() const;
    std::shared_ptr<StatisticManager> statisticManager() const;
    std::shared_ptr<BaseManager> personManager() const;
    std::shared_ptr<BaseManager> groupManager() const;
    std::shared_ptr<BaseManager> topicManager() const;
    std::shared_ptr<BaseManager> utilityManager() const;
    std::shared_ptr<BaseManager> conversationManager() const;
    std::shared_ptr<BaseManager> messageManager() const;
    std::shared_ptr<BaseManager> publicAccountManager() const;
    std::shared_ptr<BaseManager> staffManager() const;
    std::shared_ptr<BaseManager> userManager() const;
    std::shared_ptr<BaseManager> mediaManager() const;

    BizFacade();
    ~BizFacade() override;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<BizFacadeImp> bizFacadeImp_;
};

}  // namespace quenda
