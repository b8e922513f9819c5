/*
 * Checks how the creator turns person, topic, team and member records into database rows and back,
 * and how it copies service results onto new records by key maps. The fixture tests build a
 * record, convert it to a row, mostly pass that row through a real DAO and convert it back, so a
 * lost, renamed or truncated field shows up as a mismatch. They share one creator, one updater and
 * one porch, which are set up anew for each test. The map tests need no database and call the
 * creator directly. Expected key names are spelled out in full, because rows already stored depend
 * on them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "model/entity/DetailPersonParam.h"
#include "model/entity/EntityJson.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSGroupGetResult.h"
#include "model/entity/ZuIMSGroupListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/entity/ZuIMSTopicBatchGetResponse.h"
#include "model/entity/ZuIMSTopicGetLatestTopicsResponse.h"
#include "model/store/CharacterDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/MemberDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

// The tests add small offsets to this base so that each id or time in a record has its own value.
// A copy through a 32-bit integer would leave just 0x56789ABC, and two swapped fields would differ
// by their offset.
constexpr int64_t kBigDto = 0x123456789ABCLL;  // ids beyond 32 bits

// A property value as the JSON it is stored as (null for none).
nlohmann::json entityJsonOf(const std::any& value) {
    // The value is wrapped under a throwaway key because the conversion works on whole
    // dictionaries. The lookup is guarded since the object is const, and indexing a const JSON
    // object with a missing key is undefined.
    const nlohmann::json object = entityDictionaryToJson(Dictionary{{"v", value}});
    return object.contains("v") ? object["v"] : nlohmann::json();
}

// Gathers the keys in a set, so comparisons depend on which keys exist and not on their order.
std::set<std::string> dtoKeysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

// A person with every field set to something that is not its initial value.
std::shared_ptr<ZuBMDTOPerson> fullPerson() {
    // Each of the 44 assignments below answers to one key in the expected set of the person row
    // test. A new person field needs a value here and its stored name there, or the round trip
    // does not exercise it.
    auto p = std::make_shared<ZuBMDTOPerson>();
    p->imid = kBigDto + 1;
    p->team = kBigDto + 2;
    p->validated = 1;
    p->monicker = "老王";
    p->korvaid = "wang";
    p->timestamp = kBigDto + 3;
    p->status = 2;
    p->personal_comment = "sig";
    p->nickname = "Nick";
    p->head = "h.png";
    p->camera = true;
    p->friendly_level = kBigDto + 4;
    p->name = "王五";
    p->homepage = "home";
    p->birthday = "2000-01-01";
    p->platform = 6;
    p->personal_desc = "desc";
    p->info_open_level = 2;
    p->email = "a@b";
    p->phone = "123";
    p->email_fixed = true;
    p->sex = 1;
    p->music = "m";
    // Larger than a signed 32-bit integer can hold. Stored as signed it would come back as
    // -294967296, so this value proves the field stays unsigned.
    p->cli_type = 4000000000u;
    p->cli_ver = "1.0";
    p->psp_status = 1;
    p->vitality = "v";
    p->friend_relation = 3;
    p->show_name = "show";
    p->show_name_type = 2;
    p->korvaer_info = 1;
    p->index = kBigDto + 5;
    p->korva_name = "kn";
    p->korva_dept = "kd";
    p->korva_mobile = "km";
    p->korva_tel = "kt";
    p->korva_seat = "ks";
    p->korva_email = "ke";
    p->korva_timestamp = kBigDto + 6;
    p->cTime = kBigDto + 7;
    // The block flag goes in through a setter that takes a number, yet the row holds it as a JSON
    // boolean. The row test relies on that difference.
    p->setIsBlock(1);
    p->beginRefresh = kBigDto + 8;
    p->auto_validate = 1;
    p->properties = Dictionary{{"nickname", std::string("Nick")}};
    return p;
}

class DTOCreatorTest : public ::testing::Test {
  protected:
    // The counter is static, so it outlives each fixture object: the first test gets 9500, the
    // next 9501, and no two tests in one run open an updater with the same number.
    void SetUp() override {
        static int64_t nextUser = 9500;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    void TearDown() override {
        // The porch was built on the updater's connection pool, so it is released first. The
        // member order below gives the same sequence on destruction, as members are destroyed in
        // reverse.
        porch_.reset();
        updater_.reset();
    }
    // Writes a row and reads it back by the same id and type. It uses EXPECT because ASSERT cannot
    // be used in a function that returns a value. If the row is missing, a default row comes back,
    // so the caller fails on its values instead of dereferencing an empty optional.
    ZuBMDAOCharacter storeAndRead(const ZuBMDAOCharacter& row) {
        EXPECT_TRUE(CharacterDAO(*porch_).updateCharacter(row));
        auto back = test::valueOf(CharacterDAO(*porch_).getCharacter(
            row.characterId, static_cast<ZuBMCharacterType>(row.characterType)));
        EXPECT_TRUE(back.has_value());
        return back.value_or(ZuBMDAOCharacter{});
    }
    ZuBMDTOCreator creator_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

// The person's row: its data holds every declared field with a value, a field that the person
// character also has under the character's name.
TEST_F(DTOCreatorTest, PersonRowHasThePersonKeySet) {
    const auto row = creator_.createCharacterWithContact(fullPerson());
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->characterId, kBigDto + 1);
    EXPECT_EQ(row->characterType, 3);
    EXPECT_EQ(row->teamId, kBigDto + 2);
    EXPECT_EQ(row->timeStamp, kBigDto + 3);
    EXPECT_EQ(row->cTimeStamp, kBigDto + 7);
    // Names such as "uid", "commentName" and "userName" stand for the person's imid, monicker and
    // korvaid, while fields like "homepage" or "psp_status" keep their own name. These strings are
    // the storage format, so changing one makes existing rows unreadable under that key.
    const std::set<std::string> expected = {
        "uid",           "teamId",          "validated",       "commentName",
        "userName",      "timeStamp",       "statusType",      "personalComment",
        "nickName",      "headPic",         "hasCamera",       "friendlyLevel",
        "name",          "homepage",        "birthday",        "platform",
        "personal_desc", "info_open_level", "email",           "telphone",
        "email_fixed",   "gender",          "music",           "clientType",
        "cli_ver",       "psp_status",      "vitality",        "friend_relation",
        "show_name",     "show_name_type",  "korvaer_info",    "index",
        "korva_name",    "korva_dept",      "korva_mobile",    "korva_tel",
        "korva_seat",    "korva_email",     "korva_timestamp", "cTime",
        "isBlock",       "beginRefresh",    "auto_validate",   "properties"};
    EXPECT_EQ(dtoKeysOf(*row->data), expected);
    EXPECT_EQ((*row->data)["uid"], kBigDto + 1);
    EXPECT_EQ((*row->data)["isBlock"], true);
    EXPECT_EQ((*row->data)["clientType"], 4000000000u);
    EXPECT_EQ((*row->data)["properties"], nlohmann::json({{"nickname", "Nick"}}));

    // A fresh person has no texts: only its numbers and flags are stored, markers included.
    const auto bare = creator_.createCharacterWithContact(std::make_shared<ZuBMDTOPerson>());
    // Of the 44 keys in a full row, 21 are texts and one is the properties dictionary. Those 22
    // have no value in a fresh person and are left out, which leaves 22.
    EXPECT_EQ(dtoKeysOf(*bare->data).size(), 22u);
    // An unset status is written as the largest signed 32-bit number and not omitted, so readers
    // of the row must expect that marker.
    EXPECT_EQ((*bare->data)["statusType"], 2147483647);
    EXPECT_EQ((*bare->data)["isBlock"], false);
    EXPECT_FALSE(creator_.createCharacterWithContact(nullptr).has_value());
}

// Every field survives the encrypted character table, and the person character reads the same
// row (and the creator reads the person character's row) under the shared key names.
TEST_F(DTOCreatorTest, PersonRowRoundTripsAndIsSharedWithThePersonCharacter) {
    const auto person = fullPerson();
    const ZuBMDAOCharacter back = storeAndRead(*creator_.createCharacterWithContact(person));
    const auto read = creator_.createWithCharacter(back);
    // The loop below walks the original's keys alone, so a surplus key in the person read back
    // would go unnoticed without this size check.
    EXPECT_EQ(read->dictionaryRepresentation().size(), person->dictionaryRepresentation().size());
    for (const auto& [key, value] : person->dictionaryRepresentation()) {
        const std::any other = read->valueForKey(key);
        // std::any has no equality operator, so both sides are compared in their JSON form. The
        // key is streamed to name the field that differs.
        EXPECT_EQ(entityJsonOf(value), entityJsonOf(other)) << key;
    }

    // The character class has its own reader for the same row. Values set as monicker, korvaid or
    // phone must appear here as commentName, userName and telphone.
    ZuBMPerson character;
    character.updateWithDAOCharacter(back);
    EXPECT_EQ(character.uid(), kBigDto + 1);
    EXPECT_EQ(character.nickName(), "Nick");
    EXPECT_EQ(character.commentName(), "老王");
    EXPECT_EQ(character.userName(), "wang");
    EXPECT_EQ(character.statusType(), 2);
    EXPECT_EQ(character.personalComment(), "sig");
    EXPECT_EQ(character.headPic(), "h.png");
    EXPECT_TRUE(character.hasCamera());
    EXPECT_EQ(character.friendlyLevel(), kBigDto + 4);
    EXPECT_EQ(character.gender(), 1);
    EXPECT_EQ(character.telphone(), "123");
    EXPECT_EQ(character.email(), "a@b");
    EXPECT_TRUE(character.isBlock());

    // The new uid makes the changed character go to a separate row, and the trip now runs the
    // other way: written by the character, read by the creator.
    character.setUid(kBigDto + 9);
    character.setNickName("Other");
    character.setStatusType(1);
    character.setCommentName("Pal");
    character.setUserName("pal01");
    character.setHeadPic("x.png");
    const auto fromCharacter =
        creator_.createWithCharacter(storeAndRead(character.toDAOCharacter()));
    EXPECT_EQ(fromCharacter->imid, kBigDto + 9);
    EXPECT_EQ(fromCharacter->nickname, "Other");
    EXPECT_EQ(fromCharacter->status, 1);
    EXPECT_EQ(fromCharacter->monicker, "Pal");
    EXPECT_EQ(fromCharacter->korvaid, "pal01");
    EXPECT_EQ(fromCharacter->head, "x.png");
    // The phone was not set on the character after loading. It came from the first row, so this
    // shows that untouched fields are carried along when the character is written again.
    EXPECT_EQ(fromCharacter->phone, "123");
}

// The data below contradicts the columns on purpose: it gives id 7, team 5 and cTime 1, while the
// columns say 9, -1 and kBigDto. The columns must win, even with a negative team. The data also
// uses "nickname" where the writer stores "nickName", so the reader has to accept the field's own
// name too.
TEST_F(DTOCreatorTest, RowColumnsWinAndUnknownDataKeysAreIgnored) {
    ZuBMDAOCharacter row;
    row.characterId = 9;
    row.characterType = 3;
    row.teamId = -1;
    row.cTimeStamp = kBigDto;
    row.data =
        nlohmann::json{{"imid", 7},       {"uid", 7},         {"team", 5},       {"cTime", 1},
                       {"nickname", "n"}, {"noSuchField", 1}, {"status", "text"}};
    const auto person = creator_.createWithCharacter(row);
    EXPECT_EQ(person->imid, 9);
    EXPECT_EQ(person->team, -1);
    EXPECT_EQ(person->cTime, kBigDto);
    EXPECT_EQ(person->nickname, "n");
    EXPECT_EQ(person->status, ZuBMDTOPerson::kUnset);  // a value of the wrong kind is skipped
    // A row may have no data at all. The conversion still yields a person, whose texts stay empty.
    row.data.reset();
    EXPECT_EQ(creator_.createWithCharacter(row)->nickname, std::nullopt);
}

TEST_F(DTOCreatorTest, TopicRowsAndTheirSortKey) {
    ZuBMDAOCharacter row;
    row.characterId = kBigDto;
    row.characterType = 5;
    // The column's sort key steps in when the data holds 0: here 1000 replaces both the 0 and the
    // lastActiveTime of 5. In the second row the data holds 7, so 7 and 5 are kept.
    row.orderValue = 1000;
    row.data = nlohmann::json{{"orderValue", 0}, {"lastActiveTime", 5}, {"topicName", "T"}};
    auto topic = creator_.createTopicWithCharacter(row);
    EXPECT_EQ(topic->orderValue, 1000);
    EXPECT_EQ(topic->lastActiveTime, 1000);
    EXPECT_EQ(topic->topicName, "T");
    EXPECT_EQ(topic->scheme, 1);
    row.data = nlohmann::json{{"orderValue", 7}, {"lastActiveTime", 5}};
    topic = creator_.createTopicWithCharacter(row);
    EXPECT_EQ(topic->orderValue, 7);
    EXPECT_EQ(topic->lastActiveTime, 5);

    auto written = std::make_shared<ZuBMDTOTopic>();
    written->topicID = kBigDto + 1;
    written->team = kBigDto + 2;
    written->timestamp = kBigDto + 3;
    written->lastActiveTime = kBigDto + 4;
    written->topicName = "讨论组";
    written->ownerUID = kBigDto + 5;
    written->is_auto_name = true;
    const auto stored = creator_.createCharacterWithTopic(written);
    // No orderValue was assigned to the topic, so the row takes its sort key from lastActiveTime.
    EXPECT_EQ(stored->orderValue, kBigDto + 4);
    // The scheme, matesTimestamp, total and orderValue keys appear although the test did not
    // assign them: these fields are written with their initial values.
    EXPECT_EQ(dtoKeysOf(*stored->data),
              (std::set<std::string>{"topicID", "team", "timestamp", "topicName", "ownerUID",
                                     "scheme", "matesTimestamp", "total", "lastActiveTime",
                                     "is_auto_name", "orderValue"}));
    const auto back = creator_.createTopicWithCharacter(storeAndRead(*stored));
    EXPECT_EQ(back->topicID, kBigDto + 1);
    EXPECT_EQ(back->team, kBigDto + 2);
    EXPECT_EQ(back->timestamp, kBigDto + 3);
    EXPECT_EQ(back->lastActiveTime, kBigDto + 4);
    EXPECT_EQ(back->ownerUID, kBigDto + 5);
    EXPECT_EQ(back->topicName, "讨论组");
    EXPECT_TRUE(back->is_auto_name);
    EXPECT_FALSE(creator_.createCharacterWithTopic(nullptr).has_value());
}

TEST_F(DTOCreatorTest, TeamRowsRoundTrip) {
    std::vector<std::shared_ptr<ZuBMDTOTeam>> teams;
    for (int i = 0; i < 3; ++i) {
        auto team = std::make_shared<ZuBMDTOTeam>();
        team->tid = kBigDto + i;
        team->name = "team" + std::to_string(i);
        team->total = 10 + i;
        team->online = 4;
        team->parentTeamId = kBigDto + 100;
        // Sort keys run against insertion order: teams 0, 1 and 2 get 3, 2 and 1. Rows returned in
        // insertion order would therefore fail the comparison below.
        team->orderValue = 3 - i;
        teams.push_back(team);
        ASSERT_TRUE(TeamDAO(*porch_).updateTeam(*creator_.createDaoTeamWithTeam(team)));
    }
    const auto back =
        creator_.createTeamsWithCharacters(test::valueOf(TeamDAO(*porch_).getAllTeamsWithType(0)));
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& original = teams[2 - i];  // ascending sort key
        EXPECT_EQ(back[i]->tid, original->tid);
        EXPECT_EQ(back[i]->name, original->name);
        EXPECT_EQ(back[i]->total, original->total);
        EXPECT_EQ(back[i]->parentTeamId, kBigDto + 100);
        EXPECT_EQ(back[i]->orderValue, original->orderValue);
        // The online count was 4 when the team was written but reads back as 0, so it does not
        // survive storage, unlike the total.
        EXPECT_EQ(back[i]->online, 0);
    }
    EXPECT_EQ(ZuBMDTOTeam().tid, 2147483647);
}

TEST_F(DTOCreatorTest, MemberRowsRoundTrip) {
    // The member's id comes first and the group's second. Swapping them compiles without
    // complaint, as both are 64-bit integers, and the checks on the row read back would catch it.
    auto member = creator_.createDTOGroupMember(kBigDto + 1, kBigDto);
    member->memberRole = 2;
    member->index = 5;
    member->orderValue = 9;
    const auto group = *creator_.createDaoGroupMember(member);
    const auto block = *creator_.createDaoMember(member);
    // One member record yields two kinds of row that differ in their sort key: the group row takes
    // orderValue, 9, and the block row takes index, 5. Data and identifying columns are the same
    // in both.
    EXPECT_EQ(group.orderValue, 9);
    EXPECT_EQ(block.orderValue, 5);
    EXPECT_EQ(group.data, block.data);
    EXPECT_EQ(std::tie(group.characterId, group.characterType, group.memberId, group.memberType,
                       group.memberRole),
              std::tie(block.characterId, block.characterType, block.memberId, block.memberType,
                       block.memberRole));
    // The spelling "memeberId" is part of the stored data. Correcting it in one place would cut
    // the field off from rows already written.
    EXPECT_EQ(dtoKeysOf(*group.data),
              (std::set<std::string>{"characterId", "characterType", "memeberId", "memberType",
                                     "memberRole", "index", "orderValue"}));

    ASSERT_TRUE(MemberDAO(*porch_).updateMember(group));
    // The lookup needs all four parts: member id, member type 3, owner id and owner type.
    const auto stored = test::valueOf(
        MemberDAO(*porch_).getMemberByMemberId(kBigDto + 1, 3, kBigDto, ZuBMCharacterType::Group));
    ASSERT_TRUE(stored.has_value());
    const auto back = creator_.createGroupMember(*stored);
    EXPECT_EQ(back->characterId, kBigDto);
    EXPECT_EQ(back->characterType, 4);
    EXPECT_EQ(back->memeberId, kBigDto + 1);
    EXPECT_EQ(back->memberType, 3);
    EXPECT_EQ(back->memberRole, 2);
    EXPECT_EQ(back->index, 5);
    EXPECT_EQ(back->orderValue, 9);

    const auto topicMember = creator_.createDTOTopicMember(kBigDto + 2, kBigDto + 3);
    topicMember->orderValue = 4;
    ASSERT_TRUE(MemberDAO(*porch_).updateMember(*creator_.createDaoTopicMember(topicMember)));
    const auto topicBack =
        creator_.createTopicMember(*test::valueOf(MemberDAO(*porch_).getMemberByMemberId(
            kBigDto + 2, 3, kBigDto + 3, ZuBMCharacterType::Topic)));
    EXPECT_EQ(topicBack->memeberId, kBigDto + 2);
    EXPECT_EQ(topicBack->characterId, kBigDto + 3);
    EXPECT_EQ(topicBack->orderValue, 4);

    // A block entry takes just the blocked person's id. Its owner is fixed at character 1 with
    // type -1, so entries for different people share one owner.
    const auto blocked = creator_.createDTOBlockMember(kBigDto + 4);
    EXPECT_EQ(std::tie(blocked->characterId, blocked->characterType, blocked->memeberId,
                       blocked->memberType, blocked->memberRole),
              std::make_tuple(int64_t{1}, int32_t{-1}, kBigDto + 4, int32_t{3}, int32_t{0}));
    EXPECT_FALSE(creator_.createDaoMember(nullptr).has_value());
}

TEST_F(DTOCreatorTest, PersonDerivedRecords) {
    const auto person = fullPerson();
    const auto status = creator_.createOnlineStatusWithPerson(person);
    EXPECT_EQ(status->imid, kBigDto + 1);
    // The status takes its time from beginRefresh, offset 8, and not from the person's timestamp,
    // offset 3. The distinct offsets are what make the two sources distinguishable.
    EXPECT_EQ(status->timestamp, kBigDto + 8);
    EXPECT_EQ(status->teamId, kBigDto + 2);
    EXPECT_EQ(status->status, 2);
    EXPECT_EQ(status->cli_type, 4000000000u);

    // The null entry is dropped and the fresh person is kept, so three inputs give two parameters.
    // Positions in the result therefore need not match positions in the input.
    const auto params =
        creator_.createDetailParams({person, nullptr, std::make_shared<ZuBMDTOPerson>()});
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0]->imid, kBigDto + 1);
    EXPECT_EQ(params[0]->timestamp, kBigDto + 3);
    EXPECT_EQ(params[0]->staffTimestamp, kBigDto + 6);

    const auto member = creator_.createMemberWithPerson(person);
    EXPECT_EQ(member->imid, kBigDto + 1);
    EXPECT_EQ(member->nickname, "Nick");
    EXPECT_TRUE(member->isBlock());
    EXPECT_EQ(member->parentId, 0);

    auto four = std::make_shared<ZuBMDTOPerson>();
    four->imid = 4;
    // The result follows the order of the requested ids. Id 4 returns the very object passed in,
    // while id 3 has no match and gets a new person that carries the id and otherwise unset fields
    // such as team.
    const auto found = creator_.findFlyweightPersons({3, 4}, {four});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->imid, 3);
    EXPECT_NE(found[0], four);
    EXPECT_EQ(found[0]->team, ZuBMDTOPerson::kUnsetId);
    EXPECT_EQ(found[1], four);

    // A missing list stays missing and an empty list stays empty, so callers can tell the two
    // apart.
    EXPECT_FALSE(ZuBMDTOPerson::IDsFromPersons(std::nullopt).has_value());
    EXPECT_EQ(*ZuBMDTOPerson::IDsFromPersons(found), (std::vector<int64_t>{3, 4}));
    EXPECT_TRUE(
        ZuBMDTOPerson::IDsFromPersons(std::vector<std::shared_ptr<ZuBMDTOPerson>>{})->empty());
}

// Every map: the source class's own names, each to itself except the renames that apply.
TEST(DTOCreatorMapsTest, KeyMapsFollowTheResultClasses) {
    ZuBMDTOCreator creator;
    using Map = ZuBMDTOImp::KeyMap;
    // Builds an expected map by sending each name to itself and then applying the renames. Renames
    // come last, so one would override an identity entry with the same source name.
    const auto identity = [](std::initializer_list<const char*> names, Map renames = {}) {
        Map map;
        for (const char* name : names)
            map[name] = name;
        for (const auto& [from, to] : renames)
            map[from] = to;
        return map;
    };
    EXPECT_EQ(creator.mapBriefPerson(), identity({"imid", "team", "validated", "monicker"}));
    EXPECT_EQ(creator.mapDetailPerson(), identity({"changedProperties",
                                                   "imid",
                                                   "korvaid",
                                                   "timestamp",
                                                   "status",
                                                   "personal_comment",
                                                   "nickname",
                                                   "head",
                                                   "has_camera",
                                                   "friendly_level",
                                                   "name",
                                                   "homepage",
                                                   "birthday",
                                                   "platform",
                                                   "personal_desc",
                                                   "info_open_level",
                                                   "email",
                                                   "email_fixed",
                                                   "sex",
                                                   "music",
                                                   "cli_type",
                                                   "cli_ver",
                                                   "psp_status",
                                                   "vitality",
                                                   "friend_relation",
                                                   "show_name",
                                                   "show_name_type",
                                                   "korvaer_info",
                                                   "phone",
                                                   "req_phone",
                                                   "wealth",
                                                   "friendee_relation"}));
    EXPECT_EQ(creator.mapBriefTeam(),
              identity({"tid", "name", "online", "total", "parent_team_id"}));
    EXPECT_EQ(creator.mapBriefGroup(),
              identity({"timestamp", "gid", "inner_group", "owner", "name", "remark", "corpID"}));
    EXPECT_EQ(creator.mapDetailGroup(),
              identity({"timestamp", "gid", "inner_group", "corpID", "name", "owner", "head",
                        "bulletin", "desc", "friendly_level", "ban", "tag", "class1", "class2",
                        "web_visible", "managersUID", "scheme"}));
    // The source key is "timestmap", as the result class spells it, and the map is what leads it
    // to the topic's timestamp.
    EXPECT_EQ(creator.mapDetailTopic(),
              identity({"topicID", "topicName", "ownerUID", "head", "is_auto_name"},
                       {{"timestmap", "timestamp"}}));
    EXPECT_EQ(creator.mapLatestTopic(),
              identity({"lastActiveTime", "topicID", "ownerId", "head", "is_auto_name"},
                       {{"name", "topicName"}}));
    EXPECT_EQ(creator.mapInfoTopic(), identity({"topicName"}, {{"topicId", "topicID"}}));
    // Compares addresses, not contents: a second, temporary creator must hand out the same map
    // object. The map therefore cannot be a member of the creator.
    EXPECT_EQ(&creator.mapInfoTopic(), &ZuBMDTOCreator().mapInfoTopic());  // built once
}

TEST(DTOCreatorMapsTest, ResultsMapOntoNewRecords) {
    ZuBMDTOCreator creator;
    ZuIMSTopicGetLatestTopicsResponse latest;
    latest.topicID = kBigDto;
    latest.ownerId = kBigDto + 1;
    latest.lastActiveTime = kBigDto + 2;
    latest.name = "最近";
    // The empty list asks for each key of the map. The target class is chosen by name, and the
    // result holds both the new object and the properties that were set on it, under the target's
    // names.
    auto result = creator.createObjectResult("ZuBMDTOTopic", &latest, {}, creator.mapLatestTopic());
    auto topic = std::dynamic_pointer_cast<ZuBMDTOTopic>(result->object);
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->topicName, "最近");
    EXPECT_EQ(topic->topicID, kBigDto);
    EXPECT_EQ(topic->lastActiveTime, kBigDto + 2);
    EXPECT_EQ(topic->ownerUID, 0);  // "ownerId" names nothing of a topic
    std::set<std::string> changed;
    for (const auto& [key, value] : *result->cProperties)
        changed.insert(key);
    // `head` is nil: not set, not recorded.
    EXPECT_EQ(changed,
              (std::set<std::string>{"topicName", "topicID", "lastActiveTime", "is_auto_name"}));
    // any_cast needs the exact type and throws otherwise, so this also pins the recorded id to a
    // 64-bit integer.
    EXPECT_EQ(std::any_cast<int64_t>(result->cProperties->at("topicID")), kBigDto);

    ZuIMSTopicBatchGetResponse detail;
    detail.timestmap = kBigDto + 3;
    // With a list given, just the listed source keys are copied. Of the two named here, head has
    // no value, so one property is recorded, under the name timestamp.
    result = creator.createObjectResult("ZuBMDTOTopic", &detail, {"timestmap", "head"},
                                        creator.mapDetailTopic());
    EXPECT_EQ(std::dynamic_pointer_cast<ZuBMDTOTopic>(result->object)->timestamp, kBigDto + 3);
    EXPECT_EQ(result->cProperties->size(), 1u);

    ZuBMTopicInfo info;
    info.topicId = kBigDto + 4;
    result = creator.createObjectResult("ZuBMDTOTopic", &info, {}, creator.mapInfoTopic());
    EXPECT_EQ(std::dynamic_pointer_cast<ZuBMDTOTopic>(result->object)->topicID, kBigDto + 4);

    ZuIMSContactResult contact;
    contact.imid = kBigDto + 5;
    contact.nickname = "Nick";
    contact.has_camera = true;
    contact.wealth = "rich";
    contact.cli_type = 7;
    contact.changedProperties = std::vector<std::string>{"nickname"};
    result = creator.createObjectResult("ZuBMDTOPerson", &contact, {}, creator.mapDetailPerson());
    auto person = std::dynamic_pointer_cast<ZuBMDTOPerson>(result->object);
    EXPECT_EQ(person->imid, kBigDto + 5);
    EXPECT_EQ(person->nickname, "Nick");
    EXPECT_EQ(person->cli_type, 7u);
    // The map sends has_camera to itself, but the person's field is called camera. The key finds
    // no target, so the flag stays false and nothing is recorded for it.
    EXPECT_FALSE(person->camera);
    for (const char* skipped : {"has_camera", "wealth", "changedProperties", "friendee_relation"})
        EXPECT_EQ(result->cProperties->count(skipped), 0u) << skipped;

    ZuIMSTeamListResult team;
    team.tid = kBigDto + 6;
    team.parent_team_id = 3;
    result = creator.createObjectResult("ZuBMDTOTeam", &team, {}, creator.mapBriefTeam());
    auto dtoTeam = std::dynamic_pointer_cast<ZuBMDTOTeam>(result->object);
    EXPECT_EQ(dtoTeam->tid, kBigDto + 6);
    // Here too the source name parent_team_id matches no team field, so parentTeamId keeps its
    // initial 0 although the result held 3.
    EXPECT_EQ(dtoTeam->parentTeamId, 0);

    // An unknown class name still gives a result, with no object and no properties, whereas a null
    // source gives no result at all. Callers have to check both levels.
    result = creator.createObjectResult("NoSuchClass", &team, {}, creator.mapBriefTeam());
    EXPECT_EQ(result->object, nullptr);
    EXPECT_TRUE(result->cProperties->empty());
    EXPECT_EQ(creator.createObjectResult("ZuBMDTOTeam", nullptr, {}, creator.mapBriefTeam()),
              nullptr);

    // Three results go in: the one from the unknown class, a default one and a real team. The
    // first two carry no object and are dropped, so one remains.
    const auto objects =
        ObjectResult::objectsFromResults(std::vector<std::shared_ptr<ObjectResult>>{
            result, std::make_shared<ObjectResult>(),
            creator.createObjectResult("ZuBMDTOTeam", &team, {}, creator.mapBriefTeam())});
    EXPECT_EQ(objects->size(), 1u);
    EXPECT_FALSE(ObjectResult::objectsFromResults(std::nullopt).has_value());
}

TEST(DTOCreatorMapsTest, PagesListTheLastPageFirst) {
    using Pages = std::vector<std::vector<int>>;
    // Pages are cut from the front and then listed in reverse, with the order inside each page
    // kept: 1 to 5 by twos gives {1,2}, {3,4}, {5}, returned from {5} back. The short page is thus
    // the first one returned.
    EXPECT_EQ(ZuBMDTOImp::getPages(std::vector<int>{1, 2, 3, 4, 5}, 2),
              (Pages{{5}, {3, 4}, {1, 2}}));
    EXPECT_EQ(ZuBMDTOImp::getPages(std::vector<int>{1, 2, 3, 4}, 2), (Pages{{3, 4}, {1, 2}}));
    EXPECT_EQ(ZuBMDTOImp::getPages(std::vector<int>{1}, 10), (Pages{{1}}));
    // An empty input gives no pages, not one empty page.
    EXPECT_EQ(ZuBMDTOImp::getPages(std::vector<int>{}, 3), Pages{});
    // A page size of 0 behaves like 1, which avoids a page that could never fill.
    EXPECT_EQ(ZuBMDTOImp::getPages(std::vector<int>{1, 2}, 0), (Pages{{2}, {1}}));
}

}  // namespace
}  // namespace quenda
