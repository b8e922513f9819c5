/*
 * Checks how a received person, status or team is merged into the one already held, how person
 * lists are subtracted, and how person records are created, copied and compared. Most merge tests
 * start from the record made by held() and give addPerson a Dictionary, which comes back holding
 * what changed. The held object is altered in the same call, so the tests look at both the
 * Dictionary and the target. The last test needs no merge and works on the creators and the
 * dto_person functions directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/contacts/ZuBMDTOUpdate.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {
namespace {

// Gives -999 when there is no int64_t under the key. No test expects that number, so a missing
// entry shows up as a failed comparison instead of a null dereference.
int64_t num(const Dictionary& d, const std::string& key) {
    const auto* v = dictionaryValue<int64_t>(d, key);
    return v ? *v : -999;
}

// The held side of the person merges. Its values are chosen to differ from those of a fresh
// person, so a field that is wrongly overwritten becomes visible. The properties are left unset,
// which lets a test see the merge create them.
DTOPersonPtr held() {
    auto p = std::make_shared<ZuBMDTOPerson>();
    p->imid = 7;
    p->team = 2;
    p->timestamp = 100;
    p->cTime = 500;
    p->status = 1;
    p->sex = 1;
    p->validated = 1;
    p->friend_relation = 3;
    p->nickname = "old";
    p->setIsBlock(1);
    p->auto_validate = 1;
    p->korvaer_info = 1;
    return p;
}

TEST(ContactUpdateRules, FreshReceivedPersonChangesOnlyPlainNumbersAndNeverUnblocks) {
    auto target = held();
    Dictionary changes;
    // The received person is fresh, so timestamp goes from 100 to 0, and auto_validate and
    // korvaer_info from 1 to 0. Those are the three changes counted below.
    ZuBMDTOUpdate::addPerson(std::make_shared<ZuBMDTOPerson>(), target, &changes);
    // Only the fields without a marker move (to their initial 0); every marker and every
    // missing text leaves the held value alone, and an unset block flag is no unblock.
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(num(changes, "timestamp"), 0);
    EXPECT_EQ(num(changes, "auto_validate"), 0);
    EXPECT_EQ(num(changes, "korvaer_info"), 0);
    EXPECT_TRUE(target->isBlock());
    EXPECT_EQ(target->imid, 7);
    EXPECT_EQ(target->team, 2);
    EXPECT_EQ(target->sex, 1);
    EXPECT_EQ(target->nickname, "old");
    EXPECT_EQ(target->cTime, 500);
    // held() set no properties. The merge has to create them and put the same three changes there.
    ASSERT_TRUE(target->properties);
    EXPECT_EQ(target->properties->size(), 3u);
}

TEST(ContactUpdateRules, FieldRulesTable) {
    struct Case {
        const char* what;
        std::function<void(ZuBMDTOPerson&)> received;
        const char* key;  // expected change key, or nullptr for no change
        int64_t value;    // expected number (texts are checked by key only)
    };
    // Each row is merged into a new held(), so the rows do not depend on each other. The held
    // values to compare with are cTime 500, sex 1, status 1, team 2, block flag 1 and nickname
    // "old".
    const Case cases[] = {
        {"older cTime", [](ZuBMDTOPerson& p) { p.cTime = 400; }, nullptr, 0},
        {"equal cTime", [](ZuBMDTOPerson& p) { p.cTime = 500; }, nullptr, 0},
        {"newer cTime", [](ZuBMDTOPerson& p) { p.cTime = 600; }, "cTime", 600},
        {"sex 0 ignored", [](ZuBMDTOPerson& p) { p.sex = 0; }, nullptr, 0},
        {"sex 2", [](ZuBMDTOPerson& p) { p.sex = 2; }, "sex", 2},
        {"friend status kept", [](ZuBMDTOPerson& p) { p.status = 5; }, nullptr, 0},
        {"stranger status taken",
         [](ZuBMDTOPerson& p) {
             // The received team decides whether the status counts. With -1 the status 5 is taken,
             // while in the row above, with the team left unset, the same 5 is ignored.
             p.team = -1;
             p.status = 5;
         },
         "status", 5},
        {"explicit unblock", [](ZuBMDTOPerson& p) { p.setIsBlock(0); }, "isBlock", 0},
        {"team move", [](ZuBMDTOPerson& p) { p.team = 4; }, "teamid", 4},
        {"friendly level low bits", [](ZuBMDTOPerson& p) { p.friendly_level = (1LL << 32) + 9; },
         "friendly_level", 9},
        {"same nickname", [](ZuBMDTOPerson& p) { p.nickname = "old"; }, nullptr, 0},
        {"empty nickname clears", [](ZuBMDTOPerson& p) { p.nickname = ""; }, "nickname", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = std::make_shared<ZuBMDTOPerson>();
        // These three fields have no marker and would otherwise move to 0 in every row, as the
        // first test shows. Giving them the held values keeps them out of the changes.
        in->timestamp = 100;  // not under test
        in->auto_validate = 1;
        in->korvaer_info = 1;
        c.received(*in);
        auto target = held();
        Dictionary changes;
        ZuBMDTOUpdate::addPerson(in, target, &changes);
        if (!c.key) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        // The row that expects "status" also moves the team from 2 to -1, so it yields two
        // changes. The other rows with a key yield exactly one.
        ASSERT_EQ(changes.size(), 1u + (std::string(c.key) == "status" ? 1u : 0u));
        ASSERT_TRUE(changes.count(c.key));
        // The nickname is a text, so num() cannot read it. For that row the presence of the key is
        // the whole check.
        if (std::string(c.key) != "nickname") {
            EXPECT_EQ(num(changes, c.key), c.value);
        }
    }
}

TEST(ContactUpdateRules, MissingSideTouchesNothingAndPropertiesGainTheChange) {
    // The entry put in beforehand shows what happens to the caller's Dictionary. A merge without a
    // received person leaves it alone, while the real merge below replaces its contents: the size
    // is again 1, now for the nickname, and not 2.
    Dictionary changes{{"keep", std::string("me")}};
    ZuBMDTOUpdate::addPerson(nullptr, held(), &changes);
    EXPECT_EQ(changes.size(), 1u);

    auto target = held();
    // Starting from a copy of the target makes the nickname the one field that differs.
    auto in = std::make_shared<ZuBMDTOPerson>(*target);
    in->nickname = "new";
    ZuBMDTOUpdate::addPerson(in, target, &changes);
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(target->properties);
    EXPECT_EQ(*dictionaryValue<std::string>(*target->properties, "nickname"), "new");
}

TEST(ContactUpdateRules, StatusAndTeamRules) {
    // The two records differ only in the third number, 1 against 3, so exactly one change may come
    // out.
    auto heldStatus = std::make_shared<ZuBMOnlineStatus>(ZuBMOnlineStatus{7, 2, 1, 0, 10});
    Dictionary changes;
    ZuBMDTOUpdate::addStatus(std::make_shared<ZuBMOnlineStatus>(ZuBMOnlineStatus{7, 2, 3, 0, 10}),
                             heldStatus, &changes);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(num(changes, "status"), 3);
    EXPECT_EQ(heldStatus->status, 3);

    auto heldTeam = std::make_shared<ZuBMDTOTeam>();
    heldTeam->tid = 3;
    heldTeam->name = "a";
    heldTeam->total = 4;
    auto in = std::make_shared<ZuBMDTOTeam>();  // tid, online and total at their markers
    in->name = "b";
    // The Dictionary still holds the status change from above. A size of 1 afterwards means
    // addTeam also starts it afresh and reports just the name.
    ZuBMDTOUpdate::addTeam(in, heldTeam, &changes);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(heldTeam->tid, 3);
    EXPECT_EQ(heldTeam->total, 4);
    EXPECT_EQ(heldTeam->name, "b");
}

TEST(ContactUpdateRules, MinusKeepsOnePerMissingId) {
    auto person = [](int64_t id) {
        auto p = std::make_shared<ZuBMDTOPerson>();
        p->imid = id;
        return p;
    };
    // Id 2 is there twice as two separate objects. Taking away 3 leaves 1 and 2, and because
    // shared pointers compare by address, the check on the second entry tells left[1] from
    // left[2].
    const std::vector<DTOPersonPtr> left{person(1), person(2), person(2), person(3)};
    auto out = ZuBMDTOUpdate::personsMinus(left, std::vector<DTOPersonPtr>{person(3)});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[1], left[1]);  // the first object with the id
    // Nothing is taken away here, yet four persons become three, since duplicates are dropped in
    // any case. A missing right side differs from an empty one: it gives no result at all.
    EXPECT_EQ(ZuBMDTOUpdate::personsMinus(left, std::vector<DTOPersonPtr>{})->size(), 3u);
    EXPECT_FALSE(ZuBMDTOUpdate::personsMinus(left, std::nullopt));

    ZuBMDTOPersonList list{{person(1), person(2)}};
    // The two calls look in opposite directions. The first gives ids the argument has and the list
    // lacks (5), the second gives ids the list has and the argument lacks (1).
    EXPECT_EQ(list.lessFromPersonList({person(2), person(5)}), std::vector<int64_t>{5});
    EXPECT_EQ(list.moreFromPersonList({person(2), person(5)}), std::vector<int64_t>{1});
}

TEST(ContactRecords, CreatorsAndPersonOperations) {
    // Without any values the person keeps its markers but already has an empty properties
    // Dictionary, whereas a plainly constructed person has none. friend_relation is unsigned,
    // hence the cast of the marker.
    auto empty = ZuBMDTOPersonCreator::createWithImid(5, {});
    EXPECT_EQ(empty->status, ZuBMDTOPerson::kUnset);
    EXPECT_EQ(empty->friend_relation, static_cast<uint32_t>(ZuBMDTOPerson::kUnset));
    EXPECT_EQ(empty->isBlockValue, ZuBMDTOPerson::kUnset);
    EXPECT_EQ(empty->auto_validate, 0);
    ASSERT_TRUE(empty->properties);
    EXPECT_TRUE(empty->properties->empty());

    ZuBMDAOCharacter row;
    row.characterId = 9;
    row.teamId = 1;
    row.cTimeStamp = 77;
    row.data = nlohmann::json{{"friend_relation", 3}, {"validated", 0}, {"nickname", "n"}};
    auto stored = ZuBMDTOPersonCreator::createWithCharacter(row);
    // The row's data says validated 0, yet the created person has 1.
    EXPECT_EQ(stored->validated, 1);
    EXPECT_EQ(stored->cTime, 77);
    EXPECT_EQ(stored->nickname, "n");
    auto fromRow = dto_person::fromCharacter(row, nullptr);
    // The row's data has neither sex nor status. Read this way they become 0, not the marker that
    // createWithImid leaves in status.
    EXPECT_EQ(fromRow->sex, 0);
    EXPECT_EQ(fromRow->status, 0);

    // A copy carries the block flag as 0/1, never the marker.
    EXPECT_EQ(dto_person::copy(ZuBMDTOPerson{})->isBlockValue, 0);

    // The difference carries the values of the first person. A missing nickname there gives no
    // entry, while an empty one gives an entry with the empty text.
    ZuBMDTOPerson noNick, emptyNick, someNick;
    emptyNick.nickname = "";
    someNick.nickname = "x";
    EXPECT_FALSE(dto_person::differenceFrom(noNick, someNick).count("nickname"));
    EXPECT_EQ(
        *dictionaryValue<std::string>(dto_person::differenceFrom(emptyNick, someNick), "nickname"),
        "");

    ZuBMDTOPerson p;
    // An empty change must not create the properties. The first real change creates them, and a
    // later value for the same key wins, so "a" ends as 2.
    dto_person::combine(p, {});
    EXPECT_FALSE(p.properties);
    dto_person::combine(p, {{"a", int64_t{1}}});
    dto_person::combine(p, {{"a", int64_t{2}}});
    ASSERT_TRUE(p.properties);
    EXPECT_EQ(num(*p.properties, "a"), 2);
}

}  // namespace
}  // namespace quenda
