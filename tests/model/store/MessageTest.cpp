/*
 * Exercises the per-chat message tables by writing through MessageDAO and then checking both what
 * the DAO reads back and what raw SQL finds in the file. The fixture builds a chain for each test,
 * from the installed services to a database updater for a new user id to a porch over the
 * updater's connection pool, and DAOs are made on that porch. Tests that need damage or old data
 * go round the DAO: they create tables by hand, inject SQLite failures, hold a lock from a second
 * connection or reopen the store. Failing, duplicate and merely empty answers are told apart
 * throughout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/store/DBCipherKeyManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRDatabaseUpgradeHelper.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/MessageSearchIndex.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/MainQueue.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

// The signed-in user's id, handed to the services in SetUp. A message from this id is filed under
// its receiver and one from somebody else under its sender, so 7 to 5 and 5 to 7 both land in
// ZUMessage_2_7.
constexpr int64_t kMe = 5;

// Builds a base message id for a moment: milliseconds sit above the low 20 bits. For 1700000000
// seconds that is 1700000000000 << 20, or 1782579200000000000, which still fits a signed 64-bit
// column. Shifting right by 20 and dividing by 1000 gives the seconds back, as the SUMMARYDATE
// expressions below do.
uint64_t baseId(int64_t seconds) {
    return static_cast<uint64_t>(seconds * 1000) << 20;
}

// The ids follow from the base alone, so two calls with the same chat and base describe the same
// message and the second one counts as a duplicate. Tests that want a different message at the
// same moment change c_msgid afterwards. The row id is left unset here because the insert writes
// it into the message.
ZuBMDAOMessage textMessage(int64_t from, int64_t to, uint64_t base, const std::string& text) {
    ZuBMDAOMessage m;
    m.chatType = 2;
    m.from = from;
    m.to = to;
    m.s_basemsgid = base;
    m.c_basemsgid = base + 1;
    m.c_msgid = base + 2;
    m.status = 2;
    m.messageCTime = Date{static_cast<double>(base >> 20) / 1000.0};
    m.messageBody = "<msg><text c=\"" + text + "\"/></msg>";
    m.msgText = text;
    return m;
}

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_ = std::make_shared<test::RecordingStoreServices>();
        services_->userId = kMe;
        StoreServices::install(services_);
        // Static because gtest makes a new fixture object for every test: a plain member would
        // start at 5000 again and let tests of one run share a user's database.
        static int64_t nextUser = 5000;
        userId_ = nextUser++;
        updater_ = std::make_unique<KRDatabaseUpdater>(userId_);
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    void TearDown() override {
        // Released in the reverse order of SetUp: the porch works on the updater's pool, and the
        // services are taken away after both are gone.
        porch_.reset();
        updater_.reset();
        StoreServices::install(nullptr);
    }
    // Runs a query whose one interesting column must be named v and returns it as text, so counts
    // are compared with strings such as "2". A SQL null comes back as "NULL"; a query that fails
    // or finds no row gives the empty string.
    std::string scalar(const std::string& sql) {
        std::string value;
        (void)porch_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            auto rs = db->executeQuery(sql);
            if (rs && rs->next())
                value = rs->stringForColumn("v").value_or("NULL");
        });
        return value;
    }
    // Runs a statement directly on a pooled connection, past the DAO, so that a test can change
    // rows without the DAO taking part. False means that there was no connection or that the
    // statement failed.
    bool execute(const std::string& sql) {
        bool done = false;
        (void)porch_->databasePool()->getDatabase(
            [&](SqliteDatabase* db, ErrorPtr) { done = db != nullptr && db->executeUpdate(sql); });
        return done;
    }
    // Keeps the order of the rows, so comparing the result with a list checks the sorting of a
    // page as well as its content.
    static std::vector<uint64_t> bases(const std::vector<ZuBMDAOMessage>& rows) {
        std::vector<uint64_t> out;
        for (const auto& r : rows)
            out.push_back(r.s_basemsgid);
        return out;
    }

    int64_t userId_ = 0;
    // Held by its concrete type so that tests can read what the store asked of it, such as the
    // removed resource files and the statistics events.
    std::shared_ptr<test::RecordingStoreServices> services_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(MessageTest, BothDirectionsShareTheChatTableWithItsSummaryDate) {
    MessageDAO dao(*porch_);
    auto in = textMessage(7, kMe, baseId(1700000000), "hello");
    auto out = textMessage(kMe, 7, baseId(1700000100), "hi");
    // A message without any text: the check on MSGTEXT below expects it to be stored as empty
    // text, since a null would be reported as "NULL".
    out.msgText.reset();
    const auto storedIn = dao.addMessage(in);
    ASSERT_TRUE(storedIn.valueOr(false)) << StoreText::errorText(storedIn.errorOrNull());
    ASSERT_TRUE(dao.addMessage(out).valueOr(false));
    EXPECT_GT(in.messageId, 0);
    // The insert writes the new row id into the message passed in. Consecutive ids show that both
    // directions went into one table with one id sequence.
    EXPECT_EQ(out.messageId, in.messageId + 1);
    EXPECT_TRUE(porch_->isKnownTable("ZUMessage_2_7"));
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, 7)), 2);
    // The date must be the local day of the base id: the shift leaves milliseconds and the
    // division leaves seconds. Both rows have to match, and MID and LAST_MID have to hold 0.
    EXPECT_EQ(
        scalar("select count(*) as v from ZUMessage_2_7 where SUMMARYDATE = "
               "date((S_BASEMSGID>>20)/1000,'unixepoch','localtime') and MID = 0 and LAST_MID = 0"),
        "2");
    EXPECT_EQ(scalar("select MSGTEXT as v from ZUMessage_2_7 where S_BASEMSGID = " +
                     std::to_string(out.s_basemsgid)),
              "");
    // Changing the base id moves the date; other columns leave it.
    ASSERT_TRUE(dao.updateMessageById(in.messageId, 7, ZUBMChatType::Person,
                                      {{"S_BASEMSGID", sqlUnsigned(baseId(1600000000))}}));
    // The comparison is made inside SQLite, which answers 1 for true, so the test does not depend
    // on the time zone of the machine.
    EXPECT_EQ(
        scalar(
            "select SUMMARYDATE = date(1600000000,'unixepoch','localtime') as v from ZUMessage_2_7 "
            "where MESSAGE_ID = " +
            std::to_string(in.messageId)),
        "1");
    // The key here is no column name but a fragment that would make the statement set two columns.
    // It has to be answered with an error and not become part of the SQL.
    const ErrorPtr error = test::errorOf(dao.updateMessageById(
        in.messageId, 7, ZUBMChatType::Person, {{"STATUS = 1, FROM_CHAR", sqlInt(0)}}));
    ASSERT_TRUE(error);
    EXPECT_FALSE(dao.updateMessageById(in.messageId, 7, ZUBMChatType::Person, {}));
    // A chat type of 0 makes its table but stores nothing.
    auto zero = textMessage(7, kMe, baseId(1700000200), "x");
    zero.chatType = 0;
    EXPECT_FALSE(dao.addMessage(zero));
    EXPECT_EQ(scalar("select count(*) as v from ZUMessage_0_7"), "0");
    // The system chat type answers nothing without a query.
    EXPECT_FALSE(test::valueOf(dao.getLocalMessageListByChatType(ZUBMChatType::System, 7,
                                                                 MessageId(0), 10, false))
                     .has_value());
    // The count for the same chat type is a plain 0, whereas the list above is an absent value;
    // callers meet both forms.
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::System, 7)), 0);
}

TEST_F(MessageTest, SummaryDateIsSetByTheInsertAlsoInTablesWithTheOldTrigger) {
    const std::string date = "date((S_BASEMSGID>>20)/1000,'unixepoch','localtime')";
    // A table made before the insert set the date itself: the same schema with an insert
    // trigger that writes the date again.
    (void)porch_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        ASSERT_TRUE(db->executeUpdate(
            "CREATE TABLE ZUMessage_2_8 (MESSAGE_ID integer NOT NULL primary key autoincrement,"
            "SUB_ID integer,NEXT_SUB_ID integer,CHAT_TYPE integer,FROM_CHAR integer,TO_CHAR "
            "integer,S_BASEMSGID integer,S_MSGID integer,S_MSGID2 integer,C_BASEMSGID integer,"
            "C_MSGID integer,MID integer NOT NULL default 0,LAST_MID integer NOT NULL default 0,"
            "MESSAGE_BODY text,MESSAGE_CTIME date,STATUS integer,MSGTEXT text,DELETEFLAG integer,"
            "SENDERNAME text,CONTENTTYPE integer,RESERVEINT64 integer,RESERVETEXT text,"
            "SUMMARYDATE date)"));
        // The trigger computes the same date as the insert does, so writing it twice must leave
        // the same value. What this guards against is the two disturbing each other, for instance
        // over the new row's id.
        ASSERT_TRUE(db->executeUpdate(
            "CREATE TRIGGER ZUMessage_2_8_trigger_i AFTER INSERT ON ZUMessage_2_8 FOR EACH ROW "
            "BEGIN UPDATE OR IGNORE ZUMessage_2_8 SET SUMMARYDATE = date((NEW.S_BASEMSGID>>20)/"
            "1000, 'unixepoch', 'localtime') WHERE MESSAGE_ID=NEW.MESSAGE_ID;END"));
    });
    MessageDAO dao(*porch_);
    std::vector<ZuBMDAOMessage> batch;
    // Two chats with two moments each make four rows. Chat 7 has no table yet and gets a new one,
    // while chat 8 already has the table with the trigger, so one batch covers both kinds.
    for (int64_t peer : {7, 8})
        for (int64_t when : {1700000000, 1700050000})
            batch.push_back(textMessage(peer, kMe, baseId(when), "d"));
    ASSERT_FALSE(test::errorOf(dao.addMessages(batch)));
    // The single insert takes another route than the batch and is checked as well. It brings chat
    // 8 to three rows against two in chat 7, which are the counts expected below.
    auto single = textMessage(8, kMe, baseId(1700090000), "s");
    ASSERT_TRUE(dao.addMessage(single).valueOr(false));
    for (const char* table : {"ZUMessage_2_7", "ZUMessage_2_8"}) {
        EXPECT_EQ(scalar(std::string("select count(*) as v from ") + table +
                         " where SUMMARYDATE is not null and SUMMARYDATE = " + date),
                  table == std::string("ZUMessage_2_7") ? "2" : "3")
            << table;
    }
    // A new table carries no insert trigger, only the one for a changed base id.
    EXPECT_EQ(scalar("select count(*) as v from sqlite_master where type = 'trigger' and "
                     "tbl_name = 'ZUMessage_2_7'"),
              "1");
}

TEST_F(MessageTest, DuplicatesUpdateTheStoredRowAndRecallIt) {
    MessageDAO dao(*porch_);
    auto first = textMessage(7, kMe, baseId(1700000000), "photo");
    ASSERT_TRUE(dao.addMessage(first).valueOr(false));
    auto again = first;
    // Clearing the row id shows that the stored row is found by its message ids; the DAO has to
    // write the found row's id back into the message.
    again.messageId = 0;
    again.s_msgid2 = 99;
    const auto duplicate = dao.addMessage(again);
    // A duplicate answers false without an error. The default of true makes a failed call break
    // this expectation, so that an error cannot pass for a duplicate.
    EXPECT_FALSE(duplicate.valueOr(true));
    EXPECT_FALSE(duplicate.errorOrNull());
    EXPECT_EQ(again.messageId, first.messageId);
    EXPECT_EQ(scalar("select S_MSGID2 as v from ZUMessage_2_7"), "99");
    EXPECT_EQ(scalar("select count(*) as v from ZUMessage_2_7"), "1");
    // A duplicate that carries the recall turns the row into a recalled one and removes the
    // downloaded files of a message that someone else sent.
    again.reserveInt64 = 1;
    EXPECT_FALSE(dao.addMessage(again).valueOr(true));
    EXPECT_EQ(scalar("select MESSAGE_BODY as v from ZUMessage_2_7"), MessageDAO::kRecallBody);
    EXPECT_EQ(services_->removedResources.size(), 1u);
}

TEST_F(MessageTest, FailedDuplicateTestIsAnErrorAndStoresNothing) {
    (void)porch_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        // The table has the right name, so it is taken as the chat's own, but it lacks columns
        // such as S_BASEMSGID and C_MSGID. Looking for a duplicate by those ids therefore fails
        // inside SQLite.
        ASSERT_TRUE(db->executeUpdate(
            "create table ZUMessage_2_9 (MESSAGE_ID integer primary key, CHAT_TYPE, "
            "FROM_CHAR, TO_CHAR, SUB_ID, MESSAGE_CTIME, S_MSGID2)"));
        ASSERT_TRUE(
            db->executeUpdate("insert into ZUMessage_2_9 (MESSAGE_ID, S_MSGID2) values (1, 11)"));
    });
    MessageDAO dao(*porch_);
    auto m = textMessage(9, kMe, baseId(1700000000), "x");
    m.messageId = 1;  // an id of an unrelated row must not be touched
    const ErrorPtr error = test::errorOf(dao.addMessage(m));
    ASSERT_TRUE(error);
    // SQLite's own error must come through. Taking a failed look-up for "no duplicate" would lead
    // to an insert, and taking it for "duplicate" would overwrite row 1.
    EXPECT_EQ(error->domain, kSqliteErrorDomain);
    EXPECT_EQ(scalar("select S_MSGID2 as v from ZUMessage_2_9 where MESSAGE_ID = 1"), "11");
    EXPECT_EQ(scalar("select count(*) as v from ZUMessage_2_9"), "1");
}

TEST_F(MessageTest, PolicyTimeDecidesWhetherClientIdsAreCompared) {
    const int64_t t = 1700000000;
    // The configured time is text in seconds with a fraction, here "1700000000.000". Messages from
    // before it are matched without their client ids; from that time on, a differing client id
    // makes a different message.
    updater_->updateUserConfig(std::to_string(t) + ".000", "policy_23_time");
    MessageDAO dao(*porch_);
    // The two messages differ in c_msgid alone. At t - 100 the second one counts as a duplicate
    // and answers false; at t + 100 it is stored as a message of its own and answers true.
    for (int64_t when : {t - 100, t + 100}) {
        auto a = textMessage(7, kMe, baseId(when), "same");
        auto b = a;
        b.c_msgid += 1000;
        ASSERT_TRUE(dao.addMessage(a).valueOr(false));
        const bool second = test::valueOf(dao.addMessage(b));
        EXPECT_EQ(second, when >= t) << when;
    }
    // The same inside one batch, where both rows are new to the store.
    for (int64_t when : {t - 200, t + 200}) {
        std::vector<ZuBMDAOMessage> batch{textMessage(8, kMe, baseId(when), "same")};
        batch.push_back(batch[0]);
        batch[1].c_msgid += 1000;
        // One flag per message, in the order of the batch. The first copy is stored in both
        // rounds; the second gives 0 for t - 200 and 1 for t + 200, the same rule as for single
        // inserts although neither row was in the table before.
        std::vector<char> inserted;
        ASSERT_FALSE(test::errorOf(dao.addMessages(batch, &inserted)));
        EXPECT_EQ(inserted, (std::vector<char>{1, when >= t})) << when;
    }
}

TEST_F(MessageTest, InsertIntoCorruptTableIsRedirectedAndRetriedOnce) {
    MessageDAO dao(*porch_);
    auto old = textMessage(7, kMe, baseId(1700000000), "before");
    ASSERT_TRUE(dao.addMessage(old).valueOr(false));
    // The space at the end of the pattern matters: the replacement table's name begins with
    // ZUMessage_2_7_, so without the space the pattern could match the retried insert too.
    SqliteDatabase::injectUpdateFailureForTesting("insert into ZUMessage_2_7 ", kSqliteCorrupt);
    auto m = textMessage(7, kMe, baseId(1700000100), "after");
    // The caller sees an ordinary success. The failed insert, the new table and the retry all
    // happen within this one call.
    EXPECT_TRUE(dao.addMessage(m).valueOr(false));
    const auto replacement = porch_->corruptTableReplacement("ZUMessage_2_7");
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(ZuBMDbPorch::isMessageTableName(*replacement));
    EXPECT_EQ(replacement->rfind("ZUMessage_2_7_", 0), 0u);
    EXPECT_EQ(dao.getMessageTableName(7, ZUBMChatType::Person), *replacement);
    const auto rows = test::valueOf(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(0), 10, false));
    ASSERT_TRUE(rows);
    // From now on the chat reads from the replacement table, so its history holds the new message
    // and not the one stored before the damage. The old table is not dropped, as the list of
    // tables below shows.
    EXPECT_EQ(bases(*rows), std::vector<uint64_t>{m.s_basemsgid});
    const auto tables = test::valueOf(dao.getAllMessageTable());
    EXPECT_EQ(tables, (std::vector<std::string>{"ZUMessage_2_7", *replacement}));
    const auto stats = services_->statisticsCopy();
    ASSERT_FALSE(stats.empty());
    // The event names the chat type, the chat id and SQLite's code 11, which is the value of
    // SQLITE_CORRUPT.
    EXPECT_NE(stats.back().second.find(
                  "event=insertDB type=2 imid=7 id=0 err=11 ext=0 msg=ZUMessage_2_7损坏重新映射"),
              std::string::npos);
    // The redirection outlives the porch: the next porch loads it from the file.
    ZuBMDbPorch next(porch_->databasePool());
    EXPECT_EQ(next.corruptTableReplacement("ZUMessage_2_7"), replacement);
}

// The table of a chat's first message could not be made because the store takes no writes (a
// full disk): the write says so, and once the store takes writes the next one makes the table and
// is stored.
TEST_F(MessageTest, AChatTableTheStoreCouldNotMakeIsMadeByTheNextWrite) {
    // The value of SQLITE_FULL, which must reach the caller unchanged through the failed table
    // creation.
    constexpr int kFull = 13;
    MessageDAO dao(*porch_);
    SqliteDatabase::injectUpdateFailureForTesting("CREATE TABLE IF NOT EXISTS ZUMessage_2_7 ",
                                                  kFull);
    auto first = textMessage(7, kMe, baseId(1700000000), "first");
    const ErrorPtr refused = test::errorOf(dao.addMessage(first));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, kFull);
    // This write has to run the table creation again, so a table whose creation failed must not be
    // remembered as known. The count of 1 below shows that the refused first message was not
    // stored later on.
    auto second = textMessage(7, kMe, baseId(1700000001), "second");
    EXPECT_TRUE(dao.addMessage(second).valueOr(false));
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, 7)), 1);
}

TEST_F(MessageTest, BatchAnswersFailureWithTheFirstError) {
    MessageDAO dao(*porch_);
    std::vector<ZuBMDAOMessage> batch;
    // The message with i == 2 goes to chat 8 and the other three to chat 7, so the batch spans two
    // tables and comes back to the first one.
    for (int i = 0; i < 4; ++i)
        batch.push_back(textMessage(i == 2 ? 8 : 7, kMe, baseId(1700000000 + i), "b"));
    batch.push_back(batch[0]);  // a duplicate is no failure
    ErrorPtr error = test::errorOf(dao.addMessages(batch));
    ASSERT_FALSE(error);
    std::vector<ZuBMDAOMessage> more{textMessage(8, kMe, baseId(1700000100), "c"),
                                     textMessage(7, kMe, baseId(1700000101), "d")};
    // 19 is SQLITE_CONSTRAINT. Unlike a corrupt table, it leads to no redirection, and unlike a
    // failed commit it costs just the one row: the rest of the batch is still written.
    SqliteDatabase::injectUpdateFailureForTesting("insert into ZUMessage_2_8 ", 19);
    std::vector<char> inserted;
    std::vector<ErrorPtr> rowErrors;
    error = test::errorOf(dao.addMessages(more, &inserted, &rowErrors));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 19);
    EXPECT_EQ(inserted, (std::vector<char>{0, 1}));  // the failed row is not reported stored
    // The row that failed on its own says why; the stored one has no error.
    ASSERT_EQ(rowErrors.size(), 2u);
    ASSERT_TRUE(rowErrors[0]);
    EXPECT_EQ(rowErrors[0]->code, 19);
    EXPECT_FALSE(rowErrors[1]);
    // Three rows of the first batch plus the one stored from the second make 4 in chat 7. Chat 8
    // keeps its single earlier row, because its new one failed.
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, 7)), 4);
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, 8)), 1);
}

// The batch settles most rows with one look-up over its times: a row already stored, a row
// repeated within the batch and a row that only shares the time with another are still told apart.
TEST_F(MessageTest, BatchFindsStoredAndRepeatedDuplicates) {
    MessageDAO dao(*porch_);
    auto stored = textMessage(7, kMe, baseId(1700000000), "stored");
    ASSERT_TRUE(dao.addMessage(stored).valueOr(false));
    // Copied after the insert, so it also carries the stored row's messageId. The batch must
    // replace that id with a new one instead of writing over the stored row.
    auto sameTime = stored;
    sameTime.c_msgid += 100;  // another message of the same moment
    auto storedAgain = stored;
    storedAgain.messageId = 0;
    storedAgain.s_msgid2 = 42;
    auto fresh = textMessage(7, kMe, baseId(1700000001), "fresh");
    // Expected in turn: found in the table (0), new (1), new although it shares its time with a
    // stored row (1), and a repeat of the batch's second entry (0). With the row stored earlier
    // that makes three rows in the table.
    std::vector<ZuBMDAOMessage> batch{storedAgain, fresh, sameTime, fresh};
    std::vector<char> inserted;
    ASSERT_FALSE(test::errorOf(dao.addMessages(batch, &inserted)));
    EXPECT_EQ(inserted, (std::vector<char>{0, 1, 1, 0}));
    EXPECT_EQ(batch[0].messageId, stored.messageId);
    EXPECT_NE(batch[1].messageId, 0);
    // A repeat inside the batch gets the row id of its first copy, so both entries point to the
    // one stored row.
    EXPECT_EQ(batch[3].messageId, batch[1].messageId);
    EXPECT_NE(batch[2].messageId, stored.messageId);
    EXPECT_EQ(scalar("select count(*) as v from ZUMessage_2_7"), "3");
    EXPECT_EQ(scalar("select S_MSGID2 as v from ZUMessage_2_7 where MESSAGE_ID = " +
                     std::to_string(stored.messageId)),
              "42");
}

TEST_F(MessageTest, PageOfASplitMessageIsWidenedToWholeMessages) {
    MessageDAO dao(*porch_);
    // Adds one part of a message. Parts share the base id, so c_msgid has to tell them apart or
    // they would be taken for duplicates: the parts of 30 get 303, 301 and 302.
    auto add = [&](uint64_t base, int64_t sub, int64_t next) {
        auto m = textMessage(7, kMe, base, "p");
        m.subId = sub;
        m.nextSubId = next;
        m.c_msgid = base * 10 + static_cast<uint64_t>(sub);
        ASSERT_TRUE(dao.addMessage(m).valueOr(false));
    };
    add(10, 0, 0);
    add(20, 0, 0);
    // The three parts of message 30 are stored in the order 3, 1, 2 and chained by their next ids
    // as 1, 2, 3 and then 0 for the end. Reading them back sorted therefore cannot come from the
    // insertion order.
    add(30, 3, 0);
    add(30, 1, 2);
    add(30, 2, 3);
    add(40, 0, 0);
    // Reading back from 50 with a count of 3 gives five rows: 40, the three parts of 30, and 20.
    // No message is cut, and the parts come in rising order although the messages run from new to
    // old.
    auto page = test::valueOf(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(50), 3, false));
    ASSERT_TRUE(page);
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{40, 30, 30, 30, 20}));
    std::vector<int64_t> parts;
    for (const auto& r : *page)
        parts.push_back(r.subId);
    EXPECT_EQ(parts, (std::vector<int64_t>{0, 1, 2, 3, 0}));
    // Newer direction from the oldest end, and the open and closed bounds.
    page = test::valueOf(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(0), 2, true));
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{10, 20}));
    // This call and the next differ in one flag, the one after the direction. With false the bound
    // itself is left out and the row before 20 is 10; with true the bound belongs to the page and
    // 20 is answered.
    page = test::valueOf(dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(20),
                                                           1, false, false, true, false));
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{10}));
    page = test::valueOf(dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(20),
                                                           1, false, true, true, false));
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{20}));
    // A count of 0 asks for no row; a negative count for every row.
    page = test::valueOf(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(0), 0, false));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->empty());
    page = test::valueOf(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7, MessageId(0), -1, true));
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{10, 20, 30, 30, 30, 40}));
    // Older than 40: the page ends inside 30 (its parts 3 and 2) and is completed with its other
    // parts, each part once: the parts already on the page are not appended again.
    page = test::valueOf(dao.getLocalMessageListBefore(ZUBMChatType::Person, 7, MessageId(40), 2));
    EXPECT_EQ(bases(*page), (std::vector<uint64_t>{30, 30, 30}));
    // The order differs from the first page: parts 3 and 2 stay where the page had them and the
    // missing part 1 follows, so a caller of this read cannot count on rising parts.
    parts.clear();
    for (const auto& r : *page)
        parts.push_back(r.subId);
    EXPECT_EQ(parts, (std::vector<int64_t>{3, 2, 1}));
}

// A chat that never stored a message (no table yet) has an empty history, not an error.
TEST_F(MessageTest, HistoryOfAChatWithoutATableIsEmpty) {
    MessageDAO dao(*porch_);
    auto page = dao.getLocalMessageListBefore(ZUBMChatType::Person, 99, MessageId(0), 20);
    ASSERT_TRUE(page.ok()) << page.error()->description;
    // Two layers are checked: the call succeeded, and it holds a list. An absent list is a
    // different answer, the one the system chat type gives without a query.
    ASSERT_TRUE(page->has_value());
    EXPECT_TRUE((*page)->empty());
}

// A chat with no acknowledged row has nothing to report, also one that never stored a message
// and so has no table yet.
TEST_F(MessageTest, ReadAckRowOfEachKindOfChat) {
    MessageDAO dao(*porch_);
    struct Stored {
        int32_t status;
        uint64_t msgid2;
    };
    struct Case {
        int64_t chat;
        std::vector<Stored> rows;
        std::optional<size_t> readAck;  // the index of the answered row
    };
    // Chat 8 has no table at all. In chat 9 neither status 1 nor 4 counts without a server id. In
    // chat 10 the older row is answered because its status is 2, and in chat 11 a server id of 3
    // is enough although the status is 1.
    const Case cases[] = {
        {8, {}, std::nullopt},
        {9, {{1, 0}, {4, 0}}, std::nullopt},
        {10, {{2, 0}, {1, 0}}, 0},
        {11, {{1, 0}, {1, 3}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chat);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // Each later entry of a case is one second newer, so the index in readAck can be
            // turned straight into the expected base id.
            auto m = textMessage(c.chat, kMe, baseId(100 + static_cast<int64_t>(i)), "r");
            m.status = c.rows[i].status;
            m.s_msgid2 = c.rows[i].msgid2;
            ASSERT_TRUE(dao.addMessage(m).valueOr(false));
        }
        auto row = dao.getReadAckMessage(c.chat, ZUBMChatType::Person);
        ASSERT_TRUE(row.ok()) << row.error()->description;
        // Must stop the test on a mismatch, because the row is dereferenced next whenever one is
        // expected.
        ASSERT_EQ(row->has_value(), c.readAck.has_value());
        if (c.readAck) {
            EXPECT_EQ((*row)->s_basemsgid, baseId(100 + static_cast<int64_t>(*c.readAck)));
        }
    }
}

// A batch whose commit fails is answered as the failure: no row of it is reported stored and
// none is stored, and the chat's table, made inside the batch, is made again by the next one. The
// file keeps a rollback journal here, so that another connection reading it makes the commit
// fail (SQLITE_BUSY: the pool's connections do not wait).
TEST_F(MessageTest, BatchWhoseCommitFailsIsReportedNotStored) {
    auto pool = porch_->databasePool();
    // SQLite does not leave write-ahead logging while another connection has the file open, so the
    // pool has to let go of its connections before the journal mode is switched.
    pool->drain();
    {
        SqliteDatabase db(pool->DBPath());
        db.setCipherKeyValue(pool->cipherKeyValue());
        ASSERT_TRUE(db.open());
        auto rs = db.executeQuery("PRAGMA journal_mode = DELETE");
        ASSERT_TRUE(rs && rs->next());
        ASSERT_EQ(rs->stringForColumn("journal_mode"), "delete");
        rs->close();
    }
    SqliteDatabase reader(pool->DBPath());
    reader.setCipherKeyValue(pool->cipherKeyValue());
    ASSERT_TRUE(reader.open());
    MessageDAO dao(*porch_);
    const std::string table = dao.getMessageTableName(10002, ZUBMChatType::Person);
    std::vector<ZuBMDAOMessage> batch{textMessage(10002, kMe, baseId(1000), "a"),
                                      textMessage(10002, kMe, baseId(1001), "b")};
    std::vector<char> inserted;
    std::vector<ErrorPtr> rowErrors;

    // A deferred transaction takes no lock until its first read. The query on sqlite_master then
    // takes a shared lock, which stays until the reader commits and keeps the batch's commit from
    // getting the exclusive lock it needs.
    ASSERT_TRUE(reader.beginDeferredTransaction());
    ASSERT_TRUE(reader.firstInt64("select count(*) from sqlite_master"));
    const auto failed = dao.addMessages(batch, &inserted, &rowErrors);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error()->code, 5);
    EXPECT_EQ(inserted, std::vector<char>(2, 0));
    // The batch as a whole was not written: no row failed on its own.
    EXPECT_EQ(rowErrors, std::vector<ErrorPtr>(2));
    // Ends the reader's shared lock, so that the second batch can commit. The table is missing
    // because it was created inside the transaction that did not commit.
    ASSERT_TRUE(reader.commit());
    EXPECT_FALSE(reader.tableExists(table));
    // The pool's connection must come back outside a transaction; one left open would swallow the
    // next writes or make the next begin fail. It is handed back with free once checked.
    auto back = pool->getDatabaseWithError().valueOr(nullptr);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->inTransaction());
    back->free();

    // Works only if the failed batch also took back the note that the chat's table exists.
    // Otherwise the inserts would go to a table that was rolled back.
    ASSERT_TRUE(dao.addMessages(batch, &inserted).ok());
    EXPECT_EQ(inserted, (std::vector<char>{1, 1}));
    EXPECT_EQ(reader.firstInt64("select count(*) from " + table), 2);
}

TEST_F(MessageTest, ReadAckLastAndLegacyReads) {
    MessageDAO dao(*porch_);
    struct Row {
        uint64_t base;
        int32_t status;
        uint64_t msgid2;
    };
    // 500 is the newest row with a server id (deleted: still the read-ack row); 200 the newest
    // with an acknowledged status; 400 the newest undeleted row, incomplete (status 4).
    for (const Row& r :
         {Row{100, 2, 0}, Row{200, 6, 0}, Row{300, 1, 0}, Row{400, 4, 0}, Row{500, 1, 9}}) {
        auto m = textMessage(7, kMe, r.base, "r");
        m.status = r.status;
        m.s_msgid2 = r.msgid2;
        ASSERT_TRUE(dao.addMessage(m).valueOr(false)) << r.base;
    }
    // Deleting sets a flag and keeps the row, which is why the read-ack look-up can still answer
    // 500 while the last-message look-up moves on to 400.
    ASSERT_TRUE(dao.deleteMessageByChatType(ZUBMChatType::Person, 7, MessageId(500)));
    EXPECT_EQ(test::valueOf(dao.getReadAckMessage(7, ZUBMChatType::Person))->s_basemsgid, 500u);
    EXPECT_EQ(test::valueOf(dao.getLastMessageByChatType(ZUBMChatType::Person, 7))->s_basemsgid,
              400u);
    // Deleting the whole chat leaves the incomplete row; once it is gone too, the newest
    // acknowledged row is 200 and there is no last message.
    ASSERT_TRUE(dao.updateAllMessageToDeleteFlag(ZUBMChatType::Person, 7));
    EXPECT_EQ(test::valueOf(dao.getLastMessageByChatType(ZUBMChatType::Person, 7))->s_basemsgid,
              400u);
    (void)porch_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        ASSERT_TRUE(db->executeUpdate("delete from ZUMessage_2_7 where S_BASEMSGID in (400, 500)"));
    });
    EXPECT_EQ(test::valueOf(dao.getReadAckMessage(7, ZUBMChatType::Person))->s_basemsgid, 200u);
    // The rows 100, 200 and 300 are still in the table but flagged as deleted. The read-ack
    // look-up accepts a flagged row, and the last-message look-up does not.
    EXPECT_FALSE(test::valueOf(dao.getLastMessageByChatType(ZUBMChatType::Person, 7)));

    // The legacy single table: the sending (1) and receiving (4) lists, oldest first, and the
    // greatest server id of one chat.
    struct Legacy {
        int32_t chatType;
        int64_t from, to;
        uint64_t base, msgid2;
        int32_t status;
    };
    (void)porch_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        // The rows are listed out of order on purpose: the sending rows are given as 30 then 20
        // and must be read as 20, 30. In the group row the chat is the receiver 900 and not the
        // sender 7.
        for (const Legacy& l : {Legacy{2, kMe, 7, 30, 3, 1}, Legacy{2, 7, kMe, 10, 8, 4},
                                Legacy{2, kMe, 7, 20, 5, 1}, Legacy{3, 7, 900, 40, 99, 4},
                                Legacy{2, 8, kMe, 50, 50, 2}, Legacy{7, 7, kMe, 60, 70, 2}}) {
            ZuBMDAOMessage m;
            m.chatType = l.chatType;
            m.from = l.from;
            m.to = l.to;
            m.s_basemsgid = l.base;
            m.s_msgid2 = l.msgid2;
            m.status = l.status;
            ASSERT_TRUE(KRDatabaseUpgradeHelper::addMessage(m, *db));
        }
    });
    EXPECT_EQ(bases(test::valueOf(dao.getSendingMessageList())), (std::vector<uint64_t>{20, 30}));
    EXPECT_EQ(bases(test::valueOf(dao.getReceivingMessageList())), (std::vector<uint64_t>{10, 40}));
    // The greatest server id decides, not the newest base id: chat 7 has ids 3, 8 and 5 on the
    // bases 30, 10 and 20, so the answer is 10. Group 7 finds nothing because 7 merely sent the
    // message in group 900.
    const struct {
        ZUBMChatType type;
        int64_t id;
        std::optional<uint64_t> base;
    } cases[] = {{ZUBMChatType::Person, 7, 10},        {ZUBMChatType::Person, 8, 50},
                 {ZUBMChatType::Group, 900, 40},       {ZUBMChatType::Group, 7, std::nullopt},
                 {ZUBMChatType::PublicAccount, 7, 60}, {ZUBMChatType::System, 7, std::nullopt}};
    for (const auto& c : cases) {
        const auto row = test::valueOf(dao.getMaxSMsgId2MessageByChatType(c.type, c.id));
        EXPECT_EQ(row ? std::optional<uint64_t>(row->s_basemsgid) : std::nullopt, c.base)
            << typeCode(c.type) << "/" << c.id;
    }
}

TEST_F(MessageTest, NegativeIdsNameNoTableAndAreRefused) {
    MessageDAO dao(*porch_);
    // The sender is the chat here, so the table would be called ZUMessage_2_-7, which is not a
    // plain SQL identifier. The write has to be refused before any statement is built from it.
    auto m = textMessage(-7, kMe, 100, "x");
    const ErrorPtr stored = test::errorOf(dao.addMessage(m));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->description.find("negative"), std::string::npos) << stored->description;
    // Generic because the calls below return results of different value types; what they share is
    // an error whose description mentions the negative id.
    const auto refused = [](const auto& result) {
        const ErrorPtr e = test::errorOf(result);
        return e && e->description.find("negative") != std::string::npos;
    };
    EXPECT_TRUE(refused(
        dao.getLocalMessageListByChatType(ZUBMChatType::Person, -7, MessageId(0), 10, false)));
    EXPECT_TRUE(refused(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, -7)));
    EXPECT_TRUE(refused(dao.deleteMessageByChatType(ZUBMChatType::Person, -7, MessageId(100))));
    EXPECT_TRUE(
        refused(dao.updateMessageById(1, -7, ZUBMChatType::Person, {{"STATUS", sqlInt(1)}})));
    // The chat type is part of the table name as well, so a negative type is refused even with a
    // valid chat id.
    EXPECT_TRUE(refused(dao.getMessageById(1, 7, static_cast<ZUBMChatType>(-2))));
    EXPECT_TRUE(test::valueOf(dao.getAllMessageTable()).empty());
}

TEST_F(MessageTest, HistoryFormLeavesOutSystemRecalledDeletedAndIncompleteMessages) {
    MessageDAO dao(*porch_);
    auto normal = textMessage(7, kMe, 100, "a");
    // A system message has sender 0, so the receiver is set to 7 to file it in the same chat as
    // the others.
    auto system = textMessage(0, kMe, 200, "s");
    system.to = 7;
    auto recalled = textMessage(7, kMe, 300, "r");
    recalled.reserveInt64 = 1;
    auto incomplete = textMessage(7, kMe, 400, "i");
    incomplete.status = 4;
    auto deleted = textMessage(7, kMe, 500, "d");
    for (auto* m : {&normal, &system, &recalled, &incomplete, &deleted})
        ASSERT_TRUE(dao.addMessage(*m).valueOr(false));
    EXPECT_FALSE(dao.deleteMessagesByChatType(ZUBMChatType::Person, 7, {}));
    // Deleting 400 along with 500 is no failure, but the incomplete message (status 4) keeps its
    // delete flag at 0, as the next check shows.
    ASSERT_TRUE(
        dao.deleteMessagesByChatType(ZUBMChatType::Person, 7, {MessageId(500), MessageId(400)}));
    EXPECT_EQ(scalar("select DELETEFLAG as v from ZUMessage_2_7 where S_BASEMSGID = 400"), "0");
    EXPECT_TRUE(test::valueOf(dao.isMessageDelete(MessageId(500), ZUBMChatType::Person, 7)));
    EXPECT_FALSE(test::valueOf(dao.getMessageByChatType(ZUBMChatType::Person, 7, MessageId(500)))
                     .has_value());
    EXPECT_TRUE(
        test::valueOf(dao.getMessageByChatType(ZUBMChatType::Person, 7, MessageId(500), true))
            .has_value());
    // The plain read leaves out the deleted 500 and the incomplete 400 but still shows the
    // recalled 300 and the system message 200. The call after it sets the last flag, which drops
    // those two as well.
    EXPECT_EQ(bases(*test::valueOf(dao.getLocalMessageListByChatType(ZUBMChatType::Person, 7,
                                                                     MessageId(0), 10, false))),
              (std::vector<uint64_t>{300, 200, 100}));
    EXPECT_EQ(bases(*test::valueOf(dao.getLocalMessageListByChatType(
                  ZUBMChatType::Person, 7, MessageId(0), 10, false, true, false, true))),
              (std::vector<uint64_t>{100}));
    EXPECT_EQ(test::valueOf(dao.getLocalMessageCountByChatType(ZUBMChatType::Person, 7)), 3);
}

TEST_F(MessageTest, SearchMatchesTheTextLiterally) {
    MessageDAO dao(*porch_);
    // Each pattern has a decoy that LIKE would match if its special characters were not escaped:
    // 50% would also find "500 apples", and a_b would also find "axb". The quote and the backslash
    // must survive the building of the query.
    const std::vector<std::string> texts{"50% off", "500 apples",  "O'Brien said", "a_b",
                                         "axb",     "back\\slash", "ABC caps"};
    uint64_t base = 1000;
    for (const auto& t : texts) {
        auto m = textMessage(7, kMe, base++, t);
        ASSERT_TRUE(dao.addMessage(m).valueOr(false));
    }
    auto find = [&](const std::string& text) {
        auto result = dao.getLocalMessageListBySearchText(ZUBMChatType::Person, 7, text, -1);
        EXPECT_FALSE(result.errorOrNull()) << text;
        auto rows = result.valueOr(std::optional<std::vector<ZuBMDAOMessage>>());
        std::vector<std::string> found;
        for (const auto& r : *rows)
            found.push_back(*r.msgText);
        return found;
    };
    EXPECT_EQ(find("50%"), std::vector<std::string>{"50% off"});
    EXPECT_EQ(find("O'Brien"), std::vector<std::string>{"O'Brien said"});
    EXPECT_EQ(find("a_b"), std::vector<std::string>{"a_b"});
    EXPECT_EQ(find("k\\s"), std::vector<std::string>{"back\\slash"});
    EXPECT_EQ(find("abc"), std::vector<std::string>{"ABC caps"});
    // Two texts contain "50", so the empty answer comes from the count of 0 and not from the
    // pattern.
    EXPECT_EQ(test::valueOf(dao.getLocalMessageListBySearchText(ZUBMChatType::Person, 7, "50", 0))
                  ->size(),
              0u);
    // The bounded search escapes the same way.
    auto bounded = test::valueOf(dao.searchLocalMessageListByChatType(
        ZUBMChatType::Person, 7, "50%", 0, 0, 0, false, false, true, false));
    ASSERT_EQ(bounded.size(), 1u);
    EXPECT_EQ(*bounded[0].msgText, "50% off");
}

// The search over chats reads three columns of each hit; it finds exactly the rows, ids, senders
// and texts the full history read finds with the same filters, bounds and pattern.
TEST_F(MessageTest, TheTextSearchReadsWhatTheFullReadFinds) {
    MessageDAO dao(*porch_);
    struct Row {
        int64_t from;
        uint64_t base;
        const char* text;
        int32_t status;
        int64_t reserveInt64;
    };
    // One row for each reason to be left out: system, recalled, receiving, deleted and no match.
    // The row with base 150 is stored last, so finding it between 200 and 100 shows that hits are
    // ordered by base id.
    const Row rows[] = {
        {7, 100, "the needle here", 2, 0},     {kMe, 200, "Needle upper case", 2, 0},
        {0, 300, "system needle", 2, 0},       {7, 400, "recalled needle", 2, 1},
        {7, 500, "receiving needle", 4, 0},    {7, 600, "deleted needle", 2, 0},
        {7, 700, "no match at all", 2, 0},     {kMe, 800, "needle at the top bound", 2, 0},
        {7, 900, "needle above the bounds", 2, 0}, {7, 150, "50% needle_x", 2, 0},
    };
    for (const Row& r : rows) {
        auto m = textMessage(r.from, kMe, r.base, r.text);
        if (r.from == 0 || r.from == kMe) {
            m.from = r.from;
            m.to = 7;
        }
        m.status = r.status;
        m.reserveInt64 = r.reserveInt64;
        ASSERT_TRUE(dao.addMessage(m).valueOr(false)) << r.text;
    }
    ASSERT_TRUE(dao.deleteMessagesByChatType(ZUBMChatType::Person, 7, {MessageId(600)}));
    struct Case {
        const char* text;
        int64_t lower;
        int64_t upper;
        std::vector<uint64_t> expected;
    };
    // Bounds of 0 and 0 mean no bounds. Otherwise both ends are included: 100 to 800 keeps the
    // rows at 100 and 800, and 101 to 799 drops them both. The patterns with % and _ are literal
    // and fit just the row at 150.
    const Case cases[] = {
        {"needle", 0, 0, {900, 800, 200, 150, 100}},
        {"needle", 100, 800, {800, 200, 150, 100}},
        {"needle", 101, 799, {200, 150}},
        {"% needle_", 0, 0, {150}},
        {"needle_", 0, 0, {150}},
        {"nothing like it", 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto lean = test::valueOf(dao.searchMessageTexts(ZUBMChatType::Person, 7, c.text, c.lower,
                                                         c.upper));
        auto full = test::valueOf(dao.searchLocalMessageListByChatType(
            ZUBMChatType::Person, 7, c.text, c.lower, c.upper, -1, false, true, false, true));
        std::vector<uint64_t> ids;
        for (const auto& hit : lean)
            ids.push_back(hit.s_basemsgid);
        EXPECT_EQ(ids, c.expected) << c.text << " " << c.lower << ".." << c.upper;
        ASSERT_EQ(lean.size(), full.size()) << c.text;
        for (size_t i = 0; i < lean.size(); ++i) {
            EXPECT_EQ(lean[i].s_basemsgid, full[i].s_basemsgid) << c.text;
            EXPECT_EQ(lean[i].from, full[i].from) << c.text;
            // A hit holds plain strings while the full row holds optional ones, so a missing text
            // or body has to appear as an empty string in the hit.
            EXPECT_EQ(lean[i].msgText, full[i].msgText.value_or("")) << c.text;
            EXPECT_EQ(lean[i].messageBody, full[i].messageBody.value_or("")) << c.text;
        }
    }
    // A negative id makes no table name and is refused.
    EXPECT_FALSE(dao.searchMessageTexts(ZUBMChatType::Person, -7, "needle", 0, 0).ok());
}

// Catches the search index up to the end, slice by slice; false on a failure.
bool catchUpAll(ZuBMDbPorch& porch) {
    MessageSearchIndex index(porch);
    // Each slice works for about the given time and says whether more is left, so the loop ends
    // when a slice reports nothing further.
    for (;;) {
        auto slice = index.catchUpSlice(std::chrono::milliseconds(20));
        if (!slice.ok())
            return false;
        if (!slice->more)
            return true;
    }
}

// The search over chats through the index answers, for every text, the very rows the scan of
// each chat answers: Latin and Chinese runs of one, two and more characters, ASCII case, LIKE's
// own characters, runs in most texts, the filtered rows (system, recalled, receiving, deleted):
// with no index yet, with the index caught up half way when the program quit and after it went
// on, with rows stored since, texts changed, recalled and deleted since, and a chat table made
// again.
TEST_F(MessageTest, TheIndexedSearchAnswersWhatTheScanAnswers) {
    // Held by pointer so that it can be let go before the porch it refers to when the test
    // imitates a restart of the program.
    auto dao = std::make_unique<MessageDAO>(*porch_);
    struct Row {
        int64_t chat;
        int64_t from;
        std::string text;
        int32_t status = 2;
        int64_t reserveInt64 = 0;
    };
    std::vector<Row> rows = {
        {7, 7, "Hello World"},        {7, kMe, "hello there"},      {7, 7, "HELLO"},
        {7, 7, "say hi"},             {7, 7, "a"},                  {7, 7, "ab"},
        {7, 7, "x.y,z! 50% off"},     {7, 7, "back\\slash a_b"},  {7, 7, "中文消息测试"},
        {7, 7, "测试"},               {7, 7, "中"},                 {7, 0, "system hello"},
        {7, 7, "recalled hello", 2, 1}, {7, 7, "receiving hello", 4}, {7, 7, "deleted hello"},
        {8, 8, "Ünïcode straße hello"}, {8, 8, "o"},               {8, kMe, "ho ho ho"},
        {8, 8, "语音 [图片] 你好"},
    };
    // Enough rows in one chat for a slice to leave it half indexed, and a run ("e") in most
    // texts.
    for (int i = 0; i < 150; ++i)
        rows.push_back({7, i % 2 ? 7 : kMe, "filler line " + std::to_string(i)});
    uint64_t base = 1000;
    std::vector<uint64_t> deleted;
    uint64_t recalled = 0;
    for (const Row& r : rows) {
        auto m = textMessage(r.from, kMe, ++base, r.text);
        if (r.from == 0 || r.from == kMe) {
            m.from = r.from;
            m.to = r.chat;
        }
        m.status = r.status;
        m.reserveInt64 = r.reserveInt64;
        ASSERT_TRUE(dao->addMessage(m).valueOr(false)) << r.text;
        if (r.text == "deleted hello")
            deleted.push_back(base);
        if (r.text == "Hello World")
            recalled = base;
    }
    ASSERT_TRUE(dao->deleteMessagesByChatType(ZUBMChatType::Person, 7, {MessageId(deleted[0])}));
    // Chat 9 has no table. The indexed search must still give it a place in its answer, since
    // results are matched to chats by position.
    const std::vector<std::pair<ZUBMChatType, int64_t>> chats = {
        {ZUBMChatType::Person, 7}, {ZUBMChatType::Person, 8}, {ZUBMChatType::Person, 9}};
    // Covers texts of one, two and more characters, in ASCII and beyond. LIKE folds the case of
    // ASCII letters alone, so "HELLO" finds "hello", but "Ü" and "ü" stay apart and "STRASSE" does
    // not find "straße"; the index has to behave in the same way.
    const char* const texts[] = {
        "hello", "HELLO", "Hel", "lo W", "o", "h", "ll", "ho ho", "a", "ab", "abc", " ",
        "中", "测试", "中文", "文消息", "消息测试", "你", "[图片]", "x.y", "50%", "%", "_",
        "a_b", "\\", "k\\s", "ü", "Ü", "straße", "STRASSE", "nothing here", "o h",
        "e", "line 1", "say hi", "goodbye", "ne",
    };
    // Takes the scan as the measure and compares the number, order, senders and texts of the hits.
    // It shows that both ways agree, not that either is right, so a few absolute counts are
    // checked separately further down.
    const auto compare = [&](MessageDAO& dao, const char* when) {
        for (const char* text : texts) {
            auto indexed = dao.searchMessageTextsIndexed(chats, text, 0, 0);
            ASSERT_TRUE(indexed.ok()) << when << ": " << text;
            ASSERT_EQ(indexed->size(), chats.size());
            for (size_t i = 0; i < chats.size(); ++i) {
                auto scanned =
                    dao.searchMessageTexts(chats[i].first, chats[i].second, text, 0, 0);
                // A scan that fails counts as no hits, so a chat without a table compares equal to
                // an empty list from the index.
                const std::vector<MessageDAO::TextHit> expected =
                    scanned.ok() ? *scanned : std::vector<MessageDAO::TextHit>{};
                const auto& got = (*indexed)[i];
                ASSERT_EQ(got.size(), expected.size()) << when << ": " << text << " in chat " << i;
                for (size_t k = 0; k < got.size(); ++k) {
                    EXPECT_EQ(got[k].s_basemsgid, expected[k].s_basemsgid) << when << ": " << text;
                    EXPECT_EQ(got[k].from, expected[k].from) << when << ": " << text;
                    EXPECT_EQ(got[k].msgText, expected[k].msgText) << when << ": " << text;
                }
            }
        }
    };
    // A store with rows and no index: the search makes none, it reads the tables.
    compare(*dao, "no index");
    EXPECT_EQ(scalar("select count(*) as v from sqlite_master where name like 'MSG_SEARCH%'"), "0");
    // The catching up stops half way through the first chat, and the program quits.
    const std::string chat7 = dao->getMessageTableName(7, ZUBMChatType::Person);
    const std::string chat8 = dao->getMessageTableName(8, ZUBMChatType::Person);
    std::string mark;  // chat 7's in the index
    // A new index object for every slice shows that the progress lives in the database and not in
    // the object. With no time allowed a slice must still move on, and the loop stops as soon as
    // chat 7 has its entry.
    while (mark.empty()) {
        auto slice = MessageSearchIndex(*porch_).catchUpSlice(std::chrono::microseconds(0));
        ASSERT_TRUE(slice.ok());
        ASSERT_TRUE(slice->more);
        mark = scalar("select UPTO as v from MSG_SEARCH_TABLES where NAME = '" + chat7 + "'");
    }
    const int64_t halfWay = std::stoll(mark);
    EXPECT_GT(halfWay, 0);
    // There are 169 rows, 165 of them in chat 7. A mark below 163 proves that part of chat 7 is
    // still not indexed when the comparison runs.
    EXPECT_LT(halfWay, static_cast<int64_t>(rows.size()) - 6);
    compare(*dao, "half way");
    // The DAO goes first, then the porch, then the updater, each before what it rests on. The same
    // user id then opens the same file again, with the half-finished index in it.
    dao.reset();
    porch_.reset();
    updater_.reset();
    updater_ = std::make_unique<KRDatabaseUpdater>(userId_);
    porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    dao = std::make_unique<MessageDAO>(*porch_);
    compare(*dao, "half way, the program started again");
    ASSERT_TRUE(catchUpAll(*porch_));
    EXPECT_EQ(scalar("select count(*) as v from MSG_SEARCH_TABLES"), "2");
    compare(*dao, "caught up");
    // The counts of short runs: every text indexed under the empty run, and under a run each text
    // that holds it (ASCII capitals folded, as LIKE does).
    const auto inBoth = [&](const std::string& where) {
        // Adds up the matches of both chats without any filter, because the index counts the rows
        // a search would leave out, too.
        return scalar("select (select count(*) from " + chat7 + " where " + where +
                      ") + (select count(*) from " + chat8 + " where " + where + ") as v");
    };
    EXPECT_EQ(scalar("select N as v from MSG_SEARCH_RUNS where R = ''"),
              inBoth("MSGTEXT is not null"));
    // Runs are keyed by the hex form of their bytes: "e" is 65 and "ll" is 6c6c. A text counts
    // once for a run however often the run occurs in it.
    EXPECT_EQ(scalar("select N as v from MSG_SEARCH_RUNS where R = '65'"),
              inBoth("MSGTEXT like '%e%'"));
    EXPECT_EQ(scalar("select N as v from MSG_SEARCH_RUNS where R = '6c6c'"),
              inBoth("MSGTEXT like '%ll%'"));
    // Rows stored since; a text changed, a message recalled, rows deleted since.
    auto late = textMessage(7, kMe, ++base, "late hello 中文");
    ASSERT_TRUE(dao->addMessage(late).valueOr(false));
    // Changed by plain SQL, past the DAO. The index has to give the right answers for such rows
    // straight away, before the next catching up, which is why the comparison runs both before and
    // after it.
    ASSERT_TRUE(execute("update " + chat7 + " set MSGTEXT = 'say goodbye' where MSGTEXT = 'say hi'"));
    ASSERT_TRUE(dao->setMessageCancelByChatType(ZUBMChatType::Person, 7, MessageId(recalled),
                                                ServerMessageId(0)));
    ASSERT_TRUE(execute("delete from " + chat8 + " where MSGTEXT = 'o'"));
    ASSERT_TRUE(execute("delete from " + chat7 + " where MSGTEXT = 'filler line 3'"));
    compare(*dao, "after changes");
    ASSERT_TRUE(catchUpAll(*porch_));
    compare(*dao, "after changes, caught up");
    // Fixed numbers besides the comparison: the changed text is found under its new wording, and
    // the old wording no longer finds anything.
    auto goodbye = dao->searchMessageTextsIndexed(chats, "goodbye", 0, 0);
    ASSERT_TRUE(goodbye.ok());
    EXPECT_EQ((*goodbye)[0].size(), 1u);
    auto hi = dao->searchMessageTextsIndexed(chats, "say hi", 0, 0);
    ASSERT_TRUE(hi.ok());
    EXPECT_EQ((*hi)[0].size(), 0u);
    // A chat table made again starts its ids from 1: nothing of the old one is found.
    ASSERT_TRUE(execute("drop table " + chat8));
    // The earlier porch has already seen chat 8's table and would take it as existing, so the
    // insert would miss the dropped table.
    auto porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());  // knows no table yet
    MessageDAO fresh(*porch);
    auto again = textMessage(8, kMe, ++base, "new table hello");
    ASSERT_TRUE(fresh.addMessage(again).valueOr(false));
    compare(fresh, "table made again");
    ASSERT_TRUE(catchUpAll(*porch));
    compare(fresh, "table made again, caught up");
    auto hello = fresh.searchMessageTextsIndexed(chats, "hello", 0, 0);
    ASSERT_TRUE(hello.ok());
    // Index 1 is chat 8 in the list of chats. Its old texts contained "hello" as well, so a single
    // hit shows that index entries left from the dropped table are not joined to new rows with the
    // same ids.
    ASSERT_EQ((*hello)[1].size(), 1u);
    EXPECT_EQ((*hello)[1][0].msgText, "new table hello");
}

TEST_F(MessageTest, CalendarCountsLocalDaysAcrossMidnight) {
    const char* previous = std::getenv("TZ");
    // Copied at once, because the pointer from getenv may become invalid when setenv changes the
    // variable.
    const std::string saved = previous ? previous : "";
    // Fixed zones east and west of UTC (POSIX form: the sign is reversed).
    for (const char* zone : {"XST-8", "YST+5"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone, so that mktime and SQLite's local time agree
        // on where a day begins.
        tzset();
        std::tm tm{};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 2;  // March
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 30;
        tm.tm_isdst = -1;
        // 31 March 2024, 23:59:30 local time. Sixty seconds later it is 1 April 00:00:30, and
        // fourteen and a half days after that 15 April 12:00:30. In both zones UTC has the first
        // two moments on one day, so counting by UTC would go wrong.
        const int64_t lateMarch = std::mktime(&tm);
        const int64_t earlyApril = lateMarch + 60;
        const int64_t midApril = earlyApril + 14 * 86400 + 43200;
        MessageDAO dao(*porch_);
        // Each zone has its own chat, because the local date is stored with the row when it is
        // inserted and rows from the other zone would disturb the counts.
        const int64_t peer = std::string(zone) == "XST-8" ? 11 : 12;
        for (int64_t when : {lateMarch, earlyApril, midApril, midApril + 1}) {
            auto m = textMessage(peer, kMe, baseId(when), "c");
            ASSERT_TRUE(dao.addMessage(m).valueOr(false));
        }
        // A third message on 15 April, but a system one: the calendar must still count two for
        // that day.
        auto system = textMessage(0, kMe, baseId(midApril + 2), "sys");
        system.to = peer;
        ASSERT_TRUE(dao.addMessage(system).valueOr(false));
        // The month is asked for by its first moment, midnight of 1 April in the zone under test,
        // in seconds.
        tm = {};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 3;
        tm.tm_mday = 1;
        tm.tm_isdst = -1;
        const auto april = test::valueOf(dao.getCalendarData(
            ZUBMChatType::Person, peer, static_cast<uint64_t>(std::mktime(&tm))));
        ASSERT_TRUE(april);
        ASSERT_EQ(april->size(), 2u) << zone;
        EXPECT_EQ((*april)[0].day, 1);
        EXPECT_EQ((*april)[0].undeleted_count, 1u);
        EXPECT_EQ((*april)[1].day, 15);
        EXPECT_EQ((*april)[1].undeleted_count, 2u);
        EXPECT_EQ((*april)[1].deleted_count, 0u);
        tm.tm_mon = 2;
        const auto march = test::valueOf(dao.getCalendarData(
            ZUBMChatType::Person, peer, static_cast<uint64_t>(std::mktime(&tm))));
        ASSERT_EQ(march->size(), 1u);
        EXPECT_EQ((*march)[0].day, 31);
    }
    // Puts the environment back for the tests that follow; a variable that was not set is removed
    // rather than left empty.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(MessageTest, RecallKeepsTheUsersOwnFiles) {
    MessageDAO dao(*porch_);
    auto theirs = textMessage(7, kMe, 100, "their picture");
    theirs.s_msgid2 = 1;
    auto mine = textMessage(kMe, 7, 200, "my picture");
    mine.s_msgid2 = 2;
    ASSERT_TRUE(dao.addMessage(theirs).valueOr(false));
    ASSERT_TRUE(dao.addMessage(mine).valueOr(false));
    EXPECT_TRUE(dao.setMessageCancelByChatType(ZUBMChatType::Person, 7, MessageId(100),
                                               ServerMessageId(1)));
    EXPECT_TRUE(
        dao.setMessageCancelByChatType(ZUBMChatType::Person, 7, MessageId(100),
                                       ServerMessageId(1)));  // already recalled: no files again
    EXPECT_TRUE(dao.setMessageCancelByChatType(ZUBMChatType::Person, 7, MessageId(200),
                                               ServerMessageId(2)));
    // Three recalls, one removal: the repeated recall removes nothing again, and the user's own
    // picture stays. Both rows are still turned into recalled ones, as the count below shows.
    EXPECT_EQ(services_->removedResources.size(), 1u);
    EXPECT_EQ(
        scalar(
            "select count(*) as v from ZUMessage_2_7 where RESERVEINT64 = 1 and MSGTEXT = '' and "
            "MESSAGE_BODY = '" +
            std::string(MessageDAO::kRecallBody) + "'"),
        "2");
}

TEST_F(MessageTest, IndependentCipherToolReadsOnlyWithTheKey) {
    MessageDAO dao(*porch_);
    auto m = textMessage(7, kMe, baseId(1700000000), "checked by the tool");
    ASSERT_TRUE(dao.addMessage(m).valueOr(false));
    // The pool gives up its connections first, so that the separate program reads a file the store
    // is not working on.
    porch_->databasePool()->drain();
    const std::string path = porch_->databasePool()->DBPath();
    const std::string query = "select MSGTEXT from ZUMessage_2_7;\n";
    // The key is given before the query because SQLCipher needs it ahead of the first read.
    // Finding the text shows that the file can be read by the plain tool and needs nothing
    // particular to this program.
    const auto right =
        test::runProcess({"sqlcipher", "-batch", path},
                         "PRAGMA key='" +
                             porch_->databasePool()->cipherKeyValue().value_or("") + "';\n" +
                             query);
    EXPECT_NE(right.output.find("checked by the tool"), std::string::npos) << right.output;
    // The neighbouring user's key stands for a wrong one. SQLCipher accepts it without complaint
    // and fails at the first read.
    const auto wrong =
        test::runProcess({"sqlcipher", "-batch", path},
                         "PRAGMA key='" + databaseCipherKeyForUser(userId_ + 1) + "';\n" + query);
    EXPECT_EQ(wrong.output.find("checked by the tool"), std::string::npos);
    // Guards the check before it: the text would also be absent if the tool had not run at all, so
    // the tool's own message is required.
    EXPECT_NE(wrong.output.find("not a database"), std::string::npos) << wrong.output;
}

TEST_F(MessageTest, AsyncShellRunsOnThePorchQueue) {
    std::atomic<bool> done{false};
    std::atomic<bool> stored{false};
    // The block refers to the test's local variables, so the test has to wait for it. The result
    // is written before the done flag, so once done reads true, stored holds its final value.
    porch_->async([&](ZuBMDbPorch& porch) {
        auto m = textMessage(7, kMe, 100, "async");
        stored = MessageDAO(porch).addMessage(m).valueOr(false);
        done = true;
    });
    // Keeps the main queue running while it waits, for at most 30 seconds, instead of blocking the
    // thread.
    ASSERT_TRUE(MainQueue::runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(stored.load());
}

}  // namespace
}  // namespace quenda
