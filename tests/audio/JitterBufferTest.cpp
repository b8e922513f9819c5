#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/AudioBasePack.h"
#include "audio/G711.h"
#include "audio/G711Codec.h"
#include "audio/G722Codec.h"
#include "audio/G729Codec.h"
#include "audio/GenericStereoCodec.h"

namespace quenda::audio {
namespace {

// A 30 ms G.711 payload whose samples all decode to one level, so that output frames can be
// told apart.
std::vector<uint8_t> levelFrame(int16_t level) {
    std::vector<uint8_t> payload = {0, 30};
    payload.insert(payload.end(), 240, linear2alaw(level));
    return payload;
}

int16_t decodedLevel(int16_t level) {
    return alaw2linear(linear2alaw(level));
}

// A 20 ms G.722.1 type 4 payload; the unpacker buffers it without looking inside.
std::vector<uint8_t> g722Frame() {
    std::vector<uint8_t> payload = {0, 62};
    payload.insert(payload.end(), 60, 0xFF);
    return payload;
}

struct Output {
    bool ok;
    unsigned len;
    unsigned info;
    std::vector<int16_t> pcm;
};

template <class Unpacker>
Output output(Unpacker& unpacker) {
    Output out{false, 0, 0, std::vector<int16_t>(4096, 0x5555)};
    out.ok = unpacker.Output(out.pcm.data(), out.len, out.info);
    out.pcm.resize(out.len / 2);
    return out;
}

using G711Unpacker = CAudioBaseUnpacker<CG711Decoder, 30>;
using G722Unpacker = CAudioBaseUnpacker<CG722Decoder<4>, 20>;
using G729Unpacker = CAudioBaseUnpacker<CG729Decoder, 10>;

TEST(JitterBuffer, SilenceBeforeAnythingArrives) {
    G722Unpacker unpacker;
    Output out = output(unpacker);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.len, 640u);
    EXPECT_EQ(out.info, 4u);
    EXPECT_EQ(std::count(out.pcm.begin(), out.pcm.end(), 0), 320);
}

TEST(JitterBuffer, FirstFourOutputsOfTwentyMillisecondFramesAreSilent) {
    G722Unpacker unpacker;
    CG722Encoder<4> encoder;
    std::vector<int16_t> tone(320);
    for (int i = 0; i < 320; ++i) {
        tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.3));
    }
    for (int frame = 0; frame < 5; ++frame) {
        uint8_t payload[122];
        unsigned len = 0;
        unsigned info = 0;
        ASSERT_TRUE(encoder.Encode(tone.data(), 640, payload, len, info));
        unpacker.Unpack(payload, len, 1000 + 20 * frame, 4);
        Output out = output(unpacker);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.len, 640u);
        if (frame < 4) {
            EXPECT_EQ(out.info, 4u) << frame;
            EXPECT_EQ(std::count(out.pcm.begin(), out.pcm.end(), 0), 320) << frame;
        } else {
            EXPECT_EQ(out.info, 0u);
            EXPECT_LT(std::count(out.pcm.begin(), out.pcm.end(), 0), 320);
        }
    }
}

// Feeds G.711 frames at the given ticks (with their levels) and then plays `plays` frames.
std::vector<Output> feedAndPlay(G711Unpacker& unpacker,
                                const std::vector<std::pair<uint32_t, int16_t>>& frames,
                                int plays) {
    for (auto [tick, level] : frames) {
        std::vector<uint8_t> payload = levelFrame(level);
        unpacker.Unpack(payload.data(), static_cast<unsigned>(payload.size()), tick, 0);
    }
    std::vector<Output> outs;
    for (int i = 0; i < plays; ++i) {
        outs.push_back(output(unpacker));
    }
    return outs;
}

TEST(JitterBuffer, OrderDuplicatesAndLateFrames) {
    G711Unpacker unpacker;
    // Out of order, with tick 60 arriving twice (the second copy wins).
    auto outs =
        feedAndPlay(unpacker, {{0, 1000}, {60, 3000}, {30, 2000}, {60, 3500}, {90, 4000}}, 4);
    ASSERT_EQ(outs.size(), 4u);
    EXPECT_EQ(outs[0].pcm[0], decodedLevel(1000));
    EXPECT_EQ(outs[1].pcm[0], decodedLevel(2000));
    EXPECT_EQ(outs[2].pcm[0], decodedLevel(3500));
    EXPECT_EQ(outs[3].pcm[0], decodedLevel(4000));
    // Tick 30 was played already: it is dropped and never heard again.
    std::vector<uint8_t> late = levelFrame(7000);
    unpacker.Unpack(late.data(), 242, 30, 0);
    EXPECT_EQ(unpacker.SegmentCount(), 0u);
}

TEST(JitterBuffer, PayloadShorterThanItsPrefixClaimsIsDropped) {
    G711Unpacker unpacker;
    const uint8_t oneByte[1] = {0};
    std::vector<uint8_t> shortFrame = levelFrame(1000);
    EXPECT_TRUE(unpacker.Unpack(oneByte, 1, 0, 0));
    EXPECT_TRUE(unpacker.Unpack(shortFrame.data(), 241, 30, 0));
    EXPECT_EQ(unpacker.SegmentCount(), 0u);
}

TEST(JitterBuffer, ThirtySeventhSegmentDropsTheOldest) {
    G722Unpacker unpacker;
    std::vector<uint8_t> payload = g722Frame();
    for (int i = 0; i < 36; ++i) {
        unpacker.Unpack(payload.data(), 62, 20 * i, 4);
    }
    EXPECT_EQ(unpacker.SegmentCount(), 36u);
    testing::internal::CaptureStderr();
    unpacker.Unpack(payload.data(), 62, 20 * 36, 4);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unpacker.SegmentCount(), 36u);
    EXPECT_NE(
        log.find("[audio/AudioBasePack.cpp : CompactBuffer] nValidPeriod > nDepth, lost : 1."),
        std::string::npos)
        << log;
}

TEST(JitterBuffer, AboveCompactDepthTrivialThenNonSpeechSegmentsGoFirst) {
    G729Unpacker unpacker;
    const uint8_t speech[11] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint8_t sid[3] = {3, 0x12, 0x34};
    const uint8_t untransmitted[1] = {1};
    // 45 segments (450 ms) with one untransmitted frame and two SID frames among speech.
    for (int i = 0; i < 45; ++i) {
        if (i == 10) {
            unpacker.Unpack(untransmitted, 1, 10 * i, 2);
        } else if (i == 5 || i == 20) {
            unpacker.Unpack(sid, 3, 10 * i, 2);
        } else {
            unpacker.Unpack(speech, 11, 10 * i, 2);
        }
    }
    EXPECT_EQ(unpacker.SegmentCount(), 45u);
    testing::internal::CaptureStderr();
    unpacker.Unpack(speech, 11, 450, 2);  // 460 ms: the trivial one goes
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unpacker.SegmentCount(), 45u);
    EXPECT_NE(log.find("Delete trivial segments, lost : 1."), std::string::npos) << log;
    EXPECT_EQ(log.find("unvoiced"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    unpacker.Unpack(speech, 11, 460, 2);  // no trivial left: the oldest non-speech goes
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unpacker.SegmentCount(), 45u);
    EXPECT_NE(log.find("Delete unvoiced segments, lost : 1."), std::string::npos) << log;
}

TEST(JitterBuffer, MissingFrameIsConcealedInAShallowBufferAndSkippedInADeepOne) {
    // Shallow: frames 0..3 and 5..; the gap at 4 is concealed with the last frame.
    G711Unpacker shallow;
    std::vector<std::pair<uint32_t, int16_t>> frames;
    for (int i = 0; i < 8; ++i) {
        if (i != 4) {
            frames.push_back({30u * i, static_cast<int16_t>(1000 + 500 * i)});
        }
    }
    auto outs = feedAndPlay(shallow, frames, 6);
    EXPECT_EQ(outs[3].pcm[0], decodedLevel(2500));
    EXPECT_EQ(outs[4].info, 10u);
    EXPECT_EQ(outs[4].pcm[0], decodedLevel(2500));
    EXPECT_EQ(outs[5].pcm[0], decodedLevel(3500));

    // Deep: 16 frames buffered (480 ms, above 450) with tick 30 missing: skipped without output.
    G711Unpacker deep;
    frames.clear();
    for (int i = 0; i < 17; ++i) {
        if (i != 1) {
            frames.push_back({30u * i, static_cast<int16_t>(1000 + 100 * i)});
        }
    }
    outs = feedAndPlay(deep, frames, 2);
    EXPECT_EQ(outs[0].pcm[0], decodedLevel(1000));
    EXPECT_EQ(outs[1].info, 0u);
    EXPECT_EQ(outs[1].pcm[0], decodedLevel(1200));
}

TEST(JitterBuffer, AFrameFarAheadIsReachedInOneJump) {
    // A frame lying far ahead of the play position, with another 600 ms behind it: the buffer
    // is deep enough for play time to catch up with it without a sound, in one step however
    // far it is (up to 2^31 ms).
    struct Case {
        const char* name;
        uint32_t gap;
    };
    const Case cases[] = {
        {"a hundred periods", 3000}, {"a quarter of an hour", 900000}, {"24 days", 0x7FFF0000u}};
    for (const Case& c : cases) {
        G711Unpacker unpacker;
        auto outs = feedAndPlay(
            unpacker, {{5000, 1000}, {5000 + c.gap, 2000}, {5000 + c.gap + 600, 3000}}, 2);
        EXPECT_EQ(outs[0].pcm[0], decodedLevel(1000)) << c.name;
        EXPECT_EQ(outs[1].info, 0u) << c.name;
        EXPECT_EQ(outs[1].pcm[0], decodedLevel(2000)) << c.name;
        EXPECT_EQ(unpacker.SegmentCount(), 1u) << c.name;
        EXPECT_LE(unpacker.WalkSteps(), 3u) << c.name;
    }
}

TEST(JitterBuffer, AVoiceFileWhoseTicksLeapFarEachFrameCostsLittleWork) {
    // Every frame lies 2^30 ms after the one before: each is played in turn, and the play
    // position reaches it in a step or two instead of 35 million.
    constexpr uint32_t kLeap = 0x40000000u;
    G711Unpacker unpacker;
    auto level = [](int i) { return static_cast<int16_t>(1000 + 100 * i); };
    auto unpack = [&](int i) {
        std::vector<uint8_t> payload = levelFrame(level(i));
        unpacker.Unpack(payload.data(), static_cast<unsigned>(payload.size()),
                        static_cast<uint32_t>(i) * kLeap, 0);
    };
    // The frame before the newest plays at each output.
    std::vector<Output> outs;
    unpack(0);
    for (int i = 1; i < 40; ++i) {
        unpack(i);
        outs.push_back(output(unpacker));
    }
    ASSERT_EQ(outs.size(), 39u);
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(outs[i].info, 0u) << i;
        EXPECT_EQ(outs[i].pcm[0], decodedLevel(level(i))) << i;
    }
    EXPECT_LE(unpacker.WalkSteps(), 2u * 39);
}

TEST(JitterBuffer, RunDryThenConcealAtHalvingLevels) {
    G711Unpacker unpacker;
    auto outs = feedAndPlay(unpacker, {{0, 8000}, {30, 8000}, {60, 8000}}, 6);
    // Three frames play, then the buffer is empty: concealment at full, half, quarter level.
    int16_t level = decodedLevel(8000);
    EXPECT_EQ(outs[0].pcm[0], level);
    EXPECT_EQ(outs[2].pcm[0], level);
    EXPECT_EQ(outs[3].info, 10u);
    EXPECT_EQ(outs[3].pcm[0], level);
    EXPECT_EQ(outs[4].pcm[0], level >> 1);
    EXPECT_EQ(outs[5].pcm[0], level >> 2);
}

TEST(JitterBuffer, ComfortNoiseSegmentIsDecodedByTheCurrentDecoder) {
    G711Unpacker unpacker;
    std::vector<uint8_t> payload = levelFrame(1234);
    payload[0] = 5;  // a comfort-noise record's payload is taken as it stands
    for (int i = 0; i < 3; ++i) {
        unpacker.Unpack(payload.data(), 242, 30 * i, 12);
    }
    Output out = output(unpacker);
    EXPECT_EQ(out.info, 16u);
    EXPECT_EQ(out.pcm[0], decodedLevel(1234));
}

TEST(JitterBuffer, StereoFrameComesOutInterleaved) {
    CAudioBaseUnpacker<CGenericStereoDecoder<CG722Decoder<1>>, 20> unpacker;
    CGenericStereoEncoder<CG722Encoder<1>> encoder;
    std::vector<int16_t> pcm(1280);
    for (int i = 0; i < 640; ++i) {
        pcm[2 * i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        pcm[2 * i + 1] = 0;
    }
    Output last{};
    for (int frame = 0; frame < 5; ++frame) {
        uint8_t payload[244];
        unsigned len = 0;
        unsigned info = 0;
        ASSERT_TRUE(encoder.Encode(pcm.data(), 2560, payload, len, info));
        ASSERT_EQ(len, 164u);
        unpacker.Unpack(payload, len, 20 * frame, 11);
        last = output(unpacker);
    }
    EXPECT_EQ(last.info, 0u);
    EXPECT_EQ(last.len, 2560u);
    // Left carries the signal, right is (near) silent.
    double left = 0;
    double right = 0;
    for (int i = 0; i < 640; ++i) {
        left += std::abs(last.pcm[2 * i]);
        right += std::abs(last.pcm[2 * i + 1]);
    }
    EXPECT_GT(left, 100 * (right + 1));
}

TEST(Suppressor, FourUntransmittedFramesInARowMaySuppress) {
    CAudioSuppressor suppressor(4);
    const unsigned infos[] = {3, 3, 3, 3, 3, 0, 3, 3, 3, 3, 1, 3};
    const bool expected[] = {false, false, false, true, true,  false,
                             false, false, false, true, false, false};
    for (size_t i = 0; i < std::size(infos); ++i) {
        EXPECT_EQ(suppressor.IsSuppressible(infos[i]), expected[i]) << i;
    }
}

TEST(Bucket, StartsPlayingAtStartDepthAndRecomputesDepthsWhenDry) {
    CAudioBucket bucket;
    bucket.UpdateParameters(80);
    EXPECT_TRUE(bucket.bFilling);
    bucket.UpdateParameters(90);
    EXPECT_FALSE(bucket.bFilling);
    bucket.TrackJitter(200);  // rises by 1/16 of the excess: 15 + 185/16
    EXPECT_NEAR(bucket.dJitter, 26.5625, 1e-9);
    bucket.TrackJitter(0);  // falls by 1/256
    EXPECT_NEAR(bucket.dJitter, 26.5625 * 255 / 256, 1e-9);
    for (int i = 0; i < 40; ++i) {
        bucket.TrackJitter(300);
    }
    bucket.UpdateParameters(0);
    EXPECT_TRUE(bucket.bFilling);
    EXPECT_GT(bucket.nStartDepth, 90u);
    EXPECT_LE(bucket.nStartDepth, 240u);
    EXPECT_EQ(bucket.nCompactDepth, std::clamp(5 * bucket.nStartDepth, 450u, 900u));
    EXPECT_EQ(bucket.nDepth, std::clamp(8 * bucket.nStartDepth, 720u, 1280u));
}

}  // namespace
}  // namespace quenda::audio
