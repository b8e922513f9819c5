#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"
#include "runtime/base/Ids.h"

namespace quenda {
class GroupManager;
class TopicManager;
class ZUIMSResponseObject;
class ZUIMSSecurityResult;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMTopic;
struct CreateGroupParameterInput;
struct TopicCreation;
}  // namespace quenda

namespace quenda::app {

// The groups of the signed-in user, for the group list and the group windows: the lists in
// memory, the look-ups and the operations that ask the server. The calls that answer a Result
// block on the server: not for the GUI thread. Completions may run on any thread.
class IGroupsService {
  public:
    using Members = std::vector<std::shared_ptr<ZuBMPerson>>;
    virtual ~IGroupsService() = default;

    virtual bool isMyGroup(GroupId groupId) = 0;
    virtual std::vector<std::shared_ptr<ZuBMGroup>> cachedGroupList() = 0;
    virtual std::shared_ptr<ZuBMGroup> getCachedGroupById(GroupId groupId) = 0;
    // From memory, else from the server; `loadGroupById` always asks the server.
    virtual Result<std::shared_ptr<ZuBMGroup>> getGroupById(GroupId groupId) = 0;
    virtual Result<std::shared_ptr<ZuBMGroup>> loadGroupById(GroupId groupId) = 0;

    // The members: from the server, from memory, and those of `members` matching a text.
    virtual Result<Members> loadGroupMemberList(GroupId groupId, bool usePersonCache) = 0;
    virtual Members getCachedGroupMemberList(GroupId groupId) = 0;
    virtual void searchGroupMemberList(Members members, std::string searchText, GroupId groupId,
                                       Completion<Members> done) = 0;
    // A field of a member's card in the group ("name", "phone", "email", "remark").
    virtual std::optional<std::string> getCachedUserGroupCardInfoById(GroupId groupId,
                                                                      UserId memberId,
                                                                      const std::string& field) = 0;
    virtual Result<bool> updateGroupMemberCardInfo(
        GroupId groupId, UserId memberId, const std::map<std::string, std::string>& card) = 0;

    // The verification asked before creating a group and before handing one over.
    virtual Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForCreateGroup() = 0;
    virtual Result<std::shared_ptr<ZUIMSSecurityResult>>
    requestSecurityResultForTransferGroup() = 0;

    virtual Result<std::shared_ptr<ZuBMGroup>> createGroup(
        const CreateGroupParameterInput* input) = 0;
    virtual void convertToExternalGroup(GroupId groupId,
                                        const std::map<std::string, std::string>& info,
                                        Completion<std::shared_ptr<ZUIMSResponseObject>> done) = 0;
    virtual Result<void> transferGroup(
        GroupId groupId, UserId personId,
        const std::shared_ptr<const ZUIMSSecurityResult>& security) = 0;
    virtual Result<void> updateGroupScheme(GroupId groupId, int32_t scheme) = 0;
    virtual Result<void> updateGroupRemark(GroupId groupId,
                                           const std::optional<std::string>& remark) = 0;
    virtual Result<void> updateGroupInfo(GroupId groupId,
                                         const std::map<std::string, std::string>& info) = 0;
    virtual Result<void> addGroupMembers(GroupId groupId, const std::vector<UserId>& memberIds) = 0;
    virtual Result<void> removeGroupMember(GroupId groupId, UserId memberId) = 0;
    virtual Result<void> addGroupManager(GroupId groupId, UserId memberId) = 0;
    virtual Result<void> removeGroupManager(GroupId groupId, UserId memberId) = 0;
};

// The discussion groups of the signed-in user, for the group list and the discussion-group
// windows; as the groups' service, the calls that answer a Result block on the server.
class ITopicsService {
  public:
    using Members = std::vector<std::shared_ptr<ZuBMPerson>>;
    virtual ~ITopicsService() = default;

    virtual std::vector<std::shared_ptr<ZuBMTopic>> cachedLatestTopicList() = 0;
    virtual std::shared_ptr<ZuBMTopic> getCachedTopicById(TopicId topicId) = 0;
    virtual Result<std::shared_ptr<ZuBMTopic>> getTopicById(TopicId topicId) = 0;

    virtual Result<Members> loadTopicMemberList(TopicId topicId, bool usePersonCache) = 0;
    virtual Members getCachedTopicMemberList(TopicId topicId) = 0;

    // The verification of a type (15 before creating a discussion group).
    virtual Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResult(uint32_t type) = 0;
    virtual Result<TopicCreation> createTopic(
        const std::optional<std::string>& name, const std::vector<UserId>& members,
        const std::shared_ptr<const ZUIMSSecurityResult>& security) = 0;
    virtual Result<void> addTopicMembers(TopicId topicId, const std::vector<UserId>& members) = 0;
    virtual Result<void> removeTopicMember(TopicId topicId, UserId memberId) = 0;
};

// The groups through the core's group manager (null: lists empty, operations refused).
class CoreGroupsService : public IGroupsService {
  public:
    explicit CoreGroupsService(std::shared_ptr<GroupManager> groups);

    bool isMyGroup(GroupId groupId) override;
    std::vector<std::shared_ptr<ZuBMGroup>> cachedGroupList() override;
    std::shared_ptr<ZuBMGroup> getCachedGroupById(GroupId groupId) override;
    Result<std::shared_ptr<ZuBMGroup>> getGroupById(GroupId groupId) override;
    Result<std::shared_ptr<ZuBMGroup>> loadGroupById(GroupId groupId) override;
    Result<Members> loadGroupMemberList(GroupId groupId, bool usePersonCache) override;
    Members getCachedGroupMemberList(GroupId groupId) override;
    void searchGroupMemberList(Members members, std::string searchText, GroupId groupId,
                               Completion<Members> done) override;
    std::optional<std::string> getCachedUserGroupCardInfoById(GroupId groupId, UserId memberId,
                                                              const std::string& field) override;
    Result<bool> updateGroupMemberCardInfo(GroupId groupId, UserId memberId,
                                           const std::map<std::string, std::string>& card) override;
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForCreateGroup() override;
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForTransferGroup() override;
    Result<std::shared_ptr<ZuBMGroup>> createGroup(const CreateGroupParameterInput* input) override;
    void convertToExternalGroup(GroupId groupId, const std::map<std::string, std::string>& info,
                                Completion<std::shared_ptr<ZUIMSResponseObject>> done) override;
    Result<void> transferGroup(GroupId groupId, UserId personId,
                               const std::shared_ptr<const ZUIMSSecurityResult>& security) override;
    Result<void> updateGroupScheme(GroupId groupId, int32_t scheme) override;
    Result<void> updateGroupRemark(GroupId groupId,
                                   const std::optional<std::string>& remark) override;
    Result<void> updateGroupInfo(GroupId groupId,
                                 const std::map<std::string, std::string>& info) override;
    Result<void> addGroupMembers(GroupId groupId, const std::vector<UserId>& memberIds) override;
    Result<void> removeGroupMember(GroupId groupId, UserId memberId) override;
    Result<void> addGroupManager(GroupId groupId, UserId memberId) override;
    Result<void> removeGroupManager(GroupId groupId, UserId memberId) override;

  private:
    std::shared_ptr<GroupManager> groups_;
};

// The discussion groups through the core's topic manager (null: lists empty, operations
// refused).
class CoreTopicsService : public ITopicsService {
  public:
    explicit CoreTopicsService(std::shared_ptr<TopicManager> topics);

    std::vector<std::shared_ptr<ZuBMTopic>> cachedLatestTopicList() override;
    std::shared_ptr<ZuBMTopic> getCachedTopicById(TopicId topicId) override;
    Result<std::shared_ptr<ZuBMTopic>> getTopicById(TopicId topicId) override;
    Result<Members> loadTopicMemberList(TopicId topicId, bool usePersonCache) override;
    Members getCachedTopicMemberList(TopicId topicId) override;
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResult(uint32_t type) override;
    Result<TopicCreation> createTopic(
        const std::optional<std::string>& name, const std::vector<UserId>& members,
        const std::shared_ptr<const ZUIMSSecurityResult>& security) override;
    Result<void> addTopicMembers(TopicId topicId, const std::vector<UserId>& members) override;
    Result<void> removeTopicMember(TopicId topicId, UserId memberId) override;

  private:
    std::shared_ptr<TopicManager> topics_;
};

}  // namespace quenda::app
