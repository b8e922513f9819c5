// The event and app-centre module and the utility digest.
#include <gtest/gtest.h>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSUtilModule.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// The packet is shared because handleNotice takes a packet pointer, and the tests below pass the
// result straight to it.
ZUIMSPacketPtr eventPacketOf(const std::string& text) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->parseFromBuffer(text);
    return packet;
}

// The head must end with a line break, since the length line is appended directly to it. No
// content type is written, so these packets are read without one.
std::string withBody(const std::string& head, const std::string& body) {
    return head + "content-length:" + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(UtilModule, DigestAndJoin) {
    EXPECT_EQ(ZUIMSUtilModule::MD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length 7 keeps the zero byte and "def" in the string. The digest still equals
    // that of "abc", so hashing stops at the first zero byte.
    EXPECT_EQ(ZUIMSUtilModule::MD5(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ZUIMSUtilModule::MD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    // The pairs come out in key order however they were written, and the last one is followed by
    // an ampersand too.
    EXPECT_EQ(joinUtilStringFromDictionary({{"b", "2"}, {"a", "1"}}), "a=1&b=2&");
    EXPECT_EQ(joinUtilStringFromDictionary({}), "");
}

TEST(EventModule, NoticeRecordsAndTheServiceAccountFilter) {
    // This client is never signed in. The notices are passed to the module directly, and the
    // observer is checked right after each call without waiting, so the events must be raised
    // before handleNotice returns.
    auto client = ZUIMSClient::create();
    auto observer = std::make_shared<EventRecorder>();
    client->setObserver(observer);
    auto& module = client->eventMoudle();
    const std::string command =
        R"(<event source="sysServer" type="issue_command" key="k"><issue_command trace_id="t1" command="upload_log" plat="4">)"
        R"(<params b_tstamp="100" e_tstamp="200" dst_url="https://logs.example/up"/></issue_command></event>)";
    // Not a service-account chat: dropped.
    EXPECT_TRUE(module.handleNotice(
        "event_notify",
        eventPacketOf(withBody("event 1.0 N 1\r\nmethod:event_notify\r\ntype:1\r\n", command))));
    // handleNotice returned true although nothing was raised: the result says that the method is
    // one the module handles, not that the observer heard of it.
    EXPECT_EQ(observer->events.size(), 0u);
    // The same command with type 7 instead of 1 passes the filter.
    EXPECT_TRUE(module.handleNotice(
        "event_notify",
        eventPacketOf(
            withBody("event 1.0 N 2\r\nmethod:event_notify\r\ntype:7\r\ntime:12\r\n", command))));
    ASSERT_EQ(observer->events.size(), 1u);
    const auto notice = std::any_cast<ZUIMSEventNotifyObject>(observer->events.values()[0]->data());
    // The header's time of 12 is multiplied by 1000 on the way into the record.
    EXPECT_EQ(notice.time, 12000);
    EXPECT_EQ(notice.command.value_or(""), "upload_log");
    // The record is gathered from three levels of the body: dst_url from the params element, plat
    // from issue_command, and source from the outer event element.
    EXPECT_EQ(notice.dst_url.value_or(""), "https://logs.example/up");
    EXPECT_EQ(notice.plat.value_or(""), "4");
    EXPECT_EQ(notice.source.value_or(""), "sysServer");
    // Another command: none of the command fields, the event fields all the same.
    const std::string other =
        R"(<event source="s" type="t" key="k"><issue_command trace_id="t" command="reboot" plat="4"/></event>)";
    EXPECT_TRUE(module.handleNotice(
        "event_request",
        eventPacketOf(withBody("event 1.0 N 3\r\nmethod:event_request\r\ntype:7\r\n", other))));
    ASSERT_EQ(observer->events.size(), 2u);
    // An event_request notice carries its own record type. std::any_cast needs exactly that type
    // and throws for another, so the cast also checks which record was raised.
    const auto request =
        std::any_cast<ZUIMSEventRequestObject>(observer->events.values()[1]->data());
    EXPECT_FALSE(request.command);
    // The body does have a trace_id; it is dropped because "reboot" is not a command whose fields
    // are taken over.
    EXPECT_FALSE(request.trace_id);
    EXPECT_EQ(request.key.value_or(""), "k");
    // App-centre notices are raised even with a broken body.
    EXPECT_TRUE(module.handleNotice(
        "appcenter_notify",
        eventPacketOf(withBody("appcenter 1.0 N 4\r\nmethod:appcenter_notify\r\n", "<x"))));
    ASSERT_EQ(observer->events.size(), 3u);
    EXPECT_TRUE(std::any_cast<ZUIMSEventAppCenterObjects>(observer->events.values()[2]->data())
                    .AppCenters.empty());
    // "event" is the namespace and not a handled method, so the module reports the notice as not
    // handled.
    EXPECT_FALSE(
        module.handleNotice("event", eventPacketOf("event 1.0 N 5\r\nmethod:event\r\n\r\n")));
}

using EventModuleTest = ClientTest;

TEST_F(EventModuleTest, RequestsAndTheAppStatusQuery) {
    signInOk();
    using Sent = std::pair<ZUIMSPacketPtr, ErrorPtr>;
    auto sent = std::make_shared<Collected<Sent>>();
    // Each call makes a new completion that feeds the same collector, so the results below are
    // told apart by their arrival position.
    auto collect = [sent] {
        return Completion<ZUIMSPacketPtr>([sent](ZUIMSPacketPtr p, ErrorPtr e) {
            sent->add({p, e});
        });
    };
    ZUIMSEventRequestObject seen;
    seen.chatType = EChatType::PublicAccount;
    seen.toUID = 555;
    seen.source = "pachat";
    seen.type = "seen";
    seen.key = "10001,555,9";
    // The service-account connection is not open: refused.
    client_->eventMoudle().sendEventRequestWithObj(seen, collect());
    // Waiting here before the next send keeps the refusal at index 0 and the acknowledgement at
    // index 1.
    ASSERT_TRUE(sent->waitFor(1));
    ASSERT_TRUE(sent->values()[0].second);
    EXPECT_EQ(sent->values()[0].second->domain, "Server");

    // An empty object is enough for a read acknowledgement: the peer receives exactly one, with a
    // bare root element as its body.
    client_->eventMoudle().sendReadAckWithObj({}, collect());
    ASSERT_TRUE(sent->waitFor(2));
    EXPECT_FALSE(sent->values()[1].second);
    const auto acks = peer::protocolRequests(peer_, "appcenter", "appcenter_read_ack");
    ASSERT_EQ(acks.size(), 1u);
    ZUIMSPacket ack;
    ack.parseFromBuffer(acks[0]);
    // The parsed node only refers into this document, so the document has to stay alive until the
    // compact text has been made. Comparing compact text keeps layout differences out of the
    // check.
    pugi::xml_document document;
    EXPECT_EQ(PacketXml::compactXMLString(PacketXml::parseBody(document, ack.getTextContent())),
              "<appcenter_read_ack/>");

    using Status = std::pair<std::shared_ptr<ZuIMSAppCenterStatusResponse>, ErrorPtr>;
    auto status = std::make_shared<Collected<Status>>();
    client_->eventMoudle().appCenterQueryAppStatusWithResult(
        Completion<std::shared_ptr<ZuIMSAppCenterStatusResponse>>(
            [status](std::shared_ptr<ZuIMSAppCenterStatusResponse> r, ErrorPtr e) {
                status->add({r, e});
            }));
    ASSERT_TRUE(status->waitFor(1));
    // The response is checked for null before its data is used, so a failed query ends the test
    // here.
    const auto response = status->values()[0].first;
    ASSERT_TRUE(response);
    ASSERT_EQ(response->data.size(), 1u) << "the entry without an app id is skipped";
    EXPECT_EQ(response->data[0].unreadCount, 2);
}

TEST_F(EventModuleTest, PushedServerCommandReachesTheObserver) {
    signInOk();
    // Here the notice travels from the peer through the signed-in client, unlike the direct
    // handleNotice calls above, so the test has to wait for the event.
    ASSERT_TRUE(peer::pushNotice(
        peer_,
        peer::noticeText(
            peer_, "event", {{"method", "event_notify"}, {"type", "7"}, {"from", "1"}},
            R"(<event source="sysServer" type="issue_command" key=""><issue_command trace_id="t9" command="set_log_level" plat="4"><params log_level="0" duration="2"/></issue_command></event>)"),
        false));
    ASSERT_TRUE(observer_->events.waitFor(1));
    const auto event = observer_->events.values()[0];
    EXPECT_EQ(event->module(), "event");
    const auto notice = std::any_cast<ZUIMSEventNotifyObject>(event->data());
    EXPECT_EQ(notice.command.value_or(""), "set_log_level");
    // log_level is read from the params element, trace_id from issue_command. The value "0" stays
    // text, so it can be told from a missing attribute.
    EXPECT_EQ(notice.log_level.value_or(""), "0");
    EXPECT_EQ(notice.trace_id.value_or(""), "t9");
}

}  // namespace
}  // namespace quenda::test
