/*
 * Checks how an employee record is decoded from JSON, how it answers through the person it wraps,
 * how the provider groups records into department teams, and how those records travel to the
 * database and back. The first tests need no storage and work on a single ZuBMStaff or on the
 * change detectors. The fixture tests give a StaffDataProvider its porch, its person lookup and
 * its organisation id as callbacks, then fill its caches and read them back. The round-trip test
 * uses a second provider on the same database, so what it finds can only have come from stored
 * rows.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/staff/StaffDataProvider.h"
#include "model/staff/ZuBMStaff.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/StaffDAO.h"
#include "model/store/ZuBMDAOStaff.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

using nlohmann::json;

std::shared_ptr<ZuBMPerson> personWithId(int64_t uid) {
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(uid);
    return person;
}

// Wraps the values in the smallest detail that carries a telephone. This attribute uses a "values"
// list, while the seat attribute in the full detail uses a single "value".
json telephone(json values) {
    return {{"extattr", {{"attrs", json::array({{{"name", "座机"}, {"values", values}}})}}}};
}

// One record is decoded again and again on purpose: what a later detail leaves out shows which
// fields are kept from the earlier one and which are cleared.
TEST(StaffRecordTest, DetailDecodeTable) {
    auto staff = ZuBMStaff::initPerson(personWithId(7), nullptr);
    // initPerson gives a valid record before any detail is decoded, even with a null second
    // argument. Records made by initWithPerson play the placeholder role in the provider tests.
    EXPECT_TRUE(staff->isValidStaff());
    EXPECT_FALSE(staff->staffName());

    // The types are mixed deliberately. corp_id arrives as text and must become a number wider
    // than 32 bits, while dept_id arrives as a number and must become the text "12". The second
    // department and the attribute named "other" must leave no trace in the decoded fields.
    const json full = {
        {"corp_id", "9000000001"},
        {"user_id", "u7"},
        {"name", "张三"},
        {"mobile", "138"},
        {"email", "z@corp"},
        {"department", json::array({{{"name", "研发"}, {"dept_id", 12}}, {{"name", "x"}}})},
        {"lm", 55},
        {"extattr",
         {{"attrs", json::array({{{"name", "工位"}, {"value", "A-1"}},
                                 {{"name", "座机"}, {"values", {"010", "123"}}},
                                 {{"name", "other"}, {"value", "ignored"}}})}}},
    };
    staff->decodeDetail(full);
    EXPECT_EQ(staff->corpId(), 9000000001);
    EXPECT_EQ(staff->staffUserId(), "u7");
    EXPECT_EQ(staff->staffName(), "张三");
    EXPECT_EQ(staff->staffMobile(), "138");
    EXPECT_EQ(staff->staffEmail(), "z@corp");
    EXPECT_EQ(staff->staffDepartmentName(), "研发");
    EXPECT_EQ(staff->staffDepartmentId(), "12");
    EXPECT_EQ(staff->lastUpdatedTime(), 55);
    EXPECT_EQ(staff->staffSeatNo(), "A-1");
    EXPECT_EQ(staff->staffTelphone(), "010-123");
    ASSERT_TRUE(staff->staffBackup());
    // The backup is the whole input, including the parts that no field takes up, such as the
    // second department.
    EXPECT_EQ(*staff->staffBackup(), full);

    // corp_id as a number gives the same id; null gives 0. An empty department list and a
    // missing extattr keep department, seat and telephone, and clear extattr.
    staff->decodeDetail({{"corp_id", 9000000001}, {"department", json::array()}});
    EXPECT_EQ(staff->corpId(), 9000000001);
    EXPECT_EQ(staff->staffDepartmentName(), "研发");
    EXPECT_EQ(staff->staffSeatNo(), "A-1");
    EXPECT_EQ(staff->staffTelphone(), "010-123");
    EXPECT_FALSE(staff->staffExtattr());
    // The name follows the opposite rule to the department: a detail without a name clears it.
    EXPECT_FALSE(staff->staffName());
    staff->decodeDetail({{"corp_id", nullptr}});
    EXPECT_EQ(staff->corpId(), 0);

    // An expected value of nullopt means that the telephone was cleared, which is different from
    // "before", meaning that it was left alone.
    struct Row {
        json values;
        std::optional<std::string> expected;
    };
    // Two values are joined with a dash, but an empty one is dropped together with its dash, so ""
    // and "123" give "123". Two empty values clear the telephone. A list of three is not taken up
    // at all and leaves the earlier number.
    const Row rows[] = {
        {{"555"}, "555"},     {{"010", "123"}, "010-123"}, {{"", "123"}, "123"},
        {{"010", ""}, "010"}, {{"", ""}, std::nullopt},    {{"1", "2", "3"}, "before"},
    };
    for (const auto& row : rows) {
        // Set afresh for each row, so that an untouched telephone can be told from a cleared one
        // and no row depends on the one before it.
        staff->setStaffTelphone("before");
        staff->decodeDetail(telephone(row.values));
        EXPECT_EQ(staff->staffTelphone(), row.expected) << row.values.dump();
    }
}

TEST(StaffRecordTest, PersonDelegationNamesAndCopy) {
    auto person = personWithId(8);
    person->setUserName("li");
    person->setNickName("Nick");
    auto staff = ZuBMStaff::initPerson(person, nullptr);
    EXPECT_EQ(staff->uid(), 8);
    EXPECT_EQ(staff->userName(), "li");
    // A valid record without a staff name falls back to the person's display name.
    EXPECT_EQ(staff->getPersonName(), "Nick");

    // The department has an id but no name, and the id is already text. It is kept as "3", just as
    // the numeric 12 became "12" in the decode test.
    staff->decodeDetail({{"name", "李四"}, {"department", {{{"dept_id", "3"}}}}});
    staff->setStaffSeatNo("S");
    EXPECT_EQ(staff->getPersonName(), "李四");
    // displayName teaches the person the employee's name.
    EXPECT_EQ(staff->displayName(), "李四");
    // The staff record holds the same person object as the test, so the name written by
    // displayName is visible through the test's own pointer.
    EXPECT_EQ(person->staffName(), "李四");

    // A copy shares the person instead of cloning it and takes over the name and department id. It
    // loses the valid state, the seat and the backup, so it must not be treated as a full
    // replacement for the original.
    const auto copy = staff->copy();
    EXPECT_FALSE(copy->isValidStaff());
    EXPECT_EQ(copy->person(), person);
    EXPECT_EQ(copy->staffName(), "李四");
    EXPECT_EQ(copy->staffDepartmentId(), "3");
    EXPECT_FALSE(copy->staffSeatNo());
    EXPECT_FALSE(copy->staffBackup());

    // No person: neutral answers, never an abort.
    auto bare = ZuBMStaff::initWithPerson(nullptr);
    EXPECT_EQ(bare->uid(), 0);
    EXPECT_FALSE(bare->userName());
    EXPECT_FALSE(bare->displayName());
    EXPECT_FALSE(bare->getPersonName());
}

// The first argument is the incoming value and the second the held one. An unset incoming value
// means that there is no news, so it is no difference; a held value that is unset does differ from
// a real incoming one.
TEST(StaffRecordTest, ChangeDetectors) {
    EXPECT_FALSE(differInt(kUnsetInt, 5));
    EXPECT_TRUE(differInt(5, kUnsetInt));
    EXPECT_FALSE(differInt(5, 5));
    EXPECT_TRUE(differLonglong(6, 5));
    int64_t held = 5;
    // The updating variants take the held value by reference and write it only when they report a
    // difference. The unset value therefore returns false and leaves 5 in place.
    EXPECT_FALSE(updateAnotherLonglong(kUnsetLonglong, held));
    EXPECT_EQ(held, 5);
    EXPECT_TRUE(updateAnotherLonglong(7, held));
    EXPECT_EQ(held, 7);
    int32_t heldInt = kUnsetInt;
    EXPECT_TRUE(updateAnotherInt(3, heldInt));
    EXPECT_EQ(heldInt, 3);

    using S = std::optional<std::string>;
    struct Row {
        S incoming, held;
        bool differs;
    };
    // A missing incoming string is no difference whatever is held. An empty one differs from "x",
    // because it would clear it, but equals a held value that is missing or empty. The comparison
    // is case-sensitive, as "a" against "A" shows.
    const Row rows[] = {
        {{}, "x", false}, {"", "x", true}, {"", {}, false},   {"", "", false},
        {"a", {}, true},  {"a", "", true}, {"a", "a", false}, {"a", "A", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(differString(row.incoming, row.held), row.differs)
            << row.incoming.value_or("<none>") << " vs " << row.held.value_or("<none>");
    }
}

// Gives each test a database of its own and a way to build several providers over it.
class StaffProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static because a new fixture object is built for each test. The first test gets store
        // 9700 and the next 9701, which keeps the row counts of one test free of rows from
        // another.
        static int64_t nextStore = 9700;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextStore++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }

    StaffDataProviderLinks links(int64_t corpId) {
        StaffDataProviderLinks l;
        // A member cannot be captured by copy directly, so a local shared pointer is made first.
        // The callback then keeps the porch alive by itself and does not depend on the fixture
        // object.
        auto porch = porch_;
        l.porch = [porch] { return porch; };
        // Each call builds a new person with only an id, so a name found on a loaded record must
        // come from its stored detail.
        l.personById = [](int64_t uid) { return personWithId(uid); };
        l.currentCorpId = [corpId] { return corpId; };
        return l;
    }

    // Declared before the porch, so it is destroyed after it. The porch works on the pool that the
    // updater hands out.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(StaffProviderTest, FakeTeamRule) {
    StaffDataProvider provider(links(1));
    // A placeholder without a department makes the team under key 0 the fake team.
    provider.cacheStaff(ZuBMStaff::initWithPerson(personWithId(1)));
    auto team0 = provider.getCacheTeamId(0);
    ASSERT_TRUE(team0);
    EXPECT_TRUE(StaffDataProvider::isFakeStaffTeam(team0));
    // A valid record of a department that already exists never renames its team.
    auto valid = ZuBMStaff::initPerson(personWithId(2), nullptr);
    provider.cacheStaff(valid);
    EXPECT_TRUE(StaffDataProvider::isFakeStaffTeam(provider.getCacheTeamId(0)));
    // The valid record has no department either, so it lands under key 0 beside the placeholder.
    EXPECT_EQ(provider.getCacheTeamId(0)->memberList().size(), 2u);

    // A real department's team keeps its name when a placeholder joins it.
    auto colleague = ZuBMStaff::initPerson(personWithId(3), nullptr);
    colleague->decodeDetail({{"department", {{{"name", "销售"}, {"dept_id", "44"}}}}});
    provider.cacheStaff(colleague);
    auto joining = ZuBMStaff::initWithPerson(personWithId(4));
    // The department id is text on the record but a number as the team key, so "44" leads to the
    // team with key 44.
    joining->setStaffDepartmentId("44");
    provider.cacheStaff(joining);
    EXPECT_EQ(provider.getCacheTeamId(44)->teamName(), "销售");
    EXPECT_EQ(provider.getCacheTeamId(44)->teamId(), 44);

    auto fake = StaffDataProvider::createFakeStaff(personWithId(5));
    provider.cacheStaff(fake);
    EXPECT_TRUE(StaffDataProvider::isFakeStaffTeam(provider.getCacheTeamId(kFakeStaffTeamId)));
    auto impostor = std::make_shared<ZuBMTeam>();
    impostor->setTeamId(kFakeStaffTeamId);
    impostor->setTeamName("other");
    // The right id is not enough to make a fake team; the name has to match as well.
    EXPECT_FALSE(StaffDataProvider::isFakeStaffTeam(impostor));

    EXPECT_EQ(provider.getCacheById(3), colleague);
    provider.removeStaffWithId(3);
    EXPECT_FALSE(provider.getCacheById(3));

    provider.cacheNotFriendStaff(nullptr);
    provider.cacheNotFriendStaff(colleague);
    provider.reset();
    EXPECT_TRUE(provider.allTeamList().empty());
    // reset empties the teams but keeps the not-friend cache. The colleague was already removed
    // from the ordinary cache above and is still found here.
    EXPECT_EQ(provider.getNotFriendStaffFromCache(3), colleague);
}

TEST_F(StaffProviderTest, StoreRoundTripKeepsOwnOrganisationOnly) {
    {
        // The inner scope ends this provider before the second one loads, so nothing can be handed
        // over in memory.
        StaffDataProvider provider(links(100));
        for (int64_t uid : {11, 12}) {
            auto staff = ZuBMStaff::initPerson(personWithId(uid), nullptr);
            // Person 11 belongs to organisation 100 and person 12 to 200. Both are written; the
            // filter on the current organisation is applied on loading.
            staff->decodeDetail({{"corp_id", uid == 11 ? "100" : "200"},
                                 {"name", "n" + std::to_string(uid)},
                                 {"department", {{{"name", "D"}, {"dept_id", 5}}}}});
            provider.cacheStaff(staff);
        }
        // Members of the fake team are never written.
        provider.cacheStaff(StaffDataProvider::createFakeStaff(personWithId(13)));
        provider.saveToDB();
        // A row without a person id is ignored at load time.
        ASSERT_TRUE(StaffDAO(*porch_).updateStaff({0, json{{"corp_id", 100}}, nullptr}));
    }
    auto rows = StaffDAO(*porch_).getStaffs();
    ASSERT_TRUE(rows);
    // The rows are those of 11, 12 and the one with id 0. The fake record 13 has none.
    EXPECT_EQ(rows->size(), 3u);

    StaffDataProvider loaded(links(100));
    loaded.loadFromDB();
    auto staff = loaded.getCacheById(11);
    ASSERT_TRUE(staff);
    EXPECT_TRUE(staff->isValidStaff());
    EXPECT_EQ(staff->staffName(), "n11");
    // Loading fills the not-friend cache too, although nothing was put there by hand.
    EXPECT_EQ(loaded.getNotFriendStaffFromCache(11)->staffName(), "n11");
    EXPECT_FALSE(loaded.getCacheById(12));
    EXPECT_FALSE(loaded.getCacheById(13));
    EXPECT_FALSE(loaded.getNotFriendStaffFromCache(0));

    // The not-friend records go back with their stored detail; placeholders with none.
    loaded.cacheNotFriendStaff(StaffDataProvider::createFakeStaff(personWithId(14)));
    loaded.saveNotFriendStaffToDB();
    rows = StaffDAO(*porch_).getStaffs();
    ASSERT_TRUE(rows);
    // Only 14 adds a row. Writing 11 again does not create a second one, and the rows of 12 and 0,
    // which were not loaded, stay in the table.
    EXPECT_EQ(rows->size(), 4u);
    loaded.deleteStaffFromDb(14);
    EXPECT_EQ(StaffDAO(*porch_).getStaffs()->size(), 3u);
}

}  // namespace
}  // namespace quenda
