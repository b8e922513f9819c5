#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/entity/ZuBMTopicMember.h"
#include "model/groups/PersonSource.h"
#include "model/groups/TopicCreation.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/session/ZuCharacterSource.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {

class IEntityServices;
class IMessageServices;
class ZuBMMessage;
class ZuIMSCreateTopicNotify;
class ZuIMSSetInfoNotify;
class ZuIMSTopicAddMemeberNotify;
class ZuIMSTopicQuitNotify;
class ZuIMSTopicServerModifyInfoNotify;
class ZuIMSTopicSetMsgSchemeNotify;
struct TopicDisbandNotice;
struct TopicLimitNotice;
class IEventSource;
class IExecutionControl;
class TopicDataProvider;
class TopicServiceAgent;
class ZUIMSSecurityResult;
class ZuBMDbPorch;
class ZuBMPerson;
class ZuBMTopic;
class ZuBMTopicInfo;
struct ZuIMSTopicMemberObject;

// The contact model's topic operations, which the topics' rename, member and quit operations go
// through; the callback gets the contact model's answer. An absent one fails the operation.
struct TopicContactOperations {
    using Done = Completion<void>;
    std::function<void(const ZuBMTopicInfo& topic, Done done)> modifyTopic;
    std::function<void(const std::vector<ZuIMSTopicMemberObject>& members, int64_t topicId,
                       Done done)>
        addMembers;
    std::function<void(const std::vector<int64_t>& memberIds, int64_t topicId, Done done)>
        deleteMembers;
    std::function<void(int64_t topicId, Done done)> quitTopic;
};

// A member matched by the member search.
struct ZuBMSmartTopicMember {
    std::shared_ptr<ZuBMTopic> topic;
    std::shared_ptr<ZuBMTopicMember> member;
    std::string property;
    std::vector<int32_t> locations;
};

// A topic found by the search: by its own field (`property`, `locations`) or by its members.
struct ZuBMSmartTopic {
    std::shared_ptr<ZuBMTopic> topic;
    std::string property;
    std::vector<int32_t> locations;
    std::vector<ZuBMSmartTopicMember> members;
};

// The signed-in user's topics: the latest-topic list, topic objects with their schemes and
// member lists, the user's topic operations and the cache upkeep the notices and the message
// service ask for. Server calls block the caller; the look-ups that ask the server and the
// user's operations answer a Result (what stopped them as ExceptionHelper::errorOf gives it); the
// session's loads and the notices' change handlers log what fails. Topics and members are named
// by their id types here; the service agent (the wire), the data provider (the store) and the
// change handlers the notices call take the plain integers.
class TopicManager : public BaseManager, public IZuCharacterSource {
  public:
    static constexpr int32_t kLatestCount = 100;
    static constexpr size_t kBatchSize = 25;
    static constexpr int64_t kMaxBatches = 5;

    TopicManager();
    ~TopicManager() override;

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;
    void loadSession() override;
    void clearSession() override;
    void saveToDB() override;

    // Seams to the session and the person manager, with neutral defaults.
    void setServiceAgent(std::shared_ptr<TopicServiceAgent> agent);
    // The services of the topics made here, for what is not the topic manager's to answer.
    void setEntityServices(std::weak_ptr<IEntityServices> services);
    bool hasEntityServices() const;
    void setPorchSource(std::function<std::shared_ptr<ZuBMDbPorch>()> source);
    void setCurrentUserIdSource(std::function<int64_t()> source);
    void setPersonSource(GroupPersonSource source);
    void setContactOperations(TopicContactOperations operations);
    TopicContactOperations contactOperations() const;

    TopicServiceAgent& serviceAgent() const { return *serviceAgent_; }
    // Made at session start (an empty one before).
    std::shared_ptr<TopicDataProvider> dataProvider() const;

    const std::shared_ptr<IEventSource>& onTopicListLoaded() const { return onTopicListLoaded_; }
    const std::shared_ptr<IEventSource>& onTopicChanged() const { return onTopicChanged_; }
    const std::shared_ptr<IEventSource>& onTopicMembersChanged() const {
        return onTopicMembersChanged_;
    }
    const std::shared_ptr<IEventSource>& onTopicMembersLoaded() const {
        return onTopicMembersLoaded_;
    }

    void loadTopicList();
    std::vector<std::shared_ptr<ZuBMTopic>> cachedLatestTopicList() const;
    std::vector<TopicId> latestTopicIdList() const;
    bool isTopicInLatestList(TopicId topicId) const;
    bool isMyTopic(TopicId topicId) const;
    // The characters of messages (the topic a message went to): the cached topic, else none at
    // once while the topic is fetched in the background, which ends with "update" on
    // onTopicChanged. The cached look-up below never fetches.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t id, ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMBaseCharacter> getCachedCharacterById(int64_t id,
                                                              ZUBMChatType chatType) override;
    std::shared_ptr<ZuBMTopic> getCachedTopicById(TopicId topicId) const;
    // The cached topic, else fetched.
    Result<std::shared_ptr<ZuBMTopic>> getTopicById(TopicId topicId);
    Result<std::shared_ptr<ZuBMTopic>> loadTopicById(TopicId topicId) {
        return retrieveAndCacheTopicById(topicId);
    }

    // ---- the user's operations ----
    // Each answers its value or the error that stopped it: the server's refusal (its ack code),
    // the transport's failure, or an error of kExceptionErrorDomain (code 0) for a refusal made
    // here (a missing verification, for instance).
    // The topic made, fetched anew. A refusal that names a topic (the server made it but could
    // not add every member: 281, 282, 407) answers that topic's id with the refusal.
    Result<TopicCreation> createTopic(const std::optional<std::string>& name,
                                      const std::vector<UserId>& members,
                                      const std::shared_ptr<const ZUIMSSecurityResult>& sr);
    Result<void> addTopicMembers(TopicId topicId, const std::vector<UserId>& members);
    Result<void> removeTopicMember(TopicId topicId, UserId memberId);
    Result<void> updateTopicScheme(TopicId topicId, int32_t scheme);
    Result<void> updateTopicName(TopicId topicId, const std::optional<std::string>& name);
    Result<void> quitTopic(TopicId topicId);
    // The verified security result for a verification type (15 before creating a topic), asked
    // with the signed-in account's login id; null when there is no connection to ask.
    Result<std::shared_ptr<ZUIMSSecurityResult>> requestSecurityResult(uint32_t type);
    void setLoginIdSource(std::function<std::string()> source);

    void handleTopicAdd(int64_t topicId);
    void handleTopicUpdate(int64_t topicId);
    void handleTopicRemove(int64_t topicId, bool clearOrderValue);
    void handleTopicAddMembers(int64_t topicId, const std::vector<int64_t>& members, bool isAddMe);
    void handleTopicRemoveMembers(int64_t topicId, const std::vector<int64_t>& members);

    std::vector<std::shared_ptr<ZuBMTopic>> retrieveAndCacheLatestTopicIdList(bool cacheAll);
    std::vector<std::shared_ptr<ZuBMTopic>> retrieveAndCacheTopicsByIdList(
        const std::vector<TopicId>& ids, bool willRetrieveTopicInfo,
        const std::shared_ptr<IExecutionControl>& control);
    // The topic fetched anew with its scheme and members, and cached; one the server does not
    // know is cached as no longer existing.
    Result<std::shared_ptr<ZuBMTopic>> retrieveAndCacheTopicById(TopicId topicId);
    Result<std::optional<std::vector<UserId>>> retrieveAndCacheTopicMemberIdList(TopicId topicId);
    void recoverOrderValue(const std::shared_ptr<ZuBMTopic>& topic) const;

    // ---- server notices (run on the server manager's event queue) ----
    // Where the notices' system messages go: the message service, as received from "other".
    // Without one they are logged and dropped.
    using MessageSink = std::function<void(const std::shared_ptr<ZuBMMessage>&)>;
    void setMessageSink(MessageSink sink);
    // The services the notice messages are built with (characters, the system, time).
    void setMessageServices(std::weak_ptr<IMessageServices> services);
    // Each handler does nothing for no notice. A server look-up that fails is logged and the
    // handler goes on: the notice's message is still delivered, since the server sends it once.
    void server_modify_info_notify(const ZuIMSTopicServerModifyInfoNotify* notice);
    void personal_notify(const ZuIMSTopicSetMsgSchemeNotify* notice);
    void set_info_notify(const ZuIMSSetInfoNotify* notice);
    void create_notify(const ZuIMSCreateTopicNotify* notice);
    void add_member_notify(const ZuIMSTopicAddMemeberNotify* notice);
    void delete_member_notify(const ZuIMSTopicAddMemeberNotify* notice);
    void quit_notify(const ZuIMSTopicQuitNotify* notice);
    void disband_notify(const TopicDisbandNotice* notice);
    void limit_notify(const TopicLimitNotice* notice);

    // ---- members, mentions and search ----
    std::optional<std::vector<UserId>> getTopicMemberIdListFromCache(TopicId topicId) const;
    uint64_t getTopicMemberCount(TopicId topicId) const;
    // Persons of the cached member ids from the person cache; those it lacks are left out.
    std::vector<std::shared_ptr<ZuBMPerson>> getCachedTopicMemberList(TopicId topicId) const;
    std::vector<std::shared_ptr<ZuBMPerson>> getCachedTopicMemberListExceptMe(
        TopicId topicId) const;
    // Persons of the cached member ids, each from the cache or else fetched from the server
    // (blocks; call it off the main thread). Persons that cannot be had are left out.
    std::vector<std::shared_ptr<ZuBMPerson>>
    tempGetCachedMemberListAndRetrieveFromServerIfNotExists(TopicId topicId) const;
    Result<std::vector<std::shared_ptr<ZuBMPerson>>> loadTopicMemberList(TopicId topicId,
                                                                         bool usePersonCache);
    // Recent "@" targets: the person moves to the front; at most 10 are kept.
    bool addNewAtPerson(UserId personId, TopicId topicId);
    std::vector<std::shared_ptr<ZuBMPerson>> getAtMembers(TopicId topicId,
                                                          const std::string& matchText) const;
    // Hits over the latest topics, in the search's order.
    std::vector<ZuBMSmartTopic> searchTopicByKeyword(const std::string& keyword) const;
    // Member hits per topic, topics by name.
    std::vector<ZuBMSmartTopic> searchTopicMemberByKeyword(const std::string& keyword) const;

  private:
    struct DataSet;
    class EntityServices;
    std::shared_ptr<EntityServices> entityServices_;
    void retrieveTopicDataSet(const std::vector<int64_t>& ids, bool willRetrieveTopicInfo,
                              DataSet& set);
    std::vector<std::shared_ptr<ZuBMTopic>> mergeTopicDataSet(const std::vector<int64_t>& ids,
                                                              DataSet& set);
    void fire(const std::shared_ptr<IEventSource>& port, const std::any& data);
    int64_t signedInUserId() const;
    // The member ids as the store's cache and the server give them.
    std::optional<std::vector<int64_t>> cachedMemberIds(int64_t topicId) const;
    std::optional<std::vector<int64_t>> retrieveAndCacheMemberIds(int64_t topicId);
    std::shared_ptr<ZuBMTopic> retrieveAndCacheTopic(int64_t topicId);
    std::shared_ptr<ZuBMTopic> topicById(int64_t topicId);
    std::vector<int64_t> latestIds() const;
    std::vector<std::shared_ptr<ZuBMPerson>> loadMembers(int64_t topicId, bool usePersonCache);
    // Fetches a topic a message named before the topic list's load reached it.
    void fetchTopicFirstSeen(int64_t topicId);

    std::shared_ptr<TopicServiceAgent> serviceAgent_;
    std::shared_ptr<IEventSource> onTopicListLoaded_, onTopicChanged_, onTopicMembersChanged_,
        onTopicMembersLoaded_;
    mutable std::mutex mutex_;
    std::shared_ptr<TopicDataProvider> dataProvider_;
    std::vector<int64_t> latestTopicIdList_;
    std::set<int64_t> fetchingFirstSeen_;  // topics fetched because a message named them
    std::function<std::shared_ptr<ZuBMDbPorch>()> porchSource_;
    std::function<int64_t()> currentUserId_;
    GroupPersonSource persons_;
    TopicContactOperations contactOperations_;
    std::function<std::string()> loginId_;
    MessageSink messageSink_;
    std::weak_ptr<IMessageServices> messageServices_;
    void dispatchSysMessage(const std::shared_ptr<ZuBMMessage>& message);
    std::weak_ptr<IMessageServices> messageServices() const;
};

}  // namespace quenda
