// A creates a topic with B and C through the wire peer: the peer pushes the create notice to all
// three; A's topic manager takes the topic into its latest list, B and C cache it and receive
// the creation message in the topic's chat.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/LoginAnswers.h"
#include "peer/SocialAnswers.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

// One signed-in user's topic manager, fed the client's topic notices on an event queue of its
// own (a handler blocks on server requests, so never on the client's delivery thread).
struct UserSide : ZUIMSObserver {
    int64_t uid = 0;
    std::unique_ptr<KRDatabaseUpdater> updater;
    std::shared_ptr<TopicManager> manager;
    std::shared_ptr<MessageServicesForTest> messages = std::make_shared<MessageServicesForTest>();
    std::shared_ptr<DispatchQueue> eventQueue = DispatchQueue::create("eventQueue");
    std::shared_ptr<Collected<std::shared_ptr<ZuBMMessage>>> delivered =
        std::make_shared<Collected<std::shared_ptr<ZuBMMessage>>>();
    std::shared_ptr<Collected<Dictionary>> changed = std::make_shared<Collected<Dictionary>>();

    void onServerEvent(const ZUIMSEventPtr& event) override {
        if (event->module() != "topic" || event->function() != "create_notify")
            return;
        auto notice = std::any_cast<std::shared_ptr<ZuIMSCreateTopicNotify>>(event->data());
        auto self = manager;
        eventQueue->async([self, notice] { self->create_notify(notice.get()); });
    }
};

class TopicEndToEndTest : public ClientTest {
  protected:
    std::shared_ptr<UserSide> signInAs(int64_t uid) {
        auto side = std::make_shared<UserSide>();
        side->uid = uid;
        side->updater = std::make_unique<KRDatabaseUpdater>(uid);
        auto porch = std::make_shared<ZuBMDbPorch>(side->updater->databasePool());
        if (client_) {
            client_->shutdown();
        }
        peer::PeerLoginScript script;
        script.imid = std::to_string(uid);
        peer_.setLoginScript(script);
        ZUIMSClient::Options options;
        options.timer = timer_;
        options.reachability = source_;
        client_ = ZUIMSClient::create(options);
        side->manager = makeTopicManager(client_, porch, uid);
        auto& manager = *side->manager;
        client_->setObserver(side);
        signInOk();
        side->messages->self = uid;
        manager.setMessageServices(side->messages);
        auto delivered = side->delivered;
        manager.setMessageSink(
            [delivered](const std::shared_ptr<ZuBMMessage>& m) { delivered->add(m); });
        auto changed = side->changed;
        std::dynamic_pointer_cast<EventPort>(manager.onTopicChanged())
            ->addEventListener(
                Block_IEventListener::create([changed](const EventObject&, const std::any& data) {
                    changed->add(std::any_cast<Dictionary>(data));
                }));
        return side;
    }
    void SetUp() override {
        ClientTest::SetUp();
        StoreServices::install(store_);
    }
    void TearDown() override {
        StoreServices::install(nullptr);
        ClientTest::TearDown();
    }
    std::shared_ptr<RecordingStoreServices> store_ = std::make_shared<RecordingStoreServices>();
};

void expectCreationMessage(UserSide& side, int64_t topic) {
    ASSERT_TRUE(side.delivered->waitFor(1));
    const auto& m = *side.delivered->values()[0];
    EXPECT_EQ(m.chatType(), ZUBMChatType::Topic);
    ASSERT_FALSE(m.contents().empty());
    auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(m.contents()[0]);
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->sysType, 300);
    EXPECT_EQ(sys->param().value("owner_uid", int64_t{0}), 10001);
    (void)topic;
}

TEST_F(TopicEndToEndTest, CreatedTopicReachesAllThreeMembers) {
    constexpr int64_t kA = 10001, kB = 10002, kC = 10003;
    auto a = signInAs(kA);
    a->manager->setLoginIdSource([] { return std::string("alice"); });
    auto verified = a->manager->requestSecurityResult(15);
    ASSERT_TRUE(verified.ok()) << verified.error()->description;
    ASSERT_TRUE(*verified);
    auto created = a->manager->createTopic("Launch", {UserId(kB), UserId(kC)}, *verified);
    ASSERT_TRUE(created.ok()) << created.error()->description;
    ASSERT_FALSE(created->refusal);
    auto topic = created->topic;
    ASSERT_TRUE(topic);
    const int64_t tid = topic->uid();
    // A: the owner's notice adds the topic to the latest list and announces it.
    ASSERT_TRUE(a->changed->waitFor(1));
    EXPECT_EQ(std::any_cast<std::string>(a->changed->values()[0].at("type")), "add");
    EXPECT_TRUE(a->manager->isTopicInLatestList(TopicId(tid)));
    expectCreationMessage(*a, tid);

    for (int64_t uid : {kB, kC}) {
        SCOPED_TRACE(uid);
        store_->userId = uid;
        auto side = signInAs(uid);
        // The first request lets the peer hand over the notice kept for this user.
        side->manager->serviceAgent().queryTopicIdListForCurrentUser();
        expectCreationMessage(*side, tid);
        side->eventQueue->sync([] {});
        auto cached = side->manager->getCachedTopicById(TopicId(tid));
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->topicName(), "Launch");
        EXPECT_EQ(cached->owner(), kA);
        EXPECT_TRUE(side->changed->values().empty());  // not the owner: no "add"
    }
}

}  // namespace
}  // namespace quenda::test
