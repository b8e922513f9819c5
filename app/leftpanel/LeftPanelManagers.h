#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quenda {
class ConversationManager;
class GroupManager;
class LoginManager;
class PersonManager;
class PublicAccountManager;
class StaffManager;
class StatisticManager;
class TopicManager;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IVoiceService;

// The core's managers the left panel's lists read and follow, typed; handed in by the window
// that builds the panel (from the session's services). Any may be null in tests of one list.
struct LeftPanelManagers {
    std::shared_ptr<PersonManager> persons;
    std::shared_ptr<GroupManager> groups;
    std::shared_ptr<TopicManager> topics;
    std::shared_ptr<PublicAccountManager> publicAccounts;
    std::shared_ptr<StaffManager> staff;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<LoginManager> login;
    std::shared_ptr<StatisticManager> statistics;
    std::shared_ptr<IVoiceService> voice;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;

    std::shared_ptr<ZuBMUser> user() const { return currentUser ? currentUser() : nullptr; }
    void sendStatistic(const std::string& type, const std::string& detail) const;
};

}  // namespace quenda::app
