// The member side of the topic manager: persons of a topic, mentions and the local search.
#include <algorithm>

#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/MemberLists.h"
#include "model/groups/OperationResult.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicManager.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// No value means no list is cached for the topic, which stays distinct from a cached empty list.
// Callers that only count or list members treat both alike.
std::optional<std::vector<int64_t>> TopicManager::cachedMemberIds(int64_t topicId) const {
    return dataProvider()->getCachedMemberIdListByTopicId(topicId);
}

std::optional<std::vector<UserId>> TopicManager::getTopicMemberIdListFromCache(
    TopicId topicId) const {
    auto ids = cachedMemberIds(topicId.value());
    return ids ? std::optional(strongIds<UserId>(*ids)) : std::nullopt;
}

// A topic without a cached list counts 0 members, the same as an empty one, so 0 does not prove
// that the topic has no members. Nothing is loaded here.
uint64_t TopicManager::getTopicMemberCount(TopicId topicId) const {
    const auto ids = cachedMemberIds(topicId.value());
    return ids ? ids->size() : 0;
}

std::vector<std::shared_ptr<ZuBMPerson>> TopicManager::getCachedTopicMemberList(
    TopicId topicId) const {
    member_lists::PersonLookup lookup;
    {
        // Only the copy of the lookup is made under the lock. The lookup itself runs per member
        // after the release, so it does not hold up other users of mutex_ or run with the lock
        // held.
        std::lock_guard lock(mutex_);
        lookup = persons_.cachedPerson;
    }
    return member_lists::personsOf(cachedMemberIds(topicId.value()), lookup);
}

std::vector<std::shared_ptr<ZuBMPerson>> TopicManager::getCachedTopicMemberListExceptMe(
    TopicId topicId) const {
    auto members = getCachedTopicMemberList(topicId);
    member_lists::removeUser(members, signedInUserId());
    return members;
}

// Despite its name this asks for no member ids: without a cached id list there is nothing to look
// up. It differs from getCachedTopicMemberList only in the lookup, taking personById where one is
// set and cachedPerson otherwise.
std::vector<std::shared_ptr<ZuBMPerson>>
TopicManager::tempGetCachedMemberListAndRetrieveFromServerIfNotExists(TopicId topicId) const {
    member_lists::PersonLookup lookup;
    {
        std::lock_guard lock(mutex_);
        lookup = persons_.personById ? persons_.personById : persons_.cachedPerson;
    }
    return member_lists::personsOf(cachedMemberIds(topicId.value()), lookup);
}

Result<std::vector<std::shared_ptr<ZuBMPerson>>> TopicManager::loadTopicMemberList(
    TopicId topicId, bool usePersonCache) {
    return userOperationResult([&] { return loadMembers(topicId.value(), usePersonCache); });
}

std::vector<std::shared_ptr<ZuBMPerson>> TopicManager::loadMembers(int64_t topicId,
                                                                   bool usePersonCache) {
    // A missing and an empty cached list both lead to a retrieval, so an empty list is never taken
    // as the final answer.
    auto ids = cachedMemberIds(topicId);
    if (!ids || ids->empty())
        ids = retrieveAndCacheMemberIds(topicId);
    GroupPersonSource persons;
    {
        std::lock_guard lock(mutex_);
        // The whole person source is copied, so the calls below work with one consistent set of
        // functions even if persons_ is replaced meanwhile, and they run without the lock.
        persons = persons_;
    }
    std::vector<int64_t> fetch, stamps;
    for (int64_t id : ids.value_or(std::vector<int64_t>{})) {
        auto person = persons.cachedPerson ? persons.cachedPerson(id) : nullptr;
        // An uncached person is fetched in either mode; a cached one only when the cache is not to
        // be used and its relation is neither 2 nor 3. Take ids 5 (uncached), 6 (relation 2) and 7
        // (relation 1, stamp 40): without the cache fetch is {5, 7} and stamps {0, 40}, with it
        // {5} and {0}.
        if (!person || (!usePersonCache && person->relation() != 2 && person->relation() != 3)) {
            fetch.push_back(id);
            // Both vectors must grow together, as a stamp belongs to the id at the same index. 0
            // stands for a person not held yet.
            stamps.push_back(person ? person->timeStamp() : 0);
        }
    }
    if (persons.retrievePersons && !fetch.empty())
        persons.retrievePersons(fetch, stamps);
    // Unlike the fetch above, this gets the full id list, including members whose persons were
    // already cached.
    if (persons.loadStaff)
        persons.loadStaff(ids.value_or(std::vector<int64_t>{}));
    fire(onTopicMembersLoaded_, Dictionary{{"topicId", topicId}});
    // The list is read from the cache anew, after the persons were fetched, so it shows their
    // fetched state rather than the objects seen in the loop.
    return getCachedTopicMemberList(TopicId(topicId));
}

// Reads the topic's stored mention list, merges the person in and stores the result again. A topic
// without a stored list starts from an empty one.
bool TopicManager::addNewAtPerson(UserId personId, TopicId topicId) {
    auto provider = dataProvider();
    provider->cacheLastAt(member_lists::withNewAtPerson(
                              provider->getLastAt(topicId.value()).value_or(std::vector<int64_t>{}),
                              personId.value()),
                          topicId.value());
    return true;
}

// An empty text offers candidates drawn up with the topic's stored mention list; any other text
// runs a search that ignores that list. The signed-in user is left out in both cases.
std::vector<std::shared_ptr<ZuBMPerson>> TopicManager::getAtMembers(
    TopicId topicId, const std::string& matchText) const {
    auto members = getCachedTopicMemberListExceptMe(topicId);
    if (!matchText.empty()) {
        // No group card applies to a topic.
        return SmartSearch::searchMemberList(members, matchText, 0)
            .value_or(std::vector<std::shared_ptr<ZuBMPerson>>{});
    }
    return member_lists::recentAtCandidates(
        std::move(members),
        dataProvider()->getLastAt(topicId.value()).value_or(std::vector<int64_t>{}));
}

std::vector<ZuBMSmartTopic> TopicManager::searchTopicByKeyword(const std::string& keyword) const {
    std::vector<ZuBMSmartTopic> hits;
    for (auto& hit : SmartSearch::searchTopic(cachedLatestTopicList(), keyword)) {
        // The cast gives a null topic if a hit holds another type. The last field, the member
        // hits, stays empty because the topic itself matched.
        hits.push_back({std::dynamic_pointer_cast<ZuBMTopic>(hit.searchObject),
                        std::move(hit.searchProperty),
                        std::move(hit.searchedLocation),
                        {}});
    }
    return hits;
}

std::vector<ZuBMSmartTopic> TopicManager::searchTopicMemberByKeyword(
    const std::string& keyword) const {
    auto topics = cachedLatestTopicList();
    // Results follow the topic name, compared by bytes, so "Z" comes before "a" and unnamed topics
    // come first. The stable sort keeps the order of the latest list among equal names.
    std::stable_sort(topics.begin(), topics.end(), [](const auto& a, const auto& b) {
        return a->topicName().value_or("") < b->topicName().value_or("");
    });
    std::vector<ZuBMSmartTopic> found;
    for (const auto& topic : topics) {
        // Only cached members are searched: a topic whose member list was not loaded yet gives no
        // hits and is skipped.
        auto hits = SmartSearch::searchTopicContact(getCachedTopicMemberList(TopicId(topic->uid())),
                                                    keyword);
        if (hits.empty())
            continue;
        ZuBMSmartTopic smart{topic, {}, {}, {}};
        for (auto& hit : hits) {
            auto member = std::make_shared<ZuBMTopicMember>();
            member->person = std::dynamic_pointer_cast<ZuBMPerson>(hit.searchObject);
            // Role 1 marks the owner of the topic. Everyone else gets 0, as does a hit that is not
            // a person, whose null pointer is tested before its uid is read.
            member->role = member->person && member->person->uid() == topic->owner() ? 1 : 0;
            smart.members.push_back(
                {topic, member, std::move(hit.searchProperty), std::move(hit.searchedLocation)});
        }
        found.push_back(std::move(smart));
    }
    return found;
}

}  // namespace quenda
