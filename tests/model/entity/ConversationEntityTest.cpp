/*
 * Checks how a conversation picks its last message and keeps its read mark, send time, ids and
 * flags, in memory and through the database. The first tests offer hand-made messages to
 * conversations that have no services. The fixture further down stores real message rows and
 * answers the conversation's lookups from them, either at once or on a queue. That lets the last
 * tests cover a load that waits for its messages, one that does not, and answers that arrive after
 * the conversation is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/entity/IConversationMessage.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSystem.h"
#include "model/store/ConversationDAO.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDAOConversation.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/entity/FakeEntityServices.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

// The two ids also differ in their low 32 bits, 1 and 7, so they stay distinct even if cut short.
constexpr int64_t kMe = 0x200000001LL;    // beyond 32 bits
constexpr int64_t kPeer = 0x300000007LL;  // beyond 32 bits

// A message whose answers are plain fields that a test sets directly. The defaults describe an
// ordinary message: not a system one, and with a sender, so it may move a conversation's send
// time.
struct TestMessage : IConversationMessage {
    int64_t id = 0;
    uint64_t msgid2 = 0;
    uint64_t base = 0;
    // The two times are separate and may each be missing, because the rule for replacing the last
    // message looks at both.
    std::optional<Date> display;
    std::optional<Date> sent;
    int32_t type = 0;
    int32_t body = 0;
    bool system = false;
    bool addresser = true;

    int64_t messageId() const override { return id; }
    uint64_t s_msgid2() const override { return msgid2; }
    uint64_t s_basemsgid() const override { return base; }
    std::optional<Date> displayTime() const override { return display; }
    std::optional<Date> sendTime() const override { return sent; }
    int32_t messageType() const override { return type; }
    int32_t bodyType() const override { return body; }
    bool isSysMessage() const override { return system; }
    bool hasAddresser() const override { return addresser; }
};

// Gives the message one time for both display and sending. base is what the conversation takes
// over as its order value when it accepts the message.
std::shared_ptr<TestMessage> message(double display, uint64_t msgid2 = 0, uint64_t base = 0) {
    auto m = std::make_shared<TestMessage>();
    m->display = Date{display};
    m->sent = Date{display};
    m->msgid2 = msgid2;
    m->base = base;
    return m;
}

// A peer without services, for tests in which nothing is looked up through it.
std::shared_ptr<ZuBMPerson> person(int64_t uid) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    return p;
}

// The chat type is worked out from the peer's type when the conversation is constructed. A user or
// an enterprise app has no chat type of its own and gives None.
TEST(ConversationEntityTest, NewConversationTakesThePeerAndItsChatType) {
    struct Row {
        ZuBMCharacterType type;
        ZUBMChatType chat;
    };
    const Row rows[] = {
        {ZuBMCharacterType::Person, ZUBMChatType::Person},
        {ZuBMCharacterType::Group, ZUBMChatType::Group},
        {ZuBMCharacterType::Topic, ZUBMChatType::Topic},
        {ZuBMCharacterType::PublicAccount, ZUBMChatType::PublicAccount},
        {ZuBMCharacterType::User, ZUBMChatType::None},
        {ZuBMCharacterType::EnterpriseApp, ZUBMChatType::None},
    };
    for (const Row& row : rows) {
        auto peer = std::make_shared<ZuBMBaseCharacter>();
        peer->setUid(kPeer);
        peer->setType(row.type);
        ZuBMConversation c({}, peer);
        EXPECT_EQ(c.chatType(), row.chat) << static_cast<int>(row.type);
        EXPECT_EQ(c.characterId(), kPeer);
        // The conversation holds the very object it was given, not a copy.
        EXPECT_EQ(c.opposite(), peer);
    }
    // Without a peer the conversation is still usable. Its send time starts in the distant past
    // and not as nothing, so the first ordinary message is later and moves it.
    ZuBMConversation none({}, nullptr);
    EXPECT_EQ(none.characterId(), 0);
    EXPECT_EQ(none.chatType(), ZUBMChatType::None);
    EXPECT_EQ(none.sendTime(), ZuBMConversation::distantPast());
    EXPECT_EQ(none.conversationId(), 0);
    EXPECT_EQ(none.orderValue(), 0u);
    EXPECT_FALSE(none.isTop());
    EXPECT_FALSE(none.deleteFlag());
    EXPECT_EQ(*none.data(), nlohmann::json::object());
}

// The rule by which an offered message becomes the last message. Each row: the conversation's
// last message (display time, and whether it has a send time; none when display < 0), its
// s_msgid2 and send time, then the offered message, then what the conversation holds after.
TEST(ConversationEntityTest, OfferedMessageRuleTable) {
    // What sort of message is offered. All but Normal may become the last message but must leave
    // the send time alone; the loop below shows which field marks each sort.
    enum Kind { Normal, Tip, System, SystemBody, NoSender };
    // The state before, the offered message and the state after. A negative lastDisplay means that
    // there is no last message yet.
    struct Row {
        const char* name;
        double lastDisplay;
        bool lastHasSendTime;
        uint64_t msgid2;
        std::optional<double> sendTime;
        double display;
        uint64_t offeredMsgid2;
        Kind kind;
        bool taken;
        uint64_t msgid2After;
        std::optional<double> sendTimeAfter;
    };
    // Held as a plain number so that it fits the send time columns of the table.
    const std::optional<double> past = ZuBMConversation::distantPast().timeIntervalSince1970;
    // Three things move independently. The message is taken if there is no last one, if its
    // display time is later, or if the last one has no send time. s_msgid2 keeps the larger value
    // even when the message is refused: in the second-to-top case of equal times it rises while
    // the last message stays. The send time keeps the later value, and only for Normal: with 300
    // held, a message of 200 is taken but leaves 300.
    const Row rows[] = {
        {"first message", -1, true, 0, past, 100, 5, Normal, true, 5, 100},
        {"newer message", 100, true, 5, 100, 200, 9, Normal, true, 9, 200},
        {"equal time raises msgid2", 100, true, 5, 100, 100, 0xF000000000000001ULL, Normal, false,
         0xF000000000000001ULL, 100},
        {"older message", 100, true, 5, 100, 50, 3, Normal, false, 5, 100},
        {"older replaces one without send time", 100, false, 5, 100, 50, 3, Normal, true, 5, 100},
        {"tip leaves send time", 100, true, 5, 100, 200, 6, Tip, true, 6, 100},
        {"system message leaves send time", 100, true, 5, 100, 200, 6, System, true, 6, 100},
        {"system content leaves send time", 100, true, 5, 100, 200, 6, SystemBody, true, 6, 100},
        {"no sender leaves send time", 100, true, 5, 100, 200, 6, NoSender, true, 6, 100},
        {"send time moves only forward", 100, false, 5, 300, 200, 6, Normal, true, 6, 300},
        {"absent send time is set", -1, true, 0, std::nullopt, 200, 6, Normal, true, 6, 200},
        {"a line older than the last tip still moves the send time", 200, true, 5, past, 150, 6,
         Normal, false, 6, 150},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c =
            std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), person(kPeer));
        std::shared_ptr<TestMessage> last;
        if (row.lastDisplay >= 0) {
            // The order value is set to 111 along with the message, so that a refused offer can be
            // seen to leave it alone. Rows without a last message skip this, and their offers are
            // all taken.
            last = message(row.lastDisplay, 0, 111);
            // Sets up the case in which an older message may still replace the last one.
            if (!row.lastHasSendTime)
                last->sent.reset();
            c->setLastMessage(last);
            c->setOrderValue(111);
        }
        // Set directly, not by offering messages, so a row can start from a state such as a last
        // message at 100 with a send time of 300.
        c->setS_msgid2(row.msgid2);
        c->setSendTime(row.sendTime ? std::optional(Date{*row.sendTime}) : std::nullopt);
        // The order value has its top bit set; handled as a signed number it would turn negative.
        auto offered = message(row.display, row.offeredMsgid2, 0xFFFFFFFF00000001ULL);
        // Each sort differs from Normal in a single field: type 1, the system flag, body type 7,
        // or a missing sender.
        offered->type = row.kind == Tip ? 1 : 0;
        offered->system = row.kind == System;
        offered->body = row.kind == SystemBody ? 7 : 2;
        offered->addresser = row.kind != NoSender;

        EXPECT_EQ(c->updateWithBMMessage(offered), row.taken);
        // Compares pointers: a taken message is kept as the same object, and a refused one leaves
        // the earlier object in place.
        EXPECT_EQ(c->lastMessage(), row.taken ? offered : last);
        EXPECT_EQ(c->orderValue(), row.taken ? 0xFFFFFFFF00000001ULL : 111u);
        EXPECT_EQ(c->s_msgid2(), row.msgid2After);
        // Stops the test before an empty time is read. The expected time is read without a check
        // as well, so every row has to give one.
        ASSERT_TRUE(c->sendTime().has_value());
        EXPECT_EQ(c->sendTime()->timeIntervalSince1970, *row.sendTimeAfter);
    }
    auto c = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), person(kPeer));
    // A null message is refused and changes nothing.
    EXPECT_FALSE(c->updateWithBMMessage(nullptr));
    EXPECT_EQ(c->lastMessage(), nullptr);
}

// A read message is accepted when there is no last message yet or when it is older than the last
// one. With the last at 100, 90 is taken and 150 is ignored, as are the last message itself and
// null.
TEST(ConversationEntityTest, ReadMessageRules) {
    auto c = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), person(kPeer));
    auto early = message(50);
    c->updateReadMessage(early);  // no last message yet
    EXPECT_EQ(c->lastReadMessage(), early);

    auto last = message(100);
    // The rules below compare against this message, so the test ends here if it was not taken.
    ASSERT_TRUE(c->updateWithBMMessage(last));
    c->updateReadMessage(last);  // the last message itself: nothing changes
    EXPECT_EQ(c->lastReadMessage(), early);
    c->updateReadMessage(message(150));  // after the last message
    EXPECT_EQ(c->lastReadMessage(), early);
    auto read = message(90);
    c->updateReadMessage(read);
    EXPECT_EQ(c->lastReadMessage(), read);
    c->updateReadMessage(nullptr);
    EXPECT_EQ(c->lastReadMessage(), read);
}

// The copy has its own flags and counters to start from, but points to the same peer and the same
// last message as the original.
TEST(ConversationEntityTest, CopySharesDataButNotTheNotificationText) {
    auto c = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), person(kPeer));
    c->setConversationId(3);
    c->setUnReadCount(0x100000002LL);
    c->setIsTop(true);
    c->setTopTimeStamp(0xFFFFFFFFFFFFFFF0ULL);
    c->setIsAtMe(true);
    c->setLastMessage(message(10));
    c->setLastNotifyMessage("hello");
    auto copy = c->conversationCopy();
    EXPECT_EQ(copy->opposite(), c->opposite());
    EXPECT_EQ(copy->conversationId(), 3);
    EXPECT_EQ(copy->unReadCount(), 0x100000002LL);
    EXPECT_TRUE(copy->isTop());
    EXPECT_TRUE(copy->isAtMe());
    EXPECT_EQ(copy->topTimeStamp(), 0xFFFFFFFFFFFFFFF0ULL);
    EXPECT_EQ(copy->lastMessage(), c->lastMessage());
    // This compares the pointers, not the contents: both conversations use one data object, so a
    // change made through either is seen by the other.
    EXPECT_EQ(copy->data(), c->data());
    EXPECT_FALSE(copy->lastNotifyMessage().has_value());
}

// Offers come from eight threads at once. If comparing with the last message and replacing it were
// not one step, an older message could overwrite a newer one and the final checks would fail.
TEST(ConversationEntityTest, ConcurrentOffersKeepTheNewestMessage) {
    auto c = std::make_shared<ZuBMConversation>(std::weak_ptr<IEntityServices>(), person(kPeer));
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The conversation is captured as a shared pointer by value, so each thread keeps it
        // alive.
        threads.emplace_back([c, t] {
            // i * 8 + t numbers the offers 0 to 2399 without repeats. 7919 shares no factor with
            // 2400, so multiplying and taking the remainder only shuffles them: offer 1 gets 719
            // and offer 2 gets 1438. Each n, including the largest, is thus offered exactly once.
            for (int i = 0; i < kEach; ++i) {
                // Display times and ids interleave across threads in no particular order.
                const int n = (i * kThreads + t) * 7919 % (kThreads * kEach);
                c->updateWithBMMessage(message(1000 + n, n, n));
            }
        });
    }
    // All threads must have finished before the conversation is checked.
    for (auto& thread : threads)
        thread.join();
    // 2399, so the last message must have the display time 3399, and the order value and s_msgid2
    // must be 2399.
    const int newest = kThreads * kEach - 1;
    ASSERT_NE(c->lastMessage(), nullptr);
    EXPECT_EQ(c->lastMessage()->displayTime()->timeIntervalSince1970, 1000 + newest);
    EXPECT_EQ(c->orderValue(), static_cast<uint64_t>(newest));
    EXPECT_EQ(c->s_msgid2(), static_cast<uint64_t>(newest));
    EXPECT_EQ(c->sendTime()->timeIntervalSince1970, 1000 + newest);
}

// The signed-in user of the store, for the message tables.
class StoreUser : public IStoreServices {
  public:
    // The same id that the stored messages below are addressed to.
    int64_t currentUserId() const override { return kMe; }
    std::string loginId() const override { return "tester"; }
    void sendStatisticData(const std::string&, const std::string&) override {}
    void deleteLocalResource(ChatKey, const ZuBMDAOMessage&) override {}
};

// The message service over a real chat message table: a stored row becomes a message. It may
// answer on a queue of its own, as the real service does.
class MessageTableServices : public FakeEntityServices {
  public:
    std::shared_ptr<ZuBMDbPorch> porch;
    // When empty, the callback has already run by the time getMessageById returns. When set, it
    // runs later on the queue.
    std::shared_ptr<DispatchQueue> answerQueue;
    // Atomic because tests may read it while a queue is in use. It counts requests, not answers,
    // so lookups still waiting on the queue are included.
    std::atomic<int> lookups{0};

    void getMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                        MessageCallback callback) override {
        ++lookups;
        // Captures this as a plain pointer, so the services must stay alive until queued answers
        // have run.
        auto answer = [this, messageId, toId, chatType, callback = std::move(callback)]() mutable {
            // A chat without a table yet has no such message.
            const auto row = MessageDAO(*porch)
                                 .getMessageById(messageId, toId, chatType)
                                 .valueOr(std::optional<ZuBMDAOMessage>());
            // No row is not an error: the callback gets neither a message nor an error. A failed
            // query ends up here too.
            if (!row) {
                callback(nullptr, nullptr);
                return;
            }
            auto m = std::make_shared<TestMessage>();
            m->id = row->messageId;
            m->msgid2 = row->s_msgid2;
            m->base = row->s_basemsgid;
            // A row has a single creation time, which serves as both display and send time.
            m->display = row->messageCTime;
            m->sent = row->messageCTime;
            // A sender id of 0 counts as no sender.
            m->addresser = row->from != 0;
            callback(m, nullptr);
        };
        if (answerQueue)
            answerQueue->async(std::move(answer));
        else
            answer();
    }
};

class ConversationStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store user is in place before the database is opened, and TearDown removes it only
        // after the database is closed.
        StoreServices::install(std::make_shared<StoreUser>());
        static int64_t nextUser = 9100;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        services_->porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    void TearDown() override {
        services_->porch.reset();
        updater_.reset();
        StoreServices::install(nullptr);
    }
    // Stores a message of the peer's chat and answers its row.
    ZuBMDAOMessage storeMessage(double time, uint64_t msgid2) {
        ZuBMDAOMessage m;
        m.chatType = 2;
        m.from = kPeer;
        m.to = kMe;
        // The time in milliseconds is moved up by 20 bits, so a later message gets a larger id.
        // The low bits leave room for the 1 here and for the two client ids, which end in 2 and 3.
        m.s_basemsgid = (static_cast<uint64_t>(time * 1000) << 20) | 1;
        m.s_msgid2 = msgid2;
        m.c_basemsgid = m.s_basemsgid + 1;
        m.c_msgid = m.s_basemsgid + 2;
        m.status = 2;
        m.messageCTime = Date{time};
        m.messageBody = "<msg><text c=\"hi\"/></msg>";
        // The add must fill in messageId, as the tests use it from the row answered here.
        EXPECT_TRUE(test::valueOf(MessageDAO(*services_->porch).addMessage(m)));
        return m;
    }

    std::shared_ptr<MessageTableServices> services_ = std::make_shared<MessageTableServices>();
    std::unique_ptr<KRDatabaseUpdater> updater_;
};

// A conversation is stored as its row and read back; the row load looks its last and last
// read messages up in the peer's message table.
TEST_F(ConversationStoreTest, RowRoundTripTakesTheMessagesFromTheMessageTable) {
    // The older message is stored first, so the ids rise with the times.
    const int64_t readId = storeMessage(1700000000, 0xF000000000000002ULL).messageId;
    const ZuBMDAOMessage lastRow = storeMessage(1700000100, 0xF000000000000003ULL);
    const int64_t lastId = lastRow.messageId;
    ASSERT_GT(lastId, readId);

    auto c = std::make_shared<ZuBMConversation>(services_, person(kPeer));
    // Carries the same ids and time as the stored row, so the values set here can be compared with
    // those found by the load.
    auto last = message(1700000100, 0xF000000000000003ULL, lastRow.s_basemsgid);
    last->id = lastId;
    auto read = message(1700000000);
    read->id = readId;
    ASSERT_TRUE(c->updateWithBMMessage(last));
    // Accepted because it is 100 seconds older than the last message.
    c->updateReadMessage(read);
    c->setUnReadCount(0x100000001LL);
    c->setIsAtMe(true);
    c->setIsTop(true);
    c->setTopTimeStamp(0xFFFFFFFFFFFFFFFEULL);
    (*c->data())["draft"] = "草稿";

    ZuBMDAOConversation record = c->getDAOConversation();
    EXPECT_EQ(*c->data(), record.data);  // the flags went into the conversation's own data
    EXPECT_EQ(record.messageId, lastId);
    EXPECT_EQ(record.readmessageId, readId);
    EXPECT_EQ(record.charId, kPeer);
    EXPECT_EQ(record.chatType, 2);
    // Only the row goes into the conversation table. The messages themselves stay in the peer's
    // message table, to be looked up by id on load.
    ASSERT_TRUE(ConversationDAO(*services_->porch).updateConversation(record));
    const auto stored = test::valueOf(
        ConversationDAO(*services_->porch).getConversationByCharId(kPeer, ZUBMChatType::Person));
    ASSERT_TRUE(stored.has_value());

    // A conversation with the signed-in user has chat type 0, which the table refuses.
    auto self = std::make_shared<ZuBMBaseCharacter>();
    // The peer is the signed-in user, whose character type maps to no chat type.
    self->setUid(kMe);
    self->setType(ZuBMCharacterType::User);
    ZuBMDAOConversation refused = ZuBMConversation({}, self).getDAOConversation();
    EXPECT_EQ(refused.chatType, 0);
    EXPECT_FALSE(ConversationDAO(*services_->porch).updateConversation(refused));

    // The plain load has to come first, while no answer queue is set: its lookups are then
    // answered before the call returns. In the other order they would be on the queue, and the
    // checks could run too early.
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "waiting load" : "plain load");
        auto loaded = std::make_shared<ZuBMConversation>(services_, person(kPeer));
        if (waiting) {
            services_->answerQueue = DispatchQueue::create("lookups");
            // A plain bool is enough only because the load with a callback must not return before
            // the callback has run, which the check right after it tests.
            bool done = false;
            loaded->updateWithDAOConversation(*stored, [&](ErrorPtr e) {
                EXPECT_EQ(e, nullptr);
                done = true;
            });
            EXPECT_TRUE(done);
        } else {
            loaded->updateWithDAOConversation(*stored);
        }
        EXPECT_EQ(loaded->conversationId(), record.conversationId);
        EXPECT_EQ(loaded->characterId(), kPeer);
        EXPECT_EQ(loaded->unReadCount(), 0x100000001LL);
        // The order value has to match the s_basemsgid of the stored last message.
        EXPECT_EQ(loaded->orderValue(), lastRow.s_basemsgid);
        EXPECT_EQ(loaded->s_msgid2(), 0xF000000000000003ULL);
        EXPECT_EQ(loaded->sendTime(), Date{1700000100});
        EXPECT_TRUE(loaded->isAtMe());
        EXPECT_TRUE(loaded->isTop());
        EXPECT_EQ(loaded->topTimeStamp(), 0xFFFFFFFFFFFFFFFEULL);
        EXPECT_EQ((*loaded->data())["draft"], "草稿");
        ASSERT_NE(loaded->lastMessage(), nullptr);
        EXPECT_EQ(loaded->lastMessage()->messageId(), lastId);
        EXPECT_EQ(loaded->lastMessage()->s_msgid2(), 0xF000000000000003ULL);
        ASSERT_NE(loaded->lastReadMessage(), nullptr);
        EXPECT_EQ(loaded->lastReadMessage()->messageId(), readId);
    }
}

// First a row that lacks some keys and names a message that does not exist, then a conversation
// destroyed while its lookups are still pending.
TEST_F(ConversationStoreTest, RowWithoutPinKeysLoadsUnpinnedAndGoneConversationIgnoresLookups) {
    ZuBMDAOConversation record;
    record.chatType = 2;
    record.charId = kPeer;
    record.messageId = 12345;  // no such row
    // The flag is stored as the number 1 and must read as true. The keys for pinning are absent,
    // which has to mean unpinned with a time stamp of 0.
    record.data = {{"isAtMe", 1}};
    auto c = std::make_shared<ZuBMConversation>(services_, person(kPeer));
    c->updateWithDAOConversation(record);
    EXPECT_TRUE(c->isAtMe());
    EXPECT_FALSE(c->isTop());
    EXPECT_EQ(c->topTimeStamp(), 0u);
    EXPECT_EQ(c->lastMessage(), nullptr);

    // Lookups answered after the conversation is gone do nothing.
    services_->answerQueue = DispatchQueue::create("late lookups");
    std::mutex m;
    std::condition_variable cv;
    bool gate = false;
    // Blocks the queue until the gate opens, so lookups queued after it cannot be answered yet.
    // This relies on the queue running one task at a time.
    services_->answerQueue->async([&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return gate; });
    });
    const int before = services_->lookups;
    {
        // Lives only inside this block, so it is destroyed while its lookups wait behind the gate.
        auto gone = std::make_shared<ZuBMConversation>(services_, person(kPeer));
        gone->updateWithDAOConversation(c->getDAOConversation());
    }
    // One lookup for the last message and one for the last read one, both asked for before the
    // load returned.
    EXPECT_EQ(services_->lookups, before + 2);
    {
        // The gate is changed under the lock, so the waiting task cannot miss the change between
        // testing it and going to sleep.
        std::lock_guard lock(m);
        gate = true;
    }
    cv.notify_all();
    // Waits until the late answers have run. It also keeps the mutex, the condition variable and
    // the gate alive for the blocked task, which uses them by reference.
    services_->answerQueue->sync([] {});
}

}  // namespace
}  // namespace quenda
