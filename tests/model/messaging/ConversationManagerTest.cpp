// The conversation list over a real encrypted store, fed through the message service: order
// with pins, unread counts, the list's events and the new-message notification.
#include <gtest/gtest.h>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/runtime/Block_IEventListener.h"
#include "model/runtime/IEventSource.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

constexpr int64_t kMe = 4001;

class ConversationManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = std::make_unique<HeadlessMessagingSession>(nullptr, kMe);
        porch_ = session_->porch;
        service_ = session_->service;
        manager_ = session_->conversations;
        manager_->onRecentConversationChange()->addEventListener(Block_IEventListener::create(
            [this](const EventObject&, const std::any&) { ++changes_; }));
    }
    void TearDown() override {
        manager_.reset();
        service_.reset();
        porch_.reset();
        session_.reset();
    }

    // A text from `from` (to me), sent at `second`.
    void receive(int64_t from, int second, const std::string& source = "msg_notify") {
        Collected<ErrorPtr> done;
        service_->receivedMessage(textFrom(from, second), source,
                                  Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
    }

    static ZuBMMessagePtr textFrom(int64_t from, int second) {
        auto message = std::make_shared<ZuBMMessage>();
        auto peer = std::make_shared<ZuBMBaseCharacter>();
        peer->setUid(from);
        peer->setType(ZuBMCharacterType::Person);
        auto me = std::make_shared<ZuBMBaseCharacter>();
        me->setUid(kMe);
        me->setType(ZuBMCharacterType::Person);
        message->setChatType(ZUBMChatType::Person);
        message->setAddresser(peer);
        message->setAddressee(me);
        message->setOpposite(peer);
        const uint64_t base = static_cast<uint64_t>(1'800'000'000'000 + second * 1000) << 20;
        message->setS_basemsgid(base);
        message->setS_msgid2(static_cast<uint64_t>(second));
        message->setC_basemsgid(base + 1);
        message->setC_msgid(base + 1);
        message->setSendTime(Date{1'800'000'000.0 + second});
        message->setStatus(ZuBMMessageStatus::Sent);
        EXPECT_TRUE(message->setBodyText("<msg><text c=\"t\"/></msg>").ok());
        return message;
    }

    std::vector<int64_t> order(size_t count) {
        std::vector<int64_t> ids;
        for (const auto& c : manager_->getRecentConversation(count)) {
            ids.push_back(c->characterId());
        }
        return ids;
    }

    std::unique_ptr<HeadlessMessagingSession> session_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMMessageService> service_;
    std::shared_ptr<ConversationManager> manager_;
    std::atomic<int> changes_{0};
};

TEST_F(ConversationManagerTest, PinnedFirstThenNewestWithUnreadCountsAndTheirEvents) {
    std::atomic<int> notified{0};
    const auto token = NotificationCenter::defaultCenter().addObserver(
        this, kConversationSpeMessageNotification, nullptr,
        [&](const NotificationCenter::Notification&) { ++notified; });
    receive(11, 1);
    receive(12, 2);
    receive(13, 3);
    receive(11, 4);
    receive(14, 5, ZuBMMessageService::kSourceOffline);  // taken in, not announced
    receive(11, 4);                                      // the same message again: ignored
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(order(10), (std::vector<int64_t>{14, 11, 13, 12}));
    EXPECT_EQ(manager_->conversationOf(ZUBMChatType::Person, 11)->unReadCount(), 2);
    EXPECT_EQ(notified.load(), 4);
    EXPECT_EQ(changes_.load(), 5);

    // The server's pin notice puts 12 first; the count still limits the others only.
    auto pin = std::make_shared<ZuIMSSetStickNotifyResponse>();
    pin->chatType = EChatType::Person;
    pin->chatId = 12;
    pin->isSet = true;
    pin->setTime = 1;
    manager_->ConversionStickNotify(pin);
    manager_->ConversionStickNotify(nullptr);  // logged, nothing changes
    EXPECT_EQ(manager_->getStickConversionCount(), 1u);
    EXPECT_EQ(order(2), (std::vector<int64_t>{12, 14, 11}));

    // The list is kept: a new session of the same user loads it in the same order.
    manager_->saveToDB();
    auto again = std::make_shared<ConversationManager>();
    again->attachMessageService(service_);
    again->loadSession();
    std::vector<int64_t> loaded;
    for (const auto& c : again->getRecentConversation(10)) {
        loaded.push_back(c->characterId());
    }
    EXPECT_EQ(loaded, (std::vector<int64_t>{12, 14, 11, 13}));
    EXPECT_EQ(again->conversationOf(ZUBMChatType::Person, 11)->unReadCount(), 2);
}

// A batch (offline pages, history, a burst of notices) keeps and announces each message once:
// one already stored, one twice in the batch and one new give one new message.
TEST_F(ConversationManagerTest, ABatchAnnouncesOnlyItsNewMessagesOnce) {
    receive(21, 1);
    Collected<ErrorPtr> done;
    service_->receivedMessages({textFrom(21, 1), textFrom(21, 2), textFrom(21, 2)}, "offlineMsg",
                               Completion<void>([&](ErrorPtr e) { done.add(e); }));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(done.values()[0]);
    EXPECT_EQ(manager_->conversationOf(ZUBMChatType::Person, 21)->unReadCount(), 2);
    EXPECT_EQ(changes_.load(), 2);
}

TEST_F(ConversationManagerTest, SystemNotifyCharacters) {
    struct Case {
        int32_t chatType;
        bool exists;
        ZuBMCharacterType type;
        int64_t uid;
    } cases[] = {{6, true, ZuBMCharacterType::FriendNotifyBox, 102},
                 {5, true, ZuBMCharacterType::GroupNotifyBox, 101},
                 {2, false, ZuBMCharacterType::None, 0},
                 {7, false, ZuBMCharacterType::None, 0}};
    for (const auto& c : cases) {
        const auto character = ConversationManager::getSystemNotifyCharacter(c.chatType);
        ASSERT_EQ(character != nullptr, c.exists) << c.chatType;
        if (character) {
            EXPECT_EQ(character->type(), c.type);
            EXPECT_EQ(character->uid(), c.uid);
        }
    }
}

}  // namespace
}  // namespace quenda::test
