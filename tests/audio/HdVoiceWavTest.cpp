/*
 * Converts voice files to WAV through the terminal object and checks header, samples, log text and
 * what is left on disk. A voice file is a row of records with 15 bytes of overhead and a payload
 * length at offset 4. Tests build one with appendRecord or with the terminal's EncodeFrame, then
 * pass it to the fixture's convert, which stores it as clip and writes clip.wav in a temporary
 * folder. Playback begins with silent lead-in frames while the output keeps one frame per known
 * record, so decoded sound comes out late and the last frames of input are not heard.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioTerm.h"
#include "audio/G711.h"
#include "audio/G722Codec.h"
#include "tests/audio/AudioTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda::audio {
namespace {

using test::appendRecord;
using test::readFile;
using test::speechLike;
using test::u16At;
using test::u32At;
using test::writeFile;

using test::TermPtr;

// Each test gets its own fixture object and with it an own folder, so files cannot leak between
// tests; within one test, repeated conversions reuse the same two names.
class HdVoiceWav : public testing::Test {
  protected:
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // Converts the bytes as a voice file with a fresh terminal; returns the result and the log.
    bool convert(const std::vector<uint8_t>& voice, std::string* log = nullptr) {
        // The former clip is replaced but a former clip.wav stays, which the test of broken files
        // relies on.
        writeFile(path("clip"), voice);
        TermPtr term(autmCoCreateInstance());
        // GoogleTest allows one capture of stderr at a time, so convert must not be called while a
        // test has a capture of its own open.
        testing::internal::CaptureStderr();
        bool ok =
            term->CovertEncodedWavFileToRawWavFile(path("clip").c_str(), path("clip.wav").c_str());
        std::string captured = testing::internal::GetCapturedStderr();
        if (log != nullptr) {
            *log = captured;
        }
        // Kept besides the out parameter so that a failing assertion can print the log of the call
        // it has just made.
        lastLog_ = captured;
        return ok;
    }

    void expectHeader(const std::vector<uint8_t>& wav, uint32_t dataBytes, uint16_t channels,
                      uint32_t rate) {
        // The size is checked fatally because the reads below need all 44 header bytes. A fatal
        // failure leaves only this function, and the calling test goes on.
        ASSERT_EQ(wav.size(), 44u + dataBytes);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        // The RIFF size leaves out its own first eight bytes: 44 - 8 = 36 on top of the data.
        EXPECT_EQ(u32At(wav, 4), dataBytes + 36);
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(u32At(wav, 16), 16u);
        EXPECT_EQ(u16At(wav, 20), 1u);
        EXPECT_EQ(u16At(wav, 22), channels);
        EXPECT_EQ(u32At(wav, 24), rate);
        // Bytes per second: two channels at 32000 Hz with two bytes a sample give 128000.
        EXPECT_EQ(u32At(wav, 28), channels * rate * 2);
        EXPECT_EQ(u16At(wav, 32), channels * 2);
        EXPECT_EQ(u16At(wav, 34), 16u);
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
        EXPECT_EQ(u32At(wav, 40), dataBytes);
    }

    // Nothing but the voice file may be left in the folder after a failed conversion.
    void expectNoWav() {
        // Walks the whole folder instead of looking for clip.wav, so a temporary file under
        // another name is found too.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename(), "clip") << entry.path();
        }
    }

    quenda::test::TempDir dir_{"quenda-audio"};
    std::string lastLog_;
};

// Speech, then silence, through the terminal as a G.711 type, into a voice file and a WAV:
// two silent frames in front, then every frame's A-law samples bit-exact.
void roundTripThroughG711(AUDIOTYPE type, int channels, std::vector<uint8_t>& voice,
                          std::vector<int16_t>& pcm) {
    // This helper only encodes; the caller does the conversion. It fills voice with the records
    // and pcm with the interleaved input that the output is later compared with.
    const int frames = 40;
    const size_t frameSamples = 240 * channels;
    std::vector<int16_t> mono = speechLike(240 * frames, 8000);
    std::fill(mono.begin() + 240 * 30, mono.end(), 0);  // the last ten frames are silence
    pcm.resize(frameSamples * frames);
    for (size_t i = 0; i < mono.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            // The second channel is made different, so swapped or doubled channels would show. In
            // the silent part it holds -77 and not 0.
            pcm[i * channels + c] = static_cast<int16_t>(c == 0 ? mono[i] : mono[i] / 2 - 77);
        }
    }
    TermPtr sender(autmCoCreateInstance());
    // A record is 15 bytes plus, for each channel, 242 bytes: two in front and 240 A-law samples.
    voice.resize(frames * (242 * channels + 15));
    unsigned voiceLen = 0;
    testing::internal::CaptureStderr();
    // The input length is given in bytes, hence the factor 2.
    ASSERT_TRUE(sender->EncodeFrame(pcm.data(), static_cast<unsigned>(pcm.size() * 2), voice.data(),
                                    &voiceLen, type));
    testing::internal::GetCapturedStderr();
    // An exact match means that silent frames are stored at full size as well and that none is
    // left out.
    ASSERT_EQ(voiceLen, voice.size());
}

TEST_F(HdVoiceWav, G711MonoAndStereoRoundTripsBitExact) {
    for (auto [type, channels] : {std::pair{AUDIOTYPE{0}, 1}, std::pair{AUDIOTYPE{9}, 2}}) {
        std::vector<uint8_t> voice;
        std::vector<int16_t> pcm;
        roundTripThroughG711(type, channels, voice, pcm);
        std::string log;
        ASSERT_TRUE(convert(voice, &log)) << log;
        EXPECT_NE(log.find("[audio/AudioTerm.cpp : CovertEncodedWavFileToRawWavFile] File end is "
                           "arrived."),
                  std::string::npos);
        std::vector<uint8_t> wav = readFile(path("clip.wav"));
        const uint32_t frameBytes = 480 * channels;
        expectHeader(wav, 40 * frameBytes, static_cast<uint16_t>(channels), 8000);
        const auto* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
        const size_t frameSamples = 240 * channels;
        // The first two output frames must be exact zeros, which also separates them from decoded
        // A-law.
        for (size_t i = 0; i < 2 * frameSamples; ++i) {
            ASSERT_EQ(samples[i], 0) << "silent front, sample " << i;
        }
        // Output frame n + 2 holds input frame n. With 40 frames in and 40 out, the last two
        // inputs never come out, which leaves 38 to compare. The expected value is the input after
        // one pass through A-law, as the coding itself loses precision.
        for (size_t i = 0; i < 38 * frameSamples; ++i) {
            ASSERT_EQ(samples[2 * frameSamples + i], alaw2linear(linear2alaw(pcm[i])))
                << "type " << type << " sample " << i;
        }
    }
}

TEST_F(HdVoiceWav, EmptyFileGivesAnEmptyMonoWav) {
    std::string log;
    // A file without records is valid: it gives a bare header with the default format of one
    // channel at 8000 Hz, and the end-of-file message is not logged.
    ASSERT_TRUE(convert({}, &log));
    expectHeader(readFile(path("clip.wav")), 0, 1, 8000);
    EXPECT_EQ(log.find("File end is arrived."), std::string::npos);
}

TEST_F(HdVoiceWav, OneRecordGivesOneSilentFrame) {
    // The payload has the same layout as the encoder's G.711 records: two leading bytes, then 240
    // samples.
    std::vector<uint8_t> g711 = {0, 30};
    g711.resize(242, 0xD5);
    std::vector<uint8_t> voice;
    appendRecord(voice, 0, g711, 0);
    ASSERT_TRUE(convert(voice)) << lastLog_;
    std::vector<uint8_t> wav = readFile(path("clip.wav"));
    expectHeader(wav, 480, 1, 8000);
    // A-law has no code for an exact zero, so 480 zero bytes can only be lead-in silence and not
    // the decoded 0xD5.
    EXPECT_EQ(std::count(wav.begin() + 44, wav.end(), 0), 480);
}

TEST_F(HdVoiceWav, TwentyFiveRecordsOfTypeFour) {
    // A separate decoder gets the same payloads in the same order as the terminal. Both carry
    // state between frames, so its output serves as the exact expectation.
    CG722Encoder<4> encoder;
    CG722Decoder<4> reference;
    std::vector<int16_t> pcm = speechLike(320 * 25, 16000);
    std::vector<uint8_t> voice;
    std::vector<int16_t> expected;
    for (int i = 0; i < 25; ++i) {
        std::vector<uint8_t> payload(122);
        unsigned len = 0;
        unsigned info = 0;
        // One frame is 320 samples, or 640 bytes: 20 ms at 16000 Hz.
        ASSERT_TRUE(encoder.Encode(pcm.data() + 320 * i, 640, payload.data(), len, info));
        payload.resize(len);
        appendRecord(voice, 4, payload, 5000 + 20 * i);
        std::vector<int16_t> decoded(320);
        unsigned decodedLen = 0;
        ASSERT_TRUE(reference.Decode(payload.data(), len, decoded.data(), decodedLen));
        expected.insert(expected.end(), decoded.begin(), decoded.end());
    }
    ASSERT_TRUE(convert(voice)) << lastLog_;
    std::vector<uint8_t> wav = readFile(path("clip.wav"));
    // The data size is 25 frames of 640 bytes.
    expectHeader(wav, 16000, 1, 16000);
    EXPECT_EQ(u32At(wav, 4), 16036u);
    const auto* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
    // Four silent frames come first here, against two for the 30 ms G.711 type. The 21 frames
    // after them must equal the reference from its very first frame, so nothing is skipped, only
    // delayed.
    EXPECT_TRUE(std::all_of(samples, samples + 4 * 320, [](int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(samples + 4 * 320, samples + 25 * 320, expected.begin()));
}

TEST_F(HdVoiceWav, HeaderFollowsTheLastReceivingType) {
    std::vector<uint8_t> comfort;
    appendRecord(comfort, 12, {0x03}, 0);
    appendRecord(comfort, 12, {0x03}, 30);
    ASSERT_TRUE(convert(comfort));
    // Both one-byte records give a full frame of 240 samples, so the format of type 12 is 8000 Hz
    // mono.
    expectHeader(readFile(path("clip.wav")), 2 * 480, 1, 8000);

    std::vector<uint8_t> stereo;
    std::vector<uint8_t> payload = {0, 82};
    payload.resize(82, 0xFF);
    payload.insert(payload.end(), payload.begin(), payload.end());
    appendRecord(stereo, 11, payload, 0);
    ASSERT_TRUE(convert(stereo));
    std::vector<uint8_t> wav = readFile(path("clip.wav"));
    // The data is a single frame: 640 samples for 20 ms at 32000 Hz, times two channels, times two
    // bytes.
    expectHeader(wav, 2560, 2, 32000);
    EXPECT_EQ(u32At(wav, 28), 128000u);
    EXPECT_EQ(u16At(wav, 32), 4u);
}

TEST_F(HdVoiceWav, UnknownTypeDecodesToNothingAndTheConversionGoesOn) {
    std::vector<uint8_t> voice;
    // The unknown record adds no samples and does not stop the loop. Only the G.711 record after
    // it counts, giving 480 bytes and its format.
    appendRecord(voice, 13, {1, 2, 3}, 0);
    std::vector<uint8_t> g711 = {0, 30};
    g711.resize(242, 0xD5);
    appendRecord(voice, 0, g711, 30);
    ASSERT_TRUE(convert(voice)) << lastLog_;
    expectHeader(readFile(path("clip.wav")), 480, 1, 8000);
}

TEST_F(HdVoiceWav, BrokenFilesFailAndLeaveNoWav) {
    // Two records of 15 + 242 = 257 bytes, so the second one starts at offset 257 and its length
    // field at 257 + 4.
    std::vector<uint8_t> good;
    std::vector<uint8_t> g711 = {0, 30};
    g711.resize(242, 0xD5);
    appendRecord(good, 0, g711, 0);
    appendRecord(good, 0, g711, 30);

    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Ten bytes cannot hold the 15 bytes of overhead, so the file ends inside a record.
    cases.push_back({"ten bytes", std::vector<uint8_t>(10, 1),
                     "Error: file end is arrived and left file size (10)."});
    std::vector<uint8_t> zeroLength = good;
    std::memset(zeroLength.data() + 257 + 4, 0, 4);
    cases.push_back({"zero length", zeroLength, "Error: data packet is not integrated."});
    std::vector<uint8_t> overrun = good;
    // Only the low byte of the length changes, from 242 to 243, while 242 bytes are left in the
    // file.
    overrun[257 + 4] = 243;  // the last record claims one byte more than the file holds
    cases.push_back({"overrun", overrun, "Error: data packet is not integrated."});
    std::vector<uint8_t> stray = good;
    stray.insert(stray.end(), 5, 0);
    cases.push_back({"stray", stray, "Error: file end is arrived and left file size (5)."});
    std::vector<uint8_t> huge;
    // This record is complete in itself, so it has to fail on its size alone and not for missing
    // data.
    appendRecord(huge, 0, std::vector<uint8_t>(5761, 0), 0);
    cases.push_back({"huge", huge, "longer than a record may hold"});

    for (const Case& c : cases) {
        std::string log;
        EXPECT_FALSE(convert(c.bytes, &log)) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << ": " << log;
        // This check works only as long as no conversion has succeeded in this test, so the good
        // file has to be converted after the loop.
        expectNoWav();
    }

    // A failed conversion does not disturb a WAV that a former one finished.
    ASSERT_TRUE(convert(good));
    std::vector<uint8_t> before = readFile(path("clip.wav"));
    // The first record of this file is intact and the fault comes in the second, so output may not
    // go straight into clip.wav, or the old content would be gone by the time the fault is found.
    EXPECT_FALSE(convert(overrun));
    EXPECT_EQ(readFile(path("clip.wav")), before);
}

TEST_F(HdVoiceWav, MissingPathsAndFiles) {
    TermPtr term(autmCoCreateInstance());
    // One capture covers all three failures; the three messages are looked for afterwards in the
    // joined log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(term->CovertEncodedWavFileToRawWavFile(nullptr, path("x.wav").c_str()));
    EXPECT_FALSE(
        term->CovertEncodedWavFileToRawWavFile(path("absent").c_str(), path("x.wav").c_str()));
    // An empty voice file is valid input, so the third call can fail only on the output folder
    // that does not exist.
    writeFile(path("clip"), {});
    EXPECT_FALSE(term->CovertEncodedWavFileToRawWavFile(path("clip").c_str(),
                                                        path("no/such/dir.wav").c_str()));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Error: input and / or output wav file name should not be NULL."),
              std::string::npos);
    EXPECT_NE(log.find("Error: open input wav file failed."), std::string::npos);
    EXPECT_NE(log.find("Error: open output wav file failed."), std::string::npos);
    // Neither the null input nor the absent one may leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(path("x.wav")));
}

TEST_F(HdVoiceWav, G723VoiceFileBecomesAWav) {
    std::vector<int16_t> pcm = speechLike(240 * 20, 8000);
    TermPtr sender(autmCoCreateInstance());
    // Room for twenty of the longest frames. The buffer is cut to the length reported, because the
    // records counted below must end exactly at its end.
    std::vector<uint8_t> voice(20 * (24 + 15));
    unsigned voiceLen = 0;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sender->EncodeFrame(pcm.data(), static_cast<unsigned>(pcm.size() * 2), voice.data(),
                                    &voiceLen, 1));
    testing::internal::GetCapturedStderr();
    voice.resize(voiceLen);
    ASSERT_TRUE(convert(voice)) << lastLog_;
    std::vector<uint8_t> wav = readFile(path("clip.wav"));
    uint32_t records = 0;
    // Steps from record to record by the stored length, as the converter must. Counting them
    // avoids assuming how many records the encoder writes.
    for (size_t at = 0; at < voice.size(); at += 15 + u32At(voice, at + 4)) {
        ++records;
    }
    expectHeader(wav, records * 480, 1, 8000);
    const auto* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
    double energy = 0;
    // The first two frames are skipped as lead-in. The sum is over absolute values, so the bound
    // of 100 applies to the mean level of a sample.
    for (size_t i = 2 * 240; i < records * 240; ++i) {
        energy += std::abs(samples[i]);
    }
    EXPECT_GT(energy / ((records - 2) * 240), 100.0);
}

}  // namespace
}  // namespace quenda::audio

namespace quenda::audio {
namespace {

// Every codec configuration, from PCM through the terminal into a voice file and out as a WAV:
// the header follows the type, every record gives one frame, and after the silent lead-in the
// signal is there.
TEST_F(HdVoiceWav, EveryTypeBecomesAWav) {
    struct Case {
        AUDIOTYPE type;
        uint32_t rate;
        uint16_t channels;
        unsigned periodMs;
    };
    const Case cases[] = {{0, 8000, 1, 30},  {1, 8000, 1, 30},   {2, 8000, 1, 10},
                          {3, 16000, 1, 20}, {4, 16000, 1, 20},  {5, 16000, 1, 20},
                          {6, 32000, 1, 20}, {7, 32000, 1, 20},  {8, 32000, 1, 20},
                          {9, 8000, 2, 30},  {10, 16000, 2, 20}, {11, 32000, 2, 20}};
    for (const Case& c : cases) {
        // All types run for 600 ms: 20 frames of 30 ms, 30 of 20 ms or 60 of 10 ms.
        const size_t frames = 600 / c.periodMs;
        const size_t frameSamples = c.rate / 1000 * c.periodMs;
        std::vector<int16_t> mono =
            speechLike(frames * frameSamples, static_cast<int>(c.rate), 8000.0, 240.0);
        std::vector<int16_t> pcm(mono.size() * c.channels);
        for (size_t i = 0; i < mono.size(); ++i) {
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                // Both channels carry the same signal, so one threshold on the level suits them
                // all.
                pcm[i * c.channels + ch] = mono[i];
            }
        }
        TermPtr sender(autmCoCreateInstance());
        // Sized generously with 259 bytes for each frame and channel, for stereo even where the
        // type is mono, then cut to what was written.
        std::vector<uint8_t> voice(frames * (244 + 15) * 2);
        unsigned voiceLen = 0;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(sender->EncodeFrame(pcm.data(), static_cast<unsigned>(pcm.size() * 2),
                                        voice.data(), &voiceLen, c.type))
            << c.type;
        testing::internal::GetCapturedStderr();
        voice.resize(voiceLen);
        size_t records = 0;
        for (size_t at = 0; at < voice.size(); at += 15 + u32At(voice, at + 4)) {
            ++records;
        }
        ASSERT_TRUE(convert(voice)) << c.type << ": " << lastLog_;
        std::vector<uint8_t> wav = readFile(path("clip.wav"));
        // One frame of output in bytes, over all channels: for type 11 that is 640 samples * 2
        // bytes * 2 channels = 2560.
        const uint32_t frameBytes = static_cast<uint32_t>(frameSamples * 2 * c.channels);
        expectHeader(wav, static_cast<uint32_t>(records * frameBytes), c.channels, c.rate);
        // 90 ms of lead-in silence, then the signal (each channel).
        const size_t lead = (90 + c.periodMs - 1) / c.periodMs - 1;
        const auto* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
        const size_t total = (wav.size() - 44) / 2;
        // The lead-in rounds 90 ms up to whole frames and takes one off: (90 + 29) / 30 - 1 is 2
        // frames at 30 ms, and likewise 4 at 20 ms and 8 at 10 ms. These samples must be exact
        // zeros in every channel.
        EXPECT_TRUE(std::all_of(samples, samples + lead * frameSamples * c.channels, [](int16_t s) {
            return s == 0;
        })) << c.type;
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            double level = 0;
            size_t count = 0;
            // Starts two frames after the lead-in, so the codec's start-up does not pull the mean
            // down, and steps by the channel count to stay on one channel. A channel that was left
            // silent would fail here, even with the other one loud.
            for (size_t i = (lead + 2) * frameSamples * c.channels + ch; i < total;
                 i += c.channels) {
                level += std::abs(samples[i]);
                ++count;
            }
            EXPECT_GT(level / count, 300.0) << "type " << c.type << " channel " << ch;
        }
    }
}

}  // namespace
}  // namespace quenda::audio
