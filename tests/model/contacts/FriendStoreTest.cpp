/*
 * Checks how the friend store merges detailed and brief entries for persons, keeps teams, picks
 * out friends and strangers, and removes what a complete list no longer names. Each test works on
 * a real database opened in SetUp, writes through the store and reads the rows back. Changes the
 * store reports to its delegate are gathered in told_, so a test can also see when nothing was
 * reported. Failing writes are produced in the database itself, by a trigger on the person table.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

// The signed-in user's own id. The store treats a person with this id differently from a friend.
constexpr int64_t kSelf = 10001;

// The friend store over a real encrypted user database.
class FriendStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counts up across the tests of one process, so each of them opens the database of another
        // user and does not see the rows of the one before.
        static int64_t nextUser = 9600;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        store_ = std::make_unique<ZuBMFriendPersistent>(porch_, FriendStoreSession{kSelf});
        store_->setDelegate(
            [this](int64_t imid, const Dictionary& change) { told_.emplace_back(imid, change); });
    }
    // Makes every write of the person row with this id fail.
    void refusePerson(int64_t id) {
        (void)updater_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            ASSERT_NE(db, nullptr);
            // The trigger fires for an insert with this id. In SQLite, raise(abort) fails the
            // statement and undoes that statement alone, so rows written before it stay.
            ASSERT_TRUE(db->executeUpdate(
                "create trigger refuse_person before insert on ZUCharacter when NEW.CHAR_ID = " +
                std::to_string(id) + " begin select raise(abort, 'refused'); end"));
        });
    }
    // Sets no monicker and no relation. The nickname, cli_type and sex are the fields that show up
    // as changes when the person is new.
    static std::shared_ptr<ZuIMSContactResult> details(int64_t id) {
        auto d = std::make_shared<ZuIMSContactResult>();
        d->imid = id;
        d->timestamp = 40;
        d->nickname = "nick" + std::to_string(id);
        d->cli_type = 2;
        d->sex = 1;
        return d;
    }
    // The brief counterpart of details(): it brings the team and the monicker but no nickname.
    static std::shared_ptr<ZuIMSFriendListResult> brief(int64_t id, int64_t team) {
        auto b = std::make_shared<ZuIMSFriendListResult>();
        b->imid = id;
        b->team = team;
        b->validated = true;
        b->monicker = "m" + std::to_string(id);
        return b;
    }

    // Members are destroyed in reverse order, so the store goes before the porch and the porch
    // before the updater that supplied the pool.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::unique_ptr<ZuBMFriendPersistent> store_;
    std::vector<std::pair<int64_t, Dictionary>> told_;
};

TEST_F(FriendStoreTest, DetailMergeOfANewPersonAndItsChanges) {
    ASSERT_TRUE(store_->addNetDetailFriend(*details(5)));
    auto row = store_->getFriendCharacterById(5);
    ASSERT_TRUE(row);
    // Details do not name a team, and a person known only through them is stored with -1. The
    // creation time is not in the details either; the store fills it in.
    EXPECT_EQ(row->teamId, -1);
    EXPECT_GT(row->cTimeStamp, 0);
    EXPECT_EQ(row->timeStamp, 40);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0].second.size(), 3u);  // nickname, cli_type, sex
    ASSERT_TRUE(store_->lastRefreshTimeOfPerson(5));

    // The same numbers again and no texts: nothing changed, nobody told; cli_type 0 is no value.
    auto again = details(5);
    // Without a nickname and with cli_type 0, only numbers equal to the stored ones remain. The
    // stored cli_type must stay 2.
    again->nickname.reset();
    again->cli_type = 0;
    ASSERT_TRUE(store_->addNetDetailFriend(*again));
    EXPECT_EQ(told_.size(), 1u);
    EXPECT_EQ(store_->getFriendResultById(5)->cli_type, 2u);
}

TEST_F(FriendStoreTest, BatchWritesAnswerNoWhenAnyRowFails) {
    refusePerson(6);
    // The refused person stands in the middle. The answer is no, but the batch goes on, so 7 is
    // written.
    EXPECT_FALSE(store_->addNetDetailFriends({details(5), details(6), details(7)}));
    EXPECT_TRUE(store_->getFriendCharacterById(7));  // the others are still written
    // Now the refused person comes last, and 8, written before it, is not rolled back. A no
    // therefore means that some rows may be stored.
    EXPECT_FALSE(store_->addNetBriefFriends({brief(8, 0), brief(6, 0)}));
    EXPECT_TRUE(store_->getFriendCharacterById(8));
    // Batches without the refused id still answer yes, which ties the failures above to that one
    // row.
    EXPECT_TRUE(store_->addNetBriefFriends({brief(9, 0)}));
    EXPECT_TRUE(store_->addNetDetailFriends({details(10)}));
}

TEST_F(FriendStoreTest, BriefMergeTeamsAndLists) {
    ASSERT_TRUE(store_->addNetBriefFriends({brief(5, 0), brief(6, 1), brief(kSelf, 0)}));
    // The entry for the user's own id asked for team 0 but is stored under -3, and the friend list
    // below counts two persons, not three.
    EXPECT_EQ(store_->getTeamIdOfPerson(kSelf), -3);
    const auto friends = store_->getFriendList();
    EXPECT_EQ(friends.size(), 2u);
    EXPECT_EQ(store_->getBriefFriendListByTeamId(1).at(0)->monicker, "m6");

    // Strangers are the persons whose relation is 1.
    for (auto [id, relation] : {std::pair{20, 0u}, {21, 1u}, {22, 2u}}) {
        auto d = details(id);
        d->friend_relation = relation;
        ASSERT_TRUE(store_->addNetDetailFriend(*d));
    }
    const auto strangers = store_->getStrangerList();
    ASSERT_EQ(strangers.size(), 1u);
    EXPECT_EQ(strangers[0]->imid, 21);

    // A change for a person who is not stored writes nothing in its place.
    EXPECT_FALSE(store_->updateFriend(99, {{"nickname", std::string("x")}}));
    EXPECT_FALSE(store_->getFriendCharacterById(99));
    EXPECT_TRUE(store_->updateFriend(5, {{"nickname", std::string("y")}}));
    EXPECT_EQ(store_->getFriendResultById(5)->nickname, "y");
    // A change touches the keys it names. The new nickname leaves the monicker from the brief
    // entry in place.
    EXPECT_EQ(store_->getFriendResultById(5)->monicker, "m5");
}

TEST_F(FriendStoreTest, OnlyReserveRemovesWhatTheCompleteListLacks) {
    for (int64_t tid : {0, 1, 2}) {
        ZuIMSTeamListResult team;
        team.tid = tid;
        team.name = "t" + std::to_string(tid);
        ASSERT_TRUE(store_->addNetTeam(team));
    }
    EXPECT_TRUE(store_->onlyReserveTeams({0, 2}));
    EXPECT_FALSE(store_->getTeamById(1));
    // Team 1 is already gone, so there is nothing left to remove. The answer says whether
    // something was removed, not whether the call succeeded.
    EXPECT_FALSE(store_->onlyReserveTeams({0, 2}));

    ASSERT_TRUE(store_->addNetBriefFriends({brief(5, 0), brief(6, 0), brief(7, 2)}));
    // Within team 0 the complete list names only 5, so 6 is removed.
    EXPECT_TRUE(store_->onlyReserveFriends({5}, 0));
    EXPECT_FALSE(store_->getFriendCharacterById(6));
    EXPECT_TRUE(store_->getFriendCharacterById(7));  // another team is not looked at
}

}  // namespace
}  // namespace quenda
