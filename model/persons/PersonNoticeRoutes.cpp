// The server notices of the contact, friend and user namespaces reach the person and user
// managers through these adapters: the routing hands over the notice's method name and data,
// the adapter calls the manager's method of that name with the data in its own type.
#include "model/entity/ZuIMSContactResult.h"
#include "model/persons/PersonManager.h"
#include "model/persons/UserManager.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/session/ZuServerEventHandler.h"

namespace quenda {

namespace {

// Calls `method` with the data when it holds a T; a notice of another shape is dropped.
template <class Manager, class T>
void deliver(const std::weak_ptr<Manager>& weak, const std::any& data,
             void (Manager::*method)(const T&)) {
    auto manager = weak.lock();
    const T* value = std::any_cast<T>(&data);
    if (manager && value) {
        ((*manager).*method)(*value);
    }
}

class PersonNotices : public IZuServerEventHandler {
  public:
    explicit PersonNotices(std::weak_ptr<PersonManager> manager) : manager_(std::move(manager)) {}
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "notify:" || selector == "add_notify:" || selector == "ack_notify:" ||
               selector == "friend_change:";
    }
    void handleNotice(const std::string& selector, const std::any& data) override {
        if (selector == "notify:")
            deliver(manager_, data, &PersonManager::notify);
        else if (selector == "add_notify:")
            deliver(manager_, data, &PersonManager::add_notify);
        else if (selector == "ack_notify:")
            deliver(manager_, data, &PersonManager::ack_notify);
        else if (selector == "friend_change:")
            deliver(manager_, data, &PersonManager::friend_change);
    }

  private:
    std::weak_ptr<PersonManager> manager_;
};

class UserNotices : public IZuServerEventHandler {
  public:
    explicit UserNotices(std::weak_ptr<UserManager> manager) : manager_(std::move(manager)) {}
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "set_vip_notify:";
    }
    void handleNotice(const std::string&, const std::any& data) override {
        auto manager = manager_.lock();
        if (!manager)
            return;
        const auto* stick = std::any_cast<ZuIMSSetStickNotifyResponse>(&data);
        manager->set_vip_notify(stick ? UserManager::PinNotice(*stick) : std::nullopt);
    }

  private:
    std::weak_ptr<UserManager> manager_;
};

}  // namespace

QUENDA_REGISTER_SERVER_EVENT_ADAPTER(
    PersonManager,
    [](const std::shared_ptr<BaseManager>& manager) -> std::shared_ptr<IZuServerEventHandler> {
        auto persons = std::dynamic_pointer_cast<PersonManager>(manager);
        return persons ? std::make_shared<PersonNotices>(persons) : nullptr;
    });

QUENDA_REGISTER_SERVER_EVENT_ADAPTER(
    UserManager,
    [](const std::shared_ptr<BaseManager>& manager) -> std::shared_ptr<IZuServerEventHandler> {
        auto users = std::dynamic_pointer_cast<UserManager>(manager);
        return users ? std::make_shared<UserNotices>(users) : nullptr;
    });

}  // namespace quenda
