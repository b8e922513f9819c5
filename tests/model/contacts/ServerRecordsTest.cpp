/*
 * Builds model objects from reply records filled by hand and reads their fields back by name, then
 * compares the defaults of the two sides. Values come out of valueForKey as std::any, and three
 * small helpers unwrap them, so a field kept under another name or as another type fails the
 * check. The second test constructs both kinds of record empty, to show that a field left out of a
 * reply does not read the same as one in an object made here.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSGroupGetResult.h"
#include "model/entity/ZuIMSGroupListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/entity/ZuIMSTopicBatchGetResponse.h"
#include "model/entity/ZuIMSTopicGetLatestTopicsResponse.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {
namespace {

// The any_cast needs the stored type to be exactly int64_t: a field handed out as a 32-bit integer
// throws std::bad_any_cast and fails the test. A key without a value gives -999, which no check
// here expects.
int64_t number(const ObservableObject& object, const char* key) {
    const std::any value = object.valueForKey(key);
    return value.has_value() ? std::any_cast<int64_t>(value) : -999;
}

// An optional text has to come out as a plain std::string or as an empty any; an any holding
// std::optional<std::string> would make the cast throw.
std::string text(const ObservableObject& object, const char* key) {
    const std::any value = object.valueForKey(key);
    return value.has_value() ? std::any_cast<std::string>(value) : "(none)";
}

// There is no fallback here: an empty any makes the cast throw, so a missing flag fails the test
// instead of passing as false.
bool flag(const ObservableObject& object, const char* key) {
    return std::any_cast<bool>(object.valueForKey(key));
}

// The model objects are made from the very records the replies carry: each field the reply
// filled reads back by name from the model object, and what only the model object has (its
// own time stamp, its own defaults) stays its own.
TEST(ServerRecords, AModelObjectReadsEveryFieldOfItsReplyByName) {
    wire::ZuIMSContactResult contactReply;
    contactReply.imid = 1001;
    contactReply.friendee_relation = 2;
    contactReply.nickname = "nick";
    // 2^40 has its low 32 bits all zero, so a narrowing to 32 bits on the way would read back as
    // 0.
    contactReply.friendly_level = int64_t{1} << 40;
    contactReply.cli_type = 9;
    contactReply.wealth = "rich";
    contactReply.changedProperties = {"nickname", "wealth"};
    // Nonzero on purpose: if the reply's stamp were copied, the check below would see 77 and not
    // 0.
    contactReply.timestamp = 77;  // the reply's own
    const ZuIMSContactResult contact(contactReply);
    EXPECT_EQ(number(contact, "imid"), 1001);
    EXPECT_EQ(number(contact, "friendee_relation"), 2);
    EXPECT_EQ(text(contact, "nickname"), "nick");
    EXPECT_EQ(number(contact, "friendly_level"), int64_t{1} << 40);
    EXPECT_EQ(number(contact, "cli_type"), 9);
    EXPECT_EQ(text(contact, "wealth"), "rich");
    EXPECT_EQ(text(contact, "homepage"), "(none)");
    EXPECT_EQ(std::any_cast<std::vector<std::string>>(contact.valueForKey("changedProperties")),
              (std::vector<std::string>{"nickname", "wealth"}));
    EXPECT_EQ(number(contact, "timestamp"), 0);

    // The braces fill the record by position, so the order of its fields matters. 5 and 6 differ
    // so that swapping the two numbers would show.
    const ZuIMSFriendListResult brief(wire::ZuIMSFriendListResult{5, 6, true, "mon"});
    EXPECT_EQ(number(brief, "imid"), 5);
    EXPECT_EQ(number(brief, "team"), 6);
    EXPECT_TRUE(flag(brief, "validated"));
    EXPECT_EQ(text(brief, "monicker"), "mon");

    // online, total and parent_team_id follow each other as numbers; 1, 3 and 2 are all different,
    // so each check can match only its own field.
    const ZuIMSTeamListResult team(wire::ZuIMSTeamListResult{7, "team", 1, 3, 2});
    EXPECT_EQ(number(team, "tid"), 7);
    EXPECT_EQ(text(team, "name"), "team");
    EXPECT_EQ(number(team, "online"), 1);
    EXPECT_EQ(number(team, "total"), 3);
    EXPECT_EQ(number(team, "parent_team_id"), 2);

    wire::ZuIMSGroupListResult groupReply;
    groupReply.gid = 8;
    groupReply.remark = "remark";
    groupReply.corpID = 4;
    groupReply.timestamp = 99;
    const ZuIMSGroupListResult group(groupReply);
    EXPECT_EQ(number(group, "gid"), 8);
    EXPECT_EQ(text(group, "remark"), "remark");
    EXPECT_EQ(number(group, "corpID"), 4);
    EXPECT_EQ(number(group, "timestamp"), 0);

    wire::ZuIMSGroupGetResult detailReply;
    detailReply.gid = 9;
    detailReply.ban = true;
    detailReply.class2 = 12;
    detailReply.managersUID = std::vector<int64_t>{1, 2};
    const ZuIMSGroupGetResult detail(detailReply);
    EXPECT_EQ(number(detail, "gid"), 9);
    EXPECT_TRUE(flag(detail, "ban"));
    EXPECT_EQ(number(detail, "class2"), 12);
    EXPECT_EQ(std::any_cast<std::vector<int64_t>>(detail.valueForKey("managersUID")),
              (std::vector<int64_t>{1, 2}));

    wire::ZuIMSTopicGetLatestTopicsResponse latestReply;
    latestReply.topicID = 10;
    latestReply.lastActiveTime = 123;
    latestReply.name = "latest";
    const ZuIMSTopicGetLatestTopicsResponse latest(latestReply);
    EXPECT_EQ(number(latest, "topicID"), 10);
    EXPECT_EQ(number(latest, "lastActiveTime"), 123);
    EXPECT_EQ(text(latest, "name"), "latest");
    EXPECT_TRUE(flag(latest, "is_auto_name"));  // the reply's default

    // is_auto_name is given as false, the opposite of the reply's default, so the check below
    // proves that the value was copied.
    const ZuIMSTopicBatchGetResponse batch(
        wire::ZuIMSTopicBatchGetResponse{11, "batch", 12, 456, "head", false});
    EXPECT_EQ(number(batch, "topicID"), 11);
    EXPECT_EQ(text(batch, "topicName"), "batch");
    EXPECT_EQ(number(batch, "ownerUID"), 12);
    // The key is matched as text, so it must keep this exact spelling. Unlike the timestamp fields
    // above, this one does take the reply's value.
    EXPECT_EQ(number(batch, "timestmap"), 456);
    EXPECT_EQ(text(batch, "head"), "head");
    EXPECT_FALSE(flag(batch, "is_auto_name"));
}

// For one field the two sides start differently: an empty friend reply has team -1, while a friend
// entry made here has 0.
TEST(ServerRecords, RecordsMadeHereKeepTheModelDefaultsAndRepliesTheirOwn) {
    struct Case {
        const char* name;
        std::function<int64_t()> made;   // a model object made here
        std::function<int64_t()> reply;  // a record read from a reply that left the field out
        int64_t madeExpected;
        int64_t replyExpected;
    };
    // The flags are widened to int64_t, false to 0 and true to 1, so that they fit the same table
    // as the team number.
    const std::vector<Case> cases = {
        {"friend team", [] { return ZuIMSFriendListResult().team; },
         [] { return wire::ZuIMSFriendListResult().team; }, 0, -1},
        {"latest topic auto name",
         [] { return int64_t{ZuIMSTopicGetLatestTopicsResponse().is_auto_name}; },
         [] { return int64_t{wire::ZuIMSTopicGetLatestTopicsResponse().is_auto_name}; }, 0, 1},
        {"batch topic auto name",
         [] { return int64_t{ZuIMSTopicBatchGetResponse().is_auto_name}; },
         [] { return int64_t{wire::ZuIMSTopicBatchGetResponse().is_auto_name}; }, 0, 1},
    };
    for (const Case& c : cases) {
        // The row's name is added to the failure text, since every row fails on the same two
        // lines.
        EXPECT_EQ(c.made(), c.madeExpected) << c.name;
        EXPECT_EQ(c.reply(), c.replyExpected) << c.name;
    }
}

}  // namespace
}  // namespace quenda
