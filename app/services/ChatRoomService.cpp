/*
 * Answers the chat room's requests by passing them to the managers of the session, each of which
 * may be absent. A method tests the manager it needs on every call and otherwise falls back to a
 * neutral value of its return type, such as null, an empty list, 0, false or nullopt, while many
 * of the loading and changing calls report an error instead. Emoticons, icons and message files
 * take one more step: they go through the server manager to a service that is first cast to its
 * console type. The managers are the only state the methods share, and no order of calls is
 * required between them.
 */
#include "app/services/ChatRoomService.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

// The same text is defined in two headers, and this stops the build if one of them changes alone.
// The string_view wrapping makes it compare the characters; two plain char pointers would compare
// addresses.
static_assert(std::string_view(IChatRoomService::kOfflineMessageSource) ==
              std::string_view(ZuBMMessageService::kSourceOffline));

constexpr const char* kRoomDomain = "org.quenda.chatroom";

// Builds the error for an absent manager: missing("groups") gives code -1 and the text "no groups"
// in the chat room's domain.
ErrorPtr missing(const char* what) {
    return makeError(kRoomDomain, -1, std::string("no ") + what);
}

// A null result covers three cases in one test for the callers: no server manager, no resource
// service, or a service of another type.
std::shared_ptr<ZuBMResourceConsoleService> resourceConsole(
    const std::shared_ptr<ZuServerManager>& server) {
    return server ? std::dynamic_pointer_cast<ZuBMResourceConsoleService>(server->resource())
                  : nullptr;
}

// Works like resourceConsole, for the util service: null without a server, without the service or
// with another type.
std::shared_ptr<ZuBMUtilConsoleService> utilConsole(
    const std::shared_ptr<ZuServerManager>& server) {
    return server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util()) : nullptr;
}

}  // namespace

// Null members are allowed in the set. Since the tests are made at each call and not here, a
// service with only some of the managers still answers what it can.
CoreChatRoomService::CoreChatRoomService(Managers managers) : managers_(std::move(managers)) {}

// ---- the signed-in user

std::shared_ptr<ZuBMUser> CoreChatRoomService::currentUser() const {
    return managers_.login ? managers_.login->currentUser() : nullptr;
}

// Asks the server manager, whereas currentUser asks the login manager. The two sources are
// separate, so one answer can be null while the other is not.
std::shared_ptr<ZuBMUser> CoreChatRoomService::connectedUser() const {
    return managers_.server ? managers_.server->loginUser() : nullptr;
}

// The manager's own answer is optional as well, so nullopt means either no login manager or no id
// from it.
std::optional<MessageId> CoreChatRoomService::newMessageId() const {
    return managers_.login ? managers_.login->generateSBaseMsgId() : std::nullopt;
}

std::optional<Date> CoreChatRoomService::serverTime() const {
    return managers_.login ? managers_.login->getServerTime() : std::nullopt;
}

void CoreChatRoomService::buildExchangeCreditsCookie(const std::string& url) {
    if (managers_.login)
        managers_.login->buildExchangeCreditsCookie(url);
}

// Without a login manager the completion fails before the method returns, so the caller must be
// ready for an answer during the call.
void CoreChatRoomService::renewPassport(Completion<PassportAnswer> done) {
    if (!managers_.login) {
        done.fail(missing("login"));
        return;
    }
    // The completion is moved away here and belongs to the login manager, which gives the answer;
    // it must not be touched after this line.
    managers_.login->getLoginPassport(std::move(done));
}

// Can be null, so a caller has to test the source before it subscribes.
std::shared_ptr<IEventSource> CoreChatRoomService::onLogout() const {
    return managers_.login ? managers_.login->onLogout() : nullptr;
}

// ---- the recent-chat list

bool CoreChatRoomService::hasChatList() const {
    // Tells an absent list from an empty one: recentConversations returns an empty vector in both
    // cases.
    return managers_.conversations != nullptr;
}

IChatRoomService::Conversation CoreChatRoomService::openConversation(const Character& character) {
    return managers_.conversations ? managers_.conversations->openConversation(character) : nullptr;
}

std::vector<IChatRoomService::Conversation> CoreChatRoomService::recentConversations(
    size_t count) const {
    return managers_.conversations ? managers_.conversations->getRecentConversation(count)
                                   : std::vector<Conversation>();
}

size_t CoreChatRoomService::pinnedCount() const {
    return managers_.conversations ? managers_.conversations->getStickConversionCount() : 0;
}

void CoreChatRoomService::updateConversationTime(const Conversation& conversation) {
    if (managers_.conversations)
        managers_.conversations->updateConversationTime(conversation);
}

void CoreChatRoomService::deleteConversation(const Conversation& conversation) {
    if (managers_.conversations)
        managers_.conversations->deleteConversation(conversation);
}

void CoreChatRoomService::setConversationPinned(
    const Conversation& conversation, bool pinned,
    Completion<std::shared_ptr<ZUIMSResponseObject>> done) {
    if (managers_.conversations)
        managers_.conversations->setConversionStick(conversation, pinned, std::move(done));
}

// False means that the manager said no or that there is none; the && keeps the call from being
// made on a null manager.
bool CoreChatRoomService::clearUnreadCount(const Character& character) {
    return managers_.conversations && managers_.conversations->clearUnreadCount(character);
}

bool CoreChatRoomService::setMessageReadedByCharacter(const Character& character) {
    return managers_.conversations &&
           managers_.conversations->setMessageReadedByCharacter(character);
}

void CoreChatRoomService::syncReadAck(const Character& character, Completion<void> done) {
    if (managers_.conversations)
        managers_.conversations->syncReadAckCharacter(character, std::move(done));
}

void CoreChatRoomService::updateLastMessage(const Character& character) {
    if (managers_.conversations)
        managers_.conversations->updateLastMessage(character);
}

bool CoreChatRoomService::isApplicationActive() const {
    return managers_.conversations && managers_.conversations->isApplicationActive();
}

void CoreChatRoomService::setIsApplicationActive(bool active) {
    if (managers_.conversations)
        managers_.conversations->setIsApplicationActive(active);
}

std::shared_ptr<IEventSource> CoreChatRoomService::onRecentConversationChange() const {
    return managers_.conversations ? managers_.conversations->onRecentConversationChange()
                                   : nullptr;
}

// The box counts come from the group manager's data provider, not from the conversation manager
// that serves the other unread calls. nullopt means the count could not be asked for, which
// differs from a real count of 0.
std::optional<int32_t> CoreChatRoomService::boxUnreadCount(ZUBMChatType box) {
    if (!managers_.groups)
        return std::nullopt;
    return managers_.groups->dataProvider().queryBoxMessageUnreadCount(box);
}

Result<void> CoreChatRoomService::setBoxMessagesRead(ZUBMChatType box) {
    // Without a group manager the answer is a default Result, not the "no groups" error that
    // loadGroupMembers and setGroupScheme return.
    if (!managers_.groups)
        return Result<void>();
    return managers_.groups->dataProvider().setBoxMessageReadByChatType(box);
}

// ---- characters

IChatRoomService::Character CoreChatRoomService::cachedCharacter(ZuBMCharacterType type,
                                                                 int64_t uid) const {
    // Each type has its own manager and id class, so the plain number is wrapped to match: type
    // Group with uid 42 asks for GroupId(42). Only the cached look-ups are used here;
    // characterById goes through the managers' full getters.
    switch (type) {
        case ZuBMCharacterType::Group:
            return managers_.groups ? managers_.groups->getCachedGroupById(GroupId(uid)) : nullptr;
        case ZuBMCharacterType::Topic:
            return managers_.topics ? managers_.topics->getCachedTopicById(TopicId(uid)) : nullptr;
        case ZuBMCharacterType::Person:
            return managers_.persons ? managers_.persons->getCachedPersonById(UserId(uid))
                                     : nullptr;
        case ZuBMCharacterType::PublicAccount:
            return managers_.publicAccounts
                       ? managers_.publicAccounts->getCachedPubById(PublicAccountId(uid))
                       : nullptr;
        // A type without a case gives null, while characterById sends its remaining types to the
        // person manager.
        default:
            return nullptr;
    }
}

IChatRoomService::Character CoreChatRoomService::characterById(ZuBMCharacterType type,
                                                               int64_t uid) {
    // For topics and groups valueOr turns a failed look-up into null, so the error itself is lost:
    // the caller sees the same null for a failure and for an absent manager.
    if (type == ZuBMCharacterType::Topic)
        return managers_.topics ? managers_.topics->getTopicById(TopicId(uid)).valueOr(nullptr)
                                : nullptr;
    if (type == ZuBMCharacterType::Group)
        return managers_.groups ? managers_.groups->getGroupById(GroupId(uid)).valueOr(nullptr)
                                : nullptr;
    // Reached for each type other than Topic and Group. The person getter returns the pointer
    // itself and not a Result, so there is no valueOr here.
    return managers_.persons ? std::static_pointer_cast<ZuBMBaseCharacter>(
                                   managers_.persons->getPersonById(UserId(uid)))
                             : nullptr;
}

// An absent manager is reported through the completion, so the caller has a single place to handle
// the failure.
void CoreChatRoomService::serviceAccount(PublicAccountId uid,
                                         Completion<std::shared_ptr<ZuBMPublicAccount>> done) {
    if (!managers_.publicAccounts) {
        done.fail(missing("service accounts"));
        return;
    }
    managers_.publicAccounts->getPubById(uid, std::move(done));
}

// There are three answers: true, false, and nullopt when there is no manager to ask. Test the
// value and not just the optional: an optional holding false is itself true in a condition, so if
// (isMyGroup(id)) would also pass for a foreign group.
std::optional<bool> CoreChatRoomService::isMyGroup(GroupId group) const {
    if (!managers_.groups)
        return std::nullopt;
    return managers_.groups->isMyGroup(group);
}

// Has the same three answers as isMyGroup, taken from the topic manager.
std::optional<bool> CoreChatRoomService::isMyTopic(TopicId topic) const {
    if (!managers_.topics)
        return std::nullopt;
    return managers_.topics->isMyTopic(topic);
}

// Has the same three answers as isMyGroup, here for a service account.
std::optional<bool> CoreChatRoomService::isMyPub(PublicAccountId account) const {
    if (!managers_.publicAccounts)
        return std::nullopt;
    return managers_.publicAccounts->isMyPub(account);
}

// The error keeps an absent manager apart from a group whose member list is empty. The refresh
// flag is passed on unchanged.
Result<IChatRoomService::Members> CoreChatRoomService::loadGroupMembers(GroupId group,
                                                                        bool refresh) {
    if (!managers_.groups)
        return missing("groups");
    return managers_.groups->loadGroupMemberList(group, refresh);
}

Result<IChatRoomService::Members> CoreChatRoomService::loadTopicMembers(TopicId topic,
                                                                        bool refresh) {
    if (!managers_.topics)
        return missing("topics");
    return managers_.topics->loadTopicMemberList(topic, refresh);
}

// 0 is also the answer without a topic manager, so it does not prove that the topic is empty.
uint64_t CoreChatRoomService::topicMemberCount(TopicId topic) const {
    return managers_.topics ? managers_.topics->getTopicMemberCount(topic) : 0;
}

std::optional<std::string> CoreChatRoomService::groupCardInfo(GroupId group, UserId member,
                                                              const std::string& key) {
    return managers_.groups ? managers_.groups->getCachedUserGroupCardInfoById(group, member, key)
                            : std::nullopt;
}

// The filtering by the match text is left to the group manager; an empty list can also mean that
// there is no manager.
IChatRoomService::Members CoreChatRoomService::groupMentionCandidates(GroupId group,
                                                                      const std::string& match) {
    return managers_.groups ? managers_.groups->getAtMembers(group, match) : Members();
}

IChatRoomService::Members CoreChatRoomService::topicMentionCandidates(TopicId topic,
                                                                      const std::string& match) {
    return managers_.topics ? managers_.topics->getAtMembers(topic, match) : Members();
}

void CoreChatRoomService::addGroupMention(UserId person, GroupId group) {
    if (managers_.groups)
        managers_.groups->addNewAtPerson(person, group);
}

void CoreChatRoomService::addTopicMention(UserId person, TopicId topic) {
    if (managers_.topics)
        managers_.topics->addNewAtPerson(person, topic);
}

// Returns an error without a manager, so the caller can tell that the setting was not changed.
Result<void> CoreChatRoomService::setGroupScheme(GroupId group, int32_t scheme) {
    if (!managers_.groups)
        return missing("groups");
    return managers_.groups->updateGroupScheme(group, scheme);
}

Result<void> CoreChatRoomService::setTopicScheme(TopicId topic, int32_t scheme) {
    if (!managers_.topics)
        return missing("topics");
    return managers_.topics->updateTopicScheme(topic, scheme);
}

Result<int32_t> CoreChatRoomService::groupCreationPermission() {
    if (!managers_.groups)
        return missing("groups");
    return managers_.groups->queryGroupCreationPermission();
}

// ---- service accounts and their apps

bool CoreChatRoomService::isAppRedPoint() {
    return managers_.publicAccounts && managers_.publicAccounts->isRedPoint();
}

std::string CoreChatRoomService::homePageUrl() const {
    return managers_.publicAccounts ? managers_.publicAccounts->getHomePageUrl() : std::string();
}

void CoreChatRoomService::sendHrefEvent(const std::optional<std::string>& linkId,
                                        PublicAccountId account,
                                        Completion<std::shared_ptr<ZUIMSPacket>> done) {
    if (managers_.publicAccounts)
        managers_.publicAccounts->sendHrefEventWithLinkId(linkId, account, std::move(done));
}

// The JSON is handed on as text and is not parsed or checked here.
std::optional<std::string> CoreChatRoomService::appsJson() {
    return managers_.publicAccounts ? managers_.publicAccounts->getJsonFromAppCachData()
                                    : std::nullopt;
}

std::optional<std::string> CoreChatRoomService::appsJsonWithEvent(
    const std::optional<std::string>& event, int64_t corpId, int64_t agentId) {
    return managers_.publicAccounts
               ? managers_.publicAccounts->getJsonFromAppCachDataWithEvent(event, corpId, agentId)
               : std::nullopt;
}

// The overloads differ only in the number of arguments. A call that leaves out tipCount still
// compiles and picks the other one, with the remaining two numbers read as corpId and agentId.
std::optional<std::string> CoreChatRoomService::appsJsonWithEvent(
    const std::optional<std::string>& event, int32_t tipCount, int64_t corpId, int64_t agentId) {
    return managers_.publicAccounts ? managers_.publicAccounts->getJsonFromAppCachDataWithEvent(
                                          event, tipCount, corpId, agentId)
                                    : std::nullopt;
}

// Returns an empty string without a manager, where the JSON calls above return nullopt, so test it
// with empty().
std::string CoreChatRoomService::appAddress(int32_t tipCount, int64_t corpId, int64_t agentId) {
    return managers_.publicAccounts
               ? managers_.publicAccounts->getObjFromAppCachWithTipCount(tipCount, corpId, agentId)
               : std::string();
}

// Takes agentId first and corpId second, the reverse of appsJsonWithEvent and appAddress. Both are
// int64_t, so the compiler does not notice a swap.
std::shared_ptr<ZUBMEPServiceApp> CoreChatRoomService::cachedApp(int64_t agentId,
                                                                 int64_t corpId) const {
    return managers_.publicAccounts
               ? managers_.publicAccounts->getDetailAppFromCacheById(agentId, corpId)
               : nullptr;
}

// The ids come in the order of cachedApp, agentId before corpId.
void CoreChatRoomService::deleteCachedApp(int64_t agentId, int64_t corpId) {
    if (managers_.publicAccounts)
        managers_.publicAccounts->deleteAppInCacheById(agentId, corpId);
}

void CoreChatRoomService::sendAppReadAck(const std::vector<JsonValuePtr>& acks,
                                         Completion<bool> done) {
    if (managers_.publicAccounts)
        managers_.publicAccounts->sendAppReadAck(acks, std::move(done));
}

void CoreChatRoomService::setOpenBrowserCookie(const std::string& url) {
    if (managers_.publicAccounts)
        managers_.publicAccounts->setOpenSafariCookie(url);
}

// ---- the server's settings and requests

bool CoreChatRoomService::isGroupFileEnabled() const {
    // Without a utility manager group files count as switched off.
    return managers_.utility && managers_.utility->isGroupFileEnabled();
}

// 0 is also the answer without a utility manager, so on its own it does not show that the limit
// was ever read.
int64_t CoreChatRoomService::groupMaxFileSize() const {
    return managers_.utility ? managers_.utility->groupMaxFileSize() : 0;
}

// As with groupMaxFileSize, 0 can simply mean that there is no utility manager.
int64_t CoreChatRoomService::messageRecallTimeLimit() const {
    return managers_.utility ? managers_.utility->msgCancelTimeLimit() : 0;
}

bool CoreChatRoomService::askSecurityCheck(const SecurityCheckRequest& request,
                                           Completion<std::shared_ptr<ZUIMSSecurityResult>>& done) {
    // The quenda:: prefix is needed: inside the class the plain name finds this method and not the
    // free function. The server pointer may be null and is passed on untested, and the completion
    // goes by reference, so nothing is moved from it here.
    return quenda::askSecurityCheck(managers_.server.get(), request, done);
}

bool CoreChatRoomService::queryContactState(
    ZUIMSConQueryObject& query, Completion<std::shared_ptr<ZuIMSContactResponse>>& done) {
    // Uses the same pattern as askSecurityCheck: a qualified name, a server pointer that may be
    // null and a completion passed by reference. The query is not const either, so the free
    // function can change it.
    return quenda::queryContactState(managers_.server.get(), query, done);
}

std::shared_ptr<IZuBMEmoticons> CoreChatRoomService::emoticons() const {
    auto util = utilConsole(managers_.server);
    return util ? util->emontionManager() : nullptr;
}

// Returns the icon only if it is a non-empty string. An entry {"icon": "a.png"} gives "a.png",
// while {"icon": ""}, {"icon": 5}, an entry without the key or one that is not an object gives
// nullopt.
std::optional<std::string> CoreChatRoomService::faceIcon(const std::string& nodeId,
                                                         const std::string& name) const {
    auto util = utilConsole(managers_.server);
    if (!util)
        return std::nullopt;
    auto entry = util->getFaceIconWithId(nodeId, name);
    if (!entry || !entry->is_object())
        return std::nullopt;
    auto icon = entry->find("icon");
    // The order of the tests matters: the iterator must not be end() before it is read, and
    // get<std::string> throws on a value of another JSON type, so is_string comes before it.
    if (icon == entry->end() || !icon->is_string() || icon->get<std::string>().empty())
        return std::nullopt;
    return icon->get<std::string>();
}

// ---- the message files

bool CoreChatRoomService::hasResources() const {
    // Makes the same look-up and cast as the upload and load methods below, so it tells whether
    // they would find a service at this moment.
    return resourceConsole(managers_.server) != nullptr;
}

// Takes the bytes by value and moves them on, so a caller that moves its buffer in avoids a copy.
// Without the service the completion fails before the method returns.
void CoreChatRoomService::uploadPicture(std::vector<uint8_t> data, PathAnswer done) {
    auto resources = resourceConsole(managers_.server);
    if (!resources) {
        done.fail(missing("resource service"));
        return;
    }
    resources->uploadImageResource(std::move(data), std::move(done));
}

// The whole batch shares one completion; without the service it fails once for all the items.
void CoreChatRoomService::uploadPictures(std::vector<ImageUploadItem> items, PicturesAnswer done) {
    auto resources = resourceConsole(managers_.server);
    if (!resources) {
        done.fail(missing("resource service"));
        return;
    }
    resources->uploadResources(std::move(items), std::move(done));
}

// The returned value is the resource service's direct answer, apart from what it reports through
// the two callbacks handed to it. nullopt is also the result when there is no service, which
// hasResources can tell beforehand.
std::optional<std::string> CoreChatRoomService::loadResource(
    const std::shared_ptr<ZuBMMessageContent>& content, UserId from, UserId to, bool download,
    std::function<void(float)> progress, PathAnswer finish) {
    auto resources = resourceConsole(managers_.server);
    if (!resources)
        return std::nullopt;
    return resources->loadResourceWithMessage(content, from, to, download, std::move(progress),
                                              std::move(finish));
}

}  // namespace quenda::app
