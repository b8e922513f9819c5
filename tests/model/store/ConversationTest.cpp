/*
 * Runs the conversation store against a real database file instead of a mock. The fixture opens a
 * database for a fresh user and wraps its pool in a porch; each test puts a DAO on that porch,
 * writes records through it and reads them back. Inserts fill in the id of the record passed in,
 * so later steps in a test reuse that same object. Two further groups cover the porch's own
 * helpers for JSON, change statements and table redirects, and the errors that come back once the
 * pool has been destroyed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/store/ConversationDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDAOConversation.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

// The id stays unset, so the first write of the result is an insert. Chat type 2 is what lookups
// by ZUBMChatType::Person find, and the unread count of 3 gives the tests that clear it something
// to clear.
ZuBMDAOConversation conversation(int64_t charId, double time, bool hidden = false) {
    ZuBMDAOConversation c;
    c.chatType = 2;
    c.charId = charId;
    c.unreadCount = 3;
    c.sendTime = Date{time};
    c.deleteFlag = hidden;
    c.data = {{"isTop", true}, {"topTimeStamp", 12}};
    return c;
}

class ConversationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter is static because gtest builds a new fixture object for each test. The first
        // test gets user 7000, the next 7001, and so on; the checks on row counts need a database
        // that no earlier test has written to.
        static int64_t nextUser = 7000;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    // Members are destroyed in reverse order, so the fixture lets go of the porch before the
    // updater whose pool it uses.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(ConversationTest, InsertTakesTheNewIdAndRewriteReplacesTheRow) {
    ConversationDAO dao(*porch_);
    auto c = conversation(9, 100);
    ASSERT_TRUE(dao.updateConversation(c));
    ASSERT_GT(c.conversationId, 0);
    c.unreadCount = 0;
    // The id filled in by the first call turns this second call into a rewrite of the same row,
    // which is why the list below still holds one conversation.
    ASSERT_TRUE(dao.updateConversation(c));
    const auto all = test::valueOf(dao.getAllConversations());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].conversationId, c.conversationId);
    EXPECT_EQ(all[0].unreadCount, 0);
    EXPECT_EQ(all[0].data["isTop"], true);
    EXPECT_EQ(all[0].sendTime, Date{100});
    ASSERT_TRUE(test::valueOf(dao.getConversationByCharId(9, ZUBMChatType::Person)));
    // Character id and chat type form the key together. A miss is a successful read with no value,
    // not an error.
    EXPECT_FALSE(test::valueOf(dao.getConversationByCharId(9, ZUBMChatType::Group)));
}

TEST_F(ConversationTest, RefusedRecordsWriteNothingAndKeepNoId) {
    ConversationDAO dao(*porch_);
    auto zero = conversation(9, 100);
    zero.chatType = 0;
    const ErrorPtr error = test::errorOf(dao.updateConversation(zero));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kConversationChatTypeErrorDomain);
    EXPECT_EQ(error->code, -1);
    auto noTime = conversation(10, 0);
    // An absent time is what gets refused here; the helper had set a present time of 0, so the
    // reset is needed.
    noTime.sendTime.reset();
    EXPECT_FALSE(dao.updateConversation(noTime));
    // A refused insert must leave the id at 0, or the record would look as if it had a row.
    EXPECT_EQ(noTime.conversationId, 0);
    EXPECT_TRUE(test::valueOf(dao.getAllConversations()).empty());
}

TEST_F(ConversationTest, BatchWritesTheValidRecordsAndReportsTheFirstFailure) {
    ConversationDAO dao(*porch_);
    std::vector<ZuBMDAOConversation> none;
    EXPECT_FALSE(dao.updateConversations(none));
    std::vector<ZuBMDAOConversation> batch{conversation(1, 100), conversation(2, 300, true),
                                           conversation(3, 200)};
    // The bad record sits in the middle on purpose: the two stored rows are characters 1 and 3, so
    // the batch goes on past a failure.
    batch[1].chatType = 0;
    ErrorPtr error = test::errorOf(dao.updateConversations(batch));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kConversationChatTypeErrorDomain);
    EXPECT_EQ(test::valueOf(dao.getAllConversations()).size(), 2u);
    batch[1].chatType = 3;
    error = test::errorOf(dao.updateConversations(batch));
    EXPECT_FALSE(error);
}

TEST_F(ConversationTest, ListOrderHidingAndColumnUpdates) {
    ConversationDAO dao(*porch_);
    std::vector<ZuBMDAOConversation> batch{conversation(1, 100), conversation(2, 300, true),
                                           conversation(3, 200), conversation(4, 50, true)};
    ASSERT_TRUE(dao.updateConversations(batch));
    std::vector<int64_t> order;
    for (const auto& c : test::valueOf(dao.getAllConversations()))
        order.push_back(c.charId);
    // Visible conversations come first, newest to oldest (3 at 200, 1 at 100), then the hidden
    // ones in the same order (2 at 300, 4 at 50). Time alone would have put 2 in front.
    EXPECT_EQ(order, (std::vector<int64_t>{3, 1, 2, 4}));

    // The ids come from the batch itself, which the call above filled in.
    ASSERT_TRUE(dao.updateConversationById(batch[0].conversationId,
                                           {{"UNREAD_COUNT", sqlInt(7)}, {"DEL_FLAG", sqlInt(1)}}));
    // The update has also hidden this conversation, yet the lookup by character still finds it.
    EXPECT_EQ(test::valueOf(dao.getConversationByCharId(1, ZUBMChatType::Person))->unreadCount, 7);
    const ErrorPtr error = test::errorOf(
        dao.updateConversationById(batch[0].conversationId, {{"NO_SUCH_COLUMN", sqlInt(1)}}));
    ASSERT_TRUE(error);
    EXPECT_FALSE(dao.updateConversationById(batch[0].conversationId, {}));

    // Hiding keeps the row and resets its unread count, here from 3 to 0.
    ASSERT_TRUE(dao.deleteFlagConversationById(batch[2].conversationId));
    auto hidden = test::valueOf(dao.getConversationByCharId(3, ZUBMChatType::Person));
    EXPECT_TRUE(hidden->deleteFlag);
    EXPECT_EQ(hidden->unreadCount, 0);
    // Before this call the rows for 2 and 4 still have 3 unread and row 1 has 7, so the loop below
    // would notice a clear that skipped rows which were already hidden.
    ASSERT_TRUE(dao.clearFlagAllConversation());
    for (const auto& c : test::valueOf(dao.getAllConversations())) {
        EXPECT_TRUE(c.deleteFlag);
        EXPECT_EQ(c.unreadCount, 0);
    }
}

TEST_F(ConversationTest, NullDataReadsAsAnEmptyDictionary) {
    (void)porch_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        // Plain SQL leaves the data column NULL. A failing ASSERT in here only leaves the lambda,
        // so the test would go on to the lookup.
        ASSERT_TRUE(db->executeUpdate(
            "insert into ZUConversation (CHAR_ID, CHAT_TYPE, MESSAGE_TIME) values (5, 2, 1)"));
    });
    const auto c =
        test::valueOf(ConversationDAO(*porch_).getConversationByCharId(5, ZUBMChatType::Person));
    ASSERT_TRUE(c);
    // A null JSON value also answers true to empty(), so this check is the one that tells an empty
    // dictionary from null.
    EXPECT_TRUE(c->data.is_object());
    EXPECT_TRUE(c->data.empty());
}

TEST(PorchTest, JsonColumnsTableMapAndChanges) {
    EXPECT_EQ(test::valueOf(ZuBMDbPorch::jsonStringFromObject(nullptr)), "");
    nlohmann::json object{{"a", 1}};
    EXPECT_EQ(test::valueOf(ZuBMDbPorch::objectFromJsonString(
                  test::valueOf(ZuBMDbPorch::jsonStringFromObject(&object)))),
              object);
    const auto empty = ZuBMDbPorch::objectFromJsonString(std::string(""));
    EXPECT_FALSE(test::errorOf(empty));
    EXPECT_FALSE(test::valueOf(empty));
    EXPECT_TRUE(test::errorOf(ZuBMDbPorch::objectFromJsonString(std::string("{not json"))));
    // Each placeholder is named after its column, and the text ends in a space after the last
    // assignment.
    EXPECT_EQ(ZuBMDbPorch::changeStatement("T", {{"A", sqlInt(1)}}), "update T set A = :A ");
    EXPECT_EQ(ZuBMDbPorch::changeStatement("T", {{"A", sqlInt(1)}, {"B", sqlInt(2)}}),
              "update T set A = :A, B = :B ");
    // A column name becomes part of the SQL text and cannot be bound like a value, so one that is
    // not a plain name yields no statement.
    EXPECT_FALSE(ZuBMDbPorch::changeStatement("T", {{"A=1 --", sqlInt(1)}}));
    EXPECT_FALSE(ZuBMDbPorch::changeStatement("T", {}));
}

TEST_F(ConversationTest, TableMapLoadsWellFormedRowsAndKeepsTheLastRedirect) {
    (void)porch_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        db->executeUpdate("insert into ZUTableMap values ('ZUMessage_2_1', '')");
        db->executeUpdate(
            "insert into ZUTableMap values ('ZUMessage_2_2', 'ZUMessage_2_2; drop table x')");
        db->executeUpdate("insert into ZUTableMap values ('ZUMessage_2_3', 'ZUMessage_2_3_17')");
    });
    // A porch reads the redirects when it is built. The fixture's porch predates these rows, so a
    // new one is needed to see them.
    ZuBMDbPorch porch(porch_->databasePool());
    EXPECT_FALSE(porch.corruptTableReplacement("ZUMessage_2_1"));
    EXPECT_FALSE(porch.corruptTableReplacement("ZUMessage_2_2"));
    EXPECT_EQ(porch.corruptTableReplacement("ZUMessage_2_3"), "ZUMessage_2_3_17");
    porch.updateTableMap("ZUMessage_2_3", "ZUMessage_2_3_18");
    // Yet another porch proves that the new redirect was written to the database and not just kept
    // in memory.
    EXPECT_EQ(ZuBMDbPorch(porch_->databasePool()).corruptTableReplacement("ZUMessage_2_3"),
              "ZUMessage_2_3_18");
    // The plain name for person chat 3 is ZUMessage_2_3; the DAO hands out its replacement
    // instead.
    EXPECT_EQ(MessageDAO(porch).getMessageTableName(3, ZUBMChatType::Person), "ZUMessage_2_3_18");
    // A nested write on a thread that holds the write lock goes through.
    std::lock_guard outer(ZuBMDbPorch::writeDbMutex());
    ZuBMDAOConversation c = conversation(1, 1);
    EXPECT_TRUE(ConversationDAO(porch).updateConversation(c));
}

TEST(PorchWithoutConnection, WritesAndReadsFailWithThePoolError) {
    // Declared first so that the directory outlives the pool and porch that use a file in it.
    test::TempDir dir("quenda-store-closed");
    auto pool = KRZuDatabasePool::poolWithDBPath((dir.path() / "x.sqlite").string());
    pool->destroy();  // never ready again: no connection is handed out
    auto porch = std::make_shared<ZuBMDbPorch>(pool);
    ConversationDAO dao(*porch);
    auto c = conversation(1, 1);
    EXPECT_FALSE(dao.updateConversation(c));
    const ErrorPtr listError = test::errorOf(dao.getAllConversations());
    ASSERT_TRUE(listError);
    // The pool's own error reaches the caller with its domain unchanged, through this DAO and
    // through the message DAO below.
    EXPECT_EQ(listError->domain, kDatabasePoolErrorDomain);
    const ErrorPtr pageError = test::errorOf(MessageDAO(*porch).getLocalMessageListByChatType(
        ZUBMChatType::Person, 1, MessageId(0), 5, false));
    ASSERT_TRUE(pageError);
    EXPECT_EQ(pageError->domain, kDatabasePoolErrorDomain);
}

}  // namespace
}  // namespace quenda
