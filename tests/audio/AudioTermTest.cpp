/*
 * Drives the audio terminal through its object interface and its C functions, and checks the byte
 * stream they exchange. Encoding turns 16-bit PCM into back-to-back records of a 12-byte header, a
 * payload and three filler bytes, and decoding walks such records back into PCM. The object tests
 * each make their own terminal, while the C functions act on one current terminal that has to be
 * created first. Failures are checked through the return value, the output length and the text
 * captured from stderr.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBasePack.h"
#include "audio/AudioTerm.h"
#include "tests/audio/AudioTestSupport.h"

namespace quenda::audio {
namespace {

using test::appendRecord;
using test::speechLike;
using test::u32At;

using test::TermPtr;

// The deleter calls Release, so a test that stops early at an ASSERT still gives its terminal
// back. A null result stays testable, as unique_ptr never runs its deleter on null.
TermPtr newTerm() {
    return TermPtr(autmCoCreateInstance());
}

// 30 ms of G.711 at one level.
std::vector<uint8_t> g711Payload() {
    // Two leading bytes and 240 codes make 242 bytes, the longest type 0 payload; at 8000 Hz, 240
    // samples last 30 ms.
    std::vector<uint8_t> payload = {0, 30};
    payload.insert(payload.end(), 240, 0xC5);
    return payload;
}

TEST(AudioTerm, EncodeChecksTheFrameLengthAndTheType) {
    TermPtr term = newTerm();
    ASSERT_TRUE(term);
    std::vector<uint8_t> out(4096, 0xEE);
    unsigned outLen = 77;
    std::vector<int16_t> pcm(2048, 0);
    // Empty input is a success that yields nothing, so the length must change from 77 to 0.
    EXPECT_TRUE(term->EncodeFrame(pcm.data(), 0, out.data(), &outLen, 0));
    EXPECT_EQ(outLen, 0u);

    // A type 0 frame is 240 samples of two bytes, so lengths must be multiples of 480 and 481 is
    // one byte over. The 77 shows that a refused call leaves the caller's length alone.
    outLen = 77;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(term->EncodeFrame(pcm.data(), 481, out.data(), &outLen, 0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[audio/AudioTerm.cpp : EncodeFrame] Error: input data length must be the "
                       "integer times of encoder's frame length."),
              std::string::npos)
        << log;
    EXPECT_EQ(outLen, 77u);

    // Here the length is valid, so only type 12 can cause the refusal; the 0xEE fill shows that
    // the start of the output was not written either.
    EXPECT_FALSE(term->EncodeFrame(pcm.data(), 480, out.data(), &outLen, 12));
    EXPECT_EQ(outLen, 77u);
    EXPECT_EQ(out[0], 0xEE);
    // The type stays recorded: the same call fails again, a listed type works.
    EXPECT_FALSE(term->EncodeFrame(pcm.data(), 480, out.data(), &outLen, 12));
    EXPECT_TRUE(term->EncodeFrame(pcm.data(), 480, out.data(), &outLen, 0));
}

TEST(AudioTerm, EncodeWritesOneRecordPerFrameWithRunningTicks) {
    TermPtr term = newTerm();
    std::vector<int16_t> pcm = speechLike(480, 8000);
    // Room for exactly two records of 242 payload bytes plus 15 bytes of framing; the 960 input
    // bytes are two 480-byte frames.
    std::vector<uint8_t> out(2 * (242 + 15));
    unsigned outLen = 0;
    ASSERT_TRUE(term->EncodeFrame(pcm.data(), 960, out.data(), &outLen, 0));
    ASSERT_EQ(outLen, 2u * 257);
    EXPECT_EQ(u32At(out, 0), 0u);
    EXPECT_EQ(u32At(out, 4), 242u);
    // The second record starts at 257 and its tick lies 8 bytes in. Only the 30 ms step is
    // checked, so the test does not depend on the starting tick.
    EXPECT_EQ(u32At(out, 257 + 8) - u32At(out, 8), 30u);
    // The filler occupies offsets 254 to 256; its first and last bytes are checked.
    EXPECT_EQ(out[12 + 242], 0);
    EXPECT_EQ(out[12 + 244], 0);
}

TEST(AudioTerm, DecodeOfShortAndMalformedRuns) {
    TermPtr term = newTerm();
    std::vector<uint8_t> pcm(8 * 960);
    unsigned pcmLen = 99;
    EXPECT_TRUE(term->DecodeFrame(pcm.data(), 0, pcm.data(), &pcmLen));
    EXPECT_EQ(pcmLen, 0u);

    // Ten bytes cannot hold even the 12-byte header.
    std::vector<uint8_t> ten(10, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(term->DecodeFrame(ten.data(), 10, pcm.data(), &pcmLen));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in packeted data."),
              std::string::npos);

    // Payload length 0, and a length that runs past the end (also a huge one).
    for (uint32_t length : {0u, 300u, 0xFFFFFFF5u}) {
        std::vector<uint8_t> records;
        appendRecord(records, 0, g711Payload(), 0);
        // Overwrites only the length field, so the record still really holds 242 payload bytes.
        // The huge value guards against overflow: 0xFFFFFFF5 + 15 wraps to 4 in 32 bits, which
        // would seem to fit in the 257 bytes present.
        std::memcpy(records.data() + 4, &length, 4);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(term->DecodeFrame(records.data(), static_cast<unsigned>(records.size()),
                                       pcm.data(), &pcmLen))
            << length;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in packeted data."),
                  std::string::npos);
        EXPECT_EQ(pcmLen, 0u);
    }
}

// A false result does not mean an empty output: the three good records leave 3 * 480 = 1440 bytes
// of PCM, and the length reports them.
TEST(AudioTerm, RecordsBeforeStrayBytesAreStillDecoded) {
    TermPtr term = newTerm();
    std::vector<uint8_t> records;
    for (int i = 0; i < 3; ++i) {
        appendRecord(records, 0, g711Payload(), 30 * i);
    }
    // Seven bytes are too few for another header, so the run fails only after the third record.
    records.insert(records.end(), 7, 0);
    std::vector<uint8_t> pcm(8 * 960);
    unsigned pcmLen = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(term->DecodeFrame(records.data(), static_cast<unsigned>(records.size()),
                                   pcm.data(), &pcmLen));
    // Ends the capture; the text itself is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pcmLen, 3u * 480);
}

TEST(AudioTerm, ComfortNoiseRecordKeepsTheReceivingTypeAndTypeThirteenFails) {
    // The raw pointer gives access to the concrete class's getters, while owner alone releases the
    // object.
    auto* term = static_cast<CAudioTerm*>(autmCoCreateInstance());
    TermPtr owner(term);
    std::vector<uint8_t> records;
    appendRecord(records, 12, {0x03}, 100);  // an untransmitted G.723.1 frame as comfort noise
    std::vector<uint8_t> pcm(8 * 960);
    unsigned pcmLen = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(term->DecodeFrame(records.data(), static_cast<unsigned>(records.size()), pcm.data(),
                                  &pcmLen));
    // 480 bytes are 30 ms of 16-bit samples at 8000 Hz, one period of type 1. The record's own
    // type, 12, must not show up as the receiving type.
    EXPECT_EQ(pcmLen, 480u);
    EXPECT_EQ(term->RevAudioType(), 1u);

    records.clear();
    appendRecord(records, 13, {1, 2, 3}, 130);
    EXPECT_FALSE(term->DecodeFrame(records.data(), static_cast<unsigned>(records.size()),
                                   pcm.data(), &pcmLen));
    // The length was 480 after the first call, so a failing first record must reset it.
    EXPECT_EQ(pcmLen, 0u);
    EXPECT_EQ(term->RevSampleRate(), 8000u);
    // One capture spans both decode calls; the 480 in the expected line matches the output of the
    // first, successful one.
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Read one frame of unpacketed audio data (480, 4)."), std::string::npos)
        << log;
}

TEST(AudioTerm, SwitchingTypesLogsAndSetsRateAndChannels) {
    auto* term = static_cast<CAudioTerm*>(autmCoCreateInstance());
    TermPtr owner(term);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(term->SetRevAudioType(11));
    EXPECT_TRUE(term->SetSndAudioType(2));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Succeed to set the receiving audio type (11)."), std::string::npos);
    EXPECT_NE(log.find("Succeed to set the sending audio type (2)."), std::string::npos);
    // The rate and channels follow receiving type 11, although sending type 2 was set after it.
    EXPECT_EQ(term->RevSampleRate(), 32000u);
    EXPECT_TRUE(term->RevStereo());
    // A refused type still changes state: the receiving side drops from 32000 Hz stereo to 8000 Hz
    // mono.
    EXPECT_FALSE(term->SetRevAudioType(40));
    EXPECT_EQ(term->RevSampleRate(), 8000u);
    EXPECT_FALSE(term->RevStereo());
}

TEST(AudioTermCInterface, NothingWorksWithoutACurrentTerminal) {
    // The current terminal outlives a single test, so any left by an earlier one is released
    // first.
    ReleaseAudioTerm();
    ReleaseAudioTerm();  // nothing current: does nothing
    unsigned len = 0;
    uint8_t buffer[64];
    // Zero-length calls succeed once a terminal exists, as checked below, so false here can only
    // come from the missing terminal.
    EXPECT_FALSE(EncodeFrameAudioTerm(buffer, 0, buffer, &len, 0));
    EXPECT_FALSE(DecodeFrameAudioTerm(buffer, 0, buffer, &len));
    EXPECT_FALSE(CovertEncodedWavFileToRawWavFileAudioTerm("a", "b"));

    ASSERT_TRUE(CreateAudioTerm());
    // A second creation replaces (and releases) the first terminal.
    ASSERT_TRUE(CreateAudioTerm());
    EXPECT_TRUE(EncodeFrameAudioTerm(buffer, 0, buffer, &len, 0));
    EXPECT_TRUE(DecodeFrameAudioTerm(buffer, 0, buffer, &len));
    // Also leaves no current terminal behind for later tests.
    ReleaseAudioTerm();
    EXPECT_FALSE(DecodeFrameAudioTerm(buffer, 0, buffer, &len));
}

TEST(AudioTermCInterface, PackersAndUnpackersOfEveryListedType) {
    struct Case {
        AUDIOTYPE type;
        unsigned period;
        unsigned maxLen;
    };
    // Each row gives the type, the frame period in milliseconds and the longest payload in bytes,
    // without the 15 bytes of record framing.
    const Case cases[] = {{0, 30, 242}, {1, 30, 24},  {2, 10, 11},   {3, 20, 122},
                          {4, 20, 122}, {5, 20, 122}, {6, 20, 122},  {7, 20, 122},
                          {8, 20, 122}, {9, 30, 484}, {10, 20, 244}, {11, 20, 244}};
    for (const Case& c : cases) {
        IAudioPacker* packer = CreateAudioPacker(c.type);
        IAudioUnpacker* unpacker = CreateAudioUnpacker(c.type);
        // ASSERT rather than EXPECT, because the pointers are dereferenced next.
        ASSERT_NE(packer, nullptr) << c.type;
        ASSERT_NE(unpacker, nullptr) << c.type;
        EXPECT_EQ(packer->GetProcPeriod(), c.period) << c.type;
        EXPECT_EQ(packer->GetMaxFrmLen(), c.maxLen) << c.type;
        EXPECT_EQ(unpacker->GetProcPeriod(), c.period) << c.type;
        EXPECT_EQ(unpacker->GetMaxFrmLen(), c.maxLen) << c.type;
        packer->Release();
        unpacker->Release();
    }
    // Type 12 can arrive in a record, as the comfort noise test shows, but has no packer or
    // unpacker of its own.
    EXPECT_EQ(CreateAudioPacker(12), nullptr);
    EXPECT_EQ(CreateAudioUnpacker(12), nullptr);
}

TEST(AudioTerm, G729SilenceIsSuppressedAfterThreeUntransmittedFrames) {
    TermPtr term = newTerm();
    std::vector<int16_t> pcm = speechLike(8000, 8000);
    // Half a second of signal, then half a second of digital silence.
    std::fill(pcm.begin() + 4000, pcm.end(), 0);
    // 8000 samples make 100 frames of 80 samples (10 ms), so this holds every frame at full size
    // even if none were suppressed.
    std::vector<uint8_t> out(100 * (11 + 15));
    unsigned outLen = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(term->EncodeFrame(pcm.data(), 16000, out.data(), &outLen, 2));
    std::string log = testing::internal::GetCapturedStderr();
    // Walk the records: after the speech, a SID, then untransmitted frames of which three are
    // written before the rest are left out; the ticks show the gap.
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> ticks;
    // The payload length varies, so each step adds it to the 15 framing bytes to reach the next
    // record.
    for (size_t at = 0; at < outLen; at += 15 + u32At(out, at + 4)) {
        EXPECT_EQ(u32At(out, at), 2u);
        lengths.push_back(u32At(out, at + 4));
        ticks.push_back(u32At(out, at + 8));
    }
    // The silent tail: a SID frame, three untransmitted frames, and nothing after them.
    ASSERT_LT(lengths.size(), 100u);
    // Keeps end() - 4 below inside the vector.
    ASSERT_GE(lengths.size(), 4u);
    const std::vector<uint32_t> tail(lengths.end() - 4, lengths.end());
    // Each length is one byte more than the G.729 frame: 2 bytes for a SID, none for an
    // untransmitted frame.
    EXPECT_EQ(tail, (std::vector<uint32_t>{3, 1, 1, 1}));
    EXPECT_NE(log.find("bSuppressible(1)"), std::string::npos);
    for (size_t i = 1; i < ticks.size(); ++i) {
        // Left-out frames still advance the clock, so gaps are whole multiples of 10 ms. Unsigned
        // subtraction keeps the difference right even if the tick wraps.
        EXPECT_EQ((ticks[i] - ticks[0]) % 10, 0u);
    }
}

}  // namespace
}  // namespace quenda::audio
