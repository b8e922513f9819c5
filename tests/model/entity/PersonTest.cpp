/*
 * Checks how a person record builds its names, saves and restores itself, and answers chat
 * permission and portrait requests. Each test puts staff names, group cards, teams or avatar files
 * into a fake services object, calls a person built on it, then reads back the person's answer
 * and, in some tests, what the fake recorded. Chat answers and portrait downloads finish on the
 * person's own queue, so those tests run an empty block with sync() before they look at results.
 * Persons built in one test share the fake, so its maps and logs carry over between them until
 * cleared.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "model/entity/ZuBMFriend.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSystem.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/entity/FakeEntityServices.h"

namespace quenda {
namespace {

// GoogleTest builds a new fixture for each test, so nothing put into the fake leaks into another
// test. The order of the two members matters: person is constructed from services and must be
// declared after it.
class PersonTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeEntityServices> services = std::make_shared<FakeEntityServices>();
    std::shared_ptr<ZuBMPerson> person = std::make_shared<ZuBMPerson>(services);
};

TEST_F(PersonTest, InitialisersSetTheTypes) {
    EXPECT_EQ(ZuBMBaseCharacter().type(), ZuBMCharacterType::None);
    EXPECT_EQ(person->type(), ZuBMCharacterType::Person);
    EXPECT_EQ(ZuBMFriend().type(), ZuBMCharacterType::Person);
    EXPECT_EQ(ZuBMSystem().type(), ZuBMCharacterType::System);
    // The three calls cover a negative, a zero and a positive team id. With the flag set, -1 gives
    // relation 0 and 0 gives 2; id 5 with the flag clear gives 1.
    EXPECT_EQ(ZuBMFriend::getRelationByTeamId(-1, true), 0);
    EXPECT_EQ(ZuBMFriend::getRelationByTeamId(0, true), 2);
    EXPECT_EQ(ZuBMFriend::getRelationByTeamId(5, false), 1);
}

// Each row: what the person has, then the expected display, group and public names.
TEST_F(PersonTest, DisplayNameRules) {
    // Rows are filled by position, so the field order here must match the braces below. An empty
    // optional means the source was not set, which is a separate case from a blank text such as "
    // \t".
    struct Row {
        std::optional<std::string> remark, staff, directory, nick, user, card;
        std::string display, group, pub;
    };
    // The display name takes the first non-blank of remark, staff name, directory name, nickname
    // and user name, and falls back to the uid. The group name tries the remark, then the card,
    // then the rest; the public name ignores both remark and card. In the third row the remark is
    // a single space, so display and public give "Staff" while the group gives "Card". Blankness
    // only decides whether a text is skipped: " Pal " is returned with its spaces.
    const Row rows[] = {
        {"Boss", "Staff", "Dir", "Nick", "user", "Card", "Boss", "Boss", "Staff"},
        {"  \t", {}, {}, "Nick", "user", {}, "Nick", "Nick", "Nick"},
        {" ", "Staff", "Dir", "Nick", "user", "Card", "Staff", "Card", "Staff"},
        {{}, {}, "Dir", "Nick", "user", {}, "Dir", "Dir", "Dir"},
        {{}, "", "", "Nick", "user", "  ", "Nick", "Nick", "Nick"},
        {{}, {}, {}, "", "user", " Card ", "user", " Card ", "user"},
        {" Pal ", {}, {}, "Nick", {}, {}, " Pal ", " Pal ", "Nick"},
        {{}, {}, {}, {}, {}, {}, "42", "42", "42"},
    };
    for (const Row& row : rows) {
        // A new person is needed for each row because a staff name found in the directory stays on
        // the person, and would then win in the rows that follow.
        auto p = std::make_shared<ZuBMPerson>(services);
        p->setUid(42);
        p->setCommentName(row.remark);
        p->setStaffName(row.staff);
        p->setNickName(row.nick);
        p->setUserName(row.user);
        // The fake outlives the row, so entries from the row before must go; otherwise the "Dir"
        // of one row would still be found by the next.
        services->staffNames.clear();
        services->groupCards.clear();
        if (row.directory)
            services->staffNames[42] = *row.directory;
        // Cards are keyed by group and then uid, so this one is seen only when group 7 asks about
        // person 42.
        if (row.card)
            services->groupCards[{7, 42}] = *row.card;
        EXPECT_EQ(p->groupDisplayName(7), row.group) << row.display;
        EXPECT_EQ(p->publicDisplayName(), row.pub) << row.display;
        EXPECT_EQ(p->displayName(), row.display);
    }
}

// The first displayName() call copies the directory's answer into the person. Emptying the
// directory afterwards shows that the later name comes from the person and not from another
// lookup.
TEST_F(PersonTest, DirectoryStaffNameIsKept) {
    person->setUid(9);
    services->staffNames[9] = "员工";
    EXPECT_EQ(person->displayName(), "员工");
    EXPECT_EQ(person->staffName(), "员工");
    services->staffNames.clear();
    // The count is taken here and compared later, so the test does not depend on how many lookups
    // the first calls needed, only on there being no further one.
    const int asks = services->staffAsks;
    EXPECT_EQ(person->displayName(), "员工");
    EXPECT_EQ(services->staffAsks, asks);
}

TEST_F(PersonTest, DictionaryFormHasExactlyThePersonKeys) {
    person->setUid(0x123456789ABCDEFLL);  // beyond 32 bits
    person->setNickName("Nick");
    person->setHeadPic("head.png;1;2");
    // The team id is supplied through the services under the person's uid; nothing is set on the
    // person itself.
    services->teams[0x123456789ABCDEFLL] = 5;
    const Dictionary form = person->dictionaryForm();
    std::set<std::string> keys;
    for (const auto& [key, value] : form)
        keys.insert(key);
    // Every number and flag, plus the texts that are set and the computed names.
    const std::set<std::string> expected = {"isBlock",
                                            "statusType",
                                            "clientType",
                                            "hasCamera",
                                            "psp_status",
                                            "teamId",
                                            "nickName",
                                            "gender",
                                            "hash",
                                            "uid",
                                            "type",
                                            "relation",
                                            "friendee_relation",
                                            "friendlyLevel",
                                            "timeStamp",
                                            "displayName",
                                            "headPic",
                                            "auto_validate",
                                            "korvaer_info",
                                            "publicDisplayName",
                                            "isMemberLoaded",
                                            "platform"};
    // Comparing whole sets catches a missing key as well as an extra one. Texts that were not set,
    // such as staffName, must be absent here, while displayName is present because it is computed.
    EXPECT_EQ(keys, expected);

    // With every text set, the form holds the full key set and nothing else.
    for (const char* key : {"music", "vitality", "wealth", "personalComment", "birthday",
                            "telphone", "email", "commentName", "userName", "staffName"}) {
        person->setValueForKey(key, std::string("x"));
    }
    // Without this, keys left from the first form would hide one that had disappeared from the
    // second.
    keys.clear();
    for (const auto& [key, value] : person->dictionaryForm())
        keys.insert(key);
    const std::set<std::string> full = {"isBlock",
                                        "statusType",
                                        "clientType",
                                        "hasCamera",
                                        "music",
                                        "psp_status",
                                        "vitality",
                                        "wealth",
                                        "teamId",
                                        "nickName",
                                        "personalComment",
                                        "gender",
                                        "birthday",
                                        "telphone",
                                        "email",
                                        "hash",
                                        "uid",
                                        "type",
                                        "relation",
                                        "friendee_relation",
                                        "friendlyLevel",
                                        "timeStamp",
                                        "commentName",
                                        "userName",
                                        "displayName",
                                        "headPic",
                                        "auto_validate",
                                        "korvaer_info",
                                        "publicDisplayName",
                                        "isMemberLoaded",
                                        "platform",
                                        "staffName"};
    EXPECT_EQ(keys, full);
    // The 22 keys of the first form plus the ten texts set in the loop make 32. The count also
    // exposes a name typed twice in the list above, which a set would silently merge.
    EXPECT_EQ(full.size(), 32u);
}

// Saves a person as a table row, passes the row's data through JSON text and loads it into a
// second person. The ids and the friendly level need more than 32 bits, so a narrowing on either
// leg changes them: cut to 32 bits, the uid would become 1 and the team id 0.
TEST_F(PersonTest, RowFormRoundTrip) {
    person->setUid(0x7FFFFFFF00000001LL);
    person->setRelation(2);
    person->setTimeStamp(1700000000123LL);
    person->setNickName("小明");
    person->setCommentName("Remark");
    person->setStaffName("Staff");
    person->setHeadPic("abc;def;ghi");
    person->setStatusType(3);
    person->setIsBlock(true);
    person->setFriendlyLevel(0x100000000LL);
    services->teams[person->uid()] = 0x200000000LL;

    const ZuBMDAOCharacter row = person->toDAOCharacter();
    EXPECT_EQ(row.characterId, 0x7FFFFFFF00000001LL);
    EXPECT_EQ(row.characterType, 3);
    EXPECT_EQ(row.characterRelation, 2);
    EXPECT_EQ(row.teamId, 0x200000000LL);
    ASSERT_TRUE(row.data.has_value());
    EXPECT_EQ((*row.data)["uid"].get<int64_t>(), 0x7FFFFFFF00000001LL);
    // The part after the first semicolon is dropped before the form is built, so it is not in the
    // row and cannot come back on loading.
    EXPECT_EQ((*row.data)["headPic"], "abc");
    EXPECT_EQ((*row.data)["isBlock"], true);
    EXPECT_EQ((*row.data)["displayName"], "Remark");

    // Through JSON text and back, as the character table keeps it.
    ZuBMDAOCharacter stored = row;
    // Parsing the dumped text gives up the C++ types of the original values, so loading has to
    // work from plain JSON numbers, strings and booleans.
    stored.data = nlohmann::json::parse(row.data->dump(4));
    stored.characterRelation = 1;  // the form's own values win over the columns
    auto loaded = std::make_shared<ZuBMPerson>(services);
    loaded->updateWithDAOCharacter(stored);
    EXPECT_EQ(loaded->uid(), 0x7FFFFFFF00000001LL);
    EXPECT_EQ(loaded->relation(), 2);
    EXPECT_EQ(loaded->friendlyLevel(), 0x100000000LL);
    EXPECT_EQ(loaded->timeStamp(), 1700000000123LL);
    EXPECT_EQ(loaded->nickName(), "小明");
    EXPECT_EQ(loaded->headPic(), "abc");
    EXPECT_EQ(loaded->statusType(), 3);
    EXPECT_TRUE(loaded->isBlock());
    EXPECT_EQ(loaded->staffName(), std::nullopt);  // worked out afresh
    // The stored staff name was not taken over and the directory has no entry for this uid. The
    // public name ignores the remark "Remark", which leaves the nickname.
    EXPECT_EQ(loaded->publicDisplayName(), "小明");
}

TEST_F(PersonTest, UnknownKeysAndReadOnlyKeysChangeNothing) {
    person->setUid(5);
    // Values are given as int64_t and std::string because a std::any can only be read back as
    // exactly the type it was filled with; a bare literal would arrive as int or const char*.
    person->setDictionaryForm({{"noSuchKey", std::string("x")},
                               {"hash", int64_t{1}},
                               {"publicDisplayName", std::string("y")},
                               {"teamId", int64_t{8}},
                               {"nickName", std::string("n")}});
    // The four keys that have no effect do not stop nickName, given in the same dictionary, from
    // being applied.
    EXPECT_EQ(person->nickName(), "n");
    EXPECT_EQ(person->teamId(), -1);
    // Asking for a key the person does not know yields an empty optional and does not throw.
    EXPECT_FALSE(person->valueForKey("noSuchKey").has_value());
    EXPECT_FALSE(person->valueForKey("korvaName").has_value());
}

TEST_F(PersonTest, HeadPicKeepsTheNameBeforeTheFirstSemicolon) {
    person->setHeadPic("face.jpg;100;200");
    EXPECT_EQ(person->headPic(), "face.jpg");
    // A name without a semicolon has nothing to cut and is returned as it is.
    EXPECT_EQ(ZuBMBaseCharacter::correctImageName("plain"), "plain");
}

TEST_F(PersonTest, RelationFromRawValues) {
    person->setUid(77);
    // Raw values 1, 2 and 3 map to 0, 1 and 2. Raw 0 and 4 also give 0 here, but their answer
    // depends on who the services' user is.
    EXPECT_EQ(person->setRelationByRawFriendRelation(0), 0);
    EXPECT_EQ(person->setRelationByRawFriendRelation(4), 0);
    EXPECT_EQ(person->setRelationByRawFriendRelation(1), 0);
    EXPECT_EQ(person->setRelationByRawFriendRelation(2), 1);
    EXPECT_EQ(person->setRelationByRawFriendRelation(3), 2);
    EXPECT_EQ(person->relation(), 0);  // assigns nothing
    // Once the services' user has the same uid as the person, 77, raw 0 and 4 give 3 in place of
    // 0.
    services->user = std::make_shared<ZuBMUser>(services);
    services->user->setUid(77);
    EXPECT_EQ(person->setRelationByRawFriendRelation(0), 3);
    EXPECT_EQ(person->setRelationByRawFriendRelation(4), 3);
}

TEST_F(PersonTest, ContactResultAnswersWhetherACountedFieldChanged) {
    // The first argument lists the fields to take and the second holds their values. The return
    // value does not say whether anything was stored: psp_status is set here and the answer is
    // still false.
    EXPECT_FALSE(person->updatePersoWithContactResult({"psp_status"}, {{"psp_status", true}}));
    EXPECT_TRUE(person->psp_status());
    EXPECT_FALSE(person->updatePersoWithContactResult({"unknown"}, {{"unknown", int64_t{1}}}));
    // The contact result uses its own keys: "status" sets statusType, "head" sets headPic and
    // "cli_type" sets clientType. The avatar name passes through the usual cut, so "h;x" is kept
    // as "h". One answer covers the whole batch.
    EXPECT_TRUE(person->updatePersoWithContactResult(
        {"status", "nickname", "head", "cli_type", "platform"}, {{"status", int64_t{2}},
                                                                 {"nickname", std::string("N")},
                                                                 {"head", std::string("h;x")},
                                                                 {"cli_type", int64_t{4}},
                                                                 {"platform", int64_t{6}}}));
    EXPECT_EQ(person->statusType(), 2);
    EXPECT_EQ(person->nickName(), "N");
    EXPECT_EQ(person->headPic(), "h");
    EXPECT_EQ(person->clientType(), 4);
    EXPECT_EQ(person->platform(), 6);
}

TEST_F(PersonTest, ChatPermission) {
    struct Answer {
        // Three outcomes are kept apart: true, false, and no value when the question could not be
        // answered, in which case error is set.
        std::optional<bool> allowed;
        ErrorPtr error;
        bool onCharacterQueue = false;
    };
    // Turns the asynchronous question into a synchronous one. The answer and the done flag live in
    // shared pointers and the callback also holds the person, so all of them stay valid for as
    // long as the callback exists.
    auto ask = [&](const std::shared_ptr<ZuBMPerson>& p) {
        auto answer = std::make_shared<Answer>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        p->canAnyChat([answer, done, p](std::optional<bool> allowed, ErrorPtr error) {
            answer->allowed = allowed;
            answer->error = error;
            answer->onCharacterQueue = DispatchQueue::current() == p->queue().get();
            *done = true;
        });
        // Acts as a barrier: the empty block gets its turn after work already waiting on the
        // person's queue, so the callback has run by then. The check on done fails the test if it
        // has not, before an unfilled answer could be mistaken for a real one.
        p->queue()->sync([] {});
        EXPECT_TRUE(done->load());
        return *answer;
    };
    person->setRelation(2);
    Answer a = ask(person);
    EXPECT_EQ(a.allowed, true);
    EXPECT_TRUE(a.onCharacterQueue);

    // With relation 1 the verdict comes from the services' friend type: 1 allows the chat and 2
    // refuses it. Relation 2 above was allowed before any friend type had been set by the test.
    person->setRelation(1);
    services->friendType = 1;
    EXPECT_EQ(ask(person).allowed, true);
    services->friendType = 2;
    EXPECT_EQ(ask(person).allowed, false);
    // The friend type is still 2, which alone would give false. The error takes precedence, so the
    // caller gets no value at all, plus the error.
    services->friendTypeError = makeError("test", 3, "failed");
    a = ask(person);
    EXPECT_EQ(a.allowed, std::nullopt);
    EXPECT_NE(a.error, nullptr);
}

TEST_F(PersonTest, PortraitResolution) {
    person->setUid(3);
    person->setHeadPic("face");
    // The map leads from avatar name to local path, yet both getters return the name "face" and
    // not the path. An avatar found locally starts no download.
    services->localHeads["face"] = "/heads/face";
    EXPECT_EQ(person->portraitImage(), "face");
    EXPECT_EQ(person->innerPortraitImage(), "face");
    EXPECT_TRUE(services->headDownloads.empty());

    // The built-in to-do app: no local avatar and no download.
    auto app = std::make_shared<ZuBMPerson>(services);
    app->setHeadPic("todo");
    app->setPic_url("./todo_appcenter.png");
    EXPECT_EQ(app->portraitImage(), "todo");
    EXPECT_TRUE(services->headDownloads.empty());

    // A download from the image server ends on the character's queue and tells observers.
    auto other = std::make_shared<ZuBMPerson>(services);
    other->setUid(4);
    other->setHeadPic("remote");
    std::vector<std::string> seen;
    // The observer has to be added before portraitImage() is called, or the change could be
    // missed. It writes to seen by reference, so the test reads the vector only after the queue
    // has been drained.
    other->addPropertyObserver("portraitImage", [&seen](ObservableObject&, const Dictionary& c) {
        seen.push_back(std::any_cast<std::string>(c.at(kKeyValueChangeNewKey)));
    });
    // The first call cannot answer yet: it returns nothing and starts the download. After the
    // queue has run, the inner getter has the name.
    EXPECT_EQ(other->portraitImage(), std::nullopt);
    other->queue()->sync([] {});
    EXPECT_EQ(services->headDownloads, std::vector<std::string>{"remote"});
    EXPECT_EQ(other->innerPortraitImage(), "remote");
    EXPECT_EQ(seen, std::vector<std::string>{"remote"});
    // The fake's log covers the whole test, so the single entry also shows that the two earlier
    // persons announced no update.
    EXPECT_EQ(services->personPortraitUpdates, std::vector<int64_t>{4});
}

}  // namespace
}  // namespace quenda
