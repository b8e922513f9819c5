// The staff directory's links: the user's store, the members of topics and groups, the
// passport and signed addresses.
#include "model/assembly/LinkHelpers.h"
#include "model/assembly/SubsystemWiring.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/session/StatisticManager.h"
#include "model/staff/StaffManager.h"

namespace quenda::assembly {

void wireStaff(const SessionWiring& wiring) {
    const auto& facade = wiring.facade;
    const auto& weakServer = wiring.weakServer;
    const auto& porch = wiring.porch;
    const auto& signURL = wiring.signURL;
    auto staff = managerOf<StaffManager>(facade, "StaffManager");
    // The staff directory signs its addresses and renews the passport like the public accounts;
    // the mail look-ups of a topic or a group take its members as the caches hold them.
    auto groups = managerOf<GroupManager>(facade, "GroupManager");
    auto topics = managerOf<TopicManager>(facade, "TopicManager");
    std::weak_ptr<GroupManager> weakGroups = groups;
    std::weak_ptr<TopicManager> weakTopics = topics;
    if (staff) {
        auto links = staff->links();
        links.porch = porch;
        links.topicMemberIds = [weakTopics](int64_t topicId) -> std::vector<int64_t> {
            auto topics = weakTopics.lock();
            auto ids =
                topics ? topics->getTopicMemberIdListFromCache(TopicId(topicId)) : std::nullopt;
            return ids ? plainIds(*ids) : std::vector<int64_t>{};
        };
        links.groupMemberIds = [weakGroups](int64_t groupId) -> std::vector<int64_t> {
            auto groups = weakGroups.lock();
            auto ids =
                groups ? groups->getGroupMemberIdListFromCache(GroupId(groupId)) : std::nullopt;
            return ids ? plainIds(*ids) : std::vector<int64_t>{};
        };
        links.getLoginPassport = passportRenewal(weakServer);
        links.signURL = signURL;
        // A failed staff search is recorded as the other HTTP requests are.
        std::weak_ptr<StatisticManager> weakStatistics = facade->statisticManager();
        links.sendStatistic = [weakStatistics](const std::string& event,
                                               const std::string& detail) {
            if (auto statistics = weakStatistics.lock())
                statistics->sendStatisticData(event, detail);
        };
        staff->setLinks(std::move(links));
    }
}

}  // namespace quenda::assembly
