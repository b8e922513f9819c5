#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/groups/GroupMemberCollection.h"
#include "runtime/caches/DictionaryCache.h"
#include "runtime/caches/ListDictionaryCache.h"
#include "model/store/BaseDataProvider.h"

namespace quenda {

class IEntityServices;
class ZuBMTopic;

// The topic manager's caches and their persistence: topics as character rows, member lists with
// their server stamps ("tm.dat") and recent "@" lists ("tat.dat") as scrambled side files. A
// member stamp is kept only with a non-empty member list. Callable from any thread.
class TopicDataProvider : public BaseDataProvider {
  public:
    TopicDataProvider(std::weak_ptr<IEntityServices> services, PorchSource porchSource);

    void cacheTopic(const std::shared_ptr<ZuBMTopic>& topic);
    std::shared_ptr<ZuBMTopic> getCachedTopicById(int64_t topicId) const;
    std::vector<std::shared_ptr<ZuBMTopic>> cachedTopics() const;
    // A placeholder carrying only the id, not existing and not cached.
    static std::shared_ptr<ZuBMTopic> createDummyTopic(int64_t topicId);

    // Nothing changes for a collection without member ids.
    void cacheTimestamp(const GroupMemberCollection& collection, int64_t topicId);
    std::optional<GroupMemberCollection> getTimestampCache(int64_t topicId) const;

    void cacheTopicMemberIdList(int64_t topicId, std::optional<std::vector<int64_t>> ids);
    std::optional<std::vector<int64_t>> getCachedMemberIdListByTopicId(int64_t topicId) const;
    void addTopicMemberListToCache(int64_t topicId, const std::vector<int64_t>& ids);
    void removeTopicMemberFromCache(int64_t topicId, int64_t memberId);
    // Drops the member lists and stamps of every topic not in `keep`; nothing for an empty list.
    void deleteMemberListCache(const std::vector<int64_t>& keep);

    void cacheLastAt(std::optional<std::vector<int64_t>> ids, int64_t topicId);
    std::optional<std::vector<int64_t>> getLastAt(int64_t topicId) const;

    void saveToDB();
    void loadFromDB();

  private:
    std::weak_ptr<IEntityServices> services_;
    DictionaryCache<ZuBMTopic> topicCache_;
    ListDictionaryCache<int64_t> topicMemberIdListCache_;
    ListDictionaryCache<int64_t> lastAtCache_;
    DictionaryCache<GroupMemberCollection> timestampCache_;
};

}  // namespace quenda
