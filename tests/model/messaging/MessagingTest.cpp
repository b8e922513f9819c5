#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/engine/session/ZuCoreSession.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/schema/krim.pb.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/messaging/ZuBMMsgOfflineManager.h"
#include "model/messaging/ZuBMMsgSendManager.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/store/SqliteDatabase.h"
#include "peer/ProtocolAnswers.h"
#include "peer/SocialAnswers.h"
#include "tests/model/messaging/MessagingTestSupport.h"

namespace quenda::test {
namespace {

// Holds a queue from the moment it is made until letThrough() (or its end): what the queue
// would run meanwhile waits behind it.
class QueueGate {
  public:
    explicit QueueGate(DispatchQueue& queue) {
        queue.async([waiting = opened_.get_future().share()] { waiting.wait(); });
    }
    ~QueueGate() { letThrough(); }
    void letThrough() {
        if (!std::exchange(open_, true))
            opened_.set_value();
    }

  private:
    std::promise<void> opened_;
    bool open_ = false;
};

// The sender's rows of its texts, in order: each sent, with the server's ids it was answered.
void expectSentWith(const std::vector<ZuBMDAOMessage>& rows,
                    const std::vector<uint64_t>& serverIds) {
    ASSERT_EQ(rows.size(), serverIds.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].status, ZuBMMessageStatus::Sent);
        EXPECT_EQ(rows[i].s_basemsgid, serverIds[i]);
    }
}

class MessagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Users of their own per test: the stores of one test process share its home.
        const int64_t base = 1000 + 100 * counter_;
        kAlice = base + 1;
        kBob = base + 2;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ =
            std::filesystem::temp_directory_path() /
            ("peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    static inline int counter_ = 0;
};

// A's text goes waiting, in flight, sent, with the server's ids; B, signed in later, takes the
// three texts from the offline store once each, in order, and its list shows the chat first
// with the unread count; B's read report reaches the server with the newest ids.
TEST_F(MessagingTest, TextsReachAnOfflineUserOnceInOrderAndTheReadReportFollows) {
    std::vector<uint64_t> serverIds;
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        auto delegate = std::make_shared<RecordingDelegate>();
        auto chat = alice.openChat(kBob, delegate);
        auto sent = std::make_shared<Collected<SentPart>>();
        for (const char* text : {"one", "two", "three"}) {
            sendText(*chat, text, sent);
        }
        ASSERT_TRUE(sent->waitFor(3));
        for (const auto& [part, error] : sent->values()) {
            EXPECT_FALSE(error);
            EXPECT_EQ(part->status(), ZuBMMessageStatus::Sent);
            serverIds.push_back(part->s_basemsgid());
        }
        const auto held = peer::storedPeerMessages(peer_);
        ASSERT_EQ(held.size(), 3u);
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(static_cast<uint64_t>(held[i].s_basemsgid), serverIds[i]);
            EXPECT_EQ(held[i].from, kAlice);
            EXPECT_EQ(held[i].to, kBob);
        }
        // Each part went 1, -1, 2 as the chat window saw it.
        const uint64_t first = sent->values()[0].part->c_basemsgid();
        std::vector<int32_t> firstStatuses;
        for (const auto& [id, status] : delegate->statuses.values()) {
            if (id == first) {
                firstStatuses.push_back(status);
            }
        }
        EXPECT_EQ(firstStatuses, (std::vector<int32_t>{1, -1, 2}));
        // Only the accepting change carries the server ids, and they are the adopted ones.
        std::map<uint64_t, uint64_t> told;
        for (const auto& [client, server] : delegate->serverIds.values()) {
            EXPECT_TRUE(told.emplace(client, server).second) << "told twice: " << client;
        }
        ASSERT_EQ(told.size(), 3u);
        for (const auto& [part, error] : sent->values()) {
            EXPECT_EQ(told[part->c_basemsgid()], part->s_basemsgid());
        }
        // The sender's store keeps the adopted ids and the final status.
        ASSERT_NO_FATAL_FAILURE(expectSentWith(alice.storedWith(kBob), serverIds));
    }
    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        const auto rows = bob.storedWith(kAlice);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].msgText, "one");
        EXPECT_EQ(rows[2].msgText, "three");
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].s_basemsgid, serverIds[i]);
        }
        EXPECT_EQ(bob.listener->received.size(), 3u);
        const auto list = bob.conversations->getRecentConversation(10);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0]->characterId(), kAlice);
        EXPECT_EQ(list[0]->unReadCount(), 3);

        // A second fetch brings nothing new.
        ASSERT_FALSE(bob.loginReady());
        EXPECT_EQ(bob.storedWith(kAlice).size(), 3u);
        EXPECT_EQ(bob.listener->received.size(), 3u);

        Collected<ErrorPtr> read;
        bob.conversations->syncReadAckCharacter(person(kAlice),
                                                Completion<void>([&](ErrorPtr e) { read.add(e); }));
        ASSERT_TRUE(read.waitFor(1));
        EXPECT_FALSE(read.values()[0]);
        EXPECT_EQ(list[0]->unReadCount(), 0);
        EXPECT_EQ(peer::peerReadPosition(peer_, kBob, 1, kAlice),
                  static_cast<int64_t>(rows[2].s_msgid2));
    }
    // The store outlives the session: B signs in again and finds its three messages, no more.
    SignedInUser bobAgain(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bobAgain.ok());
    ASSERT_FALSE(bobAgain.loginReady());
    EXPECT_EQ(bobAgain.storedWith(kAlice).size(), 3u);
    EXPECT_EQ(bobAgain.listener->received.size(), 0u);
    const auto list = bobAgain.conversations->getRecentConversation(10);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]->unReadCount(), 0);
}

// A recall is marked in the sender's store at once and reaches the receiver, who was offline,
// through the operation list.
TEST_F(MessagingTest, ARecallMarksBothStores) {
    ZuBMDAOMessage recalled;
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        auto delegate = std::make_shared<RecordingDelegate>();
        auto chat = alice.openChat(kBob, delegate);
        auto sent = std::make_shared<Collected<SentPart>>();
        sendText(*chat, "oops", sent);
        ASSERT_TRUE(sent->waitFor(1));
        ASSERT_FALSE(sent->values()[0].error);
        const auto part = sent->values()[0].part;
        Collected<ErrorPtr> done;
        alice.service->recallMessage(
            ChatKey{ZUBMChatType::Person, kBob}, MessageId(part->s_basemsgid()),
            ServerMessageId(part->s_msgid2()), Completion<void>([&](ErrorPtr e) { done.add(e); }));
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.values()[0]);
        const auto rows = alice.storedWith(kBob);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].reserveInt64, 1);
        recalled = rows[0];
        // The open chat hears the recall as a typed change of that message, with its new body.
        ASSERT_TRUE(delegate->noticed.waitFor(1));
        const auto [base, change] = delegate->noticed.values()[0];
        EXPECT_EQ(base, part->s_basemsgid());
        EXPECT_TRUE(change.has(MessageChange::Recalled));
        EXPECT_TRUE(change.recalled);
        ASSERT_TRUE(change.has(MessageChange::Content));
        EXPECT_EQ(change.body, std::string(MessageDAO::kRecallBody));
        // Someone else's message cannot be recalled.
        Collected<ErrorPtr> refused;
        alice.service->recallMessage(ChatKey{ZUBMChatType::Person, kBob}, MessageId(7),
                                     ServerMessageId(999),
                                     Completion<void>([&](ErrorPtr e) { refused.add(e); }));
        ASSERT_TRUE(refused.waitFor(1));
        ASSERT_TRUE(refused.values()[0]);
        EXPECT_EQ(refused.values()[0]->code, 403);
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(bob.listener->recalls.waitFor(1));
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s_basemsgid, recalled.s_basemsgid);
    EXPECT_EQ(rows[0].reserveInt64, 1);
    EXPECT_EQ(rows[0].messageBody, std::string(MessageDAO::kRecallBody));
}

// A group message reaches the other members live, never its sender.
TEST_F(MessagingTest, AGroupMessageReachesTheOtherMembers) {
    constexpr int64_t kGroup = 310001;
    peer_.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[kGroup] =
            peer::SocialGroup{.name = "fan-out", .owner = kAlice, .members = {kAlice, kBob}};
        return 0;
    });
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ASSERT_FALSE(bob.loginReady());
    // Bob's own line is not sent back to him; Alice's comes, on the same connection after it.
    const std::string own = "<msg><text>mine</text></msg>";
    const std::string theirs = "<msg><text>to everyone</text></msg>";
    peer::injectPeerMessage(peer_, kBob, kGroup, own, 2);
    const auto sent = peer::injectPeerMessage(peer_, kAlice, kGroup, theirs, 2);
    ASSERT_TRUE(bob.listener->received.waitFor(1));
    ASSERT_EQ(bob.listener->received.size(), 1u);
    const auto received = bob.listener->received.values()[0].first;
    EXPECT_EQ(received->chatType(), ZUBMChatType::Group);
    EXPECT_EQ(received->s_basemsgid(), static_cast<uint64_t>(sent.s_basemsgid));
    ASSERT_TRUE(received->addresser() && received->opposite());
    EXPECT_EQ(received->addresser()->uid(), kAlice);
    EXPECT_EQ(received->opposite()->uid(), kGroup);
}

// The user's other client read the chat: the open chat hears which message was read, once.
TEST_F(MessagingTest, ReadingOnAnotherClientReachesTheOpenChat) {
    SignedInUser alice(peer_, "alice", clientTimer_);
    ASSERT_TRUE(alice.ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = alice.openChat(kBob, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();
    sendText(*chat, "read me elsewhere", sent);
    ASSERT_TRUE(sent->waitFor(1));
    ASSERT_FALSE(sent->values()[0].error);
    const auto part = sent->values()[0].part;
    const std::string ack = "<msg_read_ack><ack type=\"1\" chat_id=\"" + std::to_string(kBob) +
                            "\" s_msgid2=\"" + std::to_string(part->s_msgid2()) +
                            "\" s_basemsgid=\"" + std::to_string(part->s_basemsgid()) +
                            "\" from=\"" + std::to_string(kAlice) + "\" to=\"" +
                            std::to_string(kBob) + "\"/></msg_read_ack>";
    ASSERT_TRUE(peer::pushNotice(
        peer_, peer::noticeText(peer_, "msg", {{"method", "msg_read_ack_notify"}}, ack)));
    ASSERT_TRUE(alice.listener->readAcks.waitFor(1));
    ASSERT_TRUE(delegate->noticed.waitFor(1));
    const auto [base, change] = delegate->noticed.values()[0];
    EXPECT_EQ(base, part->s_basemsgid());
    EXPECT_TRUE(change.has(MessageChange::Read));
    EXPECT_TRUE(change.read);
    EXPECT_FALSE(change.has(MessageChange::Recalled));
}

// A message of the open chat that the offline fetch stores tells the chat list only; its live
// notice, which comes after (the server pushed it while the client signed in and fetched),
// finds it stored and tells the open chat, once.
TEST_F(MessagingTest, ALiveNoticeOfAMessageTheOfflineFetchStoredFirstReachesTheOpenChat) {
    const auto m = peer::injectPeerMessage(peer_, kAlice, kBob,
                                           "<msg><text c=\"while signing in\"/></msg>");
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = bob.openChat(kAlice, delegate);
    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(bob.listener->received.waitFor(1));
    EXPECT_EQ(bob.listener->received.values()[0].second, ZuBMMessageService::kSourceOffline);
    EXPECT_EQ(delegate->newMessages.size(), 0u);
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(peer::sendToPeerUser(peer_, kBob, peer::peerNotifyPacket(peer_, m)));
    }
    ASSERT_TRUE(delegate->newMessages.waitFor(1));
    EXPECT_EQ(delegate->newMessages.values()[0]->s_msgid2(), static_cast<uint64_t>(m.s_msgid2));
    // A message sent after both copies: once it is told, both copies were read.
    const auto after = peer::injectPeerMessage(peer_, kAlice, kBob,
                                               "<msg><text c=\"signed in\"/></msg>");
    ASSERT_TRUE(delegate->newMessages.waitFor(2));
    ASSERT_EQ(delegate->newMessages.size(), 2u);
    EXPECT_EQ(delegate->newMessages.values()[1]->s_msgid2(), static_cast<uint64_t>(after.s_msgid2));
    // The chat list heard of each message once.
    ASSERT_TRUE(bob.listener->received.waitFor(2));
    EXPECT_EQ(bob.listener->received.size(), 2u);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 2u);
}

// A message the server never acknowledges goes again at each reply time-out; once it has
// waited 600 s it is not failed (it went out: the server may hold it) but steps aside, in
// flight, so that the messages behind it go. A message that waited 600 s in its queue without
// going out fails. The next connection sends the one aside again, and the server's answer
// decides it.
TEST_F(MessagingTest, AStaleMessageFailsAnUnansweredOneStaysInFlightAndTheNextOneGoes) {
    peer::setMessageServerSettings(peer_, {.answerMessages = false});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    auto clock = std::make_shared<std::atomic<double>>(1'800'000'000.0);
    SignedInUser alice(peer_, "alice", clientTimer_,
                       {.timer = loopTimer, .now = [clock] { return clock->load(); }});
    ASSERT_TRUE(alice.ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = alice.openChat(kBob, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();

    auto requests = [&] { return peer::peerRequestCount(peer_, "msg_request"); };
    // One turn of the send loop, once the loop waits for it.
    auto turn = [&] {
        ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
        loopTimer->advance(ZuBMMsgSendManager::kTick);
    };
    // The rows of the chat by text: status.
    auto rows = [&] {
        std::map<std::string, int32_t> out;
        for (const auto& row : alice.storedWith(kBob)) {
            out.emplace(row.msgText.value_or(""), row.status);
        }
        return out;
    };
    sendText(*chat, "unanswered", sent);
    turn();
    ASSERT_TRUE(peer_.waitFor([&] { return requests() == 1; }, 10s));
    // No answer within the reply time-out: it goes again, still in flight.
    clientTimer_->advance(45s);
    turn();
    ASSERT_TRUE(peer_.waitFor([&] { return requests() == 2; }, 10s));
    EXPECT_EQ(sent->size(), 0u);
    sendText(*chat, "stale", sent);
    // The second waits behind the first; 600 s later it is given up without being sent.
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
    clock->store(clock->load() + ZuBMMsgSendManager::kMaxWaitSeconds);
    turn();
    ASSERT_TRUE(sent->waitFor(1));
    EXPECT_EQ(sent->values()[0].part->getDAOMessage().msgText, "stale");
    ASSERT_TRUE(sent->values()[0].error);
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Failed);
    // The first, unanswered again, has waited its 600 s too: it steps aside, in flight, and is
    // neither failed nor sent again on this connection.
    clientTimer_->advance(45s);
    turn();
    alice.service->serviceQueue()->sync([] {});
    EXPECT_EQ(sent->size(), 1u);
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(rows(), (std::map<std::string, int32_t>{{"unanswered", -1}, {"stale", 3}}));

    // The next message goes all the same.
    peer::setMessageServerSettings(peer_, {});
    sendText(*chat, "answered", sent);
    turn();
    ASSERT_TRUE(sent->waitFor(2));
    EXPECT_EQ(sent->values()[1].part->getDAOMessage().msgText, "answered");
    EXPECT_FALSE(sent->values()[1].error);
    EXPECT_EQ(sent->values()[1].part->status(), ZuBMMessageStatus::Sent);
    EXPECT_EQ(rows(), (std::map<std::string, int32_t>{
                          {"unanswered", -1}, {"stale", 3}, {"answered", 2}}));

    // What a reconnect runs: the one aside goes again, now answered.
    ASSERT_FALSE(alice.loginReady());
    turn();
    ASSERT_TRUE(sent->waitFor(3));
    EXPECT_EQ(sent->values()[2].part->getDAOMessage().msgText, "unanswered");
    EXPECT_FALSE(sent->values()[2].error);
    EXPECT_EQ(requests(), 4);
    std::vector<int32_t> seen;
    for (const auto& [id, status] : delegate->statuses.values()) {
        if (id == sent->values()[2].part->c_basemsgid()) {
            seen.push_back(status);
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, -1, 2}));
    EXPECT_EQ(rows(), (std::map<std::string, int32_t>{
                          {"unanswered", 2}, {"stale", 3}, {"answered", 2}}));
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 0u);
}

// A text whose answer comes after the reply time-out, on a connection that stays up, is no
// failure: it goes again at once with the same client ids, the server answers the resend with
// the ids it gave first, and the late answer to the first request changes nothing. The receiver
// takes it once.
TEST_F(MessagingTest, ATextWhoseAnswerComesLateIsSentOnceAndNeverFails) {
    Collected<std::function<void()>> late;
    peer::holdNextMessageAnswer(peer_, [&late](std::function<void()> send) {
        late.add(std::move(send));
    });
    std::vector<uint64_t> serverIds;
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        auto delegate = std::make_shared<RecordingDelegate>();
        auto chat = alice.openChat(kBob, delegate);
        auto sent = std::make_shared<Collected<SentPart>>();
        sendText(*chat, "late", sent);
        // Stored and routed; its answer held.
        ASSERT_TRUE(late.waitFor(1));
        clientTimer_->advance(45s);
        ASSERT_TRUE(sent->waitFor(1));
        EXPECT_FALSE(sent->values()[0].error);
        EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
        EXPECT_EQ(peer::peerRequestCount(peer_, "msg_request"), 2);
        auto held = peer::storedPeerMessages(peer_);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(sent->values()[0].part->s_basemsgid(),
                  static_cast<uint64_t>(held[0].s_basemsgid));

        // The late answer comes, then the answer to a text sent behind it on the same link.
        late.values()[0]();
        sendText(*chat, "behind", sent);
        ASSERT_TRUE(sent->waitFor(2));
        EXPECT_FALSE(sent->values()[1].error);
        for (const auto& [part, error] : sent->values()) {
            serverIds.push_back(part->s_basemsgid());
        }
        held = peer::storedPeerMessages(peer_);
        ASSERT_EQ(held.size(), 2u);
        // The window saw 1, -1, 2 of each; the store agrees.
        std::map<uint64_t, std::vector<int32_t>> statuses;
        for (const auto& [id, status] : delegate->statuses.values()) {
            statuses[id].push_back(status);
        }
        ASSERT_EQ(statuses.size(), 2u);
        for (const auto& [id, seen] : statuses) {
            EXPECT_EQ(seen, (std::vector<int32_t>{1, -1, 2})) << id;
        }
        ASSERT_NO_FATAL_FAILURE(expectSentWith(alice.storedWith(kBob), serverIds));
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ASSERT_FALSE(bob.loginReady());
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].msgText, "late");
    EXPECT_EQ(rows[0].s_basemsgid, serverIds[0]);
    EXPECT_EQ(rows[1].msgText, "behind");
}

// A message sent while the connection is down stays queued, waiting (status 1), and goes once
// the client is signed in again; the sign-in's resend of stored waiting messages does not queue
// it a second time. One that cannot go within 600 s fails then, not before.
TEST_F(MessagingTest, AMessageSentDuringAnOutageWaitsForTheNextSignIn) {
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    auto clock = std::make_shared<std::atomic<double>>(1'800'000'000.0);
    SignedInUser alice(peer_, "alice", clientTimer_,
                       {.timer = loopTimer, .now = [clock] { return clock->load(); }});
    ASSERT_TRUE(alice.ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = alice.openChat(kBob, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();
    auto turns = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
            loopTimer->advance(ZuBMMsgSendManager::kTick);
        }
    };
    const uint16_t port = peer_.port();
    peer_.stop();
    ASSERT_TRUE(peer_.waitFor([&] { return !alice.client->serverConnected(); }, 10s));

    sendText(*chat, "during the outage", sent);
    turns(5);
    clock->store(clock->load() + ZuBMMsgSendManager::kMaxWaitSeconds - 1);
    turns(2);
    EXPECT_EQ(sent->size(), 0u);
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 1u);
    ASSERT_EQ(alice.storedWith(kBob).size(), 1u);
    EXPECT_EQ(alice.storedWith(kBob)[0].status, ZuBMMessageStatus::Waiting);

    ASSERT_TRUE(peer_.start(port));
    ASSERT_TRUE(peer_.waitFor([&] { return alice.client->serverConnected(); }, 30s));
    // What a reconnect runs: the stored waiting message is held by the send manager already.
    ASSERT_FALSE(alice.loginReady());
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 1u);
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            if (sent->size() > 0) {
                return true;
            }
            if (loopTimer->scheduled() > 0) {
                loopTimer->advance(ZuBMMsgSendManager::kTick);
            }
            return false;
        },
        20s));
    ASSERT_FALSE(sent->values()[0].error);
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 0u);
    const auto held = peer::storedPeerMessages(peer_);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].body.find("during the outage"), std::string::npos);
    EXPECT_EQ(peer::peerRequestCount(peer_, "msg_request"), 1);
    // The user saw 1, -1, 2.
    std::vector<int32_t> statuses;
    for (const auto& [id, status] : delegate->statuses.values()) {
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, -1, 2}));

    // A second outage that lasts: the message fails once it waited 600 s.
    peer_.stop();
    ASSERT_TRUE(peer_.waitFor([&] { return !alice.client->serverConnected(); }, 10s));
    sendText(*chat, "never", sent);
    turns(2);
    EXPECT_EQ(sent->size(), 1u);
    clock->store(clock->load() + ZuBMMsgSendManager::kMaxWaitSeconds);
    turns(1);
    ASSERT_TRUE(sent->waitFor(2));
    ASSERT_TRUE(sent->values()[1].error);
    EXPECT_EQ(sent->values()[1].part->status(), ZuBMMessageStatus::Failed);
    std::map<std::string, int32_t> rows;
    for (const auto& row : alice.storedWith(kBob)) {
        rows.emplace(row.msgText.value_or(""), row.status);
    }
    EXPECT_EQ(rows, (std::map<std::string, int32_t>{{"during the outage", 2}, {"never", 3}}));
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 0u);
}

// The engine refuses a message for want of a connection before the client has heard that the
// connection went (the moment of a server kill; a failure forced in the engine makes that moment
// while the client still takes itself for connected): the message stays queued and goes on a
// later turn, as one sent during an outage, and is never reported failed.
TEST_F(MessagingTest, AMessageRefusedAsTheConnectionGoesStaysQueued) {
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser alice(peer_, "alice", clientTimer_, {.timer = loopTimer});
    ASSERT_TRUE(alice.ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = alice.openChat(kBob, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();

    alice.client->engineSession()->forcesendfail();
    sendText(*chat, "refused once", sent);
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            if (sent->size() > 0) {
                return true;
            }
            if (loopTimer->scheduled() > 0) {
                loopTimer->advance(ZuBMMsgSendManager::kTick);
            }
            return false;
        },
        20s));
    EXPECT_FALSE(sent->values()[0].error) << sent->values()[0].error->description;
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 0u);
    EXPECT_EQ(peer::peerRequestCount(peer_, "msg_request"), 1);
    ASSERT_EQ(alice.storedWith(kBob).size(), 1u);
    EXPECT_EQ(alice.storedWith(kBob)[0].status, ZuBMMessageStatus::Sent);
    // The user saw 1, -1, 2: the refusal changed nothing they see.
    std::vector<int32_t> statuses;
    for (const auto& [id, status] : delegate->statuses.values()) {
        statuses.push_back(status);
    }
    EXPECT_EQ(statuses, (std::vector<int32_t>{1, -1, 2}));
}

// The offline pages belong to one sign-in: a page that answers after the user signed out and in
// again is kept, but asks for no page of its own; one chain of pages runs, and every message
// arrives once.
TEST_F(MessagingTest, AQuickSignOutAndSignInRunsOneOfflineChain) {
    for (int i = 0; i < 3; ++i) {
        peer::injectPeerMessage(peer_, kAlice, kBob,
                                "<msg><text c=\"p" + std::to_string(i) + "\"/></msg>");
    }
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 1});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", clientTimer_, {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    // The peer takes the first request only after the sign-out and the next sign-in asked.
    auto gate = std::make_shared<std::promise<void>>();
    auto held = gate->get_future().share();
    peer_.post([held] { held.wait(); });
    Collected<ErrorPtr> first, second;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { first.add(e); }));
    bob.service->logout();
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { second.add(e); }));
    gate->set_value();
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_TRUE(first.values()[0]);
    // Both answers are the first page (the server forgets it only once a request starts past
    // it), stored once; only the running chain waits for its next page.
    ASSERT_TRUE(peer_.waitFor(
        [&] { return peer::peerRequestCount(peer_, "get_offline_msg") == 2; }, 10s));
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(loopTimer->scheduled(), 1u);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 1u);
    loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() == 1; }, 10s));
    EXPECT_EQ(second.size(), 0u);
    loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_FALSE(second.values()[0]);
    // The two chains' first pages, the two after it and the request past the last.
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_offline_msg"), 5);
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> texts;
    for (const auto& row : rows) {
        texts.insert(row.msgText.value_or(""));
    }
    EXPECT_EQ(texts, (std::set<std::string>{"p0", "p1", "p2"}));
    EXPECT_EQ(second.size(), 1u);
}

// The next offline page is asked for as soon as the page before it is in the store, while that
// page is still being told to the listeners; the fetch ends only once its last page was told.
TEST_F(MessagingTest, TheNextOfflinePageIsAskedOnceAPageIsStoredAndTheFetchEndsWhenAllAreTold) {
    for (int i = 0; i < 2; ++i) {
        peer::injectPeerMessage(peer_, kAlice, kBob,
                                "<msg><text c=\"q" + std::to_string(i) + "\"/></msg>");
    }
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 1});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", clientTimer_, {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    // Holds the service queue while it hears the first message, until the test lets it go.
    struct HoldingListener : IMessageListener {
        void onMessageReceived(const ZuBMMessagePtr&, const std::string&) override {
            heard.add(1);
            if (heard.size() == 1) {
                gate.wait();
            }
        }
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        Collected<int> heard;
    };
    auto holding = std::make_shared<HoldingListener>();
    struct LetGo {
        HoldingListener& listener;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true)) {
                listener.release.set_value();
            }
        }
        ~LetGo() { (*this)(); }
    } letGo{*holding};
    bob.service->addMessageListener(holding);
    Collected<size_t> toldWhenFetched;
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) {
        toldWhenFetched.add(bob.listener->received.size());
        fetched.add(e);
    }));
    ASSERT_TRUE(holding->heard.waitFor(1));
    // The first page is stored and still being told: the second is already on its way.
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() == 1; }, 10s));
    EXPECT_EQ(bob.storedWith(kAlice).size(), 1u);
    loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    ASSERT_TRUE(
        peer_.waitFor([&] { return peer::peerRequestCount(peer_, "get_offline_msg") == 2; }, 10s));
    EXPECT_EQ(fetched.size(), 0u);
    letGo();
    ASSERT_TRUE(fetched.waitFor(1));
    EXPECT_FALSE(fetched.values()[0]);
    EXPECT_EQ(toldWhenFetched.values()[0], 2u);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 2u);
    EXPECT_EQ(holding->heard.size(), 2u);
}

// A page size set on the server between two offline pages is the next page's size, though the
// server had that page ready in the old size.
TEST_F(MessagingTest, AnOfflinePageTakesThePageSizeSetAfterThePageBeforeIt) {
    for (int i = 0; i < 4; ++i) {
        peer::injectPeerMessage(peer_, kAlice, kBob,
                                "<msg><text c=\"r" + std::to_string(i) + "\"/></msg>");
    }
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 1});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", clientTimer_, {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() == 1; }, 10s));
    ASSERT_EQ(bob.storedWith(kAlice).size(), 1u);
    // What the peer does after serving the first page is done once this runs: its thread runs
    // what was handed to it in order.
    auto idle = std::make_shared<std::promise<void>>();
    auto drained = idle->get_future();
    peer_.post([idle] { idle->set_value(); });
    ASSERT_EQ(drained.wait_for(10s), std::future_status::ready);
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 2});
    loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() == 1; }, 10s));
    EXPECT_EQ(bob.storedWith(kAlice).size(), 3u);
    EXPECT_EQ(fetched.size(), 0u);
    loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    ASSERT_TRUE(fetched.waitFor(1));
    EXPECT_FALSE(fetched.values()[0]);
    // Three pages and the request past the last.
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_offline_msg"), 4);
    std::set<std::string> texts;
    for (const auto& row : bob.storedWith(kAlice)) {
        texts.insert(row.msgText.value_or(""));
    }
    EXPECT_EQ(texts, (std::set<std::string>{"r0", "r1", "r2", "r3"}));
}

// Offline pages of the full size, each but the first made and deflated by the server while the
// page before it is stored, reach the store whole and in order.
TEST_F(MessagingTest, FullOfflinePagesMadeAheadArriveWhole) {
    constexpr int kWaiting = 450;
    for (int i = 0; i < kWaiting; ++i) {
        peer::injectPeerMessage(peer_, kAlice, kBob,
                                "<msg><text c=\"page text " + std::to_string(i) + "\"/></msg>");
    }
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", clientTimer_, {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    // Each page after a pause: the pause is let through as soon as it is taken.
    while (fetched.size() == 0) {
        ASSERT_TRUE(
            peer_.waitFor([&] { return fetched.size() > 0 || loopTimer->scheduled() > 0; }, 10s));
        loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
    }
    EXPECT_FALSE(fetched.values()[0]);
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_offline_msg"), 4);
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
    auto rows = MessageDAO(*bob.porch)
                    .getLocalMessageList(ZUBMChatType::Person, kAlice, 0, kWaiting + 1, true);
    ASSERT_TRUE(rows.ok() && *rows);
    ASSERT_EQ((*rows)->size(), static_cast<size_t>(kWaiting));
    std::set<std::string> texts;
    for (const auto& row : **rows) {
        texts.insert(row.msgText.value_or(""));
    }
    ASSERT_EQ(texts.size(), static_cast<size_t>(kWaiting));
    for (int i = 0; i < kWaiting; ++i) {
        EXPECT_TRUE(texts.count("page text " + std::to_string(i))) << i;
    }
}

// The server forgets an offline page only once the client shows it holds it: a page asked for
// again from the same start comes again whole (its answer may never have reached the client, or
// the client could not store it), the request past it forgets it, and after the last page the
// request from where it ended is answered empty and leaves nothing waiting. The page the server
// made ahead while the client stored the one before it is still the right one.
TEST_F(MessagingTest, AnOfflinePageIsServedAgainUntilTheClientAsksPastIt) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(peer::injectPeerMessage(peer_, kAlice, kBob,
                                              "<msg><text c=\"s" + std::to_string(i) + "\"/></msg>")
                          .s_msgid2);
    }
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 2});
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    struct Page {
        int code = 0;
        int64_t lastId = 0;
        std::vector<int64_t> ids;
    };
    auto ask = [&](int64_t startId) {
        ZuIMSGetOfflineMsgRequestObject request;
        request.startID = startId;
        Collected<std::shared_ptr<ZuIMSGetOfflineMsgResult>> answered;
        bob.client->qureyModule().queryGetOfflienMsgWithParam(
            request, Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
                         [&](std::shared_ptr<ZuIMSGetOfflineMsgResult> reply, ErrorPtr) {
                             answered.add(reply);
                         }));
        Page page;
        if (!answered.waitFor(1) || !answered.values()[0]) {
            return page;
        }
        const auto& reply = *answered.values()[0];
        page.code = reply.ackCode;
        page.lastId = reply.lastID;
        std::vector<ZuIMSOfflineMsgInfo> records;
        ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(reply.messageData, records);
        for (const auto& record : records) {
            page.ids.push_back(
                std::atoll(record.imPacket->getHeader("s_msgid2").value_or("0").c_str()));
        }
        return page;
    };
    const Page first = ask(0);
    EXPECT_EQ(first.code, 210);
    EXPECT_EQ(first.ids, (std::vector<int64_t>{ids[0], ids[1]}));
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 3);
    const Page again = ask(0);
    EXPECT_EQ(again.code, 210);
    EXPECT_EQ(again.ids, first.ids);
    EXPECT_EQ(again.lastId, first.lastId);
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 3);
    const Page last = ask(first.lastId);
    EXPECT_EQ(last.code, 200);
    EXPECT_EQ(last.ids, (std::vector<int64_t>{ids[2]}));
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 1);
    const Page lastAgain = ask(first.lastId);
    EXPECT_EQ(lastAgain.ids, last.ids);
    const Page confirmed = ask(last.lastId);
    EXPECT_EQ(confirmed.code, 200);
    EXPECT_TRUE(confirmed.ids.empty());
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
}

// A restarted program whose clock gives the same times as the last run (the server's login
// answer is where its time starts) still takes client ids above every one it used: no new
// message is taken by the server for an earlier one, and no stored row is taken over by a new
// message (a sent one keeps its text; one left in flight without an answer goes again at the
// next sign-in and the server takes it as a new one).
TEST_F(MessagingTest, ARestartedProgramNeverReusesItsClientIds) {
    auto script = chatAccounts(kAlice, kBob);
    script.serverTime = "1700000000";
    peer_.setLoginScript(script);
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    // Each text's answer, in the order they came.
    Collected<SentPart> answers;
    auto run = [&](const std::vector<std::pair<std::string, bool>>& texts) {
        auto clock = std::make_shared<std::atomic<double>>(1'700'000'000.0);
        UserOptions options;
        options.timer = loopTimer;
        options.now = [clock] { return clock->load(); };
        options.monotonicMillis = [] { return int64_t{5000}; };
        options.lastReturnedMillis = std::make_shared<std::atomic<int64_t>>(0);
        SignedInUser alice(peer_, "alice", clientTimer_, options);
        ASSERT_TRUE(alice.ok());
        auto chat = alice.openChat(kBob, std::make_shared<RecordingDelegate>());
        for (const auto& [text, answered] : texts) {
            peer::setMessageServerSettings(peer_, {.answerMessages = answered});
            auto sent = std::make_shared<Collected<SentPart>>();
            const int payloadsBefore = peer_.payloadCount();
            chat->sendMessage(textContents(text),
                              [sent, &answers](ZuBMMessagePtr part, MessageId, ErrorPtr error) {
                                  answers.add({part, error});
                                  sent->add({std::move(part), std::move(error)});
                              });
            ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
            loopTimer->advance(ZuBMMsgSendManager::kTick);
            if (!answered) {
                ASSERT_TRUE(peer_.waitFor(
                    [&] { return alice.client->pendingRequestCount() > 0; }, 10s));
                // The peer has read it (and so left it unanswered) before the answers come back
                // on: otherwise a late read would store it.
                ASSERT_TRUE(peer_.waitFor(
                    [&] {
                        return peer_.payloadCount() > payloadsBefore;
                    },
                    10s));
                // Unanswered once it has waited 600 s, it steps aside, in flight, unanswered.
                clientTimer_->advance(45s);
                ASSERT_TRUE(peer_.waitFor([&] { return loopTimer->scheduled() > 0; }, 10s));
                clock->store(clock->load() + ZuBMMsgSendManager::kMaxWaitSeconds);
                loopTimer->advance(ZuBMMsgSendManager::kTick);
                alice.service->serviceQueue()->sync([] {});
                EXPECT_EQ(sent->size(), 0u) << text;
                continue;
            }
            ASSERT_TRUE(sent->waitFor(1));
            EXPECT_FALSE(sent->values()[0].error) << text;
        }
        peer::setMessageServerSettings(peer_, {});
    };
    run({{"one", true}, {"two", false}});
    // Signed out with no answer: undecided, not failed.
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_TRUE(ZuBMMsgSendManager::isUndecided(answers.values()[1].error));
    run({{"three", true}, {"four", true}});

    std::vector<std::string> atPeer;
    for (const auto& m : peer::storedPeerMessages(peer_)) {
        atPeer.push_back(m.body);
    }
    ASSERT_EQ(atPeer.size(), 3u);
    EXPECT_NE(atPeer[0].find("one"), std::string::npos);
    EXPECT_NE(atPeer[1].find("three"), std::string::npos);
    EXPECT_NE(atPeer[2].find("four"), std::string::npos);

    // The next sign-in sends the one left in flight: the server takes it as a new message.
    SignedInUser alice(peer_, "alice", clientTimer_);
    ASSERT_TRUE(alice.ok());
    ASSERT_FALSE(alice.loginReady());
    ASSERT_TRUE(peer_.waitFor([&] { return peer::storedPeerMessages(peer_).size() == 4; }, 20s));
    EXPECT_NE(peer::storedPeerMessages(peer_)[3].body.find("two"), std::string::npos);
    std::map<std::string, int32_t> rows;
    std::set<uint64_t> clientIds;
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            rows.clear();
            clientIds.clear();
            for (const auto& row : alice.storedWith(kBob)) {
                rows.emplace(row.msgText.value_or(""), row.status);
                clientIds.insert(row.c_basemsgid);
            }
            return rows["two"] == ZuBMMessageStatus::Sent;
        },
        10s));
    EXPECT_EQ(rows, (std::map<std::string, int32_t>{
                        {"one", 2}, {"two", 2}, {"three", 2}, {"four", 2}}));
    EXPECT_EQ(clientIds.size(), 4u);
}

// The sign-in tells the server's time in whole seconds, so the client's reckoning of the
// server's clock lags it; a message's time, to the millisecond, fetched from the offline store or
// pushed live, keeps the reckoning from lagging behind it, so what the client stamps afterwards
// (a notify box's message, a new line) is ordered after the message.
TEST_F(MessagingTest, TheClientsClockKeepsUpWithTheMessagesItReceives) {
    // The sign-in's time is two seconds behind the peer's clock, which stamps the messages.
    auto script = chatAccounts(kAlice, kBob);
    script.serverTime =
        std::to_string(static_cast<int64_t>(Date::now().timeIntervalSince1970) - 2);
    peer_.setLoginScript(script);
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "offline");
        const std::string body = std::string("<msg><text c=\"") + (live ? "live" : "offline") +
                                 "\"/></msg>";
        std::optional<peer::StoredPeerMessage> m;
        if (!live)
            m = peer::injectPeerMessage(peer_, kAlice, kBob, body);
        // A record of its own: another client's times in this process must not carry it on.
        SignedInUser bob(peer_, "bob", clientTimer_,
                         {.lastReturnedMillis = std::make_shared<std::atomic<int64_t>>(0)});
        ASSERT_TRUE(bob.ok());
        if (live)
            m = peer::injectPeerMessage(peer_, kAlice, kBob, body);
        else
            ASSERT_FALSE(bob.loginReady());
        ASSERT_TRUE(peer_.waitFor(
            [&] {
                for (const auto& row : bob.storedWith(kAlice))
                    if (row.s_msgid2 == static_cast<uint64_t>(m->s_msgid2))
                        return true;
                return false;
            },
            10s));
        EXPECT_GE(bob.client->getTime().timeIntervalSince1970 * 1000.0,
                  static_cast<double>(m->time));
    }
}

// A message the server pushes right behind the login answer, before the client has set up
// what keeps messages, is stored once, and acknowledged only then: 50 sign-ins of 50. A round
// that fails ends the test: a message left unacknowledged stays with the server, so every later
// round would wait its whole time for an acknowledgement count that cannot come.
TEST_F(MessagingTest, ANoticeRightBehindTheLoginAnswerIsStoredOnce) {
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(peer_.waitFor([&] { return !peer::peerUserOnline(peer_, kBob); }, 10s));
        const auto m = peer::injectPeerMessage(
            peer_, kAlice, kBob, "<msg><text c=\"r" + std::to_string(round) + "\"/></msg>");
        auto script = chatAccounts(kAlice, kBob);
        script.withLoginAnswer = {peer::peerNotifyPacket(peer_, m)};
        peer_.setLoginScript(script);
        const int connectionsBefore = peer_.connections();
        const int fastLoginsBefore = peer_.fastLogins();
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok()) << "round " << round + 1 << " of " << kRounds;
        // No offline fetch here: the notice is the only way in. Acknowledged: the peer no
        // longer keeps the message for bob (the earlier rounds' ones are acknowledged already).
        // A count of acknowledgements would not tell whose: a client that lost its connection
        // signs in again and gets the notice, and acknowledges it, a second time.
        const bool acknowledged =
            peer_.waitFor([&] { return peer::peerPendingCount(peer_, kBob) == 0; }, 10s);
        int copies = 0;
        for (const auto& row : bob.storedWith(kAlice)) {
            copies += row.s_msgid2 == static_cast<uint64_t>(m.s_msgid2) ? 1 : 0;
        }
        const std::string told =
            acknowledged ? "acknowledged"
                         : "never acknowledged (" +
                               std::to_string(peer::peerPendingCount(peer_, kBob)) +
                               " still kept for bob)";
        ASSERT_TRUE(acknowledged && copies == 1)
            << "round " << round + 1 << " of " << kRounds << ": the message was " << told
            << " and bob's store holds " << copies << " copies of it; the client connected "
            << peer_.connections() - connectionsBefore << " times ("
            << peer_.fastLogins() - fastLoginsBefore << " resumed a session)";
    }
}

// The server's store file has other connections (the server's own state writer, a reader
// looking at it): the acknowledgement of a live message that comes while one of them reads
// waits for it, and the message no longer waits for the receiver's next sign-in.
TEST_F(MessagingTest, AnAcknowledgementThatComesWhileTheServersStoreIsReadIsKept) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ASSERT_FALSE(bob.loginReady());
    // Bob's client keeps the message, and so acknowledges it, only once the gate opens.
    QueueGate gate(*bob.service->serviceQueue());
    const auto m =
        peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"while read\"/></msg>");
    ASSERT_EQ(peer::peerPendingCount(peer_, kBob), 1);

    SqliteDatabase reader(statePath_.string());
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.beginDeferredTransaction());
    ASSERT_EQ(reader.firstInt64("SELECT count(*) FROM pending WHERE uid = ?", {kBob}), 1);
    gate.letThrough();
    // The acknowledgement came: the server is writing (a reader starting now is turned away
    // until it is done) or has written it.
    SqliteDatabase probe(statePath_.string());
    ASSERT_TRUE(probe.open());
    const bool writing = peer_.waitFor(
        [&] {
            const auto left =
                probe.firstInt64("SELECT count(*) FROM pending WHERE uid = ?", {kBob});
            return !left || *left == 0;
        },
        10s);
    ASSERT_TRUE(reader.commit());
    EXPECT_TRUE(writing) << "the server never wrote the acknowledgement";
    EXPECT_TRUE(peer_.waitFor([&] { return peer::peerPendingCount(peer_, kBob) == 0; }, 10s))
        << "the message still waits for bob's next sign-in";
    size_t copies = 0;
    for (const auto& row : bob.storedWith(kAlice))
        copies += row.s_msgid2 == static_cast<uint64_t>(m.s_msgid2) ? 1 : 0;
    EXPECT_EQ(copies, 1u);
}

// A received message the store cannot keep (one from the user to the user, on a chat type the
// client does not know) is dropped on its own: the messages that came in the same batch are
// stored, told and acknowledged, and none of them comes again at the next sign-in, which takes
// the dropped one from the offline store and finishes its fetch.
TEST_F(MessagingTest, AMessageTheStoreRefusesLeavesTheRestOfItsBatchStoredToldAndAcknowledged) {
    std::vector<uint64_t> kept;
    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        // The service queue waits while the notices come: they are stored as one batch.
        QueueGate gate(*bob.service->serviceQueue());
        peer::injectPeerMessage(peer_, kBob, kBob, "<msg><text c=\"to myself\"/></msg>", 0);
        for (const char* text : {"first", "second"}) {
            kept.push_back(static_cast<uint64_t>(
                peer::injectPeerMessage(peer_, kAlice, kBob,
                                        std::string("<msg><text c=\"") + text + "\"/></msg>")
                    .s_basemsgid));
        }
        ASSERT_EQ(peer::peerPendingCount(peer_, kBob), 3);
        // A request answered behind the notices: once its answer is in, they were all handed to
        // the service. It acknowledges no message.
        ZUIMSMsgAckObject nothing;
        nothing.chatType = EChatType::Person;
        nothing.toUID = UserId(kAlice);
        Collected<ErrorPtr> answered;
        bob.client->messageModule().messageMsgAckWithParam(
            nothing, Completion<std::shared_ptr<ZUIMSResponseObject>>(
                         [&answered](std::shared_ptr<ZUIMSResponseObject>, ErrorPtr error) {
                             answered.add(error);
                         }));
        ASSERT_TRUE(answered.waitFor(1));
        gate.letThrough();

        ASSERT_TRUE(bob.listener->received.waitFor(2)) << "the stored messages were never told";
        std::vector<uint64_t> told;
        for (const auto& [message, source] : bob.listener->received.values()) {
            told.push_back(message->s_basemsgid());
            EXPECT_EQ(source, ZuBMMessageService::kSourceNotify);
        }
        EXPECT_EQ(told, kept);
        std::vector<std::string> texts;
        for (const auto& row : bob.storedWith(kAlice))
            texts.push_back(row.msgText.value_or(""));
        EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
        // The two are acknowledged; the dropped one, of a chat type the client does not know,
        // is not.
        EXPECT_TRUE(peer_.waitFor([&] { return peer::peerPendingCount(peer_, kBob) == 1; }, 10s))
            << "the stored messages were never acknowledged";
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    EXPECT_FALSE(bob.loginReady());
    EXPECT_EQ(bob.listener->received.size(), 0u);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 2u);
    EXPECT_TRUE(bob.storedWith(kBob).empty());
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
}

// A client without the chat's history (a new device) pages it in from the server, fifteen at
// a time, stores it and answers it newest first; history is no news: nothing turns unread.
TEST_F(MessagingTest, HistoryComesFromTheServerInPages) {
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        auto chat = alice.openChat(kBob, std::make_shared<RecordingDelegate>());
        auto sent = std::make_shared<Collected<SentPart>>();
        for (int i = 0; i < 20; ++i) {
            sendText(*chat, "h" + std::to_string(i), sent);
        }
        ASSERT_TRUE(sent->waitFor(20));
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    Collected<std::pair<std::vector<ZuBMDAOMessage>, ErrorPtr>> pages;
    bob.service->fetchServerMessagesBefore(
        ChatKey{ZUBMChatType::Person, kAlice}, MessageId(0), 18, 0,
        Completion<std::vector<ZuBMDAOMessage>>([&](std::vector<ZuBMDAOMessage> rows, ErrorPtr e) {
            pages.add({rows, e});
        }));
    ASSERT_TRUE(pages.waitFor(1));
    const auto page = pages.values()[0];
    const auto& [rows, error] = page;
    ASSERT_FALSE(error);
    ASSERT_EQ(rows.size(), 18u);
    EXPECT_EQ(rows.front().msgText, "h19");
    EXPECT_EQ(rows.back().msgText, "h2");
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_diff_msgs"), 2);
    EXPECT_EQ(bob.storedWith(kAlice).size(), 20u);  // the second page was whole
    EXPECT_EQ(bob.listener->received.size(), 0u);
}

// A body that opens like a system content whose param nests 100 000 deep (200 KB) reaches B twice,
// once from the offline store and once pushed while B is signed in: B stays up, keeps each as the
// sender's text, and signs in again with both stored and read back.
TEST_F(MessagingTest, ADeeplyNestedBodyIsKeptAsTextAndTheRecipientSignsInAgain) {
    constexpr size_t kDepth = 100000;
    const std::string deep = R"({"sysType":240,"ack":1,"param":{"a":)" + std::string(kDepth, '[') +
                             std::string(kDepth, ']') + "}}";
    auto keptAsText = [&](const ZuBMMessage& message) {
        const auto& contents = message.contents();
        const auto* text = contents.size() == 1
                               ? dynamic_cast<const ZuBMMessageContentText*>(contents[0].get())
                               : nullptr;
        return text != nullptr && text->text == deep;
    };
    auto storedAsText = [&](SignedInUser& bob) {
        const auto rows = bob.storedWith(kAlice);
        EXPECT_EQ(rows.size(), 2u);
        for (const auto& row : rows) {
            EXPECT_EQ(row.msgText, deep);
            ZuBMMessage message;
            Collected<ErrorPtr> read;
            message.updateWithDAOMessage(row, Completion<void>([&](ErrorPtr e) { read.add(e); }));
            EXPECT_TRUE(read.waitFor(1));
            EXPECT_TRUE(keptAsText(message));
        }
    };
    peer::injectPeerMessage(peer_, kAlice, kBob, deep);  // B is away: kept offline
    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        ASSERT_TRUE(bob.listener->received.waitFor(1));
        peer::injectPeerMessage(peer_, kAlice, kBob, deep);  // pushed to B's connection
        ASSERT_TRUE(bob.listener->received.waitFor(2));
        for (const auto& [message, source] : bob.listener->received.values()) {
            EXPECT_TRUE(keptAsText(*message)) << source;
        }
        storedAsText(bob);
    }
    SignedInUser bobAgain(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bobAgain.ok());
    ASSERT_FALSE(bobAgain.loginReady());
    storedAsText(bobAgain);
    const auto list = bobAgain.conversations->getRecentConversation(10);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]->characterId(), kAlice);
}

// The per-user session makes the message service by its class name.
TEST(MessagingConsole, TheMessageServiceIsMadeByItsClassName) {
    ConsoleServiceContext context;
    context.userId = 77;
    auto made = std::dynamic_pointer_cast<ZuBMMessageService>(
        ConsoleServiceRegistry::create("ZuBMMessageService", context));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->environment().userId, 77);
    EXPECT_EQ(made->className(), "ZuBMMessageService");
    EXPECT_EQ(ConsoleServiceRegistry::create("NoSuchService", context), nullptr);
}

// Every completion runs once, with an error, when nobody is signed in.
TEST_F(MessagingTest, CompletionsAnswerOnceWithoutASignedInUser) {
    const int64_t kBob = 2;
    MessagingEnvironment environment;  // no client, no store
    auto service = ZuBMMessageService::create(environment);
    auto message = std::make_shared<ZuBMMessage>();
    message->setOpposite(person(kBob));
    message->setChatType(ZUBMChatType::Person);
    Collected<ErrorPtr> answers;
    service->sendMessage(
        message, std::nullopt,
        Completion<MsgRequestAck>([&](MsgRequestAck, ErrorPtr e) { answers.add(e); }));
    service->syncReadAck(ChatKey{ZUBMChatType::Person, kBob},
                         Completion<void>([&](ErrorPtr e) { answers.add(e); }));
    service->recallMessage(ChatKey{ZUBMChatType::Person, kBob}, MessageId(1), ServerMessageId(1),
                           Completion<void>([&](ErrorPtr e) { answers.add(e); }));
    service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { answers.add(e); }));
    ASSERT_TRUE(answers.waitFor(4));
    for (const auto& error : answers.values()) {
        EXPECT_TRUE(error);
    }
    service->serviceQueue()->sync([] {});
    EXPECT_EQ(answers.size(), 4u);
}

// A careless server's message notices: an envelope whose message part is lost or holds nothing
// the schema knows, and a notice whose sender is not a number, store nothing and open no chat
// (least of all one with user 0); the good notice after them is stored as usual.
TEST_F(MessagingTest, NoticesWithoutAReadableMessageOrSenderAreDropped) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(bob.conversations->getRecentConversation(10).empty());
    const auto nowMs = static_cast<uint64_t>(Date::now().timeIntervalSince1970 * 1000);
    auto notice = [&](const std::string& from, uint64_t serverId, const std::string& body) {
        return peer::noticeText(peer_, "msg",
                                {{"method", "msg_notify"},
                                 {"type", "1"},
                                 {"from", from},
                                 {"to", std::to_string(kBob)},
                                 {"time", std::to_string(nowMs)},
                                 {"basemsgid", std::to_string(serverId)},
                                 {"msgid", std::to_string(serverId)},
                                 {"s_basemsgid", std::to_string((nowMs << 20) + serverId)},
                                 {"s_msgid2", std::to_string(serverId)}},
                                body);
    };
    // The envelope of a good notice, its message part changed on the way.
    auto changed = [&](const std::string& text, auto change) {
        std::string bytes;
        EXPECT_EQ(engine::xml2pb(text.data(), static_cast<uint32_t>(text.size()), bytes, true), 0);
        schema::KRIMProtocol envelope;
        EXPECT_TRUE(envelope.ParseFromString(bytes));
        change(*envelope.mutable_family_msg()->mutable_msg_notify());
        bytes = envelope.SerializeAsString();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const std::string alice = std::to_string(kAlice);
    auto body = [](const char* text) { return MessageBodyXml::write(textContents(text)); };
    struct Frame {
        const char* what;
        std::function<bool()> send;
    };
    const Frame frames[] = {
        {"an envelope whose message part is lost",
         [&] {
             auto bytes = changed(notice(alice, 1, body("lost")), [](auto& n) { n.clear_msg(); });
             return peer_.sendData(bytes, 0, 1);
         }},
        {"an envelope whose message part holds nothing the schema knows",
         [&] {
             auto bytes = changed(notice(alice, 2, body("odd")), [](auto& n) {
                 n.mutable_msg()->Clear();
                 n.mutable_msg()->mutable_unknown_fields()->AddVarint(999, 1);
             });
             return peer_.sendData(bytes, 0, 1);
         }},
        {"a sender that is not a number",
         [&] { return peer::pushNotice(peer_, notice("abc", 3, body("who")), false); }},
    };
    for (const Frame& frame : frames) {
        ASSERT_TRUE(frame.send()) << frame.what;
    }
    ASSERT_TRUE(peer::pushNotice(peer_, notice(alice, 4, body("fine"))));
    // Notices are handled in order: once the good one is heard, the others were handled.
    bool heard = false;
    for (size_t n = 1; !heard && bob.listener->received.waitFor(n); ++n) {
        heard = bob.listener->received.values()[n - 1].first->s_msgid2() == 4;
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(bob.listener->received.size(), 1u);
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s_msgid2, 4u);
    const auto contents = MessageBodyXml::parse(rows[0].messageBody.value_or(""));
    ASSERT_TRUE(contents.ok() && contents->size() == 1u);
    const auto* text = dynamic_cast<const ZuBMMessageContentText*>(contents->front().get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, "fine");
    EXPECT_TRUE(bob.storedWith(0).empty());
    const auto list = bob.conversations->getRecentConversation(10);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->characterId(), kAlice);
}

}  // namespace
}  // namespace quenda::test
