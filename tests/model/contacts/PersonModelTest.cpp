/*
 * Exercises the friend model of a contact manager from three sides: reads that join stored rows
 * with presence records, merges that write back to both, and refreshes that query a scripted peer.
 * A test seeds rows with storeFriend and presence records with presence, scripts the peer's
 * answers through social, runs one model call and then checks the store, the presence list, the
 * sent packets or the recorded notifications. Calls that answer through a completion go through
 * await. The presence list outlives a single test, so the fixture clears the ids it uses on both
 * sides of each one.
 */
#include "model/contacts/ZuBMPersonModel.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/protocol/PacketXml.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "tests/model/contacts/ContactModelTestSupport.h"

namespace quenda::test {
namespace {

using Person = ZuBMPersonModel::Person;
using Persons = ZuBMPersonModel::Persons;

// The friend model of a built contact model, its store and the process's shared presence list.
class PersonModelTest : public ContactManagerTest {
  protected:
    // The base set-up runs first because persons_ is taken from manager_. If the model is absent
    // the fatal assertion ends the set-up, and gtest then skips the test body but still runs
    // TearDown.
    void SetUp() override {
        ContactManagerTest::SetUp();
        persons_ = manager_->personAbs();
        ASSERT_TRUE(persons_);
        // The presence list is shared by the whole process: start from no record of ours.
        for (int64_t id : {kA, kB, kC, kSelf})
            local().removeOnlineStatus(id);
    }
    void TearDown() override {
        // Records are removed before the base tear-down, while the store behind local() is still
        // in use, so that no later test in the process reads a status left here.
        for (int64_t id : {kA, kB, kC, kSelf})
            local().removeOnlineStatus(id);
        ContactManagerTest::TearDown();
    }

    // Writes the row straight into the store, past the model, and returns the same object so that
    // a test can pass it on as the person held by the caller. The status goes into the row only;
    // no presence record is made here, and a test that needs one calls presence.
    Person storeFriend(int64_t id, int64_t team, int32_t validated, int32_t status = 0) {
        auto person = std::make_shared<ZuBMDTOPerson>();
        person->imid = id;
        person->team = team;
        person->validated = validated;
        person->status = status;
        person->nickname = "stored" + std::to_string(id);
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value.
        EXPECT_EQ(local().updateContact(person), nullptr);
        return person;
    }
    // Pairs a person with the properties said to have changed, the form that storeResult,
    // normalizeResult and notifyChangeResult take. Nothing is copied from the dictionary into the
    // person, so a test that needs the new value on the object sets it there as well.
    static std::shared_ptr<ObjectResult> changed(Person person, Dictionary changes) {
        auto result = std::make_shared<ObjectResult>();
        result->object = std::move(person);
        result->cProperties = std::move(changes);
        return result;
    }
    void presence(int64_t id, int64_t team, int32_t status, int64_t timestamp) {
        ZuBMOnlineStatus record;
        record.imid = id;
        record.teamId = team;
        record.status = status;
        record.timestamp = timestamp;
        local().addOnlineStatus(record);
    }
    // Gives -1 when no record is held, which keeps "no record" apart from a recorded 0, the
    // offline status.
    int32_t recordedStatus(int64_t id) {
        const auto record = local().onlineStatus(id);
        return record ? record->status : -1;
    }
    // An attribute of the last person query.
    std::string lastQuery(const char* attribute) {
        const auto packets = sent("contact", "query");
        // The marker differs from the empty string that pugixml yields for an attribute the query
        // does not have, so a failed comparison shows which of the two happened.
        if (packets.empty())
            return "<none>";
        // The document owns the nodes that root points into, so it has to live until the attribute
        // value has been copied into the returned string.
        pugi::xml_document document;
        const auto root = PacketXml::parseBody(document, packets.back().getTextContent());
        return root.attribute(attribute).value();
    }
    // Reduces a refresh list to its ids. An absent list reads as an empty one, and the ids are
    // sorted so that a comparison does not depend on the order of the answer. Each object must be
    // a ZuBMDTOPerson.
    static std::vector<int64_t> imids(
        const std::optional<std::vector<std::shared_ptr<ZuBMObject>>>& objects) {
        std::vector<int64_t> ids;
        for (const auto& object : objects.value_or(std::vector<std::shared_ptr<ZuBMObject>>{}))
            ids.push_back(std::dynamic_pointer_cast<ZuBMDTOPerson>(object)->imid);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::shared_ptr<ZuBMPersonModel> persons_;
};

TEST_F(PersonModelTest, ReadsCompleteStoredPersonsWithPresenceAndBlockFlag) {
    storeFriend(kA, 0, 1, 3);   // a friend with no presence record reads as offline
    storeFriend(kB, -1, 0, 3);  // no friend: keeps the state its row carries
    storeFriend(kC, 1, 1);
    presence(kC, 1, 2, 5);
    // The block flag is stored through the model, as a change on the flyweight person, because
    // storeFriend has no parameter for it.
    persons_->storeResult(*changed(persons_->getFlyweightFriendById(kB), {{"isBlock", 1}}));

    struct Case {
        int64_t id;
        int32_t status;
        int32_t isBlock;
    };
    // The row says 3 for kA, but a validated friend's status comes from presence, so it reads 0.
    // kB is not validated and keeps the row's 3. kC has 0 in its row and reads 2 from its record.
    for (const Case& c : {Case{kA, 0, 0}, Case{kB, 3, 1}, Case{kC, 2, 0}}) {
        SCOPED_TRACE(c.id);
        const auto person = persons_->getFriendById(c.id);
        ASSERT_TRUE(person);
        EXPECT_EQ(person->status, c.status);
        EXPECT_EQ(person->isBlockValue, c.isBlock);
        EXPECT_GT(person->beginRefresh, 1'000'000'000);  // the server's time, in seconds
    }
    // All three stored rows come back, including kB, which is in no team and not validated.
    EXPECT_EQ(persons_->getAllFriend().size(), 3u);
    const auto team1 = persons_->getFriendsByTeamId(1);
    ASSERT_EQ(team1.size(), 1u);
    EXPECT_EQ(team1[0]->status, 2);

    // An unknown id gives null from getFriendById, while the flyweight getter gives a placeholder
    // that carries the id and team -1, so its caller need not check for null in this case.
    EXPECT_EQ(persons_->getFriendById(kBase + 77), nullptr);
    const auto flyweight = persons_->getFlyweightFriendById(kBase + 77);
    ASSERT_TRUE(flyweight);
    EXPECT_EQ(flyweight->imid, kBase + 77);
    EXPECT_EQ(flyweight->team, -1);

    // The block model reads its blocked persons through the friend model.
    const auto blocked = manager_->blockAbs()->getAllBlock();
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0]->nickname, "stored" + std::to_string(kB));
    // Clearing the flag through the friend model is seen by the block model at once, without any
    // refresh.
    persons_->storeResult(*changed(persons_->getFlyweightFriendById(kB), {{"isBlock", 0}}));
    EXPECT_FALSE(manager_->blockAbs()->isBlockPerson(kB));
}

TEST_F(PersonModelTest, AStatusIsRecordedForValidatedFriendsUnlessANewerOneIsHeld) {
    struct Case {
        const char* name;
        int64_t heldStamp;  // 0: no record held
        int64_t refreshStamp;
        int32_t validated;
        // The held record has status 3 and the refreshed person has status 1, so the expected
        // value tells which of the two won.
        int32_t expected;  // the recorded status afterwards, -1 none
    };
    const Case cases[] = {
        {"no record yet", 0, 100, 1, 1},
        {"an older refresh leaves the newer record", 200, 100, 1, 3},
        {"an equal stamp replaces", 100, 100, 1, 1},
        {"a newer refresh replaces", 50, 100, 1, 1},
        {"no validated friend gets no record", 0, 100, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share kA, so the record left by the one before has to go first.
        local().removeOnlineStatus(kA);
        if (c.heldStamp)
            presence(kA, 0, 3, c.heldStamp);
        auto person = std::make_shared<ZuBMDTOPerson>();
        person->imid = kA;
        person->team = 0;
        person->validated = c.validated;
        person->status = 1;
        // This stamp is weighed against the timestamp of the held record: 100 against 200 keeps
        // the 3, while 100 against 100 or 50 writes the 1.
        person->beginRefresh = c.refreshStamp;
        persons_->storeResult(*changed(person, {{"status", 1}}));
        EXPECT_EQ(recordedStatus(kA), c.expected);
    }
}

TEST_F(PersonModelTest, NormalisingValidatesByRelationAndKeepsTheOwnRecordOutOfTeams) {
    struct Case {
        int64_t id;
        uint32_t relation;
        int32_t validated;
        int64_t team;
    };
    // Relation 3 validates and relation 1 does not, and both leave kA in team 2. The signed-in
    // user is validated by relation 3 too but is moved from team 2 to -1.
    for (const Case& c : {Case{kA, 3, 1, 2}, Case{kA, 1, 0, 2}, Case{kSelf, 3, 1, -1}}) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.relation));
        auto person = std::make_shared<ZuBMDTOPerson>();
        person->imid = c.id;
        person->team = 2;
        person->friend_relation = c.relation;
        auto result = changed(person, {{"friend_relation", c.relation}});
        // Works in place: the derived validation must show on the person and as an added
        // "validated" entry among the changes.
        persons_->normalizeResult(*result);
        EXPECT_EQ(person->validated, c.validated);
        ASSERT_TRUE(dictionaryValue<int32_t>(*result->cProperties, "validated"));
        EXPECT_EQ(*dictionaryValue<int32_t>(*result->cProperties, "validated"), c.validated);
        EXPECT_EQ(person->team, c.team);
    }
    // Without a relation change the validation is left alone.
    auto person = std::make_shared<ZuBMDTOPerson>();
    person->imid = kA;
    person->validated = 1;
    auto result = changed(person, {{"nickname", std::string("x")}});
    persons_->normalizeResult(*result);
    EXPECT_EQ(person->validated, 1);
    // No entry may be added either, or an unrelated nickname change would be reported as a change
    // of validation.
    EXPECT_FALSE(result->cProperties->count("validated"));
}

TEST_F(PersonModelTest, AOneObjectUpdateWritesTheRowOnlyForMoreThanPresence) {
    const auto held = storeFriend(kA, 0, 1);
    held->beginRefresh = 10;

    // Status and client type are both presence, so the update goes to the presence record and the
    // row keeps the 0 that storeFriend wrote.
    auto result = persons_->updateOldObject(held, {{"status", 1}, {"cli_type", 2u}});
    ASSERT_TRUE(result);
    EXPECT_EQ(recordedStatus(kA), 1);
    EXPECT_EQ(local().contact(kA)->status, 0);  // the row is untouched

    result = persons_->updateOldObject(held, {{"nickname", std::string("renamed")}});
    ASSERT_TRUE(result);
    // Only the nickname is reported; the status from the update before does not come up again.
    EXPECT_EQ(result->cProperties->size(), 1u);
    EXPECT_EQ(local().contact(kA)->nickname, "renamed");
}

TEST_F(PersonModelTest, TheBriefRefreshFollowsThePeersFriendList) {
    social([](peer::SocialState& s) {
        // Against this list kA is both stored and listed, kB is listed only, and kC, stored below,
        // is missing.
        s.users[kSelf].friends = {{kA, 0, true, "a"}, {kB, 1, true, "b"}};
        return 0;
    });
    storeFriend(kA, 0, 1);
    storeFriend(kC, 0, 1);  // a friend no longer listed
    presence(kC, 0, 1, 5);
    const auto held = persons_->getAllFriend();

    // Added is what is listed but not held, here kB; removed is what is held but not listed, here
    // kC. kA is in neither list, yet its row still takes the name "a" from the answer.
    auto all = await<ZuBMRefreshAllResult>(
        [&](auto done) { persons_->refreshAllBrief(held, std::move(done)); });
    ASSERT_EQ(all.error, nullptr);
    EXPECT_EQ(imids(all.value.added), std::vector<int64_t>{kB});
    EXPECT_EQ(imids(all.value.removed), std::vector<int64_t>{kC});
    EXPECT_EQ(local().contact(kB)->team, 1);
    EXPECT_EQ(local().contact(kA)->monicker, "a");
    // A friend no longer listed keeps its row but loses team and validation, and its presence
    // record is dropped with them.
    const auto gone = local().contact(kC);
    EXPECT_EQ(gone->team, -1);
    EXPECT_EQ(gone->validated, 0);
    EXPECT_EQ(local().onlineStatus(kC), nullptr);

    // A failed list changes nothing.
    social([](peer::SocialState& s) {
        s.codes["friend get_friend"] = 500;
        return 0;
    });
    all = await<ZuBMRefreshAllResult>(
        [&](auto done) { persons_->refreshAllBrief(persons_->getAllFriend(), std::move(done)); });
    ASSERT_NE(all.error, nullptr);
    // On failure the lists stay absent, not empty, and kB remains in team 1 where the first
    // refresh put it. Treating a failed list as an empty one would demote every friend.
    EXPECT_FALSE(all.value.added);
    EXPECT_EQ(local().contact(kB)->team, 1);
}

TEST_F(PersonModelTest, DetailRefreshesKeepOrTakeTheOnlineState) {
    social([](peer::SocialState& s) {
        s.persons[kA] = {{"nickname", "fresh"}, {"status", "1"}, {"friend_relation", "3"}};
        return 0;
    });
    const auto held = storeFriend(kA, 0, 1);
    held->beginRefresh = 10;

    // The full refresh keeps the held online state.
    auto merged = await<ObjectResults>(
        [&](auto done) { persons_->refreshAllImIDs({kA}, {held}, std::move(done)); });
    ASSERT_EQ(merged.error, nullptr);
    ASSERT_EQ(merged.value.size(), 1u);
    // The peer answers status 1 while the held person has 0, but the difference is left out of the
    // changes, so no presence record is written either.
    EXPECT_FALSE(merged.value[0]->cProperties->count("status"));
    EXPECT_EQ(local().contact(kA)->nickname, "fresh");
    EXPECT_EQ(recordedStatus(kA), -1);

    // The given-ids refresh takes it.
    merged = await<ObjectResults>(
        [&](auto done) { persons_->refreshImIDs({kA}, {held}, std::move(done)); });
    ASSERT_EQ(merged.error, nullptr);
    // The same answer from the peer now leads to a presence record, so the difference lies in the
    // call used and not in the data.
    EXPECT_EQ(recordedStatus(kA), 1);
    EXPECT_NE(lastQuery("fields").find("nickname"), std::string::npos);

    // One person: none when the server has no record of the id.
    auto one = await<ZuBMPersonModel::Result>(
        [&](auto done) { persons_->refreshPerson(kBase + 77, nullptr, std::move(done)); });
    // An id the server does not know is a normal answer: both the error and the result are null,
    // so a caller has to check the result as well.
    EXPECT_EQ(one.error, nullptr);
    EXPECT_EQ(one.value, nullptr);
}

TEST_F(PersonModelTest, AFriendRefreshedWithoutBeingHeldKeepsItsTeam) {
    // Members' details are refreshed for ids the caller does not hold as friends; the merged
    // record carries no team and must not take a friend out of (or a stranger into) a team.
    social([](peer::SocialState& s) {
        s.persons[kA] = {{"nickname", "fresh"}, {"friend_relation", "3"}};
        s.persons[kB] = {{"nickname", "stranger"}};
        return 0;
    });
    storeFriend(kA, 2, 1);
    // The held list is empty, so the merge has no earlier person from which to take a team.
    auto merged = await<ObjectResults>([&](auto done) {
        persons_->refreshImIDs({kA, kB}, {}, std::move(done));
    });
    ASSERT_EQ(merged.error, nullptr);
    EXPECT_EQ(local().contact(kA)->team, 2);
    EXPECT_EQ(local().contact(kA)->nickname, "fresh");
    ASSERT_TRUE(local().contact(kB));
    // kB had no row before. The refresh creates one, but outside the teams, which is why team 2
    // still counts kA alone.
    EXPECT_EQ(local().contact(kB)->team, -1);
    EXPECT_EQ(persons_->getFriendsByTeamId(2).size(), 1u);
}

TEST_F(PersonModelTest, TheOwnRecordOfAStaffListChangesOnlyItsClientType) {
    social([](peer::SocialState& s) {
        s.persons[kSelf] = {{"nickname", "me-new"}, {"cli_type", "4"}};
        return 0;
    });
    auto self = std::make_shared<ZuBMDTOPerson>();
    self->imid = kSelf;
    self->team = -1;
    self->nickname = "me";
    self->korvaid = "k-1";
    auto merged = await<ObjectResults>(
        [&](auto done) { persons_->refreshImIDs({kSelf}, {self}, std::move(done)); });
    ASSERT_EQ(merged.error, nullptr);
    ASSERT_EQ(merged.value.size(), 1u);
    const auto& changes = *merged.value[0]->cProperties;
    // The peer offers a new nickname and a client type. Only the client type survives the merge,
    // and the object keeps the nickname it was passed in with.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes.count("cli_type"));
    EXPECT_EQ(std::dynamic_pointer_cast<ZuBMDTOPerson>(merged.value[0]->object)->nickname, "me");
}

TEST_F(PersonModelTest, TheOnlineRefreshAsksForPresenceOnlyAndAnswersAlsoOnFailure) {
    social([](peer::SocialState& s) {
        s.persons[kA] = {{"status", "1"}, {"cli_type", "2"}};
        s.persons[kB] = {{"status", "0"}};
        return 0;
    });
    auto a = storeFriend(kA, 0, 1, 3);
    auto b = storeFriend(kB, 0, 1, 3);
    // A non-zero stamp on both persons makes the check of the sent timestamps below meaningful.
    a->beginRefresh = b->beginRefresh = 10;
    auto merged = await<ObjectResults>([&](auto done) {
        persons_->refreshOnlineStatus({a, b}, std::move(done));
    });
    ASSERT_EQ(merged.error, nullptr);
    EXPECT_EQ(lastQuery("fields"), "imid;status;cli_type");
    // One value per person, joined by semicolons. They are 0 although both persons hold 10, so the
    // held stamps are not sent.
    EXPECT_EQ(lastQuery("timestamp"), "0;0");
    EXPECT_EQ(recordedStatus(kA), 1);
    EXPECT_EQ(a->status, 0);  // taken as offline before the answer
    for (const auto& result : merged.value) {
        const auto person = std::dynamic_pointer_cast<ZuBMDTOPerson>(result->object);
        // Both persons count as offline before the answer, so kA's 1 is a change and kB's 0 is
        // none, even though both rows were stored with status 3.
        EXPECT_EQ(result->cProperties->count("status"), person->imid == kA ? 1u : 0u);
    }

    social([](peer::SocialState& s) {
        s.codes["contact query"] = 500;
        return 0;
    });
    merged = await<ObjectResults>(
        [&](auto done) { persons_->refreshOnlineStatus({a}, std::move(done)); });
    // The completion still runs when the query is refused, with the error and an empty list, so a
    // caller waiting for it is not left hanging.
    EXPECT_NE(merged.error, nullptr);
    EXPECT_TRUE(merged.value.empty());
}

TEST_F(PersonModelTest, ChangesAreToldWithTheTeamCountsTheyMove) {
    auto team = std::make_shared<ZuBMDTOTeam>();
    team->tid = 0;
    team->name = "我的联系人";
    // Stores team 0, the team that a belongs to, so that there is a team whose counts can be told.
    ASSERT_EQ(local().updateTeam(team), nullptr);
    const auto a = storeFriend(kA, 0, 1);

    persons_->notifyChangeResult(changed(a, {{"status", 1}}));
    persons_->notifyAddObjects({a});
    // Taken after both notify calls, since the recorded lists are guarded by this mutex. There is
    // no wait, so the notifications must have been delivered by the time those calls return.
    std::lock_guard lock(told_->mutex);
    ASSERT_EQ(told_->friendChanges.size(), 1u);
    EXPECT_EQ(told_->friendChanges[0].first, kA);
    ASSERT_EQ(told_->friendsAdded.size(), 1u);
    // The status change tells the team's online count alone; the add tells every team whole.
    ASSERT_EQ(told_->teamChanges.size(), 2u);
    EXPECT_EQ(told_->teamChanges[0].second.size(), 1u);
    EXPECT_TRUE(told_->teamChanges[0].second.count("online"));
    EXPECT_TRUE(told_->teamChanges[1].second.count("name"));

    // Each person passed in yields a result with status 0, and duplicates are kept: the same
    // person twice gives two results.
    const auto offline = ZuBMPersonModel::offlineResults({a, a});
    ASSERT_EQ(offline.size(), 2u);
    EXPECT_EQ(*dictionaryValue<int32_t>(*offline[1]->cProperties, "status"), 0);
}

}  // namespace
}  // namespace quenda::test
