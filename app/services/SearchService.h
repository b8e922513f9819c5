#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The hits of the local searches (ZuBMSmartGroup, ZuBMSmartTopic and the service accounts').
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/publicaccount/PublicAccountManager.h"

namespace quenda {
class GroupManager;
class MessageManager;
class PersonManager;
class PublicAccountManager;
class StaffManager;
class TopicManager;
class ZuBMBaseCharacter;
class ZuBMPerson;
class ZuBMSmartFriend;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

// Where the search looks: the core's caches and the two network searches. Every part may be
// empty (that source finds nothing). Called on the search queue's threads; the replies of the
// two network searches come on any thread.
struct SearchSources {
    using StaffList = std::vector<std::shared_ptr<ZuBMStaff>>;
    std::function<std::vector<std::shared_ptr<ZuBMSmartFriend>>(const std::string&)> friends;
    std::function<std::vector<ZuBMSmartGroup>(const std::string&)> groups;
    std::function<std::vector<ZuBMSmartTopic>(const std::string&)> topicsByName;
    std::function<std::vector<ZuBMSmartTopic>(const std::string&)> topicsByMember;
    std::function<std::vector<PublicAccountManager::ZuBMSmartPublicAccount>(const std::string&)>
        publicAccounts;
    // The staff directory's network search with one retry; the reply may be empty.
    std::function<void(const std::string&, std::function<void(StaffList)>)> staff;
    // The cloud history search ("global", page 1, 4 per page, by "count"). The reply: the
    // answer, or null with `failed` when the search failed (the service unreachable or
    // refusing), or null alone when there is nobody to search for (signed out).
    std::function<void(const std::string&,
                       std::function<void(std::shared_ptr<const nlohmann::json>, bool failed)>)>
        cloud;
    std::function<std::shared_ptr<ZuBMPerson>(int64_t uid)> friendById;
    std::function<std::shared_ptr<ZuBMBaseCharacter>(int64_t uid)> cachedPerson;
    std::function<std::shared_ptr<ZuBMBaseCharacter>(int64_t uid)> cachedGroup;
    std::function<std::shared_ptr<ZuBMBaseCharacter>(int64_t uid)> cachedTopic;
};

// The search of the signed-in user, for the left panel's search page and the contact picker.
class ISearchService {
  public:
    static constexpr int kCloudPageSize = 4;
    static constexpr int kStaffRetries = 1;

    virtual ~ISearchService() = default;
    // Every source: friends, groups, discussion groups, service accounts, the staff directory
    // and the cloud history.
    virtual SearchSources sources() = 0;
    // Friends and the staff directory only.
    virtual SearchSources peopleSources() = 0;
    // The friend of an account name (type 1); blocks on the server, not for the GUI thread; null
    // when none was found.
    virtual std::shared_ptr<ZuBMPerson> findFriendByAccount(const std::string& account) = 0;
};

// The search over the core's person, group, topic, service-account, staff and message managers
// (any may be null: its sources find nothing). It holds them weakly: a service kept by a window
// keeps no manager past the session.
class CoreSearchService : public ISearchService {
  public:
    struct Managers {
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<GroupManager> groups;
        std::shared_ptr<TopicManager> topics;
        std::shared_ptr<PublicAccountManager> publicAccounts;
        std::shared_ptr<StaffManager> staff;
        std::shared_ptr<MessageManager> messages;
    };
    explicit CoreSearchService(Managers managers);

    SearchSources sources() override;
    SearchSources peopleSources() override;
    std::shared_ptr<ZuBMPerson> findFriendByAccount(const std::string& account) override;

  private:
    std::weak_ptr<PersonManager> persons_;
    std::weak_ptr<GroupManager> groups_;
    std::weak_ptr<TopicManager> topics_;
    std::weak_ptr<PublicAccountManager> publicAccounts_;
    std::weak_ptr<StaffManager> staff_;
    std::weak_ptr<MessageManager> messages_;
};

}  // namespace quenda::app
