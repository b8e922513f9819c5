/*
 * Keeps topics, their member ids, member stamps and recent "@" lists in four caches keyed by topic
 * id, and moves them to and from storage. Topics go through the database as character rows, while
 * the lists go into two side files. The two paths are independent, so a missing database does not
 * keep the side files from being saved or loaded. Loading feeds the same caching methods that
 * callers use, so their rules also hold for stored data.
 */
#include "model/groups/TopicDataProvider.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTopic.h"
#include "model/groups/MemberSideFiles.h"
#include "runtime/log/LogHelper.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {
constexpr const char* kTopicMemberFile = "tm.dat";
constexpr const char* kTopicLastAtFile = "tat.dat";

}  // namespace

TopicDataProvider::TopicDataProvider(std::weak_ptr<IEntityServices> services,
                                     PorchSource porchSource)
    : BaseDataProvider(std::move(porchSource)), services_(std::move(services)) {}

void TopicDataProvider::cacheTopic(const std::shared_ptr<ZuBMTopic>& topic) {
    // The topic is filed under its own uid, which therefore has to be set before this call.
    if (topic)
        topicCache_.cacheData(topic, topic->uid());
}

std::shared_ptr<ZuBMTopic> TopicDataProvider::getCachedTopicById(int64_t topicId) const {
    return topicCache_.getDataById(topicId);
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicDataProvider::cachedTopics() const {
    return topicCache_.getValueList();
}

std::shared_ptr<ZuBMTopic> TopicDataProvider::createDummyTopic(int64_t topicId) {
    // Made without the entity services that topics loaded from the database receive.
    auto topic = std::make_shared<ZuBMTopic>();
    topic->setType(ZuBMCharacterType::None);
    topic->setUid(topicId);
    topic->setIsExisting(false);
    return topic;
}

void TopicDataProvider::cacheTimestamp(const GroupMemberCollection& collection, int64_t topicId) {
    // An empty collection is ignored, not stored as a reset: a stamp cached earlier for this topic
    // stays as it was.
    if (!collection.memberIds.empty())
        timestampCache_.cacheData(std::make_shared<GroupMemberCollection>(collection), topicId);
}

std::optional<GroupMemberCollection> TopicDataProvider::getTimestampCache(int64_t topicId) const {
    auto found = timestampCache_.getDataById(topicId);
    // The caller gets a copy, so changing it does not alter the cached collection.
    return found ? std::optional<GroupMemberCollection>(*found) : std::nullopt;
}

void TopicDataProvider::cacheTopicMemberIdList(int64_t topicId,
                                               std::optional<std::vector<int64_t>> ids) {
    topicMemberIdListCache_.cacheList(std::move(ids), topicId);
}

std::optional<std::vector<int64_t>> TopicDataProvider::getCachedMemberIdListByTopicId(
    int64_t topicId) const {
    auto list = topicMemberIdListCache_.getListById(topicId);
    return list ? std::optional<std::vector<int64_t>>(*list) : std::nullopt;
}

void TopicDataProvider::addTopicMemberListToCache(int64_t topicId,
                                                  const std::vector<int64_t>& ids) {
    topicMemberIdListCache_.addDataListToList(ids, topicId);
}

void TopicDataProvider::removeTopicMemberFromCache(int64_t topicId, int64_t memberId) {
    topicMemberIdListCache_.removeDataFromList(memberId, topicId);
}

void TopicDataProvider::deleteMemberListCache(const std::vector<int64_t>& keep) {
    // Without this check an empty `keep` would match no topic and clear the lists of all of them.
    if (keep.empty())
        return;
    // Walking a snapshot allows the cache to be changed inside the loop. With lists cached for 1,
    // 2 and 3 and `keep` {1, 2}, only topic 3 is cleared.
    for (const auto& [id, list] : topicMemberIdListCache_.snapshot()) {
        if (std::find(keep.begin(), keep.end(), id) != keep.end())
            continue;
        topicMemberIdListCache_.cacheList(std::nullopt, id);
        // The stamp goes together with its list, so that no stamp remains for a member list that
        // was dropped.
        timestampCache_.cacheData(nullptr, id);
    }
}

void TopicDataProvider::cacheLastAt(std::optional<std::vector<int64_t>> ids, int64_t topicId) {
    lastAtCache_.cacheList(std::move(ids), topicId);
}

std::optional<std::vector<int64_t>> TopicDataProvider::getLastAt(int64_t topicId) const {
    auto list = lastAtCache_.getListById(topicId);
    return list ? std::optional<std::vector<int64_t>>(*list) : std::nullopt;
}

void TopicDataProvider::saveToDB() {
    // Without a porch only the rows are skipped; the side files below are still written.
    if (auto porch = dbPorch()) {
        std::vector<ZuBMDAOCharacter> rows;
        for (const auto& item : topicCache_.getValueList())
            rows.push_back(item->toDAOCharacter());
        member_files::saveCharacters(porch.get(), rows);
    }
    // The member file is filled from the stamp cache, not from the member id cache. It thus holds
    // the ids that came with each stamp, and members added or removed through
    // addTopicMemberListToCache or removeTopicMemberFromCache do not show up in it.
    member_files::saveSideFiles(*this, timestampCache_, lastAtCache_, kTopicMemberFile,
                                kTopicLastAtFile);
}

void TopicDataProvider::loadFromDB() {
    if (auto porch = dbPorch()) {
        auto rows = CharacterDAO(*porch).getAllCharactersWithType(ZuBMCharacterType::Topic);
        if (!rows) {
            // A failed read is logged and leaves the topic cache as it was; loading goes on with
            // the side files.
            member_files::logStoreError(__func__, __LINE__, rows.error());
        } else {
            for (const auto& row : *rows) {
                auto topic = std::make_shared<ZuBMTopic>(services_);
                // The row has to be applied before caching, because cacheTopic takes the key from
                // the topic's uid.
                topic->updateWithDAOCharacter(row);
                cacheTopic(topic);
            }
        }
    }
    member_files::loadSideFiles(
        *this, kTopicMemberFile, kTopicLastAtFile,
        [this](GroupMemberCollection collection, bool hasIds) {
            const int64_t id = collection.uid;
            // The ids are copied, not moved, because cacheTimestamp reads the same collection
            // next. An entry without a "memberIds" array sets no list here and, its ids being
            // empty, caches no stamp either; an empty array sets an empty list but likewise no
            // stamp.
            cacheTopicMemberIdList(id, hasIds ? std::optional(collection.memberIds) : std::nullopt);
            cacheTimestamp(collection, id);
        },
        [this](int64_t id, std::vector<int64_t> ids) { cacheLastAt(std::move(ids), id); });
}

}  // namespace quenda
