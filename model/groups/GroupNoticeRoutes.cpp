// The server notices of the "group" and "topic" namespaces reach the group and topic managers
// through these adapters: the routing hands over the notice's method name and data (the protocol
// module's shared notice object), the adapter calls the manager's handler of that name.
#include <map>

#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/message/TopicNotices.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "model/session/ZuServerEventHandler.h"

namespace quenda {

namespace {

// One route: takes the notice out of the data and calls the handler; a notice of another shape
// is dropped.
template <class Manager>
using Route = std::function<void(Manager&, const std::any&)>;

template <class Manager, class T>
Route<Manager> route(void (Manager::*method)(const T*)) {
    return [method](Manager& manager, const std::any& data) {
        if (const auto* notice = std::any_cast<std::shared_ptr<T>>(&data); notice && *notice) {
            (manager.*method)(notice->get());
        }
    };
}

template <class Manager>
class NoticeAdapter : public IZuServerEventHandler {
  public:
    NoticeAdapter(std::weak_ptr<Manager> manager, std::map<std::string, Route<Manager>> routes)
        : manager_(std::move(manager)), routes_(std::move(routes)) {}
    bool respondsToNotice(const std::string& selector) const override {
        return routes_.count(selector) != 0;
    }
    void handleNotice(const std::string& selector, const std::any& data) override {
        auto manager = manager_.lock();
        auto found = routes_.find(selector);
        if (manager && found != routes_.end()) {
            found->second(*manager, data);
        }
    }

  private:
    std::weak_ptr<Manager> manager_;
    std::map<std::string, Route<Manager>> routes_;
};

std::map<std::string, Route<GroupManager>> groupRoutes() {
    using M = GroupManager;
    return {
        {"set_info_notify:", route(&M::set_info_notify)},
        {"personal_notify:", route(&M::personal_notify)},
        {"info_notify:", route(&M::info_notify)},
        {"add_member_notify:", route(&M::add_member_notify)},
        {"delete_member_notify:", route(&M::delete_member_notify)},
        {"join_notify:", route(&M::join_notify)},
        {"join_ack_notify:", route(&M::join_ack_notify)},
        {"transfer_notify:", route(&M::transfer_notify)},
        {"transfer_ack_notify:", route(&M::transfer_ack_notify)},
        {"transfer_success_notify:", route(&M::transfer_success_notify)},
        {"quit_notify:", route(&M::quit_notify)},
        {"disband_notify:", route(&M::disband_notify)},
        {"add_manager_notify:", route(&M::add_manager_notify)},
        {"delete_manager_notify:", route(&M::delete_manager_notify)},
    };
}

std::map<std::string, Route<TopicManager>> topicRoutes() {
    using M = TopicManager;
    return {
        {"server_modify_info_notify:", route(&M::server_modify_info_notify)},
        {"personal_notify:", route(&M::personal_notify)},
        {"set_info_notify:", route(&M::set_info_notify)},
        {"create_notify:", route(&M::create_notify)},
        {"add_member_notify:", route(&M::add_member_notify)},
        // The module raises a removal as its own notice type (a kind of the addition notice),
        // which the addition's route would not take.
        {"delete_member_notify:",
         [](M& manager, const std::any& data) {
             using Removal = std::shared_ptr<ZuIMSTopicDeleteMemeberNotify>;
             if (const auto* notice = std::any_cast<Removal>(&data); notice && *notice)
                 manager.delete_member_notify(notice->get());
         }},
        {"quit_notify:", route(&M::quit_notify)},
        // A disband notice without its topic (a body that did not parse) changes nothing.
        {"disband_notify:",
         [](M& manager, const std::any& data) {
             using Disband = std::shared_ptr<ZuIMSTopicDisbandNotify>;
             const auto* notice = std::any_cast<Disband>(&data);
             if (!notice || !*notice || (*notice)->topicID == 0)
                 return;
             const TopicDisbandNotice values{(*notice)->topicID, (*notice)->s_basemsgid,
                                             (*notice)->topicName};
             manager.disband_notify(&values);
         }},
    };
}

}  // namespace

QUENDA_REGISTER_SERVER_EVENT_ADAPTER(
    GroupManager,
    [](const std::shared_ptr<BaseManager>& manager) -> std::shared_ptr<IZuServerEventHandler> {
        auto groups = std::dynamic_pointer_cast<GroupManager>(manager);
        return groups ? std::make_shared<NoticeAdapter<GroupManager>>(groups, groupRoutes())
                      : nullptr;
    });

QUENDA_REGISTER_SERVER_EVENT_ADAPTER(
    TopicManager,
    [](const std::shared_ptr<BaseManager>& manager) -> std::shared_ptr<IZuServerEventHandler> {
        auto topics = std::dynamic_pointer_cast<TopicManager>(manager);
        return topics ? std::make_shared<NoticeAdapter<TopicManager>>(topics, topicRoutes())
                      : nullptr;
    });

}  // namespace quenda
