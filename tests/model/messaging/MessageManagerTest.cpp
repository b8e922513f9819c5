// The message manager on a real encrypted store: history pages in the three directions, the
// local search, deletes and the refusal for system messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

// The tests here ask a MessageManager for pages, searches and deletes over ten seeded rows, and
// find their way by message number: baseOf turns a number into a server base id, and pageOf turns
// the ids of a page back into numbers. Answers arrive through completions, so each request gathers
// them in a Collected and waits before reading. The seeded rows are the starting point of each
// test, and the steps inside a test build on each other, as the page read after a delete does.
constexpr int64_t kMe = 3001;
constexpr int64_t kPeer = 3002;

uint64_t baseOf(int n) {
    // The time in milliseconds sits above 20 free low bits. Number 3 gives 1'800'000'003'000
    // shifted left by 20, so small additions such as +1 stay within the same millisecond and keep
    // the order between numbers. The result stays below 2^61 and fits the type.
    return (static_cast<uint64_t>(1'800'000'000'000 + n * 1000) << 20);
}

class MessageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_ = std::make_unique<HeadlessMessagingSession>(nullptr, kMe);
        porch_ = session_->porch;
        service_ = session_->service;
        manager_ = std::make_shared<MessageManager>();
        manager_->attachMessageService(service_);
        // Ten texts n1..n10, from the peer, one second apart.
        std::vector<ZuBMDAOMessage> rows;
        for (int n = 1; n <= 10; ++n) {
            ZuBMDAOMessage m;
            m.chatType = 2;
            m.from = kPeer;
            m.to = kMe;
            m.s_basemsgid = baseOf(n);
            m.s_msgid2 = static_cast<uint64_t>(n);
            // Both client ids are the same here, so each row is a whole message; the parts of a
            // split message share c_basemsgid but differ in c_msgid.
            m.c_basemsgid = baseOf(n) + 1;
            m.c_msgid = baseOf(n) + 1;
            m.status = n == 10 ? 4 : 2;  // the newest still being received
            m.messageCTime = Date{static_cast<double>(1'800'000'000 + n)};
            // The word "even" occurs in five of the ten texts, which the search test counts on;
            // the number at the end tells the hits apart.
            m.msgText = n % 2 == 0 ? "even n" + std::to_string(n) : "odd n" + std::to_string(n);
            m.messageBody = "<msg><text c=\"" + *m.msgText + "\"/></msg>";
            rows.push_back(m);
        }
        ASSERT_TRUE(MessageDAO(*porch_).addMessages(rows).ok());
    }
    // The fixture lets go of the manager first and of the session last, since the service and the
    // porch came from the session.
    void TearDown() override {
        manager_.reset();
        service_.reset();
        porch_.reset();
        session_.reset();
    }

    // Runs one page request for the chat with kPeer and blocks until it is answered. The numbers
    // come back in page order; the two flags go out through the references, overwriting what the
    // caller had there.
    std::vector<int> pageOf(int base, int64_t count, int32_t direction, bool& forward,
                            bool& backward) {
        Collected<ZuIMSGetMsgForMsgMgrResult> answers;
        manager_->getMsgForMgrView(
            {ZUBMChatType::Person, kPeer, baseOf(base), count, direction},
            Completion<ZuIMSGetMsgForMsgMgrResult>(
                [&](ZuIMSGetMsgForMsgMgrResult r, ErrorPtr) { answers.add(std::move(r)); }));
        EXPECT_TRUE(answers.waitFor(1));
        std::vector<int> out;
        const auto result = answers.values().at(0);
        for (const auto& m : result.msgArray) {
            // Undoes baseOf: for number 3 the shift leaves 1'800'000'003'000, the subtraction 3000
            // and the division 3. Anything added in the low 20 bits is dropped by the shift.
            out.push_back(static_cast<int>(((m->s_basemsgid() >> 20) - 1'800'000'000'000) / 1000));
        }
        forward = result.hasForwardMsg;
        backward = result.hasBackwardMsg;
        return out;
    }

    std::unique_ptr<HeadlessMessagingSession> session_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMMessageService> service_;
    std::shared_ptr<MessageManager> manager_;
};

TEST_F(MessageManagerTest, HistoryPagesInTheThreeDirections) {
    // Message 10 is still being received: pages never show it.
    struct Case {
        int base;
        // The most messages a page may hold. For direction 2 the base is one of them: base 5 with
        // count 4 gives two older, the base and one newer. Where one side runs short the other
        // fills up, so base 2 gives 1 to 4.
        int64_t count;
        int32_t direction;
        std::vector<int> expected;
        // Read these with care: forward means older messages remain before the page, backward
        // means newer ones remain after it. The page {1, 2} therefore has forward false, and {8,
        // 9} has backward false although message 10 is in the store.
        bool forward, backward;
    } cases[] = {
        {6, 3, 0, {3, 4, 5}, true, true},      // older, the base left out
        {3, 5, 0, {1, 2}, false, true},        // fewer older than asked
        {4, 3, 1, {5, 6, 7}, true, true},      // newer, the base left out
        {7, 5, 1, {8, 9}, true, false},        // fewer newer than asked
        {5, 4, 2, {3, 4, 5, 6}, true, true},   // around the base
        {2, 4, 2, {1, 2, 3, 4}, false, true},  // the base near the start
        {9, 4, 2, {6, 7, 8, 9}, true, false},  // the base near the end
    };
    for (const auto& c : cases) {
        bool forward = false, backward = false;
        EXPECT_EQ(pageOf(c.base, c.count, c.direction, forward, backward), c.expected)
            << "base " << c.base << " direction " << c.direction;
        EXPECT_EQ(forward, c.forward) << "base " << c.base << " direction " << c.direction;
        EXPECT_EQ(backward, c.backward) << "base " << c.base << " direction " << c.direction;
    }
}

TEST_F(MessageManagerTest, HistoryPagesShowASplitMessageOnce) {
    // Three parts of one message, stored out of part order, after n9.
    std::vector<ZuBMDAOMessage> parts;
    // Part 2 is stored first, so a merge that kept the stored order would give part2, part1,
    // part3.
    for (int sub : {2, 1, 3}) {
        ZuBMDAOMessage m;
        m.chatType = 2;
        m.from = kPeer;
        m.to = kMe;
        // The server ids follow the storing order: part 2 gets +0, part 1 gets +1 and part 3 gets
        // +2. Sorting by them would not put the parts right; the sub ids do.
        m.s_basemsgid = baseOf(11) + static_cast<uint64_t>(parts.size());
        m.s_msgid2 = 100 + static_cast<uint64_t>(sub);
        // The one message id that all three parts share.
        m.c_basemsgid = baseOf(11);
        m.c_msgid = baseOf(11) + static_cast<uint64_t>(sub);
        m.subId = sub;
        // Links each part to the next, 1 to 2 and 2 to 3; the last part has 0.
        m.nextSubId = sub < 3 ? sub + 1 : 0;
        m.status = 2;
        m.msgText = "part" + std::to_string(sub);
        m.messageBody = "<msg><text c=\"" + *m.msgText + "\"/></msg>";
        parts.push_back(m);
    }
    ASSERT_TRUE(MessageDAO(*porch_).addMessages(parts).ok());
    Collected<ZuIMSGetMsgForMsgMgrResult> answers;
    // No message has base 12; it merely lies after all the parts. Were parts counted singly, the
    // three of them would fill this page and n8 and n9 would be missing.
    manager_->getMsgForMgrView(
        {ZUBMChatType::Person, kPeer, baseOf(12), 3, 0},
        Completion<ZuIMSGetMsgForMsgMgrResult>(
            [&](ZuIMSGetMsgForMsgMgrResult r, ErrorPtr) { answers.add(std::move(r)); }));
    ASSERT_TRUE(answers.waitFor(1));
    const auto page = answers.values()[0].msgArray;
    ASSERT_EQ(page.size(), 3u);  // n8, n9 and the split message as one
    const auto& merged = page[2];
    std::vector<std::string> texts;
    for (const auto& content : merged->contents()) {
        texts.push_back(static_cast<const ZuBMMessageContentText&>(*content).text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"part1", "part2", "part3"}));
    EXPECT_FALSE(answers.values()[0].hasBackwardMsg);

    // Around a part: the whole message counts once in the window.
    bool forward = false, backward = false;
    EXPECT_EQ(pageOf(9, 3, 2, forward, backward).size(), 3u);
}

TEST_F(MessageManagerTest, LocalSearchReportsEveryChatOnceAndDeletesHideMessages) {
    Collected<nlohmann::json> reports;
    // The second chat has no messages, yet it gets a report too, so that the caller can tell when
    // all chats are done.
    manager_->searchMessageCountFromLocal(
        "even", {ChatKey{ZUBMChatType::Person, kPeer}, ChatKey{ZUBMChatType::Person, 9999}}, 0, 0,
        [&](const nlohmann::json& r) { reports.add(r); });
    ASSERT_TRUE(reports.waitFor(2));
    const auto first = reports.values()[0];
    EXPECT_EQ(first["seq"], 0);
    // The total counts the chats searched, not the hits: two chats here, with four hits in the
    // first.
    EXPECT_EQ(first["total"], 2);
    EXPECT_EQ(first["data"].size(), 4u);  // n2, n4, n6, n8 (n10 is still being received)
    EXPECT_EQ(first["latestSbaseMsgId"], baseOf(8));
    // Each hit carries its text and its stored body.
    EXPECT_EQ(first["data"][0]["msgText"], "even n8");
    EXPECT_EQ(first["data"][0]["msgBody"], "<msg><text c=\"even n8\"/></msg>");
    EXPECT_EQ(reports.values()[1]["data"].size(), 0u);
    EXPECT_EQ(reports.values()[1]["latestSbaseMsgId"], 0);
    // An empty keyword reports nothing.
    manager_->searchMessageCountFromLocal("", {ChatKey{ZUBMChatType::Person, kPeer}}, 0, 0,
                                          [&](const nlohmann::json& r) { reports.add(r); });
    // Waits until the service queue has run what was put on it before, so a report wrongly sent
    // for the empty keyword would be counted below.
    service_->serviceQueue()->sync([] {});
    EXPECT_EQ(reports.size(), 2u);

    Collected<ErrorPtr> done;
    // The refusal is expected as the first answer and the real delete as the second; the indexes
    // below rest on that order.
    manager_->deleteMsgsForMgrView(ChatKey{ZUBMChatType::System, kPeer}, {MessageId(1)},
                                   Completion<void>([&](ErrorPtr e) { done.add(e); }));
    manager_->deleteMsgsForMgrView(ChatKey{ZUBMChatType::Person, kPeer},
                                   {MessageId(baseOf(2)), MessageId(baseOf(3))},
                                   Completion<void>([&](ErrorPtr e) { done.add(e); }));
    ASSERT_TRUE(done.waitFor(2));
    ASSERT_TRUE(done.values()[0]);
    EXPECT_EQ(done.values()[0]->code, -1);
    EXPECT_EQ(done.values()[0]->description, MessageManager::kSystemDeleteRefusal);
    EXPECT_FALSE(done.values()[1]);
    bool forward = false, backward = false;
    // Three messages older than n5 are asked for, but n2 and n3 are deleted, which leaves n1 and
    // n4.
    EXPECT_EQ(pageOf(5, 3, 0, forward, backward), (std::vector<int>{1, 4}));

    manager_->deleteAllMsgsForMgrView(ChatKey{ZUBMChatType::Person, kPeer},
                                      Completion<void>([&](ErrorPtr e) { done.add(e); }));
    ASSERT_TRUE(done.waitFor(3));
    EXPECT_FALSE(done.values()[2]);
    // The message still being received stays.
    auto left = MessageDAO(*porch_).getLocalMessageCountByChatType(ZUBMChatType::Person, kPeer);
    ASSERT_TRUE(left.ok());
    auto row = MessageDAO(*porch_).getMessageByChatType(ZUBMChatType::Person, kPeer,
                                                        MessageId(baseOf(10)));
    // Both checks are needed before the next line: the query must have worked and it must have
    // found a row.
    ASSERT_TRUE(row.ok() && *row);
    EXPECT_EQ((*row)->deleteFlag, 0);
}

}  // namespace
}  // namespace quenda::test
