/*
 * Checks the cache of persons, teams and friend entries and its way to and from the database. Each
 * test gets its own database, and each provider() call returns a provider with an empty cache on
 * top of it, so a second provider plays the part of the next session. Caching and saving are
 * separate steps: savePersonsToDB() writes the given persons without caching them, while
 * saveToDB() writes what is cached. Rows are read back through the DAOs, and a log capture shows
 * whether a database error was reported.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMFriend.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/log/LogHelper.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/entity/FakeEntityServices.h"
#include "tests/runtime/LogCapture.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

constexpr int64_t kBigPerson = (int64_t{1} << 40) + 11;  // beyond 32 bits


// Builds a person with an id and, if given, a user name; left out, the name is absent and not
// empty.
std::shared_ptr<ZuBMPerson> makePerson(const std::shared_ptr<IEntityServices>& services,
                                       int64_t uid, std::optional<std::string> userName = {}) {
    auto person = std::make_shared<ZuBMPerson>(services);
    person->setUid(uid);
    person->setUserName(std::move(userName));
    return person;
}

std::shared_ptr<ZuBMTeam> makeTeam(int64_t id, std::string name) {
    auto team = std::make_shared<ZuBMTeam>();
    team->setTeamId(id);
    team->setTeamName(std::move(name));
    return team;
}

class PersonDataProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so each test in a run gets a new user number; the checks for zero stored persons
        // depend on a database that no other test has filled.
        static int64_t nextUser = 8500;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    // The provider receives a function that returns the porch, not the porch itself. With false
    // that function returns null, which is how a test gets a provider with no database behind it.
    std::unique_ptr<PersonDataProvider> provider(bool withPorch = true) {
        auto porch = withPorch ? porch_ : nullptr;
        return std::make_unique<PersonDataProvider>(services_, [porch] { return porch; });
    }
    // Reads the rows through a DAO of its own, so persons that are merely cached are not counted.
    size_t storedPersons() {
        return test::valueOf(
                   CharacterDAO(*porch_).getAllCharactersWithType(ZuBMCharacterType::Person))
            .size();
    }

    std::shared_ptr<FakeEntityServices> services_ = std::make_shared<FakeEntityServices>();
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(PersonDataProviderTest, PersonLookups) {
    auto p = provider();
    EXPECT_EQ(p->getCachedPersonByZuAccount("alice"), nullptr);  // empty cache
    auto alice = makePerson(services_, kBigPerson, "alice");
    p->cachePerson(alice);
    // No id was set on this friend, so it is cached under 0, and the lookup of 0 below finds it.
    p->cachePerson(std::make_shared<ZuBMFriend>(services_));  // a subclass is a person too
    // Put in past cachePerson() to get an object of another type into the cache; a lookup by its
    // id must then give null and not a wrongly cast pointer.
    p->personCache()->cacheData(std::make_shared<ZuBMGroup>(), 77);
    EXPECT_EQ(p->getCachedPersonById(kBigPerson), alice);
    // Taking off 2^32 leaves the low 32 bits at 11, as in kBigPerson, so a cache keyed by cut ids
    // would find alice here.
    EXPECT_EQ(p->getCachedPersonById(kBigPerson - (int64_t{1} << 32)), nullptr);  // no cut ids
    EXPECT_NE(p->getCachedPersonById(0), nullptr);
    EXPECT_EQ(p->getCachedPersonById(77), nullptr);  // not a person
    EXPECT_EQ(p->getCachedPersonById(5), nullptr);
    EXPECT_EQ(p->getCachedPersonByZuAccount("alice"), alice);
    EXPECT_EQ(p->getCachedPersonByZuAccount("Alice"), nullptr);  // case counts
    // A newer object of the same id replaces the old one.
    auto again = makePerson(services_, kBigPerson, "alice2");
    p->cachePerson(again);
    EXPECT_EQ(p->getCachedPersonById(kBigPerson), again);
    // The account lookup follows the objects now in the cache: the old name went away with the old
    // object, although the id is still there.
    EXPECT_EQ(p->getCachedPersonByZuAccount("alice"), nullptr);
}

TEST_F(PersonDataProviderTest, TeamsAndFriendEntries) {
    auto p = provider();
    // Added as 7, 0, 3 and listed as 0, 3, 7, so the list is ordered by id and not by arrival. 0
    // is an ordinary team id, and the null team after the loop is ignored.
    for (int64_t id : {7, 0, 3})
        p->cacheTeam(makeTeam(id, "t" + std::to_string(id)));
    p->cacheTeam(nullptr);
    std::vector<int64_t> ids;
    for (const auto& team : p->getCachedTeamList())
        ids.push_back(team->teamId());
    EXPECT_EQ(ids, (std::vector<int64_t>{0, 3, 7}));
    EXPECT_EQ(p->getCachedTeamById(3)->teamName(), "t3");
    EXPECT_EQ(p->getCachedTeamById(4), nullptr);
    p->teamListCache()->resetCache();
    EXPECT_TRUE(p->getCachedTeamList().empty());

    // An entry cached before its person leaves the later person's remark alone.
    auto early = std::make_shared<FriendListEntry>(FriendListEntry{kBigPerson, 3, true, "老王"});
    p->cacheFriendInfo(early);
    auto person = makePerson(services_, kBigPerson);
    p->cachePerson(person);
    EXPECT_EQ(person->commentName(), std::nullopt);
    EXPECT_EQ(p->getFriendInfo(kBigPerson), early);
    // Cached afterwards, the entry sets the remark, also to none.
    p->cacheFriendInfo(early);
    EXPECT_EQ(person->commentName(), "老王");
    p->cacheFriendInfo(std::make_shared<FriendListEntry>(FriendListEntry{kBigPerson, 3, true, {}}));
    EXPECT_EQ(person->commentName(), std::nullopt);
    // The entry is replaced even though it brings no remark, and its team is still there to read.
    EXPECT_EQ(p->getFriendInfo(kBigPerson)->team, 3);
    EXPECT_EQ(p->getFriendInfo(1), nullptr);
}

TEST_F(PersonDataProviderTest, PersonsSurviveTheSessionInTheEncryptedStore) {
    test::LogCapture log;
    auto p = provider();
    p->savePersonsToDB({});
    EXPECT_EQ(storedPersons(), 0u);

    auto a = makePerson(services_, kBigPerson, "a");
    a->setNickName("阿");
    a->setRelation(2);
    auto b = makePerson(services_, kBigPerson + 1, "b");
    // The null in the middle is skipped and does not stop b from being stored.
    p->savePersonsToDB({a, nullptr, b});
    EXPECT_EQ(storedPersons(), 2u);
    EXPECT_EQ(p->getCachedPersonById(kBigPerson), nullptr);  // saving does not cache

    // The next session: an empty cache filled from the rows.
    auto next = provider();
    next->loadFromDB();
    const auto loaded = next->getCachedPersonById(kBigPerson);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->nickName(), "阿");
    EXPECT_EQ(loaded->userName(), "a");
    EXPECT_EQ(loaded->relation(), 2);
    // The person holds its services through a weak pointer, so someone else must keep them alive.
    // This checks that a person built from a row is given the provider's services.
    EXPECT_EQ(loaded->bizFacadeImp().lock(), services_);
    EXPECT_NE(next->getCachedPersonById(kBigPerson + 1), nullptr);

    // One person at a time, for a person named in a message.
    auto third = provider();
    // An id without a row gives null and, as the log check at the end shows, is not reported as an
    // error.
    EXPECT_EQ(third->loadCharacterFromDB(kBigPerson + 5), nullptr);
    const auto one = third->loadCharacterFromDB(kBigPerson + 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->userName(), "b");
    // Unlike saving, loading one person also caches it, and only that one.
    EXPECT_EQ(third->getCachedPersonById(kBigPerson + 1), one);
    EXPECT_EQ(third->getCachedPersonById(kBigPerson), nullptr);
    EXPECT_TRUE(log.linesContaining("Error code").empty());
}

TEST_F(PersonDataProviderTest, SavingEverythingWritesTeamsAndPersons) {
    auto p = provider();
    p->cacheTeam(makeTeam(kBigPerson, "同学"));
    p->cachePerson(makePerson(services_, 9, "x"));
    p->personCache()->cacheData(std::make_shared<ZuBMGroup>(), 10);  // no person row for it
    p->saveToDB();
    const auto teams = test::valueOf(TeamDAO(*porch_).getAllTeamsWithType(0));
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].teamId, kBigPerson);
    EXPECT_EQ(teams[0].teamName, "同学");
    EXPECT_EQ(storedPersons(), 1u);
    // Asked for under the group type, because storedPersons() counts person rows and would not
    // notice a stored group.
    EXPECT_FALSE(test::valueOf(CharacterDAO(*porch_).getCharacter(10, ZuBMCharacterType::Group)));
}

TEST_F(PersonDataProviderTest, NothingWithoutAPorchAndNothingCachedFromAnEmptyStore) {
    test::LogCapture log;
    auto none = provider(false);
    // Puts something in the cache, so that saveToDB() has a person to write and leaves it out only
    // for want of a porch.
    none->cachePerson(makePerson(services_, 1));
    none->saveToDB();
    none->savePersonsToDB({makePerson(services_, 2)});
    EXPECT_EQ(none->loadCharacterFromDB(1), nullptr);
    // Counted through the fixture's own porch, which exists even though the provider was given
    // none.
    EXPECT_EQ(storedPersons(), 0u);

    auto empty = provider();
    empty->loadFromDB();
    EXPECT_TRUE(empty->personCache()->getValueList().empty());
    EXPECT_TRUE(log.linesContaining("Error code").empty());
}

TEST_F(PersonDataProviderTest, AFailingRowInABatchIsLoggedAndTheOthersAreStored) {
    (void)updater_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        // Makes the insert of person 2 fail inside the database and lets the others through.
        ASSERT_TRUE(
            db->executeUpdate("create trigger refuse_person before insert on ZUCharacter "
                              "when NEW.CHAR_ID = 2 begin select raise(abort, "
                              "'refused'); end"));
    });
    test::LogCapture log;
    auto p = provider();
    // The failing person stands in the middle, so the count of 2 shows that the batch went on to
    // person 3 after the error.
    p->savePersonsToDB(
        {makePerson(services_, 1), makePerson(services_, 2), makePerson(services_, 3)});
    EXPECT_EQ(storedPersons(), 2u);
    const auto errors = log.linesContaining("Error code");
    ASSERT_EQ(errors.size(), 1u);
    // The logged line must carry the text the trigger raised, not just an error number.
    EXPECT_NE(errors[0].find("refused"), std::string::npos) << errors[0];
    EXPECT_TRUE(p->personCache()->getValueList().empty());
}

}  // namespace
}  // namespace quenda
