// The user module against the real engine and the wire peer: login_ready, presence, the profile
// query, the paged staff-status query over the public-account channel, and the user notices.
#include <gtest/gtest.h>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

using Ack = std::pair<std::shared_ptr<ZUIMSResponseObject>, ErrorPtr>;

// The callback holds its own reference to the collector, so an answer that comes after the test
// has moved on still has somewhere to write. One call of it adds one pair, which makes the
// collector's size the number of answers; one collector can serve several requests, as the status
// test does.
ZUIMSUserModule::AckResult collectAck(const std::shared_ptr<Collected<Ack>>& into) {
    return ZUIMSUserModule::AckResult([into](std::shared_ptr<ZUIMSResponseObject> r, ErrorPtr e) {
        into->add({r, e});
    });
}

// The body as compact XML: requests that went out as envelopes come back from the peer's
// converter pretty-printed.
std::string compactBody(const std::string& packetText) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(packetText);
    pugi::xml_document document;
    // The root is a handle into document, so it is turned into text before document goes out of
    // scope. A body that does not parse gives an empty root and the empty text, and the caller's
    // comparison then fails with the expected XML beside it.
    const auto root = PacketXml::parseBody(document, packet.getTextContent());
    return root ? PacketXml::compactXMLString(root) : "";
}

ZUIMSPacket parsed(const std::string& text) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(text);
    return packet;
}

// Adds nothing to ClientTest; it gives these tests a suite name of their own. The peer, the
// client, the observer and the sign-in and channel helpers come from the base.
class UserModuleTest : public ClientTest {};

TEST_F(UserModuleTest, LoginReadyCarriesTheExactBody) {
    signInOk();
    ZuIMSLoginReadyRequest ready;
    ready.status = 1;
    ready.localeID = 2052;
    ready.imversion = "1,0,1,3";
    ready.pcCode = "pc-1";
    ready.ability = 7;
    // The expected body has no attribute for this one: the user element carries status, localeid,
    // imversion, pc_code and ability, and a sixth attribute would break the exact comparison.
    ready.pubAbility = true;
    auto acks = std::make_shared<Collected<Ack>>();
    client_->userModule().userLoginReadyWithParam(ready, collectAck(acks));
    ASSERT_TRUE(acks->waitFor(1));
    ASSERT_FALSE(acks->values()[0].second);
    EXPECT_EQ(acks->values()[0].first->ackCode, 200);
    const auto sent = peer::protocolRequests(peer_, "user", "login_ready");
    ASSERT_EQ(sent.size(), 1u);
    const ZUIMSPacket packet = parsed(sent[0]);
    EXPECT_EQ(packet.wsVersion, "3.0");
    EXPECT_EQ(packet.getStringHeader("uid", ""), "10001");
    EXPECT_EQ(
        packet.getTextContent().value_or(""),
        R"(<login><user status="1" localeid="2052" imversion="1,0,1,3" pc_code="pc-1" ability="7"/></login>)");
}

TEST_F(UserModuleTest, OfflineStatusIsAnsweredLocallyAndOthersAreSent) {
    signInOk();
    auto acks = std::make_shared<Collected<Ack>>();
    // Status 5 is acknowledged inside the call with neither a response nor an error, so a caller
    // must not read an empty response as a failure. The size is checked without waiting for that
    // reason.
    client_->userModule().userSetStatusWithParam({5, ""}, collectAck(acks));
    ASSERT_EQ(acks->size(), 1u) << "answered before the call returns";
    EXPECT_FALSE(acks->values()[0].first);
    EXPECT_FALSE(acks->values()[0].second);
    client_->userModule().userSetStatusWithParam({2, "busy"}, collectAck(acks));
    ASSERT_TRUE(acks->waitFor(2));
    const auto sent = peer::protocolRequests(peer_, "user", "set");
    ASSERT_EQ(sent.size(), 1u) << "status 5 sent nothing";
    // The status number and its text travel as one attribute joined by a semicolon: 2 and "busy"
    // become 2;busy.
    EXPECT_EQ(compactBody(sent[0]), R"(<user><account status="2;busy"/></user>)");
}

TEST_F(UserModuleTest, PagedStatusQueryOverThePublicAccountChannelDeliversOnce) {
    peer::scriptProtocol(peer_, [](auto& s) {
        // The pages chain by cursor: the first names q2, the second q3, and the third ends the run
        // with has_next 0. They hold 2, 1 and 1 events, so the single answer must carry 4.
        s.statusPages = {
            R"(<r has_next="1" next_qtid="q2"><event source="a" type="1" key="k1"/><event source="b" type="1" key="k2"/></r>)",
            R"(<r has_next="1" next_qtid="q3"><event source="c" type="2" key="k3"/></r>)",
            R"(<r has_next="0"><ee user_id="u9" status="3" authed="1"/><event source="d" type="2" key="k4"/></r>)",
        };
    });
    signInOk();
    using Status = std::pair<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>, ErrorPtr>;
    auto results = std::make_shared<Collected<Status>>();
    auto query = [&] {
        // The text "(null)" counts as no cursor, and the first request then goes out with qtid 1,
        // as checked further down.
        client_->userModule().userQueryStatusDataWithLastQtid(
            "(null)", "md5",
            Completion<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>>(
                [results](std::shared_ptr<ZuIMSUserQueryStatusDataResponse> r, ErrorPtr e) {
                    results->add({r, e});
                }));
    };
    // Before the public-account channel is open the first page is refused.
    query();
    ASSERT_EQ(results->size(), 1u);
    ASSERT_TRUE(results->values()[0].second);
    EXPECT_EQ(results->values()[0].second->domain, "Server");
    EXPECT_TRUE(peer::protocolRequests(peer_, "query", "query_status_data").empty());

    openPublicAccountChannel();
    query();
    ASSERT_EQ(results->size(), 2u);
    const auto [response, error] = results->values()[1];
    EXPECT_FALSE(error);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->events.size(), 4u);
    EXPECT_EQ(response->events[3].key, "k4");
    EXPECT_EQ(std::get<std::string>(response->changedProperties.at("user_id")), "u9");
    // The key has to be present and hold no value: the last page names no next cursor, so the q3
    // of the page before must not be left standing.
    EXPECT_TRUE(
        std::holds_alternative<std::monostate>(response->changedProperties.at("next_qtid")));
    const auto sent = peer::protocolRequests(peer_, "query", "query_status_data");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(parsed(sent[0]).getTextContent().value_or("").find(R"(qtid="1")"), std::string::npos);
    EXPECT_NE(parsed(sent[2]).getTextContent().value_or("").find(R"(qtid="q3")"),
              std::string::npos);
    // They travelled on the public-account channel.
    size_t onChannel = 0;
    for (const auto& payload : peer_.received()) {
        // Counts status queries on a channel other than 0; equal to the 3 requests sent, it shows
        // that no page went over channel 0. An empty payload is skipped before the search.
        onChannel += payload.channel != 0 && !payload.bytes.empty() &&
                             std::string(payload.bytes.begin(), payload.bytes.end())
                                     .find("query_status_data") != std::string::npos
                         ? 1
                         : 0;
    }
    EXPECT_EQ(onChannel, 3u);
}

TEST_F(UserModuleTest, PagedStatusQueryStopsOnARepeatedCursor) {
    peer::scriptProtocol(
        peer_, [](auto& s) { s.statusPages = {R"(<r has_next="1" next_qtid="again"/>)"}; });
    signInOk();
    openPublicAccountChannel();
    auto results = std::make_shared<Collected<int>>();
    client_->userModule().userQueryStatusDataWithLastQtid(
        "", "md5",
        Completion<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>>(
            [results](std::shared_ptr<ZuIMSUserQueryStatusDataResponse>, ErrorPtr) {
                results->add(1);
            }));
    // Traced: qtid 1 is answered with the cursor "again", and the request for "again" is answered
    // with "again" once more. Nothing new can follow from that, so the query ends there with one
    // completion, even though has_next still says 1.
    EXPECT_EQ(results->size(), 1u);
    EXPECT_EQ(peer::protocolRequests(peer_, "query", "query_status_data").size(), 2u)
        << "qtid 1, then \"again\" once";
}

TEST_F(UserModuleTest, ProfileQueryAndData) {
    signInOk();
    using Query = std::pair<std::shared_ptr<ZuIMSUserQueryResult>, ErrorPtr>;
    auto queries = std::make_shared<Collected<Query>>();
    client_->userModule().userQueryWithFields(
        {"korvaid", "key"}, Completion<std::shared_ptr<ZuIMSUserQueryResult>>(
                                [queries](std::shared_ptr<ZuIMSUserQueryResult> r, ErrorPtr e) {
                                    queries->add({r, e});
                                }));
    ASSERT_TRUE(queries->waitFor(1));
    const auto [profile, error] = queries->values()[0];
    ASSERT_TRUE(profile);
    EXPECT_FALSE(profile->error);
    EXPECT_EQ(profile->key.value_or(""), "k3y-0f-user-query");
    // The nickname was not among the two requested fields, so it stays an empty optional instead
    // of becoming an empty text.
    EXPECT_FALSE(profile->nickname);

    using Data = std::pair<std::shared_ptr<ZuIMSUserGetDataResponse>, ErrorPtr>;
    auto data = std::make_shared<Collected<Data>>();
    // An empty parameter asks for the default fields, which go out as one attribute separated by
    // semicolons.
    client_->userModule().userGetDataWithParam(
        {}, Completion<std::shared_ptr<ZuIMSUserGetDataResponse>>(
                [data](std::shared_ptr<ZuIMSUserGetDataResponse> r, ErrorPtr e) {
                    data->add({r, e});
                }));
    ASSERT_TRUE(data->waitFor(1));
    ASSERT_TRUE(data->values()[0].first);
    EXPECT_TRUE(data->values()[0].first->multiOnlineSwitcher);
    const auto sent = peer::protocolRequests(peer_, "user", "get_data");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(compactBody(sent[0]),
              R"(<data field="roaming.switcher;roaming.time;multi.online.switcher"/>)");
}

TEST_F(UserModuleTest, PinAndKickOutNoticesBecomeEvents) {
    signInOk();
    ASSERT_TRUE(peer::pushNotice(
        peer_,
        peer::noticeText(peer_, "user", {{"method", "set_vip_notify"}},
                         R"(<vip_info chat_id="20002" chat_type="1" is_set="1" set_time="-4"/>)"),
        false));
    ASSERT_TRUE(observer_->events.waitFor(1));
    const auto stick =
        std::any_cast<ZuIMSSetStickNotifyResponse>(observer_->events.values()[0]->data());
    EXPECT_EQ(stick.chatId, 20002);
    EXPECT_TRUE(stick.isSet);
    EXPECT_EQ(stick.setTime, -4);
    ASSERT_TRUE(peer::pushNotice(
        peer_,
        peer::noticeText(peer_, "user",
                         {{"method", "kickout"}, {"reason", "3"}, {"clear_acc", "1"}}),
        false));
    ASSERT_TRUE(observer_->events.waitFor(2));
    const auto kick =
        std::any_cast<ZuIMSUserKickoutResponse>(observer_->events.values()[1]->data());
    EXPECT_EQ(kick.reason.value_or(-1), 3);
    // The notice names no platform, yet the response holds 0. The fallback of -1 is what tells
    // that 0 from an empty optional.
    EXPECT_EQ(kick.fromPlatform.value_or(-1), 0);
    EXPECT_TRUE(kick.clearAcc.value_or(false));
}

}  // namespace
}  // namespace quenda::test
