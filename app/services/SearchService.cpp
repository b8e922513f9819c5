/*
 * Builds the sets of look-up functions a search runs on, each function forwarding to one of the
 * core's managers. The service and the functions hold the managers weakly, so neither keeps a
 * manager alive. Absence is handled twice: a manager gone when a set is built leaves its functions
 * unassigned, and one that goes later makes them answer with an empty list or null. Most look-ups
 * return their result directly, while staff and cloud searches answer through a reply callback.
 */
#include "app/services/SearchService.h"

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/MessageManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"

namespace quenda::app {
namespace {

// The shared pointers are used just to test presence and to make the weak ones; no closure
// captures them, since that would extend a manager's life for as long as the set is kept.
SearchSources sourcesOver(const std::shared_ptr<PersonManager>& persons,
                          const std::shared_ptr<GroupManager>& groups,
                          const std::shared_ptr<TopicManager>& topics,
                          const std::shared_ptr<PublicAccountManager>& publicAccounts,
                          const std::shared_ptr<StaffManager>& staff,
                          const std::shared_ptr<MessageManager>& messages) {
    SearchSources sources;
    std::weak_ptr<PersonManager> weakPersons = persons;
    std::weak_ptr<GroupManager> weakGroups = groups;
    std::weak_ptr<TopicManager> weakTopics = topics;
    std::weak_ptr<PublicAccountManager> weakPubs = publicAccounts;
    std::weak_ptr<StaffManager> weakStaff = staff;
    std::weak_ptr<MessageManager> weakMessages = messages;
    // Decides whether the functions exist at all. A user of the set must therefore test a function
    // before calling it, as an absent manager leaves its group untouched.
    if (persons) {
        sources.friends = [weakPersons](const std::string& keyword) {
            auto manager = weakPersons.lock();
            return manager ? manager->searchFriendListByKeyword(keyword)
                           : std::vector<std::shared_ptr<ZuBMSmartFriend>>{};
        };
        sources.friendById = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
            auto manager = weakPersons.lock();
            return manager ? manager->personInfriendListById(UserId(uid)) : nullptr;
        };
        // The return type is spelled out to convert to the base character type, which the cached
        // group and topic look-ups share, so a caller can treat the three alike.
        sources.cachedPerson = [weakPersons](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            auto manager = weakPersons.lock();
            return manager ? manager->getCachedPersonById(UserId(uid)) : nullptr;
        };
    }
    if (groups) {
        sources.groups = [weakGroups](const std::string& keyword) {
            auto manager = weakGroups.lock();
            return manager ? manager->searchCachedGroupByKeyword(keyword)
                           : std::vector<ZuBMSmartGroup>{};
        };
        sources.cachedGroup = [weakGroups](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            auto manager = weakGroups.lock();
            return manager ? manager->getCachedGroupById(GroupId(uid)) : nullptr;
        };
    }
    if (topics) {
        sources.topicsByName = [weakTopics](const std::string& keyword) {
            auto manager = weakTopics.lock();
            return manager ? manager->searchTopicByKeyword(keyword) : std::vector<ZuBMSmartTopic>{};
        };
        // Gives the same list type as the search by name, but from a separate query; nothing here
        // merges the two or removes a topic found by both.
        sources.topicsByMember = [weakTopics](const std::string& keyword) {
            auto manager = weakTopics.lock();
            return manager ? manager->searchTopicMemberByKeyword(keyword)
                           : std::vector<ZuBMSmartTopic>{};
        };
        sources.cachedTopic = [weakTopics](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            auto manager = weakTopics.lock();
            return manager ? manager->getCachedTopicById(TopicId(uid)) : nullptr;
        };
    }
    if (publicAccounts) {
        sources.publicAccounts = [weakPubs](const std::string& keyword) {
            auto manager = weakPubs.lock();
            return manager ? manager->searchCachedPublicAccountByKeyword(keyword)
                           : std::vector<PublicAccountManager::ZuBMSmartPublicAccount>{};
        };
    }
    if (staff) {
        // Answers through `reply`, which the inner closure copies because the manager may call it
        // after this function has returned.
        sources.staff = [weakStaff](const std::string& keyword,
                                    std::function<void(SearchSources::StaffList)> reply) {
            auto manager = weakStaff.lock();
            if (!manager) {
                // Replying with an empty list matters: a caller waiting for the staff part would
                // otherwise get no answer once the manager is gone.
                reply({});
                return;
            }
            manager->httpSearchStaff(keyword, ISearchService::kStaffRetries,
                                     [reply](std::vector<StaffPtr> found, ErrorPtr) {
                                         // The error is not passed on, so the receiver cannot tell
                                         // a failed staff search from one that found nobody if
                                         // both bring an empty list.
                                         reply(std::move(found));
                                     });
        };
    }
    if (messages) {
        sources.cloud = [weakMessages](
                            const std::string& keyword,
                            std::function<void(std::shared_ptr<const nlohmann::json>, bool)> reply) {
            auto manager = weakMessages.lock();
            if (!manager) {
                // The same answer as for nobody signed in: no result, but not a failure.
                reply(nullptr, false);
                return;
            }
            // The manager answers nothing and no error when nobody is signed in, an error when
            // the search failed.
            manager->searchMessageFromCloud(
                keyword, "global", 1, ISearchService::kCloudPageSize, "count",
                Completion<SearchAnswer>([reply](SearchAnswer answer, ErrorPtr error) {
                    // Must be worked out before the answer is moved out on the next line. No
                    // answer with an error gives true; no answer without an error gives false; an
                    // answer that comes with an error also gives false, so the result is kept.
                    const bool failed = !answer && error != nullptr;
                    reply(std::move(answer), failed);
                }));
        };
    }
    return sources;
}

}  // namespace

// The managers are kept as weak pointers, so whoever passed them in must go on owning them for the
// searches to work.
CoreSearchService::CoreSearchService(Managers managers)
    : persons_(managers.persons),
      groups_(managers.groups),
      topics_(managers.topics),
      publicAccounts_(managers.publicAccounts),
      staff_(managers.staff),
      messages_(managers.messages) {}

// Locks afresh on each call, so the set reflects the managers alive at that moment. The temporary
// shared pointers end with the call.
SearchSources CoreSearchService::sources() {
    return sourcesOver(persons_.lock(), groups_.lock(), topics_.lock(), publicAccounts_.lock(),
                       staff_.lock(), messages_.lock());
}

// The nulls leave the group, topic, public account and cloud functions unassigned, limiting the
// set to persons and staff.
SearchSources CoreSearchService::peopleSources() {
    return sourcesOver(persons_.lock(), nullptr, nullptr, nullptr, staff_.lock(), nullptr);
}

// Runs on the caller's thread. Null can mean a missing manager as well as no match.
std::shared_ptr<ZuBMPerson> CoreSearchService::findFriendByAccount(const std::string& account) {
    auto persons = persons_.lock();
    return persons ? persons->findFriend(account, 1) : nullptr;
}

}  // namespace quenda::app
