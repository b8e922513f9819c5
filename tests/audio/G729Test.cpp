/*
 * Checks the G.729 codec through its C-style context interface: voice-activity detection, status
 * codes, how frames are classified by byte count, concealment, and quality against libavcodec.
 * encodeAll and decodeAll run a whole signal through one fresh Context in frames of 80 samples,
 * since coder state carries over from frame to frame. A frame's byte count tells its kind: 10 for
 * speech, 2 for a silence descriptor, 0 for nothing sent. The last test builds serial bit files by
 * hand and reads them back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "audio/G729AB.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/audio/LibavcodecDecoder.h"

namespace {

using quenda::audio::test::LibavcodecDecoder;
using quenda::audio::test::segmentalSnr;
using quenda::audio::test::speechLike;

// Encode-then-decode of a speech-like signal (pitch about 240 Hz, clear of the 140 Hz input
// filter), compared 39 samples late (the coder's look-ahead): measured 5.6 dB.
constexpr double kG729SnrThreshold = 3.0;
constexpr size_t kG729Delay = 39;

// Owns the raw memory of one encoder or decoder. The library tells the size, the block is zeroed,
// and Init must succeed before use; the flag is kept so that the destructor calls the matching
// Exit function before the memory is freed.
struct Context {
    explicit Context(bool encoder)
        : encoder(encoder),
          memory(std::calloc(
              1, encoder ? G729AB_SizeofEncoderContext() : G729AB_SizeofDecoderContext())) {
        EXPECT_EQ(encoder ? G729AB_InitEncoderContext(memory) : G729AB_InitDecoderContext(memory),
                  0);
    }
    ~Context() {
        if (encoder) {
            G729AB_ExitEncoderContext(memory);
        } else {
            G729AB_ExitDecoderContext(memory);
        }
        std::free(memory);
    }
    // A copy would share the pointer and free the block twice, so contexts are passed by
    // reference.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    bool encoder;
    void* memory;
};

struct Frame {
    std::array<unsigned char, 10> bytes{};
    int16_t count = 0;
};

// The result has one entry per whole frame, including those with count 0, so an index stands for
// time: entry i starts at i * 10 ms. Samples left over after the last whole frame are dropped.
std::vector<Frame> encodeAll(const std::vector<int16_t>& pcm, unsigned vad) {
    Context encoder(true);
    EXPECT_EQ(G729AB_SetVADOption(encoder.memory, vad), 0);
    std::vector<Frame> frames;
    for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        float in[80];
        for (int i = 0; i < 80; ++i) {
            // The codec takes floats on the 16-bit scale, so samples are converted without being
            // divided down.
            in[i] = pcm[at + i];
        }
        Frame frame;
        EXPECT_EQ(G729AB_EncodeFrame(encoder.memory, in, frame.bytes.data(), &frame.count), 0);
        frames.push_back(frame);
    }
    return frames;
}

// Advances the decoder by one frame, so the order of calls matters. Exactly 80 samples come back
// whatever the count or lost flag, because the tests expect status 0 for odd counts too.
std::vector<int16_t> decode(Context& decoder, const unsigned char* bytes, int16_t count, int lost) {
    float out[80];
    EXPECT_EQ(G729AB_DecodeFrame(decoder.memory, bytes, out, count, lost), 0);
    std::vector<int16_t> pcm(80);
    for (int i = 0; i < 80; ++i) {
        pcm[i] = static_cast<int16_t>(std::lrint(out[i]));
    }
    return pcm;
}

TEST(G729Core, VadGivesSpeechFramesThenOneSidThenNothing) {
    std::vector<int16_t> pcm = speechLike(8000, 8000);
    // The signal has 100 frames of speech and 200 of silence.
    pcm.resize(16000 + 8000, 0);  // then two seconds of silence
    std::vector<Frame> frames = encodeAll(pcm, 1);
    int speech = 0;
    for (size_t i = 0; i < 100; ++i) {
        speech += frames[i].count == 10;
    }
    // Leaves room for up to 29 of the 100 frames being judged as something other than speech.
    EXPECT_GT(speech, 70);
    std::vector<int16_t> tail;
    // The 20 frames after the speech ends are left out, giving the detector 200 ms to settle. Of
    // the 180 that remain, none may be speech, at most one a descriptor, and more than 150 must be
    // empty.
    for (size_t i = 120; i < frames.size(); ++i) {
        tail.push_back(frames[i].count);
    }
    int sids = static_cast<int>(std::count(tail.begin(), tail.end(), 2));
    EXPECT_EQ(std::count(tail.begin(), tail.end(), 10), 0);
    EXPECT_LE(sids, 1);
    for (size_t i = 100; i < frames.size(); ++i) {
        if (frames[i].count == 2) {
            // A G.729 Annex B descriptor carries 15 bits, so the last bit of its two bytes is
            // padding and has to be zero.
            EXPECT_EQ(frames[i].bytes[1] & 1, 0);
        }
    }
    EXPECT_GT(std::count(tail.begin(), tail.end(), 0), 150);

    // With detection off, silence must also be coded as full speech frames.
    std::vector<Frame> always = encodeAll(pcm, 0);
    EXPECT_TRUE(
        std::all_of(always.begin(), always.end(), [](const Frame& f) { return f.count == 10; }));
}

TEST(G729Core, OptionsAndStatusCodes) {
    Context encoder(true);
    // Starts at a value the option cannot have, so the 1 read back must come from the library:
    // detection is on by default.
    int option = -1;
    EXPECT_EQ(G729AB_GetVADOption(encoder.memory, &option), 0);
    EXPECT_EQ(option, 1);
    // The value 2 is out of range. The option is read again afterwards to make sure that a refused
    // call leaves the old setting in place.
    EXPECT_EQ(G729AB_SetVADOption(encoder.memory, 2), 6);
    EXPECT_EQ(G729AB_GetVADOption(encoder.memory, &option), 0);
    EXPECT_EQ(option, 1);
    EXPECT_EQ(G729AB_GetVADOption(encoder.memory, nullptr), 3);
    // A null context gives 1 from the encoder calls and 2 from the decoder calls; another null
    // pointer gives 3 and 4 respectively.
    EXPECT_EQ(G729AB_SetVADOption(nullptr, 0), 1);
    EXPECT_EQ(G729AB_InitEncoderContext(nullptr), 1);
    EXPECT_EQ(G729AB_InitDecoderContext(nullptr), 2);
    float in[80] = {};
    unsigned char out[10];
    int16_t count;
    EXPECT_EQ(G729AB_EncodeFrame(nullptr, in, out, &count), 1);
    EXPECT_EQ(G729AB_EncodeFrame(encoder.memory, in, nullptr, &count), 3);
    Context decoder(false);
    EXPECT_EQ(G729AB_DecodeFrame(nullptr, out, in, 10, 0), 2);
    EXPECT_EQ(G729AB_DecodeFrame(decoder.memory, nullptr, in, 10, 0), 4);
}

// Two decoders with the same history must give the same output when the second one is given
// what the first one's input is classified as.
TEST(G729Core, FramesAreClassifiedByTheirByteCount) {
    std::vector<int16_t> pcm = speechLike(4000, 8000);
    std::vector<Frame> speech = encodeAll(pcm, 0);
    const unsigned char zeros[10] = {};

    // There are two classes. All-zero bytes and a count of 0 must act like an erased frame, while
    // the lost flag and an odd count such as 5 must act like an untransmitted one. The canonical
    // pair is a second input of the same class.
    struct Case {
        const char* name;
        int16_t count;
        bool zeroBytes;
        int lost;
        int16_t canonicalCount;  // what it must decode like
        int canonicalLost;
    };
    const Case cases[] = {
        {"ten zero bytes", 10, true, 0, 10, 1}, {"two zero bytes", 2, true, 0, 10, 1},
        {"no bytes", 0, false, 0, 10, 1},       {"lost flag", 10, false, 1, 0, 0},
        {"five bytes", 5, false, 0, 7, 0},
    };
    for (const Case& c : cases) {
        // Each case needs new decoders, as the frame under test changes the state they would carry
        // into the next case.
        Context a(false);
        Context b(false);
        for (int i = 0; i < 20; ++i) {
            decode(a, speech[i].bytes.data(), 10, 0);
            decode(b, speech[i].bytes.data(), 10, 0);
        }
        const unsigned char* bytes = c.zeroBytes ? zeros : speech[20].bytes.data();
        std::vector<int16_t> got = decode(a, bytes, c.count, c.lost);
        std::vector<int16_t> want =
            decode(b, speech[20].bytes.data(), c.canonicalCount, c.canonicalLost);
        EXPECT_EQ(got, want) << c.name;
    }

    // After speech an erased frame is concealed, which is not what an untransmitted one gives.
    Context a(false);
    Context b(false);
    for (int i = 0; i < 20; ++i) {
        decode(a, speech[i].bytes.data(), 10, 0);
        decode(b, speech[i].bytes.data(), 10, 0);
    }
    // Without this check the table above would also pass if the decoder treated both classes
    // alike.
    EXPECT_NE(decode(a, zeros, 0, 0), decode(b, zeros, 5, 0));
}

TEST(G729Core, LostFirstFrameIsSilent) {
    Context decoder(false);
    unsigned char bytes[10] = {};
    // With no history there is nothing to repeat, so concealment has to start from near silence;
    // one step of rounding is tolerated.
    std::vector<int16_t> out = decode(decoder, bytes, 10, 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return std::abs(s) <= 1; }));
}

std::vector<int16_t> decodeAll(const std::vector<Frame>& frames) {
    Context decoder(false);
    std::vector<int16_t> out;
    for (const Frame& f : frames) {
        std::vector<int16_t> pcm = decode(decoder, f.bytes.data(), f.count, 0);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    return out;
}

TEST(G729Core, EncodeDecodeKeepsTheSignalAndLibavcodecDecodesOurFrames) {
    std::vector<int16_t> pcm = speechLike(16000, 8000, 8000.0, 240.0);
    std::vector<Frame> frames = encodeAll(pcm, 0);
    std::vector<int16_t> ours = decodeAll(frames);
    // Skipping 39 output samples lines the decoder up with its input, and the shortened length
    // keeps both reads within 16000 samples.
    double snr = segmentalSnr(pcm.data(), ours.data() + kG729Delay, pcm.size() - kG729Delay, 80);
    EXPECT_GT(snr, kG729SnrThreshold);
    RecordProperty("SegmentalSnrDb", std::to_string(snr));

    LibavcodecDecoder reference(AV_CODEC_ID_G729, 8000);
    ASSERT_TRUE(reference.usable());
    std::vector<float> decoded;
    for (const Frame& f : frames) {
        // Samples are appended to one vector across calls. The length is a fixed 10 because
        // encodeAll ran with detection off.
        ASSERT_TRUE(reference.decode(f.bytes.data(), 10, decoded));
    }
    // This conversion cuts off fractions where decode rounds them, so the two outputs can differ
    // by a step even on equal floats; they are compared by level of agreement and not for
    // equality.
    std::vector<int16_t> theirs(decoded.begin(), decoded.end());
    ASSERT_EQ(theirs.size(), ours.size());
    double theirSnr =
        segmentalSnr(pcm.data(), theirs.data() + kG729Delay, pcm.size() - kG729Delay, 80);
    EXPECT_GT(theirSnr, kG729SnrThreshold);
    // The two decoders agree closely on the same frames (measured 24 dB).
    EXPECT_GT(segmentalSnr(ours.data(), theirs.data(), ours.size(), 80), 15.0);
    RecordProperty("LibavcodecSegmentalSnrDb", std::to_string(theirSnr));
}

}  // namespace

namespace {

TEST(G729SerialFiles, WriteRoundsAndClampsAndReadTellsErasureAndParity) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const float samples[6] = {1.5f, -1.5f, 40000.0f, -40000.0f, 0.49f, -0.51f};
    // Values round to the nearest integer and clamp to 16 bits: 40000 becomes 32767, and -0.51
    // becomes -1.
    g729a_fwrite16(samples, 6, file);
    std::rewind(file);
    int16_t written[6];
    ASSERT_EQ(std::fread(written, sizeof(int16_t), 6, file), 6u);
    EXPECT_EQ(std::vector<int16_t>(written, written + 6),
              (std::vector<int16_t>{2, -2, 32767, -32768, 0, -1}));
    std::fclose(file);

    // One speech frame of serial bit words: parameters 8,10,8,1,13,4,7,5,13,4,7 bits wide.
    const int widths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    // The widths add up to 80, the bit count in the header. Entry 3 is the parity bit, which
    // frameFile replaces by its argument.
    const int values[11] = {0x55, 0x2AA, 0x0C, 0, 0x1234, 5, 9, 3, 0x0777, 2, 100};
    auto frameFile = [&](int parity, bool zeroBit) {
        FILE* f = std::tmpfile();
        uint16_t header[2] = {0x6B21, 80};
        std::fwrite(header, sizeof(uint16_t), 2, f);
        for (int p = 0; p < 11; ++p) {
            int value = p == 3 ? parity : values[p];
            // Each parameter goes out from its highest bit, one 16-bit word per bit. A word that
            // is neither the one nor the zero pattern, here 0 in the very last place, marks the
            // frame as erased.
            for (int b = widths[p] - 1; b >= 0; --b) {
                uint16_t word = ((value >> b) & 1) ? 0x0081 : 0x007F;
                if (zeroBit && p == 10 && b == 0) {
                    word = 0;
                }
                std::fwrite(&word, sizeof(uint16_t), 1, f);
            }
        }
        std::rewind(f);
        return f;
    };
    // The parity of the six upper bits of 0x0C (bits 2 and 3 set) is even: the bit is 1.
    for (auto [parity, zeroBit, erased, parityError] :
         {std::tuple{1, false, 0, 0}, {0, false, 0, 1}, {1, true, 1, 0}}) {
        FILE* f = frameFile(parity, zeroBit);
        int16_t parm[12];
        EXPECT_EQ(read_frame(f, parm), 1);
        // The erasure flag comes first, so parameter p is found at p + 1; the slot of the parity
        // bit holds the result of the parity check instead of the bit.
        EXPECT_EQ(parm[0], erased);
        // Parameters are expected to be unpacked in the erased case as well, since the same values
        // are checked for all three files.
        EXPECT_EQ(parm[1], 0x55);
        EXPECT_EQ(parm[3], 0x0C);
        EXPECT_EQ(parm[4], parityError);
        EXPECT_EQ(parm[5], 0x1234);
        EXPECT_EQ(read_frame(f, parm), 0);
        std::fclose(f);
    }
}

}  // namespace
