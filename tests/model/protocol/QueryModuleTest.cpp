// The query module's history, conversation-list and operation-list requests.
#include <gtest/gtest.h>

#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "runtime/crypto/DataIMNET.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Builds a packet from text: the header lines, a content-length only when there is a body, a blank
// line, then the body. Each line of head must end in CRLF, and head must not hold the blank line
// itself. The body "<ops" adds "content-length:4".
ZUIMSPacket replyOf(const std::string& head, const std::string& body) {
    ZUIMSPacket packet;
    std::string text = head;
    if (!body.empty()) {
        text += "content-length:" + std::to_string(body.size()) + "\r\n";
    }
    packet.parseFromBuffer(text + "\r\n" + body);
    return packet;
}

std::string base64(const std::string& text) {
    return DataIMNET::base64Encoded(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Feeds handmade replies straight to the result parsers; no client or peer takes part.
TEST(QueryReplies, BatchHistoryCalendarAndServiceAccountLists) {
    // Used twice: in base64 inside the history body, and as a packed record further down.
    const std::string message = "msg 1.0 N 1\r\nmethod:msg_notify\r\ns_msgid2:77\r\n\r\n";
    // Three messages of which one counts: the second has no body and the third decodes to text
    // that is no packet. Both are left out without spoiling the contact.
    const std::string body =
        "<set><contact chat_type=\"2\" chat_id=\"30003\" next_s_msgid2=\"5\">"
        "<m body=\"" +
        base64(message) + "\"/><m/><m body=\"" + base64("junk") + "\"/></contact></set>";
    auto batch =
        ZUIMSQueryModule::batchDiffResult(replyOf("query 1.1 A 1\r\ncode:200\r\nbind:1\r\n", body));
    // This flag comes from the reply's bind header, not from the XML.
    EXPECT_TRUE(batch->bind);
    ASSERT_EQ(batch->contactMsgArray.size(), 1u);
    EXPECT_EQ(batch->contactMsgArray[0].next_s_msgid2, 5);
    ASSERT_EQ(batch->contactMsgArray[0].MsgsArray.size(), 1u);
    EXPECT_EQ(batch->contactMsgArray[0].MsgsArray[0]->sMsgid2, ServerMessageId(77));
    // Code 200 without a body is a parse error here.
    batch = ZUIMSQueryModule::batchDiffResult(replyOf("query 1.1 A 1\r\ncode:200\r\n", ""));
    ASSERT_TRUE(batch->error);
    EXPECT_EQ(batch->error->description, "queryBatchGetDiffMsgsWithParam parse xml failed.");
    // With code 500 the result carries no error of its own, so a null error in it does not by
    // itself mean success.
    EXPECT_FALSE(
        ZUIMSQueryModule::batchDiffResult(replyOf("query 1.1 A 1\r\ncode:500\r\n", ""))->error);

    auto calendar = ZUIMSQueryModule::calendarResult(replyOf(
        "query 1.1 A 1\r\ncode:200\r\n",
        R"(<c result="1" chat_id="4"><d time="100" msg_cnt="3"/><d time="200" msg_cnt="1"/></c>)"));
    // The days keep the order of the document, so the second is the one with time 200.
    ASSERT_EQ(calendar->daysArray.size(), 2u);
    EXPECT_EQ(calendar->daysArray[1].time, 200u);
    EXPECT_EQ(calendar->chat_id, 4);

    // Four pieces, of which two give entries: the user packet is skipped, and the unpacked bytes
    // at the end neither add an entry nor lose those before them. The 3 given with the message
    // comes back as its offlineTime.
    const std::string records = peer::packedRecord("event 1.0 N 1\r\nmethod:event_notify\r\n\r\n") +
                                peer::packedRecord(message, 3) +
                                peer::packedRecord("user 1.0 N 2\r\nmethod:x\r\n\r\n") + "tail";
    const auto entries = ZuIMSGetPublicOfflineMsgResult::extractPublicOfflineMsgFromPacket(
        std::vector<uint8_t>(records.begin(), records.end()));
    ASSERT_EQ(entries.size(), 2u);
    // An entry carries either an event or a message, and the order of the records is kept.
    ASSERT_TRUE(entries[0].event);
    EXPECT_EQ(entries[0].event->function(), "event_notify");
    ASSERT_TRUE(entries[1].message);
    EXPECT_EQ(entries[1].message->offlineTime, 3u);
}

TEST(QueryReplies, RecentContactsAndOperationList) {
    // The first contact has at_me="1", which reads as 0, while "true" in the second reads as 1.
    // The second also lacks a username, which stays unset rather than becoming empty text.
    auto contacts = ZUIMSQueryModule::latestContactsResult(replyOf(
        "query 2.1 A 1\r\ncode:200\r\n",
        R"(<l><c type="2" chat_id="9" at_me="1" is_top="true" username="u"/><c at_me="true"/></l>)"));
    ASSERT_EQ(contacts->data.size(), 2u);
    EXPECT_EQ(contacts->data[0].at_me, 0) << "only \"true\" counts";
    EXPECT_TRUE(contacts->data[0].is_top);
    EXPECT_EQ(contacts->data[1].at_me, 1);
    EXPECT_FALSE(contacts->data[1].username);
    // An empty body is an error for this list, unlike for the operation list below.
    const auto none =
        ZUIMSQueryModule::latestContactsResult(replyOf("query 2.1 A 1\r\ncode:200\r\n", ""));
    ASSERT_TRUE(none->error);
    EXPECT_EQ(none->error->description, "queryGetLatestContactsWithCount parse xml failed.");

    // The next start and the timestamp are headers, so they are read even though there is no body.
    auto ops = ZUIMSQueryModule::opListResult(
        replyOf("query 1.0 A 1\r\ncode:200\r\nnext_start:4\r\ntimestamp:99\r\n", ""));
    EXPECT_FALSE(ops->error) << "an empty list is no error";
    EXPECT_EQ(ops->nextStart, 4);
    EXPECT_EQ(ops->timestamp, 99);
    // A body that is there but cut off does fail, so only a missing one counts as an empty list.
    ops = ZUIMSQueryModule::opListResult(replyOf("query 1.0 A 1\r\ncode:200\r\n", "<ops"));
    ASSERT_TRUE(ops->error);
    EXPECT_EQ(ops->error->description, "queryGetOpList parse xml failed.");
}

using QueryModuleTest = ClientTest;

// Sends four queries one after another over a single sign-in and waits for each answer before the
// next. The peer's answers are set before the client connects.
TEST_F(QueryModuleTest, ConversationListRequestsAgainstThePeer) {
    peer::scriptProtocol(peer_, [](auto& s) {
        s.historyPackets = {"msg 1.0 N 1\r\nmethod:msg_notify\r\ntype:2\r\ns_msgid2:501\r\n\r\n",
                            "msg 1.0 N 2\r\nmethod:msg_notify\r\ntype:2\r\ns_msgid2:502\r\n\r\n"};
        s.opListBody =
            R"(<op_set><op chat_type="1" chat_id="20002" s_msgid2="77" s_basemsgid="3" op_time="5"/></op_set>)";
        // Sent as text and expected back below as the number 200.
        s.opListNextStart = "200";
    });
    signInOk();
    auto contacts = std::make_shared<Collected<std::shared_ptr<ZuIMSLatestContactsResponse>>>();
    client_->qureyModule().queryGetLatestContactsWithCount(
        150, Completion<std::shared_ptr<ZuIMSLatestContactsResponse>>(
                 [contacts](std::shared_ptr<ZuIMSLatestContactsResponse> r, ErrorPtr) {
                     contacts->add(r);
                 }));
    ASSERT_TRUE(contacts->waitFor(1));
    // The wait above proves only that the completion ran; this proves that it brought a result,
    // which the next lines dereference.
    ASSERT_TRUE(contacts->values()[0]);
    ASSERT_EQ(contacts->values()[0]->data.size(), 1u);
    // The script above sets nothing for contacts, so the single contact with 3 unread messages is
    // the peer's own answer.
    EXPECT_EQ(contacts->values()[0]->data[0].unread_count, 3);
    // Looks at what reached the peer. Exactly one request must be there before the first is read.
    const auto sent = peer::protocolRequests(peer_, "query", "get_latest_contacts");
    ASSERT_EQ(sent.size(), 1u);
    ZUIMSPacket request;
    request.parseFromBuffer(sent[0]);
    // The test passed only the count, so the module adds this list of kinds itself.
    EXPECT_EQ(request.getStringHeader("datas", ""), "f;s;g;t");
    EXPECT_EQ(request.getStringHeader("count", ""), "150");

    auto last = std::make_shared<Collected<std::shared_ptr<ZuIMSGetOfflineMsgResult>>>();
    client_->qureyModule().queryGetLastMessagesWithParam(
        {{EChatType::Group, 30003, 0}},
        Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
            [last](std::shared_ptr<ZuIMSGetOfflineMsgResult> r, ErrorPtr) { last->add(r); }));
    ASSERT_TRUE(last->waitFor(1));
    const auto page = last->values()[0];
    ASSERT_TRUE(page);
    // Type and id match the conversation asked for, which lets the caller tell whose page this is.
    EXPECT_EQ(page->chatType, EChatType::Group);
    EXPECT_EQ(page->gid, 30003);
    std::vector<ZuIMSOfflineMsgInfo> items;
    // The page holds its messages still packed. Unpacking them gives two items, one for each
    // scripted history packet.
    EXPECT_TRUE(ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(page->messageData, items));
    EXPECT_EQ(items.size(), 2u);

    auto ops = std::make_shared<Collected<std::shared_ptr<ZuIMSGetOpListResponse>>>();
    client_->qureyModule().queryGetOpList(
        {1700000000, 1, 200, 0},
        Completion<std::shared_ptr<ZuIMSGetOpListResponse>>(
            [ops](std::shared_ptr<ZuIMSGetOpListResponse> r, ErrorPtr) { ops->add(r); }));
    ASSERT_TRUE(ops->waitFor(1));
    ASSERT_TRUE(ops->values()[0]);
    EXPECT_EQ(ops->values()[0]->nextStart, 200);
    ASSERT_EQ(ops->values()[0]->data.size(), 1u);
    // Comes from the scripted operation's s_msgid2 attribute, so the body was parsed and not just
    // the headers.
    EXPECT_EQ(ops->values()[0]->data[0].s_msgid2, 77);

    auto diff = std::make_shared<Collected<std::shared_ptr<ZuIMSGetOfflineMsgResult>>>();
    // Only these three fields are set; the others keep the request's defaults.
    ZuIMSGetDiffMsgsRequest gap;
    gap.type = EChatType::Group;
    gap.chat_id = 30003;
    gap.page_size = 15;
    client_->qureyModule().queryGetDiffMsgsWithParam(
        gap, Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
                 [diff](std::shared_ptr<ZuIMSGetOfflineMsgResult> r, ErrorPtr) { diff->add(r); }));
    ASSERT_TRUE(diff->waitFor(1));
    ASSERT_TRUE(diff->values()[0]);
    // No 9 appears in the script above, so this value comes from the peer's own answer.
    EXPECT_EQ(diff->values()[0]->lastID, 9);
}

}  // namespace
}  // namespace quenda::test
