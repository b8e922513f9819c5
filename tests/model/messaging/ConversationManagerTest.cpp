// The conversation list over a real encrypted store, fed through the message service: order
// with pins, unread counts, the list's events and the new-message notification.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "model/store/ConversationDAO.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOConversation.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

constexpr int64_t kConversationMe = 4001;

class ConversationManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = std::make_unique<HeadlessMessagingSession>(nullptr, kConversationMe);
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
        me->setUid(kConversationMe);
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
    EXPECT_EQ(manager_->conversationOf(ChatKey{ZUBMChatType::Person, 11})->unReadCount(), 2);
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
    EXPECT_EQ(again->conversationOf(ChatKey{ZUBMChatType::Person, 11})->unReadCount(), 2);
}

// Loading the list again (a reconnection) while messages come: a conversation in memory keeps
// what came after its row was read.
TEST_F(ConversationManagerTest, LoadingAgainKeepsWhatCameAfterTheRowsWereRead) {
    auto storedRow = [this](int64_t charId) {
        auto rows = ConversationDAO(*porch_).getAllConversations();
        EXPECT_TRUE(rows.ok());
        for (const auto& row : *rows)
            if (row.charId == charId)
                return row;
        ADD_FAILURE() << "no row for " << charId;
        return ZuBMDAOConversation{};
    };
    receive(41, 1);
    receive(41, 2);
    manager_->saveToDB();
    ZuBMDAOConversation stale = storedRow(41);
    ASSERT_EQ(stale.unreadCount, 2);
    receive(41, 3);
    manager_->saveToDB();
    // The load read the rows before the third message's change was written.
    ASSERT_TRUE(ConversationDAO(*porch_).updateConversation(stale).ok());
    manager_->loadSession();
    auto first = manager_->conversationOf(ChatKey{ZUBMChatType::Person, 41});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->unReadCount(), 3);
    ASSERT_NE(first->lastMessage(), nullptr);
    EXPECT_EQ(first->lastMessage()->s_msgid2(), 3u);
}

// The first sign-in of a run: a message comes before the stored list is loaded. Its
// conversation starts from the stored row, so the row's unread count and pin survive, in memory,
// in the row written back and in what the load gives.
TEST_F(ConversationManagerTest, AMessageBeforeTheListLoadsStartsFromTheStoredRow) {
    ZuBMDAOConversation previous;
    previous.chatType = static_cast<int32_t>(ZUBMChatType::Person);
    previous.charId = 51;
    previous.unreadCount = 5;
    previous.sendTime = Date{1'700'000'000.0};
    previous.data = {{"isTop", 1}, {"topTimeStamp", 1'700'000'000'000}};
    ASSERT_TRUE(ConversationDAO(*porch_).updateConversation(previous).ok());
    ASSERT_NE(previous.conversationId, 0);

    // The session's list, not loaded yet, hears the message as the message service tells it.
    auto list = std::make_shared<ConversationManager>();
    list->attachMessageService(service_);
    list->onMessageReceived(textFrom(51, 1), "msg_notify");
    auto live = list->conversationOf(ChatKey{ZUBMChatType::Person, 51});
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->unReadCount(), 6);
    EXPECT_TRUE(live->isTop());
    EXPECT_EQ(live->conversationId(), previous.conversationId);

    list->saveToDB();
    auto row = ConversationDAO(*porch_).getConversationByCharId(51, ZUBMChatType::Person);
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->unreadCount, 6);
    EXPECT_EQ((*row)->conversationId, previous.conversationId);
    EXPECT_NE((*row)->data.value("isTop", 0), 0) << (*row)->data.dump();

    list->loadSession();
    auto loaded = list->conversationOf(ChatKey{ZUBMChatType::Person, 51});
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->isTop());
    EXPECT_EQ(loaded->unReadCount(), 6);
    ASSERT_NE(loaded->lastMessage(), nullptr);
    EXPECT_EQ(loaded->lastMessage()->s_msgid2(), 1u);
}

// An unread group or discussion-group line that mentions the user marks its chat until the
// chat is read; a mention of someone else, a person chat's or the user's own line does not.
TEST_F(ConversationManagerTest, AnUnreadMentionOfTheUserMarksTheChatUntilItIsRead) {
    const struct {
        const char* name;
        ZUBMChatType chatType;
        int64_t from;
        int64_t mentioned;  // 0: no mention
        bool atMe;
    } cases[] = {
        {"group, mentions me", ZUBMChatType::Group, 51, kConversationMe, true},
        {"discussion group, mentions me", ZUBMChatType::Topic, 51, kConversationMe, true},
        {"group, mentions another", ZUBMChatType::Group, 51, 52, false},
        {"group, no mention", ZUBMChatType::Group, 51, 0, false},
        {"group, my own line naming me", ZUBMChatType::Group, kConversationMe, kConversationMe,
         false},
        {"person chat with a mention", ZUBMChatType::Person, 51, kConversationMe, false},
    };
    int64_t chatId = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = textFrom(c.from, static_cast<int>(chatId));
        auto chat = std::make_shared<ZuBMBaseCharacter>();
        chat->setUid(++chatId);
        chat->setType(c.chatType == ZUBMChatType::Group   ? ZuBMCharacterType::Group
                      : c.chatType == ZUBMChatType::Topic ? ZuBMCharacterType::Topic
                                                          : ZuBMCharacterType::Person);
        message->setChatType(c.chatType);
        message->setOpposite(chat);
        std::vector<ZuBMMessageContentPtr> contents;
        if (c.mentioned != 0) {
            auto at = std::make_shared<ZuBMMessageContentGroupAt>();
            at->imid = c.mentioned;
            at->type = 2;
            contents.push_back(at);
        }
        auto text = std::make_shared<ZuBMMessageContentText>();
        text->text = "look";
        contents.push_back(text);
        message->setContents(contents);
        manager_->onMessageReceived(message, "msg_notify");
        auto conversation = manager_->conversationOf(ChatKey{c.chatType, chatId});
        ASSERT_NE(conversation, nullptr);
        EXPECT_EQ(conversation->isAtMe(), c.atMe);
        manager_->onReadAck(ChatKey{c.chatType, chatId}, 0, 0);
        EXPECT_FALSE(conversation->isAtMe());
    }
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
    EXPECT_EQ(manager_->conversationOf(ChatKey{ZUBMChatType::Person, 21})->unReadCount(), 2);
    EXPECT_EQ(changes_.load(), 2);
}

// A page of offline messages, stored and told in one turn of the message service, writes each
// of its chats' conversations once after the page: not once as soon as the first message is
// told (while the rest are still being told) and again for the rest.
TEST_F(ConversationManagerTest, APageWritesEachOfItsConversationsOnce) {
    std::atomic<int> writes{0};
    auto watching = porch_->databasePool()->observeRowChanges([&](const StoreRowChange& change) {
        if (change.table == "ZUConversation" && change.kind != StoreRowChange::Kind::Delete) {
            ++writes;
        }
    });
    std::vector<ZuBMMessagePtr> page;
    for (int second = 1; second <= 400; ++second) {
        page.push_back(textFrom(second % 2 == 0 ? 61 : 62, second));
    }
    Collected<ErrorPtr> done;
    service_->receivedMessages(std::move(page), ZuBMMessageService::kSourceOffline,
                               Completion<void>([&](ErrorPtr e) { done.add(e); }));
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(done.values()[0]);
    // The write follows the service's turn, on the list's own queue.
    service_->serviceQueue()->sync([] {});
    manager_->managerQueue()->sync([] {});
    EXPECT_EQ(writes.load(), 2);
    for (int64_t chat : {61, 62}) {
        auto row = ConversationDAO(*porch_).getConversationByCharId(chat, ZUBMChatType::Person);
        ASSERT_TRUE(row.ok());
        ASSERT_TRUE(row->has_value());
        EXPECT_EQ((*row)->unreadCount, 200) << chat;
    }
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

// The synchronisation road sets the server's unread count; a read asks the application to
// remove the peer's desktop notifications, also for a chat the list does not hold.
TEST_F(ConversationManagerTest, SyncRoadSetsUnreadCountsAndReadsRemoveNotifications) {
    auto sync = [this](const ZuBMMessagePtr& message, int64_t unread) {
        Collected<ErrorPtr> done;
        service_->syncMessage(message, true, unread,
                              Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0]);
    };
    sync(textFrom(21, 1), 5);
    ASSERT_TRUE(manager_->conversationOf(ChatKey{ZUBMChatType::Person, 21}));
    EXPECT_EQ(manager_->conversationOf(ChatKey{ZUBMChatType::Person, 21})->unReadCount(), 5);
    sync(textFrom(21, 2), 0);
    EXPECT_EQ(manager_->conversationOf(ChatKey{ZUBMChatType::Person, 21})->unReadCount(), 0);

    std::vector<std::pair<int64_t, int32_t>> removed;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        this, kRemoveDeliveredNotificationsNotification, nullptr,
        [&](const NotificationCenter::Notification& n) {
            removed.push_back({std::any_cast<int64_t>(n.userInfo.at("targetUserId")),
                               std::any_cast<int32_t>(n.userInfo.at("targetType"))});
        });
    for (int64_t peer : {21, 99}) {
        Collected<ErrorPtr> done;
        manager_->syncReadAckMessage(textFrom(peer, 3), 0,
                                     Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0]);
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    const auto person = static_cast<int32_t>(ZuBMCharacterType::Person);
    EXPECT_EQ(removed, (std::vector<std::pair<int64_t, int32_t>>{{21, person}, {99, person}}));
}

// Group system messages of the notify-box types reach the listeners with the group notify box
// as their peer; a topic message of a topic the topic manager lacks is handed to it.
TEST_F(ConversationManagerTest, ReceivedMessagesReachTheNotifyBoxAndTheTopicManager) {
    auto groupNotice = [](int32_t sysType, int second) {
        auto message = std::make_shared<ZuBMSysMessage>();
        auto group = std::make_shared<ZuBMBaseCharacter>();
        group->setUid(7001);
        group->setType(ZuBMCharacterType::Group);
        message->setChatType(ZUBMChatType::Group);
        message->setOpposite(group);
        message->setAddressee(group);
        message->setS_basemsgid(static_cast<uint64_t>(1'800'000'000'000 + second) << 20);
        message->setSendTime(Date{1'800'000'000.0 + second});
        message->setSysContent(sysType, 0, "", nlohmann::json::object());
        return message;
    };
    for (auto [sysType, boxed] : {std::pair{210, true}, {240, true}, {300, false}}) {
        auto message = groupNotice(sysType, sysType);
        Collected<ErrorPtr> done;
        service_->receivedMessage(message, Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        ASSERT_TRUE(message->opposite());
        EXPECT_EQ(message->opposite()->uid(), boxed ? 101 : 7001) << sysType;
        EXPECT_EQ(message->opposite()->type(),
                  boxed ? ZuBMCharacterType::GroupNotifyBox : ZuBMCharacterType::Group)
            << sysType;
    }
    // The boxed notices make the group box's conversation (chat type 5), not a group chat.
    auto box = manager_->conversationOf(ChatKey{ZUBMChatType::GroupNotifyBox, 101});
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->chatType(), ZUBMChatType::GroupNotifyBox);
    EXPECT_EQ(manager_->conversationOf(ChatKey{ZUBMChatType::Group, 101}), nullptr);

    std::vector<int64_t> added;
    service_->setTopicHooks({[](int64_t topic) { return topic == 8002; },
                             [&added](int64_t topic) { added.push_back(topic); }});
    auto topicText = [](int64_t topic, int second, bool system) {
        auto message = textFrom(topic, second);
        auto character = std::make_shared<ZuBMBaseCharacter>();
        character->setUid(topic);
        character->setType(ZuBMCharacterType::Topic);
        message->setChatType(ZUBMChatType::Topic);
        message->setOpposite(character);
        message->setAddressee(character);
        if (system) {
            message->setContents(
                {ZuBMMessageContentSys::make(300, 0, "", nlohmann::json::object())});
        }
        return message;
    };
    for (auto [topic, second, system] :
         {std::tuple{8001, 40, false}, {8002, 41, false}, {8003, 42, true}}) {
        Collected<ErrorPtr> done;
        service_->receivedMessage(topicText(topic, second, system),
                                  Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
    }
    EXPECT_EQ(added, (std::vector<int64_t>{8001}));
}

// At sign-in the list asks for the user's online devices: another device online adds the
// file-transfer assistant's chat pinned, once and kept in the store; only this device, an error,
// or a chat the user already has (unpinned or deleted) changes nothing.
TEST_F(ConversationManagerTest, FileHelperChatIsPinnedWhenAnotherDeviceIsOnline) {
    enum class Before { Nothing, Unpinned, Deleted };
    struct Case {
        const char* name;
        std::vector<bool> devicesLocal;  // one entry per listed device: is it this one
        bool fails;
        Before before;
        bool pinned;
    };
    const Case cases[] = {
        {"phone online", {true, false}, false, Before::Nothing, true},
        {"only this device", {true}, false, Before::Nothing, false},
        {"no device listed", {}, false, Before::Nothing, false},
        {"list failed", {false}, true, Before::Nothing, false},
        {"chat kept unpinned", {false}, false, Before::Unpinned, false},
        {"chat deleted", {false}, false, Before::Deleted, false},
    };
    const auto helper = ConversationManager::kFileHelperUid;
    int64_t user = kConversationMe + 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessMessagingSession session(nullptr, ++user);
        auto list = session.conversations;
        if (c.before != Before::Nothing) {
            auto person = std::make_shared<ZuBMBaseCharacter>();
            person->setUid(helper);
            person->setType(ZuBMCharacterType::Person);
            auto held = list->openConversation(person);
            if (c.before == Before::Deleted)
                list->deleteConversation(held);
        }
        int asked = 0;
        list->setOnlineDeviceSource([&](ConversationManager::DeviceListAnswer answer) {
            ++asked;
            if (c.fails) {
                answer.fail(makeError("test", 7, "no list"));
                return;
            }
            std::vector<ZuIMSConDeviceResouce> devices;
            for (bool local : c.devicesLocal) {
                ZuIMSConDeviceResouce device;
                device.platform = local ? 1 : 8;
                device.isLocal = local;
                devices.push_back(device);
            }
            answer(devices, nullptr);
        });

        // loadSession at sign-in asks once; the explicit call reports what it did.
        list->loadSession();
        EXPECT_EQ(asked, 1);
        Collected<std::pair<bool, ErrorPtr>> done;
        list->loginSetFileHelperStick(Completion<bool>([&](bool pinned, ErrorPtr e) {
            done.add({pinned, std::move(e)});
        }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0].first);  // pinned by loadSession already, or never
        EXPECT_EQ(static_cast<bool>(done.values()[0].second), c.fails);

        auto chat = list->conversationOf(ChatKey{ZUBMChatType::Person, helper});
        EXPECT_EQ(chat && chat->isTop(), c.pinned);
        EXPECT_EQ(chat && chat->deleteFlag(), c.before == Before::Deleted);
        if (!c.pinned)
            continue;
        // First in the list, and kept: the next session of the user loads it pinned.
        ASSERT_FALSE(list->getRecentConversation(10).empty());
        EXPECT_EQ(list->getRecentConversation(10).front()->characterId(), helper);
        list->saveToDB();
        auto again = std::make_shared<ConversationManager>();
        again->attachMessageService(session.service);
        again->loadSession();
        auto kept = again->conversationOf(ChatKey{ZUBMChatType::Person, helper});
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->isTop());
    }

    // Without a device list the call ends with an error.
    Collected<ErrorPtr> failed;
    std::make_shared<ConversationManager>()->loginSetFileHelperStick(
        Completion<bool>([&](bool, ErrorPtr e) { failed.add(std::move(e)); }));
    ASSERT_TRUE(failed.waitFor(1));
    EXPECT_TRUE(failed.values()[0]);
}

}  // namespace
}  // namespace quenda::test
