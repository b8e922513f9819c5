// The protocol client against the real engine, both converters and the wire peer over TCP:
// sign-in, requests matched to their acknowledgements, time-outs, lost connections, pushed
// notices with their automatic acknowledgement, offline paging and the public-account channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "core/engine/session/ZuCoreSession.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

using Reply = std::pair<std::shared_ptr<ZUIMSMsgRequestResponse>, ErrorPtr>;

// Takes the protocol client from sign-in to shutdown against the wire peer, checking what each
// caller hears and what reaches the server. A test typically scripts the peer, signs in, sends
// through one of the client's modules and waits on a collector that the completion fills, then
// reads the requests the peer recorded. Completions may run on another thread, so the callbacks
// share ownership of their collectors. Time-outs hang on the fixture's timer, which the tests
// advance by hand; where a test does not advance it, an answer must have another cause. A settled
// request leaves the pending count at zero.
Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> collectInto(
    const std::shared_ptr<Collected<Reply>>& replies) {
    return Completion<std::shared_ptr<ZUIMSMsgRequestResponse>>(
        [replies](std::shared_ptr<ZUIMSMsgRequestResponse> response, ErrorPtr error) {
            replies->add({std::move(response), std::move(error)});
        });
}

// Every message built here has the same time and the same ids 77 and 78, so replies cannot be told
// apart by them. The text goes into the XML unescaped and must hold no markup.
ZUIMSMsgRequestObject textMessage(int64_t to, const std::string& text) {
    ZUIMSMsgRequestObject message;
    message.chatType = EChatType::Person;
    message.toUID = UserId(to);
    message.time = 1700000001000;
    message.baseMsgID = MessageId(77);
    message.msgID = 78;
    message.body = "<msg><text>" + text + "</text></msg>";
    return message;
}

// A missing header and an empty one both come back as an empty string, so compare the result with
// a non-empty value.
std::string headerOf(const std::string& packet, const std::string& name) {
    ZUIMSPacket parsed;
    parsed.parseFromBuffer(packet);
    return parsed.getStringHeader(name, "");
}

TEST_F(ClientTest, SignsInThroughTheEngineAndSetsTheClientUp) {
    EXPECT_FALSE(client_->serverConnected());
    const auto outcome = signIn();
    ASSERT_TRUE(outcome);
    // A successful sign-in also fills the error: it carries the connection domain and code 200, so
    // a null error here would be a failure.
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, kConnectionErrorDomain);
    EXPECT_EQ(outcome->error->code, 200);
    ASSERT_TRUE(outcome->answer.info);
    EXPECT_EQ(outcome->answer.info->imid, UserId(10001));
    EXPECT_EQ(outcome->answer.info->ptoken, "ptoken-value");
    EXPECT_EQ(client_->getCurrentUserID(), 10001);
    EXPECT_TRUE(client_->serverConnected());
    ASSERT_TRUE(client_->getLoginTime());
    // The peer's server time (its own clock), corrected by at most a few seconds of round trip.
    EXPECT_NEAR(client_->getLoginTime()->timeIntervalSince1970, Date::now().timeIntervalSince1970,
                5);
    EXPECT_EQ(client_->getLoginID(), "alice");
}

TEST_F(ClientTest, MessageGoesOutAsProtobufAndEachAckCompletesItsOwnRequest) {
    signInOk();
    auto replies = std::make_shared<Collected<Reply>>();
    for (int i = 0; i < 3; ++i) {
        auto message = textMessage(20002, "hello " + std::to_string(i));
        // All three go out before anything is waited for, so several requests can be open at once
        // and matching is put to the test.
        client_->messageModule().messageMsgRequestWithParam(message, collectInto(replies));
    }
    ASSERT_TRUE(replies->waitFor(3));
    // The peer answers in arrival order and hands out increasing server ids, so each reply
    // names its own request only when it was matched by sequence number.
    const auto requests = peer::protocolRequests(peer_, "msg", "msg_request");
    ASSERT_EQ(requests.size(), 3u);
    std::set<uint64_t> ids;
    for (const auto& [response, error] : replies->values()) {
        ASSERT_FALSE(error);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->ackCode, 200);
        // Ties both ids of one reply together: the base id without its low 20 bits must be a time
        // that grows with the message id. For id 7001 that is 1700000000000 + 1.
        EXPECT_EQ(response->sBasemsgid.value() >> 20,
                  1700000000000ull + (response->sMsgid2.value() - 7000));
        ids.insert(response->sMsgid2.value());
    }
    // A set ignores the order in which completions ran, and a reply delivered twice would leave it
    // with fewer than three ids.
    EXPECT_EQ(ids, (std::set<uint64_t>{7000, 7001, 7002}));
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    EXPECT_EQ(timer_->scheduled(), 0u) << "an answered request keeps no timer";
    // On the wire: envelopes, not text.
    size_t envelopes = 0;
    for (const auto& payload : peer_.received()) {
        envelopes += payload.channel == 0 && payload.payloadType == 1 ? 1 : 0;
    }
    // Other traffic may use envelopes as well, so this is a lower bound.
    EXPECT_GE(envelopes, 3u);
    EXPECT_EQ(headerOf(requests[0], "to"), "20002");
    EXPECT_EQ(headerOf(requests[0], "from"), "10001");
}

// The peer records the message but is told to stay silent, which leaves the time-out as the one
// thing that can end the request.
TEST_F(ClientTest, UnansweredRequestEndsWithCodeZeroAtTheTimeOut) {
    signInOk();
    peer::scriptProtocol(peer_, [](auto& s) { s.silent.insert("msg msg_request"); });
    auto replies = std::make_shared<Collected<Reply>>();
    auto message = textMessage(20002, "anyone?");
    client_->messageModule().messageMsgRequestWithParam(message, collectInto(replies));
    // Time moves on only after the peer has the message, so what times out is a request that was
    // really sent.
    ASSERT_TRUE(
        waitPeer([&] { return !peer::protocolRequests(peer_, "msg", "msg_request").empty(); }));
    // The limit is exactly 45 s: after 44999 ms the request still waits, and one more millisecond
    // ends it.
    timer_->advance(44999ms);
    EXPECT_EQ(replies->size(), 0u);
    EXPECT_EQ(client_->pendingRequestCount(), 1u);
    timer_->advance(1ms);
    // Read without waiting, because the completion runs before advance returns.
    ASSERT_EQ(replies->size(), 1u);
    const auto [response, error] = replies->values().front();
    EXPECT_FALSE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kConnectionErrorDomain);
    EXPECT_EQ(error->code, 0);
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
}

TEST_F(ClientTest, LostConnectionCompletesEveryWaitingRequestOnce) {
    signInOk();
    auto states = std::make_shared<Collected<ZuIMSUserStateChange>>();
    // Set after the sign-in, so that the first state collected is that of the lost connection.
    client_->setUserStateChangeBlock([states](const ZuIMSUserStateChange& c) { states->add(c); });
    peer::scriptProtocol(peer_, [](auto& s) { s.silent.insert("msg msg_request"); });
    auto replies = std::make_shared<Collected<Reply>>();
    for (int i = 0; i < 3; ++i) {
        auto message = textMessage(20002, "lost " + std::to_string(i));
        client_->messageModule().messageMsgRequestWithParam(message, collectInto(replies));
    }
    // All three must have arrived before the connection is cut; one still on its way could end as
    // a refused send instead of a lost request.
    ASSERT_TRUE(
        waitPeer([&] { return peer::protocolRequests(peer_, "msg", "msg_request").size() == 3; }));
    peer_.dropConnections();
    ASSERT_TRUE(replies->waitFor(3));
    for (const auto& [response, error] : replies->values()) {
        EXPECT_FALSE(response);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 0);
    }
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    // The time-outs that were scheduled find nothing left to complete.
    timer_->advance(46s);
    // 46 s is past the 45 s limit, so a request completed a second time by its time-out would show
    // up here as a fourth reply.
    EXPECT_EQ(replies->size(), 3u);
    ASSERT_TRUE(states->waitFor(1));
    // The retry countdown reaches the owner as offline.
    EXPECT_EQ(states->values().front().state, 4);
    // The missing kick-out record tells a lost connection from being signed out by the server.
    EXPECT_FALSE(states->values().front().kickoutInfo);
    EXPECT_FALSE(client_->serverConnected());
}

TEST_F(ClientTest, PushedMessageReachesTheObserverAndIsAcknowledgedOnce) {
    signInOk();
    ASSERT_TRUE(peer::pushNotice(peer_, peer::noticeText(peer_, "msg",
                                                         {{"method", "msg_notify"},
                                                          {"type", "2"},
                                                          {"from", "20002"},
                                                          {"to", "30003"},
                                                          {"flag", "1"},
                                                          {"time", "1700000000123"},
                                                          {"s_basemsgid", "1782579200000000000"},
                                                          {"s_msgid2", "9001"}},
                                                         "<msg><text>hi</text></msg>")));
    ASSERT_TRUE(observer_->events.waitFor(1));
    const auto event = observer_->events.values().front();
    EXPECT_EQ(event->module(), "msg");
    EXPECT_EQ(event->function(), "msg_notify");
    // any_cast needs the exact stored type, const included; any other type throws and fails the
    // test.
    const auto notice = std::any_cast<std::shared_ptr<const ZUIMSMsgNotifyObject>>(event->data());
    EXPECT_EQ(notice->fromUID, UserId(20002));
    // The header's number is multiplied by 1000, from 1700000000123 to 1700000000123000. The
    // acknowledgement further down carries the header's number again, not this one.
    EXPECT_EQ(notice->time, 1700000000123000);
    EXPECT_EQ(notice->flag, 1);
    // A round trip: nothing is acknowledged before whoever keeps the message says it is kept.
    auto roundTrip = [&] {
        // An answered request shows that the peer has also read what the client sent before it on
        // the same connection. That lets a test conclude from the peer's record that nothing was
        // sent.
        auto config = std::make_shared<Collected<int>>();
        client_->configModule().configGetDynamicConfig(
            Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>>(
                [config](std::shared_ptr<ZUIMSDynamicConfigResponse>, ErrorPtr) {
                    config->add(1);
                }));
        ASSERT_TRUE(config->waitFor(1));
    };
    roundTrip();
    EXPECT_TRUE(peer::protocolRequests(peer_, "msg", "msg_ack").empty());
    ASSERT_TRUE(notice->acknowledge);
    notice->acknowledge();
    // The second call must do nothing, so that a keeper which reports twice does not acknowledge
    // twice.
    notice->acknowledge();
    ASSERT_TRUE(waitPeer([&] { return !peer::protocolRequests(peer_, "msg", "msg_ack").empty(); }));
    // A later round trip: the one acknowledgement is still the only one.
    roundTrip();
    const auto acks = peer::protocolRequests(peer_, "msg", "msg_ack");
    ASSERT_EQ(acks.size(), 1u);
    // The acknowledgement goes to the sender 20002, not to the chat 30003 that the notice was
    // addressed to.
    EXPECT_EQ(headerOf(acks[0], "to"), "20002");
    EXPECT_EQ(headerOf(acks[0], "type"), "2");
    // The body is compared whole, so all three ids must return digit for digit; the first of them
    // is the notice's time header.
    ZUIMSPacket ack;
    ASSERT_TRUE(ack.parseFromBuffer(acks[0]));
    EXPECT_EQ(
        ack.getTextContent().value_or(""),
        R"(<acks><ack id="1700000000123" s_basemsgid="1782579200000000000" s_msgid2="9001"/></acks>)");
}

// Notices that come while no observer is set are held, in order, and reach the next observer;
// later ones queue behind them.
TEST_F(ClientTest, NoticesWithoutAnObserverWaitForTheNextOne) {
    signInOk();
    // Takes the observer away while the client stays signed in, so the next two notices find
    // nobody to go to.
    client_->setObserver({});
    auto push = [&](int id) {
        ASSERT_TRUE(peer::pushNotice(
            peer_, peer::noticeText(peer_, "msg",
                                    {{"method", "msg_notify"},
                                     {"type", "1"},
                                     {"from", "20002"},
                                     {"to", "10001"},
                                     {"s_msgid2", std::to_string(id)}},
                                    "<msg><text>hi</text></msg>")));
    };
    push(1);
    push(2);
    // The client has read both once a later request is answered.
    auto config = std::make_shared<Collected<int>>();
    client_->configModule().configGetDynamicConfig(
        Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>>(
            [config](std::shared_ptr<ZUIMSDynamicConfigResponse>, ErrorPtr) { config->add(1); }));
    ASSERT_TRUE(config->waitFor(1));
    EXPECT_EQ(observer_->events.size(), 0u);
    auto later = std::make_shared<EventRecorder>();
    client_->setObserver(later);
    // Pushed once the new observer is set, so it may arrive while the two held notices are being
    // handed over; it must not overtake them.
    push(3);
    ASSERT_TRUE(later->events.waitFor(3));
    std::vector<uint64_t> ids;
    for (const auto& event : later->events.values()) {
        ids.push_back(std::any_cast<std::shared_ptr<const ZUIMSMsgNotifyObject>>(event->data())
                          ->sMsgid2.value());
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3}));
    // The first observer still exists, so this shows that held notices go to the observer set
    // later and not to the one before.
    EXPECT_EQ(observer_->events.size(), 0u);
}

// The sender 20002 names the chat by the receiver's id, 10001, which is this user. For types 1 and
// 4 the client must turn that into 20002, or the recall would look for a chat with oneself.
TEST_F(ClientTest, RecallNoticeNamesTheOtherPartyOfOneToOneChats) {
    signInOk();
    ASSERT_TRUE(peer::pushNotice(
        peer_,
        peer::noticeText(peer_, "msg", {{"method", "msg_cancel_notify"}, {"from", "20002"}},
                         R"(<msg_cancel_notify>)"
                         R"(<cancel type="1" chat_id="10001" s_basemsgid="5" s_msgid2="6"/>)"
                         R"(<cancel type="4" chat_id="10001" s_basemsgid="7" s_msgid2="8"/>)"
                         R"(<cancel type="2" chat_id="10001" s_basemsgid="9" s_msgid2="10"/>)"
                         R"(<cancel type="1" chat_id="40004" s_basemsgid="11" s_msgid2="12"/>)"
                         R"(</msg_cancel_notify>)"),
        false));
    ASSERT_TRUE(observer_->events.waitFor(1));
    // One notice becomes one event holding all its entries in wire order, not one event for each
    // entry.
    const auto entries = std::any_cast<std::vector<ZUIMSMsgCancelNotifyResponse>>(
        observer_->events.values().front()->data());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].chat_id, 20002);
    EXPECT_EQ(entries[1].chat_id, 20002);
    EXPECT_EQ(entries[2].chat_id, 10001) << "a group keeps its id";
    // Type 1 again, but the chat id is not this user's own, so it is left as it came.
    EXPECT_EQ(entries[3].chat_id, 40004);
    EXPECT_EQ(entries[1].s_msgid2, ServerMessageId(8));
}

TEST_F(ClientTest, OfflinePagesDeliverEveryMessageOnce) {
    // Builds one raw record whose message id is 100 + i. The content-length of 5 counts the
    // letters of "hello", so the two must change together.
    auto message = [](int i) {
        return "msg 1.0 N " + std::to_string(i) +
               "\r\nmethod:msg_notify\r\ntype:1\r\nfrom:20002\r\n" +
               "s_msgid2:" + std::to_string(100 + i) +
               "\r\ncontent-length:5\r\ncontent-type:text\r\n\r\nhello";
    };
    peer::scriptProtocol(peer_, [&](auto& s) {
        s.offlinePages = {{message(1), message(2)}, {message(3)}};
        s.offlineTrailing = "stray";  // 5 bytes after the last record
    });
    signInOk();
    std::vector<int64_t> delivered;
    std::vector<bool> complete;
    std::vector<int32_t> codes;
    ZuIMSGetOfflineMsgRequestObject request;
    // Two pages are scripted; the bound of five ends the loop should the code never stop asking
    // for more.
    for (int page = 0; page < 5; ++page) {
        auto reply = std::make_shared<Collected<std::shared_ptr<ZuIMSGetOfflineMsgResult>>>();
        client_->qureyModule().queryGetOfflienMsgWithParam(
            request, Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
                         [reply](std::shared_ptr<ZuIMSGetOfflineMsgResult> r, ErrorPtr error) {
                             EXPECT_FALSE(error);
                             reply->add(std::move(r));
                         }));
        ASSERT_TRUE(reply->waitFor(1));
        const auto result = reply->values().front();
        ASSERT_TRUE(result);
        codes.push_back(result->ackCode);
        std::vector<ZuIMSOfflineMsgInfo> items;
        // The split returns whether the data was used up completely, and fills the list even when
        // it returns false. The items are therefore read whatever the result.
        complete.push_back(
            ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(result->messageData, items));
        for (const auto& item : items) {
            ZUIMSMsgNotifyObject notice;
            notice.updateMsgNotifyFromOffliePacket(*item.imPacket);
            delivered.push_back(static_cast<int64_t>(notice.sMsgid2.value()));
            EXPECT_EQ(item.offlineTime, 1700000000u);
        }
        // Code 210 asks for another page and any other code ends the paging, so the codes
        // collected are 210 and then 200.
        if (result->ackCode != 210) {
            break;
        }
        // Id and time of the last record together say where the next page starts; left unchanged,
        // the request would ask from the beginning again.
        request.startID = result->lastID;
        request.startTime = result->lastTime;
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{210, 200}));
    EXPECT_EQ(delivered, (std::vector<int64_t>{101, 102, 103}));
    // The stray bytes after the last record fail the split, which keeps the record before them.
    EXPECT_EQ(complete, (std::vector<bool>{true, false}));
    const auto sent = peer::protocolRequests(peer_, "query", "get_offline_msg");
    ASSERT_EQ(sent.size(), 2u);
    // The follow-up request carries the position taken from the first reply, which proves that
    // lastID was sent back.
    EXPECT_EQ(headerOf(sent[1], "start_id"), "1");
}

// The reply leaves out several attributes. Those come back with default values, while an attribute
// that is present keeps its value, even an empty one.
TEST_F(ClientTest, DynamicConfigurationIsReadFromTheReply) {
    peer::scriptProtocol(peer_, [](auto& s) {
        s.dynamicConfigBody =
            R"(<config><GroupFile switch="1" pic_size=""/><trask switch="1"/></config>)";
    });
    signInOk();
    auto reply = std::make_shared<Collected<std::shared_ptr<ZUIMSDynamicConfigResponse>>>();
    client_->configModule().configGetDynamicConfig(
        Completion<std::shared_ptr<ZUIMSDynamicConfigResponse>>(
            [reply](std::shared_ptr<ZUIMSDynamicConfigResponse> r, ErrorPtr) { reply->add(r); }));
    ASSERT_TRUE(reply->waitFor(1));
    const auto response = reply->values().front();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->ackCode, 200);
    EXPECT_FALSE(response->error);
    ASSERT_EQ(response->data.size(), 2u);
    EXPECT_EQ(response->data[0].at("switch"), "1");
    EXPECT_EQ(response->data[0].at("pic_size"), "") << "present but empty stays empty";
    // Absent from the scripted body, so this is the client's default: 200 * 1024 * 1024 =
    // 209715200 bytes.
    EXPECT_EQ(response->data[0].at("max_file_size"), "209715200");
    // The second element has its defaults filled in separately from the first.
    EXPECT_EQ(response->data[1].at("max_user_file_size"), "209715200");
    const auto sent = peer::protocolRequests(peer_, "config", "get_dynamic_config");
    // A single request in the whole test also shows that signing in does not fetch the
    // configuration by itself.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(headerOf(sent[0], "uid"), "10001");
}

TEST_F(ClientTest, SendsTheClientCannotMakeAreRefused) {
    using Result = std::pair<ZUIMSPacketPtr, ErrorPtr>;
    // One collector serves all three sends. Each result is waited for before the next send, so its
    // position names its case.
    auto results = std::make_shared<Collected<Result>>();
    auto collect = [results] {
        return Completion<ZUIMSPacketPtr>([results](ZUIMSPacketPtr p, ErrorPtr e) {
            results->add({std::move(p), std::move(e)});
        });
    };
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine("config", 5, false, 1);
    packet->addHeader("method", "get_dynamic_config");
    // Not signed in: refused, later, on another thread.
    client_->sendPacket(packet, collect());
    ASSERT_TRUE(results->waitFor(1));
    signInOk();
    // A public-account packet before that channel is open.
    auto publicPacket = std::make_shared<ZUIMSPacket>(*packet);
    publicPacket->type = 1;
    client_->sendPacket(publicPacket, collect());
    ASSERT_TRUE(results->waitFor(2));
    // After shutdown: refused before the call returns.
    client_->shutdown();
    client_->sendPacket(packet, collect());
    // Checked without a wait, which would fail if the refusal after shutdown came from another
    // thread later.
    ASSERT_EQ(results->size(), 3u);
    // Without a connection the refusal says so (the sender may try again once connected); the
    // closed channel and the shut down client refuse for good.
    const std::vector<int64_t> codes = {kSendRefusedNotConnectedCode, -1, -1};
    const auto values = results->values();
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto& [reply, error] = values[i];
        EXPECT_FALSE(reply);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "Server");
        EXPECT_EQ(error->code, codes[i]) << i;
    }
    // A refused send must leave neither a waiting entry nor a timer behind, or it could be
    // completed again.
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    EXPECT_EQ(timer_->scheduled(), 0u);
}

TEST_F(ClientTest, PublicAccountChannelOpensOnlyOnSuccess) {
    signInOk();
    auto results = std::make_shared<Collected<ErrorPtr>>();
    client_->connectWithPublicAccountWithCookie(
        "cookie", Completion<>([results](ErrorPtr error) { results->add(error); }));
    ASSERT_TRUE(results->waitFor(1));
    // As with the ordinary sign-in, success arrives as an error object with a code, so the code
    // decides and not whether the pointer is null.
    EXPECT_EQ(results->values()[0]->code, kPublicAccountLoggedIn);
    EXPECT_TRUE(client_->pubAccountConnected());
}

TEST_F(ClientTest, APacketTheEngineRefusesFailsItsRequestAtOnce) {
    // Packets go as text, so a large header reaches the framing unchanged.
    const auto outcome = signIn("secret", false);
    ASSERT_TRUE(outcome && outcome->error);
    ASSERT_EQ(outcome->error->code, 200);
    // A packet too large to frame, even compressed (a header of random letters): the engine
    // sends nothing.
    std::mt19937 random(7);
    // Random letters hardly compress, whereas a run of one letter would shrink to almost nothing
    // and fit the frame. The fixed seed gives the same letters on each run.
    std::string letters(200000, ' ');
    for (char& c : letters) {
        c = static_cast<char>('a' + random() % 26);
    }
    auto replies = std::make_shared<Collected<Reply>>();
    auto large = textMessage(20002, "large");
    // The letters travel in a header of the message, and its body stays small.
    large.atUids = letters;
    client_->messageModule().messageMsgRequestWithParam(large, collectInto(replies));
    // No time-out is advanced: only the refusal can answer.
    ASSERT_TRUE(replies->waitFor(1));
    const auto [response, error] = replies->values().front();
    EXPECT_FALSE(response) << "answered " << (response ? response->ackCode : 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kServerErrorDomain);
    // Not for want of a connection: the sender must not try it again.
    EXPECT_EQ(error->code, -1);
    // A sender may repeat a message refused for want of a connection. This one would fail again
    // each time, so the two refusals must stay distinguishable.
    EXPECT_FALSE(isNotConnectedRefusal(error));
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    EXPECT_TRUE(peer::protocolRequests(peer_, "msg", "msg_request").empty());

    // A send the engine takes for one without a connection (as at the moment a connection
    // goes, before the client hears of it) is refused as such, while the client still takes
    // itself for connected.
    client_->engineSession()->forcesendfail();
    auto refused = std::make_shared<Collected<Reply>>();
    auto refusedMessage = textMessage(20002, "refused");
    client_->messageModule().messageMsgRequestWithParam(refusedMessage, collectInto(refused));
    ASSERT_TRUE(refused->waitFor(1));
    EXPECT_FALSE(refused->values().front().first);
    EXPECT_TRUE(isNotConnectedRefusal(refused->values().front().second));
    // The refusal alone does not change the client's state; that waits for news of the connection
    // itself.
    EXPECT_TRUE(client_->serverConnected());

    // The connection is unharmed: the next message goes and is answered.
    auto next = std::make_shared<Collected<Reply>>();
    // This message gets through without anything being reset, so the forced failure applied to a
    // single send.
    auto small = textMessage(20002, "small");
    client_->messageModule().messageMsgRequestWithParam(small, collectInto(next));
    ASSERT_TRUE(next->waitFor(1));
    EXPECT_FALSE(next->values().front().second);
}

TEST_F(ClientTest, AMessageNestedTooDeepFailsAtOnceAndTheClientGoesOn) {
    signInOk();
    // 700 KB of elements nested 100 000 deep: the message fails, nothing reaches the server.
    std::string deep;
    // 100 000 opening tags of 3 characters and as many closing tags of 4 make 700 000 characters.
    deep.reserve(700000);
    for (int i = 0; i < 100000; ++i)
        deep += "<b>";
    for (int i = 0; i < 100000; ++i)
        deep += "</b>";
    auto replies = std::make_shared<Collected<Reply>>();
    auto nested = textMessage(20002, "x");
    // The tags are balanced, so the depth is what makes this message fail and not broken XML.
    nested.body = "<msg>" + deep + "</msg>";
    client_->messageModule().messageMsgRequestWithParam(nested, collectInto(replies));
    // No time-out is advanced: only the refusal can answer.
    ASSERT_TRUE(replies->waitFor(1));
    const auto [response, error] = replies->values().front();
    EXPECT_FALSE(response) << "answered " << (response ? response->ackCode : 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kServerErrorDomain);
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    EXPECT_TRUE(peer::protocolRequests(peer_, "msg", "msg_request").empty());

    // The next message goes and is answered.
    auto next = std::make_shared<Collected<Reply>>();
    auto small = textMessage(20002, "small");
    client_->messageModule().messageMsgRequestWithParam(small, collectInto(next));
    ASSERT_TRUE(next->waitFor(1));
    EXPECT_FALSE(next->values().front().second);
    // The one request recorded is the small message, so nothing of the nested one reached the peer
    // even late.
    EXPECT_EQ(peer::protocolRequests(peer_, "msg", "msg_request").size(), 1u);
}

TEST_F(ClientTest, ALostConnectionClosesThePublicAccountChannelUntilItsNextLogin) {
    signInOk();
    auto results = std::make_shared<Collected<ErrorPtr>>();
    client_->connectWithPublicAccountWithCookie(
        "cookie", Completion<>([results](ErrorPtr error) { results->add(error); }));
    ASSERT_TRUE(results->waitFor(1));
    // Has to hold before the connection is dropped, since the closed channel at the end would
    // otherwise prove nothing.
    ASSERT_TRUE(client_->pubAccountConnected());
    auto states = std::make_shared<Collected<ZuIMSUserStateChange>>();
    client_->setUserStateChangeBlock([states](const ZuIMSUserStateChange& c) { states->add(c); });
    peer_.dropConnections();
    // The state change is the sign that the client has noticed the loss; checking the channel
    // earlier would race with it.
    ASSERT_TRUE(states->waitFor(1));
    EXPECT_FALSE(client_->pubAccountConnected());
}

TEST_F(ClientTest, FailedPublicAccountLoginLeavesTheChannelClosed) {
    // The peer refuses the public-account login alone, so the ordinary sign-in on the next line
    // still succeeds.
    peer_.setMisbehaviour(peer::WireMisbehaviour::RefusePublicAccount);
    signInOk();
    auto results = std::make_shared<Collected<ErrorPtr>>();
    client_->connectWithPublicAccountWithCookie(
        "cookie", Completion<>([results](ErrorPtr error) { results->add(error); }));
    ASSERT_TRUE(results->waitFor(1));
    EXPECT_EQ(results->values()[0]->code, kPublicAccountLoginFailed);
    EXPECT_FALSE(client_->pubAccountConnected());
}

// The server's own code, 402, must come through unchanged, because the sign-in completion reports
// success and failure alike as codes.
TEST_F(ClientTest, WrongPasswordReachesTheCompletionWithTheServersCode) {
    peer::PeerLoginScript script;
    script.loginCodes = {402};
    peer_.setLoginScript(script);
    const auto outcome = signIn("wrong");
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 402);
    EXPECT_FALSE(client_->serverConnected());
}

}  // namespace
}  // namespace quenda::test

namespace quenda::test {
namespace {

// Each of the 200 messages must end exactly once with an error, whether it was already waiting at
// shutdown or was sent after it.
TEST_F(ClientTest, ShutdownWhileSendingCompletesEverySendOnce) {
    signInOk();
    peer::scriptProtocol(peer_, [](auto& s) { s.silent.insert("msg msg_request"); });
    constexpr int kSends = 200;
    auto replies = std::make_shared<Collected<Reply>>();
    // The thread uses locals by reference, so it is joined before any assertion can leave the
    // test.
    std::thread sender([&] {
        for (int i = 0; i < kSends; ++i) {
            auto message = textMessage(20002, "racing " + std::to_string(i));
            client_->messageModule().messageMsgRequestWithParam(message, collectInto(replies));
        }
    });
    // Holds the shutdown back until a first message is waiting or answered, so that it falls among
    // the sends and not before them.
    while (replies->size() == 0 && client_->pendingRequestCount() == 0) {
        std::this_thread::yield();
    }
    client_->shutdown();
    sender.join();
    ASSERT_TRUE(replies->waitFor(kSends));
    for (const auto& [response, error] : replies->values()) {
        // The silent peer answers nothing, so a reply without an error could not be a real one.
        EXPECT_TRUE(error);
    }
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    timer_->advance(46s);
    // Going past the 45 s limit must add no reply: a request ended by shutdown and then by its
    // timer would push the count over 200.
    EXPECT_EQ(replies->size(), static_cast<size_t>(kSends));
}

// A log line has no completion, so it must take up neither a pending entry nor a timer, and the
// peer's record is the one sign that it arrived.
TEST_F(ClientTest, LogLinesWaitForNothing) {
    signInOk();
    client_->configModule().sendLog("open", "chat=1");
    ASSERT_TRUE(
        waitPeer([&] { return !peer::protocolRequests(peer_, "log", "LocalLog").empty(); }));
    EXPECT_EQ(client_->pendingRequestCount(), 0u);
    EXPECT_EQ(timer_->scheduled(), 0u);
    ZUIMSPacket line;
    ASSERT_TRUE(line.parseFromBuffer(peer::protocolRequests(peer_, "log", "LocalLog")[0]));
    EXPECT_EQ(line.getStringHeader("client_type", ""), "1");
    // Compared up to "ver=" so that the test does not depend on the version that follows.
    EXPECT_TRUE(line.getTextContent().value_or("").starts_with(
        "op=open chat=1 platform=4 account=alice korvaer=0 ver="));
}

TEST_F(ClientTest, OfflineSystemMessagesTakeTheNoticeWay) {
    signInOk();
    auto packet = std::make_shared<ZUIMSPacket>();
    // The blank line ends the headers, and the packet has no content.
    ASSERT_TRUE(
        packet->parseFromBuffer("msg 1.0 N 3\r\nmethod:msg_sync\r\ntype:1\r\ns_msgid2:12\r\n\r\n"));
    // The packet is handed to the client directly, without the peer, and must still reach the
    // observer as a pushed notice does.
    client_->dispatchOfflineSysMsg(packet);
    ASSERT_TRUE(observer_->events.waitFor(1));
    EXPECT_EQ(observer_->events.values()[0]->function(), "msg_sync");
}

// The first sign-in ends with code 405 and a challenge; the second repeats the credentials with
// the challenge's code filled in.
TEST_F(ClientTest, VerificationCodeChallengeThenSignIn) {
    peer::PeerLoginScript script;
    script.needVerifyCode = true;
    script.expectedVerifyCode = "8421";
    peer_.setLoginScript(script);
    const auto asked = signIn();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(asked->error);
    EXPECT_EQ(asked->error->code, 405);
    ASSERT_TRUE(asked->answer.verifyCode);
    EXPECT_EQ(asked->answer.verifyCode->url, "http://127.0.0.1/vcode");
    EXPECT_EQ(asked->answer.verifyCode->period, "300");

    auto outcome = std::make_shared<Collected<LoginOutcome>>();
    // Copied from the challenge, so the fields the server sent go back with the code.
    ZuIMSVerifyCodeInfo code = *asked->answer.verifyCode;
    code.code = "8421";
    client_->connectWithUsername(
        "alice", "secret", std::nullopt, 0, code,
        Completion<ZuIMSLoginAnswer>([outcome](ZuIMSLoginAnswer a, ErrorPtr e) {
            outcome->add({std::move(a), std::move(e)});
        }));
    ASSERT_TRUE(outcome->waitFor(1));
    ASSERT_TRUE(outcome->values()[0].error);
    EXPECT_EQ(outcome->values()[0].error->code, 200);
    EXPECT_TRUE(client_->serverConnected());
}

TEST_F(ClientTest, KickOutReachesTheOwnerWithItsRecord) {
    auto states = std::make_shared<Collected<ZuIMSUserStateChange>>();
    // Set before the sign-in, so states from signing in are collected too.
    client_->setUserStateChangeBlock([states](const ZuIMSUserStateChange& c) { states->add(c); });
    signInOk();
    // Marks where the kick-out's state will appear, since the number of states the sign-in
    // produces is not fixed here.
    const size_t before = states->size();
    ASSERT_TRUE(peer_.kickOut("3", "2", "1"));
    ASSERT_TRUE(states->waitFor(before + 1));
    const auto change = states->values()[before];
    EXPECT_EQ(change.state, 0);
    EXPECT_EQ(change.error, 418u);
    ASSERT_TRUE(change.kickoutInfo);
    // The arguments "3", "2" and "1" return as reason, platform and the clear flag. The fallback
    // -1 makes a missing value fail the comparison instead of throwing.
    EXPECT_EQ(change.kickoutInfo->reason.value_or(-1), 3);
    EXPECT_EQ(change.kickoutInfo->fromPlatform.value_or(-1), 2);
    EXPECT_TRUE(change.kickoutInfo->clearAcc.value_or(false));
    EXPECT_FALSE(client_->serverConnected());
}

TEST_F(ClientTest, ALaterSignInReplacesTheWaitingOne) {
    peer::PeerLoginScript script;
    // The peer takes the login but does not answer it, which keeps the first sign-in waiting.
    script.ignoreLogin = true;
    peer_.setLoginScript(script);
    client_->setConfig(config());
    auto first = std::make_shared<Collected<LoginOutcome>>();
    client_->connectWithUsername(
        "alice", "secret", std::nullopt, 0, std::nullopt,
        Completion<ZuIMSLoginAnswer>([first](ZuIMSLoginAnswer a, ErrorPtr e) {
            first->add({std::move(a), std::move(e)});
        }));
    // The first login must have reached the silent peer before the script is reset, or the peer
    // would answer it and there would be nothing to replace.
    ASSERT_TRUE(waitPeer([&] { return !peer_.commands("login", "login").empty(); }));
    peer_.setLoginScript({});
    auto second = std::make_shared<Collected<LoginOutcome>>();
    client_->connectWithUsername(
        "alice", "secret", std::nullopt, 0, std::nullopt,
        Completion<ZuIMSLoginAnswer>([second](ZuIMSLoginAnswer a, ErrorPtr e) {
            second->add({std::move(a), std::move(e)});
        }));
    // The replaced sign-in hears at once that it will not be answered.
    ASSERT_EQ(first->size(), 1u);
    ASSERT_TRUE(first->values()[0].error);
    EXPECT_NE(first->values()[0].error->code, 200);
    ASSERT_TRUE(second->waitFor(1));
    EXPECT_EQ(second->values()[0].error->code, 200);
    // The answer to the second sign-in must not complete the first one again.
    EXPECT_EQ(first->size(), 1u);
}

}  // namespace
}  // namespace quenda::test
