/*
 * Tests the record layer on its own, with a real database and no network. Persons, teams and block
 * members pass through the context into the store, statuses go to the online status controller,
 * and changed team counts come back through the mediator to a recording delegate. The context
 * reads the time from the fixture's clock, so a test decides when a stamp moves or a cached list
 * grows old.
 */
#include <gtest/gtest.h>

#include "model/contacts/ZuBMDTOContext.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

constexpr int64_t kLayerSelf = 10001;

// Keeps each team notification in order, with its own copy of the changes, so that tests can look
// at them after the call has returned.
struct RecordingDelegate : ZuBMContactFriendDelegate {
    std::vector<std::pair<int64_t, Dictionary>> teamChanges;
    void handleTeamChange(int64_t tid, const Dictionary& changes) override {
        teamChanges.emplace_back(tid, changes);
    }
};

// The record layer over a real encrypted user database, with a clock the test moves.
class RecordLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so the count runs on from one test to the next and each opens its database under
        // a user id not yet used in this process.
        static int64_t nextUser = 9700;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        mediator_ = std::make_shared<ZuBMDTOMediator>();
        mediator_->setFriendDelegate(delegate_);
        ContactSession session;
        session.selfId = kLayerSelf;
        // The clock reads now_ at each call, so a test moves time by changing the member after the
        // context is built.
        session.now = [this] { return now_; };
        context_ = std::make_unique<ZuBMDTOContext>(porch_, session, controller_, mediator_);
    }
    static DTOPersonPtr person(int64_t id, int64_t team, const std::string& nick) {
        auto p = std::make_shared<ZuBMDTOPerson>();
        p->imid = id;
        p->team = team;
        p->nickname = nick;
        return p;
    }
    double now_ = 1000;
    // Members are destroyed in reverse order of declaration: the context goes first, and the
    // updater that supplied the database pool goes last.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMOnlineStatusController> controller_ =
        std::make_shared<ZuBMOnlineStatusController>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ZuBMDTOMediator> mediator_;
    std::unique_ptr<ZuBMDTOContext> context_;
};

TEST_F(RecordLayerTest, WritesStoreOnlyWhatChanged) {
    Dictionary changes;
    ASSERT_EQ(context_->updatePerson(person(5, 0, "a"), &changes), nullptr);
    EXPECT_TRUE(changes.count("imid") && changes.count("teamid") && changes.count("nickname"));
    EXPECT_EQ(context_->getPersonByImid(5)->nickname, "a");

    // The same person again: nothing of the person changed; only the status record's stamp
    // moves with the clock.
    now_ += 1;
    ASSERT_EQ(context_->updatePerson(person(5, 0, "a"), &changes), nullptr);
    // The dictionary still held the first write's entries, so a size of 1 also shows that
    // updatePerson empties it before reporting.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes.count("timestamp"));

    // The signed-in user is stored with team -2 and is no friend.
    ASSERT_EQ(context_->updatePerson(person(kLayerSelf, 0, "me"), nullptr), nullptr);
    EXPECT_EQ(context_->getPersonByImid(kLayerSelf)->team, ZuBMFriendPersistence::kSelfTeam);
    // Two rows are stored now, but only person 5 counts as a friend.
    EXPECT_EQ(context_->getFriends().size(), 1u);
}

TEST_F(RecordLayerTest, SyncDemotesFriendsTheServerNoLongerListsAndDeletesTeams) {
    for (int64_t id : {5, 6, 7})
        ASSERT_EQ(context_->updatePerson(person(id, 0, "x"), nullptr), nullptr);
    std::optional<std::vector<DTOPersonPtr>> less, more;
    // Stored are 5, 6 and 7, and the server lists 6 and 8. So less is {5, 7} and more is {8}.
    context_->syncLocalPersonsToNewPersons(
        std::vector<DTOPersonPtr>{person(6, 0, "x"), person(8, 0, "y")}, &less, &more);
    ASSERT_TRUE(less && more);
    EXPECT_EQ(less->size(), 2u);
    ASSERT_EQ(more->size(), 1u);
    EXPECT_EQ((*more)[0]->imid, 8);
    EXPECT_EQ(context_->getPersonByImid(5)->team, -1);  // demoted, not deleted
    EXPECT_EQ(context_->getPersonByImid(5)->nickname, "x");
    // Only 6 is left: 5 and 7 were demoted, and 8 is reported in more but not stored by the sync.
    EXPECT_EQ(context_->getFriends().size(), 1u);

    // Without a list nothing is demoted.
    context_->syncLocalPersonsToNewPersons(std::nullopt, &less, &more);
    // No list is different from an empty list. The out parameters are reset too, since less still
    // held two persons from the sync before.
    EXPECT_FALSE(less);
    EXPECT_EQ(context_->getFriends().size(), 1u);

    for (int64_t tid : {0, 1}) {
        auto team = std::make_shared<ZuBMDTOTeam>();
        team->tid = tid;
        team->name = "t";
        ASSERT_EQ(context_->proxyUpdateTeam(team, nullptr), nullptr);
    }
    std::optional<std::vector<DTOTeamPtr>> lessTeams, moreTeams;
    auto keep = std::make_shared<ZuBMDTOTeam>();
    keep->tid = 1;
    // Unlike persons, teams missing from the list are deleted: with only team 1 kept, team 0 is
    // gone from the store.
    context_->syncLocalTeamsToNewTeams(std::vector<DTOTeamPtr>{keep}, &lessTeams, &moreTeams);
    EXPECT_EQ(context_->getTeams().size(), 1u);
    EXPECT_FALSE(context_->getTeamByTeamId(0));
}

TEST_F(RecordLayerTest, SetRelationOfAnUnknownPersonIsAnError) {
    const ErrorPtr error = context_->setPerson(42, 0);
    ASSERT_NE(error, nullptr);
    // The message with the id is carried in the error's domain field.
    EXPECT_EQ(error->domain, "no such person : 42");
    EXPECT_EQ(error->code, 67);
}

TEST_F(RecordLayerTest, BlockListIsCachedForTenSeconds) {
    ASSERT_EQ(context_->saveBlockPerson(person(5, 0, "b"), nullptr), nullptr);
    // This first read, at 1000, fills the cache.
    EXPECT_EQ(context_->getBlockMembers().size(), 1u);
    // A member stored behind the cache is not seen for 10 s, and is after that.
    ASSERT_EQ(context_->saveBlockPerson(person(6, 0, "c"), nullptr), nullptr);
    now_ += 10;
    // At 1010 the list is exactly 10 s old and still served, without person 6. At 1010.5 it is
    // read again.
    EXPECT_EQ(context_->getBlockMembers().size(), 1u);
    now_ += 0.5;
    EXPECT_EQ(context_->getBlockMembers().size(), 2u);

    // A person read through the context carries the block mark; a member without a stored
    // person is left out of the block persons.
    EXPECT_TRUE(context_->getPersonByImid(6)->isBlock());
    // Member 99 gets a row in the block group but none as a person.
    ASSERT_EQ(context_->groupPersistence().updateGroupMember(
                  *ZuBMDTOGroupCreator::createDTOBlockMember(99)),
              nullptr);
    now_ += 11;
    // The last read was at 1010.5 and the clock stands at 1021.5, so the list is read anew: three
    // members, of which only 5 and 6 have a person.
    EXPECT_EQ(context_->getBlockMembers().size(), 3u);
    EXPECT_EQ(context_->getBlockPersons().size(), 2u);
}

TEST_F(RecordLayerTest, OlderStatusIsDroppedAndTeamCountsAreTold) {
    auto status = [](int32_t value, int64_t stamp) {
        // The record is for person 5 in team 3, which is why the delegate is told about team 3
        // below.
        return std::make_shared<ZuBMOnlineStatus>(ZuBMOnlineStatus{5, 3, value, 0, stamp});
    };
    Dictionary changes;
    context_->updateStatus(status(1, 200), &changes);
    ASSERT_EQ(delegate_->teamChanges.size(), 1u);
    EXPECT_EQ(delegate_->teamChanges[0].first, 3);
    EXPECT_EQ(*dictionaryValue<int64_t>(delegate_->teamChanges[0].second, "online"), 1);

    // Emptied so that entries from the first update cannot hide whether the dropped one reported
    // anything.
    changes.clear();
    context_->updateStatus(status(5, 100), &changes);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(controller_->statusOf(5), 1);
    // A stamp equal to the held 200 is accepted, while 100 was not. Status 5 does not count as
    // online, so the team's count falls from 1 to 0.
    context_->updateStatus(status(5, 200), &changes);
    EXPECT_EQ(controller_->statusOf(5), 5);
    EXPECT_EQ(*dictionaryValue<int64_t>(delegate_->teamChanges.back().second, "online"), 0);
}

}  // namespace
}  // namespace quenda
