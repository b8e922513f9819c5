// The engine's server manager over a real socket against the wire peer: text or protobuf on the
// way out, batches split item by item, protobuf payloads and batched notifications unpacked on
// the way in. No login: the manager sits below the login driver.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/ZuServerManager.h"
#include "core/engine/session/ZuServerManagerDelegate.h"
#include "core/schema/krim.pb.h"
#include "peer/WirePeer.h"
#include "tests/core/engine/EngineLogCapture.h"
#include "tests/core/engine/SessionTestSupport.h"

namespace quenda::engine::test {
namespace {

using peer::WirePeerPayload;
using schema::FamilyTimestamp;
using schema::KRIMProtocol;

// Keeps what the manager reports so that the test's thread can wait for it. Both sides go through
// the mutex: callbacks write by record(), tests wait by waitFor().
class Delegate : public ZuServerManagerDelegate {
  public:
    void imEngineWillConnect(ZuServerManager*, uint32_t) override {}
    void imEngineDidConnectWithError(ZuServerManager*, uint32_t code, int32_t) override {
        record([&] { connects.push_back(code); });
    }
    void imEngineDidDisconnect(ZuServerManager*, uint32_t) override {}
    void handleNotifyPacket(const uint8_t* data, uint64_t length,
                            const std::shared_ptr<BaseResponse>& parsed) override {
        // The bytes are copied during the call, so nothing here depends on the buffer afterwards.
        // A null parse is stored as an empty string, which makes both lists grow by one entry per
        // packet.
        record([&] {
            packets.emplace_back(reinterpret_cast<const char*>(data), length);
            parses.push_back(parsed ? parsed->family() + " " + parsed->method() : "");
        });
    }
    void handleResponsePacket(const uint8_t*, uint64_t) override {}
    void socketHeartbeatTimeOut() override {}
    void socketReceiveHeartbeat() override {}
    void socketReceiveNotifycation(uint32_t code, int32_t value, const uint8_t* data,
                                   int32_t length) override {
        record([&] {
            notices.push_back(code);
            // Other codes are merely listed; data and length are read for a name lookup's answer
            // alone.
            if (code == kCodeDnsAnswer) {
                dnsAnswer.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
                dnsValue = value;
            }
        });
    }

    // Runs the edit with the mutex held and then wakes the waiters. The mutex is not recursive, so
    // an edit must not call record() or waitFor() itself. Tests also use it to clear or copy the
    // lists.
    template <typename F>
    void record(F edit) {
        std::lock_guard lock(mutex);
        edit();
        changed.notify_all();
    }
    // The condition is evaluated with the mutex held, so it may read the lists directly but must
    // not lock again. The result is the condition's last value: false means that the time ran out
    // first.
    template <typename F>
    bool waitFor(F done, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> connects;
    std::vector<std::string> packets;
    // Each packet's parse as handed up: "family method", empty for none.
    std::vector<std::string> parses;
    std::vector<uint32_t> notices;
    std::string dnsAnswer;
    // Starts at -1 so that a reported value of 0 can be told from no report.
    int32_t dnsValue = -1;
};

// A timestamp answer and its text form.
std::string timestampEnvelope(uint32_t seq, uint32_t userQuery) {
    // Family, version and sequence id make up the first line of the text form: with seq 41 the
    // manager is expected to deliver a packet that starts with "timestamp 1.0 A 41".
    KRIMProtocol envelope;
    envelope.set_family_type(KRIMProtocol::TIMESTAMP);
    envelope.set_seq_id(seq);
    envelope.set_version("1.0");
    auto& family = *envelope.mutable_family_timestamp();
    family.set_method_type(FamilyTimestamp::USER_ACK);
    family.mutable_user_ack()->mutable_header()->set_code(0);
    family.mutable_user_ack()->mutable_timestamp()->set_user_query(userQuery);
    std::string bytes;
    EXPECT_TRUE(envelope.SerializeToString(&bytes));
    return bytes;
}

// The line end belongs to the prefix, so that sequence 4 does not match a packet numbered 41.
// Calling rfind with position 0 tests the start of the text and searches no further.
bool isTimestampAnswer(const std::string& text, uint32_t seq) {
    return text.rfind("timestamp 1.0 A " + std::to_string(seq) + "\r\n", 0) == 0;
}

class ServerManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer_.start()); }
    // The manager is shut down while everything it refers to still exists. delegate_ is declared
    // last and so destroyed first, although the manager was given its address.
    void TearDown() override {
        manager_.Destory();
        peer_.stop();
    }

    // The argument is spliced into the "debug" object right after its first entry, so it must be
    // empty or begin with a comma, as in , "enablepb": 1. Host, port and both root keys point the
    // engine at the local peer.
    void connect(const std::string& debug = "") {
        const std::string key = base64Der(peer_.rootPublicKeyDer());
        const std::string json = R"({"debug": {"fastlogin": 1)" + debug +
                                 R"(}, "host": {"host_name": ["127.0.0.1"], "host_port": [)" +
                                 std::to_string(peer_.port()) +
                                 R"(]}, "security": {"root_key0": ")" + key +
                                 R"(", "root_key6": ")" + key + "\"}}";
        ASSERT_TRUE(config_.load(json));
        // The converters read the process-wide configuration (the disable list).
        ASSERT_TRUE(ZuCoreConfig::instance().load(json));
        ASSERT_TRUE(manager_.Setup());
        // The delegate is registered before connecting, otherwise the outcome awaited below could
        // be reported to nobody.
        manager_.addDelegate(&delegate_);
        manager_.connect();
        ASSERT_TRUE(delegate_.waitFor([&] { return !delegate_.connects.empty(); }));
        // The first entry is the one checked, so a test that connects again has to clear the list
        // beforehand.
        ASSERT_EQ(delegate_.connects[0], 200u);
    }

    // A zero byte is put behind the text but not counted in the length passed on. The peer must
    // therefore receive the text without it.
    void send(const std::string& text, int32_t destination = 0) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        manager_.sendData(bytes.data(), text.size(), destination);
    }

    // The order of these members matters: the configuration is built on the data center and the
    // manager on both, so each must be declared after what it refers to.
    peer::WirePeer peer_;
    DataCenter dataCenter_;
    ZuCoreConfig config_{dataCenter_};
    ZuServerManager manager_{dataCenter_, config_, ZuSocketTiming{std::chrono::milliseconds(100)}};
    Delegate delegate_;
};

// Has a protobuf form, and is short enough to serve as the plain packet that marks the end of a
// delivery in the tests below.
const std::string kConvertible = "conntest 1 N 8\r\nmethod:TU\r\n\r\n";
// Has no protobuf form, so it goes out as text even when protobuf is switched on.
const std::string kNotConvertible = "login 1.1 R 9\r\nmethod:logout\r\n\r\n";

TEST_F(ServerManagerTest, ProtobufOnlyWhenEnabledAndConvertible) {
    struct Case {
        const char* name;
        std::string debug;
        std::string text;
        uint32_t payloadType;
    };
    // Payload type 1 is protobuf and 0 is text. The entry in the disable list is built from the
    // packet's family, method and kind in lower case: "conntest", "TU" and "N" give conntest_tu_n.
    const std::vector<Case> cases = {
        {"switched off", "", kConvertible, 0},
        {"switched on", R"(, "enablepb": 1)", kConvertible, 1},
        {"no converter", R"(, "enablepb": 1)", kNotConvertible, 0},
        {"on the disable list", R"(, "enablepb": 1, "disable_pb_list": ["conntest_tu_n"])",
         kConvertible, 0},
    };
    // Counts over all cases, because the peer keeps running and its payload count goes on: the
    // third case waits for a count of 3.
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh connection made under its own configuration. In the first round
        // this runs before anything was set up.
        manager_.Destory();
        // A new socket holds no session key: it must not offer the old session.
        dataCenter_.updateExtension([](LoginAckExtension& ext) { ext.ClearSession(); });
        // connect() waits for a non-empty list, so the previous round's entry would let it return
        // before the new connection stands.
        delegate_.record([&] { delegate_.connects.clear(); });
        connect(c.debug);
        send(c.text);
        ++sent;
        ASSERT_TRUE(peer_.waitFor([&] { return peer_.payloadCount() == sent; }, 5s));
        const WirePeerPayload last = peer_.received().back();
        EXPECT_EQ(last.payloadType, c.payloadType);
        if (c.payloadType == 0) {
            EXPECT_EQ(std::string(last.bytes.begin(), last.bytes.end()), c.text);
        } else {
            KRIMProtocol envelope;
            ASSERT_TRUE(
                envelope.ParseFromArray(last.bytes.data(), static_cast<int>(last.bytes.size())));
            EXPECT_EQ(envelope.family_type(), KRIMProtocol::CONNTEST);
            // Taken over from the first line of the text, "conntest 1 N 8".
            EXPECT_EQ(envelope.seq_id(), 8u);
        }
    }
}

// A batch is a count followed by the items, each with its length in front. The manager must take
// it apart and decide for each item whether it goes out as text or protobuf.
TEST_F(ServerManagerTest, BatchItemsAreSentOneByOneAndConvertedEach) {
    connect(R"(, "enablepb": 1)");
    std::string batch;
    // Writes four bytes, lowest first: 3 becomes 03 00 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            batch += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    put32(3);
    put32(static_cast<uint32_t>(kNotConvertible.size()));
    batch += kNotConvertible;
    put32(static_cast<uint32_t>(kConvertible.size()));
    batch += kConvertible;
    // The third item claims more bytes than the batch holds: it is not read past the end.
    put32(1000);
    batch += "conntest";
    // Destination 2 marks the data as a batch here; the items themselves reach the peer with
    // destination 0, as the last checks show.
    send(batch, 2);
    ASSERT_TRUE(peer_.waitFor([&] { return peer_.payloadCount() >= 2; }, 5s));
    const auto received = peer_.received();
    // Two and not three: the item that claims 1000 bytes but has 8 is dropped whole rather than
    // sent shortened.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].payloadType, 0u);
    EXPECT_EQ(std::string(received[0].bytes.begin(), received[0].bytes.end()), kNotConvertible);
    EXPECT_EQ(received[1].payloadType, 1u);
    EXPECT_EQ(received[0].destination, 0u);
    EXPECT_EQ(received[1].destination, 0u);
}

TEST_F(ServerManagerTest, ProtobufPayloadArrivesAsText) {
    connect();
    const std::string envelope = timestampEnvelope(41, 5);
    // The closing 1 marks the payload as protobuf. The packet after it goes without that mark and
    // must come through byte for byte.
    ASSERT_TRUE(peer_.sendData(std::vector<uint8_t>(envelope.begin(), envelope.end()), 0, 1));
    ASSERT_TRUE(peer_.sendData(std::vector<uint8_t>(kConvertible.begin(), kConvertible.end())));
    ASSERT_TRUE(delegate_.waitFor([&] { return delegate_.packets.size() >= 2; }));
    EXPECT_TRUE(isTimestampAnswer(delegate_.packets[0], 41)) << delegate_.packets[0];
    EXPECT_EQ(delegate_.packets[1], kConvertible);
    // Each packet comes with its one parse, made from the text as delivered.
    const auto expected = [](const std::string& text) {
        const auto parsed = BaseResponse::parserResponse(text);
        return parsed ? parsed->family() + " " + parsed->method() : std::string();
    };
    ASSERT_EQ(delegate_.parses.size(), 2u);
    EXPECT_EQ(delegate_.parses[0], expected(delegate_.packets[0]));
    // Keeps the comparison above from passing on two empty strings, should the parser refuse the
    // text on both sides.
    EXPECT_EQ(delegate_.parses[0].rfind("timestamp ", 0), 0u);
    EXPECT_EQ(delegate_.parses[1], expected(kConvertible));
}

// Every case pushes one batch and then a plain packet over the same connection, so it also shows
// that a damaged batch does not end the connection.
TEST_F(ServerManagerTest, BatchNotifyDeliversEachItemButNotTheBatch) {
    EngineLogCapture log;
    connect();
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::string trailing;
        int64_t declared;
        size_t delivered;
        const char* logged;
    };
    // Stands between two sound items: the one before it is delivered, the one after it is not,
    // hence one delivery out of three.
    const std::string bad = "not an envelope at all";
    // In the item that is too long, the bytes 50 00 00 00 claim 80 bytes while three follow. Its
    // length of 7 is given explicitly because the string contains zero bytes, at which a plain
    // literal would end. A declared length of -1 is used where the header's claim is not what is
    // tested.
    const std::vector<Case> cases = {
        {"three items",
         {timestampEnvelope(1, 1), timestampEnvelope(2, 2), timestampEnvelope(3, 3)},
         "",
         -1,
         3,
         nullptr},
        {"three bytes left over",
         {timestampEnvelope(4, 4), timestampEnvelope(5, 5)},
         "xyz",
         -1,
         2,
         "batch_notify illegal remainlen=3"},
        {"a bad item stops it",
         {timestampEnvelope(6, 6), bad, timestampEnvelope(7, 7)},
         "",
         -1,
         1,
         "convert network data to xml error 355"},
        // The last item claims more than the body holds: it is not read.
        {"an item too long",
         {timestampEnvelope(8, 8)},
         std::string("\x50\x00\x00\x00"
                     "abc",
                     7),
         -1,
         1,
         "exceeds remainlen"},
        // The header claims more than arrived: only what arrived is walked.
        {"content-length too large",
         {timestampEnvelope(9, 9)},
         "",
         4000,
         1,
         "data error: batch_notify 323"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Log and packets are emptied for each case, so that a message or a delivery of the
        // previous one cannot satisfy the checks.
        log.clear();
        delegate_.record([&] { delegate_.packets.clear(); });
        ASSERT_TRUE(peer_.pushBatchNotify(c.items, c.trailing, c.declared));
        // A plain packet after it marks the end of the batch's delivery.
        ASSERT_TRUE(peer_.sendData(std::vector<uint8_t>(kConvertible.begin(), kConvertible.end())));
        // Packets arrive in order, so once the marker is the last entry, whatever the batch yields
        // stands before it.
        ASSERT_TRUE(delegate_.waitFor([&] {
            return !delegate_.packets.empty() && delegate_.packets.back() == kConvertible;
        }));
        std::vector<std::string> packets;
        delegate_.record([&] { packets = delegate_.packets; });
        // The one extra packet is the marker. An additional entry would mean that the batch
        // itself, or an item that should have been refused, was handed up.
        ASSERT_EQ(packets.size(), c.delivered + 1);
        for (size_t i = 0; i < c.delivered; ++i) {
            EXPECT_EQ(packets[i].rfind("timestamp 1.0 A ", 0), 0u) << packets[i];
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
    }
    manager_.Destory();  // the socket's thread stops logging before the capture goes
}

TEST_F(ServerManagerTest, NameLookupReportsTheFirstAddress) {
    connect();
    manager_.dnsLookup("localhost", 0, 0);
    ASSERT_TRUE(delegate_.waitFor([&] { return !delegate_.dnsAnswer.empty(); }));
    // Which address comes first for this name depends on the machine, so both loopback forms are
    // accepted.
    EXPECT_TRUE(delegate_.dnsAnswer == "127.0.0.1" || delegate_.dnsAnswer == "::1")
        << delegate_.dnsAnswer;
    EXPECT_EQ(delegate_.dnsValue, 0);
}

}  // namespace
}  // namespace quenda::engine::test
