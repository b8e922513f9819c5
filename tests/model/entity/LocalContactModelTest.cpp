/*
 * Checks how contact data is compared, announced and stored. The ObjectCompare tests work on plain
 * dictionaries and person records: which properties count as changed, which objects one list has
 * beyond another, and how changes merge into an object. The notifier test counts which changes
 * reach a delegate. The fixture at the end opens a database for each test and runs ZuBMLocal on
 * it, covering topic merges, a team batch that fails halfway, blocked members and online status.
 */
#include <gtest/gtest.h>

#include "model/entity/ObjectCompare.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

// Sets nothing but imid, the key the list functions are given. Returning the base type lets the
// result go straight into an ObjectCompare::Objects list.
std::shared_ptr<ZuBMObject> contactPerson(int64_t id) {
    auto p = std::make_shared<ZuBMDTOPerson>();
    p->imid = id;
    return p;
}

// An absent list comes out like an empty one, so tests that care about the difference check the
// optional itself. The cast is unchecked: each object must really be a ZuBMDTOPerson.
std::vector<int64_t> imids(const std::optional<ObjectCompare::Objects>& objects) {
    std::vector<int64_t> out;
    for (const auto& o : objects.value_or(ObjectCompare::Objects{})) {
        out.push_back(std::static_pointer_cast<ZuBMDTOPerson>(o)->imid);
    }
    return out;
}

TEST(ObjectCompare, ChangedPropertiesByKind) {
    const Dictionary old{{"n", 5.0},
                         {"s", std::string("a")},
                         {"list", Dictionary{{"x", int64_t{1}}}},
                         {"flag", true}};
    // Two of the five keys count as changed: s has another value and new has no old one. n (5.0
    // against 5) and flag (true against 1) are equal across number types, and the nested list is
    // not reported although x goes from 1 to 2.
    const Dictionary next{{"n", int64_t{5}},
                          {"s", std::string("b")},
                          {"list", Dictionary{{"x", int64_t{2}}}},
                          {"flag", int64_t{1}},
                          {"new", std::string("z")}};
    const Dictionary changed = ObjectCompare::objectPropertiesMinusProperties(next, old);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_TRUE(changed.count("s") && changed.count("new"));
    // Without an old side all five properties are reported; without a new side none are.
    EXPECT_EQ(ObjectCompare::objectPropertiesMinusProperties(next, std::nullopt).size(), 5u);
    EXPECT_TRUE(ObjectCompare::objectPropertiesMinusProperties(std::nullopt, old).empty());

    // Against a member, only the member's own properties are the old side: a contactPerson field is
    // always reported, even with the same value.
    auto member = std::make_shared<ZuBMDTOMember>();
    member->nickname = "same";
    EXPECT_TRUE(
        ObjectCompare::objectPropertiesMinus(Dictionary{{"nickname", std::string("same")}}, member)
            .count("nickname"));
}

TEST(ObjectCompare, ListDifferenceFlyweightAndMerge) {
    // 3 is in the list twice to show that the difference keeps duplicates: only 2 is also in
    // second, which leaves 1, 3, 3 in their old order.
    const ObjectCompare::Objects first{contactPerson(1), contactPerson(2), contactPerson(3),
                                       contactPerson(3)};
    const ObjectCompare::Objects second{contactPerson(2), contactPerson(4)};
    EXPECT_EQ(imids(ObjectCompare::objectsMinus(first, second, "imid")),
              (std::vector<int64_t>{1, 3, 3}));
    EXPECT_EQ(imids(ObjectCompare::objectsMinus(second, first, "imid")), std::vector<int64_t>{4});
    // The two sides treat a missing list differently: no first list gives no result at all, while
    // no second list removes nothing and leaves all four.
    EXPECT_FALSE(ObjectCompare::objectsMinus(std::nullopt, second, "imid"));
    EXPECT_EQ(ObjectCompare::objectsMinus(first, std::nullopt, "imid")->size(), 4u);

    auto fresh = ObjectCompare::findFlyweight(contactPerson(7), second, "imid");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(std::static_pointer_cast<ZuBMDTOPerson>(fresh)->imid, 7);
    // Pointer equality matters here: a match returns the object already in the list, whereas 7
    // above had no match and still got an object with its id.
    EXPECT_EQ(ObjectCompare::findFlyweight(contactPerson(2), second, "imid"), second[0]);
    // contactPerson() sets no nickname, and a lookup by that key gives null, not second[0].
    EXPECT_FALSE(ObjectCompare::findFlyweight(contactPerson(2), second, "nickname"));

    auto original = std::static_pointer_cast<ZuBMDTOPerson>(contactPerson(9));
    original->nickname = "old";
    // The merge works on a copy, so original keeps "old", and a key the class does not have is
    // skipped without failing the merge.
    auto merged = std::static_pointer_cast<ZuBMDTOPerson>(ObjectCompare::combineObject(
        original, {{"nickname", std::string("new")}, {"noSuchKey", int64_t{1}}}));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->nickname, "new");
    EXPECT_EQ(original->nickname, "old");

    // Results merge into flyweights, one record per result, in order.
    auto result = std::make_shared<ObjectResult>();
    result->object = contactPerson(8);
    result->cProperties = Dictionary{{"nickname", std::string("n8")}};
    // Id 8 is not among first, yet its record comes through with its object and its one property.
    const auto combined = ObjectCompare::combineObjects(first, {result}, "imid");
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(combined[0]->cProperties->size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<ZuBMDTOPerson>(combined[0]->object)->imid, 8);
}

// Counts calls and not the changes inside them, which is how the test tells one batched notice
// from several. One object can serve as both friend and topic delegate.
struct CountingDelegates : ZuBMContactFriendDelegate, ZuBMContactTopicDelegate {
    int friendChanges = 0, teamChanges = 0, mateChanges = 0;
    void handleFriendChange(int64_t, const Dictionary&) override { ++friendChanges; }
    void handleTeamChange(int64_t, const Dictionary&) override { ++teamChanges; }
    void handleTopicMembersChange(int64_t, const std::map<int64_t, Dictionary>&) override {
        ++mateChanges;
    }
};

TEST(ChangeNotifier, EmptyChangesAndMissingDelegates) {
    auto delegates = std::make_shared<CountingDelegates>();
    ZuBMNotify notify;
    notify.friendDelegate = delegates;
    notify.notifyContactChange(1, {});
    notify.notifyTeamChange(1, {});
    notify.notifyChangeMates({}, 5);
    EXPECT_EQ(delegates->friendChanges, 0);
    // An empty change is dropped for a contact but still delivered for a team.
    EXPECT_EQ(delegates->teamChanges, 1);
    notify.notifyContactChange(1, {{"nickname", std::string("n")}});
    EXPECT_EQ(delegates->friendChanges, 1);

    // Without a topic delegate mate notices are dropped; with one, a list of changes is one call.
    auto mate = std::make_shared<ZuBMDTOMember>();
    mate->imid = 3;
    auto record = std::make_shared<ObjectResult>();
    record->object = mate;
    notify.notifyChangeMates({record}, 5);
    EXPECT_EQ(delegates->mateChanges, 0);
    notify.topicDelegate = delegates;
    notify.notifyChangeMates({record, record}, 5);
    EXPECT_EQ(delegates->mateChanges, 1);
}

class LocalContactModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so the number goes on rising from test to test and no two tests in a run open
        // the same user's database.
        static int64_t nextUser = 9800;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use local_
        // without checking it.
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        local_ = std::make_unique<ZuBMLocal>(porch_, dto_, controller_);
    }
    // Members are destroyed in reverse order, so local_ goes first and the updater, whose pool the
    // porch was built on, goes last.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMDTOCreator> dto_ = std::make_shared<ZuBMDTOCreator>();
    std::shared_ptr<ZuBMOnlineStatusController> controller_ =
        std::make_shared<ZuBMOnlineStatusController>();
    std::unique_ptr<ZuBMLocal> local_;
};

TEST_F(LocalContactModelTest, TopicPropertiesMergeIntoTheStoredTopic) {
    const ErrorPtr missing = local_->updateTopicProperties(77, {{"matesTimestamp", int64_t{5}}});
    ASSERT_NE(missing, nullptr);
    // The message is carried in the error's domain, next to code 9. The failed update does not
    // create the topic either.
    EXPECT_EQ(missing->domain, "原讨论组不存在");
    EXPECT_EQ(missing->code, 9);
    EXPECT_FALSE(local_->topic(77));

    auto topic = std::make_shared<ZuBMDTOTopic>();
    topic->topicID = 77;
    topic->topicName = "t";
    topic->total = 3;
    ASSERT_EQ(local_->updateTopic(topic), nullptr);
    // Only matesTimestamp is taken over; bogus is ignored without an error, and the name and total
    // stored before must survive.
    ASSERT_EQ(local_->updateTopicProperties(77, {{"matesTimestamp", int64_t{5}}, {"bogus", 1.0}}),
              nullptr);
    auto stored = local_->topic(77);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->matesTimestamp, 5);
    EXPECT_EQ(stored->topicName, "t");
    EXPECT_EQ(stored->total, 3);
}

TEST_F(LocalContactModelTest, TeamBatchStopsAtTheFirstFailureAndBlockMembersAreApart) {
    (void)updater_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        // An ASSERT inside the lambda leaves only the lambda, so the test itself would go on after
        // a failure here. The trigger makes the insert of team 2 fail and lets other ids through.
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->executeUpdate(
            "create trigger refuse_team before insert on ZUTeam when NEW.TEAM_ID = 2 "
            "begin select raise(abort, 'refused'); end"));
    });
    std::vector<std::shared_ptr<ZuBMDTOTeam>> teams;
    for (int64_t tid : {1, 2, 3}) {
        auto team = std::make_shared<ZuBMDTOTeam>();
        team->tid = tid;
        team->name = "t";
        teams.push_back(team);
    }
    // The order 1, 2, 3 matters: team 1 is written before the failure and is not rolled back, and
    // team 3 is never reached.
    EXPECT_NE(local_->updateTeams(teams), nullptr);
    EXPECT_TRUE(local_->getTeamByTeamId(1));
    EXPECT_FALSE(local_->getTeamByTeamId(3));

    auto blocked = std::make_shared<ZuBMDTOGroupMember>();
    blocked->characterId = 1;
    blocked->characterType = -1;
    blocked->memeberId = 5;
    blocked->memberType = 3;
    ASSERT_EQ(local_->updateMember(blocked), nullptr);
    // Same member 5, but in group 400 with type 4. Both records are stored, yet blockMembers()
    // lists only one.
    auto inGroup = std::make_shared<ZuBMDTOGroupMember>(*blocked);
    inGroup->characterId = 400;
    inGroup->characterType = 4;
    ASSERT_EQ(local_->updateMember(inGroup), nullptr);
    ASSERT_EQ(local_->blockMembers().size(), 1u);
    EXPECT_TRUE(local_->isExistMember(inGroup));

    local_->removeOnlineStatus(5);  // none stored: nothing happens
    // Person 5 in team 1 with status 1, so the count asked for below is that of team 1.
    local_->addOnlineStatus({5, 1, 1, 0, 0});
    EXPECT_EQ(local_->getOnlineCount(1), 1u);
    local_->removeOnlineStatus(5);
    EXPECT_EQ(local_->getOnlineCount(1), 0u);
}

}  // namespace
}  // namespace quenda
