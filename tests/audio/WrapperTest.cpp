/*
 * Checks each codec wrapper on its own: payload layout, the info code that comes with it, and how
 * lengths that do not fit are refused. Encode, Decode and Conceal count PCM in bytes, so the
 * lengths passed are twice the number of 16-bit samples. Most tests encode generated speech,
 * compare the prefix bytes and length, then hand the payload to a decoder, sometimes one byte
 * short. Decoders and encoders keep state between calls, so the order of calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/G711.h"
#include "audio/G711Codec.h"
#include "audio/G722Codec.h"
#include "audio/G723Codec.h"
#include "audio/G729Codec.h"
#include "audio/GenericStereoCodec.h"
#include "tests/audio/AudioTestSupport.h"

namespace quenda::audio {
namespace {

using test::speechLike;

// 30 ms at 8000 Hz is 240 samples, or 480 bytes of PCM. The payload is 2 prefix bytes plus 240
// A-law bytes, 242 in all.
TEST(G711Wrapper, PayloadIsZeroDurationAndOneALawBytePerSample) {
    std::vector<int16_t> pcm = speechLike(240, 8000);
    CG711Encoder encoder;
    std::vector<uint8_t> payload(encoder.GetMaxEncLen(30));
    unsigned len = 0;
    // Starts at a value the test does not expect, so the check for 0 proves that Encode wrote it.
    unsigned info = 99;
    ASSERT_TRUE(encoder.Encode(pcm.data(), 480, payload.data(), len, info));
    EXPECT_EQ(len, 242u);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], 30);
    for (size_t i = 0; i < pcm.size(); ++i) {
        ASSERT_EQ(payload[2 + i], linear2alaw(pcm[i]));
    }
    CG711Decoder decoder;
    unsigned queried = 0;
    ASSERT_TRUE(decoder.QueryInfo(payload.data(), queried, info));
    EXPECT_EQ(queried, 242u);
    EXPECT_EQ(info, 0u);
    // A payload shorter than its duration claims is refused.
    std::vector<int16_t> out(2048);
    unsigned outLen = 0;
    EXPECT_FALSE(decoder.Decode(payload.data(), 241, out.data(), outLen));
}

TEST(G711Wrapper, ConcealmentRepeatsTheLastFrameAtHalvingLevels) {
    CG711Decoder decoder;
    std::vector<int16_t> out(2048);
    unsigned len = 0;
    unsigned info = 0;
    // With no frame decoded yet there is nothing to repeat: the call still succeeds, but gives
    // zero bytes.
    ASSERT_TRUE(decoder.Conceal(out.data(), len, info));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(info, 10u);

    std::vector<uint8_t> payload = {0, 30};
    for (int i = 0; i < 240; ++i) {
        // A ramp from 4000 down to -3887, so the halving is checked on both positive and negative
        // samples.
        payload.push_back(linear2alaw(static_cast<int16_t>(4000 - 33 * i)));
    }
    ASSERT_TRUE(decoder.Decode(payload.data(), 242, out.data(), len));
    ASSERT_EQ(len, 480u);
    // Keeps a copy, because each Conceal below overwrites out.
    std::vector<int16_t> frame(out.begin(), out.begin() + 240);
    for (int shift : {0, 1, 2}) {
        ASSERT_TRUE(decoder.Conceal(out.data(), len, info));
        ASSERT_EQ(len, 480u);
        EXPECT_EQ(info, 10u);
        int16_t expected = frame[0];
        for (int s = 0; s < shift; ++s) {
            expected = static_cast<int16_t>(expected >> 1);
        }
        for (int i = 0; i < 240; ++i) {
            int16_t want = frame[i];
            for (int s = 0; s < shift; ++s) {
                // An arithmetic shift rounds down, so -3 becomes -2, where division by two would
                // give -1.
                want = static_cast<int16_t>(want >> 1);
            }
            ASSERT_EQ(out[i], want) << "concealment " << shift << " sample " << i;
        }
    }
}

// A frame is 80 samples, 160 bytes. The first payload byte holds the total payload length: 11 for
// speech, 3 for SID, 1 for untransmitted.
TEST(G729Wrapper, SpeechSidAndUntransmittedPayloads) {
    CG729Encoder encoder;
    std::vector<int16_t> speech = speechLike(8000, 8000);
    uint8_t payload[11];
    unsigned len = 0;
    unsigned info = 0;
    ASSERT_TRUE(encoder.Encode(speech.data() + 800, 160, payload, len, info));
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(payload[0], 11);
    EXPECT_EQ(info, 0u);
    // 158 bytes is 79 samples, one short of a frame.
    EXPECT_FALSE(encoder.Encode(speech.data(), 158, payload, len, info));

    std::vector<int16_t> silence(80, 0);
    bool sawSid = false;
    bool sawUntransmitted = false;
    // The encoder decides which silent frames become SID or untransmitted, so the test only
    // requires that both kinds turn up within 200 frames.
    for (int frame = 0; frame < 200; ++frame) {
        ASSERT_TRUE(encoder.Encode(silence.data(), 160, payload, len, info));
        if (len == 3) {
            EXPECT_EQ(payload[0], 3);
            EXPECT_EQ(info, 1u);
            sawSid = true;
        } else if (len == 1) {
            EXPECT_EQ(payload[0], 1);
            EXPECT_EQ(info, 3u);
            sawUntransmitted = true;
        }
    }
    EXPECT_TRUE(sawSid);
    EXPECT_TRUE(sawUntransmitted);

    CG729Decoder decoder;
    unsigned queried = 0;
    for (auto [first, wantLen, wantInfo] :
         {std::tuple{uint8_t{1}, 1u, 3u}, {uint8_t{3}, 3u, 1u}, {uint8_t{11}, 11u, 0u}}) {
        // Only the first byte is set and the rest are zero, so the length and info must follow
        // from that byte.
        uint8_t probe[11] = {first};
        decoder.QueryInfo(probe, queried, info);
        EXPECT_EQ(queried, wantLen);
        EXPECT_EQ(info, wantInfo);
    }
    // A prefix that disagrees with the payload length is refused.
    int16_t pcm[80];
    uint8_t wrong[11] = {11};
    EXPECT_FALSE(decoder.Decode(wrong, 10, pcm, len));
}

TEST(G729Wrapper, SynthesisIsClampedAndTruncatedTowardZero) {
    EXPECT_EQ(g729SampleToPcm(40000.0f), 32767);
    EXPECT_EQ(g729SampleToPcm(-40000.0f), -32768);
    // Truncation gives -1 here, where rounding or flooring would give -2.
    EXPECT_EQ(g729SampleToPcm(-1.7f), -1);
    EXPECT_EQ(g729SampleToPcm(1.7f), 1);
}

TEST(G722Wrapper, PayloadOfTypeFourAndItsDecoding) {
    CG722Encoder<4> encoder;
    CG722Decoder<4> decoder;
    std::vector<int16_t> pcm = speechLike(320, 16000);
    std::vector<uint8_t> payload(encoder.GetMaxEncLen(20));
    // The maximum for 20 ms is larger than what type 4 writes, which is 2 prefix bytes plus 60, or
    // 62.
    EXPECT_EQ(payload.size(), 122u);
    unsigned len = 0;
    unsigned info = 7;
    ASSERT_TRUE(encoder.Encode(pcm.data(), 640, payload.data(), len, info));
    EXPECT_EQ(len, 62u);
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], 62);
    EXPECT_EQ(info, 0u);
    // 600 bytes is 300 samples, not the 320 of a 20 ms frame at 16 kHz.
    EXPECT_FALSE(encoder.Encode(pcm.data(), 600, payload.data(), len, info));

    std::vector<int16_t> out(640);
    unsigned outLen = 0;
    ASSERT_TRUE(decoder.Decode(payload.data(), 62, out.data(), outLen));
    EXPECT_EQ(outLen, 640u);
    EXPECT_FALSE(decoder.Decode(payload.data(), 61, out.data(), outLen));
}

TEST(StereoWrapper, TwoChannelsOfTypeFourMakeOneHundredTwentyFourBytes) {
    CGenericStereoEncoder<CG722Encoder<4>> encoder;
    CGenericStereoDecoder<CG722Decoder<4>> decoder;
    std::vector<int16_t> mono = speechLike(320, 16000);
    std::vector<int16_t> interleaved(640);
    for (size_t i = 0; i < 320; ++i) {
        interleaved[2 * i] = mono[i];
        // The right channel is the left one negated, so an encoder that mixed the two would code
        // silence and fail the comparison below.
        interleaved[2 * i + 1] = static_cast<int16_t>(-mono[i]);
    }
    std::vector<uint8_t> payload(encoder.GetMaxEncLen(20));
    EXPECT_EQ(payload.size(), 244u);
    unsigned len = 0;
    unsigned info = 0;
    ASSERT_TRUE(encoder.Encode(interleaved.data(), 1280, payload.data(), len, info));
    EXPECT_EQ(len, 124u);
    EXPECT_EQ(payload[0], 0);
    EXPECT_EQ(payload[1], 62);
    // The second channel's payload follows the first directly, with its own prefix at offset 62.
    EXPECT_EQ(payload[62], 0);
    EXPECT_EQ(payload[63], 62);
    unsigned queried = 0;
    decoder.QueryInfo(payload.data(), queried, info);
    EXPECT_EQ(queried, 124u);

    // Each half is the mono coding of its channel.
    CG722Encoder<4> left;
    std::vector<uint8_t> leftPayload(122);
    unsigned leftLen = 0;
    ASSERT_TRUE(left.Encode(mono.data(), 640, leftPayload.data(), leftLen, info));
    // The bytes can match because both encoders are new and code their first frame, so no earlier
    // state differs.
    EXPECT_TRUE(std::equal(leftPayload.begin(), leftPayload.begin() + 62, payload.begin()));
}

TEST(G723Wrapper, EveryFrameKindDecodesToThirtyMilliseconds) {
    CG723Decoder decoder;
    struct Case {
        uint8_t first;
        unsigned length;
        unsigned info;
    };
    std::vector<int16_t> pcm(kMaxDecodedBytes / 2);
    // The low two bits of the first byte select the frame length: 0 gives 24 bytes, 1 gives 20, 2
    // gives 4 and 3 gives 1. The untransmitted case must stay last, since the concealment check
    // after the loop depends on it.
    for (Case c : {Case{0x00, 24, 0}, Case{0x01, 20, 0}, Case{0x02, 4, 1}, Case{0x03, 1, 3}}) {
        std::vector<uint8_t> payload(c.length, 0);
        payload[0] = c.first;
        unsigned len = 0;
        unsigned info = 0;
        decoder.QueryInfo(payload.data(), len, info);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(info, c.info);
        unsigned pcmLen = 0;
        ASSERT_TRUE(decoder.Decode(payload.data(), c.length, pcm.data(), pcmLen));
        EXPECT_EQ(pcmLen, 480u) << c.length;
        // A payload that ends inside its frame is refused.
        if (c.length > 1) {
            EXPECT_FALSE(decoder.Decode(payload.data(), c.length - 1, pcm.data(), pcmLen));
        }
    }
    unsigned len = 0;
    unsigned info = 0;
    ASSERT_TRUE(decoder.Conceal(pcm.data(), len, info));
    EXPECT_EQ(len, 480u);
    // The last frame was untransmitted: concealment continues comfort noise.
    EXPECT_EQ(info, 11u);
}

TEST(G723Wrapper, EncodesSpeechAtSixPointThreeKilobits) {
    CG723Encoder encoder;
    std::vector<int16_t> pcm = speechLike(2400, 8000);
    uint8_t payload[24];
    unsigned len = 0;
    unsigned info = 9;
    ASSERT_TRUE(encoder.Encode(pcm.data() + 240, 480, payload, len, info));
    EXPECT_EQ(len, 24u);
    // Low bits of 0 mark the 24-byte frame kind, the same one the decoder test feeds first.
    EXPECT_EQ(payload[0] & 3, 0);
    EXPECT_EQ(info, 0u);
}

}  // namespace
}  // namespace quenda::audio
