/*
 * Drives the G.723.1 encoder and decoder frame by frame, 240 samples at 8 kHz to a frame, and
 * checks signal quality, refused options, mixed bit rates, concealment and comfort noise. Encoder
 * and Decoder own the codec's state structs, so frames passed to one object share a history and
 * must go in stream order. Tests that compare two decoders first feed both the same frames, so
 * that a difference can only come from the last input. The low two bits of a frame's first byte
 * tell its kind, and thereby its length, throughout. The last test checks the sample and frame
 * file helpers on temporary files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/G7231.h"
#include "tests/audio/AudioTestSupport.h"

namespace {

using quenda::audio::test::segmentalSnr;
using quenda::audio::test::speechLike;

// Encode-then-decode of the speech-like test signal at 6.3 kbit/s, compared 60 samples late
// (the coder's 7.5 ms look-ahead): measured 17.6 dB.
constexpr double kG723SnrThreshold = 10.0;
constexpr size_t kG723Delay = 60;
// 6.3 kbit/s, high-pass filter, no voice-activity detection, postfilter.
constexpr G723_OPTIONS kOptions = {1, 1, 0, 1};

struct Encoder {
    // A constructor cannot use the fatal ASSERT macros, because they return from the function, so
    // a failed init is recorded and the test runs on.
    Encoder() { EXPECT_EQ(g723enc_Init(&kOptions, &codec, &state, &vad, &cng), 0); }
    ~Encoder() { g723enc_Release(&state); }
    // Takes exactly one frame from pcm: 480 is the input length in bytes, 240 samples of two
    // bytes. The buffer has the size of the longest frame and is then cut to the count reported,
    // so the caller can tell the frame kind by its size.
    std::vector<uint8_t> encode(const int16_t* pcm) {
        std::vector<uint8_t> out(24);
        int count = 0;
        int returned = g723enc_Encode(out.data(), &count, pcm, 480, &codec, &state, &vad, &cng);
        EXPECT_EQ(returned, count);
        out.resize(count);
        return out;
    }
    G723_CODEC codec{};
    G723_ENCSTATE state{};
    G723_VADSTATE vad{};
    G723_CNGENCSTATE cng{};
};

struct Decoder {
    Decoder() { g723dec_Init(&kOptions, &codec, &state, &cng); }
    ~Decoder() { g723dec_Release(&state); }
    // The frame must hold at least one byte even when lost is set, since its first byte is read
    // below to look up the length. The decoder returns samples (240) but reports outCount in bytes
    // (480).
    std::vector<int16_t> decode(const std::vector<uint8_t>& frame, int lost = 0) {
        std::vector<int16_t> out(240);
        int outCount = 0;
        int consumed = 0;
        EXPECT_EQ(g723dec_Decode(lost, out.data(), &outCount, frame.data(),
                                 static_cast<int>(frame.size()), &consumed, &codec, &state, &cng),
                  240);
        EXPECT_EQ(outCount, 480);
        // A lost frame must still be consumed at the length its first byte announces, or a reader
        // walking a stream of frames would lose its place.
        EXPECT_EQ(consumed, G723_FRAME_LENGTH[frame[0] & 3]);
        return out;
    }
    G723_CODEC codec{};
    G723_DECSTATE state{};
    G723_CNGDECSTATE cng{};
};

TEST(G723Core, EncodeDecodeKeepsTheSignal) {
    std::vector<int16_t> pcm = speechLike(240 * 50, 8000);
    Encoder encoder;
    Decoder decoder;
    std::vector<int16_t> decoded;
    // The signal is a whole number of frames, so the last call reads up to the end of pcm and not
    // past it.
    for (size_t at = 0; at < pcm.size(); at += 240) {
        std::vector<uint8_t> frame = encoder.encode(pcm.data() + at);
        ASSERT_EQ(frame.size(), 24u);
        EXPECT_EQ(frame[0] & 3, 0);
        std::vector<int16_t> out = decoder.decode(frame);
        decoded.insert(decoded.end(), out.begin(), out.end());
        EXPECT_EQ(decoder.codec.workRate, 0);
    }
    // Output sample n + 60 belongs to input sample n. The length is cut by the same 60, so with
    // 12000 samples the decoded side is read from 60 up to 12000.
    double snr =
        segmentalSnr(pcm.data(), decoded.data() + kG723Delay, pcm.size() - kG723Delay, 240);
    EXPECT_GT(snr, kG723SnrThreshold);
    RecordProperty("SegmentalSnrDb", std::to_string(snr));
}

// The coder has 6.3 kbit/s speech only: a request for 5.3 kbit/s or for silence frames is
// refused, and the frames that then go out are untransmitted ones, not speech of another kind
// than asked.
TEST(G723Core, TheEncoderRefusesWhatItCannotCode) {
    struct Case {
        G723_OPTIONS options;
        bool refused;
    };
    // Rate 0 and voice-activity detection 1 are each enough for a refusal. In the last case the
    // low 16 bits of 0x10001 and 0x10000 are 1 and 0, and the encoder must accept them like the
    // plain values.
    const std::vector<int16_t> pcm = speechLike(240 * 4, 8000);
    for (const Case& c :
         {Case{{0, 1, 0, 1}, true}, Case{{1, 1, 1, 1}, true}, Case{{0, 0, 1, 0}, true},
          Case{{1, 0, 0, 0}, false}, Case{{0x10001, 1, 0x10000, 1}, false}}) {
        SCOPED_TRACE(testing::Message() << "options " << c.options.rate << " " << c.options.vad);
        G723_CODEC codec{};
        G723_ENCSTATE state{};
        G723_VADSTATE vad{};
        G723_CNGENCSTATE cng{};
        EXPECT_EQ(g723enc_Init(&c.options, &codec, &state, &vad, &cng),
                  c.refused ? G723_REFUSED : 0);
        unsigned char frame[24];
        int count = 0;
        g723enc_Encode(frame, &count, pcm.data() + 240, 480, &codec, &state, &vad, &cng);
        // Encoding after a refused init must still work: it yields a single byte of kind 3, the
        // untransmitted frame, where an accepted set of options yields 24 bytes of kind 0.
        if (c.refused) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(frame[0] & 3, 3);
        } else {
            EXPECT_EQ(count, 24);
            EXPECT_EQ(frame[0] & 3, 0);
        }
        g723enc_Release(&state);
    }
}

// A 5.3 kbit/s speech frame written field by field in the recommendation's order, each field
// least significant bit first: kind bits, three LSP indices, the four pitch lags, the four
// combined gains (adaptive codebook gain index times 24 plus the fixed codebook gain index),
// the grid bits, the pulse positions and signs.
std::vector<uint8_t> lowRateFrame(int fixedGain, int pulsePositions) {
    std::vector<uint8_t> frame(20, 0);
    int at = 0;
    // Appends the low bits of value at bit position at, filling each byte from its lowest bit. The
    // kind 1 sets bit 0; then 40, with bits 3 and 5 set, lands on bits 5 and 7, so the first byte
    // becomes 0xA1.
    auto put = [&](unsigned value, int bits) {
        for (int i = 0; i < bits; ++i, ++at) {
            if ((value >> i) & 1u) {
                frame[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
            }
        }
    };
    put(1, 2);  // 5.3 kbit/s speech
    put(40, 8);
    put(80, 8);
    put(120, 8);
    put(40 - 18, 7);  // pitch lag 40
    put(1, 2);
    put(40 - 18, 7);
    put(1, 2);
    for (int i = 0; i < 4; ++i) {
        // fixedGain must stay below 24, or it would carry into the adaptive index: 10 * 24 + 20 is
        // 260, which splits back into 10 and 20.
        put(static_cast<unsigned>(10 * 24 + fixedGain), 12);
    }
    put(0b0101, 4);
    for (int i = 0; i < 4; ++i) {
        put(static_cast<unsigned>(pulsePositions), 12);
    }
    for (int i = 0; i < 4; ++i) {
        put(0b1010, 4);
    }
    // The field widths must fill the 20 bytes exactly: 2 + 24 + 18 + 48 + 4 + 48 + 16 = 160 bits.
    EXPECT_EQ(at, 160);
    return frame;
}

int peakOf(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

TEST(G723Core, FivePointThreeKilobitFramesDecodeAmongSixPointThreeOnes) {
    std::vector<int16_t> pcm = speechLike(240 * 6, 8000);
    Encoder encoder;
    std::vector<std::vector<uint8_t>> highRate;
    for (size_t at = 0; at < pcm.size(); at += 240) {
        highRate.push_back(encoder.encode(pcm.data() + at));
    }
    // The fixed codebook gain of a frame sets its level: index 20 is some 200 times index 4.
    auto decodedPeak = [&](int fixedGain) {
        // A new decoder for each gain keeps the loud run's history out of the quiet one. It starts
        // on a 6.3 kbit/s frame so that the rate has to change within a running stream.
        Decoder decoder;
        decoder.decode(highRate[0]);
        EXPECT_EQ(decoder.codec.workRate, 0);
        int peak = 0;
        for (int i = 0; i < 6; ++i) {
            peak = std::max(peak, peakOf(decoder.decode(lowRateFrame(fixedGain, 0x9A5 + i))));
            EXPECT_EQ(decoder.codec.workRate, 1);
        }
        // And back to 6.3 kbit/s.
        decoder.decode(highRate[1]);
        EXPECT_EQ(decoder.codec.workRate, 0);
        return peak;
    };
    const int loud = decodedPeak(20);
    const int quiet = decodedPeak(4);
    // The absolute bound is needed beside the ratio, which alone would hold for any sound at all
    // if the quiet run came out as zeros.
    EXPECT_GT(loud, 1000);
    EXPECT_GT(loud, 10 * quiet);
    RecordProperty("LoudPeak", loud);
    RecordProperty("QuietPeak", quiet);
    // Pulses elsewhere make other samples: the frame's content is read, not concealed.
    Decoder a;
    Decoder b;
    EXPECT_NE(a.decode(lowRateFrame(20, 0x123)), b.decode(lowRateFrame(20, 0x456)));
}

TEST(G723Core, ForbiddenPitchLagDecodesLikeALostFrame) {
    std::vector<int16_t> pcm = speechLike(240 * 12, 8000);
    Encoder encoder;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < pcm.size(); at += 240) {
        frames.push_back(encoder.encode(pcm.data() + at));
    }
    // Both decoders get the same ten frames, so they are in equal states when frame 10 arrives
    // damaged at one and flagged as lost at the other.
    Decoder a;
    Decoder b;
    for (int i = 0; i < 10; ++i) {
        a.decode(frames[i]);
        b.decode(frames[i]);
    }
    std::vector<uint8_t> forbidden = frames[10];
    forbidden[3] |= 0xFC;  // pitch lag index bits 26..31
    forbidden[4] |= 0x01;  // and bit 32: index 127
    // The kind bits are untouched, so the damaged frame still counts as 24 bytes and only its lag
    // index can make the decoder conceal it.
    EXPECT_EQ(a.decode(forbidden), b.decode(frames[10], 1));
    // Equal output on the next good frame shows that the internal states also agree, not just the
    // concealed samples.
    EXPECT_EQ(a.decode(frames[11]), b.decode(frames[11]));
}

TEST(G723Core, FromTheThirdErasedSpeechFrameTheOutputIsSilent) {
    std::vector<int16_t> pcm = speechLike(240 * 20, 8000, 8000.0, 200.0);
    Encoder encoder;
    Decoder decoder;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < pcm.size(); at += 240) {
        frames.push_back(encoder.encode(pcm.data() + at));
    }
    for (int i = 0; i < 10; ++i) {
        decoder.decode(frames[i]);
    }
    auto peak = [](const std::vector<int16_t>& v) {
        int m = 0;
        for (int16_t s : v) {
            m = std::max(m, std::abs(static_cast<int>(s)));
        }
        return m;
    };
    // The frame's bytes do not matter while the lost flag is set, so frame 10 stands for each of
    // the six erasures. The first two are still audible concealment.
    EXPECT_GT(peak(decoder.decode(frames[10], 1)), 0);
    EXPECT_GT(peak(decoder.decode(frames[10], 1)), 0);
    for (int lost = 3; lost <= 6; ++lost) {
        EXPECT_EQ(peak(decoder.decode(frames[10], 1)), 0) << "erased frame " << lost;
    }
    // Good frames play again, at the level of the speech around them.
    int inputPeak = 0;
    // Peaks are taken over nine frames on both sides, so the coder's 60-sample delay hardly
    // affects the comparison.
    int outputPeak = 0;
    for (int i = 11; i < 20; ++i) {
        outputPeak = std::max(outputPeak, peak(decoder.decode(frames[i])));
        inputPeak = std::max(inputPeak, peak(std::vector<int16_t>(pcm.begin() + 240 * i,
                                                                  pcm.begin() + 240 * (i + 1))));
    }
    EXPECT_GT(outputPeak, inputPeak / 4);
    EXPECT_LT(outputPeak, inputPeak * 2);
}

TEST(G723Core, LostFrameAfterComfortNoiseContinuesIt) {
    Decoder a;
    Decoder b;
    // Kind 2 in the low bits makes this a four-byte silence descriptor; it puts both decoders into
    // comfort noise with the same parameters.
    std::vector<uint8_t> sid = {0x02, 0x40, 0x81, 0x20};
    a.decode(sid);
    b.decode(sid);
    EXPECT_EQ(a.cng.previousFrameType, 2);
    std::vector<uint8_t> untransmitted = {0x03};
    // One decoder is told the frame is lost, the other receives a plain untransmitted frame; after
    // comfort noise both must generate the same continuation.
    EXPECT_EQ(a.decode(untransmitted, 1), b.decode(untransmitted));
    EXPECT_EQ(a.cng.previousFrameType, 0);
}

}  // namespace

namespace {

TEST(G723Files, SamplesAndFramesThroughTestFormatFiles) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const float samples[6] = {1.5f, -1.5f, 32766.6f, -32767.6f, 0.49f, -2.5f};
    Write_lbc(samples, 6, file);
    std::rewind(file);
    int16_t read[8];
    // Eight samples are asked for and six exist. The array is not initialised, so the two zeros
    // expected at its end must be written by Read_lbc. Halves round away from zero: -2.5 becomes
    // -3.
    EXPECT_EQ(Read_lbc(read, 8, file), 6);
    EXPECT_EQ(std::vector<int16_t>(read, read + 8),
              (std::vector<int16_t>{2, -2, 32767, -32768, 0, -3, 0, 0}));
    std::fclose(file);

    file = std::tmpfile();
    std::vector<std::vector<uint8_t>> frames = {
        std::vector<uint8_t>(24, 0x10), std::vector<uint8_t>(20, 0x21), {0x02, 1, 2, 3}, {0x03}};
    // Line_Wr gets no length and has to take it from the first byte, so the low two bits must suit
    // each vector: 0 for 24 bytes, 1 for 20, 2 for 4 and 3 for 1.
    frames[0][0] = 0x00;
    frames[1][0] = 0x01;
    for (const auto& f : frames) {
        Line_Wr(f.data(), file);
    }
    std::rewind(file);
    for (const auto& f : frames) {
        unsigned char frame[24];
        ASSERT_EQ(Line_Rd(frame, file), 0);
        EXPECT_TRUE(std::equal(f.begin(), f.end(), frame));
    }
    unsigned char frame[24];
    // At the end of the file the reader returns -1, which keeps it apart from the 0 of a frame
    // read well.
    EXPECT_EQ(Line_Rd(frame, file), -1);
    std::fclose(file);
}

}  // namespace
