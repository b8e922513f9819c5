/*
 * Follows messages through their life: filled from contents, a received notice or a notice
 * builder, turned into a database row or a send request, stored, read back and compared. The
 * fixture gives each test its own store and a facade that knows the signed-in user, a peer and a
 * group. Messages take their characters from that facade, so many checks compare pointers. A
 * stored message is found by the id the insert writes into its row together with the chat's other
 * party. Friend and group notices carry their content as JSON where ordinary messages use XML.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/StoreText.h"
#include "model/store/SysMessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/message/ContentFields.h"
#include "tests/model/message/ContentSamples.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

using test::fieldsOf;

// A real encrypted store of the signed-in user, and the facade the messages use.
class MessageTest : public ::testing::Test {
  protected:
    // The store services are installed before the updater and the porch are made, so they are in
    // place for whatever the store does while opening. The facade gets the same user id, so both
    // sides agree on who is signed in.
    void SetUp() override {
        storeServices_ = std::make_shared<test::RecordingStoreServices>();
        storeServices_->userId = kSelf;
        StoreServices::install(storeServices_);
        // Static, so it counts on from test to test in one process: the first store belongs to
        // 7000, the next to 7001, and their rows do not mix.
        static int64_t nextUser = 7000;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        services_ = std::make_shared<test::MessageServicesForTest>();
        services_->self = kSelf;
        me_ = services_->person(kSelf, "Me");
        peer_ = services_->person(2002, "Peer <P>");
        group_ = services_->group(3003, "Team");
    }
    // Runs against the order of SetUp: the porch lets go of the pool before the updater that
    // supplied it is destroyed, and the store services are withdrawn after both.
    void TearDown() override {
        porch_.reset();
        updater_.reset();
        StoreServices::install(nullptr);
    }

    // The message gets the facade but no store, so the tests pass its row to the DAOs themselves.
    ZuBMMessagePtr newMessage() { return std::make_shared<ZuBMMessage>(services_); }

    static constexpr int64_t kSelf = 1000;
    std::shared_ptr<test::RecordingStoreServices> storeServices_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<test::MessageServicesForTest> services_;
    std::shared_ptr<ZuBMBaseCharacter> me_, peer_;
    std::shared_ptr<ZuBMGroup> group_;
};

// What a message is, field by field, for comparing two of them.
std::vector<std::string> describe(const ZuBMMessage& m) {
    // Absent times and characters become -1 instead of being dereferenced. The entry at index 4
    // joins the ids as s_basemsgid/s_msgid/s_msgid2/c_basemsgid/c_msgid;
    // ReceivedNoticesFillTheMessage reads it by that index, so new entries belong after it.
    std::vector<std::string> out = {
        std::to_string(m.messageId()),
        std::to_string(static_cast<int>(m.chatType())),
        std::to_string(m.messageType()),
        std::to_string(m.status()),
        std::to_string(m.s_basemsgid()) + "/" + std::to_string(m.s_msgid()) + "/" +
            std::to_string(m.s_msgid2()) + "/" + std::to_string(m.c_basemsgid()) + "/" +
            std::to_string(m.c_msgid()),
        std::to_string(m.subId()) + "->" + std::to_string(m.nextSubId()),
        std::to_string(m.sendTime() ? m.sendTime()->timeIntervalSince1970 : -1),
        std::to_string(m.addresser() ? m.addresser()->uid() : -1),
        std::to_string(m.addressee() ? m.addressee()->uid() : -1),
        std::to_string(m.opposite() ? m.opposite()->uid() : -1),
        m.isCancel() ? "cancel" : "live",
        std::to_string(m.bodyType()),
    };
    for (const std::string& f : fieldsOf(m.contents())) {
        out.push_back(f);
    }
    return out;
}

// Takes each sample body through getDAOMessage, the DAO's insert and select, and
// updateWithDAOMessage, then compares both messages by describe. The counter n varies ids, times
// and flags, so rows differ in more than their body.
TEST_F(MessageTest, EveryKindGoesToAStoredRowAndBack) {
    int64_t n = 0;
    for (const auto& [name, contents] : test::bodiesOfEveryKind()) {
        SCOPED_TRACE(name);
        ++n;
        auto message = newMessage();
        message->setChatType(ZUBMChatType::Person);
        message->setMessageType(0);
        message->setStatus(ZuBMMessageStatus::Sent);
        // Derived from the send time, so each pass gets another id: the first uses 1700000001000
        // ms shifted left by 20 bits.
        message->setS_basemsgid(provisionalBaseMsgId(Date{1700000000.0 + n}));
        message->setS_msgid(11);
        message->setS_msgid2(12);
        message->setC_basemsgid(13);
        message->setC_msgid(14 + n);
        // Odd passes store 1 and 2, even ones 0 and 0, so zero and non-zero values are both
        // carried through.
        message->setSubId(n % 2);
        message->setNextSubId(n % 2 ? 2 : 0);
        message->setSendTime(Date{1700000000.0 + n});
        message->setAddresser(peer_);
        message->setAddressee(me_);
        message->setOpposite(peer_);
        // Every third message is recalled; the row has to hold that as 1 in reserveInt64.
        message->setIsCancel(n % 3 == 0);
        message->setContents(contents);

        ZuBMDAOMessage row = message->getDAOMessage();
        EXPECT_EQ(*message->normalBody(), MessageBodyXml::write(contents));
        EXPECT_EQ(row.senderName, "Peer <P>");
        EXPECT_EQ(row.reserveInt64, message->isCancel() ? 1 : 0);
        ASSERT_TRUE(test::valueOf(MessageDAO(*porch_).addMessage(row)));
        // addMessage writes the new id into row. The message must take it over, since messageId is
        // part of what describe compares.
        message->setMessageId(row.messageId);

        // The chat's table is named by the peer.
        auto stored = test::valueOf(MessageDAO(*porch_).getMessageById(
            row.messageId, row.from, static_cast<ZUBMChatType>(row.chatType)));
        ASSERT_TRUE(stored.has_value());
        auto back = newMessage();
        // Shows that the completion ran before updateWithDAOMessage returned. Without the flag a
        // dropped completion would pass unnoticed, because the check inside it would not run.
        bool called = false;
        back->updateWithDAOMessage(*stored, Completion<void>([&](ErrorPtr e) {
            EXPECT_EQ(e, nullptr);
            called = true;
        }));
        EXPECT_TRUE(called);
        EXPECT_EQ(describe(*back), describe(*message));
        EXPECT_EQ(back->getBodyText(), *message->normalBody());
    }
}

TEST_F(MessageTest, StoredRowCarriesSearchTextKindAndAttachments) {
    auto message = newMessage();
    auto cloud = std::make_shared<ZuBMMessageContentCloud>();
    cloud->fileID = "f1";
    cloud->name = "plan";
    cloud->type = ".doc";
    message->setContents(
        {test::text("see "), test::picture("p1", "jpg", "x"), cloud, test::mention("Bob", 5)});
    const ZuBMDAOMessage row = message->getDAOMessage();
    // Joined in body order without separators: "see " from the text, nothing from the picture,
    // "plan" and ".doc" from the cloud file, "Bob" from the mention.
    EXPECT_EQ(row.msgText, "see plan.docBob");
    // The picture decides the kind, although a text stands before it and a cloud file and a
    // mention after it.
    EXPECT_EQ(row.contentType, ZuBMContentType::Picture);
    // Both attachments are listed by fileID under one key, in body order. Parsing first keeps
    // spacing out of the comparison.
    EXPECT_EQ(nlohmann::json::parse(*row.reserveText), nlohmann::json({{"md5", {"p1", "f1"}}}));
    EXPECT_EQ(row.deleteFlag, 0);

    auto plain = newMessage();
    plain->setContents({test::text("hi"), test::face("a", "1")});
    const ZuBMDAOMessage plainRow = plain->getDAOMessage();
    // The face adds neither search text nor an attachment, and with no attachments reserveText
    // stays unset instead of holding an empty list.
    EXPECT_EQ(plainRow.contentType, 1);
    EXPECT_FALSE(plainRow.reserveText.has_value());
    EXPECT_EQ(plainRow.msgText, "hi");
}

// A body that fails must not cost the rest of the row: the completion gets the error and the
// contents stay empty, but the characters are still filled in.
TEST_F(MessageTest, AStoredBodyThatDoesNotReadIsReported) {
    ZuBMDAOMessage row;
    row.chatType = 2;
    row.from = 2002;
    row.to = kSelf;
    // The attribute itself is well formed; what breaks the XML is the text element that is not
    // closed before msg ends.
    row.messageBody = "<msg><text c='unclosed'></msg>";
    auto message = newMessage();
    ErrorPtr error;
    message->updateWithDAOMessage(row, Completion<void>([&](ErrorPtr e) { error = e; }));
    EXPECT_NE(error, nullptr);
    EXPECT_TRUE(message->contents().empty());
    EXPECT_EQ(message->addresser(), peer_);
    EXPECT_EQ(message->opposite(), peer_);  // a message to me: the peer is the sender
}

TEST_F(MessageTest, RequestObjectOfAGroupMessage) {
    auto message = newMessage();
    message->setChatType(ZUBMChatType::Group);
    message->setAddresser(me_);
    message->setAddressee(group_);
    // .123 has no exact double, so the conversion must still land on 1700000000123 ms.
    message->setSendTime(Date{1700000000.123});
    message->setC_basemsgid(55);
    message->setC_msgid(56);
    message->setSubId(2);
    message->setNextSubId(3);
    // The text between the mentions holds a control character that XML forbids; the body must
    // carry "xy" without it, and atUids must list 7 and 8 in body order.
    message->setContents({test::mention("A", 7), test::text("x\x02y"), test::mention("B", 8)});

    const MsgRequestFields request = message->getMsgRequestObj();
    EXPECT_EQ(request.chatType, EChatType::Group);
    EXPECT_EQ(request.toUID, 3003);
    EXPECT_EQ(request.time, 1700000000123u);
    EXPECT_EQ(request.baseMsgID, 55u);
    EXPECT_EQ(request.msgID, 56u);
    EXPECT_EQ(request.subID, 2);
    EXPECT_EQ(request.nextSubID, 3);
    EXPECT_EQ(request.atUids, (std::vector<UserId>{UserId(7), UserId(8)}));
    EXPECT_EQ(request.body.find('\x02'), std::string::npos);
    EXPECT_NE(request.body.find("xy"), std::string::npos);
    EXPECT_FALSE(request.verification.has_value());

    const SecurityVerification vcode{"http://v", 5, "60", "abcd"};
    // Made from the same message: the chat type becomes Stranger although the message is in a
    // group, the verification is attached, and the body stays equal.
    const MsgRequestFields temp = message->getTempMsgRequestObj(vcode);
    EXPECT_EQ(temp.chatType, EChatType::Stranger);
    EXPECT_EQ(temp.verification, vcode);
    EXPECT_EQ(temp.body, request.body);
}

TEST_F(MessageTest, ChangeKeysBecomeColumns) {
    const SqlChange change = {{"status", sqlInt(2)},
                              {"s_msgid2", sqlInt(9)},
                              {"isCancel", sqlInt(1)},
                              {"normalBody", sqlText("<msg/>")},
                              {"addresser", sqlInt(3)}};
    const SqlChange columns = ZuBMMessage::getDAOChangeWithChange(change);
    // addresser gives no column, so five keys become four entries, kept in the order of the keys.
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0].first, "STATUS");
    EXPECT_EQ(columns[1].first, "S_MSGID2");
    // The recall flag lands in the same column that getDAOMessage fills through reserveInt64.
    EXPECT_EQ(columns[2].first, "RESERVEINT64");
    EXPECT_EQ(columns[3].first, "MESSAGE_BODY");
    // The change applies to a stored row.
    auto message = newMessage();
    message->setChatType(ZUBMChatType::Person);
    // Sent by the signed-in user, so the chat's other party is the addressee and the row is found
    // by row.to, where the received messages of the first test use row.from.
    message->setAddresser(me_);
    message->setAddressee(peer_);
    message->setSendTime(Date{1700000001});
    message->setContents({test::text("a")});
    ZuBMDAOMessage row = message->getDAOMessage();
    const auto chatType = static_cast<ZUBMChatType>(row.chatType);
    ASSERT_TRUE(test::valueOf(MessageDAO(*porch_).addMessage(row)));
    ASSERT_TRUE(MessageDAO(*porch_).updateMessageById(row.messageId, row.to, chatType, columns));
    auto stored = test::valueOf(MessageDAO(*porch_).getMessageById(row.messageId, row.to, chatType));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 2);
    EXPECT_EQ(stored->s_msgid2, 9u);
    EXPECT_EQ(stored->reserveInt64, 1);
    EXPECT_EQ(stored->messageBody, "<msg/>");
}

TEST_F(MessageTest, RecallDescriptions) {
    // Peer 2002 has a card in group 3003. The person chat ignores it and shows "Peer <P>", the
    // group chat shows "Card P", and the stranger without a card falls back to the nickname.
    services_->entityServices->nameCards[{3003, 2002}] = "Card P";
    struct Case {
        ZUBMChatType chatType;
        std::shared_ptr<ZuBMBaseCharacter> sender;
        std::string expected;
    };
    auto stranger = services_->person(4004, "Stranger");
    const std::vector<Case> cases = {
        {ZUBMChatType::Person, me_, "你撤回了一条消息"},
        {ZUBMChatType::Person, peer_, "Peer <P>撤回了一条消息"},
        {ZUBMChatType::Group, peer_, "Card P撤回了一条消息"},
        {ZUBMChatType::Group, stranger, "Stranger撤回了一条消息"},
    };
    for (const auto& c : cases) {
        auto message = newMessage();
        message->setChatType(c.chatType);
        message->setAddresser(c.sender);
        // In a group chat the group is both addressee and opposite, which gives the message the
        // group half of the card's key.
        message->setAddressee(c.chatType == ZUBMChatType::Group ? group_ : me_);
        message->setOpposite(c.chatType == ZUBMChatType::Group ? group_ : c.sender);
        EXPECT_EQ(message->recallDesc(), c.expected);
    }
}

TEST_F(MessageTest, SystemMessageGoesToItsStoredRowAndBack) {
    auto message = std::make_shared<ZuBMSysMessage>(services_);
    // One call fills the chat, the characters and the content. The addresser is the registered
    // object and not a copy, so the 1 of the notice appears on peer_ itself as auto_validate.
    message->updateWithAddNotify({2002, 1, "let me in & \"please\""});
    EXPECT_EQ(message->chatType(), ZUBMChatType::FriendNotifyBox);
    EXPECT_EQ(message->addresser(), peer_);
    EXPECT_EQ(peer_->auto_validate(), 1);
    EXPECT_EQ(message->addressee(), me_);
    EXPECT_EQ(message->opposite()->uid(), kFriendNotifyBoxUid);
    EXPECT_EQ(message->opposite()->type(), ZuBMCharacterType::FriendNotifyBox);
    EXPECT_EQ(message->contentSys()->sysType, 100);
    // ack starts at 0; an answer makes it 1 or 2, as FriendAnswers checks.
    EXPECT_EQ(message->contentSys()->ack, 0);
    EXPECT_EQ(message->contentSys()->param()["needIdList"], nlohmann::json::array({2002}));
    EXPECT_EQ(message->bodyType(), ZuBMBodyType::System);
    EXPECT_TRUE(message->isSysMessage());
    message->setS_basemsgid(777);
    message->setStatus(1);

    ZuBMDAOSysMessage row = message->getDAOSysMessage();
    // The body is the JSON of the content, so the content, the row and getBodyText must agree on
    // one text.
    EXPECT_EQ(row.messageBody, message->contentSys()->toJSON());
    EXPECT_EQ(row.messageBody, message->getBodyText());
    ASSERT_TRUE(SysMessageDAO(*porch_).addSysMessage(row));
    auto stored = test::valueOf(SysMessageDAO(*porch_).getSysMessageById(row.messageId));
    ASSERT_TRUE(stored);

    auto back = std::make_shared<ZuBMSysMessage>(services_);
    // Starts as a real error, so the null checked below can come only from a completion that ran
    // and reported success.
    ErrorPtr error = makeError("x", 1);
    back->updateWithDAOSysMessage(*stored, Completion<void>([&](ErrorPtr e) { error = e; }));
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(back->messageId(), row.messageId);
    EXPECT_EQ(back->s_basemsgid(), 777u);
    EXPECT_EQ(back->status(), 1);
    EXPECT_EQ(back->sendTime(), message->sendTime());
    EXPECT_EQ(back->addresser(), peer_);
    EXPECT_EQ(back->addressee(), me_);
    EXPECT_EQ(back->chatType(), ZUBMChatType::FriendNotifyBox);
    EXPECT_EQ(fieldsOf(back->contents()), fieldsOf(message->contents()));

    // A change of the content is stored as its JSON.
    back->contentSys()->ack = 1;
    // The value given for contentSys only marks it as changed: the 0 is not stored, and the column
    // takes the content's current JSON with ack 1. The unknown key x is dropped, so three keys
    // give two columns.
    const SqlChange change = back->getDAOChangeWithChange(
        {{"contentSys", sqlInt(0)}, {"status", sqlInt(2)}, {"x", sqlInt(1)}});
    ASSERT_EQ(change.size(), 2u);
    EXPECT_EQ(change[0].first, "MESSAGE_BODY");
    EXPECT_EQ(std::get<std::string>(change[0].second), back->contentSys()->toJSON());
    EXPECT_EQ(change[1].first, "STATUS");
    EXPECT_TRUE(back->getDAOChangeWithChange({}).empty());

    // A record without a body.
    stored->messageBody.reset();
    // Without a body no content is made, so contentSys() gives null and callers must test it
    // before use.
    auto empty = std::make_shared<ZuBMSysMessage>(services_);
    empty->updateWithDAOSysMessage(*stored, Completion<void>([](ErrorPtr) {}));
    EXPECT_EQ(empty->contentSys(), nullptr);
}

TEST_F(MessageTest, FriendAnswers) {
    // Agreeing gives ack 1 and box status 1; refusing gives ack 2 and box status 0, with the
    // reason as comment.
    for (bool agree : {true, false}) {
        auto message = std::make_shared<ZuBMSysMessage>(services_);
        message->updateWithAddAckNotify({2002, agree, agree ? "" : "no thanks"});
        EXPECT_EQ(message->contentSys()->sysType, 101);
        EXPECT_EQ(message->contentSys()->ack, agree ? 1 : 2);
        EXPECT_EQ(message->contentSys()->comment, agree ? "" : "no thanks");
        EXPECT_EQ(message->boxStatus(), agree ? 1 : 0);
        EXPECT_EQ(message->addresser(), peer_);
        EXPECT_EQ(message->chatType(), ZUBMChatType::FriendNotifyBox);
    }
}

TEST_F(MessageTest, GroupNoticeBuilders) {
    const nlohmann::json param = {{"name", "New name"}, {"requestNote", "hi all"}};
    // This overload takes no answer, so ack is 0, and without a time it uses the server's. It also
    // changes the group itself: the name in param becomes the name of the shared group_, and the
    // content's groupName shows the new one.
    auto renamed =
        ZuBMSysMessage::sysMessageWithGroupNotify(services_, group_, 240, param, std::nullopt);
    EXPECT_EQ(group_->groupName(), "New name");
    EXPECT_EQ(renamed->chatType(), ZUBMChatType::Group);
    EXPECT_EQ(renamed->status(), 5);
    EXPECT_EQ(renamed->sendTime(), services_->now);
    EXPECT_EQ(renamed->s_basemsgid(), provisionalBaseMsgId(services_->now));
    // 1700000000.25 s is 1700000000250 ms; the shift leaves the low 20 bits zero, and the ull
    // suffix keeps it in unsigned 64-bit arithmetic.
    EXPECT_EQ(renamed->s_basemsgid(), 1700000000250ull << 20);
    EXPECT_EQ(renamed->addressee(), group_);
    EXPECT_EQ(renamed->opposite()->type(), ZuBMCharacterType::System);
    const auto& content = *renamed->contentSys();
    EXPECT_EQ(content.ack, 0);
    EXPECT_EQ(content.comment, "hi all");
    EXPECT_EQ(content.param()["version"], 1);
    EXPECT_EQ(content.param()["groupId"], 3003);
    EXPECT_EQ(content.param()["groupName"], "New name");

    const Date when{1600000000};
    // The answer false becomes ack 2, the given time wins over the server's, and a null param
    // leaves the comment empty.
    auto refused = ZuBMSysMessage::sysMessageWithGroupNotify(services_, group_, 210, false,
                                                             nlohmann::json(), when);
    EXPECT_EQ(refused->contentSys()->ack, 2);
    EXPECT_EQ(refused->sendTime(), when);
    EXPECT_TRUE(refused->contentSys()->comment.empty());

    // The builder of the same name in ZuBMMessage addresses the group's own chat: the opposite is
    // the group and not the system, the note is not taken over as comment, and param gains groupId
    // but no groupName.
    auto tip = ZuBMMessage::sysMessageWithGroupNotify(services_, group_, 240, true, param, when);
    EXPECT_EQ(tip->messageType(), 1);
    EXPECT_EQ(tip->opposite(), group_);
    EXPECT_EQ(tip->addressee(), group_);
    ASSERT_EQ(tip->contents().size(), 1u);
    const auto& sys = static_cast<const ZuBMMessageContentSys&>(*tip->contents()[0]);
    EXPECT_EQ(sys.ack, 1);
    EXPECT_TRUE(sys.comment.empty());
    EXPECT_EQ(sys.param()["groupId"], 3003);
    EXPECT_FALSE(sys.param().contains("groupName"));

    // The tip's body is the JSON of its system content, and reads back.
    auto again = newMessage();
    // Nothing else is set on the new message, so the JSON has to be read as a system content from
    // the text alone.
    ASSERT_TRUE(again->setBodyText(tip->getBodyText()).ok());
    EXPECT_EQ(fieldsOf(again->contents()), fieldsOf(tip->contents()));
}

TEST_F(MessageTest, TopicNotice) {
    auto topic = std::make_shared<ZuBMBaseCharacter>();
    topic->setUid(9009);
    topic->setType(ZuBMCharacterType::Topic);
    const nlohmann::json param = {{"topicName", "T"}};
    // The base id comes from the caller, 42 here, where the group notice derives it from the time.
    // param is taken over without added ids.
    auto message = ZuBMMessage::topicNoticeMessage(services_, topic, 42, 306, param);
    EXPECT_EQ(message->chatType(), ZUBMChatType::Topic);
    EXPECT_EQ(message->messageType(), 1);
    EXPECT_EQ(message->status(), 6);
    EXPECT_EQ(message->sendTime(), services_->now);
    EXPECT_EQ(message->s_basemsgid(), 42u);
    EXPECT_EQ(message->opposite(), topic);
    EXPECT_EQ(message->addressee(), topic);
    EXPECT_EQ(message->addresser()->type(), ZuBMCharacterType::System);
    const auto& sys = static_cast<const ZuBMMessageContentSys&>(*message->contents().at(0));
    EXPECT_EQ(sys.sysType, 306);
    EXPECT_EQ(sys.param(), param);
}

// Each topic notice gives its own system type and a param of the notice's values; absent texts
// are written as empty texts, and the message is in the topic's chat.
TEST_F(MessageTest, TopicNoticeBuilders) {
    auto topic = std::make_shared<ZuBMBaseCharacter>();
    topic->setUid(9009);
    topic->setType(ZuBMCharacterType::Topic);
    // The builders get just the topic's id and look the character up, so it must be registered
    // before the table below, whose entries call them while it is filled.
    services_->characters[9009] = topic;

    // One member has both texts, with quotes and markup, the other has neither. The expected JSON
    // holds "" and not null for the second.
    const TopicNoticeMember ann{2002, "ann@x", "Ann \"A\" <&>", 1, 0, 0};
    const TopicNoticeMember bare{2003, std::nullopt, std::nullopt, 4, 77, 2};
    const nlohmann::json members = nlohmann::json::parse(R"([
        {"uid": 2002, "lid": "ann@x", "name": "Ann \"A\" <&>", "srcType": 1, "srcId": 0, "abi": 0},
        {"uid": 2003, "lid": "", "name": "", "srcType": 4, "srcId": 77, "abi": 2}])");
    // One notice serves both the add and the delete builder: param is the same, and the system
    // type, 304 or 305, tells them apart.
    TopicMembersNotice change;
    change.topicID = 9009;
    change.s_basemsgid = 46;
    change.manager = 1000;
    change.manager_lid = "me@x";
    change.manager_name = "Me";
    change.topicName = "讨论组";
    change.members = {ann, bare};
    const nlohmann::json changeParam = {{"manager", 1000},
                                        {"manager_lid", "me@x"},
                                        {"manager_name", "Me"},
                                        {"topicName", "讨论组"},
                                        {"members", members}};
    struct Case {
        const char* name;
        ZuBMMessagePtr message;
        int32_t sysType;
        uint64_t s_basemsgid;
        nlohmann::json param;
    };
    // Disband and limit both give 306, so the type alone does not tell them apart: the one has
    // topicName in param, the other max and collectCount.
    const std::vector<Case> cases = {
        {"create",
         ZuBMMessage::createWithTopicCreateNotify(services_,
                                                  {9009, 42, 2002, "ann@x", "Ann", {ann, bare}}),
         300,
         42,
         {{"owner_uid", 2002},
          {"owner_lid", "ann@x"},
          {"owner_name", "Ann"},
          {"members", members}}},
        {"create without texts or members",
         ZuBMMessage::createWithTopicCreateNotify(services_, {9009, 42, 2002, {}, {}, {}}),
         300,
         42,
         {{"owner_uid", 2002},
          {"owner_lid", ""},
          {"owner_name", ""},
          {"members", nlohmann::json::array()}}},
        {"set info",
         ZuBMMessage::setWithTopicInfoNotify(services_,
                                             {9009, 43, 2002, "ann@x", "Ann", "New", true}),
         301,
         43,
         {{"uid", 2002},
          {"lid", "ann@x"},
          {"set_name", "Ann"},
          {"name", "New"},
          {"is_auto_name", true}}},
        {"quit",
         ZuBMMessage::updateWithTopicQuitNotify(services_, {9009, 44, 2002, "ann@x", {}, "T"}),
         303,
         44,
         {{"uid", 2002}, {"lid", "ann@x"}, {"nickname", ""}, {"topicName", "T"}}},
        {"add members", ZuBMMessage::updateWithTopicAddMemberNotify(services_, change), 304, 46,
         changeParam},
        {"delete members", ZuBMMessage::updateWithTopicDeleteMemberNotify(services_, change), 305,
         46, changeParam},
        {"disband",
         ZuBMMessage::updateWithTopicDisbandNotify(services_, {9009, 47, std::nullopt}),
         306,
         47,
         {{"topicName", ""}}},
        {"limit",
         ZuBMMessage::updateWithTopicLimitNotify(services_, {9009, 48, 200, 3}),
         306,
         48,
         {{"max", 200}, {"collectCount", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZuBMMessage& m = *c.message;
        EXPECT_EQ(m.chatType(), ZUBMChatType::Topic);
        EXPECT_EQ(m.messageType(), 1);
        EXPECT_EQ(m.status(), ZuBMMessageStatus::TopicNotice);
        EXPECT_EQ(m.sendTime(), services_->now);
        EXPECT_EQ(m.s_basemsgid(), c.s_basemsgid);
        EXPECT_EQ(m.opposite(), topic);
        EXPECT_EQ(m.addressee(), topic);
        EXPECT_EQ(m.addresser()->type(), ZuBMCharacterType::System);
        ASSERT_EQ(m.contents().size(), 1u);
        const auto& sys = static_cast<const ZuBMMessageContentSys&>(*m.contents()[0]);
        EXPECT_EQ(sys.sysType, c.sysType);
        EXPECT_EQ(sys.ack, 0);
        EXPECT_TRUE(sys.comment.empty());
        EXPECT_EQ(sys.param(), c.param);
        // The stored body reads back to the same param.
        auto again = newMessage();
        ASSERT_TRUE(again->setBodyText(m.getBodyText()).ok());
        EXPECT_EQ(static_cast<const ZuBMMessageContentSys&>(*again->contents().at(0)).param(),
                  c.param);
    }

    // A topic the managers do not know yet: a bare topic character of that id.
    auto unknown = ZuBMMessage::updateWithTopicDisbandNotify(services_, {9010, 49, "Gone"});
    // 9010 is not registered, so the lookup finds nothing and the builder makes the character
    // itself; opposite and addressee must then be one and the same object.
    ASSERT_NE(unknown->opposite(), nullptr);
    EXPECT_EQ(unknown->opposite()->uid(), 9010);
    EXPECT_EQ(unknown->opposite()->type(), ZuBMCharacterType::Topic);
    EXPECT_EQ(unknown->addressee(), unknown->opposite());
}

TEST_F(MessageTest, ReceivedNoticesFillTheMessage) {
    const std::string body =
        MessageBodyXml::write({test::mention("Me", kSelf), test::text(" look <here> & \"there\"")});
    struct Case {
        EChatType type;
        int64_t from, to;
        ZUBMChatType chatType;
        int64_t opposite;
    };
    // In a person chat the opposite is whichever side is not the signed-in user, so the first two
    // rows agree on 2002. In a group chat it is the group, whoever sent the message.
    const std::vector<Case> cases = {
        {EChatType::Person, 2002, kSelf, ZUBMChatType::Person, 2002},  // received
        {EChatType::Person, kSelf, 2002, ZUBMChatType::Person, 2002},  // sent from another client
        {EChatType::Group, 2002, 3003, ZUBMChatType::Group, 3003},
    };
    for (const auto& c : cases) {
        MsgNotifyFields notice;
        notice.type = c.type;
        notice.from = c.from;
        notice.to = c.to;
        // The notice counts milliseconds and the message seconds, so this must become the double
        // nearest to 1700000000.123. The small numbers below all differ, so two swapped ids would
        // show.
        notice.time = 1700000000123;
        notice.subid = 1;
        notice.nextsubid = 2;
        notice.basemsgid = 3;
        notice.msgid = 4;
        notice.s_basemsgid = 5;
        notice.s_msgid = 6;
        notice.s_msgid2 = 7;
        notice.mid = 8;
        notice.unreceived = 9;
        notice.body = body;
        auto message = newMessage();
        ASSERT_TRUE(message->updateWithMsgNotify(notice).ok());
        EXPECT_EQ(message->chatType(), c.chatType);
        EXPECT_EQ(message->opposite()->uid(), c.opposite);
        EXPECT_EQ(message->addresser()->uid(), c.from);
        EXPECT_EQ(message->sendTime()->timeIntervalSince1970, 1700000000.123);
        EXPECT_EQ(describe(*message)[4], "5/6/7/3/4");
        EXPECT_EQ(message->subId(), 1);
        EXPECT_EQ(message->nextSubId(), 2);
        EXPECT_EQ(message->mid(), 8);
        EXPECT_EQ(message->unReceived(), 9);
        EXPECT_EQ(message->bodyType(), ZuBMBodyType::GroupAt);
        // The signed-in user's mention, and the text with its markup, come back exactly.
        EXPECT_EQ(static_cast<const ZuBMMessageContentGroupAt&>(*message->contents()[0]).type, 1);
        EXPECT_EQ(message->getBodyText(), body);
        EXPECT_EQ(*message->normalBody(), body);
    }
}

// Only the application's own bodies are system contents. A JSON body of a message received in
// any chat but the system chat is one text of its sender's, stored as the body of that text; a
// stored row's JSON body is a system content only in the rows the notice builders write (a
// notify box, the system chat, a tip with the notice's status and the system as sender).
TEST_F(MessageTest, OnlyTheApplicationsOwnBodiesAreSystemContents) {
    // Complete JSON of a system content, so in the cases below the chat, the sender and the status
    // decide how it is read, not its shape.
    const std::string json =
        R"({"sysType":226,"ack":0,"comment":"","text":"","msgLevel":1,)"
        R"("param":{"groupId":3003,"memberIdList":[1000]}})";
    struct Received {
        EChatType type;
        int64_t from, to;
        bool system;
    };
    for (const Received& c : std::vector<Received>{
             {EChatType::Person, 2002, kSelf, false},
             {EChatType::Stranger, 2002, kSelf, false},
             {EChatType::Group, 2002, 3003, false},
             {EChatType::Topic, 2002, 9009, false},
             {EChatType::PublicAccount, 2002, kSelf, false},
             {EChatType::System, 0, kSelf, true},
         }) {
        SCOPED_TRACE(static_cast<int>(c.type));
        MsgNotifyFields notice;
        notice.type = c.type;
        notice.from = c.from;
        notice.to = c.to;
        // The leading blank must neither hide the JSON in the system chat nor be lost from the
        // text in the others.
        notice.body = " " + json;
        auto message = newMessage();
        ASSERT_TRUE(message->updateWithMsgNotify(notice).ok());
        ASSERT_EQ(message->contents().size(), 1u);
        if (c.system) {
            EXPECT_EQ(message->bodyType(), ZuBMBodyType::System);
            continue;
        }
        ASSERT_EQ(message->contents()[0]->contentType(), ZuBMContentType::Text);
        EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*message->contents()[0]).text,
                  " " + json);
        // The row holds the text wrapped in XML, so its body does not begin as JSON when it is
        // read again.
        EXPECT_EQ(message->getDAOMessage().messageBody, MessageBodyXml::write(message->contents()));
    }

    struct Stored {
        const char* what;
        ZUBMChatType chat;
        int64_t from;
        int32_t status;
        bool system;
    };
    // In groups and topics sender and status must both fit: sender 2002 with a tip's status stays
    // a text, and so does sender 0 with Sent or with the other chat's notice status. The boxes and
    // the system chat go by the chat: the friend box row has sender 2002 and is still a system
    // content.
    for (const Stored& c : std::vector<Stored>{
             {"a person's line", ZUBMChatType::Person, 2002, ZuBMMessageStatus::Sent, false},
             {"a member's line", ZUBMChatType::Group, 2002, ZuBMMessageStatus::Sent, false},
             {"a member's line with a tip's status", ZUBMChatType::Group, 2002,
              ZuBMMessageStatus::GroupNotice, false},
             {"a group line without sender", ZUBMChatType::Group, 0, ZuBMMessageStatus::Sent, false},
             {"a group's tip", ZUBMChatType::Group, 0, ZuBMMessageStatus::GroupNotice, true},
             {"a topic member's line", ZUBMChatType::Topic, 2002, ZuBMMessageStatus::TopicNotice,
              false},
             {"a topic's tip", ZUBMChatType::Topic, 0, ZuBMMessageStatus::TopicNotice, true},
             {"a group tip's status in a topic", ZUBMChatType::Topic, 0,
              ZuBMMessageStatus::GroupNotice, false},
             {"the friend box", ZUBMChatType::FriendNotifyBox, 2002, ZuBMMessageStatus::Waiting,
              true},
             {"the group box", ZUBMChatType::GroupNotifyBox, 0, ZuBMMessageStatus::GroupNotice,
              true},
             {"the system chat", ZUBMChatType::System, 0, ZuBMMessageStatus::Sent, true},
             {"a service account", ZUBMChatType::PublicAccount, 2002, ZuBMMessageStatus::Sent,
              false},
         }) {
        SCOPED_TRACE(c.what);
        ZuBMDAOMessage row;
        row.chatType = static_cast<int32_t>(c.chat);
        row.from = c.from;
        row.to = kSelf;
        row.status = c.status;
        row.messageBody = json;
        auto message = newMessage();
        // JSON that is not accepted as a system content is no error: it becomes a text, and the
        // completion gets null either way.
        message->updateWithDAOMessage(row, Completion<void>([](ErrorPtr e) { EXPECT_EQ(e, nullptr); }));
        ASSERT_EQ(message->contents().size(), 1u);
        EXPECT_EQ(message->bodyType() == ZuBMBodyType::System, c.system);
        if (!c.system) {
            EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*message->contents()[0]).text, json);
        }
    }
}

TEST_F(MessageTest, ChatTypeTables) {
    // Two separate tables: a character type leads to the ZUBMChatType kept on messages, and a
    // character object to the EChatType used in requests.
    EXPECT_EQ(ZuBMMessage::getChatTypeByChatCharacterType(ZuBMCharacterType::Group),
              ZUBMChatType::Group);
    EXPECT_EQ(ZuBMMessage::getEChatTypeByByCharacter(*group_), EChatType::Group);
    EXPECT_EQ(ZuBMMessage::getEChatTypeByByCharacter(*peer_), EChatType::Person);
}

}  // namespace
}  // namespace quenda
