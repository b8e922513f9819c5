/*
 * Turns the topic manager's calls into requests on the "topic" protocol module and the replies
 * into topics, ids and member records. Each call looks the module up anew, waits for the reply
 * through QUENDA_TOPIC_CALL, which passes reply and error to processResponse, and in nearly all
 * cases then hands the reply to verifyResponse with the request's values as details. The reply
 * pointer is still tested after that before it is read. Topics are built in makeTopic with the
 * stored entity services, so these must be set before the first query; outgoing member records
 * likewise use the stored person lookup and corporation source.
 */
#include "model/groups/TopicServiceAgent.h"

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

// Null when there is no client and also when the module under that name is of another type. The
// pointer is not owned by the caller, so each call fetches it afresh instead of keeping it.
ZUIMSTopicModule* TopicServiceAgent::module() const {
    auto client = zuServer();
    return client ? dynamic_cast<ZUIMSTopicModule*>(client->moduleForNamespace("topic")) : nullptr;
}

// Expands to a lambda that is called on the spot, which gives body a completion named done and
// makes the whole call an expression of type shared_ptr<R>. The body has to pass done on, since
// the wait ends through it. R must be the reply type that the module method completes with. Commas
// in body must stand inside parentheses, or the preprocessor splits the argument.
#define QUENDA_TOPIC_CALL(R, m, body)                                                              \
    [&] {                                                                                          \
        auto [reply, error] = waitForReply<R>([&](Completion<std::shared_ptr<R>> done) { body; }); \
        processResponse(reply, error);                                                             \
        return reply;                                                                              \
    }()

std::shared_ptr<ZuBMTopic> TopicServiceAgent::makeTopic(int64_t id, int64_t owner,
                                                        const std::optional<std::string>& name,
                                                        const std::optional<std::string>& head,
                                                        bool isAutoName) const {
    auto topic = std::make_shared<ZuBMTopic>(services_);
    topic->setUid(id);
    topic->setOwner(owner);
    topic->setTopicName(name);
    topic->setHeadPic(head);
    topic->setIsAutoName(isAutoName);
    // The order starts from the new topic's own last active time. A caller that learns the real
    // time later has to set both values, as the latest-topics query does.
    topic->setOrderValue(topic->lastActiveTime());
    return topic;
}

std::shared_ptr<ZuBMTopic> TopicServiceAgent::queryTopicInfo(int64_t topicId) {
    auto* m = module();
    if (!m) {
        // Null already means a topic the server does not know, so a missing connection has to be
        // told apart by an exception.
        throw ExceptionHelper::exceptionWithError(
            makeError(kLibraryErrorDomain, -1, "not connected"), kPacketIOException,
            "Failed to receive ack packet.", Dictionary{});
    }
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicGetResponse, m,
                                   m->topicGetWithParam({topicId, 0}, std::move(done)));
    // Tested before verifyResponse, so that these two codes end as a plain null instead of being
    // judged there as a failed request.
    if (reply && (reply->ackCode == 403 || reply->ackCode == 407)) {
        QUENDA_LOG(1, "topic %lld not found.", static_cast<long long>(topicId));
        return nullptr;
    }
    verifyResponse(reply, Dictionary{{"topicId", topicId}});
    if (!reply)
        return nullptr;
    return makeTopic(reply->topicID, reply->ownerId, reply->name, reply->head, reply->is_auto_name);
}

// No value means that no list was obtained, be it for want of a module, a reply or the list in it.
// An empty vector is an actual answer, so callers should keep the two apart.
std::optional<std::vector<int64_t>> TopicServiceAgent::queryTopicIdListForCurrentUser() {
    auto* m = module();
    if (!m)
        return std::nullopt;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicGetAllTopicIDsResponse, m,
                                   m->topicGetAllTopicIDsWithTimestamp(0, std::move(done)));
    return reply ? reply->topicIDs : std::nullopt;
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicServiceAgent::queryLatestTopicListForCurrentUser(
    int32_t count) {
    auto* m = module();
    if (!m)
        return {};
    ZuIMSTopicGetLatestTopicsRequest request;
    request.count = count;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicLatestList, m,
                                   m->topicGetLatestTopicsWithParam(request, std::move(done)));
    verifyResponse(reply, Dictionary{{"count", count}});
    std::vector<std::shared_ptr<ZuBMTopic>> topics;
    if (!reply || !reply->data)
        return topics;
    for (const auto& item : *reply->data) {
        auto topic = makeTopic(item.topicID, item.ownerId, item.name, item.head, item.is_auto_name);
        topic->setLastActiveTime(item.lastActiveTime);
        // makeTopic set the order before the item's time was known, so it is set again here.
        // Without this line the topics would not be ordered by the activity the server reports.
        topic->setOrderValue(item.lastActiveTime);
        topics.push_back(std::move(topic));
    }
    return topics;
}

std::vector<std::shared_ptr<ZuBMTopic>> TopicServiceAgent::batchQueryTopicInfo(
    const std::vector<int64_t>& ids) {
    if (ids.empty())
        return {};
    // A single id takes the single-topic query and its rules: without a module it throws, whereas
    // two or more ids then give an empty list. A topic the server does not know gives an empty
    // list, not a null entry.
    if (ids.size() == 1) {
        auto topic = queryTopicInfo(ids.front());
        return topic ? std::vector<std::shared_ptr<ZuBMTopic>>{topic}
                     : std::vector<std::shared_ptr<ZuBMTopic>>{};
    }
    auto* m = module();
    if (!m)
        return {};
    // The request carries one stamp per id, so the second vector must be as long as the first: ids
    // {10, 11, 12} go with {0, 0, 0}.
    ZuIMSTopicBatchGetRequest request{ids, std::vector<int64_t>(ids.size(), 0)};
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicBatchGetList, m,
                                   m->topicBatchGetWithParam(request, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicIdList", ids}});
    std::vector<std::shared_ptr<ZuBMTopic>> topics;
    if (!reply || !reply->data)
        return topics;
    // The result follows the items of the reply, not the ids asked for. Callers should match
    // topics by uid, not by position, and be ready for fewer topics than ids.
    for (const auto& item : *reply->data)
        topics.push_back(
            makeTopic(item.topicID, item.ownerUID, item.topicName, item.head, item.is_auto_name));
    return topics;
}

// 0 is returned for a missing module or reply too, so a caller cannot tell that case from a scheme
// that is really 0.
int32_t TopicServiceAgent::queryTopicScheme(int64_t topicId) {
    auto* m = module();
    if (!m)
        return 0;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicGetMsgSchemeResponse, m,
                                   m->topicGetMsgSchemeWithTopicID(topicId, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicId", topicId}});
    return reply ? reply->scheme : 0;
}

std::vector<ZuIMSTopicMemberObject> TopicServiceAgent::convertMemberIdListToTopicMemberObjectList(
    const std::vector<int64_t>& ids) const {
    std::vector<ZuIMSTopicMemberObject> members;
    for (int64_t id : ids) {
        ZuIMSTopicMemberObject member;
        member.uid = id;
        auto person = personLookup_ ? personLookup_(id) : nullptr;
        // Only a cached person of relation 2 is sent as source type 1, with srcID left at its
        // default. All others, including ids without a cached person, get type 4 and the
        // corporation. With corporation 88, id 5 of relation 2 and id 6 unknown, the records are 5
        // with type 1 and 6 with type 4 and srcID 88.
        if (person && person->relation() == 2) {
            member.srcType = 1;
        } else {
            member.srcType = 4;
            // The source gives 64 bits and the record takes 32, so the corporation id has to fit
            // an int32_t. Without a source it is 0.
            member.srcID = static_cast<int32_t>(corpId_ ? corpId_() : 0);
        }
        members.push_back(std::move(member));
    }
    return members;
}

int64_t TopicServiceAgent::createTopic(
    const std::optional<std::string>& name, const std::vector<int64_t>& members,
    const std::shared_ptr<const ZUIMSSecurityResult>& securityResult) {
    // Checked before the module, so a missing security result raises even without a connection and
    // is never read through a null pointer below.
    if (!securityResult) {
        throw ExceptionHelper::exceptionWithName(
            kInvalidArgumentException, "securityResult cannot be empty.", std::nullopt, nullptr);
    }
    auto* m = module();
    if (!m)
        return 0;
    ZuIMSTopicCreateRequest request;
    request.topicName = name;
    request.members = convertMemberIdListToTopicMemberObjectList(members);
    request.vUrl = securityResult->url;
    request.vTime = securityResult->time;
    request.vPeriod = securityResult->period;
    request.vCode = securityResult->code;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSCreateResponse, m,
                                   m->topicCreateWithParam(request, std::move(done)));
    // The details are built before verifyResponse runs, when the reply may still be null, hence
    // the test for the topic id.
    verifyResponse(reply, Dictionary{{"topicId", reply ? reply->topicID : int64_t{0}},
                                     {"topicName", name.value_or("")},
                                     {"members", members},
                                     {"securityResult", securityResult}});
    // 0 means that no topic id was obtained, so callers must not use it as a topic.
    return reply ? reply->topicID : 0;
}

// Without a module this returns silently, as the other calls without a result do. A normal return
// therefore does not prove that the server has the new name.
void TopicServiceAgent::updateTopicName(int64_t topicId, const std::optional<std::string>& name) {
    auto* m = module();
    if (!m)
        return;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicSetInfoResponse, m,
                                   m->topicSetInfoWithParam({topicId, name}, std::move(done)));
    // The request keeps an absent name absent; only the details replace it with an empty string.
    verifyResponse(reply, Dictionary{{"topicId", topicId}, {"name", name.value_or("")}});
}

void TopicServiceAgent::updateTopicScheme(int64_t topicId, int32_t scheme) {
    auto* m = module();
    if (!m)
        return;
    auto reply =
        QUENDA_TOPIC_CALL(ZUIMSResponseObject, m,
                          m->topicSetMsgSchemeWithTopicID({topicId, scheme}, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicId", topicId}, {"scheme", scheme}});
}

void TopicServiceAgent::quitTopic(int64_t topicId, const std::optional<std::string>& topicName) {
    auto* m = module();
    if (!m)
        return;
    auto reply = QUENDA_TOPIC_CALL(
        ZUIMSResponseObject, m, m->topicQuitWithWithParam({topicId, topicName}, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicId", topicId}, {"topicName", topicName.value_or("")}});
}

TopicMemberWalk TopicServiceAgent::queryTopicMembers(int64_t topicId, int64_t timestamp) {
    auto* m = module();
    if (!m)
        return {};
    // The whole list, page after page while the server answers 210 with members: a single
    // page would leave the caller with only the first members of the topic.
    TopicMemberWalk walk;
    // start counts the ids received so far. For 250 members the requests start at 0, 100 and 200:
    // two pages of 100 ids with code 210, then 50 ids with another code, which ends the walk.
    for (uint32_t start = 0;;) {
        ZuIMSTopicGetMemberRequest request{topicId, start, kMemberPageSize, timestamp};
        auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicGetMemberResponse, m,
                                       m->topicGetMemberWithParam(request, std::move(done)));
        verifyResponse(reply, Dictionary{{"topicId", topicId}});
        // On a later page this returns the ids gathered so far, so the list can be partial.
        if (!reply)
            return walk;
        const auto page = reply->members.value_or(std::vector<int64_t>{});
        // The stamp comes from the first page only; start is above 0 from then on, and later
        // stamps are ignored.
        if (start == 0)
            walk.timestamp = reply->timestamp;
        walk.member.insert(walk.member.end(), page.begin(), page.end());
        // The test for an empty page also keeps the loop finite: 210 without ids would leave start
        // unchanged and repeat the same request.
        if (reply->ackCode != 210 || page.empty())
            return walk;
        // Advances by the ids actually received, not by kMemberPageSize, so a short page with code
        // 210 leaves no gap.
        start += static_cast<uint32_t>(page.size());
    }
}

std::optional<std::vector<ZuIMSTopicBatchGetMemberResponse>>
TopicServiceAgent::batchQueryTopicMembers(const std::vector<int64_t>& ids,
                                          const std::vector<int64_t>& timestamps) {
    auto* m = module();
    if (!m)
        return std::nullopt;
    // Both vectors go out as given and their lengths are not compared here, so the caller has to
    // supply them in step.
    ZuIMSTopicBatchGetMemberRequest request{ids, timestamps, true};
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicBatchGetMemberList, m,
                                   m->topicBatchGetMemberWithParam(request, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicIdList", ids}});
    return reply ? reply->data : std::nullopt;
}

void TopicServiceAgent::addTopicMemebers(int64_t topicId, const std::vector<int64_t>& members,
                                         const std::optional<std::string>& topicName) {
    auto* m = module();
    // With nobody to add, no request is sent at all.
    if (!m || members.empty())
        return;
    // The member records are made at the moment of the call, so their source type depends on which
    // persons are cached just then.
    ZuIMSTopicAddMemberRequest request{topicId, topicName,
                                       convertMemberIdListToTopicMemberObjectList(members)};
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicAddMemberResponse, m,
                                   m->topicAddMemberWithParam(request, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicId", topicId},
                                     {"memberIdList", members},
                                     {"topicName", topicName.value_or("")}});
}

void TopicServiceAgent::removeTopicMember(int64_t topicId, int64_t memberId,
                                          const std::optional<std::string>& topicName) {
    auto* m = module();
    if (!m)
        return;
    // The request takes a list of ids, so the one member is wrapped in it.
    ZuIMSTopicDeleteMemberRequest request{topicId, topicName, {memberId}};
    auto reply = QUENDA_TOPIC_CALL(ZUIMSResponseObject, m,
                                   m->topicDeleteMemberWithParam(request, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicId", topicId},
                                     {"memberId", memberId},
                                     {"topicName", topicName.value_or("")}});
}

// No value covers a missing module, reply or list, as in batchQueryTopicMembers, and must not be
// read as topics without a scheme.
std::optional<std::vector<ZuIMSTopicBatchGetMsgSchemesResponse>>
TopicServiceAgent::batchQueryTopicScheme(const std::vector<int64_t>& ids) {
    auto* m = module();
    if (!m)
        return std::nullopt;
    auto reply = QUENDA_TOPIC_CALL(ZuIMSTopicMsgSchemeList, m,
                                   m->topicBatchGetMsgSchemeWithParam({ids}, std::move(done)));
    verifyResponse(reply, Dictionary{{"topicIdList", ids}});
    return reply ? reply->data : std::nullopt;
}

}  // namespace quenda
