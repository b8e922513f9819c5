/*
 * Runs the friend manager over a user's store and a test peer, and checks the team list, the
 * online refresh, the lists fetched from the peer and what the delegate is told. The fixture
 * builds a new manager for each test and links it to the client, store and mechanism of its base
 * class. Calls that answer through a callback are turned into plain values by await and awaitDone,
 * while delegate calls are gathered in ToldFriends and waited for with eventually. Presence is
 * read through local(), which is why the fixture clears its ids around each test.
 */
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "tests/model/contacts/ContactModelTestSupport.h"

namespace quenda::test {
namespace {

// What the friend manager told its delegate.
struct ToldFriends : ZuBMFriendManagerDelegate {
    // Held by each callback while it records, and by the tests while they read the lists, as a
    // callback may still be on its way when a test looks.
    std::mutex mutex;
    std::vector<int64_t> deleted, added;
    // Kept in the order of arrival. The delegate test reads it from the end.
    std::vector<std::pair<int64_t, Dictionary>> refreshed;
    // Pairs of count and team id, in that order.
    std::vector<std::pair<int64_t, int64_t>> counts;
    void friendManagerDidDeletePerson(ZuBMFriendManager&, int64_t imid, ErrorPtr) override {
        std::lock_guard lock(mutex);
        deleted.push_back(imid);
    }
    void friendManagerDidRefreshPerson(ZuBMFriendManager&, int64_t imid, const Dictionary& change,
                                       ErrorPtr) override {
        std::lock_guard lock(mutex);
        refreshed.emplace_back(imid, change);
    }
    // An add that comes with an error is not recorded, so a test waiting for this list to fill
    // fails instead of taking the error for a success.
    void friendManagerDidAddPerson(ZuBMFriendManager&, int64_t imid, ErrorPtr error) override {
        std::lock_guard lock(mutex);
        if (!error)
            added.push_back(imid);
    }
    void friendManagerDidChangeOnlineCount(ZuBMFriendManager&, int64_t count,
                                           int64_t teamId) override {
        std::lock_guard lock(mutex);
        counts.emplace_back(count, teamId);
    }
};

// The friend manager over the user's store and the peer; friends stored as the brief list gives
// them. Presence records live in the process's shared list, so the ids here are cleared of them.
class FriendManagerTest : public ContactManagerTest {
  protected:
    static constexpr int64_t kTeam = 424242;  // a team no other test counts in

    void SetUp() override {
        // Has to come first, because the links below take the client, the store and the mechanism
        // from the base class.
        ContactManagerTest::SetUp();
        FriendManagerLinks links;
        // The local copy lets the link hold the client itself instead of reaching through the
        // fixture.
        auto client = client_;
        links.client = [client] { return client; };
        links.porch = porch_;
        links.mechanism = mechanism_;
        friends_ = std::make_shared<ZuBMFriendManager>(links);
        friends_->setDelegate(toldFriends_);
        // Clearing before the test as well as after it covers records left by another test in the
        // same process.
        clearPresence();
    }
    void TearDown() override {
        // Done while the base fixture is still up, since clearing goes through local().
        clearPresence();
        ContactManagerTest::TearDown();
    }
    void clearPresence() {
        for (int64_t id : {kA, kB, kC})
            local().removeOnlineStatus(id);
    }
    // Stores only what a brief list entry carries: id, team and the validated mark. A failed
    // ASSERT in here leaves this helper, not the calling test, which then goes on with the failure
    // recorded.
    void storeFriend(int64_t id, int64_t team) {
        ZuIMSFriendListResult brief;
        brief.imid = id;
        brief.team = team;
        brief.validated = 1;
        ASSERT_TRUE(friends_->friendPersistence()->addNetBriefFriend(brief));
    }
    // Gives -1 when there is no record for the id, a value that none of these tests uses as a
    // state.
    int32_t presenceOf(int64_t id) {
        const auto record = local().onlineStatus(id);
        return record ? record->status : -1;
    }

    std::shared_ptr<ToldFriends> toldFriends_ = std::make_shared<ToldFriends>();
    std::shared_ptr<ZuBMFriendManager> friends_;
};

TEST_F(FriendManagerTest, TheTeamListCountsOnlinePersonsFromThePresenceList) {
    ZuBMDAOTeam team;
    team.teamId = kTeam;
    team.teamName = "work";
    team.totalCount = 2;
    ASSERT_EQ(awaitDone([&](auto done) { friends_->updateFriendTeam(team, std::move(done)); }),
              nullptr);
    // Both persons are recorded in the team, one with state 1 and one with state 5. The list must
    // report one online, so being present in the list with some state is not enough to count.
    for (auto [id, status] : {std::pair<int64_t, int32_t>{kA, 1}, {kB, 5}}) {
        ZuBMOnlineStatus record;
        record.imid = id;
        record.teamId = kTeam;
        record.status = status;
        local().addOnlineStatus(record);
    }
    auto teams =
        await<ZuBMFriendManager::Teams>([&](auto done) { friends_->getTeamList(std::move(done)); });
    ASSERT_EQ(teams.error, nullptr);
    ASSERT_EQ(teams.value.size(), 1u);
    EXPECT_EQ(teams.value[0]->tid, kTeam);
    EXPECT_EQ(teams.value[0]->name, "work");
    EXPECT_EQ(teams.value[0]->online, 1);
    EXPECT_EQ(teams.value[0]->total, 2);

    // The presence records for this team are still there when it is deleted. The list read
    // afterwards is empty all the same, so a team appears because it is stored and not because
    // persons are recorded in it.
    ASSERT_EQ(awaitDone([&](auto done) {
                  friends_->deleteFriendTeamById(TeamId(kTeam), std::move(done));
              }),
              nullptr);
    teams =
        await<ZuBMFriendManager::Teams>([&](auto done) { friends_->getTeamList(std::move(done)); });
    EXPECT_TRUE(teams.value.empty());
}

TEST_F(FriendManagerTest, TheOnlineRefreshRecordsTheStateOfEveryStoredFriend) {
    // No friends: no query, and still an answer.
    EXPECT_EQ(
        awaitDone([&](auto done) { friends_->refreshAllFriendOnlineStatus(std::move(done)); }),
        nullptr);
    EXPECT_TRUE(sent("contact", "query").empty());

    // Set up only after the first refresh, which had to find no friends. The peer gives states as
    // text, "1" and "3", and they are expected as the numbers 1 and 3.
    social([](peer::SocialState& s) {
        s.persons[kA] = {{"status", "1"}};
        s.persons[kB] = {{"status", "3"}};
        return 0;
    });
    storeFriend(kA, 0);
    storeFriend(kB, kTeam);
    EXPECT_EQ(
        awaitDone([&](auto done) { friends_->refreshAllFriendOnlineStatus(std::move(done)); }),
        nullptr);
    EXPECT_EQ(presenceOf(kA), 1);
    EXPECT_EQ(presenceOf(kB), 3);
    // The peer's answer names no team. The record's team is the one the friend was stored with.
    EXPECT_EQ(local().onlineStatus(kB)->teamId, kTeam);
    EXPECT_EQ(presenceOf(kC), -1);
}

TEST_F(FriendManagerTest, ListedIdsAndStrangersComeFromThePeerUnstored) {
    // Team -1 and relation 1 make this person a stranger. No nickname is stored, so the one
    // checked below must have come from the peer.
    auto stranger = std::make_shared<ZuBMDTOPerson>();
    stranger->imid = kC;
    stranger->team = -1;
    stranger->friend_relation = 1;
    ASSERT_EQ(local().updateContact(stranger), nullptr);
    storeFriend(kA, 0);

    auto strangers =
        await<ContactResults>([&](auto done) { friends_->refreshStrangerList(std::move(done)); });
    ASSERT_EQ(strangers.error, nullptr);
    ASSERT_EQ(strangers.value.size(), 1u);
    EXPECT_EQ(strangers.value[0]->imid, kC);
    EXPECT_EQ(strangers.value[0]->nickname, "n" + std::to_string(kC));

    // One id is stored and the other is not, and both are returned. Asking for an id is therefore
    // not limited to the stored friends.
    auto listed = await<std::optional<ContactResults>>([&](auto done) {
        friends_->refreshFriendByIds({UserId(kA), UserId(kB)}, std::move(done));
    });
    ASSERT_EQ(listed.error, nullptr);
    ASSERT_TRUE(listed.value);
    EXPECT_EQ(listed.value->size(), 2u);
    EXPECT_FALSE(local().contact(kB));  // passed on, not stored
}

TEST_F(FriendManagerTest, TheDelegateHearsOfAddedChangedDeletedAndCountedPersons) {
    ZuIMSContactResult details;
    details.imid = kA;
    details.nickname = "first";
    details.status = 1;
    friends_->personAdded(details);
    // The add is finished later than the call returns, so the test waits for the delegate. The
    // presence check after it relies on the state being recorded by the time the delegate hears.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(toldFriends_->mutex);
        return !toldFriends_->added.empty();
    }));
    EXPECT_EQ(presenceOf(kA), 1);  // stored details bring their state

    ASSERT_EQ(awaitDone([&](auto done) {
                  friends_->updateFriendById(UserId(kA), {{"nickname", std::string("second")}},
                                             std::move(done));
              }),
              nullptr);
    friends_->personDeleted(UserId(kA));
    // The check that the person is gone from the store is made only once the deletion has been
    // told.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(toldFriends_->mutex);
        return !toldFriends_->deleted.empty();
    }));
    EXPECT_FALSE(friends_->friendPersistence()->isExist(kA));

    friends_->onlineStatusDidChangeOnlineState(std::nullopt, kB);  // no state: nobody is told
    friends_->onlineStatusDidChangeOnlineState(2, kB);
    friends_->onlineStatusDidChangeOnlineCount(4, kTeam);
    // Locked only after the three calls above. The delegate takes the same mutex, which is not
    // recursive, so holding it during calls that tell the delegate directly would block them.
    std::lock_guard lock(toldFriends_->mutex);
    // Adding the person may have led to refreshes too, so the total is not fixed and the entries
    // are read from the end. The last is the state of kB and the one before it the nickname
    // change. Had the call without a state been told, it would stand between them and the nickname
    // check would fail.
    ASSERT_GE(toldFriends_->refreshed.size(), 2u);
    EXPECT_TRUE(
        toldFriends_->refreshed[toldFriends_->refreshed.size() - 2].second.count("nickname"));
    EXPECT_EQ(toldFriends_->refreshed.back().first, kB);
    EXPECT_EQ(*dictionaryValue<int32_t>(toldFriends_->refreshed.back().second, "status"), 2);
    EXPECT_EQ(toldFriends_->counts, (std::vector<std::pair<int64_t, int64_t>>{{4, kTeam}}));
}

}  // namespace
}  // namespace quenda::test
