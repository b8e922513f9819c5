/*
 * Puts the group and topic managers behind the interfaces the windows use. Both classes hold one
 * manager pointer, set at construction, and test it on each call before forwarding the arguments.
 * Without a manager, reads from memory give an empty value, calls that return a Result give an
 * error, and calls with a completion fail it. Server work, caching and validation are left to the
 * managers, and their answers come back unchanged.
 */
#include "app/services/GroupsService.h"

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/CreateGroupParameterInput.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicCreation.h"
#include "model/groups/TopicManager.h"
#include "model/session/ServerReplies.h"

namespace quenda::app {
namespace {

// Used by the topic methods too, so their refusals also carry the groups domain. An ErrorPtr
// converts to any of the Result types here, which lets each method return it directly.
ErrorPtr groupsNotSignedIn() {
    return makeError("org.quenda.groups", -1, "not signed in");
}

}  // namespace

// A null manager is accepted and stands for no signed-in user.
CoreGroupsService::CoreGroupsService(std::shared_ptr<GroupManager> groups)
    : groups_(std::move(groups)) {}

// False also when there is no manager, so it doesn't prove that the user is outside the group.
bool CoreGroupsService::isMyGroup(GroupId groupId) {
    return groups_ && groups_->isMyGroup(groupId);
}

std::vector<std::shared_ptr<ZuBMGroup>> CoreGroupsService::cachedGroupList() {
    return groups_ ? groups_->cachedGroupList() : std::vector<std::shared_ptr<ZuBMGroup>>{};
}

// Null can mean a missing manager; `getGroupById` reports that case as an error instead.
std::shared_ptr<ZuBMGroup> CoreGroupsService::getCachedGroupById(GroupId groupId) {
    return groups_ ? groups_->getCachedGroupById(groupId) : nullptr;
}

Result<std::shared_ptr<ZuBMGroup>> CoreGroupsService::getGroupById(GroupId groupId) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->getGroupById(groupId);
}

Result<std::shared_ptr<ZuBMGroup>> CoreGroupsService::loadGroupById(GroupId groupId) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->loadGroupById(groupId);
}

// `usePersonCache` is passed on as given. It doesn't turn this into a read from memory: that is
// `getCachedGroupMemberList`, which returns a plain list and can't report an error.
Result<IGroupsService::Members> CoreGroupsService::loadGroupMemberList(GroupId groupId,
                                                                       bool usePersonCache) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->loadGroupMemberList(groupId, usePersonCache);
}

IGroupsService::Members CoreGroupsService::getCachedGroupMemberList(GroupId groupId) {
    return groups_ ? groups_->getCachedGroupMemberList(groupId) : Members{};
}

// Searches the list handed in, which is taken by value and moved on to the manager. `done` is
// either failed here or handed over, never both.
void CoreGroupsService::searchGroupMemberList(Members members, std::string searchText,
                                              GroupId groupId, Completion<Members> done) {
    if (!groups_) {
        done.fail(groupsNotSignedIn());
        return;
    }
    groups_->searchGroupMemberList(std::move(members), std::move(searchText), groupId,
                                   std::move(done));
}

// No value may also mean that the manager is missing, so a caller shouldn't read it as proof that
// the card lacks the field.
std::optional<std::string> CoreGroupsService::getCachedUserGroupCardInfoById(
    GroupId groupId, UserId memberId, const std::string& field) {
    return groups_ ? groups_->getCachedUserGroupCardInfoById(groupId, memberId, field)
                   : std::nullopt;
}

// Has two levels of outcome: an error in the Result, or a bool from the manager. Callers need to
// look at both, since a Result without an error can still hold false.
Result<bool> CoreGroupsService::updateGroupMemberCardInfo(
    GroupId groupId, UserId memberId, const std::map<std::string, std::string>& card) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->updateGroupMemberCardInfo(groupId, memberId, card);
}

// Call this before `createGroup`; the result isn't kept here, so the caller has to carry it along.
Result<std::shared_ptr<ZUIMSSecurityResult>>
CoreGroupsService::requestSecurityResultForCreateGroup() {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->requestSecurityResultForCreateGroup();
}

// The result belongs in the `security` argument of `transferGroup`; nothing in this class links
// the two calls.
Result<std::shared_ptr<ZUIMSSecurityResult>>
CoreGroupsService::requestSecurityResultForTransferGroup() {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->requestSecurityResultForTransferGroup();
}

// The input stays the caller's: the pointer is forwarded as it is, without a null test or a copy
// here.
Result<std::shared_ptr<ZuBMGroup>> CoreGroupsService::createGroup(
    const CreateGroupParameterInput* input) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->createGroup(input);
}

// Unlike the other group changes, this one answers through a completion and hands back the
// server's response object, so the caller has to read the outcome from there as well as from the
// error.
void CoreGroupsService::convertToExternalGroup(
    GroupId groupId, const std::map<std::string, std::string>& info,
    Completion<std::shared_ptr<ZUIMSResponseObject>> done) {
    if (!groups_) {
        done.fail(groupsNotSignedIn());
        return;
    }
    groups_->convertToExternalGroup(groupId, info, std::move(done));
}

// `security` is forwarded even when null; this layer doesn't check that a verification was
// obtained first.
Result<void> CoreGroupsService::transferGroup(
    GroupId groupId, UserId personId, const std::shared_ptr<const ZUIMSSecurityResult>& security) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->transferGroup(groupId, personId, security);
}

Result<void> CoreGroupsService::updateGroupScheme(GroupId groupId, int32_t scheme) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->updateGroupScheme(groupId, scheme);
}

// The optional keeps a missing remark apart from an empty one all the way to the manager.
Result<void> CoreGroupsService::updateGroupRemark(GroupId groupId,
                                                  const std::optional<std::string>& remark) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->updateGroupRemark(groupId, remark);
}

Result<void> CoreGroupsService::updateGroupInfo(GroupId groupId,
                                                const std::map<std::string, std::string>& info) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->updateGroupInfo(groupId, info);
}

// Adds a whole list in one call, while `removeGroupMember` takes a single member. Removing three
// members therefore means three calls, each with its own Result to check.
Result<void> CoreGroupsService::addGroupMembers(GroupId groupId,
                                                const std::vector<UserId>& memberIds) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->addGroupMembers(groupId, memberIds);
}

Result<void> CoreGroupsService::removeGroupMember(GroupId groupId, UserId memberId) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->removeGroupMember(groupId, memberId);
}

Result<void> CoreGroupsService::addGroupManager(GroupId groupId, UserId memberId) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->addGroupManager(groupId, memberId);
}

Result<void> CoreGroupsService::removeGroupManager(GroupId groupId, UserId memberId) {
    if (!groups_)
        return groupsNotSignedIn();
    return groups_->removeGroupManager(groupId, memberId);
}

// Independent of the groups' service: either can have its manager while the other has none.
CoreTopicsService::CoreTopicsService(std::shared_ptr<TopicManager> topics)
    : topics_(std::move(topics)) {}

// The empty vector is spelled out with its type because both branches of the conditional must
// agree.
std::vector<std::shared_ptr<ZuBMTopic>> CoreTopicsService::cachedLatestTopicList() {
    return topics_ ? topics_->cachedLatestTopicList() : std::vector<std::shared_ptr<ZuBMTopic>>{};
}

std::shared_ptr<ZuBMTopic> CoreTopicsService::getCachedTopicById(TopicId topicId) {
    return topics_ ? topics_->getCachedTopicById(topicId) : nullptr;
}

// Gives an error without a manager, where `getCachedTopicById` gives null.
Result<std::shared_ptr<ZuBMTopic>> CoreTopicsService::getTopicById(TopicId topicId) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->getTopicById(topicId);
}

Result<ITopicsService::Members> CoreTopicsService::loadTopicMemberList(TopicId topicId,
                                                                       bool usePersonCache) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->loadTopicMemberList(topicId, usePersonCache);
}

// An empty list is no proof of an empty topic; `loadTopicMemberList` is the call that can report
// why there are no members.
ITopicsService::Members CoreTopicsService::getCachedTopicMemberList(TopicId topicId) {
    return topics_ ? topics_->getCachedTopicMemberList(topicId) : Members{};
}

// One call serves every verification type, where the groups' service has a separate method for
// each purpose. The type isn't checked here.
Result<std::shared_ptr<ZUIMSSecurityResult>> CoreTopicsService::requestSecurityResult(
    uint32_t type) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->requestSecurityResult(type);
}

// Expects the verification from `requestSecurityResult`. The name is optional and is passed on
// even when absent, so no default name is made up here.
Result<TopicCreation> CoreTopicsService::createTopic(
    const std::optional<std::string>& name, const std::vector<UserId>& members,
    const std::shared_ptr<const ZUIMSSecurityResult>& security) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->createTopic(name, members, security);
}

// The list goes on as it is: empty lists and repeated ids are left to the topic manager.
Result<void> CoreTopicsService::addTopicMembers(TopicId topicId,
                                                const std::vector<UserId>& members) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->addTopicMembers(topicId, members);
}

Result<void> CoreTopicsService::removeTopicMember(TopicId topicId, UserId memberId) {
    if (!topics_)
        return groupsNotSignedIn();
    return topics_->removeTopicMember(topicId, memberId);
}

}  // namespace quenda::app
