#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/G7221.h"
#include "audio/G7221Tables.h"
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

// ---- frames written bit by bit -----------------------------------------------------------

namespace tables = quenda::audio::g7221;

// The 16 kbit/s layout: 320 bits, 14 regions of 20 coefficients, 4 categorisation bits.
constexpr int kType16k = 3;
constexpr int kFrameBits = 320;
constexpr int kRegions = 14;
constexpr int kLastControl = 15;
constexpr int kDimension[7] = {2, 2, 2, 4, 4, 5, 5};
constexpr int kVectors[7] = {10, 10, 10, 5, 5, 4, 4};
constexpr int kMaxBin[7] = {13, 9, 6, 4, 3, 2, 1};

// Most significant bit first into 16-bit words; bits past the frame are counted, not kept.
class FrameWriter {
  public:
    void put(uint32_t value, int count) {
        for (int b = count - 1; b >= 0; --b, ++at_) {
            if (at_ < kFrameBits && ((value >> b) & 1) != 0) {
                words_[at_ / 16] = static_cast<int16_t>(static_cast<uint16_t>(words_[at_ / 16]) |
                                                        (0x8000u >> (at_ % 16)));
            }
        }
    }
    void bits(const std::string& text) {
        for (char c : text) {
            put(c == '1' ? 1 : 0, 1);
        }
    }
    void fillOnes() {
        while (left() > 0) {
            put(1, 1);
        }
    }
    int left() const { return kFrameBits - at_; }
    const std::vector<int16_t>& words() const { return words_; }

  private:
    std::vector<int16_t> words_ = std::vector<int16_t>(kFrameBits / 16, 0);
    int at_ = 0;
};

// The region power envelope: the first index in five bits, the others as coded differences.
void writeEnvelope(FrameWriter& w, const std::vector<int>& rms) {
    w.put(static_cast<uint32_t>(rms[0] + 7), 5);
    for (size_t r = 1; r < rms.size(); ++r) {
        int row = std::min<int>(static_cast<int>(r), tables::kDiffTableRows - 1);
        int j = rms[r] - rms[r - 1] + 12;
        w.put(tables::kDiffRegionPowerCodes[row][j], tables::kDiffRegionPowerBits[row][j]);
    }
}

int codeBits(int category, int index) {
    return tables::kVectorBits[category][index];
}

int nonZeroDigits(int category, int index) {
    int count = 0;
    for (int j = 0; j < kDimension[category]; ++j, index /= kMaxBin[category] + 1) {
        count += index % (kMaxBin[category] + 1) != 0;
    }
    return count;
}

int vectorCount(int category) {
    int count = 1;
    for (int j = 0; j < kDimension[category]; ++j) {
        count *= kMaxBin[category] + 1;
    }
    return count;
}

// A vector of `category` whose first `ones` digits are 1 and the rest 0, with positive signs.
void writeVector(FrameWriter& w, int category, int ones) {
    int index = 0;
    for (int j = 0; j < kDimension[category]; ++j) {
        index = index * (kMaxBin[category] + 1) + (j < ones ? 1 : 0);
    }
    w.put(tables::kVectorCodes[category][index], codeBits(category, index));
    w.put((1u << ones) - 1, ones);
}

// Envelopes whose regions fall into every category at some categorisation control.
const std::vector<std::vector<int>> kEnvelopes = {
    {12, 10, 8, 6, 4, 2, 0, -2, -4, -6, -8, -10, -12, -14},
    {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20},
};

// The categories the decoder gives the regions of an envelope at a control value (they do not
// depend on the vectors that follow).
std::vector<int> categoriesOf(const std::vector<int>& rms, int control) {
    FrameWriter w;
    writeEnvelope(w, rms);
    w.put(static_cast<uint32_t>(control), 4);
    w.fillOnes();
    return tables::readFrame(kType16k, w.words().data()).categories;
}

TEST(G7221Recommendation, NoiseFillLevelIsFixedPerCategory) {
    // Coefficients quantised to zero in categories 5 and 6, and all of a category 7 region,
    // are filled at ±level × the region's standard deviation, however many coefficients of the
    // region were coded.
    struct Case {
        int category;
        int codedInFirstVector;
        double level;
    };
    const Case cases[] = {{5, 0, 0.176777}, {5, 1, 0.176777}, {5, 5, 0.176777},
                          {6, 0, 0.25},     {6, 1, 0.25},     {6, 3, 0.25},
                          {7, 0, 0.707107}};
    for (const Case& c : cases) {
        bool found = false;
        for (size_t e = 0; e < kEnvelopes.size() && !found; ++e) {
            for (int control = 0; control <= kLastControl && !found; ++control) {
                std::vector<int> categories = categoriesOf(kEnvelopes[e], control);
                auto target = std::find(categories.begin(), categories.end(), c.category);
                if (target == categories.end()) {
                    continue;
                }
                int region = static_cast<int>(target - categories.begin());
                // Every vector codes zeros but the target region's first one.
                FrameWriter w;
                writeEnvelope(w, kEnvelopes[e]);
                w.put(static_cast<uint32_t>(control), 4);
                for (int r = 0; r < kRegions; ++r) {
                    if (categories[r] >= 7) {
                        continue;
                    }
                    for (int n = 0; n < kVectors[categories[r]]; ++n) {
                        writeVector(w, categories[r], r == region && n == 0 ? c.codedInFirstVector
                                                                            : 0);
                    }
                }
                if (w.left() < 0) {
                    continue;
                }
                w.fillOnes();
                tables::FrameReading reading = tables::readFrame(kType16k, w.words().data());
                ASSERT_TRUE(reading.accepted) << c.category;
                found = true;
                int coded = c.category < 7 ? c.codedInFirstVector : 0;
                for (int j = coded; j < 20; ++j) {
                    float value = reading.coefficients[region * 20 + j];
                    EXPECT_NEAR(std::fabs(value) / reading.deviations[region], c.level, 1e-4)
                        << "category " << c.category << ", " << c.codedInFirstVector
                        << " coded, coefficient " << j;
                }
            }
        }
        EXPECT_TRUE(found) << "no frame has a region of category " << c.category;
    }
}

// Where the vectors of a frame end, relative to the frame's last bit.
enum class Ending {
    kFill,       // every vector fits; the rest are fill bits
    kCodeCut,    // a vector's code is cut off by the end of the frame
    kSignsCut,   // a vector's code fits but not all of its sign bits
};

struct FrameShape {
    const char* name;
    Ending ending;
    std::string tail;      // the frame's last bits: after the vectors, or after the cut code
    bool lastControl;      // the categorisation control at its last value
    bool powerOutOfRange;  // a region's power index below the recommendation's range
    bool accepted;
};

// Spends vectors from the first region on (costly ones while more than `margin` bits would be
// left, then the cheapest) until one can end the frame as the shape says; false when none can.
bool spendUntilEnding(FrameWriter& w, const std::vector<int>& categories,
                      const FrameShape& shape, int margin) {
    const int after = static_cast<int>(shape.tail.size());
    for (int r = 0; r < kRegions; ++r) {
        int category = categories[r];
        if (category >= 7) {
            continue;
        }
        for (int n = 0; n < kVectors[category]; ++n) {
            int left = w.left();
            for (int index = 0; index < vectorCount(category); ++index) {
                int code = codeBits(category, index);
                uint32_t bits = tables::kVectorCodes[category][index];
                if (shape.ending == Ending::kCodeCut && code > left) {
                    w.put(bits >> (code - left), left);
                    return true;
                }
                if (shape.ending == Ending::kSignsCut && left - code == after &&
                    nonZeroDigits(category, index) > after) {
                    w.put(bits, code);
                    return true;
                }
            }
            int chosen = 0;
            int chosenCost = codeBits(category, 0);
            for (int index = 0; index < vectorCount(category); ++index) {
                int cost = codeBits(category, index) + nonZeroDigits(category, index);
                if (cost > chosenCost && cost <= left - margin) {
                    chosen = index;
                    chosenCost = cost;
                }
            }
            if (chosenCost > left) {
                return false;
            }
            int signs = nonZeroDigits(category, chosen);
            w.put(tables::kVectorCodes[category][chosen], codeBits(category, chosen));
            w.put((1u << signs) - 1, signs);
        }
    }
    return false;
}

// A 16 kbit/s frame of that shape; empty when no envelope and control value give one.
std::vector<int16_t> frameOfShape(const FrameShape& shape) {
    for (std::vector<int> rms : kEnvelopes) {
        if (shape.powerOutOfRange) {
            rms.back() = rms[rms.size() - 2] - 12;
            if (rms.back() + 7 >= -8) {
                continue;
            }
        }
        int first = shape.lastControl ? kLastControl : 0;
        int last = shape.lastControl ? kLastControl : kLastControl - 1;
        for (int control = first; control <= last; ++control) {
            std::vector<int> categories = categoriesOf(rms, control);
            for (int margin : {60, 30, 0}) {
                FrameWriter w;
                writeEnvelope(w, rms);
                w.put(static_cast<uint32_t>(control), 4);
                if (shape.ending == Ending::kFill) {
                    for (int r = 0; r < kRegions; ++r) {
                        for (int n = 0; categories[r] < 7 && n < kVectors[categories[r]]; ++n) {
                            writeVector(w, categories[r], 0);
                        }
                    }
                    if (w.left() < static_cast<int>(shape.tail.size()) + 1) {
                        continue;
                    }
                } else if (!spendUntilEnding(w, categories, shape, margin)) {
                    continue;
                }
                while (w.left() > static_cast<int>(shape.tail.size())) {
                    w.put(1, 1);
                }
                w.bits(shape.tail);
                return w.words();
            }
        }
    }
    return {};
}

TEST(G7221Recommendation, DamagedFrameRule) {
    // A frame is refused when a fill bit is zero, when a region's power index leaves the table,
    // or when its vectors ran out of bits exactly while the categorisation control could still
    // have spent fewer. Vectors that ran out cost one bit more than the frame holds, so the
    // bits left after that are fill bits like any others.
    const FrameShape shapes[] = {
        {"fill bits all ones", Ending::kFill, "", false, false, true},
        {"a zero among the fill bits", Ending::kFill, "10", false, false, false},
        {"a region's power below the table", Ending::kFill, "", false, true, false},
        {"a code cut by the frame's end", Ending::kCodeCut, "", false, false, false},
        {"a code cut at the last control", Ending::kCodeCut, "", true, false, true},
        {"signs cut with one bit left", Ending::kSignsCut, "0", false, false, true},
        {"signs cut with two bits left", Ending::kSignsCut, "10", false, false, true},
        {"signs cut with two bits left, a zero read as fill", Ending::kSignsCut, "01", false,
         false, false},
        {"signs cut with three bits left", Ending::kSignsCut, "110", false, false, true},
        {"signs cut at the last control", Ending::kSignsCut, "0", true, false, true},
    };
    for (const FrameShape& shape : shapes) {
        std::vector<int16_t> words = frameOfShape(shape);
        ASSERT_FALSE(words.empty()) << "no frame for: " << shape.name;
        EXPECT_EQ(tables::readFrame(kType16k, words.data()).accepted, shape.accepted)
            << shape.name;
        // Through the decoder: a fresh decoder answers a refused frame with silence.
        Codec codec(kType16k);
        std::vector<int16_t> out = codec.decode(words);
        bool silent = std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; });
        EXPECT_EQ(!silent, shape.accepted) << shape.name;
    }
}

}  // namespace
