/*
 * Keeps the groups, member id lists, member stamps, recent "@" lists and member cards in memory,
 * and moves them to and from the user's store. Getters answer from the caches; loadFromDB fills
 * them and saveToDB writes them out, while cards have their own load and are written as soon as
 * they are cached. The notify box is not cached: each of its calls goes to the store. The store
 * may not be open, so each database step asks for it first and reads then give an empty answer.
 */
#include "model/groups/GroupDataProvider.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/groups/MemberSideFiles.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "runtime/log/LogHelper.h"
#include "model/store/BoxDAO.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

// Saving and loading both use these names, so a changed name leaves the data already on disk
// unread.
constexpr const char* kMemberFile = "gm.dat";
constexpr const char* kLastAtFile = "gat.dat";

// The answer of a box write before the user's store is open.
ErrorPtr groupBoxNoStore() {
    return makeError("GroupDataProvider", -1, "no store");
}

}  // namespace

// The services are held weakly, so this object does not keep them alive; they are handed to the
// groups built in loadFromDB.
GroupDataProvider::GroupDataProvider(std::weak_ptr<IEntityServices> services,
                                     PorchSource porchSource)
    : BaseDataProvider(std::move(porchSource)), services_(std::move(services)) {}

void GroupDataProvider::cacheGroup(const std::shared_ptr<ZuBMGroup>& group) {
    // The key is read from the group itself, so a null group has none and is ignored.
    if (group)
        groupCache_.cacheData(group, group->uid());
}

std::shared_ptr<ZuBMGroup> GroupDataProvider::getCachedGroupById(int64_t groupId) const {
    return groupCache_.getDataById(groupId);
}

// Unlike the groups built in loadFromDB, this one is given no services.
std::shared_ptr<ZuBMGroup> GroupDataProvider::createDummyGroup(int64_t groupId) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(groupId);
    return group;
}

std::vector<std::shared_ptr<ZuBMGroup>> GroupDataProvider::cachedGroups() const {
    return groupCache_.getValueList();
}

void GroupDataProvider::cacheTimestamp(std::optional<GroupMemberCollection> collection,
                                       int64_t groupId) {
    // The cache stores shared pointers, so an absent collection is passed on as a null pointer.
    timestampCache_.cacheData(
        collection ? std::make_shared<GroupMemberCollection>(std::move(*collection)) : nullptr,
        groupId);
}

std::optional<GroupMemberCollection> GroupDataProvider::getTimestampCache(int64_t groupId) const {
    auto found = timestampCache_.getDataById(groupId);
    // The caller gets a copy, so changing it does not alter the cached collection.
    return found ? std::optional<GroupMemberCollection>(*found) : std::nullopt;
}

void GroupDataProvider::cacheGroupMemberIdList(int64_t groupId,
                                               std::optional<std::vector<int64_t>> ids) {
    groupMemberIdListCache_.cacheList(std::move(ids), groupId);
}

std::optional<std::vector<int64_t>> GroupDataProvider::getCachedMemberIdListByGroup(
    int64_t groupId) const {
    auto list = groupMemberIdListCache_.getListById(groupId);
    // An empty list that is cached comes back as an empty vector, distinct from nullopt for no
    // list.
    return list ? std::optional<std::vector<int64_t>>(*list) : std::nullopt;
}

void GroupDataProvider::addGroupMemberListToCache(int64_t groupId,
                                                  const std::vector<int64_t>& ids) {
    groupMemberIdListCache_.addDataListToList(ids, groupId);
}

void GroupDataProvider::removeGroupMemberFromCache(int64_t groupId, int64_t memberId) {
    // The cache takes the value first and the key second, the reverse of this method. Both are
    // int64_t, so swapping them would still compile.
    groupMemberIdListCache_.removeDataFromList(memberId, groupId);
}

void GroupDataProvider::cacheLastAt(std::optional<std::vector<int64_t>> ids, int64_t groupId) {
    lastAtCache_.cacheList(std::move(ids), groupId);
}

std::optional<std::vector<int64_t>> GroupDataProvider::getLastAt(int64_t groupId) const {
    auto list = lastAtCache_.getListById(groupId);
    return list ? std::optional<std::vector<int64_t>>(*list) : std::nullopt;
}

void GroupDataProvider::cacheGroupCardIdList(int64_t groupId, int64_t stampTime,
                                             nlohmann::json cards) {
    {
        // The lock must end before the save: saveGroupCardToDB reads the cards back through
        // getCachedCardIdListByGroup, which locks the same non-recursive mutex, and holding it
        // here would deadlock.
        std::lock_guard lock(cardMutex_);
        groupCardIdListCache_[groupId] = std::move(cards);
    }
    saveGroupCardToDB(groupId, stampTime);
}

std::optional<nlohmann::json> GroupDataProvider::getCachedCardIdListByGroup(int64_t groupId) const {
    std::lock_guard lock(cardMutex_);
    auto found = groupCardIdListCache_.find(groupId);
    // Cards that are not a JSON array count as absent: a cached `{}` reads as nullopt and is
    // therefore not written, while `[]` is returned and written.
    if (found == groupCardIdListCache_.end() || !found->second || !found->second->is_array())
        return std::nullopt;
    return *found->second;
}

void GroupDataProvider::saveGroupCardToDB(int64_t groupId, int64_t stampTime) {
    auto porch = dbPorch();
    auto cards = getCachedCardIdListByGroup(groupId);
    if (!porch || !cards)
        return;
    if (auto stored = CharacterDAO(*porch).updateGroupCard(groupId, stampTime, &*cards); !stored)
        member_files::logStoreError(__func__, __LINE__, stored.error());
}

void GroupDataProvider::loadGroupCardFromDB() {
    auto porch = dbPorch();
    if (!porch)
        return;
    auto rows = CharacterDAO(*porch).getGroupCard();
    if (!rows) {
        member_files::logStoreError(__func__, __LINE__, rows.error());
        return;
    }
    // The store is read before locking, so other threads can use the cards during the query.
    // Loaded rows replace the entries of their own groups and leave the others.
    std::lock_guard lock(cardMutex_);
    for (const auto& row : *rows) {
        // The checks come first because reading a missing key of a const JSON object is undefined
        // and get would throw on a gid of the wrong type. Such a row is skipped and the rest still
        // load.
        if (row.contains("gid") && row["gid"].is_number_integer() && row.contains("data"))
            groupCardIdListCache_[row["gid"].get<int64_t>()] = row["data"];
    }
}

// The stamp is not kept in memory, so each call queries the store. A closed store also gives 0.
int64_t GroupDataProvider::getGroupCardStampTime(int64_t groupId) {
    auto porch = dbPorch();
    if (!porch)
        return 0;
    auto stamp = CharacterDAO(*porch).getGroupCardStampTime(groupId);
    if (!stamp) {
        member_files::logStoreError(__func__, __LINE__, stamp.error());
        return 0;
    }
    return *stamp;
}

void GroupDataProvider::saveToDB() {
    if (auto porch = dbPorch()) {
        std::vector<ZuBMDAOCharacter> rows;
        for (const auto& item : groupCache_.getValueList())
            rows.push_back(item->toDAOCharacter());
        member_files::saveCharacters(porch.get(), rows);
    }
    // Outside the branch above, so the side files are saved even when the store is not open.
    member_files::saveSideFiles(*this, timestampCache_, lastAtCache_, kMemberFile, kLastAtFile);
}

void GroupDataProvider::loadFromDB() {
    if (auto porch = dbPorch()) {
        auto rows = CharacterDAO(*porch).getAllCharactersWithType(ZuBMCharacterType::Group);
        if (!rows) {
            // A failed query is only logged; the side files below are still loaded.
            member_files::logStoreError(__func__, __LINE__, rows.error());
        } else {
            for (const auto& row : *rows) {
                auto group = std::make_shared<ZuBMGroup>(services_);
                // The row is applied before caching because cacheGroup takes its key from the
                // group's uid at that moment.
                group->updateWithDAOCharacter(row);
                cacheGroup(group);
            }
        }
    }
    member_files::loadSideFiles(
        *this, kMemberFile, kLastAtFile,
        [this](GroupMemberCollection collection, bool hasIds) {
            // The id and the member ids are copied out before the collection is moved away. With
            // uid 7 and ids 1 and 2, both caches get an entry under 7; when hasIds is false, the
            // id list is passed as nullopt, not as an empty list.
            const int64_t id = collection.uid;
            cacheGroupMemberIdList(id, hasIds ? std::optional(collection.memberIds) : std::nullopt);
            cacheTimestamp(std::move(collection), id);
        },
        [this](int64_t id, std::vector<int64_t> ids) { cacheLastAt(std::move(ids), id); });
}

std::vector<ZuBoxMessage> GroupDataProvider::queryBoxMessageChatType(ZUBMChatType chatType,
                                                                     int32_t limit) {
    // The store is asked for once and held, so the handle tested is the handle used.
    auto porch = dbPorch();
    return porch ? BoxDAO(*porch).queryBoxMessageChatType(chatType, limit)
                 : std::vector<ZuBoxMessage>{};
}

Result<void> GroupDataProvider::saveBoxMessage(const ZuBMSysMessage& message) {
    auto porch = dbPorch();
    if (!porch)
        return groupBoxNoStore();
    BoxMessageRow row;
    row.uuid = message.uuid();
    row.chatType = static_cast<uint32_t>(message.chatType());
    row.s_basemsgid = static_cast<int64_t>(message.s_basemsgid());
    row.sendTime = message.sendTime();
    // A message without an addresser is stored with 0 here.
    row.addresseeUid = message.addresser() ? message.addresser()->uid() : 0;
    row.boxStatus = message.boxStatus();
    // Without system content, these three fields keep the row's defaults and the message is still
    // saved.
    if (auto content = message.contentSys()) {
        row.comment = content->comment;
        row.paramDict = content->param();
        row.sysType = static_cast<uint32_t>(content->sysType);
    }
    auto stored = BoxDAO(*porch).saveBoxMessage(row);
    if (!stored)
        member_files::logStoreError(__func__, __LINE__, stored.error());
    // A failure is both logged and returned, so the caller can react to it.
    return stored;
}

std::optional<ZuBoxMessage> GroupDataProvider::queryBoxMessageById(const std::string& uuid) {
    auto porch = dbPorch();
    // A closed store gives nullopt, the same answer as an optional without a message.
    return porch ? BoxDAO(*porch).queryBoxMessageById(uuid) : std::nullopt;
}

int32_t GroupDataProvider::queryBoxMessageUnreadCount(ZUBMChatType chatType) {
    auto porch = dbPorch();
    return porch ? BoxDAO(*porch).queryBoxMessageUnreadCount(chatType) : 0;
}

Result<void> GroupDataProvider::setBoxMessageReadByChatType(ZUBMChatType chatType) {
    auto porch = dbPorch();
    return porch ? BoxDAO(*porch).setBoxMessageReadByChatType(chatType) : groupBoxNoStore();
}

Result<void> GroupDataProvider::deleteBoxMessageByChatType(ZUBMChatType chatType) {
    auto porch = dbPorch();
    return porch ? BoxDAO(*porch).deleteBoxMessageByChatType(chatType) : groupBoxNoStore();
}

// Writes report a closed store as an error, where the box reads give an empty answer, so a caller
// can tell that nothing was changed.
Result<void> GroupDataProvider::updateMessageStatus(const std::string& uuid, int32_t status) {
    auto porch = dbPorch();
    return porch ? BoxDAO(*porch).updateMessageStatus(uuid, status) : groupBoxNoStore();
}

}  // namespace quenda
