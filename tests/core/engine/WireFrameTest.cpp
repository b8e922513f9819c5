// The frame, the session cipher and the receive state machine, driven with byte buffers.
// Expected bytes are written out by hand from the frame layout, not produced by the code under
// test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/engine/CPYString.h"
#include "core/engine/DataCenter.h"
#include "core/engine/IMRSA.h"
#include "core/engine/SessionCipher.h"
#include "core/engine/WireFrame.h"
#include "core/engine/WireSession.h"
#include "core/engine/ZuCoreConfig.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// The lowest byte goes first: i = 0 pushes bits 0 to 7, i = 3 the top eight. The value 0x00010000
// is appended as 00, 00, 01, 00.
void le32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A header written field by field.
Bytes header(uint32_t version, uint32_t flags, uint32_t plain, uint32_t zipped, uint32_t body,
             uint32_t destination = 0, uint32_t type = 0) {
    Bytes out;
    le32(out, version);
    // The tag in wire order; read as a little-endian number it is 0x494D5631. It sits at offset 4,
    // where later tests write 0x494D5632 to spoil it.
    out.insert(out.end(), {0x31, 0x56, 0x4D, 0x49});
    le32(out, flags);
    le32(out, plain);
    le32(out, zipped);
    le32(out, body);
    le32(out, destination);
    le32(out, type);
    // Eight fields of four bytes fill offsets 0 to 31. The resize adds eight zero bytes, so a body
    // starts at offset 40.
    out.resize(40, 0);
    return out;
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// AES-128-ECB of one block straight through EVP, independent of the code under test.
Bytes referenceBlock(const uint8_t* block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(16);
    int n = 0;
    // One full block in gives one full block out of the update call, so no final call is needed to
    // flush anything.
    EVP_EncryptUpdate(ctx, out.data(), &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Records what the session reports, so a test can check it after the call returns. wirePayload
// copies the bytes into a vector of its own. Read timeouts are not recorded, and connected starts
// at -1 so that a reported 0 differs from no report.
struct Events : WireSessionListener {
    std::vector<Bytes> sent;
    std::vector<Bytes> payloads;
    std::vector<int32_t> closes;
    std::vector<int32_t> notes;
    int echoes = 0;
    int connected = -1;
    void wireSend(Bytes frame, int32_t) override { sent.push_back(std::move(frame)); }
    void wireReadTimeout(int32_t) override {}
    void wireClose(int32_t code) override { closes.push_back(code); }
    void wireConnected(int32_t fast) override { connected = fast; }
    void wirePayload(const uint8_t* d, uint32_t n, uint32_t) override {
        payloads.emplace_back(d, d + n);
    }
    void wireEcho() override { ++echoes; }
    void wireNotify(int32_t code) override { notes.push_back(code); }
};

class WireSessionTest : public ::testing::Test {
  protected:
    // Fast login defaults to on when its key is absent, so it is switched off here. Tests that
    // need it load another text into the same config_, and session_ follows the change.
    void SetUp() override { ASSERT_TRUE(config_.load(R"({"debug": {"fastlogin": 0}})")); }
    // A session in state 7 with the test key.
    void connect() {
        session_.markConnectedWithoutHandshake();
        // The key goes straight into the cipher held by rsa_, with no handshake, so
        // referenceBlock() with the same kKey can predict the encrypted bytes.
        ASSERT_TRUE(rsa_.sessionCipher().setKey(kKey, 16));
    }
    // Encodes with the state mutex held; the lock ends on return, before the caller feeds the
    // frame. The check is EXPECT_EQ because the ASSERT macros cannot be used in a function that
    // returns a value.
    Bytes frameOf(const Bytes& payload) {
        Bytes frame;
        std::lock_guard lock(session_.stateMutex());
        EXPECT_EQ(session_.encodeData(payload.data(), static_cast<uint32_t>(payload.size()), 0, 0,
                                      0, frame),
                  0);
        return frame;
    }

    // The order of these members matters: each is built from ones declared above it, and session_
    // needs the other four. Destruction runs in reverse, so session_ goes first.
    DataCenter dataCenter_;
    ZuCoreConfig config_{dataCenter_};
    IMRSA rsa_{config_};
    Events events_;
    WireSession session_{events_, rsa_, dataCenter_, config_};
};

void holdSession(DataCenter& dataCenter) {
    dataCenter.updateExtension([](LoginAckExtension& e) {
        const std::string id = "0123456789abcdef0123456789abcdef0123";
        std::memcpy(e.sessionid.data(), id.c_str(), 37);
        // 36 characters and the terminating NUL: the length counts both, and frames carry all 37
        // bytes.
        e.sessionid_length = 37;
    });
}

TEST_F(WireSessionTest, KeepAliveFrameGoldenBytes) {
    EXPECT_EQ(session_.buildKeepAlive(), header(0x00010000, 0x25, 0, 0, 0));

    holdSession(dataCenter_);
    ASSERT_TRUE(config_.load(R"({"debug": {"fastlogin": 1}})"));
    // With fast login on and a session held, the version field changes and the session id becomes
    // the body. It is not encrypted or padded, so the three lengths are all 37, and the frame is
    // 40 + 37 = 77 bytes.
    Bytes expected = header(0x00020000, 0x25, 37, 37, 37);
    const char* id = "0123456789abcdef0123456789abcdef0123";
    expected.insert(expected.end(), id, id + 37);  // with its NUL
    EXPECT_EQ(session_.buildKeepAlive(), expected);
    EXPECT_EQ(expected.size(), 77U);
}

TEST_F(WireSessionTest, S1GoldenBytes) {
    // Fast login off: mode 1, no block.
    Bytes plain = header(0x00010000, 0, 17, 17, 17);
    plain.insert(plain.end(), {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(session_.buildS1(), plain);

    // Fast login on without a held session: mode 2, still no block.
    ASSERT_TRUE(config_.load(R"({"debug": {"fastlogin": 1}})"));
    // Index 40 is the first byte after the header, the mode. The rest of the frame must stay as it
    // was, lengths included.
    Bytes noSession = plain;
    noSession[40] = 2;
    EXPECT_EQ(session_.buildS1(), noSession);

    // With a held session and the device "mac".
    holdSession(dataCenter_);
    dataCenter_.updateLoginReq([](LoginREQ& r) {
        r.imversion = "1.2.3.4.5.6.7.8.9";  // 17 characters: cut to 16
        r.client_type = "261";              // low byte 5
        r.platform = "linux-desktop";       // cut to 10
        r.device = "mac";
        r.kickout = "false";
    });
    Bytes withSession = header(0x00010000, 0, 98, 98, 98);
    withSession.insert(withSession.end(), {2, 2, 0, 0, 0, 0, 0, 0, 0});
    le32(withSession, 1);   // connect type
    // The block is 16 + 1 + 10 + 37 + 1 + 12 + 4 = 81 bytes. With the 9 bytes before the two
    // integers and the 8 bytes of those integers, the body is 98, and the whole frame 138.
    le32(withSession, 81);  // block length
    const std::string im = "1.2.3.4.5.6.7.8.";
    withSession.insert(withSession.end(), im.begin(), im.end());
    withSession.push_back(5);
    const std::string platform = "linux-desk";
    withSession.insert(withSession.end(), platform.begin(), platform.end());
    const char* id = "0123456789abcdef0123456789abcdef0123";
    withSession.insert(withSession.end(), id, id + 37);
    withSession.push_back(4);
    withSession.resize(withSession.size() + 12, 0);
    withSession.insert(withSession.end(), {'m', 'a', 'c', 0});
    ASSERT_EQ(withSession.size(), 138U);
    EXPECT_EQ(session_.buildS1(), withSession);
}

TEST_F(WireSessionTest, DataFrameHeadersAndCipher) {
    connect();
    // 1024 is the largest payload sent uncompressed. It is also a multiple of 16, so the plain,
    // zipped and body lengths are equal.
    Bytes small(1024, 'a');
    const Bytes frame1024 = frameOf(small);
    ASSERT_EQ(frame1024.size(), 40U + 1024U);
    EXPECT_EQ(Bytes(frame1024.begin(), frame1024.begin() + 40),
              header(0x00010000, 0x0F, 1024, 1024, 1024));
    EXPECT_EQ(Bytes(frame1024.begin() + 40, frame1024.begin() + 56), referenceBlock(small.data()));

    // One byte more and the payload is compressed, which adds 0x10 to the flags.
    Bytes large(1025, 'b');
    const Bytes frame1025 = frameOf(large);
    // The compressed size depends on zlib, so it is read back from offset 16 instead of being
    // written by hand. The body length must be that size rounded up to a multiple of 16, for
    // example 20 to 32.
    const uint32_t zipped = getLE32(frame1025.data() + 16);
    EXPECT_LT(zipped, 1025U);
    EXPECT_EQ(Bytes(frame1025.begin(), frame1025.begin() + 40),
              header(0x00010000, 0x1F, 1025, zipped, (zipped + 15) / 16 * 16));

    // 17 bytes: the 17th byte and 15 zeros make the second block.
    AesEcbKey key;
    ASSERT_TRUE(key.setKey(kKey, 16));
    Bytes seventeen(17, 0x42), out(32);
    ASSERT_EQ(key.encrypt(seventeen.data(), 17, out.data()), 32U);
    uint8_t last[16] = {0x42};
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), referenceBlock(last));
    // Keys of other lengths are refused and the old schedules stay.
    EXPECT_FALSE(key.setKey(kKey, 5));
    EXPECT_TRUE(key.hasKey());
}

TEST_F(WireSessionTest, SendRefusedWhileNotConnectedOrTooLarge) {
    Bytes frame;
    Bytes payload(10, 1);
    {
        // This lock covers one call and ends with its scope, so the session is marked as connected
        // without the mutex held, just as connect() does it. The two refusals return different
        // codes.
        std::lock_guard lock(session_.stateMutex());
        EXPECT_EQ(session_.encodeData(payload.data(), 10, 0, 0, 0, frame), kCodeSendRefused);
    }
    session_.markConnectedWithoutHandshake();
    std::lock_guard lock(session_.stateMutex());
    EXPECT_EQ(session_.encodeData(payload.data(), 10, 0, 1, 0, frame), -1);  // no public account
}

TEST_F(WireSessionTest, RandomSplitsDeliverEachFrameOnce) {
    connect();
    const Bytes a(20, 'x');
    Bytes b(5000);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i * 7);
    }
    Bytes stream = frameOf(a);
    const Bytes second = frameOf(b);
    stream.insert(stream.end(), second.begin(), second.end());
    // The fixed seed gives the same splits on every run. Taking the remainder of the raw generator
    // output, instead of using a standard distribution, keeps them equal across library
    // implementations too.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        events_.payloads.clear();
        size_t offset = 0;
        while (offset < stream.size()) {
            // Reads are 1 to 1024 bytes long. The first frame is 40 + 32 = 72 bytes, so one read
            // can hold its end and the start of the second; the surplus must be kept for the next
            // feed().
            const size_t n = std::min<size_t>(stream.size() - offset, 1 + random() % 1024);
            session_.feed(stream.data() + offset, static_cast<uint32_t>(n));
            offset += n;
        }
        ASSERT_EQ(events_.payloads.size(), 2U);
        EXPECT_EQ(events_.payloads[0], a);  // 20 bytes in 32: cut back to 20
        EXPECT_EQ(events_.payloads[1], b);
    }
    EXPECT_TRUE(events_.closes.empty());
    // Nothing may remain buffered: the same session serves all the rounds, and a leftover byte
    // would shift the frames of the next one.
    EXPECT_EQ(session_.receivedLength(), 0U);
}

TEST_F(WireSessionTest, FrameSplitOverThreeReadsIsDeliveredAfterTheThird) {
    connect();
    // The frame is 40 + 112 = 152 bytes. The first read stops inside the header, the second 20
    // bytes into the body, and the third brings the last 92.
    const Bytes frame = frameOf(Bytes(100, 'q'));
    session_.feed(frame.data(), 10);
    session_.feed(frame.data() + 10, 50);
    EXPECT_TRUE(events_.payloads.empty());
    session_.feed(frame.data() + 60, static_cast<uint32_t>(frame.size() - 60));
    EXPECT_EQ(events_.payloads.size(), 1U);
}

TEST_F(WireSessionTest, DroppedFramesAndEchoKeepTheConnection) {
    connect();
    test::EngineLogCapture log;
    Bytes stream = header(0x00010000, 0x05, 0, 0, 0);      // keep-alive kind: dropped
    const Bytes echo = header(0x00010000, 0x27, 0, 0, 0);  // echo answer
    Bytes badLength = frameOf(Bytes(20, 'z'));
    // The header now claims 40 payload bytes in a body of 32. The body length is untouched, so the
    // frame can still be skipped as a whole and the good one after it is found.
    putLE32(badLength.data() + 16, 40);  // zipped length lies
    const Bytes good = frameOf(Bytes(3, 'g'));
    // The cast gives the list a single element type; badLength is not const, so its address alone
    // would have another type.
    for (const Bytes* part : {&echo, static_cast<const Bytes*>(&badLength), &good}) {
        stream.insert(stream.end(), part->begin(), part->end());
    }
    session_.feed(stream.data(), static_cast<uint32_t>(stream.size()));
    EXPECT_EQ(events_.echoes, 1);
    ASSERT_EQ(events_.payloads.size(), 1U);
    EXPECT_EQ(events_.payloads[0], Bytes(3, 'g'));
    EXPECT_TRUE(events_.closes.empty());
    EXPECT_TRUE(log.contains("discard one packet, check fail after decrypt"));
}

TEST_F(WireSessionTest, WrongTagOrOversizeIsDroppedByItsLengthWithoutBuffering) {
    connect();
    struct Case {
        const char* name;
        uint32_t tag;
        uint32_t body;
    };
    for (const Case& c : {Case{"tag", 0x494D5632, 3000}, Case{"length", kFrameTag, 0x106000}}) {
        SCOPED_TRACE(c.name);
        Events events;
        // A fresh session for each case, so no skip state carries over. It shares rsa_ with
        // session_, so it can decrypt the frame that frameOf() makes below with the same key.
        WireSession session(events, rsa_, dataCenter_, config_);
        session.markConnectedWithoutHandshake();
        Bytes h = header(0x00010000, 0x0F, 16, 16, c.body);
        putLE32(h.data() + 4, c.tag);
        session.feed(h.data(), 40);
        // The body arrives in reads of 1024 bytes; the last one also holds a good frame.
        const Bytes chunk(1024, 0xEE);
        // For the tag case 3000 leaves 952 bytes for the tail. For the length case 0x106000 is
        // 1048 times 1024, and the loop stops with 1024 left.
        uint32_t left = c.body;
        while (left > 1024) {
            session.feed(chunk.data(), 1024);
            left -= 1024;
            ASSERT_EQ(session.receivedLength(), 0U);
        }
        Bytes tail(left, 0xEE);
        const Bytes good = frameOf(Bytes(7, 'g'));
        tail.insert(tail.end(), good.begin(), good.end());
        session.feed(tail.data(), static_cast<uint32_t>(tail.size()));
        // The room must not have grown towards the announced length.
        EXPECT_LE(session.receiveRoom(), 4096);
        EXPECT_TRUE(events.closes.empty());
        ASSERT_EQ(events.payloads.size(), 1U);
        EXPECT_EQ(events.payloads[0], Bytes(7, 'g'));
    }
}

TEST_F(WireSessionTest, WrongTagDuringTheHandshakeCloses) {
    session_.startLoginToserver();  // waits for S2
    Bytes h = header(0x00010000, 0x01, 18, 18, 18);
    putLE32(h.data() + 4, 0x494D5632);
    // The header alone is enough to close. Once connected, the same wrong tag only drops the
    // frame.
    session_.feed(h.data(), 40);
    EXPECT_EQ(events_.closes, std::vector<int32_t>{kCodeConnectFailure});
}

TEST_F(WireSessionTest, PublicAccountLoginDuringTheHandshakeIsRefusedAndLeavesItAlone) {
    session_.startLoginToserver();  // S1 sent, waits for S2
    ASSERT_EQ(events_.sent.size(), 1u);
    // A copy taken before the call, so that a key changed by the refused login would show. The
    // sent count of 1 likewise proves that no second frame left.
    const Bytes keyBefore(rsa_.rawKey().begin(), rsa_.rawKey().end());
    const std::string cookie = "pc,token";
    session_.loginToPublicAccount(reinterpret_cast<const uint8_t*>(cookie.data()),
                                  static_cast<uint32_t>(cookie.size()));
    EXPECT_EQ(events_.notes, std::vector<int32_t>{kCodePublicAccountRefused});
    EXPECT_EQ(events_.sent.size(), 1u);
    EXPECT_EQ(Bytes(rsa_.rawKey().begin(), rsa_.rawKey().end()), keyBefore);
    EXPECT_EQ(session_.state(), WireSession::kStateS1Sent);
}

TEST(CPYStringTest, GrowsInKilobyteStepsAndRemovesFromTheFront) {
    CPYString buffer(2048);
    Bytes chunk(2000, 1);
    buffer.SaveInfo(chunk.data(), 2000);
    EXPECT_EQ(buffer.room(), 2048);
    // The new room comes from the added length and the old room, not from the stored length: 3172
    // / 1024 is 3 in whole numbers, which gives 3072.
    buffer.SaveInfo(chunk.data(), 100);  // 2100 >= 2048: (100 + 2048 + 1024) / 1024 * 1024
    EXPECT_EQ(buffer.room(), 3072);
    buffer.Remove(2050);
    EXPECT_EQ(buffer.length(), 50U);
    buffer.Remove(50);
    EXPECT_EQ(buffer.length(), 0U);
}

}  // namespace
}  // namespace quenda::engine
