// A topic's member list, persons, rename and member removal through the signed-in session: the
// topic manager's persons come from the person manager (fetched from the server when missing),
// and the topic's own operations go through the session's contact model to the peer.
#include <gtest/gtest.h>

#include "model/entity/ZuBMEditableTopic.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicManager.h"
#include "peer/SocialAnswers.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda::test {
namespace {

constexpr int64_t kSessionAlice = 30101;
constexpr int64_t kSessionBob = 30102;
constexpr int64_t kCarol = 30103;
constexpr int64_t kNobody = 30109;  // a member the server has no person record of

class TopicSessionTest : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        peer::PeerLoginScript script;
        script.accounts = {{"alice", std::to_string(kSessionAlice)}};
        peer.setLoginScript(script);
    }
    template <typename F>
    auto social(F&& use) {
        return peer.withFamily<peer::SocialState>(std::forward<F>(use));
    }
};

TEST_F(TopicSessionTest, MembersArePersonsFromTheServerAndTopicOperationsReachIt) {
    const int64_t tid = social([](peer::SocialState& s) {
        s.persons[kSessionAlice] = {{"nickname", "Alice"}};
        s.persons[kSessionBob] = {{"nickname", "Bob"}};
        s.persons[kCarol] = {{"nickname", "Carol"}};
        const int64_t id = s.nextTopicId++;
        s.topics[id] = {"plans", kSessionAlice, {kSessionAlice, kSessionBob, kNobody, kCarol}, 5};
        return id;
    });
    startFacade();
    auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    auto topics = std::dynamic_pointer_cast<TopicManager>(facade->topicManager());
    ASSERT_TRUE(topics);
    // The session's topic list load has taken the topic in.
    ASSERT_TRUE(eventually([&] { return topics->getCachedTopicById(TopicId(tid)) != nullptr; }));

    const auto fetched = topics->retrieveAndCacheTopicMemberIdList(TopicId(tid));
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description;
    const auto& ids = *fetched;
    ASSERT_TRUE(ids);
    EXPECT_EQ(plainIds(*ids), (std::vector<int64_t>{kSessionAlice, kSessionBob, kNobody, kCarol}));
    // Bob and Carol are not cached: the cache alone cannot give them, the server can; the
    // member the server does not know is left out.
    for (const auto& person : topics->getCachedTopicMemberList(TopicId(tid)))
        EXPECT_NE(person->uid(), kSessionBob);
    std::vector<int64_t> had;
    for (const auto& person :
         topics->tempGetCachedMemberListAndRetrieveFromServerIfNotExists(TopicId(tid)))
        had.push_back(person->uid());
    EXPECT_EQ(had, (std::vector<int64_t>{kSessionAlice, kSessionBob, kCarol}));
    EXPECT_FALSE(requestsOf(peer, "contact", "query").empty());

    // Renaming through the editable topic reaches the server through the contact model.
    auto found = topics->getTopicById(TopicId(tid));
    ASSERT_TRUE(found.ok()) << found.error()->description;
    auto topic = *found;
    ASSERT_TRUE(topic);
    auto edit = topic->editableTopic();
    edit->setTopicName("new plans");
    Collected<ErrorPtr> renamed;
    edit->saveWithResult([&](ErrorPtr e) { renamed.add(e); });
    ASSERT_TRUE(renamed.waitFor(1));
    EXPECT_FALSE(renamed.values()[0]);
    EXPECT_EQ(social([&](peer::SocialState& s) { return s.topics[tid].name; }), "new plans");

    // So does removing a member.
    Collected<ErrorPtr> removed;
    topic->deleteMembers({kCarol}, [&](ErrorPtr e) { removed.add(e); });
    ASSERT_TRUE(removed.waitFor(1));
    EXPECT_FALSE(removed.values()[0]);
    EXPECT_EQ(social([&](peer::SocialState& s) { return s.topics[tid].members; }),
              (std::vector<int64_t>{kSessionAlice, kSessionBob, kNobody}));
}

}  // namespace
}  // namespace quenda::test
