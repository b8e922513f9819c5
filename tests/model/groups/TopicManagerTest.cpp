// The topic manager against the wire peer over TCP and a real encrypted store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/MemberAnswers.h"
#include "peer/MsgSchemeAnswers.h"
#include "peer/SocialAnswers.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

// Drives a topic manager through loading, look-ups, mentions, searches and the user's operations,
// and checks both its caches and what the peer ends up with. A test usually signs in, plants
// topics straight into the peer's SocialState, calls the manager, then reads the data provider,
// the recorded events or the peer's request log. Planted topics are unknown to the manager until
// it loads the list or fetches one. loadTopicList raises on failure, while the look-ups and
// operations tested here answer an error, so the two kinds are checked with different helpers.
constexpr int64_t kTopicManagerAlice = 10001;

// Holds one manager on the inherited client and a store of its own. Signing in is left to the
// tests, because the mention and no-client tests run without it.
class TopicManagerTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        // The store's user changes with each test (9800, 9801 and so on) to keep databases apart,
        // while the manager is told that the current user is kTopicManagerAlice. The two ids are
        // independent here.
        static int64_t nextUser = 9800;
        store_.open(nextUser++);
        porch_ = store_.porch;
        manager_ = makeTopicManager(client_, porch_, kTopicManagerAlice);
        // The listeners capture the fixture and write its members, so they must not fire once
        // those members are gone.
        std::dynamic_pointer_cast<EventPort>(manager_->onTopicListLoaded())
            ->addEventListener(Block_IEventListener::create(
                [this](const EventObject&, const std::any&) { ++listLoaded_; }));
        std::dynamic_pointer_cast<EventPort>(manager_->onTopicChanged())
            ->addEventListener(
                Block_IEventListener::create([this](const EventObject&, const std::any& data) {
                    changed_.push_back(std::any_cast<Dictionary>(data));
                }));
    }
    // Drops the fixture's manager while the client and the peer still exist. The store services
    // stay installed until store_ is destroyed with the fixture, after this method.
    void TearDown() override {
        manager_.reset();
        ClientTest::TearDown();
    }
    // Runs the callable on the peer's state and returns its result by value, since a plain auto
    // return drops references. A topic returned this way is a snapshot that later requests do not
    // change.
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    // Plants n topics in the peer without any request, so request counts stay untouched. Each is
    // owned by Alice, has her and 10002 as members and uses scheme 2. The activity time grows with
    // i, so the last id returned is the most recently active topic: with n = 26 the times run from
    // 1700000000 to 1700000025.
    std::vector<int64_t> addTopics(int n) {
        return social([&](peer::SocialState& s) {
            std::vector<int64_t> ids;
            for (int i = 0; i < n; ++i) {
                const int64_t id = s.nextTopicId++;
                s.topics[id] = {"T" + std::to_string(i),
                                kTopicManagerAlice,
                                {kTopicManagerAlice, 10002},
                                7,
                                1700000000 + i,
                                2};
                ids.push_back(id);
            }
            return ids;
        });
    }
    // The member hides the free function of the same name, so the call needs its namespace.
    size_t requestsWith(const std::string& method) { return test::requestsWith(peer_, method); }

    UserStore store_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<TopicManager> manager_;
    int listLoaded_ = 0;
    std::vector<Dictionary> changed_;
};

TEST_F(TopicManagerTest, SignInLoadBatchesByTwentyFiveAndPrunesDroppedTopics) {
    signInOk();
    // One more than a batch holds: 26 topics make a batch of 25 and a batch of 1, which is why two
    // scheme and two member requests are expected below.
    const auto ids = addTopics(26);
    // A topic the user left still has a member list from an earlier session.
    auto provider = manager_->dataProvider();
    // The peer does not list topic 42, so the load has to drop both the list and the stamp planted
    // here.
    provider->cacheTopicMemberIdList(42, std::vector<int64_t>{kTopicManagerAlice});
    provider->cacheTimestamp({42, 3, {kTopicManagerAlice}}, 42);

    manager_->loadTopicList();
    EXPECT_EQ(requestsWith("get_latest_topics"), 1u);
    EXPECT_EQ(requestsWith("batch_get_msg_scheme"), 2u);
    EXPECT_EQ(requestsWith("batch_get_members"), 2u);
    EXPECT_EQ(listLoaded_, 1);
    EXPECT_FALSE(provider->getCachedMemberIdListByTopicId(42));
    EXPECT_FALSE(provider->getTimestampCache(42));
    // The oldest and the newest topic stand at opposite ends of the 26, so checking both covers
    // the full batch and the one left over.
    for (int64_t id : {ids.front(), ids.back()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(provider->getCachedMemberIdListByTopicId(id),
                  (std::vector<int64_t>{kTopicManagerAlice, 10002}));
        EXPECT_EQ(provider->getCachedTopicById(id)->scheme(), 2);
    }
    const auto latest = manager_->cachedLatestTopicList();
    ASSERT_EQ(latest.size(), 26u);
    EXPECT_EQ(latest.front()->uid(), ids.back());  // most recently active first
    EXPECT_TRUE(manager_->isMyTopic(TopicId(ids[3])));
    EXPECT_FALSE(manager_->isMyTopic(TopicId(42)));
    // A topic answers its relation through its manager: 2 for one of the user's.
    EXPECT_EQ(provider->getCachedTopicById(ids[3])->relation(), 2);
}

TEST_F(TopicManagerTest, AFailedBatchMergesNothingAndFiresNothing) {
    signInOk();
    addTopics(26);
    // The latest-topics request still succeeds; the failure comes at the scheme step, when the
    // load is already under way.
    social([](peer::SocialState& s) { return s.topicSchemeFailure = 500; });
    // raised() gives "" when the call returns, so any other text means the load threw.
    EXPECT_NE(raised([&] { manager_->loadTopicList(); }), "");
    EXPECT_EQ(listLoaded_, 0);
    // Ids may already be in the latest list by now. Their topics must still show scheme 0 instead
    // of the peer's 2, and must have no stamp, or a half-finished load would look complete.
    for (const TopicId id : manager_->latestTopicIdList()) {
        EXPECT_FALSE(manager_->dataProvider()->getTimestampCache(id.value())) << id.value();
        EXPECT_EQ(manager_->getCachedTopicById(id)->scheme(), 0) << id.value();
    }
}

TEST_F(TopicManagerTest, AnUnknownTopicIsAPlaceholderAndStillAnnounced) {
    signInOk();
    // Nothing was planted in the peer, so this id cannot be resolved there. The call runs on the
    // test's thread and the event must have fired by the time it returns.
    manager_->handleTopicAdd(599999);
    auto topic = manager_->getCachedTopicById(TopicId(599999));
    ASSERT_TRUE(topic);
    EXPECT_FALSE(topic->isExisting());
    ASSERT_EQ(changed_.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(changed_[0].at("type")), "add");
    EXPECT_EQ(std::any_cast<int64_t>(changed_[0].at("topicId")), 599999);
    // The placeholder can be looked up by id but must not show up among the user's topics.
    EXPECT_TRUE(manager_->cachedLatestTopicList().empty());
}

// A message names a discussion group the latest-list load has not cached: the look-up answers at
// once with nothing, the topic is fetched in the background (once, however often it is asked
// for meanwhile) and "update" tells the views, which then find it named.
TEST_F(TopicManagerTest, ATopicFirstSeenInAMessageIsFetchedAndAnnounced) {
    signInOk();
    // Planted in the peer but never loaded, so the manager meets this id for the first time in the
    // look-up below.
    const int64_t id = addTopics(1).front();
    // Shared with the listener: an event may still come after a failed check returned.
    struct Fired {
        // The event is raised by the background fetch while the test thread polls, so both sides
        // take this lock around events.
        std::mutex mutex;
        std::vector<Dictionary> events;
    };
    auto fired = std::make_shared<Fired>();
    std::dynamic_pointer_cast<EventPort>(manager_->onTopicChanged())
        ->addEventListener(
            Block_IEventListener::create([fired](const EventObject&, const std::any& data) {
                std::lock_guard lock(fired->mutex);
                fired->events.push_back(std::any_cast<Dictionary>(data));
            }));
    const auto firedCount = [fired] {
        std::lock_guard lock(fired->mutex);
        return fired->events.size();
    };

    EXPECT_EQ(manager_->getCharacterById(id, ZUBMChatType::Topic), nullptr);
    // Asks again while the fetch may still be running, which must not start a second one. The
    // result is ignored because the fetch may also have finished by now.
    manager_->getCharacterById(id, ZUBMChatType::Topic);
    // A steady clock keeps the five-second limit independent of changes to the system time. The
    // loop ends as soon as one event is seen.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (firedCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(firedCount(), 1u) << "the topic's fetch was never announced";
    // The same look-up now answers from the cache. It returns a more general type, so the topic's
    // name is reached through a cast.
    auto topic =
        std::dynamic_pointer_cast<ZuBMTopic>(manager_->getCharacterById(id, ZUBMChatType::Topic));
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->topicName(), "T0");
    {
        std::lock_guard lock(fired->mutex);
        EXPECT_EQ(std::any_cast<int64_t>(fired->events[0].at("topicId")), id);
        EXPECT_EQ(std::any_cast<std::string>(fired->events[0].at("type")), "update");
    }
    // A duplicate fetch would announce itself a little later than the first, so the count is read
    // again after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(firedCount(), 1u) << "fetched more than once";
}

TEST_F(TopicManagerTest, RecentMentionsMoveToTheFrontAndKeepTen) {
    constexpr int64_t kA = 1, kB = 2;
    // The list goes from {1} to {2, 1} and then to {1, 2}: mentioning someone again moves the
    // entry and adds no duplicate.
    for (int64_t id : {kA, kB, kA})
        manager_->addNewAtPerson(UserId(id), TopicId(9));
    EXPECT_EQ(manager_->dataProvider()->getLastAt(9), (std::vector<int64_t>{kA, kB}));
    // Eleven people are mentioned, one above the limit. The oldest, 11, falls out, which leaves 21
    // at the front and 12 at the back.
    for (int64_t id = 11; id <= 21; ++id)
        manager_->addNewAtPerson(UserId(id), TopicId(8));
    const auto kept = manager_->dataProvider()->getLastAt(8);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 10u);
    EXPECT_EQ(kept->front(), 21);
    EXPECT_EQ(kept->back(), 12);
}

TEST_F(TopicManagerTest, SearchesAndMentionCandidates) {
    signInOk();
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> persons;
    for (const auto& [uid, name] :
         std::vector<std::pair<int64_t, std::string>>{{kTopicManagerAlice, "Alice"},
                                                      {10002, "Zed"},
                                                      {10003, "Zora"},
                                                      {10004, "Ann"},
                                                      {10005, "Bo"},
                                                      {10006, "Cy"},
                                                      {10007, "Di"},
                                                      {10008, "Ed"}}) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(uid);
        person->setNickName(name);
        persons[uid] = person;
    }
    // The first source finds a person by id and answers null for an unknown one; the other three
    // are left unset.
    manager_->setPersonSource({[&](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
                                   auto it = persons.find(uid);
                                   return it == persons.end() ? nullptr : it->second;
                               },
                               nullptr, nullptr, nullptr});
    // Activity order is b, a, zz while name order is a, b, zz. The difference lets the member
    // search below prove that it sorts by name and does not just follow the latest list. The tuple
    // returns the ids in the order they were created.
    const auto [tb, ta, big] = social([](peer::SocialState& s) {
        const int64_t b = s.nextTopicId++, a = s.nextTopicId++, many = s.nextTopicId++;
        s.topics[b] = {"b", kTopicManagerAlice, {kTopicManagerAlice, 10002}, 3, 1700000300, 1};
        s.topics[a] = {"a", kTopicManagerAlice, {kTopicManagerAlice, 10002, 10003},
                       3,   1700000200,         1};
        s.topics[many] = {"zz",
                          kTopicManagerAlice,
                          {kTopicManagerAlice, 10002, 10003, 10004, 10005, 10006, 10007, 10008},
                          3,
                          1700000100,
                          1};
        return std::make_tuple(b, a, many);
    });
    manager_->loadTopicList();

    // Member hits come topic by topic, ordered by topic name.
    const auto byMember = manager_->searchTopicMemberByKeyword("Zed");
    ASSERT_EQ(byMember.size(), 3u);
    EXPECT_EQ(byMember[0].topic->uid(), ta);
    EXPECT_EQ(byMember[1].topic->uid(), tb);
    EXPECT_EQ(byMember[2].topic->uid(), big);
    // Topic a also contains Zora, who must not match "Zed".
    ASSERT_EQ(byMember[0].members.size(), 1u);
    EXPECT_EQ(byMember[0].members[0].member->person->uid(), 10002);

    // Topic hits keep the search's own order.
    const auto expected = SmartSearch::searchTopic(manager_->cachedLatestTopicList(), "z");
    const auto byName = manager_->searchTopicByKeyword("z");
    ASSERT_EQ(byName.size(), expected.size());
    for (size_t i = 0; i < byName.size(); ++i)
        EXPECT_EQ(byName[i].topic, expected[i].searchObject);

    // Mention candidates without text: the first five other members, or all of fewer.
    auto uids = [](const std::vector<std::shared_ptr<ZuBMPerson>>& list) {
        std::vector<int64_t> out;
        for (const auto& p : list)
            out.push_back(p->uid());
        return out;
    };
    // The topic has eight members. Leaving out Alice, the current user, makes seven, and the first
    // five in member order are offered.
    EXPECT_EQ(uids(manager_->getAtMembers(TopicId(big), "")),
              (std::vector<int64_t>{10002, 10003, 10004, 10005, 10006}));
    EXPECT_EQ(uids(manager_->getAtMembers(TopicId(ta), "")), (std::vector<int64_t>{10002, 10003}));
    // One recent mention replaces the default five instead of being added to them.
    manager_->addNewAtPerson(UserId(10007), TopicId(big));
    manager_->addNewAtPerson(UserId(99), TopicId(big));  // no longer a member
    // 99 was mentioned last and so stands first in the stored list, but it is filtered out against
    // the topic's members, leaving 10007.
    EXPECT_EQ(uids(manager_->getAtMembers(TopicId(big), "")), (std::vector<int64_t>{10007}));
    // Unlike the candidates, the count includes the current user.
    EXPECT_EQ(manager_->getTopicMemberCount(TopicId(big)), 8u);
}

// The look-ups that ask the server answer what stopped them as an error instead of raising, and
// a topic they could not fetch is not cached.
TEST_F(TopicManagerTest, LookUpsAnswerWhatStoppedThemAsAnError) {
    // No protocol client to ask.
    manager_->setServiceAgent(std::make_shared<TopicServiceAgent>(std::weak_ptr<ZUIMSClient>()));
    // This id is not cached, so even the look-up that tries the cache first has to go on to the
    // server.
    const int64_t tid = 321;
    expectLookUpsFailWithoutAServer({
        {"cached or fetched", [&] { return manager_->getTopicById(TopicId(tid)).errorOrNull(); }},
        {"fetched anew", [&] { return manager_->loadTopicById(TopicId(tid)).errorOrNull(); }},
    });
    // The failed fetches must not leave a placeholder behind, unlike handleTopicAdd with an
    // unknown topic.
    EXPECT_FALSE(manager_->getCachedTopicById(TopicId(tid)));
}

// The user's topic operations answer what stopped them as an error, as the group operations do:
// the server's refusal by its code, a refusal made here in the exception domain with code 0.
TEST_F(TopicManagerTest, OperationsAnswerTheirFailureAsAnError) {
    signInOk();
    const int64_t tid = addTopics(1).front();
    const int64_t missing = 399999;
    // The cases run in order on one topic and build on each other: 10003 must be added before it
    // can be removed, and quitting comes last because it takes Alice out of the topic the other
    // cases use.
    expectOperationAnswers({
        {"rename", [&] { return manager_->updateTopicName(TopicId(tid), "Renamed").errorOrNull(); },
         "", 0, ""},
        {"rename a missing topic",
         [&] { return manager_->updateTopicName(TopicId(missing), "X").errorOrNull(); }, "", 404,
         ""},
        {"add a member",
         [&] { return manager_->addTopicMembers(TopicId(tid), {UserId(10003)}).errorOrNull(); }, "",
         0, ""},
        {"add to a missing topic",
         [&] { return manager_->addTopicMembers(TopicId(missing), {UserId(10003)}).errorOrNull(); },
         "", 404, ""},
        {"remove a member",
         [&] { return manager_->removeTopicMember(TopicId(tid), UserId(10003)).errorOrNull(); }, "",
         0, ""},
        {"remove from a missing topic",
         [&] { return manager_->removeTopicMember(TopicId(missing), UserId(10002)).errorOrNull(); },
         "", 404, ""},
        {"a refused scheme",
         [&] {
             // Armed inside the case, right before its own request, since the refusal applies to
             // the next scheme change the peer receives.
             peer::refuseNextMsgScheme(peer_, "topic", 500);
             return manager_->updateTopicScheme(TopicId(tid), 3).errorOrNull();
         },
         "", 500, ""},
        {"create without a verification",
         [&] { return manager_->createTopic("T", {UserId(10002)}, nullptr).errorOrNull(); },
         kExceptionErrorDomain, 0, "InvalidArgumentException: securityResult cannot be empty."},
        {"quit a topic the user is not in",
         [&] { return manager_->quitTopic(TopicId(missing)).errorOrNull(); }, "", 404, ""},
        {"quit", [&] { return manager_->quitTopic(TopicId(tid)).errorOrNull(); }, "", 0, ""},
    });
    // Reads the peer's copy after all the cases, to show which of them really changed the topic.
    const auto topic = social([&](peer::SocialState& s) { return s.topics[tid]; });
    EXPECT_EQ(topic.name, "Renamed");
    // The members went from {10001, 10002} to three with 10003, back to two, and then lost 10001
    // when Alice quit.
    EXPECT_EQ(topic.members, (std::vector<int64_t>{10002}));
    // Still the planted value, because the change to 3 was refused.
    EXPECT_EQ(topic.scheme, 2);
}

// A creation answers the topic made; a refusal that comes after the server made the topic (some
// members could not be added) answers that topic's id with the refusal; any other refusal is
// the answer's error and makes nothing.
TEST_F(TopicManagerTest, CreationAnswersTheTopicOrWhatRefusedIt) {
    signInOk();
    // A default-built result is enough to pass the check that turns down a null one; the answers
    // are then decided by the peer.
    const auto security = std::make_shared<ZUIMSSecurityResult>();
    const struct {
        std::optional<int> code;  // the peer's answer; none: 200
        bool made;                // the peer made a topic
        bool failed;              // the answer is an error
    } cases[] = {
        {std::nullopt, true, false}, {281, true, false}, {282, true, false},
        {407, true, false},          {401, false, true}, {500, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code.value_or(200));
        // The scripted code covers one creation, so it is set anew for each case. Without one the
        // peer answers normally.
        if (c.code)
            peer::scriptNextTopicCreateCode(peer_, *c.code);
        // The id the peer will hand out next. It serves twice: a changed counter afterwards proves
        // that a topic was made, and the value itself is the id that topic must have.
        const int64_t next = social([](peer::SocialState& s) { return s.nextTopicId; });
        auto created = manager_->createTopic("T", {UserId(10002)}, security);
        const int64_t after = social([](peer::SocialState& s) { return s.nextTopicId; });
        EXPECT_EQ(after != next, c.made);
        if (c.failed) {
            ASSERT_FALSE(created.ok());
            // Reading the code is valid here because both failing cases, 401 and 500, carry one.
            EXPECT_EQ(created.error()->code, *c.code);
            EXPECT_NE(created.error()->domain, kExceptionErrorDomain);
            continue;
        }
        ASSERT_TRUE(created.ok()) << created.error()->description;
        // Checked for full and partial success alike: after 281, 282 or 407 the caller still
        // learns which topic now exists.
        EXPECT_EQ(created->topicId, TopicId(next));
        if (c.code) {
            ASSERT_TRUE(created->refusal);
            EXPECT_EQ(created->refusal->code, *c.code);
            // With a refusal the answer carries just the id, so callers must test for the topic
            // before using it.
            EXPECT_FALSE(created->topic);
        } else {
            EXPECT_FALSE(created->refusal);
            ASSERT_TRUE(created->topic);
            EXPECT_EQ(created->topic->uid(), next);
        }
    }
}

}  // namespace
}  // namespace quenda::test
