/*
 * Checks how a previous generation's message database and resource folders are taken over into the
 * current store. The fixture builds an old file with known rows, runs the updater's page-by-page
 * migrations between the two databases and compares the resulting ZUMessage rows with a list
 * worked out by hand. Other tests go one level down, to the page queries, the code conversions and
 * the record classes with their archives. The last two cover moving resource folders and comparing
 * table schemas, and need no old database. Each fixture test works under its own user id, so files
 * and rows do not mix.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRDatabaseUpgradeHelper.h"
#include "model/store/KRZuDBUTable.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kUser = 4242;

// The previous generation's tables as it declared them (plain file, no key), with the id columns
// that its upgrade steps 2.0 and 2.2 added.
constexpr const char* kOldSchema[] = {
    "create table send_message (msg_id integer primary key autoincrement, chat_type integer, "
    "to_uid integer, wait_time real)",
    "create table receive_message (receive_id integer primary key autoincrement, sub_id integer, "
    "echat_type integer, from_uid integer, wait_time real, system_msg_type integer, msg_body "
    "text, thumbnail_url text, in_out boolean, read_or_not boolean, sent_status integer, "
    "opposite_uid integer, destation_uid integer, msg_ctime real, msg_type integer, reservefiled "
    "text, s_basemsgid integer default 0, s_msgid integer default 0, c_basemsgid integer default "
    "0, c_msgid integer default 0)",
    "create table message (msg_id integer primary key autoincrement, sub_id integer, "
    "system_msg_type integer, msg_body text, thumbnail_url text, in_out boolean, read_or_not "
    "boolean, sent_status integer, opposite_uid integer, msg_ctime real, msg_type integer, "
    "s_basemsgid integer default 0, s_msgid integer default 0, c_basemsgid integer default 0, "
    "c_msgid integer default 0)",
    "create table groupmessage (msg_id integer primary key autoincrement, system_msg_type "
    "integer, msg_body text, thumbnail_url text, in_out boolean, read_or_not boolean, "
    "sent_status integer, opposite_uid integer, destation_uid integer, msg_ctime real, msg_type "
    "integer, s_basemsgid integer default 0, s_msgid integer default 0, c_basemsgid integer "
    "default 0, c_msgid integer default 0)",
};

// One migrated row, cut down to the columns the tests compare. It is filled by position, so the
// field order must match the braces in storedRows() and in the expected list. Times are compared
// exactly, which works because the fixture uses whole numbers, halves and quarters that a double
// holds without rounding.
struct StoredRow {
    int64_t subId, chatType, from, to;
    uint64_t sbase, smsg, cbase, cmsg;
    std::string body;
    double ctime;
    int64_t status;
    bool operator==(const StoredRow&) const = default;
};

// gtest finds this operator through the row's namespace and prints readable rows when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const StoredRow& r) {
    return out << "{sub " << r.subId << " type " << r.chatType << " " << r.from << "->" << r.to
               << " ids " << r.sbase << "," << r.smsg << "," << r.cbase << "," << r.cmsg << " '"
               << r.body << "' t " << r.ctime << " status " << r.status << "}";
}

class LegacyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        userId_ = kUser + nextUser_++;
        oldFolder_ = KRDatabaseUpdater::oldUserFolder(userId_);
        fs::create_directories(oldFolder_);
        // Only the folder is made here; the database file appears when a test calls
        // makeOldDatabase(). The file name has to be the one the updater looks for when it opens
        // the old pool for this user.
        oldPath_ = (oldFolder_ / ("korvaZu_" + std::to_string(userId_) + ".sqlite")).string();
    }

    // The old file, built with the store's own wrapper, unkeyed as the old client kept it.
    void makeOldDatabase(bool withTables = true) {
        SqliteDatabase db(oldPath_);
        ASSERT_TRUE(db.open());
        // Stopping here leaves a database that opens normally but has none of the old tables.
        if (!withTables)
            return;
        for (const char* sql : kOldSchema)
            ASSERT_TRUE(db.executeUpdate(sql)) << sql;
        ASSERT_TRUE(db.executeUpdate("insert into send_message values (1, 1, 77, 2.5)"));
        // receive_id, sub_id, echat_type, from_uid, wait, sys, body, thumb, in_out, read,
        // sent_status, opposite, destination, ctime, msg_type, reserve, four ids
        ASSERT_TRUE(db.executeUpdate(
            "insert into receive_message values (1, 9, 1, 77, 0, 0, 'r-person-in', null, 1, 0, 0, "
            "77, 0, 1000.5, 1, null, 11, 12, 13, 14)"));
        // The same sender as the first row, but old chat type 2 and destination 500: a group
        // message.
        ASSERT_TRUE(db.executeUpdate(
            "insert into receive_message values (2, 0, 2, 77, 0, 0, 'r-group-in', null, 1, 0, 0, "
            "77, 500, 1001.5, 1, null, 21, 22, 23, 24)"));
        // Chat type 9 has no counterpart, and in_out 0 marks the row as sent by the user.
        ASSERT_TRUE(db.executeUpdate(
            "insert into receive_message values (3, 0, 9, 77, 0, 0, 'r-unknown', null, 0, 0, 0, "
            "77, 600, 1002.5, 1, null, 31, 32, 33, 34)"));
        // msg_id, sub_id, sys, body, thumb, in_out, read, sent_status, opposite, ctime, type, ids
        for (int i = 1; i <= 5; ++i) {
            // Odd rows are received and even rows sent. Row 2 is the only one read and row 4 the
            // only one with sent status 5, so each status outcome can be told apart. Row 4, for
            // example, is sent, unread, has time 1004 and first id 104.
            const bool received = i % 2 == 1;
            ASSERT_TRUE(db.executeUpdate(
                "insert into message values (?, 0, 0, ?, null, ?, ?, ?, 88, ?, 1, ?, 0, 0, 0)",
                {sqlInt(i), sqlText("p" + std::to_string(i)), sqlInt(received), sqlInt(i == 2),
                 sqlInt(i == 4 ? 5 : 1), SqlValue{1000.0 + i}, sqlInt(100 + i)}));
        }
        // This table has no sub_id column, so the migrated group rows are expected with sub id 0.
        ASSERT_TRUE(db.executeUpdate(
            "insert into groupmessage values (1, 0, 'g1', null, 1, 1, 1, 88, 500, 2000.25, 1, 7, "
            "0, 0, 0)"));
        // Sent by the user: in_out is 0 and there is no opposite id, so the sender has to come
        // from the user id.
        ASSERT_TRUE(db.executeUpdate(
            "insert into groupmessage values (2, 0, 'g2', null, 0, 0, 5, 0, 500, 2001.25, 1, 8, "
            "0, 0, 0)"));
    }

    std::vector<StoredRow> storedRows(KRDatabaseUpdater& updater, const std::string& where = "") {
        std::vector<StoredRow> rows;
        (void)updater.databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            ASSERT_NE(db, nullptr);
            // Ordering by MESSAGE_ID shows the rows in the order in which the migration inserted
            // them, which the expected lists rely on.
            auto rs = db->executeQuery("select * from ZUMessage " + where + " order by MESSAGE_ID");
            ASSERT_TRUE(rs);
            while (rs->next()) {
                rows.push_back(
                    {rs->longLongIntForColumn("SUB_ID"), rs->longLongIntForColumn("CHAT_TYPE"),
                     rs->longLongIntForColumn("FROM_CHAR"), rs->longLongIntForColumn("TO_CHAR"),
                     rs->unsignedLongLongIntForColumn("S_BASEMSGID"),
                     rs->unsignedLongLongIntForColumn("S_MSGID"),
                     rs->unsignedLongLongIntForColumn("C_BASEMSGID"),
                     rs->unsignedLongLongIntForColumn("C_MSGID"),
                     rs->stringForColumn("MESSAGE_BODY").value_or(""),
                     rs->doubleForColumn("MESSAGE_CTIME"), rs->longLongIntForColumn("STATUS")});
            }
        });
        return rows;
    }

    // Returns -1 when the query fails, so a missing table cannot pass for an empty one.
    int64_t oldCount(const std::string& table) {
        SqliteDatabase db(oldPath_);
        EXPECT_TRUE(db.open());
        auto rs = db.executeQuery("select count(*) as n from " + table);
        return rs && rs->next() ? rs->longLongIntForColumn("n") : -1;
    }

    // Runs a migration with the two files' connections.
    template <typename F>
    Result<void> migrate(KRDatabaseUpdater& updater, F f, int64_t eachCount) {
        // EXPECT is used throughout because ASSERT contains a bare return, which does not compile
        // in a function that returns a value.
        auto oldPool = updater.getOldDatabasePoolForUser(userId_);
        EXPECT_TRUE(oldPool);
        auto oldDb = test::valueOf(oldPool->getDatabaseWithError());
        auto newDb = test::valueOf(updater.databasePool()->getDatabaseWithError());
        EXPECT_TRUE(oldDb && newDb);
        Result<void> outcome = ok();
        {
            // The inner block ends the hold on both connections before the old pool is destroyed;
            // the outcome is declared outside it so that it survives.
            ScopedDatabase a(oldDb), b(newDb);
            outcome = (updater.*f)(*oldDb, *newDb, eachCount);
        }
        oldPool->destroy();
        return outcome;
    }

    int64_t userId_ = 0;
    fs::path oldFolder_;
    std::string oldPath_;
    // Shared by all fixture objects. An ordinary member would start at 0 for every test and give
    // them all the same user and the same old file.
    static inline int64_t nextUser_ = 0;
};

using Migration = Result<void> (KRDatabaseUpdater::*)(SqliteDatabase&, SqliteDatabase&, int64_t);

TEST_F(LegacyTest, EveryOldTableMovesIntoTheLegacyMessageTable) {
    makeOldDatabase();
    KRDatabaseUpdater updater(userId_);
    ASSERT_TRUE(updater.databasePool());
    // Pages of 2 over 5 rows: full, full, short. The send queue is not carried over.
    for (Migration m : {&KRDatabaseUpdater::migrateSendingMessagesWithOldDBConn,
                        &KRDatabaseUpdater::migrateReceivingMessagesWithOldDBConn,
                        &KRDatabaseUpdater::migrateDoubleMessagesWithOldDBConn,
                        &KRDatabaseUpdater::migrateGroupMessagesWithOldDBConn}) {
        // The page size of 2 also meets the other table sizes: three receive rows make a full page
        // and a short one, while two group rows fill a page exactly.
        const auto moved = migrate(updater, m, 2);
        EXPECT_TRUE(moved);
        EXPECT_FALSE(moved.errorOrNull());
    }
    const int64_t me = userId_;
    // The list follows the order of the migrations above, each newest first. Take r-group-in: old
    // type 2 becomes 3, the sender 77 stays and the destination 500 becomes the receiver. For
    // r-person-in, type 1 becomes 2 and the stored destination 0 is replaced by the user's own id.
    // The first id of p5 is 105 because the fixture stored 100 + i.
    const std::vector<StoredRow> expected{
        // receive queue, newest first: unknown chat type, group, person; all incomplete (4)
        {0, 0, me, 600, 31, 32, 33, 34, "r-unknown", 1002.5, 4},
        {0, 3, 77, 500, 21, 22, 23, 24, "r-group-in", 1001.5, 4},
        {9, 2, 77, me, 11, 12, 13, 14, "r-person-in", 1000.5, 4},
        // one-to-one, newest first: received rows go other -> me, sent ones me -> other
        {0, 2, 88, me, 105, 0, 0, 0, "p5", 1005, 2},
        {0, 2, me, 88, 104, 0, 0, 0, "p4", 1004, 3},  // failed send
        {0, 2, 88, me, 103, 0, 0, 0, "p3", 1003, 2},
        {0, 2, me, 88, 102, 0, 0, 0, "p2", 1002, 6},  // read
        {0, 2, 88, me, 101, 0, 0, 0, "p1", 1001, 2},
        // group: always to the group
        {0, 3, me, 500, 8, 0, 0, 0, "g2", 2001.25, 3},
        {0, 3, 88, 500, 7, 0, 0, 0, "g1", 2000.25, 6},
    };
    EXPECT_EQ(storedRows(updater), expected);
    // The old file is only read.
    EXPECT_EQ(oldCount("message"), 5);
    // Three and one are the counts the fixture inserted, so the queues too are copied and not
    // emptied.
    EXPECT_EQ(oldCount("receive_message"), 3);
    EXPECT_EQ(oldCount("send_message"), 1);
}

TEST_F(LegacyTest, AFailedPageIsRolledBackAndTheOldRowsStay) {
    makeOldDatabase();
    KRDatabaseUpdater updater(userId_);
    // The connections are taken by hand instead of through migrate() because a temp trigger exists
    // only on the connection that created it. The migration must run on that same connection to
    // hit it.
    auto oldPool = updater.getOldDatabasePoolForUser(userId_);
    auto oldDb = test::valueOf(oldPool->getDatabaseWithError());
    auto newDb = test::valueOf(updater.databasePool()->getDatabaseWithError());
    ASSERT_TRUE(oldDb && newDb);
    {
        ScopedDatabase a(oldDb), b(newDb);
        // A trigger that refuses the third row makes a real failure in the middle of a page.
        ASSERT_TRUE(newDb->executeUpdate(
            "create temp trigger refuse_p3 before insert on ZUMessage when NEW.MESSAGE_BODY = "
            "'p3' begin select raise(abort, 'refused'); end"));
        // With pages of 2, p5 and p4 go in first. The next page holds p3 and p2, and the insert of
        // p3 aborts, so p2 must not arrive and p1 is not reached.
        const ErrorPtr error =
            test::errorOf(updater.migrateDoubleMessagesWithOldDBConn(*oldDb, *newDb, 2));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 19);  // the constraint code of the refusing trigger
        // A transaction left open would swallow whatever is written next on this connection,
        // beginning with the drop below.
        EXPECT_FALSE(newDb->inTransaction());
        // The connection belongs to the pool and may be used again, and a temp trigger lives as
        // long as its connection.
        ASSERT_TRUE(newDb->executeUpdate("drop trigger refuse_p3"));
    }
    oldPool->destroy();
    std::vector<std::string> bodies;
    for (const auto& row : storedRows(updater))
        bodies.push_back(row.body);
    // The finished page stays although a later one failed, so a failure undoes one page and not
    // the whole migration.
    EXPECT_EQ(bodies, (std::vector<std::string>{"p5", "p4"}));
    EXPECT_EQ(oldCount("message"), 5);
}

TEST_F(LegacyTest, MissingTablesAndBadPageSizes) {
    makeOldDatabase(/*withTables=*/false);
    KRDatabaseUpdater updater(userId_);
    const auto missing =
        migrate(updater, &KRDatabaseUpdater::migrateGroupMessagesWithOldDBConn, 10);
    // A missing old table counts as nothing to move, a success without an error.
    EXPECT_TRUE(missing);
    EXPECT_FALSE(missing.errorOrNull());
    // A page size of 0 would read empty "full" pages for ever.
    const auto zero = migrate(updater, &KRDatabaseUpdater::migrateGroupMessagesWithOldDBConn, 0);
    // The table is still missing, yet this call fails: a bad page size is refused even where there
    // would be nothing to move.
    EXPECT_FALSE(zero);
    EXPECT_TRUE(zero.errorOrNull());
    EXPECT_TRUE(storedRows(updater).empty());
}

TEST_F(LegacyTest, PagesAreReadNewestFirstBelowTheStartingId) {
    makeOldDatabase();
    SqliteDatabase db(oldPath_);
    ASSERT_TRUE(db.open());
    auto ids = [](const std::vector<OldMessage>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows)
            out.push_back(r.messageId);
        return out;
    };
    // Starting id 0 means no upper limit, so the newest three of the five rows come back.
    EXPECT_EQ(ids(test::valueOf(KRDatabaseUpgradeHelper::queryDoubleMessagesWithDBConn(db, 0, 3))),
              (std::vector<int64_t>{5, 4, 3}));
    // The starting id itself is excluded: below 3 only rows 2 and 1 remain, fewer than the limit
    // of 3. Passing the last id of one page therefore continues with the next page, without a
    // repeat.
    EXPECT_EQ(ids(test::valueOf(KRDatabaseUpgradeHelper::queryDoubleMessagesWithDBConn(db, 3, 3))),
              (std::vector<int64_t>{2, 1}));
    const auto group =
        test::valueOf(KRDatabaseUpgradeHelper::queryGroupMessagesWithDBConn(db, 0, 10));
    ASSERT_EQ(group.size(), 2u);
    // The group table stores no chat type, so the query has to fill in 3 itself. The destination
    // getter checked next depends on that value.
    EXPECT_EQ(group[0].msgChatType, 3);
    EXPECT_EQ(group[0].getMsgdestationUid(), 500);
    const auto receive =
        test::valueOf(KRDatabaseUpgradeHelper::queryReceivingMessagesWithDBConn(db, 3, 10));
    ASSERT_EQ(receive.size(), 2u);
    // The receive queue pages by receive_id in the same way: starting at 3 leaves rows 2 and 1.
    EXPECT_EQ(receive[0].receiveId, 2);
    const auto send =
        test::valueOf(KRDatabaseUpgradeHelper::querySendingMessagesWithDBConn(db, 0, 10));
    ASSERT_EQ(send.size(), 1u);
    // The query hands over the old chat type 1 unconverted. The explicit integer types keep both
    // tuples the same type as the record's fields.
    EXPECT_EQ(std::make_tuple(send[0].msgId, send[0].chatType, send[0].toUid),
              std::make_tuple(int64_t{1}, int32_t{1}, int64_t{77}));
    EXPECT_FLOAT_EQ(send[0].waitTime, 2.5f);
    // A table that is not there reads as the error.
    SqliteDatabase empty((oldFolder_ / "empty.sqlite").string());
    // Opening creates the file, so the failure below comes from the missing table and not from a
    // missing database.
    ASSERT_TRUE(empty.open());
    // The query reports the missing table, whereas the migration built for the same table treats
    // it as nothing to do.
    EXPECT_TRUE(test::errorOf(KRDatabaseUpgradeHelper::queryGroupMessagesWithDBConn(empty, 0, 10)));
}

TEST(LegacyCodes, ChatTypesAndStatuses) {
    // Old type 1 becomes 2 and 2 becomes 3. Other values, negative ones included, fall to 0
    // instead of being passed through.
    for (auto [wire, local] : {std::pair{1, 2}, {2, 3}, {0, 0}, {3, 0}, {-1, 0}})
        EXPECT_EQ(KRDatabaseUpgradeHelper::getZuBMChatTypeByEChatType(static_cast<EChatType>(wire)),
                  static_cast<ZUBMChatType>(local))
            << wire;
    struct Case {
        int sent;
        bool read;
        int status;
    };
    // Sent status 5 wins over the read flag and gives 3 either way. Otherwise the flag decides:
    // read gives 6, even with sent status 0, and sent status 1 unread gives 2.
    for (auto c : {Case{5, false, 3}, Case{5, true, 3}, Case{1, true, 6}, Case{1, false, 2},
                   Case{0, true, 6}})
        EXPECT_EQ(KRDatabaseUpgradeHelper::getMessageStatusBySentStatus(c.sent, c.read), c.status)
            << c.sent << "/" << c.read;
    SqliteDatabase unopened("");
    // Succeeding on a database that was never opened shows that nothing is written for the send
    // queue. That is why the full migration expects no rows from it.
    EXPECT_TRUE(KRDatabaseUpgradeHelper::insertSendingMessage(SendMessage{}, unopened));
}

TEST(LegacyRecords, KeysArchivesAndDestination) {
    OldMessage m;
    m.msgChatType = 1;
    m.oppositeUid = 5;
    m.destationUid = 9;
    // The destination depends on the chat type: type 1 answers with the opposite id 5, type 3
    // below with the stored destination 9.
    EXPECT_EQ(m.getMsgdestationUid(), 5);
    m.msgChatType = 3;
    EXPECT_EQ(m.getMsgdestationUid(), 9);

    // std::any remembers the exact type put in. A bare 42 would be held as int and a bare literal
    // as const char*, hence the spelled-out types here and below.
    m.setValue(std::any{int64_t{42}}, "subId");
    m.setValue(std::any{}, "subId");  // nothing to a scalar: kept
    EXPECT_EQ(m.subId, 42);
    m.setValue(std::any{std::string("x")}, "messageBody");
    EXPECT_EQ(std::any_cast<std::string>(m.valueForKey("messageBody")), "x");
    // Unlike a number, a text field is optional, so an empty value clears it.
    m.setValue(std::any{}, "messageBody");
    EXPECT_FALSE(m.messageBody);
    // A key without a matching field is kept in a separate collection, which furtherValues()
    // exposes.
    m.setValue(std::any{std::string("extra")}, "undeclared");
    EXPECT_EQ(std::any_cast<std::string>(m.valueForKey("undeclared")), "extra");
    // The copy takes the declared fields and leaves the further values behind.
    const OldMessage copy = OldMessage::initWithMessage(m);
    EXPECT_EQ(copy.subId, 42);
    EXPECT_FALSE(copy.valueForKey("undeclared").has_value());
    // For an undeclared key an empty value removes the entry altogether and does not store an
    // empty one.
    m.setValue(std::any{}, "undeclared");
    EXPECT_TRUE(m.furtherValues().empty());

    ReceiveMessage r;
    r.receiveId = 3;
    r.readOrNot = true;
    r.inOrOut = true;
    // The largest 64-bit value fits neither a signed integer nor exactly a double, so it comes
    // back intact only if the archive keeps it unsigned.
    r.s_basemsgid = ~uint64_t{0};
    r.messageBody = "体";
    r.messageCTime = Date{12.5};
    const auto archive = r.archive();
    EXPECT_EQ(archive.size(), 18u);  // 20 keys less the two unset texts
    // The read flag is left out of the archive. It was set to true above, so the false after
    // unarchiving is the default value, while inOrOut does survive.
    EXPECT_FALSE(archive.contains("readOrNot"));
    const auto back = ReceiveMessage::unarchive(archive);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->s_basemsgid, ~uint64_t{0});
    EXPECT_EQ(back->messageBody, "体");
    EXPECT_DOUBLE_EQ(back->messageCTime->timeIntervalSince1970, 12.5);
    EXPECT_TRUE(back->inOrOut);
    EXPECT_FALSE(back->readOrNot);
    // The values stand for message id, chat type, receiver and wait time, in the order of the
    // fields.
    const auto send = SendMessage::unarchive(SendMessage{7, 2, 9, 1.5f}.archive());
    ASSERT_TRUE(send);
    EXPECT_EQ(std::make_tuple(send->msgId, send->chatType, send->toUid),
              std::make_tuple(int64_t{7}, int32_t{2}, int64_t{9}));
    // An archive must be a JSON object; an array gives no record.
    EXPECT_FALSE(SendMessage::unarchive(nlohmann::json::array()));
}

TEST_F(LegacyTest, OldResourcesMoveWithoutReplacingAnything) {
    KRDatabaseUpdater updater(userId_);
    const auto oldImages = updater.oldResourcePathWithFolder("/images");
    ASSERT_TRUE(oldImages);
    // The leading slash has to be dropped before joining: std::filesystem lets an absolute
    // right-hand path replace the left one, which would turn this into /images.
    EXPECT_EQ(fs::path(*oldImages), oldFolder_ / "images");
    EXPECT_FALSE(updater.oldResourcePathWithFolder("../../etc"));
    // Climbing out is refused in the middle of a path as well: a/.. returns to the user's folder
    // and the next .. leaves it.
    EXPECT_FALSE(updater.oldResourcePathWithFolder("a/../../b"));
    EXPECT_FALSE(updater.oldResourcePathWithFolder(""));

    const auto images = updater.newImagesPath();
    const auto voices = updater.newVoicesPath();
    ASSERT_TRUE(images && voices);
    // Asking for the path also creates the folder, so callers can write into it at once.
    EXPECT_TRUE(fs::is_directory(*images));
    EXPECT_TRUE(fs::is_directory(*voices));

    EXPECT_TRUE(test::errorOf(KRDatabaseUpdater::moveOldResourcesAtPath(*oldImages, *images)));
    // (the old folder is missing)

    fs::create_directories(*oldImages + "/album");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the move starts.
    std::ofstream(*oldImages + "/a.png") << "A";
    std::ofstream(*oldImages + "/album/b.png") << "B";
    std::ofstream(*oldImages + "/c.png") << "old C";
    std::ofstream(*images + "/c.png") << "new C";
    // a.png and album move; c.png would replace the newer file: the move stops there.
    EXPECT_TRUE(test::errorOf(KRDatabaseUpdater::moveOldResourcesAtPath(*oldImages, *images)));
    // These checks need a.png and album to be handled before c.png. Directory iteration promises
    // no order by itself, so the move has to take the entries in name order for this to hold.
    EXPECT_EQ(test::fileHead(*images + "/a.png", 1), "A");
    EXPECT_EQ(test::fileHead(*images + "/album/b.png", 1), "B");
    EXPECT_EQ(test::fileHead(*images + "/c.png", 5), "new C");
    // The conflict loses neither file: the newer one keeps its content and the old one stays where
    // it was.
    EXPECT_EQ(test::fileHead(*oldImages + "/c.png", 5), "old C");

    fs::remove(*images + "/c.png");
    // With the conflict removed, a second run picks up what the first left behind, so a stopped
    // move can simply be repeated.
    EXPECT_FALSE(test::errorOf(KRDatabaseUpdater::moveOldResourcesAtPath(*oldImages, *images)));
    // The emptied source folder itself remains.
    EXPECT_TRUE(fs::is_empty(*oldImages));
    // Folders inside one another are refused.
    fs::create_directories(*images + "/inner");
    EXPECT_FALSE(KRDatabaseUpdater::moveOldResourcesAtPath(*images, *images + "/inner"));
    EXPECT_FALSE(KRDatabaseUpdater::moveOldResourcesAtPath(*images, *images));
    // A refused move leaves the content of the folder as it was.
    EXPECT_TRUE(fs::exists(*images + "/a.png"));
}

TEST_F(LegacyTest, TableDescriptionsAndSchemaComparison) {
    KRDatabaseUpdater updater(userId_);
    auto pool = updater.databasePool();
    EXPECT_FALSE(KRZuDBUTable::tableWithName("", pool));
    // A description needs both a name and a pool to read from; without either there is none.
    EXPECT_FALSE(KRZuDBUTable::tableWithName("ZUCache", nullptr));
    auto cache = KRZuDBUTable::tableWithName("ZUCache", pool);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->databasePath(), pool->DBPath());
    EXPECT_TRUE(cache->containsColumn("CacheKey"));
    EXPECT_FALSE(cache->containsColumn("cachekey2"));
    // Columns are compared as a set: a different order and the repeated CacheKey make no
    // difference. The shorter list below fails because CacheNameId is missing.
    EXPECT_TRUE(cache->columnsEqualTo({"CacheValue", "CacheKey", "CacheNameId", "CacheKey"}));
    EXPECT_FALSE(cache->columnsEqualTo({"CacheValue", "CacheKey"}));

    // The same user's schema in another file is equal; a different declaration is not.
    KRDatabaseUpdater other(userId_ + 100000);
    // A different user id leads to a different database file with the same table declarations.
    EXPECT_TRUE(test::valueOf(cache->isEqualToTheTableInDatabase(other.databasePool())));
    (void)other.databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        // The columns stay the same, so the inequality below shows that indexes count as part of
        // the schema too.
        ASSERT_TRUE(db->executeUpdate("create index extra_cache on ZUCache(CacheValue)"));
    });
    EXPECT_FALSE(test::valueOf(cache->isEqualToTheTableInDatabase(other.databasePool())));

    const auto schema = KRZuDBUTable::schemaOfTable("ZUCache", pool);
    ASSERT_TRUE(schema.ok());
    ASSERT_EQ(schema->size(), 1u);
    const std::string create = *schema->begin();
    // The stored SQL is normalised before comparison: no blank is left after a comma, so layout
    // alone cannot make two declarations differ.
    EXPECT_EQ(create.find(", "), std::string::npos);
    // A closing semicolon is ignored as well.
    EXPECT_TRUE(test::valueOf(cache->isEqualToTableFromSql(create + ";")));
    EXPECT_FALSE(test::valueOf(
        cache->isEqualToTableFromSql("CREATE TABLE ZUCache (CacheNameId integer, CacheKey text)")));
    // Accepts either an error or a plain false for text that is not SQL; what matters is that it
    // is not reported as equal.
    EXPECT_FALSE(cache->isEqualToTableFromSql("not sql at all").valueOr(false));
    // The scratch table is dropped again each time.
    EXPECT_TRUE(KRZuDBUTable::schemaOfTable("ZUCache", KRZuDatabasePool::defaultPool())->empty());

    // A name with a quote in it is read as a name, never as SQL.
    auto odd = KRZuDBUTable::tableWithName("x') or 1=1 --", pool);
    ASSERT_TRUE(odd);
    // An unknown table still gets a description, just one without columns. Callers therefore
    // cannot take a returned object as proof that the table exists.
    EXPECT_TRUE(odd->allColumns().empty());
    // Spliced into the query as it stands, this name would close the quotes and match every table;
    // the empty result shows that it was compared as one whole name.
    EXPECT_TRUE(KRZuDBUTable::schemaOfTable("x' or tbl_name like '%", pool)->empty());
}

}  // namespace
}  // namespace quenda
