/*
 * Backs the friend and group notification boxes: it finds a box's conversation, marks it read,
 * stores its messages, names the people and groups in them and sends the user's replies.
 * Conversations come from the conversation manager, while the stored messages of both boxes go
 * through the group manager's data provider, so without a group manager the friend box has no
 * store either. When a manager is null, look-ups give nothing or a placeholder and store writes
 * return an error.
 */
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

// Guards box and markRead, so other chat types are turned away before the type is cast to a number
// for getSystemNotifyCharacter.
bool isBox(ZUBMChatType type) {
    return type == ZUBMChatType::FriendNotifyBox || type == ZUBMChatType::GroupNotifyBox;
}

}  // namespace

CoreNotifyBoxService::CoreNotifyBoxService(Managers managers) : m_(std::move(managers)) {}

std::shared_ptr<ZuBMConversation> CoreNotifyBoxService::box(ZUBMChatType box) {
    if (!m_.conversations || !isBox(box))
        return nullptr;
    // The caller knows only the kind of box. The system character for that kind supplies the uid,
    // which together with the type makes the conversation's key.
    auto character = ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box));
    return character ? m_.conversations->conversationOf(ChatKey{box, character->uid()}) : nullptr;
}

void CoreNotifyBoxService::markRead(ZUBMChatType box, Completion<void> done) {
    if (!m_.conversations || !isBox(box)) {
        done.fail(makeError("org.quenda.notifybox", -1, "no such box"));
        return;
    }
    // Uses the same system character as box, so the receipt concerns the conversation that box
    // returns.
    m_.conversations->syncReadAckCharacter(
        ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(box)), std::move(done));
}

bool CoreNotifyBoxService::isLogin() {
    return m_.login && m_.login->isLogin();
}

// Having a login manager is not enough: without a current user the answer is offline.
bool CoreNotifyBoxService::isOnLine() {
    auto user = m_.login ? m_.login->currentUser() : nullptr;
    return user && user->isOnLine();
}

int64_t CoreNotifyBoxService::currentUserId() {
    // 0 stands for nobody signed in; personNames likewise ignores ids of 0 and below.
    return m_.login ? m_.login->currentUserId() : 0;
}

int64_t CoreNotifyBoxService::friendlyLevel() {
    auto user = m_.login ? m_.login->currentUser() : nullptr;
    return user ? user->friendlyLevel() : 0;
}

std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::cachedPerson(UserId uid) {
    return m_.persons ? m_.persons->getCachedPersonById(uid) : nullptr;
}

// Unlike cachedPerson, this gives a usable object even without a person manager: a new person
// carrying just the uid, so a row can still be drawn.
std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::personForDisplay(UserId uid) {
    if (m_.persons)
        return m_.persons->getCachedPersonByIdForUIDisplay(uid);
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid.value());
    return person;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::cachedGroup(GroupId groupId) {
    return m_.groups ? m_.groups->getCachedGroupById(groupId) : nullptr;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::groupForDisplay(GroupId groupId) {
    // The dummy group plays the same part as the bare person in personForDisplay.
    return m_.groups ? m_.groups->getCachedGroupByIdForUIDisplay(groupId)
                     : GroupDataProvider::createDummyGroup(groupId.value());
}

bool CoreNotifyBoxService::isMyGroup(GroupId groupId) {
    return m_.groups && m_.groups->isMyGroup(groupId);
}

// Collects names from the cache first, then fetches the absent persons together. An id without a
// name is left out of the map, so callers need a fallback text. For ids 5, 0, 8 with only 5 cached
// and named, 0 is dropped, 5 is answered at once and 8 is fetched.
std::map<UserId, std::string> CoreNotifyBoxService::personNames(const std::vector<UserId>& ids) {
    std::map<UserId, std::string> names;
    if (!m_.persons)
        return names;
    std::vector<UserId> missing;
    for (const UserId id : ids) {
        if (id.value() <= 0 || names.count(id))
            continue;
        auto person = m_.persons->getCachedPersonById(id);
        auto name = person ? person->displayName() : std::nullopt;
        // A person who is cached but has no name is not fetched; only an id without a cached
        // person counts as missing.
        if (name && !name->empty())
            names[id] = *name;
        else if (!person)
            missing.push_back(id);
    }
    // If the fetch yields nothing, the names already found in the cache are still returned.
    if (!missing.empty()) {
        // One batched fetch for every id the cache lacks, instead of one request per id.
        if (auto fetched = m_.persons->retrieveAndCachePersons(missing, std::nullopt)) {
            for (const auto& person : *fetched) {
                auto name = person ? person->displayName() : std::nullopt;
                // Keyed by the uid of the fetched person and not by position, so the reply may be
                // shorter than the request or in another order.
                if (person && name && !name->empty())
                    names[UserId(person->uid())] = *name;
            }
        }
    }
    return names;
}

// Goes through the same PersonManager call that IListsService marks as blocking, so keep it off
// the GUI thread.
std::shared_ptr<ZuBMPerson> CoreNotifyBoxService::fetchPerson(UserId uid) {
    return m_.persons ? m_.persons->getPersonById(uid) : nullptr;
}

std::shared_ptr<ZuBMGroup> CoreNotifyBoxService::fetchGroup(GroupId groupId) {
    if (!m_.groups)
        return nullptr;
    auto group = m_.groups->getGroupById(groupId);
    // The error ends in the log and the caller sees null, the same as without a group manager.
    if (!group.ok()) {
        LogHelper::logError(*group.error());
        return nullptr;
    }
    return *group;
}

std::vector<ZuBoxMessage> CoreNotifyBoxService::queryBoxMessages(ZUBMChatType box) {
    // Reading without a store looks like an empty box, whereas the writes below report noBoxStore.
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

int32_t CoreNotifyBoxService::addPerson(UserId uid, const std::string& note, TeamId teamId) {
    // Without a person manager the result is 1 and no request is sent.
    return m_.persons ? m_.persons->addPerson(uid, note, teamId) : 1;
}

void CoreNotifyBoxService::friendAddAck(UserId uid, bool agree, const std::string& reason) {
    if (m_.persons)
        m_.persons->friendAddAckImid(uid, agree, reason);
}

Result<void> CoreNotifyBoxService::replyGroupAddition(const nlohmann::json& param, bool agree,
                                                      const std::optional<std::string>& reason) {
    // Success is also the answer when there is no group manager and no reply is sent, so it does
    // not prove that one went out. replyGroupTransfer behaves the same way.
    if (!m_.groups)
        return ok();
    return m_.groups->replyGroupAdditionInBox(param, agree, reason);
}

Result<void> CoreNotifyBoxService::replyGroupTransfer(const nlohmann::json& param, bool agree) {
    if (!m_.groups)
        return ok();
    return m_.groups->replyGroupTransferInBox(param, agree);
}

// Null without a conversation manager, so check before subscribing; onStatusChange needs the same
// care.
std::shared_ptr<IEventSource> CoreNotifyBoxService::onBoxNotifyChange() {
    return m_.conversations ? m_.conversations->onBoxNotifyChange() : nullptr;
}

std::shared_ptr<IEventSource> CoreNotifyBoxService::onStatusChange() {
    return m_.login ? m_.login->onStatusChange() : nullptr;
}

}  // namespace quenda::app
