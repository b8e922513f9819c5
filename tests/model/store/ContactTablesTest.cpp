/*
 * Runs the DAOs for characters, group cards, teams, members and staff against a real database and
 * checks what survives a round trip. Small builders make records whose fields follow from their
 * ids, and a trigger can make one chosen insert fail inside a batch. The batch tests matter most
 * for callers: some batch methods report an error and still write the remaining rows, while
 * another stops at the first failure. The listing tests fix the sort order, the limits and the
 * difference between an empty list and no list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/store/CharacterDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MemberDAO.h"
#include "model/store/StaffDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"
#include "model/store/ZuBMDAOStaff.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

// A real encrypted user database with the initial schema, and a porch over it.
class ContactTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Static, so each test opens the database of the next user id. Triggers made by refuse
        // stay in that database and cannot disturb another test.
        static int64_t nextUser = 8100;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    // Makes every insert into the table whose key column holds `id` fail, for a failing row in
    // the middle of a batch.
    void refuse(const std::string& table, const std::string& column, int64_t id) {
        (void)updater_->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            // A fatal assertion leaves only this callback, not the test that called refuse.
            ASSERT_NE(db, nullptr);
            // The id is written into the text because SQLite does not accept bound parameters
            // inside a trigger. The abort undoes the failing statement alone and is reported as
            // constraint error 19, the code that the batch tests expect.
            ASSERT_TRUE(db->executeUpdate("create trigger refuse_" + table + " before insert on " +
                                          table + " when NEW." + column + " = " +
                                          std::to_string(id) +
                                          " begin select raise(abort, 'refused'); end"));
        });
    }
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

// The time stamps are derived from the id so that a test can tell rows apart: id 7 gets 17 and 27.
// The Chinese name in the data also takes non-ASCII text through storage.
ZuBMDAOCharacter character(int64_t id, int32_t type, int64_t order = 0, int64_t team = 0) {
    ZuBMDAOCharacter c;
    c.characterId = id;
    c.characterType = type;
    c.teamId = team;
    c.timeStamp = 10 + id;
    c.cTimeStamp = 20 + id;
    c.orderValue = order;
    c.data = nlohmann::json{{"name", "人" + std::to_string(id)}, {"id", id}};
    return c;
}

std::vector<int64_t> ids(const std::vector<ZuBMDAOCharacter>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows)
        out.push_back(r.characterId);
    return out;
}

TEST_F(ContactTablesTest, CharactersRoundTripByIdAndType) {
    CharacterDAO dao(*porch_);
    // Large ids (corporate ids among them) are kept whole.
    const int64_t big = (int64_t{1} << 40) + 3;
    // Id 7 is used under two types, since a character is identified by id and type together.
    for (auto c : {character(7, 3), character(7, 4), character(big, 2)}) {
        // Set to something other than 0, so that reading 0 below proves the field was not stored.
        c.characterRelation = 2;
        ASSERT_TRUE(dao.updateCharacter(c));
        const auto back = test::valueOf(
            dao.getCharacter(c.characterId, static_cast<ZuBMCharacterType>(c.characterType)));
        ASSERT_TRUE(back) << c.characterId;
        EXPECT_EQ(back->teamId, c.teamId);
        EXPECT_EQ(back->timeStamp, c.timeStamp);
        EXPECT_EQ(back->cTimeStamp, c.cTimeStamp);
        EXPECT_EQ(back->data, c.data);
        EXPECT_EQ(back->characterRelation, 0);  // not stored
    }
    EXPECT_TRUE(dao.deleteCharacter(7, ZuBMCharacterType::Person));
    EXPECT_FALSE(test::valueOf(dao.getCharacter(7, ZuBMCharacterType::Person)));
    // Deleting the person with id 7 must leave the group with the same id.
    EXPECT_TRUE(test::valueOf(dao.getCharacter(7, ZuBMCharacterType::Group)));

    // This overload changes only the named columns of an existing row.
    ASSERT_TRUE(dao.updateCharacter(7, ZuBMCharacterType::Group, {{"ORDER_VALUE", sqlInt(99)}}));
    EXPECT_EQ(test::valueOf(dao.getCharacter(7, ZuBMCharacterType::Group))->orderValue, 99);
    EXPECT_TRUE(
        test::errorOf(dao.updateCharacter(7, ZuBMCharacterType::Group, {{"NO_SUCH", sqlInt(1)}})));
    // The key is expected to be a bare column name. One that carries more SQL text fails, and the
    // order value is still 99 afterwards.
    EXPECT_FALSE(
        dao.updateCharacter(7, ZuBMCharacterType::Group, {{"ORDER_VALUE = 0 --", sqlInt(1)}}));
    EXPECT_EQ(test::valueOf(dao.getCharacter(7, ZuBMCharacterType::Group))->orderValue, 99);

    const auto some =
        test::valueOf(dao.getCharactersWithImids({0, 7, big}, ZuBMCharacterType::Group));
    ASSERT_TRUE(some);
    // The id 0 is skipped, and the large id exists only as a User, so a search for groups finds 7
    // alone.
    EXPECT_EQ(ids(*some), std::vector<int64_t>{7});
    // With no usable id there is no list at all, which a caller must tell apart from an empty
    // list.
    EXPECT_FALSE(test::valueOf(dao.getCharactersWithImids({0, 0}, ZuBMCharacterType::Group)));
    EXPECT_FALSE(test::valueOf(dao.getCharactersWithImids({}, ZuBMCharacterType::Group)));

    EXPECT_TRUE(dao.deleteCharactersOlderThanCTimeStamp(28));  // 7/4 has 27
    EXPECT_FALSE(test::valueOf(dao.getCharacter(7, ZuBMCharacterType::Group)));
    // The creation stamp of this row is 20 plus its large id, far above the limit of 28.
    EXPECT_TRUE(test::valueOf(dao.getCharacter(big, ZuBMCharacterType::User)));
}

TEST_F(ContactTablesTest, CharacterBatchesReportAFailingMiddleRow) {
    CharacterDAO dao(*porch_);
    // An empty batch of characters does not succeed, unlike the empty member and staff batches
    // further down.
    EXPECT_FALSE(dao.updateCharacters(std::vector<ZuBMDAOCharacter>{}));
    refuse("ZUCharacter", "CHAR_ID", 2);
    ErrorPtr error = test::errorOf(
        dao.updateCharacters({character(1, 3, 1), character(2, 3, 2), character(3, 3, 3)}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 19);
    // The rows on both sides of the refused one were written. They come back as 3, 1 because the
    // higher order value is listed first.
    EXPECT_EQ(ids(test::valueOf(dao.getAllCharactersWithType(ZuBMCharacterType::Person))),
              (std::vector<int64_t>{3, 1}));

    // Character 3 appears twice: its first entry names an unknown column and fails, and its second
    // shows that the batch still goes on after the error.
    error = test::errorOf(dao.updateCharacters({{1, {{"TEAM_ID", sqlInt(5)}}},
                                                {3, {{"BAD_COLUMN", sqlInt(5)}}},
                                                {3, {{"TEAM_ID", sqlInt(6)}}}},
                                               ZuBMCharacterType::Person));
    EXPECT_TRUE(error);
    EXPECT_EQ(test::valueOf(dao.getCharacter(1, ZuBMCharacterType::Person))->teamId, 5);
    EXPECT_EQ(test::valueOf(dao.getCharacter(3, ZuBMCharacterType::Person))->teamId, 6);
}

TEST_F(ContactTablesTest, CharacterListingsOrderAndLimit) {
    CharacterDAO dao(*porch_);
    // The third argument is the order value and the fourth the team. Character 2 has order 0 and
    // character 4 has team -1, and the listing of last characters leaves both out.
    ASSERT_TRUE(dao.updateCharacters({character(1, 5, 3), character(2, 5, 0), character(3, 5, 9),
                                      character(4, 5, 5, -1), character(5, 5, 7),
                                      character(6, 3, 1, 8), character(7, 3, 4, 8)}));
    struct Case {
        int32_t type;
        bool desc;
        int64_t count;
        std::vector<int64_t> expected;
    };
    // For type 5 the order values 9, 7 and 3 belong to 3, 5 and 1, hence {3, 5, 1} when
    // descending. Ascending with a count of 2 gives {1, 5}. A count of 0 or -1 sets no limit.
    for (const auto& c :
         {Case{5, true, 0, {3, 5, 1}}, Case{5, false, 2, {1, 5}}, Case{3, true, 0, {7, 6}},
          Case{3, false, -1, {6, 7}}, Case{5, true, 3, {3, 5, 1}}}) {
        EXPECT_EQ(ids(test::valueOf(dao.getLastCharactersWithType(
                      static_cast<ZuBMCharacterType>(c.type), c.desc, c.count))),
                  c.expected)
            << c.type << " " << c.desc << " " << c.count;
    }
    // Without the third argument the listing is descending.
    EXPECT_EQ(ids(test::valueOf(dao.getCharactersWithType(ZuBMCharacterType::Person, 8))),
              (std::vector<int64_t>{7, 6}));
    EXPECT_EQ(ids(test::valueOf(dao.getCharactersWithType(ZuBMCharacterType::Person, 8, false))),
              (std::vector<int64_t>{6, 7}));
    EXPECT_TRUE(test::valueOf(dao.getCharactersWithType(ZuBMCharacterType::Person, 9)).empty());
}

TEST_F(ContactTablesTest, GroupCards) {
    CharacterDAO dao(*porch_);
    const nlohmann::json cards = nlohmann::json::array({{{"uid", 1}}, {{"uid", 2}}});
    ASSERT_TRUE(dao.updateGroupCard(50, 100, &cards));
    EXPECT_EQ(test::valueOf(dao.getGroupCardStampTime(50)), 100);
    ASSERT_TRUE(dao.updateGroupCard(50, -1, &cards));  // no time stamp: back to the default
    EXPECT_EQ(test::valueOf(dao.getGroupCardStampTime(50)), 0);
    ASSERT_TRUE(dao.updateGroupCard(51, 7, nullptr));  // nothing: the empty text
    // An unknown group answers 0, the same as a known group without a time stamp, so this value
    // cannot show whether a card exists.
    EXPECT_EQ(test::valueOf(dao.getGroupCardStampTime(404)), 0);
    const auto all = test::valueOf(dao.getGroupCard());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["gid"], 50);
    EXPECT_EQ(all[0]["data"], cards);
    EXPECT_EQ(all[1]["gid"], 51);
    // The empty text stored for group 51 is not passed on as data; the key is simply missing.
    EXPECT_FALSE(all[1].contains("data"));
}

TEST_F(ContactTablesTest, TeamsRoundTripAndListByParent) {
    TeamDAO dao(*porch_);
    struct Row {
        int64_t id, parent;
        std::optional<std::string> name;
        uint64_t order;
    };
    for (const auto& r : {Row{1, 0, "朋友", 3}, Row{2, 0, std::nullopt, 1}, Row{3, 1, "sub", 2},
                          Row{4, 1, "sub2", 0}}) {
        ZuBMDAOTeam t;
        t.teamId = r.id;
        t.parentTeamId = r.parent;
        t.teamName = r.name;
        t.orderValue = r.order;
        // Team 1 gets a count above 2147483647, the largest signed 32-bit number, for the check on
        // reading below.
        t.totalCount = r.id == 1 ? 2147483648ULL + 5 : 4;
        ASSERT_TRUE(dao.updateTeam(t));
    }
    auto teamIds = [](const std::vector<ZuBMDAOTeam>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows)
            out.push_back(r.teamId);
        return out;
    };
    const auto all = test::valueOf(dao.getAllTeamsWithType(0));
    // Teams are listed by ascending order value whatever their parent: 4 has 0, 2 has 1, 3 has 2
    // and 1 has 3.
    EXPECT_EQ(teamIds(all), (std::vector<int64_t>{4, 2, 3, 1}));
    EXPECT_FALSE(all[1].teamName);
    EXPECT_EQ(all[3].teamName, "朋友");
    EXPECT_NE(all[3].totalCount, 2147483648ULL + 5);  // read as a 32-bit number
    EXPECT_EQ(teamIds(test::valueOf(dao.getAllSubTeamsByParentTeamId(1, 0))),
              (std::vector<int64_t>{4, 3}));
    EXPECT_TRUE(test::valueOf(dao.getAllTeamsWithType(1)).empty());
    ASSERT_TRUE(dao.updateTeamById(2, 0, {{"TEAM_NAME", sqlText("new")}}));
    // Among the teams with parent 0, team 2 has the lower order value and comes first, so the new
    // name is expected at index 0.
    EXPECT_EQ(test::valueOf(dao.getAllSubTeamsByParentTeamId(0, 0))[0].teamName, "new");
    ASSERT_TRUE(dao.deleteTeamById(2, 0));
    EXPECT_EQ(teamIds(test::valueOf(dao.getAllTeamsWithType(0))), (std::vector<int64_t>{4, 3, 1}));
}

// A membership joins an owner, given by id and type, to a member, also given by id and type. The
// member type is fixed at 3 here, and the lookups must pass the same value.
ZuBMDAOMember member(int64_t owner, int32_t ownerType, int64_t id, int64_t order) {
    ZuBMDAOMember m;
    m.characterId = owner;
    m.characterType = ownerType;
    m.memberId = id;
    m.memberType = 3;
    m.memberRole = 1;
    m.orderValue = order;
    m.data = nlohmann::json{{"uid", id}};
    return m;
}

std::vector<int64_t> memberIds(const std::vector<ZuBMDAOMember>& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows)
        out.push_back(r.memberId);
    return out;
}

TEST_F(ContactTablesTest, MembersRoundTripAndBlockList) {
    MemberDAO dao(*porch_);
    // Person 10 belongs to three owners at once, so the later deletion can show that it touches
    // one membership only.
    ASSERT_TRUE(dao.updateMemberList(
        {member(1, -1, 10, 1), member(1, -1, 11, 5), member(60, 5, 10, 2), member(61, 5, 10, 2)}));
    // Descending by order value is the default, so 11 with order 5 comes before 10 with order 1.
    EXPECT_EQ(
        memberIds(test::valueOf(dao.getAllMemberByCharId(1, static_cast<ZuBMCharacterType>(-1)))),
        (std::vector<int64_t>{11, 10}));
    EXPECT_EQ(memberIds(test::valueOf(
                  dao.getAllMemberByCharId(1, static_cast<ZuBMCharacterType>(-1), false))),
              (std::vector<int64_t>{10, 11}));
    // The arguments are the member's id and type first, then the owner's id and type.
    const auto one = test::valueOf(dao.getMemberByMemberId(10, 3, 60, ZuBMCharacterType::Topic));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->data, (nlohmann::json{{"uid", 10}}));
    EXPECT_EQ(one->memberRole, 1);
    // Deleting a member of one topic leaves the same person's other memberships.
    ASSERT_TRUE(dao.deleteMemberByMemberId(10, 3, 60, ZuBMCharacterType::Topic));
    EXPECT_FALSE(test::valueOf(dao.getMemberByMemberId(10, 3, 60, ZuBMCharacterType::Topic)));
    EXPECT_TRUE(test::valueOf(dao.getMemberByMemberId(10, 3, 61, ZuBMCharacterType::Topic)));
    // The records passed for deletion have order 0 while the stored ones have 1 and 5. The rows
    // are still found, so the order value plays no part in the match.
    EXPECT_TRUE(dao.deleteMembers({member(1, -1, 10, 0), member(1, -1, 11, 0)}));
    EXPECT_TRUE(
        test::valueOf(dao.getAllMemberByCharId(1, static_cast<ZuBMCharacterType>(-1))).empty());
    EXPECT_TRUE(dao.updateMembers({}));
}

TEST_F(ContactTablesTest, MemberBatchesReportAFailingMiddleRow) {
    MemberDAO dao(*porch_);
    refuse("ZUMember", "MEMBER_ID", 2);
    // updateMemberList reports the refused row but goes on, so members 1 and 3 are both stored.
    ErrorPtr error = test::errorOf(
        dao.updateMemberList({member(9, 4, 1, 0), member(9, 4, 2, 0), member(9, 4, 3, 0)}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 19);
    EXPECT_EQ(
        memberIds(test::valueOf(dao.getAllMemberByCharId(9, ZuBMCharacterType::Group, false))),
        (std::vector<int64_t>{1, 3}));
    // One record at a time: stops at the failure.
    error = test::errorOf(
        dao.updateMembers({member(8, 4, 1, 0), member(8, 4, 2, 0), member(8, 4, 3, 0)}));
    EXPECT_TRUE(error);
    // Member 3 is missing here, unlike after updateMemberList. A caller of updateMembers must
    // expect the records after a failure to be unwritten.
    EXPECT_EQ(memberIds(test::valueOf(dao.getAllMemberByCharId(8, ZuBMCharacterType::Group))),
              (std::vector<int64_t>{1}));
}

TEST_F(ContactTablesTest, StaffRoundTripAndFailures) {
    StaffDAO dao(*porch_);
    EXPECT_TRUE(dao.updateStaffs({}));
    refuse("ZuStaff", "id", 2);
    auto staff = [](int64_t uid, const std::string& name) {
        return ZuBMDAOStaff{uid, nlohmann::json{{"name", name}}, nullptr};
    };
    const ErrorPtr error =
        test::errorOf(dao.updateStaffs({staff(1, "a"), staff(2, "b"), staff(3, "c")}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 19);
    ASSERT_TRUE(dao.updateStaff(staff(3, "c2")));  // replaces the row
    // A record without a detail is allowed and still gets its row.
    ASSERT_TRUE(dao.updateStaff(ZuBMDAOStaff{4, std::nullopt, nullptr}));
    // Deleting an id that has no row counts as success.
    EXPECT_TRUE(dao.deleteStaff(404));
    auto rows = test::valueOf(dao.getStaffs());
    // Left are 1, 3 and 4: row 2 was refused, and the second write of 3 replaced the first.
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows)
        EXPECT_FALSE(row.detailError);
    EXPECT_EQ(rows[0].detail, (nlohmann::json{{"name", "a"}}));
    EXPECT_EQ(rows[1].detail, (nlohmann::json{{"name", "c2"}}));
    // A missing detail is not an error: detail and detailError are both empty, whereas a broken
    // one sets detailError.
    EXPECT_FALSE(rows[2].detail);
    // A detail that is not JSON: every row still comes back, with the parser's error.
    (void)updater_->databasePool()->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        // Written with plain SQL because the DAO takes a parsed JSON value, which cannot hold
        // malformed text.
        ASSERT_TRUE(db->executeUpdate("update ZuStaff set detail = '{broken' where id = 1"));
    });
    rows = test::valueOf(dao.getStaffs());
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].detail);
    EXPECT_TRUE(rows[0].detailError);
    // A row whose detail cannot be parsed can still be deleted by its id.
    EXPECT_TRUE(dao.deleteStaff(1));
    EXPECT_EQ(test::valueOf(dao.getStaffs()).size(), 2u);
}

}  // namespace
}  // namespace quenda
