#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/session/BaseZuBMServiceAgent.h"

namespace quenda {

class IEntityServices;
class ZUIMSTopicModule;
class ZuBMPerson;
class ZuBMTopic;
struct ZuIMSTopicBatchGetMemberResponse;
struct ZuIMSTopicBatchGetMsgSchemesResponse;
struct ZuIMSTopicMemberObject;

// A member to add to a topic, as the contact model lists it.
struct ZuBMTopicAddMemberItem {
    int64_t imid = 0;
    int32_t type = 0;
    int64_t srcID = 0;
    std::optional<std::string> nickname;
    std::optional<std::string> username;
};

// The member ids of a topic with the server's member stamp.
struct TopicMemberWalk {
    std::vector<int64_t> member;
    int64_t timestamp = 0;
};

// Carries the topic manager's requests of the "topic" namespace: each call sends one request,
// blocks until its reply and raises the base's exceptions for a failure. Without a protocol
// client nothing is sent; the single-topic look-up then raises "ZUIMSPacketIOException" rather
// than answer a topic built from nothing (which would be cached under id 0).
class TopicServiceAgent : public BaseZuBMServiceAgent {
  public:
    static constexpr const char* kInvalidArgumentException = "InvalidArgumentException";
    using BaseZuBMServiceAgent::BaseZuBMServiceAgent;

    void setEntityServices(std::weak_ptr<IEntityServices> services) {
        services_ = std::move(services);
    }
    // What the member records need: the cached person of an id and the signed-in user's
    // corporation. Without them every member is sent as a colleague of corporation 0.
    void setPersonLookup(std::function<std::shared_ptr<ZuBMPerson>(int64_t)> lookup) {
        personLookup_ = std::move(lookup);
    }
    void setCorpIdSource(std::function<int64_t()> source) { corpId_ = std::move(source); }

    ZUIMSTopicModule* module() const;

    // Null for a topic the server does not know (403, 407).
    std::shared_ptr<ZuBMTopic> queryTopicInfo(int64_t topicId);
    std::optional<std::vector<int64_t>> queryTopicIdListForCurrentUser();
    std::vector<std::shared_ptr<ZuBMTopic>> queryLatestTopicListForCurrentUser(int32_t count);
    std::vector<std::shared_ptr<ZuBMTopic>> batchQueryTopicInfo(const std::vector<int64_t>& ids);
    int32_t queryTopicScheme(int64_t topicId);
    int64_t createTopic(const std::optional<std::string>& name, const std::vector<int64_t>& members,
                        const std::shared_ptr<const ZUIMSSecurityResult>& securityResult);
    void updateTopicName(int64_t topicId, const std::optional<std::string>& name);
    void updateTopicScheme(int64_t topicId, int32_t scheme);
    void quitTopic(int64_t topicId, const std::optional<std::string>& topicName);
    // The topic's member ids, every page of them, and the server's member stamp; an unchanged
    // list (220) gives no ids and the stamp sent.
    static constexpr uint32_t kMemberPageSize = 100;
    TopicMemberWalk queryTopicMembers(int64_t topicId, int64_t timestamp);
    std::optional<std::vector<ZuIMSTopicBatchGetMemberResponse>> batchQueryTopicMembers(
        const std::vector<int64_t>& ids, const std::vector<int64_t>& timestamps);
    void addTopicMemebers(int64_t topicId, const std::vector<int64_t>& members,
                          const std::optional<std::string>& topicName);
    void removeTopicMember(int64_t topicId, int64_t memberId,
                           const std::optional<std::string>& topicName);
    std::optional<std::vector<ZuIMSTopicBatchGetMsgSchemesResponse>> batchQueryTopicScheme(
        const std::vector<int64_t>& ids);

    std::vector<ZuIMSTopicMemberObject> convertMemberIdListToTopicMemberObjectList(
        const std::vector<int64_t>& ids) const;

  private:
    std::shared_ptr<ZuBMTopic> makeTopic(int64_t id, int64_t owner,
                                         const std::optional<std::string>& name,
                                         const std::optional<std::string>& head,
                                         bool isAutoName) const;

    std::weak_ptr<IEntityServices> services_;
    std::function<std::shared_ptr<ZuBMPerson>(int64_t)> personLookup_;
    std::function<int64_t()> corpId_;
};

}  // namespace quenda
