// ZuSocket against the wire peer over real TCP on 127.0.0.1. The socket's "second" is 100 ms,
// so time-outs take a fraction of a second; waits are bounded and never assert on durations.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/DataCenter.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/WireFrame.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/ZuSocket.h"
#include "peer/WirePeer.h"
#include "tests/core/engine/EngineLogCapture.h"
#include "tests/core/engine/SessionTestSupport.h"

namespace quenda::engine {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using peer::WireMisbehaviour;
using peer::WirePeer;

// Records every report; a test may hold the I/O thread inside socketStreamRecvData.
class Recorder : public ZuSocketDelegate {
  public:
    struct Connect {
        int32_t code;
        int32_t fast;
    };
    void socketStreamWillConnect(ZuSocket*, int32_t) override {}
    void socketStreamDidConnect(ZuSocket*, int32_t code, int32_t fast) override {
        record([&] { connects.push_back({code, fast}); });
    }
    void socketStreamDidDisconnect(ZuSocket*, int32_t code) override {
        record([&] { disconnects.push_back(code); });
    }
    void socketStreamRecvData(const uint8_t* data, uint32_t length, uint32_t) override {
        std::unique_lock lock(mutex_);
        payloads.emplace_back(data, data + length);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holdReceive; });
    }
    void socketHeartbeatTimeOut() override {
        record([&] { ++heartbeatTimeouts; });
    }
    void socketReceiveHeartbeat() override {}
    void socketReceiveNotifycation(int32_t code) override {
        record([&] { notifications.push_back(code); });
    }

    template <typename F>
    bool waitFor(F done, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }
    void release() {
        record([&] { holdReceive = false; });
    }
    template <typename F>
    void record(F edit) {
        std::lock_guard lock(mutex_);
        edit();
        changed_.notify_all();
    }
    bool notified(int32_t code) {
        return std::find(notifications.begin(), notifications.end(), code) != notifications.end();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Connect> connects;
    std::vector<int32_t> disconnects;
    std::vector<Bytes> payloads;
    std::vector<int32_t> notifications;
    int heartbeatTimeouts = 0;
    bool holdReceive = false;
};

class SocketPeerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer_.start()); }
    void TearDown() override {
        socket_.commonDeinit();
        peer_.stop();
    }

    // Configures the client for `port` with the peer's root key as numbers 0 and 6.
    void configure(uint16_t port, const std::string& extra = "") {
        const std::string key = test::base64Der(peer_.rootPublicKeyDer());
        const std::string json =
            R"({"debug": {"fastlogin": 1}, "host": {"host_name": ["127.0.0.1"], "host_port": [)" +
            std::to_string(port) + R"(]}, "security": {"root_key0": ")" + key +
            R"(", "root_key6": ")" + key + "\"}" + extra + "}";
        ASSERT_TRUE(config_.load(json));
        ASSERT_TRUE(socket_.commonInit());
        socket_.addDelegate(&recorder_);
    }
    bool connectAndWait(size_t count = 1) {
        socket_.connect();
        return recorder_.waitFor([&] { return recorder_.connects.size() >= count; });
    }
    bool send(const Bytes& payload, int32_t destination = 0) {
        return socket_.writeCompressionData(payload.data(), static_cast<uint32_t>(payload.size()),
                                            0, 30, 0, destination, 1);
    }

    WirePeer peer_;
    DataCenter dataCenter_;
    ZuCoreConfig config_{dataCenter_};
    ZuSocket socket_{dataCenter_, config_, ZuSocketTiming{std::chrono::milliseconds(100)}};
    Recorder recorder_;
};

Bytes pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(seed + i % 13);
    }
    return out;
}

TEST_F(SocketPeerTest, FullHandshakeThenDataBothWaysThenFastLogin) {
    peer_.setKeepAlive(60, 20, 30);
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(recorder_.connects[0].code, 200);
    EXPECT_EQ(recorder_.connects[0].fast, 0);
    EXPECT_EQ(socket_.state(), ZuSocket::kStateConnected);
    EXPECT_EQ(peer_.fullHandshakes(), 1);
    // sign_interval 20 is below the S4 interval 60: the keep-alive is 20.
    EXPECT_EQ(socket_.keepAliveInterval(), 20);
    EXPECT_EQ(dataCenter_.extension().keep_alive, 20);
    EXPECT_EQ(dataCenter_.extension().sessionid_length, 37);

    const Bytes small = pattern(20, 1), large = pattern(5000, 2);
    ASSERT_TRUE(send(small));
    ASSERT_TRUE(send(large));
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.received().size() >= 2; }, 5s));
    EXPECT_EQ(peer_.received()[0].bytes, small);
    EXPECT_EQ(peer_.received()[1].bytes, large);
    EXPECT_EQ(peer_.received()[1].payloadType, 1U);

    ASSERT_TRUE(peer_.sendData(large));
    ASSERT_TRUE(peer_.sendData(small));
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.payloads.size() >= 2; }));
    EXPECT_EQ(recorder_.payloads[0], large);
    EXPECT_EQ(recorder_.payloads[1], small);

    // Reconnect: the peer accepts the held session, no S3, and the old key carries on.
    ASSERT_TRUE(connectAndWait(2));
    EXPECT_EQ(recorder_.connects[1].code, 200);
    EXPECT_EQ(recorder_.connects[1].fast, 1);
    EXPECT_EQ(peer_.fastLogins(), 1);
    EXPECT_EQ(peer_.fullHandshakes(), 1);
    ASSERT_TRUE(send(small));
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.received().size() >= 3; }, 5s));
    EXPECT_EQ(peer_.received()[2].bytes, small);

    // Each attempt that reached the connect step left one statistics entry.
    const std::string stats = socket_.get_connection_stat_info();
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '|'), 2) << stats;
    EXPECT_EQ(std::string(socket_.get_connection_stat_info()), "");
}

TEST_F(SocketPeerTest, KeepAliveEchoedThenMissingEchoTimesOut) {
    peer_.setKeepAlive(1, 1, 2);
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    ASSERT_EQ(socket_.keepAliveInterval(), 1);
    // Echoed: keep-alives keep coming, one interval after each answer.
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.keepAlives() >= 3; }, 5s));
    EXPECT_EQ(recorder_.heartbeatTimeouts, 0);

    peer_.setEchoKeepAlive(false);
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.heartbeatTimeouts >= 1; }));
}

// Bytes that come after a keep-alive are a sign of life once: when the link then goes silent
// both ways, it is given up one echo interval after those bytes (the check counts in whole
// units: one unit more at most), however often the echo timer was set up again meanwhile.
TEST_F(SocketPeerTest, SilenceAfterAFrameThatFollowedAKeepAliveTimesOut) {
    constexpr int32_t kEcho = 5;
    peer_.setKeepAlive(1, 1, kEcho);
    peer_.setEchoKeepAlive(false);
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    ASSERT_EQ(socket_.echoInterval(), kEcho);
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.keepAlives() >= 1; }, 5s));
    // The frame comes two units after the keep-alive, inside the echo interval, so that the
    // echo timer is set up again while the link is already silent (a frame right behind the
    // keep-alive lets a check that forgets the silence pass by chance).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(peer_.sendData(pattern(16, 3)));
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.payloads.size() == 1; }));

    // Due (kEcho + 1) units after the frame; the wait leaves a loaded machine one second more
    // to run the timer and the report.
    const auto due = std::chrono::milliseconds(100) * (kEcho + 1);
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.heartbeatTimeouts >= 1; }, due + 1s));
    // No keep-alive went out while the echo was awaited.
    EXPECT_EQ(peer_.keepAlives(), 1);
}

TEST_F(SocketPeerTest, QueuedWritesGoOutJoined) {
    peer_.setKeepAlive(0, 0, 0);
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    test::EngineLogCapture log;
    // Hold the I/O thread inside a delivery while four sends are posted behind it.
    recorder_.record([&] { recorder_.holdReceive = true; });
    ASSERT_TRUE(peer_.sendData(pattern(8, 9)));
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.payloads.size() == 1; }));
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(send(pattern(30, i)));
    }
    recorder_.release();
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.received().size() >= 4; }, 5s));
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(peer_.received()[i].bytes, pattern(30, i));
    }
    EXPECT_TRUE(log.contains("use aggregation send, count = 3")) << log.all();
}

TEST_F(SocketPeerTest, PublicAccountLoginThenChannel19) {
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    Bytes out(64);
    uint32_t outLength = 64;
    const Bytes in(10, 7);
    EXPECT_EQ(socket_.aesEncrptDatawithType(in.data(), 10, out.data(), &outLength, 1, 0), -2);
    EXPECT_FALSE(send(pattern(5, 1), 1));  // not logged in to the channel yet

    const std::string text = "cookie=abc";
    const auto size = static_cast<int32_t>(text.size());
    socket_.login_to_public_account(
        RecordCopyFunction(reinterpret_cast<const uint8_t*>(text.data()), size, __FILE__, __LINE__),
        size);
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.notified(kCodePublicAccountConnected); }));
    EXPECT_EQ(socket_.publicAccountState(), 2);
    const Bytes seen = peer_.lastCookie();
    ASSERT_GE(seen.size(), text.size());
    EXPECT_EQ(std::string(seen.begin(), seen.begin() + static_cast<long>(text.size())), text);

    ASSERT_TRUE(send(pattern(40, 3), 1));
    ASSERT_TRUE(peer_.waitFor([&] { return !peer_.received().empty(); }, 5s));
    EXPECT_EQ(peer_.received()[0].channel, kChannelPublicData);
    EXPECT_EQ(peer_.received()[0].bytes, pattern(40, 3));
    ASSERT_TRUE(peer_.sendData(pattern(50, 4), kChannelPublicData));
    ASSERT_TRUE(recorder_.waitFor([&] { return !recorder_.payloads.empty(); }));
    EXPECT_EQ(recorder_.payloads[0], pattern(50, 4));

    // The pass-through now works, bounded by the caller's room.
    EXPECT_EQ(socket_.aesEncrptDatawithType(in.data(), 10, out.data(), &outLength, 1, 0), 0);
    EXPECT_EQ(outLength, 16U);
    uint32_t small = 8;
    EXPECT_EQ(socket_.aesDecrptDatawithType(out.data(), 16, out.data(), &small, 1, 0), -1);
}

TEST_F(SocketPeerTest, PublicAccountRefusal) {
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    peer_.setMisbehaviour(WireMisbehaviour::RefusePublicAccount);
    socket_.login_to_public_account(
        RecordCopyFunction(reinterpret_cast<const uint8_t*>("abcd"), 4, __FILE__, __LINE__), 4);
    ASSERT_TRUE(recorder_.waitFor([&] { return recorder_.notified(kCodePublicAccountRefused); }));
    EXPECT_EQ(socket_.publicAccountState(), 0);
}

TEST_F(SocketPeerTest, BadFramesAreDroppedByLengthAndTheConnectionStays) {
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    test::EngineLogCapture log;
    ASSERT_TRUE(peer_.sendBadFrame(peer::BadFrame::WrongTag));
    ASSERT_TRUE(peer_.sendBadFrame(peer::BadFrame::OversizeLength));
    const Bytes after = pattern(30, 9);
    ASSERT_TRUE(peer_.sendData(after));
    ASSERT_TRUE(recorder_.waitFor([&] { return !recorder_.payloads.empty(); }));
    EXPECT_EQ(recorder_.payloads[0], after);
    EXPECT_TRUE(recorder_.disconnects.empty());
    EXPECT_EQ(socket_.state(), ZuSocket::kStateConnected);
    EXPECT_TRUE(log.contains("discard one packet, nTag=844516681"));
    // The megabyte of the oversized frame was never held: the buffer kept its first size.
    socket_.dumpSelf();
    EXPECT_TRUE(log.contains("--receive buf space: 2 kb")) << log.all();
}

// The keep-alive part of the S4 document in the forms the peer does not send by default.
struct KeepAliveXmlCase {
    const char* name;
    std::string document;
    int32_t keepAlive;  // S4 says 60
    int32_t echo;       // -1: not checked
    int32_t sessionIdLength;
};
void PrintTo(const KeepAliveXmlCase& c, std::ostream* out) {
    *out << c.name;
}

class SocketKeepAliveXmlTest : public SocketPeerTest,
                               public ::testing::WithParamInterface<KeepAliveXmlCase> {};

TEST_P(SocketKeepAliveXmlTest, SetsTheIntervalsAndTheSessionId) {
    const KeepAliveXmlCase& c = GetParam();
    peer_.setKeepAlive(60, 20, 30);
    peer_.setS4Document(c.document);
    // A session id held from before, which a document may replace or clear.
    dataCenter_.updateExtension([](LoginAckExtension& e) {
        const std::string id = "0123456789abcdef0123456789abcdef0123";
        std::memcpy(e.sessionid.data(), id.c_str(), 37);
        e.sessionid_length = 37;
    });
    configure(peer_.port());
    ASSERT_TRUE(connectAndWait());
    ASSERT_EQ(recorder_.connects[0].code, 200);
    EXPECT_EQ(peer_.fullHandshakes(), 1);
    EXPECT_EQ(socket_.keepAliveInterval(), c.keepAlive);
    EXPECT_EQ(dataCenter_.extension().keep_alive, c.keepAlive);
    if (c.echo >= 0) {
        EXPECT_EQ(socket_.echoInterval(), c.echo);
    }
    EXPECT_EQ(dataCenter_.extension().sessionid_length, c.sessionIdLength);
}

INSTANTIATE_TEST_SUITE_P(
    Peer, SocketKeepAliveXmlTest,
    ::testing::Values(
        // No heartbeat element: the S4 interval stays.
        KeepAliveXmlCase{"NoHeartbeat",
                         "<ts_config><sessionid value=\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\"/>"
                         "</ts_config>",
                         60, -1, 37},
        // A heartbeat without sign_interval reads as 0, which switches the keep-alive off.
        KeepAliveXmlCase{"HeartbeatWithoutSignInterval",
                         "<ts_config><heartbeat echo_timeout=\"30\"/></ts_config>", 0, 30, 37},
        // A session id of 35 characters clears the held one.
        KeepAliveXmlCase{"ShortSessionId",
                         "<ts_config><heartbeat sign_interval=\"20\" echo_timeout=\"30\"/>"
                         "<sessionid value=\"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeee\"/></ts_config>",
                         20, 30, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketPeerTest, SendWhileDisconnectedIsRefused) {
    configure(peer_.port());
    EXPECT_FALSE(send(pattern(5, 1)));
    EXPECT_TRUE(recorder_.notified(kCodeSendRefused));
}

struct MisbehaviourCase {
    const char* name;
    WireMisbehaviour misbehaviour;
    int32_t code;
};
void PrintTo(const MisbehaviourCase& c, std::ostream* out) {
    *out << c.name;
}

class SocketMisbehaviourTest : public SocketPeerTest,
                               public ::testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(SocketMisbehaviourTest, EndsWithTheCode) {
    const MisbehaviourCase& c = GetParam();
    peer_.setMisbehaviour(c.misbehaviour);
    configure(peer_.port());
    socket_.connect();
    ASSERT_TRUE(recorder_.waitFor([&] { return !recorder_.disconnects.empty(); }));
    EXPECT_EQ(recorder_.disconnects[0], c.code);
    EXPECT_TRUE(recorder_.connects.empty());
    EXPECT_EQ(socket_.state(), ZuSocket::kStateDisconnected);
}

INSTANTIATE_TEST_SUITE_P(
    Peer, SocketMisbehaviourTest,
    ::testing::Values(
        MisbehaviourCase{"stall", WireMisbehaviour::StallHandshake, kCodeEngineTimeout},
        MisbehaviourCase{"midframe", WireMisbehaviour::CloseMidFrame, kCodeConnectFailure},
        MisbehaviourCase{"tag", WireMisbehaviour::WrongTag, kCodeConnectFailure},
        MisbehaviourCase{"oversize", WireMisbehaviour::OversizeLength, kCodeConnectFailure},
        MisbehaviourCase{"s2", WireMisbehaviour::BadS2, kCodeConnectFailure},
        MisbehaviourCase{"shorts4", WireMisbehaviour::ShortS4, kCodeConnectFailure},
        MisbehaviourCase{"s4key", WireMisbehaviour::BadS4Key, kCodeConnectFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketPeerTest, RefusedConnectReportsFailure) {
    configure(WirePeer::closedPort());
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(recorder_.connects[0].code, kCodeConnectError);
    EXPECT_EQ(socket_.state(), ZuSocket::kStateDisconnected);
}

TEST_F(SocketPeerTest, StalledConnectTimesOutAndClosesFirst) {
    peer::StalledListener stalled;
    ASSERT_NE(stalled.port(), 0);
    configure(stalled.port());
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(recorder_.connects[0].code, kCodeConnectFailure);
    EXPECT_EQ(socket_.state(), ZuSocket::kStateDisconnected);
    const std::string stats = socket_.get_connection_stat_info();
    ASSERT_FALSE(stats.empty());
    EXPECT_EQ(stats.back(), '1') << stats;  // cut off by the connect timer
}

}  // namespace
}  // namespace quenda::engine
