// Request objects and their packets, the notice tables, the automatic-acknowledgement rule,
// reply parsing, the packed packet list, the packet log and the client's clock, without a
// connection.
#include <gtest/gtest.h>

#include "model/protocol/OfflineRecords.h"
#include "model/protocol/PacketLog.h"
#include "model/protocol/ReplyHandler.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "peer/ProtocolAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Maps one field per case, so a single packet shows which ones are written. uid is answered by the
// base class; bad has x as its type letter, absent leads to a name that gets no value here, and
// empty yields an empty string. None of those three leaves a header.
class FieldObject : public ZUIMSObject {
  public:
    FieldObject() {
        cmd = "test";
        method = "fields";
        fileds = {"uid", "ratio", "bad", "absent", "empty", "name", "count"};
        filedMap = {{"uid", "ll:uid"},       {"ratio", "d:ratio"}, {"bad", "x:name"},
                    {"absent", "s:nothing"}, {"empty", "s:empty"}, {"name", "s:name"},
                    {"count", "i:count"}};
    }
    Value valueForKey(const std::string& key) const override {
        if (key == "ratio")
            return 1.5;
        if (key == "name")
            return std::string("n");
        if (key == "empty")
            return std::string();
        if (key == "count")
            return int64_t{0x100000005};  // written as 32 bits
        return ZUIMSObject::valueForKey(key);
    }
};

TEST(RequestObject, WritesMappedHeadersInOrder) {
    FieldObject object;
    auto packet = object.toPacketWithSeq(3, 10001);
    EXPECT_EQ(packet->getPacketBuffer(),
              "test 1.0 R "
              "3\r\nmethod:fields\r\nuid:10001\r\nratio:1.500000\r\nname:n\r\ncount:5\r\n\r\n");
    object.ack = 1;
    EXPECT_EQ(object.toPacketWithSeq(4, 1)->wsFirstLine, "test 1.0 A 4");
}

TEST(RequestObject, MessageRequestHeadersAndPublicAccountChannel) {
    ZUIMSMsgRequestObject message;
    message.chatType = EChatType::Group;
    message.toUID = UserId(30003);
    message.time = 1700000001000;
    message.body = "<msg/>";
    auto packet = message.toPacketWithSeq(11, 10001);
    // Both uid and from are filled with the user id given to toPacketWithSeq. Numbers left at
    // zero, such as basemsgid, are written as 0, unlike empty strings, which are left out.
    // Content-Length counts the six bytes of the body, and the head ends without the blank line
    // that would precede that body.
    EXPECT_EQ(
        packet->getPacketHeadBuffer(),
        "msg 1.1 R 11\r\nmethod:msg_request\r\ntype:2\r\nuid:10001\r\nfrom:10001\r\nto:30003\r\n"
        "time:1700000001000\r\nbasemsgid:0\r\nmsgid:0\r\nsubid:0\r\nnextsubid:0\r\n"
        "Content-Length:6\r\nContent-Type:text\r\n");
    ZUIMSTMsgRequestObject temporary;
    temporary.verifyCode = "1234";
    temporary.body = "<msg/>";
    const auto head = temporary.toPacketWithSeq(1, 1)->getPacketHeadBuffer();
    EXPECT_NE(head.find("method:tmsg_request"), std::string::npos);
    EXPECT_NE(head.find("v_code:1234\r\nContent-Length"), std::string::npos);
    EXPECT_EQ(head.find("v_url"), std::string::npos) << "empty strings are not written";
}

TEST(RequestObject, AckBodyListsThePositiveTimes) {
    ZUIMSMsgAckObject ack;
    ack.chatType = EChatType::Person;
    ack.toUID = UserId(20002);
    ack.sBasemsgid = 5;
    ack.sMsgid2 = ServerMessageId(6);
    ack.msgTimestamps = {0, 1700000000123, -1};
    auto packet = ack.toPacketWithSeq(2, 10001);
    EXPECT_EQ(packet->wsFirstLine, "msg 1.2 R 2");
    EXPECT_EQ(packet->getTextContent().value_or(""),
              R"(<acks><ack id="1700000000123" s_basemsgid="5" s_msgid2="6"/></acks>)");
    ack.msgTimestamps.clear();
    // With no times left the body is still written, as an empty acks element. Were it missing,
    // value_or would give an empty string and the check would fail.
    EXPECT_EQ(ack.toPacketWithSeq(3, 10001)->getTextContent().value_or(""), "<acks/>");
}

TEST(MessageModule, AutomaticAcknowledgementRule) {
    // Which field decides depends on the chat type. In these rows types 2, 4 and 6 follow flag and
    // ignore waitack, types 1 and 7 follow waitack and ignore flag, and type 100 is not
    // acknowledged even with both set. So type 2 with flag 0 and waitack 1 gives no ack, while
    // type 7 with the same values gives one.
    const struct {
        int32_t type;
        int32_t flag;
        int32_t waitack;
        bool ack;
    } cases[] = {
        {2, 1, -1, true}, {2, 0, 1, false},  {2, 0, -1, false},
        {7, 0, 1, true},  {7, 1, -1, false}, {1, 0, 1, true},
        {4, 3, 0, true},  {6, 1, -1, true},  {100, 1, 1, false},
    };
    for (const auto& c : cases) {
        ZUIMSMsgNotifyObject notice;
        notice.chatType = EChatType(c.type);
        notice.flag = c.flag;
        notice.waitack = c.waitack;
        EXPECT_EQ(ZUIMSMessageModule::needsAck(notice), c.ack)
            << c.type << " " << c.flag << " " << c.waitack;
    }
}

TEST(MessageModule, NoticesOnlyThroughTheTable) {
    auto client = ZUIMSClient::create();
    auto observer = std::make_shared<EventRecorder>();
    client->setObserver(observer);
    auto packet = std::make_shared<ZUIMSPacket>();
    ASSERT_TRUE(packet->parseFromBuffer("msg 1.0 N 1\r\nmethod:msg_read_ack_notify\r\n\r\n"));
    // None of these is a notice name: they look like function names, or like a notice name with a
    // colon added. Each must return false and raise no event, so that a name off the wire reaches
    // nothing outside the table.
    for (const char* method :
         {"dealloc", "msgRequest", "msg_notify:", "messageMsgRequestWithParam"}) {
        EXPECT_FALSE(client->messageModule().handleNotice(method, packet)) << method;
    }
    EXPECT_EQ(observer->events.size(), 0u);
    // A read notice with no body is still raised, with no entries.
    EXPECT_TRUE(client->messageModule().handleNotice("msg_read_ack_notify", packet));
    ASSERT_EQ(observer->events.size(), 1u);
    EXPECT_TRUE(
        std::any_cast<std::vector<ZUIMSMsgReadAckObject>>(observer->events.values()[0]->data())
            .empty());
    // A recall notice that does not parse raises nothing; an ack notice raises nothing.
    EXPECT_TRUE(client->messageModule().handleNotice("msg_cancel_notify", packet));
    // True means that the name is in the table, not that an event followed: the count stays at 1
    // after both calls.
    EXPECT_TRUE(client->messageModule().handleNotice("msg_ack_notify", packet));
    EXPECT_EQ(observer->events.size(), 1u);
    EXPECT_FALSE(client->qureyModule().handleNotice("get_offline_msg", packet));
    EXPECT_FALSE(client->configModule().handleNotice("get_dynamic_config", packet));
}

TEST(ClientRegistry, NamespacesReachTheirModules) {
    auto client = ZUIMSClient::create();
    // event and appcenter share one module. Msg with a capital finds nothing, so the match is
    // exact in case, and an unlisted or empty namespace gives a null pointer that the caller has
    // to check.
    const std::pair<const char*, ZUIMSMoudle*> table[] = {
        {"msg", &client->messageModule()},
        {"query", &client->qureyModule()},
        {"config", &client->configModule()},
        {"user", &client->userModule()},
        {"security", &client->securityModule()},
        {"timestamp", &client->timestampModule()},
        {"IMAGESVR", &client->imageSvrModule()},
        {"VOICESVR", &client->voiceSvrModule()},
        {"event", &client->eventMoudle()},
        {"appcenter", &client->eventMoudle()},
        {"util", nullptr},
        {"log", nullptr},
        {"Msg", nullptr},
        {"", nullptr},
    };
    for (const auto& [cmd, module] : table) {
        EXPECT_EQ(client->moduleForNamespace(cmd), module) << cmd;
    }
}

TEST(MessageModule, NoticeFieldsAndDescription) {
    ZUIMSPacket packet;
    ASSERT_TRUE(packet.parseFromBuffer(
        "msg 1.0 N "
        "1\r\nmethod:msg_notify\r\nCode:200\r\ntype:1\r\nto:2\r\nfrom:3\r\ns_basemsgid:4\r\n"
        "s_msgid2:5\r\ntime:6\r\nunreceived:2\r\nflag:1\r\ncontent-length:7\r\n\r\n<m>x</m"));
    ZUIMSMsgNotifyObject notice;
    notice.updateMsgNotifyFromOffliePacket(packet);
    // The time header counts seconds and the notice keeps milliseconds: 6 becomes 6000.
    EXPECT_EQ(notice.time, 6000);
    EXPECT_EQ(notice.unReceived, 2);
    EXPECT_EQ(notice.flag, 0) << "stored packets carry no flag";
    EXPECT_EQ(notice.waitack, -1);
    EXPECT_EQ(notice.description(),
              "ackcode=200 chatType=1 to=2 from=3 sbasemsgid=4 sMsgid2=5 ctime=6000");
    EXPECT_EQ(notice.description().find("<m>"), std::string::npos);
}

TEST(QueryModule, PackedListSplit) {
    const std::string a = "msg 1.0 N 1\r\nmethod:msg_notify\r\n\r\n";
    const std::string b = "msg 1.0 N 2\r\nmethod:msg_notify\r\n\r\n";
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    struct Case {
        const char* name;
        std::string body;
        bool complete;
        size_t entries;
    };
    // Bytes 12 to 15 of a packed record hold a length, highest byte first. Raising byte 15 by one
    // therefore claims one byte more than is there, and 0x80 in byte 12 sets the sign bit, which
    // makes the length negative.
    std::string longer = peer::packedRecord(a);
    longer[15] = static_cast<char>(longer[15] + 1);  // one byte more than there is
    std::string negative = peer::packedRecord(a);
    negative[12] = static_cast<char>(0x80);
    // complete tells whether the split used up the whole body, not whether each record held a
    // packet. A stray tail or a bad length ends the split with false but keeps the records read
    // before it, while the junk record is skipped, the next one is read and the result is still
    // true. An empty body is a complete list of none.
    const Case cases[] = {
        {"empty", "", true, 0},
        {"two records", peer::packedRecord(a, 9) + peer::packedRecord(b), true, 2},
        {"five stray bytes", peer::packedRecord(a) + peer::packedRecord(b) + "12345", false, 2},
        {"fifteen stray bytes", peer::packedRecord(a) + std::string(15, 'x'), false, 1},
        {"length past the end", peer::packedRecord(a) + longer, false, 1},
        {"negative length", negative, false, 0},
        {"a record that is no packet", peer::packedRecord("junk") + peer::packedRecord(b), true, 1},
    };
    for (const auto& c : cases) {
        std::vector<ZuIMSOfflineMsgInfo> items;
        EXPECT_EQ(ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(bytes(c.body), items),
                  c.complete)
            << c.name;
        EXPECT_EQ(items.size(), c.entries) << c.name;
        auto page = std::make_shared<ZuIMSGetOfflineMsgResult>();
        page->messageData = bytes(c.body);
        size_t visited = 0;
        visitOfflineRecords(page, [&](OfflineRecord&) { ++visited; });
        EXPECT_EQ(visited, c.entries) << c.name;
    }
    std::vector<ZuIMSOfflineMsgInfo> items;
    ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(bytes(peer::packedRecord(a, 9)), items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].offlineTime, 9u);
    EXPECT_EQ(items[0].imPacket->iSeq, 1u);
}

// However the reading of a page is shared with the pool, its records reach the visitor in the
// list's order, each as the split reads it: message packets with their notice, other packets
// without, records that are no packet left out, the list ended by a stray tail. Pages shorter
// than, as long as and just over one read, and a long one.
TEST(QueryModule, OfflineRecordsVisitedInOrder) {
    for (const size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, size_t{1000}}) {
        std::string body;
        for (size_t i = 0; i < n; ++i) {
            const std::string seq = std::to_string(i + 1);
            // With n at 7, i = 3 gives a group packet and i = 5 gives junk; the rest are messages.
            // Where both conditions hold, as at i = 31, junk wins. The short pages therefore mix
            // the kinds too, except the page of one record, which is a message.
            if (i % 13 == 5) {
                body += peer::packedRecord("junk");
            } else if (i % 7 == 3) {
                body += peer::packedRecord("group 1.0 N " + seq + "\r\nmethod:x\r\n\r\n");
            } else {
                // from repeats the sequence number, so a notice paired with the wrong packet would
                // show as a mismatch below.
                body += peer::packedRecord("msg 1.0 N " + seq +
                                           "\r\nmethod:msg_notify\r\nfrom:" + seq + "\r\n\r\n");
            }
        }
        body += "12345";
        auto page = std::make_shared<ZuIMSGetOfflineMsgResult>();
        page->messageData.assign(body.begin(), body.end());
        std::vector<ZuIMSOfflineMsgInfo> split;
        ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(page->messageData, split);
        // Each pair holds a packet's sequence number and the sender in its notice, or -1 where
        // there should be no notice. The list is built from the split, so records the split leaves
        // out, such as junk, are not expected from the visitor either.
        std::vector<std::pair<uint32_t, int64_t>> expected;
        for (const auto& item : split) {
            const bool message = item.imPacket->wsCmd == "msg";
            expected.emplace_back(item.imPacket->iSeq, message ? int64_t{item.imPacket->iSeq} : -1);
        }
        std::vector<std::pair<uint32_t, int64_t>> visited;
        // The visitor appends without a lock, and the vector is read right after the call. This
        // holds only if the visitor runs one call at a time and has finished when
        // visitOfflineRecords returns, however many threads parse the page.
        visitOfflineRecords(page, [&](OfflineRecord& record) {
            visited.emplace_back(record.packet->iSeq,
                                 record.notice ? record.notice->fromUID.value() : -1);
        });
        EXPECT_EQ(visited, expected) << n << " records";
    }
}

TEST(QueryModule, ReplyFillRules) {
    ZUIMSPacket offline;
    ASSERT_TRUE(offline.parseFromBuffer("query 4.0 A 1\r\ncode:500\r\nlast_id:9\r\n\r\n"));
    auto result = ZUIMSQueryModule::offlineResult(offline);
    EXPECT_EQ(result->ackCode, 500);
    EXPECT_EQ(result->lastID, 0) << "only 200 and 210 fill the page";
    ZUIMSPacket diff;
    ASSERT_TRUE(
        diff.parseFromBuffer("query 1.0 A 1\r\ncode:202\r\ntype:1\r\ngid:44\r\nlast_id:9\r\n\r\n"));
    // A diff reply is filled at 202, a code that offlineResult would not accept. Its type 1 gives
    // EChatType::Group, although a message request writes Group as type 2, so the header is not a
    // plain cast to the enum.
    result = ZUIMSQueryModule::diffResult(diff);
    EXPECT_EQ(result->chatType, EChatType::Group);
    EXPECT_EQ(result->gid, 44);
    EXPECT_EQ(result->lastID, 9);
}

TEST(ReplyParsing, ParserErrorOnlyForABodyThatIsThere) {
    // An empty body is an error for verifyResult but not a parse error, so bodyParseError has to
    // tell the two apart. The middle body parses and leaves no error; the last, cut off inside the
    // tag, counts as both.
    const struct {
        std::string body;
        bool parseError;
    } cases[] = {{"", false}, {"<verify v_code=\"1\"/>", false}, {"<verify", true}};
    for (const auto& c : cases) {
        ZUIMSPacket reply;
        ASSERT_TRUE(reply.parseFromBuffer("security 2.0 A 1\r\ncode:200\r\ncontent-length:" +
                                          std::to_string(c.body.size()) + "\r\n\r\n" + c.body));
        const auto result = ZUIMSSecurityModule::verifyResult(reply);
        EXPECT_EQ(static_cast<bool>(bodyParseError(reply, result)), c.parseError) << c.body;
        EXPECT_EQ(static_cast<bool>(result->error), c.body != "<verify v_code=\"1\"/>") << c.body;
    }
}

TEST(ConfigModule, ReplyParsing) {
    ZUIMSPacket none;
    ASSERT_TRUE(none.parseFromBuffer("config 1.0 A 1\r\ncode:200\r\n\r\n"));
    auto response = ZUIMSConfigModule::parseDynamicConfig(none);
    EXPECT_EQ(response->ackCode, 200);
    ASSERT_TRUE(response->error);
    EXPECT_EQ(response->error->description, "configGetDynamicConfig parse xml failed.");
    ZUIMSPacket groupFile;
    const std::string body = "<c><groupfile/><MSG_CANCEL time_limit=\"30\"/></c>";
    ASSERT_TRUE(groupFile.parseFromBuffer("config 1.0 A 1\r\ncode:200\r\ncontent-length:" +
                                          std::to_string(body.size()) + "\r\n\r\n" + body));
    response = ZUIMSConfigModule::parseDynamicConfig(groupFile);
    ASSERT_EQ(response->data.size(), 1u);
    // The two elements end up in one map. groupfile has no attributes, so switch, max_file_size
    // and pic_size are the parser's defaults; only time_limit was in the XML.
    EXPECT_EQ(response->data[0], (std::map<std::string, std::string>{{"switch", "0"},
                                                                     {"max_file_size", "209715200"},
                                                                     {"pic_size", "5242880"},
                                                                     {"time_limit", "30"}}));
    EXPECT_EQ(ZUIMSConfigModule::logLine("open", "a=1", "alice", true, "6.0", "t"),
              "op=open a=1 platform=4 account=alice korvaer=1 ver=6.0 logtime=t");
}

TEST(PacketLog, MessageBodiesOnlyAtLevelZeroAndSecretsMasked) {
    ZUIMSMsgRequestObject message;
    message.body = "<msg><text>secret words</text></msg>";
    const auto packet = message.toPacketWithSeq(1, 10001);
    EXPECT_EQ(PacketLog::sendRecord(*packet, 1).find("secret words"), std::string::npos);
    EXPECT_NE(PacketLog::sendRecord(*packet, 0).find("secret words"), std::string::npos);
    EXPECT_TRUE(
        PacketLog::sendRecord(*packet, 1)
            .starts_with(
                "\n[send packet]-----------------------------------------\nmsg 1.1 R 1\r\n"));
    EXPECT_TRUE(PacketLog::sendRecord(*packet, 1)
                    .ends_with("\n[end]-------------------------------------------------"));

    ZUIMSPacket login;
    // This packet is put together by hand to carry secrets in two headers and three body
    // attributes. It is logged at level 0, the level that lets message bodies into the record, so
    // the masking is tested where body text can appear.
    login.addCmdLine("user", 2, false, 1);
    login.addHeader("method", "bind");
    login.addHeader("krsid", "tok-1");
    login.addHeader("Cookies", "a=b");
    // bind_key has single quotes and blanks around its equals sign, so the masking may not rely on
    // one way of writing an attribute. name is not secret and has to come through unchanged.
    login.addTextContent(R"(<u key="k-2" bind_key = 'bk-3' email="me@x" name="keep"/>)");
    const std::string record = PacketLog::sendRecord(login, 0);
    for (const char* secret : {"tok-1", "a=b", "k-2", "bk-3", "me@x"}) {
        EXPECT_EQ(record.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(record.find("krsid:***"), std::string::npos);
    EXPECT_NE(record.find(R"(name="keep")"), std::string::npos);
    EXPECT_NE(record.find(R"(key="***")"), std::string::npos);
}

TEST(PacketLog, OfflineRepliesAreWrittenOneLinePerMessage) {
    const std::string inner =
        "msg 1.0 N 1\r\nmethod:msg_notify\r\ntype:1\r\ns_msgid2:55\r\n"
        "content-length:6\r\n\r\nsecret";
    const std::string body = peer::packedRecord(inner);
    ZUIMSPacket reply;
    ASSERT_TRUE(
        reply.parseFromBuffer("query 4.0 A 1\r\ncode:200\r\nmethod:get_offline_msg\r\n"
                              "content-type:binary\r\ncontent-length:" +
                              std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string record = PacketLog::recvRecord(reply, 0);
    // The summary comes from the inner packet's headers, with defaults for those it lacks: no Code
    // gives ackcode=-1, and the missing to, from and time give 0.
    EXPECT_NE(record.find("ackcode=-1 chatType=1 to=0 from=0 sbasemsgid=0 sMsgid2=55 ctime=0\r\n"),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find("secret"), std::string::npos);
    const auto split = PacketLog::extractOfflineMsgPacket(reply.getContent());
    ASSERT_EQ(split.size(), body.size());
    EXPECT_EQ(std::string(split.begin(), split.begin() + 6), "secret");
    EXPECT_EQ(split[6], 0);
}

TEST(ClientClock, CountsFromTheServerTimeAndNeverRepeats) {
    int64_t monotonic = 5000;
    ZUIMSClient::Options options;
    options.monotonicMillis = [&] { return monotonic; };
    options.wallSeconds = [] { return 1800000000.0; };
    options.lastReturnedMillis = std::make_shared<std::atomic<int64_t>>(0);
    options.computerName = [] { return std::string(40, 'n'); };
    auto client = ZUIMSClient::create(options);
    // Before any sign-in: the wall clock, one millisecond apart within the same millisecond.
    const Date first = client->getTime();
    const Date second = client->getTime();
    EXPECT_DOUBLE_EQ(first.timeIntervalSince1970, 1800000000.0);
    EXPECT_NEAR(second.timeIntervalSince1970 - first.timeIntervalSince1970, 0.001, 0.0002);

    auto fresh = [&] {
        // The first client has already handed out 1800000000 s; with the same counter, which keeps
        // times from repeating, the new client could not return times near 1000000 s.
        options.lastReturnedMillis = std::make_shared<std::atomic<int64_t>>(0);
        return ZUIMSClient::create(options);
    };
    client = fresh();
    client->setServerTime(1000000);
    // 1000000 s is 1000000000 ms, and the id keeps that time above its lowest 20 bits, which are
    // zero here. The id is asked for before the clock moves, so no elapsed time is added.
    EXPECT_EQ(client->generateSBaseMsgId(), MessageId(uint64_t{1000000000} << 20));
    monotonic += 2500;
    EXPECT_NEAR(client->getTime().timeIntervalSince1970, 1000002.5, 0.0005);
    // A lost connection keeps counting from the last pair.
    client->setServerTime(-1);
    EXPECT_FALSE(client->getLoginTime());
    monotonic += 500;
    EXPECT_NEAR(client->getTime().timeIntervalSince1970, 1000003.0, 0.0005);
    client->setServerTime(2000000);
    EXPECT_NEAR(client->getTime().timeIntervalSince1970, 2000000.0, 0.0005);

    // The computer name alone has 40 characters, more than the 32 that come back, yet the '|' must
    // still be there; shortening must not cost the separator.
    const std::string device = client->getDeviceName();
    EXPECT_EQ(device.size(), 32u);
    EXPECT_NE(device.find('|'), std::string::npos);
}

// The sign-in tells the server's time in whole seconds, so the reckoning lags the server by up
// to a second; a server time seen later on the wire (a message's, to the millisecond) keeps it
// from lagging behind that time, and nothing seen sets it back.
TEST(ClientClock, KeepsUpWithTheServerTimesSeen) {
    int64_t monotonic = 5000;
    ZUIMSClient::Options options;
    options.monotonicMillis = [&] { return monotonic; };
    options.wallSeconds = [] { return 1800000000.0; };
    options.lastReturnedMillis = std::make_shared<std::atomic<int64_t>>(0);
    auto client = ZUIMSClient::create(options);
    client->setServerTime(1000000);
    const auto now = [&] { return client->getTime().timeIntervalSince1970; };

    client->noteServerTime(Date{1000000.6});
    EXPECT_NEAR(now(), 1000000.6, 0.0005);
    monotonic += 100;
    EXPECT_NEAR(now(), 1000000.7, 0.0005);
    // An older time, or one a sender's clock far ahead gave, moves nothing.
    client->noteServerTime(Date{1000000.2});
    client->noteServerTime(Date{1000000.0 + 3600});
    monotonic += 100;
    EXPECT_NEAR(now(), 1000000.8, 0.0005);
    // Kept over a lost connection and a sign-in told an earlier whole second.
    client->setServerTime(-1);
    monotonic += 100;
    EXPECT_NEAR(now(), 1000000.9, 0.0005);
    // Counting afresh from this sign-in would give 1000000.1 after the next step, and the rule
    // against repeats alone would give about 1000000.901. Only keeping the earlier lead gives
    // 1000001.0, and the tolerance of 0.0005 tells them apart.
    client->setServerTime(1000000);
    monotonic += 100;
    EXPECT_NEAR(now(), 1000001.0, 0.0005);
    // Once the sign-in's reckoning passes it, that counts again.
    client->setServerTime(1000005);
    EXPECT_NEAR(now(), 1000005.0, 0.0005);
}

TEST(ClientReport, ConnectionStatisticsBecomeRecords) {
    // The input is cut at '|' and then at spaces. The first piece has all its fields and becomes a
    // record; the second has just two fields and the others are empty, so they are dropped.
    // 1700000000 lands in start_time and 35 in cost_time.
    const auto records = ZUIMSClient::connectionReportRecords(
        "10.0.0.1 8080 1700000000 35 ok|1.2.3.4 9||", "alice", "dev");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(R"("cost_time":35)"), std::string::npos);
    EXPECT_NE(records[0].find(R"("server_ip":"10.0.0.1")"), std::string::npos);
    EXPECT_NE(records[0].find(R"("log_type":"LOGIN")"), std::string::npos);
    EXPECT_NE(records[0].find(R"("start_time":1700000000)"), std::string::npos);
}

TEST(TimeoutableCallbackTest, AnswerAndTimeOutRacingCallOnce) {
    // One round may happen to run the two threads one after the other, so the race is repeated.
    // Whichever side comes first must claim the completion, and the other must find it taken; a
    // plain check without synchronization could let both through and give 2.
    for (int round = 0; round < 200; ++round) {
        auto cache = std::make_shared<TimeoutableCallback::SendingCache>();
        std::atomic<int> calls{0};
        auto callback = std::make_shared<TimeoutableCallback>(
            Completion<ZUIMSPacketPtr>([&](ZUIMSPacketPtr, ErrorPtr) { ++calls; }), 1, cache);
        cache->entries[1] = callback;
        std::thread answer([&] { callback->callback(std::make_shared<ZUIMSPacket>()); });
        std::thread timeout([&] { callback->doTimeout(); });
        answer.join();
        timeout.join();
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(RequestTimerTest, StandardTimerFiresInDeadlineOrder) {
    auto timer = RequestTimer::dispatchTimer();
    auto fired = std::make_shared<Collected<int>>();
    // The later deadline is asked for first, so 1 before 2 can only come from the deadlines and
    // not from the order of the calls. fired is held by value in each function, which keeps it
    // alive if a timer goes off after the test has given up.
    auto late = timer->after(std::chrono::milliseconds(300), [fired] { fired->add(2); });
    auto early = timer->after(std::chrono::milliseconds(10), [fired] { fired->add(1); });
    ASSERT_TRUE(fired->waitFor(2));
    EXPECT_EQ(fired->values(), (std::vector<int>{1, 2}));
}

TEST(TimeoutableCallbackTest, DroppedUnansweredReportsTheTimeOut) {
    // Stands outside the inner block because the completion runs when callback is destroyed at
    // that block's end, and it writes here.
    ErrorPtr seen;
    {
        TimeoutableCallback callback(
            Completion<ZUIMSPacketPtr>([&](ZUIMSPacketPtr, ErrorPtr e) { seen = e; }), 1, {});
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->code, 0);
    EXPECT_EQ(seen->domain, kConnectionErrorDomain);
}

}  // namespace
}  // namespace quenda::test
