// The topic notices of the server: for each notice the cache change, the events and the tip
// message handed to the message service, against the wire peer and a real store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/message/TopicNotices.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/SocialAnswers.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

// Feeds hand-built notify objects straight to the topic manager, while the peer supplies the
// topics the manager loads. What comes out is gathered in two lists: events_ through a listener on
// both event ports, delivered_ through the message sink. The table-driven test signs in once and
// then, for each case, registers a topic, loads the list, empties both lists, runs the notice and
// compares. That order matters, since an event fired by loading would otherwise count as the
// notice's. The second test does without a sign-in, because its look-up is meant to fail.
constexpr int64_t kNoticesAlice = 10001, kBob = 10002, kCy = 10003;

class TopicNoticesTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Static, so the store's user id moves on with each test in the process (9900, then 9901).
        // It is separate from kNoticesAlice, the user the manager works for.
        static int64_t nextUser = 9900;
        store_.open(nextUser++);
        porch_ = store_.porch;
        manager_ = makeTopicManager(client_, porch_, kNoticesAlice);
        messageServices_->self = kNoticesAlice;
        manager_->setMessageServices(messageServices_);
        manager_->setMessageSink(
            [this](const std::shared_ptr<ZuBMMessage>& m) { delivered_.push_back(m); });
        // Both ports feed the same list, so events_ keeps the firing order across them. Event data
        // that is not a Dictionary makes the any_cast throw.
        for (const auto* port : {&manager_->onTopicChanged(), &manager_->onTopicMembersChanged()}) {
            std::dynamic_pointer_cast<EventPort>(*port)->addEventListener(
                Block_IEventListener::create([this](const EventObject&, const std::any& data) {
                    events_.push_back(std::any_cast<Dictionary>(data));
                }));
        }
    }
    void TearDown() override {
        // The sink and the listeners capture this, and delivered_ and events_ are declared after
        // manager_, so they are destroyed before it. Letting go of the manager here keeps it from
        // outliving the lists through this fixture.
        manager_.reset();
        ClientTest::TearDown();
    }
    // Writes to the peer's state only; the manager learns of the topic when loadTopicList runs.
    // The id comes from the peer's counter, so each call yields a new topic.
    int64_t addTopic(int64_t owner, std::vector<int64_t> members) {
        return peer_.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            const int64_t id = s.nextTopicId++;
            s.topics[id] = {"Plan", owner, std::move(members), 5, 1700000100, 1};
            return id;
        });
    }
    std::vector<std::string> eventTypes() const {
        std::vector<std::string> out;
        for (const auto& e : events_)
            out.push_back(std::any_cast<std::string>(e.at("type")));
        return out;
    }

    UserStore store_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<TopicManager> manager_;
    std::shared_ptr<MessageServicesForTest> messageServices_ =
        std::make_shared<MessageServicesForTest>();
    std::vector<std::shared_ptr<ZuBMMessage>> delivered_;
    std::vector<Dictionary> events_;
};

ZuIMSTopicMemberObject member(int64_t uid) {
    ZuIMSTopicMemberObject m;
    m.uid = uid;
    return m;
}

TEST_F(TopicNoticesTest, EveryNoticeUpdatesTheCacheFiresAndDeliversItsTipMessage) {
    signInOk();
    // A case without a sysType must deliver nothing, and its paramKeys are then not compared. A
    // null check is skipped.
    struct Case {
        std::string name;
        std::function<void(int64_t topic)> run;
        std::vector<std::string> events;
        std::optional<int32_t> sysType;  // none: no message
        std::vector<std::string> paramKeys;
        std::function<void(int64_t topic)> check;
    };
    const std::vector<Case> cases = {
        {"create by the user",
         [&](int64_t t) {
             ZuIMSCreateTopicNotify n;
             n.topicID = t;
             n.owner_uid = kNoticesAlice;
             // The loop below looks for 71 in each delivered message, so a case that expects a
             // message has to set this id.
             n.s_basemsgid = 71;
             n.members = {{member(kNoticesAlice), member(kBob)}};
             manager_->create_notify(&n);
         },
         {"add"},
         300,
         {"members", "owner_lid", "owner_name", "owner_uid"},
         [&](int64_t t) { EXPECT_TRUE(manager_->isTopicInLatestList(TopicId(t))); }},
        {"set info",
         [&](int64_t t) {
             ZuIMSSetInfoNotify n;
             n.topicID = t;
             n.uid = kBob;
             // Only the name and the uid are filled in, yet the tip must also carry is_auto_name,
             // lid and set_name.
             n.name = "New";
             n.s_basemsgid = 71;
             manager_->set_info_notify(&n);
         },
         {"update"},
         301,
         {"is_auto_name", "lid", "name", "set_name", "uid"},
         nullptr},
        {"add member without a manager",
         [&](int64_t t) {
             // With no manager set, the notice yields neither an event nor a message; the next
             // case adds one and gets both.
             ZuIMSTopicAddMemeberNotify n;
             n.topicID = t;
             n.members = {{member(kCy)}};
             manager_->add_member_notify(&n);
         },
         {},
         std::nullopt,
         {},
         nullptr},
        {"add member",
         [&](int64_t t) {
             ZuIMSTopicAddMemeberNotify n;
             n.topicID = t;
             n.manager = kBob;
             n.manager_lid = "bob";
             n.s_basemsgid = 71;
             n.members = {{member(kCy)}};
             manager_->add_member_notify(&n);
         },
         {"add"},
         304,
         {"manager", "manager_lid", "manager_name", "members", "topicName"},
         [&](int64_t t) {
             EXPECT_EQ(manager_->dataProvider()->getCachedMemberIdListByTopicId(t)->back(), kCy);
         }},
        {"quit of another member",
         [&](int64_t t) {
             ZuIMSTopicQuitNotify n;
             n.topicID = t;
             // Someone other than the signed-in user leaves, so the topic has to stay cached with
             // a non-zero orderValue.
             n.uid = kBob;
             n.s_basemsgid = 71;
             manager_->quit_notify(&n);
         },
         {"remove"},
         303,
         {"lid", "nickname", "topicName", "uid"},
         [&](int64_t t) { EXPECT_NE(manager_->getCachedTopicById(TopicId(t))->orderValue(), 0); }},
        {"delete members, the user among them",
         [&](int64_t t) {
             ZuIMSTopicAddMemeberNotify n;
             n.topicID = t;
             n.manager = kBob;
             n.s_basemsgid = 71;
             // The user stands in the middle on purpose: handling that stopped at the user's own
             // uid would leave kCy out of the event checked below.
             n.members = {{member(kBob), member(kNoticesAlice), member(kCy)}};
             manager_->delete_member_notify(&n);
         },
         {"remove", "remove"},
         305,
         {"manager", "manager_lid", "manager_name", "members", "topicName"},
         [&](int64_t t) {
             // every listed member leaves, also the one after the user
             EXPECT_EQ(manager_->dataProvider()->getCachedMemberIdListByTopicId(t),
                       std::vector<int64_t>{});
             // Two remove events fire, and the last one must list all three uids in the notice's
             // order, even though kCy was not among the topic's members.
             EXPECT_EQ(std::any_cast<std::vector<int64_t>>(events_.back().at("members")),
                       (std::vector<int64_t>{kBob, kNoticesAlice, kCy}));
         }},
        {"personal scheme",
         [&](int64_t t) {
             ZuIMSTopicSetMsgSchemeNotify n;
             n.topicID = t;
             manager_->personal_notify(&n);
         },
         {"update"},
         std::nullopt,
         {},
         nullptr},
        {"disband of an uncached topic",
         [&](int64_t) {
             // Ignores the topic made by the loop and names an id this test never registers. The
             // notice brings its own name, so the tip can still be built, while no event fires.
             TopicDisbandNotice n{598888, 71, std::string("Gone")};
             manager_->disband_notify(&n);
         },
         {},
         306,
         {"topicName"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A topic per case keeps a quit or removal in one case from changing the member list the
        // next one starts with.
        const int64_t topic = addTopic(kNoticesAlice, {kNoticesAlice, kBob});
        manager_->loadTopicList();
        events_.clear();
        delivered_.clear();
        c.run(topic);
        EXPECT_EQ(eventTypes(), c.events);
        if (!c.sysType) {
            EXPECT_TRUE(delivered_.empty());
        } else {
            // An assert, because the next line takes the first element. A failure here ends the
            // whole test, so later cases do not run.
            ASSERT_EQ(delivered_.size(), 1u);
            const auto& m = *delivered_[0];
            EXPECT_EQ(m.chatType(), ZUBMChatType::Topic);
            EXPECT_EQ(m.s_basemsgid(), 71u);
            ASSERT_FALSE(m.contents().empty());
            const auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(m.contents()[0]);
            ASSERT_TRUE(sys);
            EXPECT_EQ(sys->sysType, *c.sysType);
            // A default nlohmann object iterates its keys in sorted order, so the expected lists
            // are written alphabetically. Comparing whole lists catches an extra key as well as a
            // missing one.
            std::vector<std::string> keys;
            for (const auto& [key, value] : sys->param().items())
                keys.push_back(key);
            EXPECT_EQ(keys, c.paramKeys);
        }
        if (c.check)
            c.check(topic);
    }
}

// 500777 is never loaded, and an agent without a client raises on a single look-up. The handler
// must get past that, pass on the message with id 9 and fire no update for a topic it does not
// hold.
TEST_F(TopicNoticesTest, AFailedLookUpStillDeliversTheMessage) {
    // No connection: the topic cannot be fetched, the notice's message still goes out.
    manager_->setServiceAgent(std::make_shared<TopicServiceAgent>(std::weak_ptr<ZUIMSClient>()));
    ZuIMSSetInfoNotify n;
    n.topicID = 500777;
    n.uid = kBob;
    n.s_basemsgid = 9;
    manager_->set_info_notify(&n);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0]->s_basemsgid(), 9u);
    EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace quenda::test
