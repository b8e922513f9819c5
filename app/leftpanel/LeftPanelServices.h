#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quenda {
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IGroupsService;
class IListsService;
class IStatisticsService;
class ITopicsService;
class IVoiceService;

// The typed services the left panel's lists and the group windows read and call, handed in by
// the install function that builds them (over the session's core). Any may be null in tests of
// one list.
struct LeftPanelServices {
    std::shared_ptr<IListsService> lists;
    std::shared_ptr<IGroupsService> groups;
    std::shared_ptr<ITopicsService> topics;
    std::shared_ptr<IStatisticsService> statistics;
    std::shared_ptr<IVoiceService> voice;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;

    std::shared_ptr<ZuBMUser> user() const { return currentUser ? currentUser() : nullptr; }
    void sendStatistic(const std::string& type, const std::string& detail) const;
};

}  // namespace quenda::app
