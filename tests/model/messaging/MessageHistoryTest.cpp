// The message manager's history extras against the wire peer on 127.0.0.1 and real encrypted
// stores: the calendar merged from the store and the server.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "model/messaging/MessageManager.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "peer/ProtocolAnswers.h"
#include "tests/model/messaging/MessagingTestSupport.h"

namespace quenda::test {
namespace {

// Local midnight of a day, in seconds since 1970.
int64_t localDay(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

class MessageHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Users of their own per test: the stores of one test process share its home.
        kAlice = 4101 + 10 * counter_;
        kBob = kAlice + 1;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ =
            std::filesystem::temp_directory_path() / ("peer-history-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    // Alice signs in, sends the texts to Bob (each answered) and signs out.
    void aliceSends(const std::vector<std::string>& texts) {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        auto chat = alice.openChat(kBob, std::make_shared<RecordingDelegate>());
        auto sent = std::make_shared<Collected<SentPart>>();
        for (const auto& text : texts) {
            sendText(*chat, text, sent);
        }
        ASSERT_TRUE(sent->waitFor(texts.size()));
        for (const auto& part : sent->values()) {
            EXPECT_FALSE(part.error);
        }
    }

    int64_t kAlice = 0;
    int64_t kBob = 0;
    static inline int counter_ = 0;
    peer::WirePeer peer_;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
};

using CalendarAnswer = std::pair<std::vector<int32_t>, ErrorPtr>;

TEST_F(MessageHistoryTest, CalendarAnswersTheStoreFirstThenMergesTheServersDays) {
    // The server dates Alice's text by its base id: today. Bob's store holds another day of
    // this month only.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const int year = today.tm_year + 1900;
    const int month = today.tm_mon + 1;
    const int localOnly = today.tm_mday == 1 ? 2 : 1;
    aliceSends({"today"});
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ZuBMDAOMessage row;
    row.chatType = 2;
    row.from = kAlice;
    row.to = kBob;
    row.s_basemsgid = static_cast<uint64_t>((localDay(year, month, localOnly) + 600) * 1000) << 20;
    row.s_msgid2 = 1;
    row.messageBody = "<msg><text c=\"local\"/></msg>";
    row.msgText = "local";
    std::vector<ZuBMDAOMessage> rows{row};
    ASSERT_TRUE(MessageDAO(*bob.porch).addMessages(rows).ok());

    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(bob.service);
    auto ask = [&](int64_t monthStamp, size_t updates) {
        auto answers = std::make_shared<Collected<CalendarAnswer>>();
        manager->getCalendarInfoForMgrView(
            {ZUBMChatType::Person, kAlice, static_cast<uint64_t>(monthStamp)},
            [answers](ZuIMSGetMsgCalendarForMsgMgrResult r, ErrorPtr e) {
                answers->add({r.days, e});
            });
        EXPECT_TRUE(answers->waitFor(updates));
        // Let a late extra update show up before counting.
        bob.service->serviceQueue()->sync([] {});
        return answers->values();
    };
    const auto thisMonth = ask(localDay(year, month, 1), 2);
    ASSERT_EQ(thisMonth.size(), 2u);
    EXPECT_EQ(thisMonth[0].first, (std::vector<int32_t>{localOnly}));
    EXPECT_EQ(thisMonth[1].first, (std::vector<int32_t>{localOnly, today.tm_mday}));
    EXPECT_FALSE(thisMonth[0].second);
    EXPECT_FALSE(thisMonth[1].second);
    // A month that neither holds is answered once, empty, after the server.
    const auto nextMonth = ask(localDay(year, month + 1, 1), 1);
    ASSERT_EQ(nextMonth.size(), 1u);
    EXPECT_TRUE(nextMonth[0].first.empty());
    EXPECT_FALSE(nextMonth[0].second);
    EXPECT_EQ(peer::peerRequestCount(peer_, "msg_calendar"), 2);
}

// At sign-in the server's recent chats bring their newest messages and unread counts; asking
// again stores nothing twice.
TEST_F(MessageHistoryTest, RecentChatsBringTheirLastMessagesAndUnreadCounts) {
    aliceSends({"one", "two", "three"});
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(bob.service);
    for (int round = 0; round < 2; ++round) {
        Collected<ErrorPtr> done;
        manager->getLastMesssageOfContacts(50, Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0]) << round;
        const auto stored = bob.storedWith(kAlice);
        ASSERT_EQ(stored.size(), 3u) << round;
        auto conversation =
            bob.conversations->conversationOf(ChatKey{ZUBMChatType::Person, kAlice});
        ASSERT_TRUE(conversation) << round;
        EXPECT_EQ(conversation->unReadCount(), 3) << round;
    }
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_last_messages"), 2);
}

// Lines the user read on another client come with the recent chats to a store that holds none:
// the list shows them and never counts them as unread on the way; the server's count (none) is
// the only one it shows.
TEST_F(MessageHistoryTest, RecentChatsReadElsewhereAreNeverCountedAsUnread) {
    aliceSends({"one", "two"});
    const auto sent = peer::storedPeerMessages(peer_);
    ASSERT_EQ(sent.size(), 2u);
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ZUIMSMsgReadAckObject ack;
    ack.type = ZuBMMessageService::ZUBMChatTypeToEChatType(ZUBMChatType::Person);
    ack.chat_id = kAlice;
    ack.sBasemsgid = sent.back().s_basemsgid;
    ack.sMsgid2 = ServerMessageId(sent.back().s_msgid2);
    Collected<ErrorPtr> read;
    bob.client->messageModule().messageMsgReadAckWithParam(
        {ack}, Completion<std::shared_ptr<ZUIMSResponseObject>>(
                   [&](std::shared_ptr<ZUIMSResponseObject>, ErrorPtr e) { read.add(e); }));
    ASSERT_TRUE(read.waitFor(1));
    ASSERT_EQ(peer::peerReadPosition(peer_, kBob, 1, kAlice), sent.back().s_msgid2);

    // The unread count of the chat at every change the list is told of.
    auto counts = std::make_shared<Collected<int64_t>>();
    std::weak_ptr<ConversationManager> weak = bob.conversations;
    const int64_t alice = kAlice;
    auto listener = bob.conversations->onRecentConversationChange()->addEventListener(
        Block_IEventListener::create([weak, counts, alice](const EventObject&, const std::any&) {
            auto conversations = weak.lock();
            auto chat = conversations ? conversations->conversationOf(
                                            ChatKey{ZUBMChatType::Person, alice})
                                      : nullptr;
            if (chat)
                counts->add(chat->unReadCount());
        }));
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(bob.service);
    Collected<ErrorPtr> done;
    manager->getLastMesssageOfContacts(50, Completion<void>([&](ErrorPtr e) { done.add(e); }));
    ASSERT_TRUE(done.waitFor(1));
    bob.conversations->onRecentConversationChange()->removeEventListener(listener);
    EXPECT_FALSE(done.values()[0]);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 2u);
    ASSERT_FALSE(counts->values().empty());
    for (const int64_t count : counts->values())
        EXPECT_EQ(count, 0) << "a read line was counted as unread on the way";
}

// Reading a service account's chat sends the "seen" event of its last message.
TEST_F(MessageHistoryTest, ReadingAServiceAccountSendsTheSeenEvent) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    // Service-account events travel on the public-account channel.
    Collected<ErrorPtr> opened;
    bob.client->connectWithPublicAccountWithCookie(
        "cookie", Completion<>([&](ErrorPtr e) { opened.add(e); }));
    ASSERT_TRUE(opened.waitFor(1));
    ASSERT_TRUE(bob.client->pubAccountConnected());
    auto account = std::make_shared<ZuBMBaseCharacter>();
    account->setUid(9001);
    account->setType(ZuBMCharacterType::PublicAccount);
    auto me = person(kBob);
    auto message = std::make_shared<ZuBMMessage>();
    message->setChatType(ZUBMChatType::PublicAccount);
    message->setAddresser(account);
    message->setAddressee(me);
    message->setOpposite(account);
    const uint64_t base = static_cast<uint64_t>(1'800'000'000'000) << 20;
    message->setS_basemsgid(base);
    message->setS_msgid2(5);
    message->setSendTime(Date{1'800'000'000.0});
    ASSERT_TRUE(message->setBodyText("<msg><text c=\"news\"/></msg>").ok());
    Collected<ErrorPtr> received;
    bob.service->receivedMessage(message, Completion<void>([&](ErrorPtr e) { received.add(e); }));
    ASSERT_TRUE(received.waitFor(1));
    auto conversation =
        bob.conversations->conversationOf(ChatKey{ZUBMChatType::PublicAccount, 9001});
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->unReadCount(), 1);

    Collected<ErrorPtr> read;
    bob.conversations->syncReadAckCharacter(account,
                                            Completion<void>([&](ErrorPtr e) { read.add(e); }));
    ASSERT_TRUE(read.waitFor(1));
    EXPECT_FALSE(read.values()[0]) << (read.values()[0] ? read.values()[0]->description : "");
    EXPECT_EQ(conversation->unReadCount(), 0);
    const auto sent = peer::protocolRequests(peer_, "event", "event_request");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("seen"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("pachat"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(std::to_string(kBob) + ",9001," + std::to_string(base)),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find("s_basemsgid:" + std::to_string(base)), std::string::npos) << sent[0];
    // The account's messages were not reported as read to the message server.
    EXPECT_EQ(peer::peerRequestCount(peer_, "msg_read_ack"), 0);
}

// History pages that the store cannot fill are fetched from the server first, on each side
// asked, and stored without counting as new messages.
TEST_F(MessageHistoryTest, HistoryPagesFetchWhatTheStoreLacks) {
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        texts.push_back("h" + std::to_string(i));
    }
    aliceSends(texts);
    const auto held = peer::storedPeerMessages(peer_);
    ASSERT_EQ(held.size(), 20u);
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(bob.service);
    auto pageOf = [&](int32_t direction, int64_t count) {
        Collected<ZuIMSGetMsgForMsgMgrResult> answers;
        manager->getMsgForMgrView(
            {ZUBMChatType::Person, kAlice, static_cast<uint64_t>(held[14].s_basemsgid), count,
             direction},
            Completion<ZuIMSGetMsgForMsgMgrResult>([&](ZuIMSGetMsgForMsgMgrResult r, ErrorPtr e) {
                EXPECT_FALSE(e);
                answers.add(std::move(r));
            }));
        EXPECT_TRUE(answers.waitFor(1));
        std::vector<std::string> texts;
        const auto result = answers.values().at(0);
        for (const auto& m : result.msgArray) {
            texts.push_back(static_cast<const ZuBMMessageContentText&>(*m->contents().at(0)).text);
        }
        return std::make_tuple(texts, result.hasForwardMsg, result.hasBackwardMsg);
    };
    EXPECT_EQ(
        pageOf(0, 5),
        std::make_tuple(std::vector<std::string>{"h9", "h10", "h11", "h12", "h13"}, true, false));
    EXPECT_EQ(pageOf(1, 3),
              std::make_tuple(std::vector<std::string>{"h15", "h16", "h17"}, true, true));
    EXPECT_EQ(peer::peerRequestCount(peer_, "batch_get_diff_msgs"), 2);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 10u + 5u);  // h4..h13, then h15..h19
    EXPECT_EQ(bob.listener->received.size(), 0u);
    EXPECT_FALSE(bob.conversations->conversationOf(ChatKey{ZUBMChatType::Person, kAlice}));
}

}  // namespace
}  // namespace quenda::test
