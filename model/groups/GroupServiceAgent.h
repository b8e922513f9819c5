#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/session/BaseZuBMServiceAgent.h"

namespace quenda {

class IEntityServices;
class IExecutionControl;
class ZUIMSGroupModule;
class ZUIMSResponseObject;
class ZuBMGroup;
class ZuIMSGroupMemberCardResponse;
struct CreateGroupParameterInput;
template <class Item>
class ZuIMSListResponse;
using ZuIMSGroupMemberListPage = ZuIMSListResponse<int64_t>;

// One entry of the user's group list.
struct GroupDraft {
    int64_t groupId = 0;
    std::optional<std::string> remark;
};

// All member ids of a group with the member-list stamp of the last reply.
struct GroupMemberWalk {
    std::vector<int64_t> member;
    int64_t timestamp = 0;
};

// Carries the group manager's operations to the server: each waiting call sends one request of
// the "group" namespace, blocks until its reply, checks it and answers a plain value. Failures
// raise the base's exceptions; a missing argument raises "InvalidArgumentException".
// Without a protocol client nothing is sent and the operation answers as for an empty reply,
// except the group look-ups, which raise "ZUIMSPacketIOException": an empty group would be
// cached under id 0.
class GroupServiceAgent : public BaseZuBMServiceAgent {
  public:
    static constexpr const char* kInvalidArgumentException = "InvalidArgumentException";
    // The list type of the user's groups in a list-change query.
    static constexpr int32_t kGroupListType = 2;

    using BaseZuBMServiceAgent::BaseZuBMServiceAgent;

    // The services the group records are made with.
    void setEntityServices(std::weak_ptr<IEntityServices> services) {
        services_ = std::move(services);
    }
    // The creator name a new group carries; by default the signed-in user's display name.
    void setCreatorNameSource(std::function<std::string()> source) {
        creatorName_ = std::move(source);
    }

    // The group module of the protocol client, looked up anew each time; null without one.
    ZUIMSGroupModule* module() const;

    std::optional<std::vector<GroupDraft>> queryGroupDraftListForCurrentUser();
    std::shared_ptr<ZuBMGroup> queryGeneralGroupInfo(int64_t gid);
    // The group with its message scheme; null for a group the server does not know (455).
    std::shared_ptr<ZuBMGroup> queryDetailGroupInfo(int64_t gid);
    // The groups found, in the order their calls ended; at most 10 calls at once. A failing id
    // goes to the global exception handler and adds nothing.
    std::vector<std::shared_ptr<ZuBMGroup>> queryDetailGroupInfoList(
        const std::vector<int64_t>& gids, const std::shared_ptr<IExecutionControl>& control);
    int32_t queryGroupScheme(int64_t gid);
    int32_t queryGroupCreationPermission();
    int64_t createGroup(const CreateGroupParameterInput* input);
    void updateGroupInfo(int64_t gid, const std::map<std::string, std::string>& info);
    void updateGroupRemark(int64_t gid, const std::optional<std::string>& remark);
    void updateGroupScheme(int64_t gid, int32_t scheme);
    void quitGroup(int64_t gid, const std::shared_ptr<const ZUIMSSecurityResult>& securityResult);
    void disbandGroup(int64_t gid);
    int32_t joinGroup(int64_t gid, const std::optional<std::string>& requestNote,
                      const std::shared_ptr<const ZUIMSSecurityResult>& securityResult);
    // Does not wait: the completion gets the reply; an empty dictionary sends nothing and the
    // completion is never called.
    void convertToExternalGroup(int64_t gid, const std::map<std::string, std::string>& info,
                                Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    void replyGroupAddition(int64_t gid, int64_t reqSeqId, int64_t memberId, bool agree,
                            const std::optional<std::string>& reason);
    void replyGroupTransfer(int64_t gid, int64_t reqSeqId, bool agree);
    std::shared_ptr<ZuIMSGroupMemberListPage> queryGroupMembers(int64_t gid, uint32_t pageIndex,
                                                                int64_t timestamp);
    // Page after page while the server answers 210 and the stamp differs from `timestamp`.
    GroupMemberWalk queryGroupMembers(int64_t gid, int64_t timestamp);
    void addGroupMemebers(int64_t gid, const std::vector<int64_t>& members);
    void removeGroupMember(int64_t gid, int64_t memberId);
    void addGroupManager(int64_t gid, int64_t managerId);
    void removeGroupManager(int64_t gid, int64_t managerId);
    void transferGroup(int64_t gid, int64_t acceptorId,
                       const std::shared_ptr<const ZUIMSSecurityResult>& securityResult);
    std::shared_ptr<ZuIMSGroupMemberCardResponse> queryGroupMemberCardInfo(int64_t gid,
                                                                           int64_t timestamp,
                                                                           int64_t pageIndex);
    // Every page's cards in one reply; stamp_time -1 when no reply came. The completion gets
    // no error; an exception leaves before it is called.
    void queryGroupMemberCardInfo(
        int64_t gid, int64_t timestamp,
        const std::function<void(std::shared_ptr<ZuIMSGroupMemberCardResponse>)>& result);
    bool updateGroupMemberCardInfo(int64_t gid, int64_t memberId,
                                   const std::map<std::string, std::string>& card);
    // The changes of the user's group list since the time (list type 2). Does not wait: the
    // completion gets the reply (its code and the server's stamp), or an error when there is
    // no protocol client or the request failed.
    void queryGetListChange(int64_t timestamp,
                            Completion<std::shared_ptr<ZUIMSResponseObject>> result);

    // The base's check, with 281 no failure for member cards.
    static void processResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                                const ErrorPtr& error);
    std::shared_ptr<ZuBMGroup> createZuBMGroupByGroupResult(const ZUIMSResponseObject& reply) const;

  private:
    template <class R, class Send>
    std::shared_ptr<R> call(ZUIMSGroupModule& module, Send&& send);
    std::shared_ptr<ZuBMGroup> processGroupResponse(
        const std::shared_ptr<ZUIMSResponseObject>& reply, int64_t gid);
    ZUIMSGroupModule& requireModule() const;

    std::weak_ptr<IEntityServices> services_;
    std::function<std::string()> creatorName_;
};

}  // namespace quenda
