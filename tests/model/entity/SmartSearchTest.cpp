/*
 * Checks the searches over persons, groups, topics and public accounts that sit on top of the
 * pinyin matcher. Each search tries the fields of its entities, records which field matched and
 * where, and puts the hits in an order that depends on the field, the score or the place in the
 * list. The tests build small lists with a fake services object and compare the uids and property
 * names of the results in order. The sorted insertion and the simpler yes-or-no text match are
 * tested directly at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/entity/SmartSearch.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/entity/GroupServices.h"

namespace quenda {
namespace {

// Cut to 32 bits this would read 13, so a narrowed id shows up in the uid comparisons.
constexpr int64_t kBigSearch = (int64_t{1} << 40) + 13;  // beyond 32 bits

// The lists below fill this by position: remark, staff name, nickname, user name. An empty pair of
// braces leaves that name unset.
struct Names {
    std::optional<std::string> remark, staff, nick, user;
};

class SmartSearchTest : public ::testing::Test {
  protected:
    std::shared_ptr<ZuBMPerson> person(int64_t uid, const Names& names) {
        auto p = std::make_shared<ZuBMPerson>(services);
        p->setUid(uid);
        p->setCommentName(names.remark);
        p->setStaffName(names.staff);
        p->setNickName(names.nick);
        p->setUserName(names.user);
        return p;
    }
    std::shared_ptr<ZuBMGroup> group(int64_t uid, std::optional<std::string> name,
                                     std::optional<std::string> remark = {}) {
        auto g = std::make_shared<ZuBMGroup>(services);
        g->setUid(uid);
        g->setGroupName(std::move(name));
        services->myGroups.insert(uid);
        g->setCommentName(std::move(remark));
        return g;
    }
    // Passes no person and no result object, so only the score of a single text against a single
    // search is of interest.
    static int score(const std::string& field, const std::string& search) {
        return SmartSearch::pinyinMatch(field, nullptr, search, {}, nullptr);
    }

    std::shared_ptr<GroupServices> services = std::make_shared<GroupServices>();
};

std::vector<int64_t> uidsOf(const SmartSearch::Results& results) {
    std::vector<int64_t> uids;
    for (const auto& r : results)
        uids.push_back(r.searchObject->uid());
    return uids;
}

std::vector<std::string> propertiesOf(const SmartSearch::Results& results) {
    std::vector<std::string> properties;
    for (const auto& r : results)
        properties.push_back(r.searchProperty);
    return properties;
}

// value() throws when the search returned no list at all, so that case fails the test and cannot
// pass for an empty list.
std::vector<int64_t> uidsOf(const std::optional<SmartSearch::Persons>& persons) {
    std::vector<int64_t> uids;
    for (const auto& p : persons.value())
        uids.push_back(p->uid());
    return uids;
}

TEST_F(SmartSearchTest, OneFieldFillsTheHit) {
    auto p = person(kBigSearch, {});
    SmartSearch::Result result;
    const int s = SmartSearch::pinyinMatch("小张三", p, "zs", {}, &result);
    EXPECT_GT(s, 0);
    EXPECT_EQ(result.searchObject, p);
    EXPECT_EQ(result.searchedText, "小张三");
    EXPECT_TRUE(result.searchedIndex.empty());
    // Locations count characters from 0, not bytes. In UTF-8 each of these characters takes three
    // bytes, so byte offsets would have been 3 and 6.
    EXPECT_EQ(result.searchedLocation, (std::vector<int32_t>{1, 2}));
    // A failed match must leave the caller's result as it was; its object pointer is still null
    // afterwards.
    SmartSearch::Result untouched;
    EXPECT_EQ(SmartSearch::pinyinMatch("小张三", p, "zx", {}, &untouched), 0);
    EXPECT_EQ(untouched.searchObject, nullptr);

    // No hit comes back when the text is missing, when the property name is missing, when the text
    // is empty, or when it simply does not match.
    EXPECT_FALSE(SmartSearch::searchFriend(p, "zs", std::nullopt, "nickName"));
    EXPECT_FALSE(SmartSearch::searchFriend(p, "zs", "张三", std::nullopt));
    EXPECT_FALSE(SmartSearch::searchFriend(p, "zs", "", "nickName"));
    EXPECT_FALSE(SmartSearch::searchFriend(p, "zx", "张三", "nickName"));
    const auto hit = SmartSearch::searchFriend(p, "zs", "张三", "nickName");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->searchProperty, "nickName");
    EXPECT_EQ(hit->searchObject->uid(), kBigSearch);
}

TEST_F(SmartSearchTest, OnlyThirtyUnitsOfNameAndSearchTakePart) {
    const std::string thirty(30, 'a');
    // 31 or more units match as if the text ended after 30.
    EXPECT_EQ(score(thirty, thirty + "zzz"), score(thirty, thirty));
    EXPECT_GT(score(thirty, thirty + "zzz"), 0);
    // A name whose only fitting character is the 35th does not match.
    const std::string name = std::string(34, 'x') + "张";
    EXPECT_EQ(score(name, "zhang"), 0);
    EXPECT_GT(score(std::string(29, 'x') + "张", "zhang"), 0);
    // Units, not bytes: 29 Chinese characters and then the one that fits.
    std::string chinese;
    // These 29 characters take 87 bytes, so a limit counted in bytes would cut the name long
    // before 张. One more 一 moves it to index 30 and out of reach.
    for (int i = 0; i < 29; ++i)
        chinese += "一";
    EXPECT_GT(score(chinese + "张", "zhang"), 0);
    EXPECT_EQ(score(chinese + "一张", "zhang"), 0);
}

TEST_F(SmartSearchTest, FriendSearchGroupsHitsByField) {
    const std::vector<std::shared_ptr<ZuBMPerson>> persons = {
        person(1, {{}, {}, "张三", {}}),        // nickname
        person(2, {"张三", {}, "张三丰", {}}),  // remark and nickname: once, as remark
        person(3, {{}, {}, {}, "zhangsan"}),    // user name
        person(4, {{}, "张三", {}, {}}),        // staff name
        person(5, {"李四", {}, "王五", "ls"}),  // remark does not fit, user name does not
        person(6, {"  ", {}, {}, "zs_user"}),   // a blank remark is tried and fails
    };
    const auto results = SmartSearch::searchFriendList(persons, "zs");
    ASSERT_TRUE(results);
    // Hits come field by field: remark, staff name, nickname, user name, and within a field in
    // list order, which is why 3 stands before 6. Person 2 matches in two fields but appears once,
    // under the stronger one. Person 6 shows that a blank remark does not end the attempt; the
    // later fields are still tried.
    EXPECT_EQ(uidsOf(*results), (std::vector<int64_t>{2, 4, 1, 3, 6}));
    EXPECT_EQ(
        propertiesOf(*results),
        (std::vector<std::string>{"commentName", "staffName", "nickName", "userName", "userName"}));
    EXPECT_EQ((*results)[0].searchedText, "张三");
    EXPECT_EQ((*results)[0].searchedLocation, (std::vector<int32_t>{0, 1}));

    // An empty search text or an empty list gives no result list at all, while a proper search
    // without hits gives a list that is present and empty. Callers have to tell the two apart
    // before dereferencing.
    EXPECT_FALSE(SmartSearch::searchFriendList(persons, ""));
    EXPECT_FALSE(SmartSearch::searchFriendList({}, "zs"));
    EXPECT_TRUE(SmartSearch::searchFriendList(persons, "qqq")->empty());
}

TEST_F(SmartSearchTest, TopicContactsAreRankedByFieldThenScore) {
    const std::vector<std::shared_ptr<ZuBMPerson>> persons = {
        person(1, {{}, {}, {}, "zs"}),        // user name
        person(2, {{}, {}, "张三", {}}),      // nickname
        person(3, {"张三", {}, "张三", {}}),  // remark and nickname
        person(4, {{}, "张三", {}, {}}),      // staff name
        person(5, {{}, {}, "张小三", {}}),    // nickname, lower score than person 2
        person(6, {{}, {}, "张三", {}}),      // nickname, same score as person 2
    };
    const auto results = SmartSearch::searchTopicContact(persons, "zs");
    // The field decides first, then the score: 2 and 6 beat 5 among the nicknames because 小
    // separates the two matched characters in 张小三. Equal scores, as for 2 and 6, keep list order.
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{3, 4, 2, 6, 5, 1}));
    // The property names differ from those of the friend search: "monicker", "nickname" and
    // "korvaid" stand where that one reports commentName, nickName and userName. Code that reads
    // searchProperty has to know which search produced the hit.
    EXPECT_EQ(propertiesOf(results), (std::vector<std::string>{"monicker", "staffName", "nickname",
                                                               "nickname", "nickname", "korvaid"}));
    // This search returns a plain list, so an empty search text gives an empty one and not a
    // missing value.
    EXPECT_TRUE(SmartSearch::searchTopicContact(persons, "").empty());
}

TEST_F(SmartSearchTest, GroupsRankByRemarkThenNameThenId) {
    // Equal scores keep list order.
    auto results = SmartSearch::searchGroup({group(1, "张三群"), group(2, "张三群")}, "zs");
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(propertiesOf(results), (std::vector<std::string>{"groupName", "groupName"}));

    // A remark outranks a better name hit, and the id is matched as decimal text.
    results = SmartSearch::searchGroup(
        {group(kBigSearch, {}), group(3, "张三"), group(4, "其他", "小组张三")}, "zs");
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{4, 3}));
    EXPECT_EQ(propertiesOf(results), (std::vector<std::string>{"commentName", "groupName"}));
    // The search text is the full id, 1099511627789. An id cut to 32 bits would be matched as "13"
    // and missed.
    results = SmartSearch::searchGroup({group(55, "abc"), group(kBigSearch, "xyz")},
                                       std::to_string(kBigSearch));
    ASSERT_EQ(uidsOf(results), (std::vector<int64_t>{kBigSearch}));
    EXPECT_EQ(results[0].searchProperty, "uid");

    // ...unless the name's score is more than 1000 above the remark's.
    std::string thirty, six;
    for (int i = 0; i < 30; ++i)
        thirty += "张";
    // Group 7 can match only through its remark of six characters, group 8 only through its name
    // of thirty. The search text is "zhang" six times, exactly 30 letters, so none of it is cut
    // off.
    for (int i = 0; i < 6; ++i)
        six += "张";
    const std::string search = "zhangzhangzhangzhangzhangzhang";
    // Confirms the premise first: if the scoring ever changes so that the gap is no longer above
    // 1000, the test stops here and not at a puzzling order below.
    ASSERT_GT(score(thirty, search) - score(six, search), 1000);
    results = SmartSearch::searchGroup({group(7, "甲", six), group(8, thirty)}, search);
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{8, 7}));

    EXPECT_TRUE(SmartSearch::searchGroup({group(1, "张三")}, "").empty());
}

TEST_F(SmartSearchTest, MemberSearchRanksByFieldAloneAndAsksCardsOnlyForGroups) {
    // Only person 2 has a card, and only in this group.
    services->groupCards[{kBigSearch, 2}] = "张三";
    const std::vector<std::shared_ptr<ZuBMPerson>> members = {
        person(1, {{}, {}, "张小三", {}}),  // nickname, weaker score
        person(2, {{}, {}, {}, "zs"}),      // card name in the group, else user name
        person(3, {{}, {}, "张三", {}}),    // nickname, stronger score: still after 1
        person(4, {"张三", {}, {}, {}}),    // remark
        person(5, {{}, "张三", {}, {}}),    // staff name
    };
    // Person 2 is found by the card, which ranks after the remark of 4 and before the staff name
    // of 5. The nicknames of 1 and 3 keep list order although 3 scores higher, since the score
    // plays no part in this ranking.
    EXPECT_EQ(uidsOf(SmartSearch::searchMemberList(members, "zs", kBigSearch)),
              (std::vector<int64_t>{4, 2, 5, 1, 3}));
    EXPECT_GT(services->cardAsks, 0);

    // Reset so that the count covers only the next search. With group id 0 no card is asked for,
    // so person 2 falls back to the user name "zs" and moves from second place to last.
    services->cardAsks = 0;
    EXPECT_EQ(uidsOf(SmartSearch::searchMemberList(members, "zs", 0)),
              (std::vector<int64_t>{4, 5, 1, 3, 2}));
    EXPECT_EQ(services->cardAsks, 0);

    EXPECT_FALSE(SmartSearch::searchMemberList(members, "", kBigSearch));
    EXPECT_FALSE(SmartSearch::searchMemberList({}, "zs", kBigSearch));

    // The plain member search: remark, nickname, user name, in list order.
    EXPECT_EQ(uidsOf(SmartSearch::searchGroupMemberList(members, "zs")),
              (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_FALSE(SmartSearch::searchGroupMemberList(members, ""));
    EXPECT_FALSE(SmartSearch::searchGroupMemberList({}, "zs"));
}

TEST_F(SmartSearchTest, TopicsAndPublicAccounts) {
    auto topic = [](int64_t uid, std::string name) {
        auto t = std::make_shared<ZuBMTopic>();
        t->setUid(uid);
        t->setTopicName(std::move(name));
        return t;
    };
    EXPECT_EQ(ZuBMTopic().type(), ZuBMCharacterType::Topic);
    auto results = SmartSearch::searchTopic(
        {topic(1, "张小三"), topic(2, "周末"), topic(kBigSearch, "张三")}, "zs");
    // The input order is reversed: 张三 scores higher than 张小三, where a character lies between the
    // two matches. 周末 does not match at all.
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{kBigSearch, 1}));
    EXPECT_EQ(propertiesOf(results), (std::vector<std::string>{"topicName", "topicName"}));
    EXPECT_TRUE(SmartSearch::searchTopic({topic(1, "张三")}, "").empty());

    auto account = [](int64_t uid, std::string name, bool existing) {
        auto a = std::make_shared<ZuBMPublicAccount>();
        a->setUid(uid);
        a->setName(std::move(name));
        a->setIsExisting(existing);
        return a;
    };
    EXPECT_EQ(ZuBMPublicAccount().type(), ZuBMCharacterType::PublicAccount);
    EXPECT_TRUE(ZuBMPublicAccount().isExisting());
    // The first account would match "xw" by its name, but it is not marked as existing and is left
    // out. The flag is true by default, so the helper sets it explicitly. The third matches
    // through plain letters.
    results = SmartSearch::searchPublicAccount(
        {account(1, "新闻", false), account(2, "新闻速递", true), account(3, "xinwen", true)},
        "xw");
    EXPECT_EQ(uidsOf(results), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(propertiesOf(results), (std::vector<std::string>{"name", "name"}));
    EXPECT_TRUE(SmartSearch::searchPublicAccount({}, "xw").empty());
    EXPECT_TRUE(SmartSearch::searchPublicAccount({account(2, "新闻", true)}, "").empty());
}

TEST(PublicAccountTest, AnHttpAvatarIsAnnouncedByThePublicAccountManager) {
    auto services = std::make_shared<GroupServices>();
    auto account = std::make_shared<ZuBMPublicAccount>(services);
    account->setUid(kBigSearch);
    account->setPic_url("http://127.0.0.1/a.png");
    // The return value is ignored because only the download and its announcement are of interest.
    // The empty block on the next line lets the work waiting on the account's queue finish before
    // the fake's logs are read.
    account->portraitImage();
    account->queue()->sync([] {});
    EXPECT_EQ(services->httpDownloads, std::vector<std::string>{"http://127.0.0.1/a.png"});
    EXPECT_EQ(services->publicAccountPortraitUpdates, std::vector<int64_t>{kBigSearch});
    // The update has to go to the public account log alone; persons and accounts announce through
    // separate calls.
    EXPECT_TRUE(services->personPortraitUpdates.empty());
}

TEST(SmartSearchInsertionTest, DescendingWeightsAndTiesInArrivalOrder) {
    std::vector<std::shared_ptr<int>> results;
    SmartSearch::Weights weights;
    // Each stored number is the position at which the object arrived, so the final order shows
    // where equal weights ended up. The three 5s arrive as 0, 2 and 6 and stay in that sequence: a
    // new entry goes after those of the same weight. The 9 moves to the front and -2 goes to the
    // end.
    const int32_t arriving[] = {5, 3, 5, 1, 3, 9, 5, -2};
    for (int i = 0; i < 8; ++i)
        SmartSearch::binaryAddSearchResult(std::make_shared<int>(i), arriving[i], &results,
                                           &weights);
    std::vector<int> order;
    for (const auto& r : results)
        order.push_back(*r);
    EXPECT_EQ(order, (std::vector<int>{5, 0, 2, 6, 1, 4, 3, 7}));
    // Weights and results are parallel lists: the weight at an index belongs to the object at the
    // same index, so both must be given to every insertion together.
    EXPECT_EQ(weights, (SmartSearch::Weights{9, 5, 5, 5, 3, 3, 1, -2}));

    // Nothing happens without an object or either array.
    SmartSearch::binaryAddSearchResult(std::shared_ptr<int>(), 4, &results, &weights);
    SmartSearch::binaryAddSearchResult(std::make_shared<int>(9), 4, &results, nullptr);
    SmartSearch::binaryAddSearchResult<int>(std::make_shared<int>(9), 4, nullptr, &weights);
    SmartSearch::Results hits;
    SmartSearch::appendMatchRes({}, &hits, &weights, nullptr, 4);
    SmartSearch::appendMatchRes({}, nullptr, &weights, std::make_shared<ZuBMPerson>(), 4);
    // Both sizes are checked because several calls passed a valid list next to a missing partner.
    // Adding to just one of them would shift all later pairs.
    EXPECT_EQ(results.size(), 8u);
    EXPECT_EQ(weights.size(), 8u);
    EXPECT_TRUE(hits.empty());
}

TEST(SmartSearchMatchTest, ContainsOrTransliterationPrefix) {
    struct Case {
        const char* search;
        const char* text;
        bool found;
    };
    // Containment counts anywhere in the text, but the transliteration must begin with the search.
    // That is why "SAN" is found in "zhangsan" while "san" is not found in 张三. Removing marks
    // turns ǚ into u, so "lvxing" fails here, although the pinyin matcher spells the reading of 吕
    // as "Lv" and accepts "lv".
    const Case cases[] = {
        {"SAN", "zhangsan", true},    // contained, ignoring case
        {"三", "张三", true},         // contained
        {"zhangs", "张三", true},     // transliteration "zhangsan" begins with it
        {"ZHANGSAN", "张 三", true},  // spaces dropped, case ignored
        {"san", "张三", false},       // only a prefix of the transliteration counts
        {"zs", "张三", false},        // initials are the matcher's business
        {"emile", "Émile", true},     // diacritics removed
        {"lvxing", "lǚxíng", false},  // tone marks removed: ǚ becomes u
        {"luxing", "lǚxíng", true},
        {"ÉMI", "émile", true},  // case folding beyond ASCII
        {"", "张三", false},     // an empty search text is found nowhere
        {"x", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmartSearch::match(c.search, c.text), c.found) << c.search << " in " << c.text;
}

}  // namespace
}  // namespace quenda
