// The topic service agent against the real protocol client and the wire peer over TCP.
#include <gtest/gtest.h>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicServerResult.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "peer/SocialAnswers.h"
#include "platform/foundation/Exception.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Checks the topic agent from both ends: what a call returns, and what the peer's social state
// holds afterwards. The fixture's agent has only a weak pointer to the client that the base class
// keeps, and tests plant topics or refusal codes directly in the peer before calling. Creating,
// querying and quitting need a sign-in first. Two tests need no connection: one copies a get
// result into a topic, the other uses an agent whose client pointer is empty.
constexpr int64_t kTopicAgentAlice = 10001;

class TopicServiceAgentTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        agent_ = std::make_shared<TopicServiceAgent>(std::weak_ptr<ZUIMSClient>(client_));
    }
    // The plain auto return type drops references, so callers compare a copy and not live peer
    // state.
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    std::shared_ptr<TopicServiceAgent> agent_;
};

TEST(TopicServerResultTest, AGetResultSetsItsStampAndOnlyTheMappedFieldsItCarries) {
    ZuBMTopic topic;
    topic.setTopicName(std::string("kept"));
    topic.setOwner(5);
    topic.setTotal(3);
    // A null result is accepted: the stamp reads 0 and, as the checks further down show, name,
    // owner and total survive.
    updateWithIMSTopicGetResult(topic, nullptr);
    EXPECT_EQ(topic.timeStamp(), 0);

    ZuIMSTopicGetResponse result;
    result.timestamp = 1234;
    result.topicID = 9;
    result.name = "server name";
    result.ownerId = 77;
    result.head = "head.png";
    result.is_auto_name = true;
    updateWithIMSTopicGetResult(topic, &result);
    EXPECT_EQ(topic.timeStamp(), 1234);
    EXPECT_EQ(topic.headPic(), "head.png");
    EXPECT_TRUE(topic.isAutoName());
    // The result's name and owner are not keys of the map, and it carries no total.
    EXPECT_EQ(topic.topicName(), "kept");
    EXPECT_EQ(topic.owner(), 5);
    EXPECT_EQ(topic.total(), 3);

    // A result without a head leaves the head as it was.
    ZuIMSTopicGetResponse bare;
    bare.timestamp = 1235;
    updateWithIMSTopicGetResult(topic, &bare);
    EXPECT_EQ(topic.headPic(), "head.png");
    // Unlike the head, the flag is taken from every result: the bare one's default false replaces
    // the true set before.
    EXPECT_FALSE(topic.isAutoName());
}

TEST_F(TopicServiceAgentTest, CreateSendsMembersByHowTheyAreKnown) {
    signInOk();
    auto friendB = std::make_shared<ZuBMPerson>();
    friendB->setUid(10002);
    friendB->setRelation(2);
    // Holds the local friendB by reference, so this look-up may be called only while the test body
    // runs. For 10003 it gives no person.
    agent_->setPersonLookup([&](int64_t uid) { return uid == 10002 ? friendB : nullptr; });
    agent_->setCorpIdSource([] { return int64_t{77}; });
    const auto members = agent_->convertMemberIdListToTopicMemberObjectList({10002, 10003});
    ASSERT_EQ(members.size(), 2u);
    // 10002 is found with relation 2 and becomes (1, 0). 10003 is not found and becomes (4, 77),
    // where 77 is the answer of the corp id source. The output keeps the order of the input ids.
    EXPECT_EQ(std::make_pair(members[0].srcType, members[0].srcID), std::make_pair(1, 0));
    EXPECT_EQ(std::make_pair(members[1].srcType, members[1].srcID), std::make_pair(4, 77));

    // A null security result is refused with an exception, while the empty object passed next is
    // enough to create the topic.
    EXPECT_EQ(raised([&] { agent_->createTopic("T", {10002}, nullptr); }),
              "InvalidArgumentException: securityResult cannot be empty.");
    const int64_t tid =
        agent_->createTopic("T", {10002, 10003}, std::make_shared<ZUIMSSecurityResult>());
    ASSERT_GT(tid, 0);
    // The creator is not in the list passed to createTopic, yet comes first among the members the
    // peer stores.
    EXPECT_EQ(social([&](peer::SocialState& s) { return s.topics[tid].members; }),
              (std::vector<int64_t>{kTopicAgentAlice, 10002, 10003}));

    // Members by stamp: a changed stamp gives the ids, the same stamp nothing new.
    const auto walk = agent_->queryTopicMembers(tid, 0);
    ASSERT_FALSE(walk.member.empty());
    EXPECT_EQ(walk.member.front(), kTopicAgentAlice);
    EXPECT_GT(walk.timestamp, 0);
    const auto same = agent_->queryTopicMembers(tid, walk.timestamp);
    EXPECT_TRUE(same.member.empty());
    EXPECT_EQ(same.timestamp, walk.timestamp);

    // Ids and stamps are two parallel lists; stamp 0 for tid asks for its members from the start.
    const auto batch = agent_->batchQueryTopicMembers({tid}, {0});
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0].topicID, tid);

    // Has to come before the quit below, after which the user is no longer a member of the topic.
    auto ids = agent_->queryTopicIdListForCurrentUser();
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<int64_t>{tid}));
    agent_->quitTopic(tid, std::nullopt);
    EXPECT_EQ(social([&](peer::SocialState& s) { return s.topics[tid].members; }),
              (std::vector<int64_t>{10002, 10003}));
}

TEST_F(TopicServiceAgentTest, MemberIdsComeWholeAcrossPagesAndAnUnchangedStampEndsAtOnce) {
    signInOk();
    // 230 members, the user among them (only members read the list): pages of 100, 100 and 30
    // (210, 210, 200).
    std::vector<int64_t> members{kTopicAgentAlice};
    // Adds 229 uids, 20001 to 20229, to the user's own, which makes 230.
    for (int64_t i = 1; i < 230; ++i)
        members.push_back(20000 + i);
    const int64_t tid = social([&](peer::SocialState& s) {
        const int64_t id = s.nextTopicId++;
        s.topics[id] = {"Big", kTopicAgentAlice, members, 88};
        return id;
    });
    const auto walk = agent_->queryTopicMembers(tid, 0);
    // Compares the order too, so an id lost or doubled where two pages meet would show.
    EXPECT_EQ(walk.member, members);
    EXPECT_EQ(walk.timestamp, 88);
    EXPECT_EQ(requestsWith(peer_, "get_member"), 3u);

    const auto same = agent_->queryTopicMembers(tid, 88);
    EXPECT_TRUE(same.member.empty());
    EXPECT_EQ(same.timestamp, 88);
    // The count runs on from the start of the test: three requests for the full walk plus one,
    // since an unchanged stamp is settled by the first answer.
    EXPECT_EQ(requestsWith(peer_, "get_member"), 4u);

    // A later page refused: the walk raises rather than answer a partial list.
    social([&](peer::SocialState& s) {
        // The two entries work together: one get_member request is still answered, and the next is
        // refused with 500, in the middle of the walk.
        s.codes["topic get_member"] = 500;
        return s.codesAfter["topic get_member"] = 1;
    });
    // rfind with position 0 matches only at the start of the text, so the exception's type is
    // checked and its message is left open.
    EXPECT_EQ(
        raised([&] { agent_->queryTopicMembers(tid, 0); }).rfind("ServerOperationException", 0),
        0u);
}

TEST_F(TopicServiceAgentTest, WithoutAClientTheLookupFailsAndTheRestAnswerEmpty) {
    TopicServiceAgent agent{std::weak_ptr<ZUIMSClient>()};
    // An empty topic would be cached under id 0: the look-up fails instead.
    EXPECT_EQ(raised([&] { agent.queryTopicInfo(5); }),
              "ZUIMSPacketIOException: Failed to receive ack packet.");
    // A batch of one id raises just as the single look-up does, whereas the two ids further down
    // give an empty list.
    EXPECT_EQ(raised([&] { agent.batchQueryTopicInfo({5}); }),
              "ZUIMSPacketIOException: Failed to receive ack packet.");
    EXPECT_TRUE(agent.batchQueryTopicInfo({}).empty());
    EXPECT_TRUE(agent.batchQueryTopicInfo({5, 6}).empty());
    EXPECT_TRUE(agent.queryLatestTopicListForCurrentUser(100).empty());
    EXPECT_EQ(agent.queryTopicScheme(5), 0);
    // 0 stands for no topic created; the signed-in test above expects an id greater than 0.
    EXPECT_EQ(agent.createTopic("T", {2}, std::make_shared<ZUIMSSecurityResult>()), 0);
    // These last three return no value at all instead of an empty list, so a caller can tell a
    // missing answer from a user without topics.
    EXPECT_FALSE(agent.queryTopicIdListForCurrentUser());
    EXPECT_FALSE(agent.batchQueryTopicMembers({5}, {0}));
    EXPECT_FALSE(agent.batchQueryTopicScheme({5}));
}

}  // namespace
}  // namespace quenda::test
