// The record of one chat-page line: merging the parts of a split message, the fields read
// through it, and its one-line description.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/pagekit/MessageUIObj.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/StringTable.h"
#include "runtime/log/LogHelper.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/runtime/LogCapture.h"

namespace quenda::app {
namespace {

// Checks how a MessageUIObj record is built, merged and described, using hand-made messages
// instead of a running client. The fixture gives every test fresh services and two characters, and
// part() turns a sub id and a text into a received message from the second character to the first.
// The merge tests feed such parts to a record and read the result back through texts(). The
// description test passes a ListTexts to dataDesc(), which returns preset texts and counts the
// calls, so it also shows which source was asked.
class MessageUIObjTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_ = std::make_shared<test::MessageServicesForTest>();
        me_ = services_->person(services_->self, "demo");
        other_ = services_->person(2000, "demo2");
    }

    // Gives the parts of one split message the same base id by default, so parts that differ only
    // in subId merge under ByBaseMsgId. The send time is fixed as well, which lets the time cases
    // compare against a known value.
    ZuBMMessagePtr part(int64_t subId, std::string text, uint64_t base = 7000,
                        uint64_t msgid2 = 0) {
        auto message = std::make_shared<ZuBMMessage>(services_);
        message->setS_basemsgid(base);
        message->setS_msgid2(msgid2);
        message->setSubId(subId);
        message->setSendTime(Date{1700000000});
        message->setChatType(ZUBMChatType::Person);
        message->setAddresser(other_);
        message->setAddressee(me_);
        message->setOpposite(other_);
        message->setStatus(ZuBMMessageStatus::Received);
        message->setMessageType(0);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = std::move(text);
        // Each part carries exactly one text content, so the number and order of the texts in a
        // record show which parts it holds and how they are sorted.
        message->setContents({content});
        return message;
    }

    // Casts without checking the type, so it may only be used on records whose contents are all
    // ZuBMMessageContentText. A record holding a system content must not be passed here.
    static std::vector<std::string> texts(const MessageUIObj& record) {
        std::vector<std::string> out;
        for (const auto& content : record.contents())
            out.push_back(static_cast<const ZuBMMessageContentText&>(*content).text);
        return out;
    }

    std::shared_ptr<test::MessageServicesForTest> services_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> other_;
};

// The chat-list texts as the chat manager and cloud-file manager would give them.
class ListTexts : public IMessageUIObjTexts {
  public:
    // An unset optional stands for "no text available", which dataDesc() must tell apart from an
    // empty string.
    std::optional<std::string> sys;
    std::optional<std::string> common;
    std::map<uint64_t, std::string> uploads;
    // The counters are never reset, so a test compares them with an earlier reading or relies on
    // the total since the object was made.
    int sysCalls = 0;
    int commonCalls = 0;
    std::optional<std::string> sysMessageToChatList(const ZuBMMessagePtr&) override {
        ++sysCalls;
        return sys;
    }
    std::optional<std::string> commonMessageToChatList(const ZuBMMessagePtr&) override {
        ++commonCalls;
        return common;
    }
    // Only ids entered in uploads have a description; another id gives nullopt, as for an upload
    // request that is not registered.
    std::optional<std::string> uploadDescription(uint64_t id) override {
        auto it = uploads.find(id);
        if (it == uploads.end())
            return std::nullopt;
        return it->second;
    }
};


TEST_F(MessageUIObjTest, RecordsOfTheThreeKindsCarryTheirIdsAndData) {
    // The base id is 42 * 1048576 = 44040192. The second id 99 is set on the message only to show
    // that the record does not take it over as its own.
    auto message = part(0, "hi", 42 << 20, 99);
    auto core = MessageUIObj::withMessage(message);
    EXPECT_EQ(core->type(), MessageUIObj::CoreMessage);
    EXPECT_EQ(core->message(), message);
    EXPECT_EQ(core->s_basemsgid(), uint64_t(42) << 20);
    EXPECT_EQ(core->s_msgid2(), 0);  // the record's own second id stays 0
    EXPECT_EQ(core->sendTime(), message->sendTime());
    ASSERT_EQ(core->messageList().size(), 1u);
    EXPECT_EQ(core->chatType(), ZUBMChatType::Person);
    EXPECT_EQ(core->addresser(), other_);
    EXPECT_EQ(core->addressee(), me_);
    EXPECT_EQ(core->opposite(), other_);
    EXPECT_EQ(core->status(), ZuBMMessageStatus::Received);
    EXPECT_EQ(core->information(), nullptr);

    // An upload record has no message behind it, so its ids and time come from the arguments, and
    // the fields read through a message fall back to null, None or 0.
    auto upload = MessageUIObj::withFileToUpload(nullptr, 555, Date{12});
    EXPECT_EQ(upload->type(), MessageUIObj::FileToUpload);
    // The second id tells an upload from the other two kinds, which have 0 here.
    EXPECT_EQ(upload->s_msgid2(), -1);
    EXPECT_EQ(upload->s_basemsgid(), 555u);
    EXPECT_EQ(upload->sendTime(), Date{12});
    EXPECT_TRUE(upload->contents().empty());
    EXPECT_EQ(upload->addresser(), nullptr);
    EXPECT_EQ(upload->chatType(), ZUBMChatType::None);
    EXPECT_EQ(upload->status(), 0);

    // A one-time line has no message either, but unlike the other kinds it has an information
    // object with the text and the level.
    auto info = MessageUIObj::withInfo("disk full", 2, 777, Date{13});
    EXPECT_EQ(info->type(), MessageUIObj::Information);
    ASSERT_NE(info->information(), nullptr);
    EXPECT_EQ(info->information()->info, "disk full");
    EXPECT_EQ(info->information()->msgLevel, 2);
    EXPECT_EQ(info->s_basemsgid(), 777u);
    EXPECT_EQ(info->s_msgid2(), 0);
    EXPECT_TRUE(info->messageList().empty());
}

TEST_F(MessageUIObjTest, PartsArrivingOutOfOrderAreHeldBySubId) {
    // Starting with sub id 2 means both later parts must be placed in front of the one already
    // held; appending them in order of arrival would give c, a, b.
    auto record = MessageUIObj::withMessage(part(2, "c"));
    EXPECT_TRUE(record->mergeSubMessage(part(0, "a"), MessageUIObj::ByBaseMsgId));
    EXPECT_TRUE(record->mergeSubMessage(part(1, "b"), MessageUIObj::ByBaseMsgId));
    EXPECT_EQ(texts(*record), (std::vector<std::string>{"a", "b", "c"}));
    // The record keeps its first message's ids and data.
    EXPECT_EQ(record->message()->subId(), 2);
    EXPECT_EQ(record->s_basemsgid(), 7000u);
}

TEST_F(MessageUIObjTest, ADuplicatePartIsRefusedAndLogged) {
    // The capture has to exist before the merge that logs, otherwise the line would be missed.
    quenda::test::LogCapture log;
    auto record = MessageUIObj::withMessage(part(0, "a"));
    ASSERT_TRUE(record->mergeSubMessage(part(1, "b"), MessageUIObj::ByBaseMsgId));
    // The refused part has a different text, so the check on the texts shows that the first
    // arrival stays and is not overwritten.
    EXPECT_FALSE(record->mergeSubMessage(part(1, "b again"), MessageUIObj::ByBaseMsgId));
    EXPECT_EQ(texts(*record), (std::vector<std::string>{"a", "b"}));
    // The logged numbers are the base id 7000 and the sub id 1 of the refused part, and the line
    // is written once.
    EXPECT_EQ(log.linesContaining("Duplicated sub message found: 7000 - 1").size(), 1u);
}

TEST_F(MessageUIObjTest, MergeModesMatchTheirOwnField) {
    struct Case {
        const char* name;
        int32_t mode;
        uint64_t base;
        uint64_t msgid2;
        std::optional<Date> time;
        bool merged;
    };
    // The record: base 7000, second id 50, time 1700000000.
    const Case cases[] = {
        {"base id equal", MessageUIObj::ByBaseMsgId, 7000, 0, Date{1}, true},
        {"base id differs", MessageUIObj::ByBaseMsgId, 7001, 50, Date{1700000000}, false},
        {"second id equal", MessageUIObj::ByMsgId2, 9999, 50, Date{1}, true},
        {"second id differs", MessageUIObj::ByMsgId2, 7000, 51, Date{1700000000}, false},
        {"time equal", MessageUIObj::BySendTime, 1, 1, Date{1700000000}, true},
        {"time differs", MessageUIObj::BySendTime, 7000, 50, Date{1700000000.5}, false},
        {"time missing", MessageUIObj::BySendTime, 7000, 50, std::nullopt, false},
        {"unknown mode", 3, 7000, 50, Date{1700000000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second id 50 belongs to the message, while the record's own s_msgid2() stays 0. The
        // ByMsgId2 match on 50 therefore has to read the message's id, not the record's.
        auto record = MessageUIObj::withMessage(part(0, "a", 7000, 50));
        // Sub id 1 is free in the record, so a refusal here comes from the mode and its field and
        // not from the duplicate check.
        auto later = part(1, "b", c.base, c.msgid2);
        // Replaces the time set by part(), and is the only way to get a part without a time.
        later->setSendTime(c.time);
        EXPECT_EQ(record->mergeSubMessage(later, c.mode), c.merged);
        EXPECT_EQ(record->messageList().size(), c.merged ? 2u : 1u);
    }
}

TEST_F(MessageUIObjTest, OnlyCoreMessageRecordsTakeParts) {
    // Both records share the base id and the send time of the part offered below, so a refusal
    // can't be explained by differing ids or times; it depends on the kind of record.
    auto upload = MessageUIObj::withFileToUpload(nullptr, 7000, Date{1700000000});
    auto info = MessageUIObj::withInfo("x", 0, 7000, Date{1700000000});
    for (auto* record : {upload.get(), info.get()}) {
        for (int32_t mode : {0, 1, 2})
            EXPECT_FALSE(record->mergeSubMessage(part(1, "b"), mode));
        EXPECT_TRUE(record->contents().empty());
    }
}

TEST_F(MessageUIObjTest, ContentsSkipPartsWithoutContents) {
    auto record = MessageUIObj::withMessage(part(0, "a"));
    auto empty = part(1, "");
    // Contents are removed altogether, which differs from a content whose text is empty.
    empty->setContents({});
    // The part is still accepted and occupies its sub id; it is only left out when the contents
    // are collected.
    ASSERT_TRUE(record->mergeSubMessage(empty, MessageUIObj::ByBaseMsgId));
    ASSERT_TRUE(record->mergeSubMessage(part(2, "c"), MessageUIObj::ByBaseMsgId));
    EXPECT_EQ(texts(*record), (std::vector<std::string>{"a", "c"}));
}

TEST_F(MessageUIObjTest, OneLineDescriptions) {
    ListTexts lists;
    lists.uploads[555] = "report.pdf (uploading)";

    // Recalled: the recall line of the string table, own and other's (named).
    auto& table = ui::StringTable::main();
    // The string table is shared by the process, so the two entries are cleared again once the
    // recall lines are checked.
    table.setString("messageRecall_ByYou", "You recalled a message");
    table.setString("messageRecall_ByOther", "%@ recalled a message");
    auto own = part(0, "mine");
    // The wording depends on the sender: the message counts as the user's own when its addresser
    // is the services' own person. Otherwise %@ is replaced by the sender's name, here "demo2".
    own->setAddresser(me_);
    own->setIsCancel(true);
    EXPECT_EQ(MessageUIObj::withMessage(own)->dataDesc(lists), "You recalled a message");
    auto theirs = part(0, "theirs");
    theirs->setIsCancel(true);
    EXPECT_EQ(MessageUIObj::withMessage(theirs)->dataDesc(lists), "demo2 recalled a message");
    table.clear();
    // A recalled message is described without asking for a chat-list text, so neither counter has
    // moved yet. The later check that sysCalls is 1 builds on this.
    EXPECT_EQ(lists.commonCalls + lists.sysCalls, 0);

    // Chat-list texts: trimmed; a missing one is a single space.
    struct Case {
        const char* name;
        std::optional<std::string> common;
        std::optional<std::string> expected;
    };
    // White space alone trims to an empty string, while a missing text becomes one space, so the
    // two stay distinguishable. Trimming also covers U+3000, which is not ASCII white space.
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"padded", " \n hello \r\n", "hello"},
        {"only white space", " \n\t ", ""},
        {"ideographic space", "\u3000hello\u3000", "hello"},
        {"none", std::nullopt, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lists.common = c.common;
        EXPECT_EQ(MessageUIObj::withMessage(part(0, "x"))->dataDesc(lists), c.expected);
    }

    // A system content goes to the system text; a message without contents has none.
    auto system = part(0, "");
    system->setContents({std::make_shared<ZuBMMessageContentSys>()});
    lists.sys = " joined ";
    // The cases above have already raised commonCalls, so only the difference shows that a system
    // content leaves the common text alone.
    const int commonBefore = lists.commonCalls;
    EXPECT_EQ(MessageUIObj::withMessage(system)->dataDesc(lists), "joined");
    EXPECT_EQ(lists.sysCalls, 1);
    EXPECT_EQ(lists.commonCalls, commonBefore);
    auto bare = part(0, "");
    // lists.common is unset after the last case, so asking for the common text would give a single
    // space. Getting nullopt shows that a message without contents asks for no text.
    bare->setContents({});
    EXPECT_EQ(MessageUIObj::withMessage(bare)->dataDesc(lists), std::nullopt);

    // Uploads: the registered request's text, else empty; one-time lines: their text.
    EXPECT_EQ(MessageUIObj::withFileToUpload(nullptr, 555, Date{1})->dataDesc(lists),
              "report.pdf (uploading)");
    // Id 556 is not in uploads. The result is an empty string, neither nullopt nor the single
    // space used for a missing chat-list text.
    EXPECT_EQ(MessageUIObj::withFileToUpload(nullptr, 556, Date{1})->dataDesc(lists), "");
    EXPECT_EQ(MessageUIObj::withInfo("撤回失败", 2, 1, Date{1})->dataDesc(lists), "撤回失败");
}

}  // namespace
}  // namespace quenda::app
