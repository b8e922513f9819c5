#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/groups/GroupMemberCollection.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/OptionalJson.h"
#include "runtime/caches/DictionaryCache.h"
#include "runtime/caches/ListDictionaryCache.h"
#include "model/groups/BoxMessage.h"
#include "model/store/BaseDataProvider.h"
#include "platform/foundation/Result.h"

namespace quenda {

class IEntityServices;
class ZuBMGroup;
class ZuBMSysMessage;

// The group manager's caches and their persistence: groups as character rows, member lists
// with their server stamps ("gm.dat") and recent "@" lists ("gat.dat") as scrambled side files,
// member cards in the group-card table. Every operation may be called from any thread; each
// cache locks itself and saves work on snapshots. Store errors are logged and read as empty.
class GroupDataProvider : public BaseDataProvider {
  public:
    GroupDataProvider(std::weak_ptr<IEntityServices> services, PorchSource porchSource);

    void cacheGroup(const std::shared_ptr<ZuBMGroup>& group);
    std::shared_ptr<ZuBMGroup> getCachedGroupById(int64_t groupId) const;
    // A placeholder carrying only the id; not cached.
    static std::shared_ptr<ZuBMGroup> createDummyGroup(int64_t groupId);

    void cacheTimestamp(std::optional<GroupMemberCollection> collection, int64_t groupId);
    std::optional<GroupMemberCollection> getTimestampCache(int64_t groupId) const;

    void cacheGroupMemberIdList(int64_t groupId, std::optional<std::vector<int64_t>> ids);
    std::optional<std::vector<int64_t>> getCachedMemberIdListByGroup(int64_t groupId) const;
    // Appends the ids not in the list yet, in order.
    void addGroupMemberListToCache(int64_t groupId, const std::vector<int64_t>& ids);
    void removeGroupMemberFromCache(int64_t groupId, int64_t memberId);

    void cacheLastAt(std::optional<std::vector<int64_t>> ids, int64_t groupId);
    std::optional<std::vector<int64_t>> getLastAt(int64_t groupId) const;

    // Cards are JSON objects keyed by "uid". Replaces the cached cards, then writes them; a
    // stamp time of -1 stores them without one.
    void cacheGroupCardIdList(int64_t groupId, int64_t stampTime, nlohmann::json cards);
    std::optional<nlohmann::json> getCachedCardIdListByGroup(int64_t groupId) const;
    void saveGroupCardToDB(int64_t groupId, int64_t stampTime);
    void loadGroupCardFromDB();
    // 0 when the store has none or fails.
    int64_t getGroupCardStampTime(int64_t groupId);

    void saveToDB();
    void loadFromDB();

    // The notify box, newest first; rows hidden with status 500 never show. Its writes answer
    // the store's error, or one of their own ("GroupDataProvider", -1) before the user's store
    // is open.
    std::vector<ZuBoxMessage> queryBoxMessageChatType(ZUBMChatType chatType, int32_t limit = 0);
    Result<void> saveBoxMessage(const ZuBMSysMessage& message);
    std::optional<ZuBoxMessage> queryBoxMessageById(const std::string& uuid);
    int32_t queryBoxMessageUnreadCount(ZUBMChatType chatType);
    Result<void> setBoxMessageReadByChatType(ZUBMChatType chatType);
    Result<void> deleteBoxMessageByChatType(ZUBMChatType chatType);
    Result<void> updateMessageStatus(const std::string& uuid, int32_t status);

    // Every cached group (a snapshot).
    std::vector<std::shared_ptr<ZuBMGroup>> cachedGroups() const;

  private:
    std::weak_ptr<IEntityServices> services_;
    DictionaryCache<ZuBMGroup> groupCache_;
    DictionaryCache<GroupMemberCollection> timestampCache_;
    ListDictionaryCache<int64_t> lastAtCache_;
    ListDictionaryCache<int64_t> groupMemberIdListCache_;
    mutable std::mutex cardMutex_;
    std::map<int64_t, OptionalJson> groupCardIdListCache_;  // every entry holds a value
};

}  // namespace quenda
