#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/groups/PersonSource.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/session/PassportRenewal.h"
#include "model/session/ZuCharacterSource.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class DispatchTimer;
class EventPort;
class GroupDataProvider;
class GroupServiceAgent;
class IEntityServices;
class IEventSource;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMDbPorch;
class IMessageServices;
class ZuBMMessage;
class ZuIMSGroupQuitNotifyObject;
class ZuIMSSetInfoNotifyResult;
class ZuIMSGroupInfoNotify;
class ZuIMSGroupAddMemberNotifyObject;
class ZuIMSGroupDeleteMemberNotifyObject;
class ZuIMSGroupManagerNotifyObject;
class ZuIMSGroupJoinNotifyObject;
class ZuIMSGroupJoinAckNotifyObject;
class ZuIMSGroupTransferNotifyObject;
class ZuIMSGroupTransferAckNotifyObject;
class ZuIMSGroupTransferSuccessAckNotifyObject;
class ZuIMSGroupDisbandNotifyObject;
class ZuIMSGroupPersonalNotifyResponse;
class ZuBMSysMessage;
class ZuBMUser;
class ZUIMSResponseObject;
class ZUIMSSecurityResult;
struct CreateGroupParameterInput;

// One hit of the local group search.
struct ZuBMSmartGroup {
    std::shared_ptr<ZuBMGroup> group;
    std::string property;
    std::vector<int32_t> locations;
};

// The signed-in user's groups: which groups the user belongs to (with the user's remark), the
// groups' details, member lists by server stamp, member cards and recent "@" targets, and the
// events the views follow. Server calls block the calling thread through the service agent; the
// look-ups that ask the server and the user's operations answer a Result (what stopped them as
// ExceptionHelper::errorOf gives it); the session's loads and the notices' change handlers log
// what fails. Groups and members are named by their id types here; the service agent (the wire),
// the data provider (the store) and the change handlers take the plain integers.
class GroupManager : public BaseManager, public IZuCharacterSource {
  public:
    // Waits the delay, then runs the work on the manager queue.
    using Scheduler =
        std::function<void(std::chrono::milliseconds delay, UniqueFunction<void()> work)>;
    static constexpr std::chrono::milliseconds kBatchDelay{1500};
    static constexpr size_t kBatchSize = 5;
    static constexpr size_t kLastAtLimit = 10;

    GroupManager();
    ~GroupManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    void loadSession() override;
    void clearSession() override;
    void saveToDB() override;

    // Seams to neighbouring managers; set before the session loads.
    void setPersonSource(GroupPersonSource source);
    // The services of the groups made here, for what is not the group manager's to answer.
    void setEntityServices(std::weak_ptr<IEntityServices> services);
    bool hasEntityServices() const;
    void setScheduler(Scheduler scheduler);
    // The signed-in user's store; nothing until the session sets it.
    void setPorchSource(std::function<std::shared_ptr<ZuBMDbPorch>()> source);
    // The signed-in user's id; by default the facade's signed-in user.
    void setCurrentUserIdSource(std::function<int64_t()> source);

    GroupServiceAgent& serviceAgent() const { return *serviceAgent_; }
    // Replaces the agent (one talking to a given protocol client, for instance).
    void setServiceAgent(std::shared_ptr<GroupServiceAgent> agent);
    GroupDataProvider& dataProvider() const { return *dataProvider_; }

    const std::shared_ptr<IEventSource>& onGroupListLoaded() const;
    const std::shared_ptr<IEventSource>& onGroupChanged() const;
    const std::shared_ptr<IEventSource>& onGroupMembersChanged() const;
    const std::shared_ptr<IEventSource>& onGroupMembersLoaded() const;
    const std::shared_ptr<IEventSource>& onCorpGroupChangedToExternalGroup() const;

    // Groups.
    std::vector<std::shared_ptr<ZuBMGroup>> loadGroupList();
    std::vector<GroupId> retrieveAndCacheGroupIdList();
    bool isMyGroup(GroupId groupId) const;
    std::vector<std::shared_ptr<ZuBMGroup>> cachedGroupList() const;
    // The characters of messages (the group a message went to): the cached group, else none
    // at once while the group is fetched in the background, which ends with "update" on
    // onGroupChanged. The cached look-up below never fetches.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMBaseCharacter> getCachedCharacterById(int64_t id,
                                                              ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMGroup> getCachedGroupById(GroupId groupId) const;
    std::shared_ptr<ZuBMGroup> getCachedGroupByIdForUIDisplay(GroupId groupId) const;
    // The group fetched anew and cached; one the server does not know is cached as no longer
    // existing.
    Result<std::shared_ptr<ZuBMGroup>> retrieveAndCacheGroupById(GroupId groupId);
    Result<std::shared_ptr<ZuBMGroup>> loadGroupById(GroupId groupId) {
        return retrieveAndCacheGroupById(groupId);
    }
    Result<std::vector<std::shared_ptr<ZuBMGroup>>> retrieveAndCacheGroupsByIdList(
        const std::vector<GroupId>& groupIds);
    // The cached group, else fetched; its scheme is asked for while it has none.
    Result<std::shared_ptr<ZuBMGroup>> getGroupById(GroupId groupId);
    std::optional<std::string> getCachedUserGroupInfoById(GroupId groupId,
                                                          const std::string& field) const;
    void updateCachedUserGroupInfoById(GroupId groupId, const std::string& field,
                                       const std::optional<std::string>& value);
    std::vector<ZuBMSmartGroup> searchCachedGroupByKeyword(const std::string& keyword) const;

    // Members and cards.
    Result<std::vector<std::shared_ptr<ZuBMPerson>>> loadGroupMemberList(GroupId groupId,
                                                                         bool usePersonCache);
    Result<std::optional<std::vector<UserId>>> retrieveAndCacheGroupMemberIdList(GroupId groupId);
    std::optional<std::vector<UserId>> getGroupMemberIdListFromCache(GroupId groupId) const;
    uint64_t getGroupMemberCount(GroupId groupId) const;
    std::vector<std::shared_ptr<ZuBMPerson>> getCachedGroupMemberList(GroupId groupId) const;
    std::vector<std::shared_ptr<ZuBMPerson>> getCachedGroupMemberListExceptMe(
        GroupId groupId) const;
    // Runs on the background queue; the completion gets the matches.
    void searchGroupMemberList(std::vector<std::shared_ptr<ZuBMPerson>> persons,
                               std::string searchText, GroupId groupId,
                               Completion<std::vector<std::shared_ptr<ZuBMPerson>>> result);
    void retrieveAndCacheGroupCardIdList(GroupId groupId);
    std::optional<std::string> getCachedUserGroupCardInfoById(GroupId groupId, UserId memberId,
                                                              const std::string& field) const;
    // Applies an edited card ("name", "phone", "email", "remark"); the card moves to the end.
    void modifyCachedUserGroupCardInfoById(GroupId groupId, UserId memberId,
                                           const std::map<std::string, std::string>& card);
    std::vector<std::shared_ptr<ZuBMPerson>> getAtMembers(GroupId groupId,
                                                          const std::string& matchText) const;
    bool addNewAtPerson(UserId personId, GroupId groupId);

    // Change handlers (server notices and the user's own operations).
    void handleUserGroupUpdate(int64_t groupId, const std::optional<std::string>& monicker,
                               int32_t scheme);
    void handleGroupUpdate(int64_t groupId);
    void handleGroupAdd(int64_t groupId);
    void removegroupInCachedGrouplist(int64_t groupId);
    void handleGroupRemove(int64_t groupId);
    void handleGroupAddMembers(int64_t groupId, const std::vector<int64_t>& members, bool isAddMe);
    void handleGroupRemoveMembers(int64_t groupId, const std::vector<int64_t>& members);
    void handleCorpGroupToExternal(int64_t groupId);

    // ---- server notices (run on the server manager's event queue) ----
    // Where the notices' box and tip messages go: the message service, as received from
    // "other". Without one they are logged and dropped.
    using MessageSink = std::function<void(const std::shared_ptr<ZuBMMessage>&)>;
    void setMessageSink(MessageSink sink);
    void setMessageServices(std::weak_ptr<IMessageServices> services);
    // Each does nothing for no notice. A server look-up that fails is logged and the handler
    // goes on with what is cached: the server sends the notice once.
    void set_info_notify(const ZuIMSSetInfoNotifyResult* notice);
    void personal_notify(const ZuIMSGroupPersonalNotifyResponse* notice);
    void info_notify(const ZuIMSGroupInfoNotify* notice);
    void add_member_notify(const ZuIMSGroupAddMemberNotifyObject* notice);
    void delete_member_notify(const ZuIMSGroupDeleteMemberNotifyObject* notice);
    void join_notify(const ZuIMSGroupJoinNotifyObject* notice);
    void join_ack_notify(const ZuIMSGroupJoinAckNotifyObject* notice);
    void transfer_notify(const ZuIMSGroupTransferNotifyObject* notice);
    void transfer_ack_notify(const ZuIMSGroupTransferAckNotifyObject* notice);
    void transfer_success_notify(const ZuIMSGroupTransferSuccessAckNotifyObject* notice);
    void quit_notify(const ZuIMSGroupQuitNotifyObject* notice);
    void disband_notify(const ZuIMSGroupDisbandNotifyObject* notice);
    void add_manager_notify(const ZuIMSGroupManagerNotifyObject* notice);
    void delete_manager_notify(const ZuIMSGroupManagerNotifyObject* notice);

    // Kept for callers that ask; they carry nothing.
    std::shared_ptr<ZuBMPerson> getInfoOfGroupMember(GroupId, UserId) { return nullptr; }
    bool setInfoOfGroupMember(GroupId, UserId) { return true; }

    // ---- the user's operations ----
    // Each answers its value or the error that stopped it: the server's refusal (its ack code),
    // the transport's failure, or an error of kExceptionErrorDomain (code 0) for
    // a refusal made here (a missing argument, for instance).
    // The join answer for the join dialog: 0 joined, 2 waiting for approval, 3 too many
    // attempts, 4 not joinable, 5 dissolved, 6 already a member, 7 full, 8 the user's group
    // limit, 1 any other failure.
    Result<int32_t> joinGroup(GroupId groupId, const std::optional<std::string>& requestNote);
    static int32_t joinResultForCode(int32_t code);
    Result<int32_t> queryGroupCreationPermission();
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForCreateGroup();
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForQuitGroup();
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResultForTransferGroup();
    // Creates the group, handles it as added ("add" fires) and answers it fetched anew.
    Result<std::shared_ptr<ZuBMGroup>> createGroup(const CreateGroupParameterInput* input);
    void convertToExternalGroup(GroupId groupId, const std::map<std::string, std::string>& info,
                                Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    Result<void> disbandGroup(GroupId groupId);
    Result<void> quitGroup(GroupId groupId,
                           const std::shared_ptr<const ZUIMSSecurityResult>& security);
    Result<void> transferGroup(GroupId groupId, UserId personId,
                               const std::shared_ptr<const ZUIMSSecurityResult>& security);
    Result<void> updateGroupScheme(GroupId groupId, int32_t scheme);
    Result<void> updateGroupRemark(GroupId groupId, const std::optional<std::string>& remark);
    Result<void> updateGroupInfo(GroupId groupId, const std::map<std::string, std::string>& info);
    Result<void> addGroupMembers(GroupId groupId, const std::vector<UserId>& memberIds);
    Result<void> removeGroupMember(GroupId groupId, UserId memberId);
    Result<void> addGroupManager(GroupId groupId, UserId memberId);
    Result<void> removeGroupManager(GroupId groupId, UserId memberId);
    // Answers to join and transfer requests: the ids come from the request's parameters
    // ("groupId", "applicantId", "reqSeqID"; a missing one reads as 0).
    Result<void> replyGroupAdditionInBox(const nlohmann::json& param, bool agree,
                                         const std::optional<std::string>& reason);
    Result<void> replyGroupTransferInBox(const nlohmann::json& param, bool agree);
    Result<void> replyGroupAdditionSysMessage(const ZuBMSysMessage& message, bool agree,
                                              const std::optional<std::string>& reason);
    Result<void> replyGroupTransferSysMessage(const ZuBMSysMessage& message, bool agree);
    // Sends the card; only an accepted edit reaches the cached cards.
    Result<bool> updateGroupMemberCardInfo(GroupId groupId, UserId memberId,
                                           const std::map<std::string, std::string>& card);

    // ---- corporate information ----
    // The corporate service's base URL (ends in "corporate/"); an https URL by default, whose
    // certificate is checked.
    void setCorporateBaseURL(std::string url);
    // Renews the web passport; the request is repeated when it ends, whatever the outcome. By
    // default there is nothing to renew and the request is repeated at once.
    void setPassportRenewal(PassportRenewal renewal);
    // Signs a full request URL for the "zusign" header; no header without one.
    void setURLSigner(std::function<std::string(const std::string& url)> signer);
    // The signed-in user (name and web passport); by default the facade's.
    void setUserSource(std::function<std::shared_ptr<ZuBMUser>()> source);
    // Asks the corporate service for the corporation of each of the user's groups.
    void getCorpInfobyGroupIds();
    void getCorpInfobyGroupIds(const std::vector<GroupId>& groupIds);
    // One request; on 403 with a retry allowed the passport is renewed and the request sent once
    // more. The callback gets the "corpinfo" array, or an error ("loadCorpIDByInfo", -1).
    void loadCorpIDByInfo(const std::vector<GroupId>& groupIds, bool needRetry,
                          Completion<std::optional<nlohmann::json>> callback);

  private:
    class EntityServices;
    int64_t signedInUserId() const;
    // A person's display name for the messages: the cached person's, after a fetch when it is
    // not cached; the decimal id when no person answers.
    std::string displayNameOf(int64_t uid);
    void getStaffInfobyPersonIds(const std::vector<int64_t>& personIds);
    // The raising forms of the look-ups, for the loads and the change handlers.
    std::shared_ptr<ZuBMGroup> retrieveAndCacheGroup(int64_t groupId);
    std::shared_ptr<ZuBMGroup> groupById(int64_t groupId);
    std::vector<std::shared_ptr<ZuBMPerson>> loadMembers(int64_t groupId, bool usePersonCache);
    void loadGroups();
    void runBatch();
    void fire(const std::shared_ptr<IEventSource>& port, const std::any& data);
    void fireGroupChanged(int64_t groupId, const char* type);
    // Fetches a group a message named before the group list's load reached it.
    void fetchGroupFirstSeen(int64_t groupId);
    // The member ids as the server and the cache give them.
    std::optional<std::vector<int64_t>> retrieveAndCacheMemberIds(int64_t groupId);

    std::shared_ptr<GroupServiceAgent> serviceAgent_;
    std::shared_ptr<GroupDataProvider> dataProvider_;
    std::shared_ptr<EntityServices> entityServices_;
    std::shared_ptr<IEventSource> onGroupListLoaded_, onGroupChanged_, onGroupMembersChanged_,
        onGroupMembersLoaded_, onCorpGroupChangedToExternalGroup_;

    mutable std::mutex mutex_;
    // The user's groups: id -> the user's entry ("groupId", "remark" when there is one).
    std::map<int64_t, std::map<std::string, std::string>> groupIdListCache_;
    std::vector<int64_t> groupListToLoad_;
    size_t groupListIndex_ = 0;  // touched on the manager queue only
    GroupPersonSource persons_;
    Scheduler scheduler_;
    std::shared_ptr<DispatchTimer> batchTimer_;
    std::set<int64_t> fetchingFirstSeen_;  // groups fetched because a message named them
    std::function<int64_t()> currentUserId_;
    std::function<std::shared_ptr<ZuBMDbPorch>()> porchSource_;
    std::string corporateBaseURL_ = "https://corp.quenda.example/corporate/";
    PassportRenewal passportRenewal_;
    std::function<std::string(const std::string&)> urlSigner_;
    std::function<std::shared_ptr<ZuBMUser>()> userSource_;
    MessageSink messageSink_;
    std::weak_ptr<IMessageServices> messageServices_;
    std::shared_ptr<ZuBMGroup> noticeGroup(int64_t groupId);
    void lookUpPersons(const std::vector<int64_t>& ids);
    void dispatchMessage(const std::shared_ptr<ZuBMMessage>& message, int64_t baseId);
    std::shared_ptr<ZuBMMessage> groupMessage(bool box, int64_t groupId, int32_t type,
                                              std::optional<bool> agree,
                                              const nlohmann::json& param,
                                              std::optional<int64_t> noticeTime);
};

}  // namespace quenda
