#include <gtest/gtest.h>

#include <vector>

#include "audio/G7221.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/LibavcodecDecoder.h"

namespace {

using quenda::audio::test::LibavcodecDecoder;
using quenda::audio::test::segmentalSnr;
using quenda::audio::test::speechLike;

// Encode-then-decode of the speech-like test signal, which fills only the lowest regions: every
// rate codes them with the finest quantiser, measured 19.2 dB for each configuration.
constexpr double kSnrThreshold = 15.0;

struct Codec {
    explicit Codec(int type) : type(type), enc(g722_enc_open(type)), dec(g722_dec_open(type)) {}
    ~Codec() {
        g722_enc_close(enc);
        g722_dec_close(dec);
    }
    int frameSamples() const { return type <= 2 ? 640 : 320; }
    std::vector<int16_t> encode(const int16_t* pcm, int* bytes) {
        std::vector<int16_t> words(60);
        int consumed = 0;
        EXPECT_EQ(g722_enc_encode(enc, pcm, words.data(), &consumed, bytes), *bytes);
        EXPECT_EQ(consumed, frameSamples());
        words.resize(*bytes / 2);
        return words;
    }
    std::vector<int16_t> decode(const std::vector<int16_t>& words, int good = 1) {
        std::vector<int16_t> in(60, 0);
        std::copy(words.begin(), words.end(), in.begin());
        std::vector<int16_t> out(frameSamples());
        int consumed = 0;
        int produced = 0;
        g722_dec_decode(dec, in.data(), out.data(), &consumed, &produced, good);
        EXPECT_EQ(produced, frameSamples());
        return out;
    }
    int type;
    G722EncHandle* enc;
    G722DecHandle* dec;
};

TEST(G7221Core, FrameSizesAndRoundTripQualityOfEveryType) {
    const int bytesOf[6] = {60, 80, 120, 40, 60, 80};
    for (int type = 0; type < 6; ++type) {
        Codec codec(type);
        ASSERT_NE(codec.enc, nullptr);
        int rate = type <= 2 ? 32000 : 16000;
        std::vector<int16_t> pcm = speechLike(static_cast<size_t>(rate), rate);
        std::vector<int16_t> decoded;
        for (size_t at = 0; at + codec.frameSamples() <= pcm.size(); at += codec.frameSamples()) {
            int bytes = 0;
            std::vector<int16_t> words = codec.encode(pcm.data() + at, &bytes);
            ASSERT_EQ(bytes, bytesOf[type]) << type;
            std::vector<int16_t> out = codec.decode(words);
            for (int16_t s : out) {
                ASSERT_EQ(s % 4, 0);
            }
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        // The lapped transform delays the output by one frame.
        size_t delay = codec.frameSamples();
        double snr = segmentalSnr(pcm.data(), decoded.data() + delay, decoded.size() - delay,
                                  static_cast<size_t>(rate / 100));
        EXPECT_GT(snr, kSnrThreshold) << "type " << type;
        RecordProperty("SegmentalSnrDbType" + std::to_string(type), std::to_string(snr));
    }
}

TEST(G7221Core, UnknownTypeIsRefused) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(g722_enc_open(6), nullptr);
    EXPECT_EQ(g722_dec_open(-1), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unknown G722 encoder type!"), std::string::npos);
    EXPECT_NE(out.find("Unknown G722 decoder type!"), std::string::npos);
}

TEST(G7221Core, LostFramesRepeatOnceThenFallSilent) {
    Codec codec(4);
    std::vector<int16_t> none(30, 0);
    std::vector<int16_t> first = codec.decode(none, 0);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int16_t s) { return s == 0; }));

    std::vector<int16_t> pcm = speechLike(320 * 6, 16000);
    Codec reference(4);
    std::vector<std::vector<int16_t>> frames;
    for (int i = 0; i < 3; ++i) {
        int bytes = 0;
        frames.push_back(codec.encode(pcm.data() + 320 * (i + 2), &bytes));
    }
    codec.decode(frames[0]);
    codec.decode(frames[1]);
    std::vector<int16_t> repeated = codec.decode(none, 0);
    std::vector<int16_t> second = codec.decode(none, 0);
    std::vector<int16_t> third = codec.decode(none, 0);
    auto energy = [](const std::vector<int16_t>& v) {
        double e = 0;
        for (int16_t s : v) {
            e += std::abs(s);
        }
        return e;
    };
    EXPECT_GT(energy(repeated), 1000.0);
    EXPECT_GT(energy(second), 0.0);  // only the overlap of the repeated frame
    EXPECT_EQ(energy(third), 0.0);
}

TEST(G7221Core, FillBitsWithAZeroMakeTheFrameBad) {
    Codec a(3);
    Codec b(3);
    std::vector<int16_t> pcm = speechLike(320 * 2, 16000);
    pcm.resize(320 * 3, 0);  // a silent third frame needs few bits: the rest are fill bits
    std::vector<std::vector<int16_t>> frames;
    for (int i = 0; i < 3; ++i) {
        int bytes = 0;
        frames.push_back(a.encode(pcm.data() + 320 * i, &bytes));
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(a.decode(frames[i]), b.decode(frames[i]));
    }
    ASSERT_EQ(frames[2].back() & 0xFF, 0xFF);
    std::vector<int16_t> broken = frames[2];
    broken.back() = static_cast<int16_t>(broken.back() & ~1);
    EXPECT_EQ(a.decode(broken), b.decode(frames[2], 0));
}

// Our 16 kbit/s frames against libavcodec's Siren decoder: the same transform coder with
// 40-byte frames; Siren reads the bits as a byte stream, so each 16-bit word is swapped.
TEST(G7221Core, AgreesWithLibavcodecSirenAtSixteenKilobits) {
    LibavcodecDecoder siren(AV_CODEC_ID_SIREN, 16000);
    ASSERT_TRUE(siren.usable());

    Codec codec(3);
    std::vector<int16_t> pcm = speechLike(16000, 16000);
    std::vector<int16_t> ours;
    std::vector<float> theirs;
    std::vector<size_t> refused;
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        int bytes = 0;
        std::vector<int16_t> words = codec.encode(pcm.data() + at, &bytes);
        std::vector<int16_t> out = codec.decode(words);
        ours.insert(ours.end(), out.begin(), out.end());
        uint8_t packet[40];
        for (int i = 0; i < 20; ++i) {
            auto w = static_cast<uint16_t>(words[i]);
            packet[2 * i] = static_cast<uint8_t>(w >> 8);
            packet[2 * i + 1] = static_cast<uint8_t>(w);
        }
        // Siren refuses a frame whose vectors ran out of bits (G.722.1 accepts it at the last
        // categorisation); such a frame and the next, which overlaps it, are not compared.
        if (!siren.decode(packet, sizeof packet, theirs)) {
            theirs.insert(theirs.end(), 320, 0.0f);
            refused.push_back(ours.size() / 320 - 1);
        }
    }
    ASSERT_EQ(theirs.size(), ours.size());
    // Siren synthesises with its own lapped transform (an MDCT over negated even coefficients)
    // whose samples do not line up with the recommendation's; what both decoders must share is
    // what they read from the frame, so compare the level of every frame.
    std::vector<double> differences;
    for (size_t f = 2; f < ours.size() / 320; ++f) {
        if (std::find(refused.begin(), refused.end(), f) != refused.end() ||
            std::find(refused.begin(), refused.end(), f - 1) != refused.end()) {
            continue;
        }
        double a = 0;
        double b = 0;
        for (size_t i = f * 320; i < (f + 1) * 320; ++i) {
            a += static_cast<double>(ours[i]) * ours[i];
            b += static_cast<double>(theirs[i]) * theirs[i];
        }
        if (a > 320.0 * 200 * 200) {
            differences.push_back(10 * std::log10(a / b));
        }
    }
    ASSERT_GT(differences.size(), 20u);
    double mean = 0;
    for (double d : differences) {
        mean += d;
    }
    mean /= differences.size();
    double spread = 0;
    for (double d : differences) {
        spread = std::max(spread, std::abs(d - mean));
    }
    RecordProperty("SirenLevelOffsetDb", std::to_string(mean));
    RecordProperty("SirenLevelSpreadDb", std::to_string(spread));
    RecordProperty("SirenRefusedFrames", std::to_string(refused.size()));
    EXPECT_LT(spread, 1.5);  // measured 0.74 dB
}

}  // namespace
