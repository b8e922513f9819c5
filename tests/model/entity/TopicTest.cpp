// The topic character's record updates, copy and display-name rule, its member wrapper, and the
// editable topic and member operations that go to the contact model through the facade.
#include <any>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMEditableTopic.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/entity/ZuBMTopicMember.h"

namespace quenda {
namespace {

// The brace form makes the literal 64 bits wide before the shift. The value is 1099511627783, and
// a field that kept only the low 32 bits would hold 7, so comparing ids and stamps with this
// constant catches narrowing on the way.
constexpr int64_t kBigTopic = (int64_t{1} << 40) + 7;  // beyond 32 bits

// The contact model's side of the facade: records each topic operation and answers `answer`.
class TopicOperations : public IEntityServices {
  public:
    // One text for each operation, in the order of arrival. Member lists appear by their length
    // only, so "add 2 to 7" says nothing about which two ids were passed.
    std::vector<std::string> calls;
    // The last rename request as it arrived, empty until the first one. A later rename overwrites
    // it, while `calls` keeps them all.
    std::optional<ZuBMTopicInfo> renamed;
    // Null stands for success. It is read when the operation replies, so a test sets it before the
    // call, and it stays in force for later calls until it is set again.
    ErrorPtr answer;
    // Operations held unanswered (as a contact model does while the server has not answered).
    bool hold = false;
    // Owning the callbacks matters here: clearing this list destroys them uncalled, which is how a
    // test plays a contact model that gives up on an operation.
    std::vector<DoneCallback> held;

    // The call is recorded before the reply, because without `hold` the callback runs inside this
    // very call and may already look at the records.
    void modifyTopic(const ZuBMTopicInfo& topic, DoneCallback callback) override {
        calls.push_back("modify " + std::to_string(topic.topicId));
        renamed = topic;
        reply(std::move(callback));
    }
    void addTopicMembers(const std::vector<int64_t>& ids, int64_t topicId,
                         DoneCallback callback) override {
        calls.push_back("add " + std::to_string(ids.size()) + " to " + std::to_string(topicId));
        reply(std::move(callback));
    }
    void deleteTopicMembers(const std::vector<int64_t>& ids, int64_t topicId,
                            DoneCallback callback) override {
        calls.push_back("delete " + std::to_string(ids.size()) + " from " +
                        std::to_string(topicId));
        reply(std::move(callback));
    }
    void quitTopic(int64_t topicId, DoneCallback callback) override {
        calls.push_back("quit " + std::to_string(topicId));
        reply(std::move(callback));
    }

  private:
    // Decides between the two ways of answering. The direct way runs the callback before the
    // operation returns, so tests can check the outcome on the next line without waiting.
    void reply(DoneCallback callback) {
        if (hold)
            held.push_back(std::move(callback));
        else
            callback(answer);
    }
};

class TopicTest : public ::testing::Test {
  protected:
    // Declared before the topic because members are initialised in declaration order and the topic
    // is built from this pointer.
    std::shared_ptr<TopicOperations> contacts = std::make_shared<TopicOperations>();
    std::shared_ptr<ZuBMTopic> topic = std::make_shared<ZuBMTopic>(contacts);

    // The error each callback got, in order ("" for none).
    std::vector<std::string> heard;
    // Each call gives a fresh callback that appends to the same list, so the position in `heard`
    // tells which operation answered. The callback holds a plain pointer to the fixture and must
    // not outlive it.
    ZuBMTopic::Done listen() {
        return [this](ErrorPtr e) { heard.push_back(e ? e->description : ""); };
    }
};

// Distinct numbers in nearly all fields make a swap visible. The two values beyond 32 bits, the
// members' stamp and the owner, differ by one, so one cannot pass for the other.
TEST_F(TopicTest, RecordAndRecordChangesFillTheMappedFields) {
    ZuBMDTOTopic record;
    EXPECT_EQ(record.scheme, 1);  // a new record's scheme, unlike a new topic's 0
    EXPECT_EQ(topic->scheme(), 0);
    record.timestamp = 11;
    record.matesTimestamp = kBigTopic;
    record.lastActiveTime = 33;
    record.orderValue = 44;
    record.ownerUID = kBigTopic + 1;
    record.topicName = "plans";
    record.head = "h.png";
    record.is_auto_name = true;
    record.total = 9;
    topic->updateWithDTOTopic(&record);
    EXPECT_EQ(topic->timeStamp(), 11);
    EXPECT_EQ(topic->matesTimestamp(), kBigTopic);
    EXPECT_EQ(topic->lastActiveTime(), 33);
    EXPECT_EQ(topic->orderValue(), 44);
    EXPECT_EQ(topic->owner(), kBigTopic + 1);
    EXPECT_EQ(topic->topicName(), "plans");
    EXPECT_EQ(topic->displayName(), "plans");
    EXPECT_EQ(topic->headPic(), "h.png");
    EXPECT_EQ(topic->scheme(), 1);
    EXPECT_TRUE(topic->isAutoName());
    EXPECT_EQ(topic->total(), 9);

    // A record without texts keeps the name and head; no record changes nothing.
    ZuBMDTOTopic bare;
    topic->updateWithDTOTopic(&bare);
    EXPECT_EQ(topic->topicName(), "plans");
    EXPECT_EQ(topic->headPic(), "h.png");
    // Numbers have no "absent" state in a record, so the bare record's 0 replaces the owner set
    // above, while the missing texts leave the name and head alone.
    EXPECT_EQ(topic->owner(), 0);
    topic->updateWithDTOTopic(nullptr);
    // Both earlier records carried scheme 1, and the null record must not reset it to the 0 a new
    // topic starts with.
    EXPECT_EQ(topic->scheme(), 1);

    // Changes: mapped keys reach their model keys, others are ignored.
    topic->updateWithDTOTopicChanges({{"lastActiveTime", int64_t{kBigTopic}},
                                      {"topicName", std::string("renamed")},
                                      {"ownerUID", int64_t{77}},
                                      {"scheme", int32_t{3}},
                                      {"team", int64_t{5}},
                                      {"tid", int64_t{99}}});
    EXPECT_EQ(topic->lastActiveTime(), kBigTopic);
    EXPECT_EQ(topic->topicName(), "renamed");
    EXPECT_EQ(topic->displayName(), "renamed");
    EXPECT_EQ(topic->owner(), 77);
    EXPECT_EQ(topic->scheme(), 3);
    // The changes did carry "tid" 99 and "team" 5, yet the topic keeps its initial zeros: a change
    // set does not alter which topic this is, nor its team.
    EXPECT_EQ(topic->uid(), 0);
    EXPECT_EQ(topic->teamId(), 0);
}

TEST_F(TopicTest, ChangedRecordKeysMapToModelKeys) {
    // Pairs of record keys and the model keys expected back, in the order of the input. "team"
    // drops out and "tid" becomes "uid". The two time stamps yield nothing, although a whole
    // record does fill them in the topic.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"tid", "head", "team"}, {"uid", "headPic"}},
        {{"ownerUID", "is_auto_name", "total"}, {"owner", "isAutoName", "total"}},
        {{"matesTimestamp", "timestamp"}, {}},
        {{}, {}},
    };
    for (const auto& [keys, expected] : cases)
        EXPECT_EQ(ZuBMTopic::getTopicChangedProperties(keys), expected);
}

TEST_F(TopicTest, ValueOfAnotherObjectIsNothingWithoutTheObjectOrTheProperty) {
    ZuBMTopic other;
    other.setOwner(42);
    // The cast needs the exact stored type and throws on any other, so it checks that the property
    // comes back as a 64-bit number as well as its value.
    EXPECT_EQ(std::any_cast<int64_t>(ZuBMTopic::valueForKey("owner", &other)), 42);
    EXPECT_FALSE(ZuBMTopic::valueForKey("noSuchProperty", &other).has_value());
    EXPECT_FALSE(ZuBMTopic::valueForKey("owner", nullptr).has_value());
}

TEST_F(TopicTest, DisplayNameFollowsOnlyNonEmptyNamesAndSurvivesACopy) {
    topic->setTopicName("a");
    EXPECT_EQ(topic->displayName(), "a");
    topic->setTopicName("");
    EXPECT_EQ(topic->topicName(), "");
    // The empty name is stored as the topic's name but does not reach the display name, which
    // stays at the last name with text in it.
    EXPECT_EQ(topic->displayName(), "a");
    topic->setTopicName(std::nullopt);
    EXPECT_EQ(topic->displayName(), "a");

    // The copy takes every field; its display name is the source's even for an empty name.
    topic->setUid(kBigTopic);
    topic->setTimeStamp(5);
    topic->setMatesTimestamp(6);
    topic->setOwner(7);
    topic->setScheme(-1);
    topic->setFriendlyLevel(8);
    topic->setIsAutoName(true);
    topic->setLastActiveTime(9);
    topic->setTotal(10);
    topic->setHeadPic("h");
    topic->setOrderValue(11);
    topic->setIsExisting(false);
    auto copy = std::make_shared<ZuBMTopic>();
    // Gives the copy a display name of its own, "old". The source now has no topic name but the
    // display name "a", so finding "a" afterwards shows that the display name is copied by itself
    // and not derived again from the name.
    copy->setTopicName("old");
    copy->fieldCopyFrom(*topic);
    EXPECT_EQ(copy->uid(), kBigTopic);
    EXPECT_EQ(copy->type(), ZuBMCharacterType::Topic);
    EXPECT_EQ(copy->timeStamp(), 5);
    EXPECT_EQ(copy->matesTimestamp(), 6);
    EXPECT_EQ(copy->owner(), 7);
    EXPECT_EQ(copy->topicName(), std::nullopt);
    EXPECT_EQ(copy->displayName(), "a");
    EXPECT_EQ(copy->scheme(), -1);
    EXPECT_EQ(copy->friendlyLevel(), 8);
    EXPECT_TRUE(copy->isAutoName());
    EXPECT_EQ(copy->lastActiveTime(), 9);
    EXPECT_EQ(copy->total(), 10);
    EXPECT_EQ(copy->headPic(), "h");
    EXPECT_EQ(copy->orderValue(), 11);
    EXPECT_FALSE(copy->isExisting());
    // Copying a topic onto itself must return the same object and leave its fields as they are.
    EXPECT_EQ(&copy->fieldCopyFrom(*copy), copy.get());
    EXPECT_EQ(copy->uid(), kBigTopic);
}

TEST_F(TopicTest, MemberRoleAndOrderComeFromRecordsAndChanges) {
    ZuBMTopicMember member;
    ZuBMDTOTopicMember record;
    record.memberRole = 1;
    record.orderValue = kBigTopic;
    member.updateWithDTOTopicMember(&record);
    EXPECT_EQ(member.role, 1);
    EXPECT_EQ(member.orderValue, kBigTopic);
    EXPECT_EQ(ZuBMTopic::getMemberRole(member), 1);
    member.updateWithDTOTopicMember(nullptr);
    EXPECT_EQ(member.role, 1);

    // The owner flag alone sets the role, as a bool or as the number 1. A "memberRole" key among
    // the changes is ignored, though a full record's memberRole is used, and an empty change set
    // keeps the role.
    const std::vector<std::tuple<Dictionary, int32_t, int32_t>> cases = {
        // changes, role before, role after
        {{{"isOwner", false}}, 1, 0},
        {{{"isOwner", true}}, 0, 1},
        {{{"isOwner", int64_t{1}}}, 0, 1},
        {{{"memberRole", int64_t{1}}}, 0, 0},
        {{}, 1, 1},
    };
    for (const auto& [changes, before, after] : cases) {
        // All rows share one member, so the role is set anew to keep a row from depending on the
        // one before it.
        member.role = before;
        member.updateMemberWithDTOMemberChanges(changes);
        EXPECT_EQ(member.role, after);
        EXPECT_EQ(ZuBMTopic::getMemberRole(member), after);
    }
}

TEST_F(TopicTest, RenameGoesToTheContactModelOnlyWithAChange) {
    topic->setUid(kBigTopic);
    topic->setTopicName("plans");
    auto same = topic->editableTopic();
    same->setTopicName("plans");
    // Saving an unchanged name still answers the caller, without an error, so a caller waiting for
    // the callback is not left hanging.
    same->saveWithResult(listen());
    EXPECT_EQ(heard, std::vector<std::string>{""});
    EXPECT_TRUE(contacts->calls.empty());

    auto edit = topic->editableTopic();
    edit->setTopicName("new plans");
    contacts->answer = makeError("contacts", 5, "refused");
    edit->saveWithResult(listen());
    EXPECT_EQ(contacts->calls, std::vector<std::string>{"modify " + std::to_string(kBigTopic)});
    ASSERT_TRUE(contacts->renamed);
    EXPECT_EQ(contacts->renamed->topicId, kBigTopic);
    EXPECT_EQ(contacts->renamed->topicName, "new plans");
    EXPECT_EQ(heard.back(), "refused");  // the contact model's answer, unchanged
    edit->save();                        // sends nothing
    EXPECT_EQ(contacts->calls.size(), 1u);
    EXPECT_EQ(topic->topicName(), "plans");  // the topic waits for the server's notice

    // A cleared name is sent as no name.
    auto cleared = topic->editableTopic();
    cleared->setTopicName(std::nullopt);
    // The refusal set for the previous rename would otherwise still be the answer here.
    contacts->answer = nullptr;
    cleared->saveWithResult(listen());
    EXPECT_EQ(contacts->renamed->topicName, std::nullopt);
    EXPECT_EQ(heard.back(), "");
}

TEST_F(TopicTest, MemberOperationsGoToTheContactModelAndFailWithoutOne) {
    topic->setUid(kBigTopic);
    topic->addMembers({1, 2}, listen());
    topic->deleteMembers({3}, listen());
    topic->quitMassWithResult(listen());
    const std::string id = std::to_string(kBigTopic);
    EXPECT_EQ(contacts->calls,
              (std::vector<std::string>{"add 2 to " + id, "delete 1 from " + id, "quit " + id}));
    EXPECT_EQ(heard, (std::vector<std::string>{"", "", ""}));

    bool answered = false;
    // The callback writes to a local by reference, which works because the answer comes before the
    // call returns. Neither a list nor an error is the expected answer, and `answered` stays false
    // if no callback comes at all.
    topic->adminListWithPageNum(0, 20, [&](std::optional<std::vector<int64_t>> list, ErrorPtr e) {
        answered = !list && !e;
    });
    EXPECT_TRUE(answered);

    // No facade (or one without a contact model): every operation fails, the rename too.
    heard.clear();
    auto alone = std::make_shared<ZuBMTopic>();
    alone->addMembers({1}, listen());
    alone->quitMassWithResult(listen());
    // This topic is a temporary that the test does not keep, so the editable topic has to answer
    // its save without the caller holding on to the topic.
    auto edit = std::make_shared<ZuBMTopic>(std::make_shared<IEntityServices>())->editableTopic();
    edit->setTopicName("x");
    edit->saveWithResult(listen());
    EXPECT_EQ(heard, (std::vector<std::string>(3, "no contact model")));
    // A caller that wants no answer gives no callback.
    auto plain = std::make_shared<IEntityServices>();
    auto bare = std::make_shared<ZuBMTopic>(plain);
    // These calls have no expectation after them: the check is that a missing callback is
    // tolerated on the failing paths as well.
    bare->addMembers({1}, nullptr);
    bare->deleteMembers({1}, nullptr);
    bare->quitMassWithResult(nullptr);
    alone->quitMassWithResult(nullptr);
    bare->editableTopic()->saveWithResult(nullptr);
}

// An operation whose answer can no longer come (the contact model let it go, as at sign-out)
// still answers its caller, once, with the "lost" error.
TEST_F(TopicTest, AnOperationTheContactModelLetsGoAnswersLost) {
    topic->setUid(kBigTopic);
    // Each operation is wrapped in a function so that it starts inside the loop, after `hold` is
    // set. Run earlier, it would be answered at once.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"add", [&] { topic->addMembers({1}, listen()); }},
        {"delete", [&] { topic->deleteMembers({1}, listen()); }},
        {"quit", [&] { topic->quitMassWithResult(listen()); }},
        {"rename",
         [&] {
             auto edit = topic->editableTopic();
             edit->setTopicName("other");
             edit->saveWithResult(listen());
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        heard.clear();
        contacts->hold = true;
        operation();
        ASSERT_EQ(contacts->held.size(), 1u);
        EXPECT_TRUE(heard.empty());  // nothing before the contact model lets it go
        // Destroys the one pending callback without calling it. The caller must then hear "lost",
        // and since the list is compared as a whole, a second answer would fail the test too.
        contacts->held.clear();
        EXPECT_EQ(heard, std::vector<std::string>{"lost"});
    }
}

}  // namespace
}  // namespace quenda
