// The server notices of the "event" and "appcenter" namespaces reach the public-account manager
// through this adapter: the routing hands over the notice's method name and data, the adapter
// calls the manager's method of that name with the data in its own type.
#include "model/protocol/ZUIMSEventModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/ZuServerEventHandler.h"

namespace quenda {

namespace {

template <class T>
void deliver(const std::weak_ptr<PublicAccountManager>& weak, const std::any& data,
             void (PublicAccountManager::*method)(const T&)) {
    auto manager = weak.lock();
    const T* value = std::any_cast<T>(&data);
    if (manager && value) {
        ((*manager).*method)(*value);
    }
}

class PublicAccountNotices : public IZuServerEventHandler {
  public:
    explicit PublicAccountNotices(std::weak_ptr<PublicAccountManager> manager)
        : manager_(std::move(manager)) {}
    bool respondsToNotice(const std::string& selector) const override {
        return selector == "event_request:" || selector == "event_notify:" ||
               selector == "appcenter_notify:" || selector == "appcenter_read_ack_notify:";
    }
    void handleNotice(const std::string& selector, const std::any& data) override {
        if (selector == "event_request:")
            deliver(manager_, data, &PublicAccountManager::event_request);
        else if (selector == "event_notify:")
            deliver(manager_, data, &PublicAccountManager::event_notify);
        else if (selector == "appcenter_notify:")
            deliver(manager_, data, &PublicAccountManager::appcenter_notify);
        else if (selector == "appcenter_read_ack_notify:")
            deliver(manager_, data, &PublicAccountManager::appcenter_read_ack_notify);
    }

  private:
    std::weak_ptr<PublicAccountManager> manager_;
};

}  // namespace

QUENDA_REGISTER_SERVER_EVENT_ADAPTER(
    PublicAccountManager,
    [](const std::shared_ptr<BaseManager>& manager) -> std::shared_ptr<IZuServerEventHandler> {
        auto accounts = std::dynamic_pointer_cast<PublicAccountManager>(manager);
        return accounts ? std::make_shared<PublicAccountNotices>(accounts) : nullptr;
    });

}  // namespace quenda
