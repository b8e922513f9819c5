/*
 * Checks groups, teams, group members and key-value access, both in memory and through the
 * database. The group tests share one GroupServices: a remark goes through it, so a group must be
 * in myGroups before its remark can be written. The storage tests turn an object into a row, write
 * it with a DAO, read it back and load it into a second object, which shows what the row carries
 * and what it leaves out. Ids beyond 32 bits run through the file to catch narrowing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMGroupMember.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSmartGroupMember.h"
#include "model/entity/ZuBMTeam.h"
#include "model/store/CharacterDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/entity/GroupServices.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

// Cut to 32 bits this would be 7, so an id that passes through a narrower type fails the
// comparisons below.
constexpr int64_t kBig = (int64_t{1} << 40) + 7;  // beyond 32 bits

class GroupTest : public ::testing::Test {
  protected:
    // Must stay above group: members are initialised in the order of declaration, and group takes
    // this pointer.
    std::shared_ptr<GroupServices> services = std::make_shared<GroupServices>();
    std::shared_ptr<ZuBMGroup> group = std::make_shared<ZuBMGroup>(services);
};

// Returns the keys as a set, so a test can compare them without regard to order; a key too many
// fails it just as a missing one does.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

TEST_F(GroupTest, NewGroupsAreExistingGroupsOfTypeFour) {
    // Both ways of constructing a group, with and without services, must give the same defaults.
    for (const ZuBMGroup& g : {ZuBMGroup(), ZuBMGroup(services)}) {
        EXPECT_EQ(g.type(), ZuBMCharacterType::Group);
        EXPECT_TRUE(g.isExisting());
        EXPECT_EQ(g.teamId(), 0);
        EXPECT_EQ(g.matesTimestamp(), 0);
    }
}

TEST_F(GroupTest, RemarkAndRelationLiveWithTheGroupManager) {
    group->setUid(kBig);
    group->setCommentName("备注");  // not one of the user's groups: no entry to write into
    EXPECT_EQ(group->commentName(), std::nullopt);
    group->setRelation(2);
    EXPECT_EQ(group->relation(), 0);

    services->myGroups.insert(kBig);
    // No second setRelation() call is made: the same object answers 0 or 2 depending on whether
    // the manager lists the group when asked.
    EXPECT_EQ(group->relation(), 2);
    group->setCommentName("备注");
    EXPECT_EQ((services->groupInfo[{kBig, "remark"}]), "备注");
    EXPECT_EQ(group->commentName(), "备注");
    group->setCommentName(std::nullopt);  // an absent remark is not written
    EXPECT_EQ(group->commentName(), "备注");
    // Key-value access goes the same way.
    EXPECT_EQ(std::any_cast<std::string>(group->valueForKey("commentName")), "备注");
    // any_cast needs the exact type held: the relation is an int64_t, and a cast to int would
    // throw.
    EXPECT_EQ(std::any_cast<int64_t>(group->valueForKey("relation")), 2);
}

// Each row: remark, group name, expected display name (uid 12).
TEST_F(GroupTest, DisplayNameRules) {
    struct Row {
        std::optional<std::string> remark, name;
        std::string display;
    };
    // The remark wins unless it is absent or empty; a single space is enough to win. An empty name
    // is shown as it is, and only an absent one falls back to the uid, so {"", {}} gives "12"
    // while {"", ""} gives "".
    const Row rows[] = {
        {"Remark", "Name", "Remark"},
        {"", "Name", "Name"},
        {" ", "Name", " "},
        {"", "", ""},
        {{}, "", ""},
        {"", {}, "12"},
        {{}, {}, "12"},
        {"Remark", {}, "Remark"},
    };
    services->myGroups.insert(12);
    for (const Row& row : rows) {
        auto g = std::make_shared<ZuBMGroup>(services);
        g->setUid(12);
        // The rows share one services object, so the remark of the row before has to go, or a row
        // without a remark would read it.
        services->groupInfo.clear();
        if (row.remark)
            services->groupInfo[{12, "remark"}] = *row.remark;
        g->setGroupName(row.name);
        // Has no effect on the result: displayName() is worked out from remark, name and uid.
        g->setDisplayName("ignored");
        EXPECT_EQ(g->displayName(), row.display) << row.display;
    }
}

TEST_F(GroupTest, ManagersAreTheOwnerAndTheListedIds) {
    group->setOwner(kBig);
    EXPECT_TRUE(group->isManager(kBig));  // no manager list at all
    EXPECT_FALSE(group->isManager(kBig + 1));
    group->setManagersUID(std::vector<int64_t>{5, kBig + 1});
    EXPECT_TRUE(group->isManager(kBig + 1));
    EXPECT_TRUE(group->isManager(5));
    EXPECT_TRUE(group->isManager(kBig));
    // Taking off 2^32 leaves the low 32 bits at 8, the same as those of the listed kBig + 1, so a
    // comparison of cut ids would match here.
    EXPECT_FALSE(group->isManager(kBig + 1 - (int64_t{1} << 32)));  // not cut to 32 bits
}

TEST_F(GroupTest, RowHoldsTheGroupFormWithExactlyItsKeys) {
    group->setUid(kBig);
    group->setTimeStamp(1700000000123LL);
    // Nothing but numbers set: only the keys written always (and the scheme, being 0).
    ZuBMDAOCharacter row = group->toDAOCharacter();
    EXPECT_EQ(row.characterId, kBig);
    EXPECT_EQ(row.characterType, 4);
    EXPECT_EQ(row.timeStamp, 1700000000123LL);
    EXPECT_EQ(row.teamId, 0);
    EXPECT_EQ(row.cTimeStamp, 0);
    EXPECT_EQ(row.orderValue, 0);
    EXPECT_EQ(row.characterRelation, 0);
    // Fatal on purpose, as the next check dereferences data.
    ASSERT_TRUE(row.data);
    EXPECT_EQ(keysOf(*row.data), (std::set<std::string>{"owner", "scheme", "friendly_level",
                                                        "inner_group", "corpID"}));

    services->myGroups.insert(kBig);
    group->setCommentName("备注");
    group->setGroupName("群");
    group->setOwner(kBig + 1);
    group->setScheme(3);
    // Only the part before the semicolon reaches the row: "h.png;x" is stored as "h.png".
    group->setHeadPic("h.png;x");
    group->setBulletin("公告");
    group->setDesc("介绍");
    group->setManagersUID(std::vector<int64_t>{kBig + 2, 9});
    group->setFriendlyLevel(kBig + 3);
    group->setInner_group(kBig + 4);
    group->setCorpID(kBig + 5);
    row = group->toDAOCharacter();
    // The whole object is compared, so an extra or missing key fails too. corpID was set to a
    // value of its own, which is stored instead of the inner_group id.
    const nlohmann::json expected = {{"name", "群"},
                                     {"remark", "备注"},
                                     {"owner", kBig + 1},
                                     {"scheme", 3},
                                     {"head", "h.png"},
                                     {"bulletin", "公告"},
                                     {"desc", "介绍"},
                                     {"managersUID", {kBig + 2, 9}},
                                     {"friendly_level", kBig + 3},
                                     {"inner_group", kBig + 4},
                                     {"corpID", kBig + 5}};
    EXPECT_EQ(*row.data, expected);
}

TEST_F(GroupTest, RowEdgeCases) {
    // No organisation id: the internal group's id is stored and kept.
    group->setInner_group(77);
    EXPECT_EQ((*group->toDAOCharacter().data)["corpID"], 77);
    EXPECT_EQ(group->corpID(), 77);
    // A negative scheme is not stored and reads back as 0.
    group->setScheme(-1);
    const ZuBMDAOCharacter row = group->toDAOCharacter();
    EXPECT_FALSE(row.data->contains("scheme"));
    auto back = std::make_shared<ZuBMGroup>(services);
    // Starts at 5 so that the 0 below must come from loading the row and not from a new group's
    // default.
    back->setScheme(5);
    back->updateWithDAOCharacter(row);
    EXPECT_EQ(back->scheme(), 0);
    // The largest id keeps no time stamp.
    group->setUid(std::numeric_limits<int64_t>::max());
    group->setTimeStamp(99);
    EXPECT_EQ(group->toDAOCharacter().timeStamp, 0);
}

TEST_F(GroupTest, GroupsRoundTripThroughTheEncryptedCharacterTable) {
    KRDatabaseUpdater updater(8400);
    ASSERT_TRUE(updater.databasePool());
    auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
    CharacterDAO dao(*porch);

    // Membership comes first: GroupServices drops a remark for a group outside myGroups, and the
    // row would then have none to carry.
    services->myGroups = {kBig};
    group->setUid(kBig);
    group->setTimeStamp(kBig + 10);
    group->setCommentName("备注");
    group->setGroupName("研发群");
    group->setOwner(kBig + 1);
    group->setHeadPic("head.png");
    group->setManagersUID(std::vector<int64_t>{kBig + 2});
    group->setInner_group(kBig + 4);
    group->setScheme(2);
    // Differs from the default of true, so the check on the loaded group can tell whether the flag
    // travelled with the row.
    group->setIsExisting(false);
    ASSERT_TRUE(dao.updateCharacter(group->toDAOCharacter()));

    // Another session: the manager has lost the remark; the row brings it back.
    auto other = std::make_shared<GroupServices>();
    // This manager starts with an empty groupInfo, but it must know the group, or the remark from
    // the row could not be written into it.
    other->myGroups = {kBig};
    auto loaded = std::make_shared<ZuBMGroup>(other);
    loaded->updateWithDAOCharacter(test::valueOf(dao.getCharacter(kBig, ZuBMCharacterType::Group)));
    EXPECT_EQ(loaded->uid(), kBig);
    EXPECT_EQ(loaded->type(), ZuBMCharacterType::Group);
    EXPECT_EQ(loaded->timeStamp(), kBig + 10);
    EXPECT_EQ(loaded->commentName(), "备注");
    EXPECT_EQ(loaded->groupName(), "研发群");
    EXPECT_EQ(loaded->owner(), kBig + 1);
    EXPECT_EQ(loaded->headPic(), "head.png");
    EXPECT_EQ(loaded->managersUID(), std::vector<int64_t>{kBig + 2});
    EXPECT_EQ(loaded->inner_group(), kBig + 4);
    // corpID was never set on the saved group; the inner_group id took its place in the row.
    EXPECT_EQ(loaded->corpID(), kBig + 4);
    EXPECT_EQ(loaded->scheme(), 2);
    EXPECT_EQ(loaded->bulletin(), std::nullopt);
    EXPECT_TRUE(loaded->isExisting());  // not part of the row

    // A row without texts clears them, leaves the remark and keeps type 4; no row changes
    // nothing.
    ZuBMDAOCharacter bare;
    bare.characterId = kBig;
    bare.characterType = 3;
    bare.data = nlohmann::json{{"owner", 5}};
    loaded->updateWithDAOCharacter(bare);
    EXPECT_EQ(loaded->groupName(), std::nullopt);
    EXPECT_EQ(loaded->headPic(), std::nullopt);
    EXPECT_EQ(loaded->managersUID(), std::nullopt);
    EXPECT_EQ(loaded->commentName(), "备注");
    EXPECT_EQ(loaded->owner(), 5);
    // The bare row has neither corpID nor inner_group, so the earlier kBig + 4 gives way to 0.
    EXPECT_EQ(loaded->corpID(), 0);
    EXPECT_EQ(loaded->type(), ZuBMCharacterType::Group);
    // No row has this id, so the lookup gives an empty result and the owner keeps the 5 from the
    // bare row.
    loaded->updateWithDAOCharacter(
        test::valueOf(dao.getCharacter(kBig + 99, ZuBMCharacterType::Group)));
    EXPECT_EQ(loaded->owner(), 5);
}

TEST(TeamTest, TeamsRoundTripThroughTheEncryptedTeamTable) {
    KRDatabaseUpdater updater(8401);
    ASSERT_TRUE(updater.databasePool());
    auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
    TeamDAO dao(*porch);

    ZuBMTeam team;
    EXPECT_TRUE(team.memberList().empty());
    team.setTeamId(kBig);
    team.setParentTeamId(3);
    team.setTeamName("同事");
    team.setMemberList({{kBig + 1, std::make_shared<ZuBMPerson>()}});
    const ZuBMDAOTeam row = team.toDAOTeam();
    EXPECT_EQ(row.parentTeamId, 0);  // id and name only
    ASSERT_TRUE(dao.updateTeam(row));
    const auto teams = test::valueOf(dao.getAllTeamsWithType(0));
    ASSERT_EQ(teams.size(), 1u);

    ZuBMTeam loaded;
    loaded.updateDAOTeam(teams[0]);
    EXPECT_EQ(loaded.teamId(), kBig);
    EXPECT_EQ(loaded.teamName(), "同事");
    // Asked of the saved team, whose members toDAOTeam() leaves in place; the loaded team was
    // given only what the row holds.
    EXPECT_EQ(team.memberList().count(kBig + 1), 1u);
}

TEST(GroupMemberTest, RoleComesFromTheMemberRecord) {
    // A type local to the test will do, since the update accepts a pointer to a caller's own
    // record type and reads memberRole from it. The null below needs its cast because a plain
    // nullptr names no record type.
    struct MemberRecord {
        int32_t memberRole = 0;
    };
    ZuBMGroupMember member;
    member.role = 4;
    member.updateWithDTOGroupMember(static_cast<const MemberRecord*>(nullptr));
    // A null record leaves the role at 4 instead of resetting it.
    EXPECT_EQ(member.role, 4);
    const MemberRecord record{2};
    member.updateWithDTOGroupMember(&record);
    EXPECT_EQ(member.role, 2);

    ZuBMSmartGroupMember hit;
    hit.groupMember = std::make_shared<ZuBMGroupMember>(member);
    EXPECT_EQ(hit.groupMember->role, 2);
}

TEST(GroupValueForKeyTest, AnswersOnlyPropertiesTheObjectHas) {
    ZuBMGroup group;
    group.setOwner(kBig);
    EXPECT_EQ(std::any_cast<int64_t>(ZuBMGroup::valueForKey("owner", group)), kBig);
    // An unknown key and an object without the property both give an empty any, so callers must
    // test has_value() before casting.
    EXPECT_FALSE(ZuBMGroup::valueForKey("noSuchMethod", group).has_value());
    ZuBMPerson person;
    EXPECT_FALSE(ZuBMGroup::valueForKey("owner", person).has_value());
}

}  // namespace
}  // namespace quenda
