// The group service agent against the real protocol client and the wire peer over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "model/entity/ZuBMGroup.h"
#include "model/groups/CreateGroupParameterInput.h"
#include "model/groups/GroupServiceAgent.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "peer/SocialAnswers.h"
#include "platform/foundation/Exception.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// The tests here drive a group service agent and judge it from two sides: by the values, callbacks
// and exceptions it gives back, and by the requests and state the peer has recorded. A test
// normally signs in, seeds groups in the peer's SocialState through social() and addGroup(), calls
// the agent, then checks both sides. Request counts are cumulative within a test, so each expected
// count builds on the calls before it. Two tests also build an agent on an empty client pointer to
// pin down its offline answers.
constexpr int64_t kAlice = 10001;

class GroupServiceAgentTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        // client_ is read here, so the base SetUp runs first. The agent is handed only a weak
        // pointer, which leaves keeping the client alive to the fixture.
        agent_ = std::make_shared<GroupServiceAgent>(std::weak_ptr<ZUIMSClient>(client_));
    }
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    int64_t addGroup(std::vector<int64_t> members, int32_t scheme = 1) {
        return social([&](peer::SocialState& s) {
            const int64_t id = s.nextGroupId++;
            auto& group = s.groups[id];
            group.name = "G" + std::to_string(id);
            // The first id listed becomes the owner, or 0 for an empty list. It has to be read
            // before the next statement moves the vector away.
            group.owner = members.empty() ? 0 : members.front();
            group.members = std::move(members);
            group.scheme = scheme;
            return id;
        });
    }
    // The test:: qualifier is needed because this member hides the free function of the same name.
    size_t requestsWith(const std::string& method) { return test::requestsWith(peer_, method); }
    std::shared_ptr<GroupServiceAgent> agent_;
};

TEST_F(GroupServiceAgentTest, DetailAndGeneralLookupsAndAnUnknownGroup) {
    signInOk();
    // Scheme 7 differs from addGroup's default of 1, so a match below cannot come from the
    // default.
    const int64_t gid = addGroup({kAlice, 10002}, 7);
    auto detail = agent_->queryDetailGroupInfo(gid);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->uid(), gid);
    EXPECT_EQ(detail->groupName(), "G" + std::to_string(gid));
    EXPECT_EQ(detail->owner(), kAlice);
    EXPECT_EQ(detail->timeStamp(), 1700000000);
    EXPECT_EQ(detail->scheme(), 7);  // from the scheme request
    auto general = agent_->queryGeneralGroupInfo(gid);
    ASSERT_TRUE(general);
    EXPECT_EQ(general->uid(), gid);
    // Two look-ups have succeeded but only one scheme request went out: the detail look-up asks
    // for the scheme, the general one does not.
    EXPECT_EQ(requestsWith("get_msg_scheme"), 1u);

    // 455: not found, no exception, and no scheme request follows
    EXPECT_EQ(agent_->queryDetailGroupInfo(399999), nullptr);
    EXPECT_EQ(agent_->queryGeneralGroupInfo(399999), nullptr);
    EXPECT_EQ(requestsWith("get_msg_scheme"), 1u);

    // 401 on the detail request: access denied
    social([&](peer::SocialState& s) { return s.groups[gid].denyDetail = true; });
    // raised() gives the exception as "Type: message", so both the type and the text are checked;
    // it gives an empty string when nothing is thrown.
    EXPECT_EQ(raised([&] { agent_->queryDetailGroupInfo(gid); }),
              "AccessDeniedException: Access denied to perform zu service operation.");

    auto drafts = agent_->queryGroupDraftListForCurrentUser();
    ASSERT_TRUE(drafts);
    ASSERT_EQ(drafts->size(), 1u);
    // The denial set above concerns the detail request only, so the draft list still names this
    // group.
    EXPECT_EQ((*drafts)[0].groupId, gid);
    EXPECT_FALSE((*drafts)[0].remark);
}

TEST_F(GroupServiceAgentTest, ListChangeQueryAsksForTheGroupListAndHandsOnTheReply) {
    using Reply = std::shared_ptr<ZUIMSResponseObject>;
    using Answer = std::pair<Reply, ErrorPtr>;
    auto ask = [](GroupServiceAgent& agent, int64_t timestamp) {
        // The callback shares ownership of the collector, since it may run after ask() has
        // returned.
        auto answers = std::make_shared<Collected<Answer>>();
        agent.queryGetListChange(timestamp, Completion<Reply>([answers](Reply r, ErrorPtr e) {
                                     answers->add({std::move(r), std::move(e)});
                                 }));
        return answers;
    };
    // Without a protocol client the caller hears an error at once.
    GroupServiceAgent offline{std::weak_ptr<ZUIMSClient>()};
    auto none = ask(offline, 0);
    // There is no wait here on purpose: the error must be delivered before queryGetListChange
    // returns.
    ASSERT_EQ(none->values().size(), 1u);
    EXPECT_FALSE(none->values()[0].first);
    EXPECT_TRUE(none->values()[0].second);

    signInOk();
    auto answers = ask(*agent_, 1234);
    // With a client the reply arrives over the connection, so the values may be read only after
    // this wait.
    ASSERT_TRUE(answers->waitFor(1));
    const auto [reply, error] = answers->values()[0];
    EXPECT_FALSE(error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ackCode, 200);
    EXPECT_EQ(reply->timestamp, 1700000000);
    // This takes the newest recorded request, so no other request may be made between the query
    // and this line.
    const auto sent = social([](peer::SocialState& s) { return s.requests.back(); });
    EXPECT_NE(sent.find("method:get_list_change\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("list_type:2\r\n"), std::string::npos) << sent;
    // Matching up to the line end makes sure the whole value is compared; 12345 would not pass for
    // 1234.
    EXPECT_NE(sent.find("timestamp:1234\r\n"), std::string::npos) << sent;
}

TEST_F(GroupServiceAgentTest, MemberWalkFollowsPagesAndStopsOnAnUnchangedStamp) {
    signInOk();
    const int64_t gid = addGroup({kAlice, 2, 3, 4, 5});
    social([&](peer::SocialState& s) {
        s.pageSize = 2;
        return s.groups[gid].memberStamp = 77;
    });
    const auto all = agent_->queryGroupMembers(gid, 0);
    EXPECT_EQ(all.member, (std::vector<int64_t>{kAlice, 2, 3, 4, 5}));
    EXPECT_EQ(all.timestamp, 77);
    // Five members at two per page take three requests: 2 + 2 + 1.
    EXPECT_EQ(requestsWith("get_member"), 3u);

    // The first page carries the caller's stamp: nothing changed, no further page.
    const auto same = agent_->queryGroupMembers(gid, 77);
    EXPECT_TRUE(same.member.empty());
    EXPECT_EQ(same.timestamp, 77);
    // Three requests from the first walk plus a single one for this walk.
    EXPECT_EQ(requestsWith("get_member"), 4u);

    // Not a member: the server refuses with 401.
    const int64_t other = addGroup({2, 3});
    EXPECT_EQ(raised([&] { agent_->queryGroupMembers(other, 0); }),
              "AccessDeniedException: Access denied to perform zu service operation.");
}

TEST_F(GroupServiceAgentTest, CardWalkTakesNoCardsForUnchangedAndNoCardCodes) {
    signInOk();
    const int64_t gid = addGroup({kAlice, 10002});
    social([&](peer::SocialState& s) {
        // Only 10002 has a card, and it stays stored for every case below, so an empty result must
        // come from the reply code and not from missing data.
        s.groups[gid].cards = {{10002, R"(<card name="Bob" phone="123"/>)"}};
        return 0;
    });
    struct Case {
        int code;
        size_t cards;
    };
    for (const Case c : {Case{200, 1}, Case{220, 0}, Case{281, 0}}) {
        SCOPED_TRACE(c.code);
        social([&](peer::SocialState& s) {
            s.groups[gid].cardCode = c.code;
            // The stamp differs in each round (1200, 1220, 1281), so a reply left from an earlier
            // round would be noticed.
            return s.groups[gid].cardStamp = 1000 + c.code;
        });
        std::shared_ptr<ZuIMSGroupMemberCardResponse> got;
        EXPECT_EQ(raised([&] {
                      agent_->queryGroupMemberCardInfo(gid, 5, [&](auto reply) { got = reply; });
                  }),
                  "");
        // The callback must have run by the time the call returns, as nothing waits for it.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->gid, gid);
        EXPECT_EQ(got->stamp_time, 1000 + c.code);
        ASSERT_TRUE(got->arrInfo);
        EXPECT_EQ(got->arrInfo->size(), c.cards);
    }
    // Any other refusal is a failure.
    social([&](peer::SocialState& s) { return s.groups[gid].cardCode = 500; });
    // The failure is reported by the exception, so no callback is needed here.
    EXPECT_EQ(raised([&] { agent_->queryGroupMemberCardInfo(gid, 0, nullptr); }),
              "ServerOperationException: Failed to perform zu service operation.");
}

TEST_F(GroupServiceAgentTest, MissingArgumentsAreRefusedBeforeAnythingIsSent) {
    signInOk();
    // Counted after sign-in, so that only requests caused by the calls below could change it.
    const auto before = social([](peer::SocialState& s) { return s.requests.size(); });
    EXPECT_EQ(raised([&] { agent_->createGroup(nullptr); }),
              "InvalidArgumentException: input cannot be empty.");
    EXPECT_EQ(raised([&] { agent_->quitGroup(300001, nullptr); }),
              "InvalidArgumentException: securityResult cannot be empty.");
    EXPECT_EQ(raised([&] { agent_->transferGroup(300001, 2, nullptr); }),
              "InvalidArgumentException: securityResult cannot be empty.");
    // Empty changes send nothing either.
    agent_->updateGroupInfo(300001, {});
    agent_->addGroupMemebers(300001, {});
    EXPECT_EQ(social([](peer::SocialState& s) { return s.requests.size(); }), before);

    // The valid creation comes after the count has been compared, because it does send a request.
    CreateGroupParameterInput input;
    input.name = "Team";
    agent_->setCreatorNameSource([] { return std::string("Alice"); });
    const int64_t gid = agent_->createGroup(&input);
    EXPECT_GT(gid, 0);
    EXPECT_EQ(social([&](peer::SocialState& s) { return s.groups[gid].name; }), "Team");
}

TEST_F(GroupServiceAgentTest, WithoutAClientLookupsFailAndTheRestAnswerEmpty) {
    GroupServiceAgent agent{std::weak_ptr<ZUIMSClient>()};
    // An empty group would be cached under id 0: the look-ups fail instead.
    EXPECT_EQ(raised([&] { agent.queryDetailGroupInfo(5); }),
              "ZUIMSPacketIOException: Failed to receive ack packet.");
    EXPECT_EQ(raised([&] { agent.queryGeneralGroupInfo(5); }),
              "ZUIMSPacketIOException: Failed to receive ack packet.");
    EXPECT_FALSE(agent.queryGroupDraftListForCurrentUser());
    EXPECT_EQ(agent.queryGroupScheme(5), 0);
    EXPECT_EQ(agent.joinGroup(5, std::nullopt, nullptr), 0);
    EXPECT_FALSE(agent.updateGroupMemberCardInfo(5, 2, {{"name", "x"}}));
    const auto walk = agent.queryGroupMembers(5, 9);
    EXPECT_TRUE(walk.member.empty());
    // The caller passed 9 but gets 0 back: without a client the given stamp is not echoed.
    EXPECT_EQ(walk.timestamp, 0);
    std::shared_ptr<ZuIMSGroupMemberCardResponse> cards;
    // The callback is still called when there is no client, with stamp -1 and a list that is empty
    // but not null.
    agent.queryGroupMemberCardInfo(5, 0, [&](auto reply) { cards = reply; });
    ASSERT_TRUE(cards);
    EXPECT_EQ(cards->stamp_time, -1);
    EXPECT_TRUE(cards->arrInfo && cards->arrInfo->empty());
}

TEST_F(GroupServiceAgentTest, DetailListRunsAtMostTenRequestsAtOnce) {
    signInOk();
    std::vector<int64_t> ids;
    // Twelve known groups and one unknown id make 13 requests, enough to go past the limit of ten.
    for (int i = 0; i < 12; ++i)
        ids.push_back(addGroup({kAlice}));
    ids.push_back(399999);  // unknown: left out

    // Guards held and peak, which the peer's hook fills while the test thread takes answers out.
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    size_t peak = 0;
    social([&](peer::SocialState& s) {
        // The hook keeps the function that sends the answer instead of calling it, so the request
        // stays open until the loop below runs it.
        s.holdGroupGet = [&](std::function<void()> send) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(send));
            peak = std::max(peak, held.size());
        };
        return 0;
    });
    std::vector<std::shared_ptr<ZuBMGroup>> found;
    // The list call blocks until its answers are in, so it needs a thread of its own while this
    // one releases them. found may be read only after the join.
    std::thread caller([&] { found = agent_->queryDetailGroupInfoList(ids, nullptr); });
    // Ten wait for their answers; the others wait for one of them to end.
    ASSERT_TRUE(waitPeer([&] {
        std::lock_guard lock(mutex);
        return held.size() == 10;
    }));
    // Release the held answers one by one, oldest first.
    size_t released = 0;
    // The loop expects 13 answers, the unknown id's included, since that id is also asked for.
    while (released < ids.size()) {
        std::function<void()> next;
        ASSERT_TRUE(waitPeer([&] {
            std::lock_guard lock(mutex);
            return !held.empty();
        }));
        {
            std::lock_guard lock(mutex);
            next = std::move(held.front());
            held.erase(held.begin());
        }
        // Called without the lock, because an answer can bring on the next request, whose hook
        // takes the same mutex. The entry is already erased, so held goes from 10 to 9 and back to
        // 10 at most.
        next();
        ++released;
    }
    caller.join();
    EXPECT_EQ(peak, 10u);
    EXPECT_EQ(found.size(), 12u);
    social([](peer::SocialState& s) {
        // The hook refers to locals of this test, so it is removed before they go out of scope.
        s.holdGroupGet = nullptr;
        return 0;
    });
}

}  // namespace
}  // namespace quenda::test
