#include "app/services/NotifyBoxService.h"

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "runtime/log/LogHelper.h"
#include "model/session/LoginManager.h"

namespace quenda::app {
namespace {

ErrorPtr noBoxStore() {
    return makeError("org.quenda.notifybox", -1, "no group manager for the box store");
}

bool isBox(ZUBMChatType type) {
    return type == ZUBMChatType::FriendNotifyBox || type == ZUBMChatType::GroupNotifyBox;
}

}  // namespace

CoreNotifyBoxService::CoreNotifyBoxService(Managers managers) : m_(std::move(managers)) {}

std::shared_ptr<ZuBMConversation> CoreNotifyBoxService::box(ZUBMChatType box) {
    if (!m_.conversations || !isBox(box))
        return nullptr;
    auto character = ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box));
    return character ? m_.conversations->conversationOf(ChatKey{box, character->uid()}) : nullptr;
}

void CoreNotifyBoxService::markRead(ZUBMChatType box, Completion<void> done) {
    if (!m_.conversations || !isBox(box)) {
        done.fail(makeError("org.quenda.notifybox", -1, "no such box"));
        return;
    }
    m_.conversations->syncReadAckCharacter(
        ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box)), std::move(done));
}

bool CoreNotifyBoxService::isLogin() {
    return m_.login && m_.login->isLogin();
}

bool CoreNotifyBoxService::isOnLine() {
    auto user = m_.login ? m_.login->currentUser() : nullptr;
    return user && user->isOnLine();
}

int64_t CoreNotifyBoxService::currentUserId() {
    return m_.login ? m_.login->currentUserId() : 0;
}

int64_t CoreNotifyBoxService::friendlyLevel() {
    auto user = m_.login ? m_.login->currentUser() : nullptr;
    return user ? user->friendlyLevel() : 0;
}

std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::cachedPerson(int64_t uid) {
    return m_.persons ? m_.persons->getCachedPersonById(UserId(uid)) : nullptr;
}

std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::personForDisplay(int64_t uid) {
    if (m_.persons)
        return m_.persons->getCachedPersonByIdForUIDisplay(UserId(uid));
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid);
    return person;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::cachedGroup(int64_t groupId) {
    return m_.groups ? m_.groups->getCachedGroupById(GroupId(groupId)) : nullptr;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::groupForDisplay(int64_t groupId) {
    return m_.groups ? m_.groups->getCachedGroupByIdForUIDisplay(GroupId(groupId))
                     : GroupDataProvider::createDummyGroup(groupId);
}

bool CoreNotifyBoxService::isMyGroup(int64_t groupId) {
    return m_.groups && m_.groups->isMyGroup(GroupId(groupId));
}

std::map<int64_t, std::string> CoreNotifyBoxService::personNames(
    const std::vector<int64_t>& ids) {
    std::map<int64_t, std::string> names;
    if (!m_.persons)
        return names;
    std::vector<int64_t> missing;
    for (int64_t id : ids) {
        if (id <= 0 || names.count(id))
            continue;
        auto person = m_.persons->getCachedPersonById(UserId(id));
        auto name = person ? person->displayName() : std::nullopt;
        if (name && !name->empty())
            names[id] = *name;
        else if (!person)
            missing.push_back(id);
    }
    if (!missing.empty()) {
        // One batched fetch for every id the cache lacks, instead of one request per id.
        if (auto fetched =
                m_.persons->retrieveAndCachePersons(strongIds<UserId>(missing), std::nullopt)) {
            for (const auto& person : *fetched) {
                auto name = person ? person->displayName() : std::nullopt;
                if (person && name && !name->empty())
                    names[person->uid()] = *name;
            }
        }
    }
    return names;
}

std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::fetchPerson(int64_t uid) {
    return m_.persons ? m_.persons->getPersonById(UserId(uid)) : nullptr;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::fetchGroup(int64_t groupId) {
    if (!m_.groups)
        return nullptr;
    auto group = m_.groups->getGroupById(GroupId(groupId));
    if (!group.ok()) {
        LogHelper::logError(*group.error());
        return nullptr;
    }
    return *group;
}

std::vector<ZuBoxMessage> CoreNotifyBoxService::queryBoxMessages(ZUBMChatType box) {
    return m_.groups ? m_.groups->dataProvider().queryBoxMessageChatType(box)
                     : std::vector<ZuBoxMessage>{};
}

Result<void> CoreNotifyBoxService::saveBoxMessage(const ZuBMSysMessage& message) {
    if (!m_.groups)
        return noBoxStore();
    return m_.groups->dataProvider().saveBoxMessage(message);
}

Result<void> CoreNotifyBoxService::updateMessageStatus(const std::string& uuid, int32_t status) {
    if (!m_.groups)
        return noBoxStore();
    return m_.groups->dataProvider().updateMessageStatus(uuid, status);
}

Result<void> CoreNotifyBoxService::deleteBoxMessages(ZUBMChatType box) {
    if (!m_.groups)
        return noBoxStore();
    return m_.groups->dataProvider().deleteBoxMessageByChatType(box);
}

int32_t CoreNotifyBoxService::addPerson(int64_t uid, const std::string& note, int64_t teamId) {
    return m_.persons ? m_.persons->addPerson(UserId(uid), note, TeamId(teamId)) : 1;
}

void CoreNotifyBoxService::friendAddAck(int64_t uid, bool agree, const std::string& reason) {
    if (m_.persons)
        m_.persons->friendAddAckImid(UserId(uid), agree, reason);
}

Result<void> CoreNotifyBoxService::replyGroupAddition(const nlohmann::json& param, bool agree,
                                                      const std::optional<std::string>& reason) {
    if (!m_.groups)
        return ok();
    return m_.groups->replyGroupAdditionInBox(param, agree, reason);
}

Result<void> CoreNotifyBoxService::replyGroupTransfer(const nlohmann::json& param, bool agree) {
    if (!m_.groups)
        return ok();
    return m_.groups->replyGroupTransferInBox(param, agree);
}

std::shared_ptr<IEventSource> CoreNotifyBoxService::onBoxNotifyChange() {
    return m_.conversations ? m_.conversations->onBoxNotifyChange() : nullptr;
}

std::shared_ptr<IEventSource> CoreNotifyBoxService::onStatusChange() {
    return m_.login ? m_.login->onStatusChange() : nullptr;
}

}  // namespace quenda::app
