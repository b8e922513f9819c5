// G.722.1 and its Annex C in single-precision floating point: a modulated lapped transform, a
// region power envelope, categorisation and scalar-quantised vector Huffman coding.
#include "audio/G7221.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "audio/G7221Tables.h"

extern "C" {
#include <libavutil/tx.h>
}

using namespace quenda::audio::g7221;

namespace {

// Coefficients are grouped in twenties: 14 regions cover 280 of the 320 in a 16 kHz frame and 28
// cover 560 of the 640 at 32 kHz; the rest is not coded.
constexpr int kRegionSize = 20;
constexpr int kMaxRegions = 28;
constexpr int kMaxFrame = 640;
constexpr int kPowerTableSize = 64;
// Table index 24 is power 2^0: entry i stands for power 2^(i - 24), and the region indices called
// rms count from that same zero.
constexpr int kPowerTableNegatives = 24;
// Added to a region index before it is sent or range-checked, so first-region indices -6 to 24
// travel as 1 to 31.
constexpr int kEsfAdjustment = 7;
constexpr int kDiffMin = -12;
constexpr int kDiffMax = 11;
constexpr int kMaxPossibilities = 32;

constexpr int kVectorDimension[kNumCategories] = {2, 2, 2, 4, 4, 5, 5, 1};
constexpr int kNumberOfVectors[kNumCategories] = {10, 10, 10, 5, 5, 4, 4, 20};
// Largest magnitude a category can code; a vector index is a number in base kMaxBin + 1, giving 14
// * 14 = 196 codes in category 0.
constexpr int kMaxBin[kNumCategories] = {13, 9, 6, 4, 3, 2, 1, 1};
constexpr float kStepSize[kNumCategories] = {0.3536f, 0.5f, 0.7071f, 1.0f,
                                             1.4142f, 2.0f, 2.8284f, 2.8284f};
constexpr float kDeadZone[kNumCategories] = {0.3f, 0.33f, 0.36f, 0.39f, 0.42f, 0.45f, 0.5f, 0.5f};
// Level of the noise that fills a region's coefficients quantised to zero in categories 5 and 6
// and every coefficient of a category 7 region, in units of the region's standard deviation.
constexpr float kNoiseFillLevel[3] = {0.176777f, 0.25f, 0.707107f};

struct Config {
    int frameSize;  // samples
    int bitsPerFrame;
    int regions;
    int controlBits;    // categorisation control bits
    int possibilities;  // categorisation possibilities
    float scale;        // 33 for 32 kHz, 22 for 16 kHz
};

// Types 0 to 2 are the 32 kHz modes and 3 to 5 the 16 kHz ones; any other type leaves config
// untouched. At 50 frames a second the rates give 320, 480, 640 or 960 bits, each a whole number
// of 16-bit words, which BitWriter needs.
bool configFor(int type, Config& config) {
    static constexpr int kBitRates[6] = {24000, 32000, 48000, 16000, 24000, 32000};
    if (type < 0 || type > 5) {
        return false;
    }
    bool wide = type <= 2;
    config.frameSize = wide ? 640 : 320;
    config.bitsPerFrame = kBitRates[type] / 50;
    config.regions = wide ? 28 : 14;
    config.controlBits = wide ? 5 : 4;
    config.possibilities = wide ? 32 : 16;
    config.scale = wide ? 33.0f : 22.0f;
    return true;
}

// Tables computed once: windows, power boundaries and Huffman trees.
struct Shared {
    float powerBoundary[kPowerTableSize - 1];
    float standardDeviation[kPowerTableSize];
    float standardDeviationInverse[kPowerTableSize];
    float stepSizeInverse[kNumCategories];
    std::vector<float> window[2];  // 320, 640
    // Binary decoding trees: node -> {child0, child1}; a child <= 0 is a leaf of value -child.
    std::vector<std::array<int, 2>> vectorTree[kNumCategories - 1];
    std::vector<std::array<int, 2>> diffTree[kDiffTableRows];
};

// Inserts each code from its top bit down. The root, node 0, is never a child, so a child of 0 can
// only mean leaf value 0, and the smallest int marks an empty slot because no negated value
// reaches it.
std::vector<std::array<int, 2>> buildTree(const uint8_t* bits, const uint16_t* codes, int count) {
    // Node 0 is the root. A code that several values share decodes to the first of them.
    constexpr int kUnused = std::numeric_limits<int>::min();
    std::vector<std::array<int, 2>> tree(1, {kUnused, kUnused});
    for (int value = 0; value < count; ++value) {
        int node = 0;
        for (int b = bits[value] - 1; b >= 0; --b) {
            int bit = (codes[value] >> b) & 1;
            int& child = tree[node][bit];
            if (b == 0) {
                if (child == kUnused) {
                    child = -value;
                }
                break;
            }
            if (child == kUnused) {
                // The new index is stored before push_back, which may move the nodes and leave
                // child dangling; for the same reason the step below reads the tree afresh.
                child = static_cast<int>(tree.size());
                tree.push_back({kUnused, kUnused});
            } else if (child <= 0) {
                break;
            }
            node = tree[node][bit];
        }
    }
    // The codes are complete; should one not be, its gap decodes to value 0.
    for (auto& node : tree) {
        for (int& child : node) {
            if (child == kUnused) {
                child = 0;
            }
        }
    }
    return tree;
}

// Built on first use under the language's one-time initialisation of function statics, then
// read-only and kept for the life of the process, so every handle can share it.
const Shared& shared() {
    static const Shared* instance = [] {
        auto* s = new Shared;
        for (int i = 0; i < kPowerTableSize; ++i) {
            double power = std::pow(10.0, 0.1 * 3.010299957 * (i - kPowerTableNegatives));
            s->standardDeviation[i] = static_cast<float>(std::sqrt(power));
            s->standardDeviationInverse[i] = 1.0f / s->standardDeviation[i];
        }
        for (int i = 0; i < kPowerTableSize - 1; ++i) {
            // Boundaries lie half a step between powers, at 2^(i - 23.5), so the encoder rounds a
            // power to the nearest index on a log scale.
            s->powerBoundary[i] = static_cast<float>(
                std::pow(10.0, 0.1 * 3.010299957 * (0.5 + (i - kPowerTableNegatives))));
        }
        for (int c = 0; c < kNumCategories; ++c) {
            s->stepSizeInverse[c] = 1.0f / kStepSize[c];
        }
        for (int w = 0; w < 2; ++w) {
            int n = w == 0 ? 320 : 640;
            s->window[w].resize(n);
            for (int i = 0; i < n; ++i) {
                // Rising half of a sine window: the squares of entries i and n - 1 - i add to 1,
                // which lets the decoder's overlap-add restore the signal level.
                s->window[w][i] = static_cast<float>(std::sin(M_PI / 2.0 * (i + 0.5) / n));
            }
        }
        for (int c = 0; c < kNumCategories - 1; ++c) {
            int count = 1;
            for (int d = 0; d < kVectorDimension[c]; ++d) {
                count *= kMaxBin[c] + 1;
            }
            s->vectorTree[c] = buildTree(kVectorBits[c], kVectorCodes[c], count);
        }
        // Row 0 stays empty because the first region's power is sent as five plain bits.
        for (int r = 1; r < kDiffTableRows; ++r) {
            s->diffTree[r] = buildTree(kDiffRegionPowerBits[r], kDiffRegionPowerCodes[r],
                                       kDiffRegionPowerLevels);
        }
        return s;
    }();
    return *instance;
}

int diffRow(int region) {
    return std::min(region, kDiffTableRows - 1);
}

// Type IV DCT of n points through one complex FFT of n/2 points: the even inputs and the
// reversed odd inputs form complex pairs, turned before and after the FFT.
class FastDctIV {
  public:
    bool open(int n) {
        n_ = n;
        int half = n / 2;
        float scale = 1.0f;
        if (av_tx_init(&context_, &transform_, AV_TX_FLOAT_FFT, 0, half, &scale, 0) != 0) {
            return false;
        }
        pre_.resize(half);
        post_.resize(half);
        in_.resize(half);
        out_.resize(half);
        // With this factor the transform is its own inverse, so encoder and decoder can use the
        // same class and tables.
        double norm = std::sqrt(2.0 / n);
        for (int m = 0; m < half; ++m) {
            double a = M_PI * m / n;
            pre_[m] = {static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a))};
            double b = M_PI * (4.0 * m + 1.0) / (4.0 * n);
            post_[m] = {static_cast<float>(std::cos(b) * norm),
                        static_cast<float>(-std::sin(b) * norm)};
        }
        return true;
    }
    ~FastDctIV() { av_tx_uninit(&context_); }

    // All inputs are packed into in_ before X is written, so x and X may be the same buffer.
    void run(const float* x, float* X) {
        int half = n_ / 2;
        for (int m = 0; m < half; ++m) {
            float re = x[2 * m];
            float im = x[n_ - 1 - 2 * m];
            in_[m].re = re * pre_[m].re - im * pre_[m].im;
            in_[m].im = re * pre_[m].im + im * pre_[m].re;
        }
        transform_(context_, out_.data(), in_.data(), sizeof(AVComplexFloat));
        for (int k = 0; k < half; ++k) {
            float re = out_[k].re * post_[k].re - out_[k].im * post_[k].im;
            float im = out_[k].re * post_[k].im + out_[k].im * post_[k].re;
            X[2 * k] = re;
            X[n_ - 1 - 2 * k] = -im;
        }
    }

  private:
    int n_ = 0;
    AVTXContext* context_ = nullptr;
    av_tx_fn transform_ = nullptr;
    std::vector<AVComplexFloat> pre_;
    std::vector<AVComplexFloat> post_;
    std::vector<AVComplexFloat> in_;
    std::vector<AVComplexFloat> out_;
};

const std::vector<float>& windowFor(int n) {
    return shared().window[n == 640 ? 1 : 0];
}

// The categorisation shared by both sides: initial categories and the order in which the
// categorisation control moves regions to coarser categories.
void categorize(const Config& config, int availableBits, const int* rmsIndex, int* categories,
                int* balances) {
    // Works only from the envelope and the bit count, both known to the decoder, so each side
    // derives the same result without sending it. A change here, even to a tie-break, would make
    // existing frames decode with the wrong categories.
    int regions = config.regions;
    int threshold = config.frameSize;  // 320 or 640
    if (availableBits > threshold) {
        // Bits above the threshold count for five eighths: with a 640-sample frame, 840 available
        // bits become 640 + 125 = 765.
        availableBits = threshold + (((availableBits - threshold) * 5) >> 3);
    }
    int offset = -32;
    int delta = 32;
    // Six halving steps look for the largest offset, from -32 to 31, that still expects at least
    // availableBits - 32 bits. The search relies on kExpectedBits falling as the category rises.
    do {
        int test = offset + delta;
        int expected = 0;
        for (int r = 0; r < regions; ++r) {
            // Two index steps make one category: with test 6, a region at index 0 gets category 3
            // and one at index 10 is clamped to 0.
            int j = std::clamp((test - rmsIndex[r]) >> 1, 0, kNumCategories - 1);
            expected += kExpectedBits[j];
        }
        if (expected >= availableBits - 32) {
            offset = test;
        }
        delta >>= 1;
    } while (delta > 0);

    int expected = 0;
    int maxCat[kMaxRegions];
    int minCat[kMaxRegions];
    for (int r = 0; r < regions; ++r) {
        int j = std::clamp((offset - rmsIndex[r]) >> 1, 0, kNumCategories - 1);
        maxCat[r] = minCat[r] = j;
        expected += kExpectedBits[j];
    }
    int maxBits = expected;
    int minBits = expected;
    // Both pointers start in the middle: finer moves are put in front and coarser ones behind, so
    // temp ends up ordered from finest to coarsest. With at most 31 moves in either direction,
    // both stay inside the array.
    int temp[2 * kMaxPossibilities];
    int maxPointer = config.possibilities;
    int minPointer = config.possibilities;
    for (int step = 0; step < config.possibilities - 1; ++step) {
        // Each step keeps the mean of the finest and coarsest totals near the budget: at or below
        // it the finest variant gains bits, above it the coarsest gives some up.
        if (maxBits + minBits <= 2 * availableBits) {
            int rawMin = 99;
            int rawMinIndex = 0;
            for (int r = 0; r < regions; ++r) {
                if (maxCat[r] > 0) {
                    int value = offset - rmsIndex[r] - 2 * maxCat[r];
                    if (value < rawMin) {
                        rawMin = value;
                        rawMinIndex = r;
                    }
                }
            }
            temp[--maxPointer] = rawMinIndex;
            maxBits -= kExpectedBits[maxCat[rawMinIndex]];
            maxCat[rawMinIndex] -= 1;
            maxBits += kExpectedBits[maxCat[rawMinIndex]];
        } else {
            int rawMax = -99;
            int rawMaxIndex = 0;
            // This scan runs from the top and the other from the bottom, both with strict
            // comparison, so ties refine the lowest region and coarsen the highest.
            for (int r = regions - 1; r >= 0; --r) {
                if (minCat[r] < kNumCategories - 1) {
                    int value = offset - rmsIndex[r] - 2 * minCat[r];
                    if (value > rawMax) {
                        rawMax = value;
                        rawMaxIndex = r;
                    }
                }
            }
            temp[minPointer++] = rawMaxIndex;
            minBits -= kExpectedBits[minCat[rawMaxIndex]];
            minCat[rawMaxIndex] += 1;
            minBits += kExpectedBits[minCat[rawMaxIndex]];
        }
    }
    for (int r = 0; r < regions; ++r) {
        // The result is the finest variant; each entry of balances then names the next region to
        // move up one category, and the control value says how many entries to apply.
        categories[r] = maxCat[r];
    }
    for (int i = 0; i < config.possibilities - 1; ++i) {
        balances[i] = temp[maxPointer++];
    }
}

// Most significant bit first into 16-bit words, never past the frame's bits.
class BitWriter {
  public:
    // capacity is in bits and a multiple of 16. Clearing matters because put only ever sets ones.
    BitWriter(int16_t* words, int capacity) : words_(words), capacity_(capacity) {
        std::memset(words, 0, static_cast<size_t>(capacity / 16) * sizeof(int16_t));
    }
    void put(uint32_t value, int count) {
        for (int b = count - 1; b >= 0 && position_ < capacity_; --b, ++position_) {
            if ((value >> b) & 1) {
                words_[position_ / 16] = static_cast<int16_t>(
                    static_cast<uint16_t>(words_[position_ / 16]) | (0x8000u >> (position_ % 16)));
            }
        }
    }
    void fillOnes() {
        while (position_ < capacity_) {
            put(1, 1);
        }
    }

  private:
    int16_t* words_;
    int capacity_;
    int position_ = 0;
};

class BitReader {
  public:
    BitReader(const int16_t* words, int capacity) : words_(words), capacity_(capacity) {}
    int next() {
        // Past the end the reader yields ones, the same value the encoder fills with, and keeps
        // its position.
        if (position_ >= capacity_) {
            return 1;
        }
        int bit = (static_cast<uint16_t>(words_[position_ / 16]) >> (15 - position_ % 16)) & 1;
        ++position_;
        return bit;
    }

  private:
    const int16_t* words_;
    int capacity_;
    int position_ = 0;
};

struct VectorCode {
    uint32_t code;
    int bits;
};

// Quantises and codes one region in a category; returns the bit count.
int codeRegion(int category, int powerIndex, const float* coefs, VectorCode* out) {
    const Shared& s = shared();
    int dimension = kVectorDimension[category];
    int kmax = kMaxBin[category];
    float factor = s.stepSizeInverse[category] * s.standardDeviationInverse[powerIndex];
    int total = 0;
    for (int n = 0; n < kNumberOfVectors[category]; ++n) {
        int index = 0;
        uint32_t signs = 0;
        int nonZero = 0;
        for (int j = 0; j < dimension; ++j) {
            float c = *coefs++;
            int k = static_cast<int>(std::fabs(c) * factor + kDeadZone[category]);
            if (k != 0) {
                ++nonZero;
                // Each nonzero coefficient adds one sign bit, 1 for positive, with the first
                // ending up highest.
                signs = (signs << 1) | (c > 0 ? 1u : 0u);
                k = std::min(k, kmax);
            }
            // The first coefficient is the most significant digit: in category 2, base 7,
            // magnitudes 1 and 3 give index 10.
            index = index * (kmax + 1) + k;
        }
        int bits = kVectorBits[category][index] + nonZero;
        out[n] = {(static_cast<uint32_t>(kVectorCodes[category][index]) << nonZero) | signs, bits};
        total += bits;
    }
    return total;
}

}  // namespace

// oldSamples is the previous frame's input, kept unwindowed; windowed and coefs are work space
// rewritten for each frame. The history ties a handle to one stream.
struct G722EncHandle {
    Config config;
    FastDctIV dct;
    float oldSamples[kMaxFrame];
    unsigned frames;
    float windowed[kMaxFrame];
    float coefs[kMaxFrame];
};

// oldSamples is the second half of the last transform output, savedCoefs the last good spectrum
// for repetition, and seeds drives the noise. All three carry over from frame to frame, so frames
// must be decoded in order.
struct G722DecHandle {
    Config config;
    FastDctIV dct;
    float oldSamples[kMaxFrame / 2];
    float savedCoefs[kMaxFrame];
    uint16_t seeds[4];
    unsigned frames;
    float coefs[kMaxFrame];
    float samples[kMaxFrame];
};

namespace {

void encodeFrame(G722EncHandle* h, int16_t* words) {
    const Config& cfg = h->config;
    const Shared& s = shared();
    float* coefs = h->coefs;
    int regions = cfg.regions;

    // Region powers and the differentially coded envelope.
    int rms[kMaxRegions];
    for (int r = 0; r < regions; ++r) {
        float power = 0.0f;
        for (int j = 0; j < kRegionSize; ++j) {
            float c = coefs[r * kRegionSize + j];
            power += c * c;
        }
        power *= 1.0f / kRegionSize;
        int lo = 0;
        int hi = kPowerTableSize;
        // Six halvings over 64 entries leave the power between boundaries lo - 1 and lo. Power 1.0
        // gives lo 24 and index 0; silence gives index -24.
        for (int it = 0; it < 6; ++it) {
            int mid = (lo + hi) >> 1;
            if (power < s.powerBoundary[mid - 1]) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        rms[r] = lo - kPowerTableNegatives;
    }
    // A rise to the next region can be coded only up to 11, so a weaker lower region is lifted
    // first: indices 0 and 15 become 4 and 15. Running downwards lets a lift carry on to the
    // regions below.
    for (int r = regions - 2; r >= 0; --r) {
        rms[r] = std::max(rms[r], rms[r + 1] - kDiffMax);
    }
    rms[0] = std::clamp(rms[0], 1 - kEsfAdjustment, 31 - kEsfAdjustment);
    int envelopeBits = 5;
    int drpBits[kMaxRegions];
    int drpCodes[kMaxRegions];
    drpBits[0] = 5;
    drpCodes[0] = rms[0] + kEsfAdjustment;
    for (int r = 1; r < regions; ++r) {
        rms[r] = std::clamp(rms[r], -8 - kEsfAdjustment, 31 - kEsfAdjustment);
    }
    for (int r = 1; r < regions; ++r) {
        int j = std::max(rms[r] - rms[r - 1], kDiffMin) - kDiffMin;
        // Takes the value the decoder will rebuild. A fall from 10 to -5 is limited to -12 and
        // leaves -2, and the next difference starts from there.
        rms[r] = rms[r - 1] + j + kDiffMin;
        drpBits[r] = kDiffRegionPowerBits[diffRow(r)][j];
        drpCodes[r] = kDiffRegionPowerCodes[diffRow(r)][j];
        envelopeBits += drpBits[r];
    }

    // Equals the decoder's bitsLeft once it has read the envelope and control; categorize must see
    // the same number on both sides.
    int available = cfg.bitsPerFrame - envelopeBits - cfg.controlBits;
    int categories[kMaxRegions];
    int balances[kMaxPossibilities];
    categorize(cfg, available, rms, categories, balances);

    int powerIndex[kMaxRegions];
    for (int r = 0; r < regions; ++r) {
        powerIndex[r] = std::clamp(rms[r] + kPowerTableNegatives, 0, kPowerTableSize - 1);
    }

    // Start in the middle of the categorisation control range, then move towards the frame's
    // bit budget.
    VectorCode vectors[kMaxRegions][20];
    int regionBits[kMaxRegions] = {};
    auto recode = [&](int r) {
        regionBits[r] =
            categories[r] < kNumCategories - 1
                ? codeRegion(categories[r], powerIndex[r], coefs + r * kRegionSize, vectors[r])
                : 0;
    };
    int control = 0;
    for (; control < (cfg.possibilities >> 1) - 1; ++control) {
        categories[balances[control]]++;
    }
    int total = 0;
    for (int r = 0; r < regions; ++r) {
        recode(r);
        total += regionBits[r];
    }
    // Takes back moves while bits are unused; the last one may overshoot, so the loop that
    // coarsens has to come second. Only the moved region is coded again.
    while (total < available && control > 0) {
        --control;
        int r = balances[control];
        categories[r]--;
        total -= regionBits[r];
        recode(r);
        total += regionBits[r];
    }
    // Control can reach its limit with the total still above the budget; the writer then cuts the
    // tail, and the decoder accepts running out of bits at that control value.
    while (total > available && control < cfg.possibilities - 1) {
        int r = balances[control];
        categories[r]++;
        total -= regionBits[r];
        recode(r);
        total += regionBits[r];
        ++control;
    }

    BitWriter writer(words, cfg.bitsPerFrame);
    for (int r = 0; r < regions; ++r) {
        writer.put(static_cast<uint32_t>(drpCodes[r]), drpBits[r]);
    }
    writer.put(static_cast<uint32_t>(control), cfg.controlBits);
    for (int r = 0; r < regions; ++r) {
        if (categories[r] >= kNumCategories - 1) {
            continue;
        }
        for (int n = 0; n < kNumberOfVectors[categories[r]]; ++n) {
            writer.put(vectors[r][n].code, vectors[r][n].bits);
        }
    }
    // The decoder refuses a frame whose spare bits are not all ones.
    writer.fillOnes();
}

// Additive generator over four words: the newest and the oldest are summed, with 1 added when bit
// 15 is set. From seeds of 1 it gives 2, then 3.
uint16_t nextRandom(uint16_t* seeds) {
    uint16_t word = static_cast<uint16_t>(seeds[0] + seeds[3]);
    if (word & 0x8000) {
        word = static_cast<uint16_t>(word + 1);
    }
    seeds[3] = seeds[2];
    seeds[2] = seeds[1];
    seeds[1] = seeds[0];
    seeds[0] = word;
    return word;
}

void noiseFill(G722DecHandle* h, float* region, float level, bool onlyZeros) {
    float scale = h->config.scale;
    for (int half = 0; half < 2; ++half) {
        // One word serves ten coefficients and is drawn even if none is filled, so the sequence
        // advances by two words per call. Each filled coefficient uses up one bit as its sign.
        uint16_t word = nextRandom(h->seeds);
        for (int j = 0; j < 10; ++j) {
            float& c = region[half * 10 + j];
            if (!onlyZeros || c == 0) {
                c = ((word & 1) ? level : -level) * scale;
                word >>= 1;
            }
        }
    }
}

// Decodes the frame into h->coefs; returns false when the frame fails its checks. When given,
// `categoriesOut` receives each region's category as the categorisation control set it and
// `deviationsOut` the region's standard deviation in output units.
bool decodeFrame(G722DecHandle* h, const int16_t* words, int* categoriesOut = nullptr,
                 float* deviationsOut = nullptr) {
    // A failed check only sets bad and decoding runs on, so readFrame gets values for a refused
    // frame too; table indices must therefore stay in range for any input.
    const Config& cfg = h->config;
    const Shared& s = shared();
    int regions = cfg.regions;
    BitReader reader(words, cfg.bitsPerFrame);
    int bitsLeft = cfg.bitsPerFrame;
    bool bad = false;

    int rms[kMaxRegions];
    int first = 0;
    for (int i = 0; i < 5; ++i) {
        first = (first << 1) | reader.next();
    }
    bitsLeft -= 5;
    rms[0] = first - kEsfAdjustment;
    for (int r = 1; r < regions; ++r) {
        const auto& tree = s.diffTree[diffRow(r)];
        int node = 0;
        do {
            // A child's index is greater than its parent's, so the walk ends whatever bits arrive.
            node = tree[node][reader.next()];
            --bitsLeft;
        } while (node > 0);
        // node is the negated table value: value 15 gives a difference of 15 - 12 = 3.
        rms[r] = rms[r - 1] - node + kDiffMin;
    }
    float deviation[kMaxRegions];
    for (int r = 0; r < regions; ++r) {
        if (rms[r] + kEsfAdjustment > 31 || rms[r] + kEsfAdjustment < -8) {
            bad = true;
        }
        deviation[r] =
            s.standardDeviation[std::clamp(rms[r] + kPowerTableNegatives, 0, kPowerTableSize - 1)];
    }

    int control = 0;
    for (int i = 0; i < cfg.controlBits; ++i) {
        control = (control << 1) | reader.next();
    }
    bitsLeft -= cfg.controlBits;

    int categories[kMaxRegions];
    int balances[kMaxPossibilities];
    categorize(cfg, bitsLeft, rms, categories, balances);
    for (int i = 0; i < control; ++i) {
        categories[balances[i]]++;
    }
    for (int r = 0; categoriesOut != nullptr && r < regions; ++r) {
        categoriesOut[r] = categories[r];
    }
    for (int r = 0; deviationsOut != nullptr && r < regions; ++r) {
        deviationsOut[r] = deviation[r] * cfg.scale;
    }

    float* coefs = h->coefs;
    std::fill(coefs, coefs + cfg.frameSize, 0.0f);
    bool ranOut = false;
    for (int r = 0; r < regions; ++r) {
        int category = std::min(categories[r], kNumCategories - 1);
        float* region = coefs + r * kRegionSize;
        float sd = deviation[r];
        if (category < kNumCategories - 1) {
            const auto& tree = s.vectorTree[category];
            int dimension = kVectorDimension[category];
            int base = kMaxBin[category] + 1;
            float* out = region;
            for (int n = 0; n < kNumberOfVectors[category]; ++n) {
                int node = 0;
                do {
                    if (bitsLeft <= 0) {
                        ranOut = true;
                        break;
                    }
                    node = tree[node][reader.next()];
                    --bitsLeft;
                } while (node > 0);
                if (ranOut) {
                    break;
                }
                int index = -node;
                int digits[5];
                int nonZero = 0;
                // Undoes codeRegion's index from the last digit back: 10 in base 7 gives 3, then
                // 1.
                for (int j = dimension - 1; j >= 0; --j) {
                    digits[j] = index % base;
                    index /= base;
                    nonZero += digits[j] != 0;
                }
                if (bitsLeft < nonZero) {
                    ranOut = true;
                    break;
                }
                int signs = 0;
                for (int j = 0; j < nonZero; ++j) {
                    signs = (signs << 1) | reader.next();
                    --bitsLeft;
                }
                // The first nonzero coefficient's sign is the highest bit, and bit moves down only
                // on nonzero values. Those must match the digits counted in nonZero, so
                // kQuantCentroid has to be zero for digit 0 and for no other digit in use.
                int bit = nonZero > 0 ? 1 << (nonZero - 1) : 0;
                for (int j = 0; j < dimension; ++j) {
                    float value = sd * kQuantCentroid[category][digits[j]] * cfg.scale;
                    if (value != 0) {
                        if ((signs & bit) == 0) {
                            value = -value;
                        }
                        bit >>= 1;
                    }
                    *out++ = value;
                }
            }
            // Running out turns this region and all later ones into category 7. The fill below
            // then overwrites even the vectors this region had decoded, and later regions read no
            // more bits.
            if (ranOut) {
                for (int j = r + 1; j < regions; ++j) {
                    categories[j] = kNumCategories - 1;
                }
                category = kNumCategories - 1;
            }
        }
        // Categories 5 and 6 fill the coefficients left at zero, category 7 all of them, each
        // at a fixed level of the region's standard deviation.
        if (category >= kNumCategories - 3) {
            noiseFill(h, region, sd * kNoiseFillLevel[category - (kNumCategories - 3)],
                      category != kNumCategories - 1);
        }
    }
    // Vectors that ran out of bits cost one bit more than the frame holds: bits still left
    // after that are fill bits all the same, and only a frame that ran out exactly while the
    // categorisation control could still have spent fewer bits is refused.
    if (ranOut) {
        --bitsLeft;
    }
    if (bitsLeft > 0) {
        for (int i = 0; i < bitsLeft; ++i) {
            if (reader.next() == 0) {
                bad = true;
            }
        }
    } else if (control < cfg.possibilities - 1 && bitsLeft < 0) {
        bad = true;
    }
    return !bad;
}

int16_t toSample(float value) {
    int sample;
    if (value >= 0.0f) {
        sample = value < 32767.0f ? static_cast<int>(value + 0.5f) : 32767;
    } else {
        sample = value > -32768.0f ? static_cast<int>(value - 0.5f) : -32768;
    }
    // Clearing the two lowest bits rounds down to a multiple of 4: 1001 becomes 1000 and -5
    // becomes -8.
    return static_cast<int16_t>(sample & ~3);
}

}  // namespace

namespace quenda::audio::g7221 {

FrameReading readFrame(int type, const int16_t* words) {
    FrameReading reading;
    // A fresh decoder for each call starts with the same noise seeds, so a reading depends on the
    // type and the frame alone. An unknown type returns the default reading.
    G722DecHandle* h = g722_dec_open(type);
    if (h == nullptr) {
        return reading;
    }
    const Config& cfg = h->config;
    reading.categories.resize(cfg.regions);
    reading.deviations.resize(cfg.regions);
    reading.accepted =
        decodeFrame(h, words, reading.categories.data(), reading.deviations.data());
    reading.coefficients.assign(h->coefs, h->coefs + cfg.regions * kRegionSize);
    g722_dec_close(h);
    return reading;
}

}  // namespace quenda::audio::g7221

extern "C" {

G722EncHandle* g722_enc_open(int type) {
    Config config;
    if (!configFor(type, config)) {
        std::printf("Unknown G722 encoder type!\n");
        return nullptr;
    }
    shared();
    // Value-initialisation zeroes the sample history, so the first frame overlaps with silence.
    auto* h = new (std::nothrow) G722EncHandle{};
    if (h != nullptr) {
        h->config = config;
        if (!h->dct.open(config.frameSize)) {
            delete h;
            return nullptr;
        }
    }
    return h;
}

int g722_enc_encode(G722EncHandle* h, const int16_t* samples, int16_t* words, int* consumedSamples,
                    int* outputBytes) {
    // samples must hold a full frame, 320 or 640, and words must have room for the frame's bits:
    // 60 bytes at 24 kbit/s.
    const Config& cfg = h->config;
    int n = cfg.frameSize;
    int half = n / 2;
    const std::vector<float>& w = windowFor(n);
    float input[kMaxFrame];
    for (int i = 0; i < n; ++i) {
        input[i] = samples[i];
    }
    // Lapped window over the previous and the current frame, folded into n values.
    for (int i = 0; i < half; ++i) {
        h->windowed[i] =
            w[half - 1 - i] * h->oldSamples[half - 1 - i] + w[half + i] * h->oldSamples[half + i];
        h->windowed[half + i] = w[n - 1 - i] * input[i] - w[i] * input[n - 1 - i];
    }
    // Saved only after folding, which still reads the frame before.
    std::memcpy(h->oldSamples, input, sizeof(float) * n);
    h->dct.run(h->windowed, h->coefs);
    // decodeFrame multiplies by the same scale, so the envelope and quantiser work on reduced
    // values at both ends.
    float inverse = 1.0f / cfg.scale;
    for (int i = 0; i < n; ++i) {
        h->coefs[i] *= inverse;
    }
    encodeFrame(h, words);
    ++h->frames;
    *consumedSamples = n;
    *outputBytes = cfg.bitsPerFrame / 8;
    return cfg.bitsPerFrame / 8;
}

void g722_enc_close(G722EncHandle* h) {
    delete h;
}

G722DecHandle* g722_dec_open(int type) {
    Config config;
    if (!configFor(type, config)) {
        std::printf("Unknown G722 decoder type!\n");
        return nullptr;
    }
    shared();
    auto* h = new (std::nothrow) G722DecHandle{};
    if (h != nullptr) {
        h->config = config;
        // The seeds must not all be zero, or nextRandom would return 0 for ever.
        std::fill(std::begin(h->seeds), std::end(h->seeds), uint16_t{1});
        if (!h->dct.open(config.frameSize)) {
            delete h;
            return nullptr;
        }
    }
    return h;
}

int g722_dec_decode(G722DecHandle* h, const int16_t* words, int16_t* samples, int* consumedBytes,
                    int* outputSamples, int good) {
    const Config& cfg = h->config;
    int n = cfg.frameSize;
    int valid = cfg.regions * kRegionSize;
    // With good 0 the words are not read and the noise seeds do not move.
    bool ok = good != 0 && decodeFrame(h, words);
    if (ok) {
        std::memcpy(h->savedCoefs, h->coefs, sizeof(float) * valid);
    } else {
        // A bad frame repeats the last good frame once; a second one in a row is silent apart
        // from the overlap of the frame before.
        std::memcpy(h->coefs, h->savedCoefs, sizeof(float) * valid);
        std::fill(h->savedCoefs, h->savedCoefs + valid, 0.0f);
    }
    std::fill(h->coefs + valid, h->coefs + n, 0.0f);

    float transformed[kMaxFrame];
    h->dct.run(h->coefs, transformed);
    const std::vector<float>& w = windowFor(n);
    int half = n / 2;
    for (int i = 0; i < half; ++i) {
        // Overlap-add of this transform's first half with the half kept from the previous call.
        // Each kept value is used twice, once in each half of the output, so half a frame of
        // history is enough; it is replaced only after this loop.
        h->samples[i] = w[i] * transformed[half - 1 - i] + w[n - 1 - i] * h->oldSamples[i];
        h->samples[half + i] =
            w[half + i] * transformed[i] - w[half - 1 - i] * h->oldSamples[half - 1 - i];
    }
    std::memcpy(h->oldSamples, transformed + half, sizeof(float) * half);
    for (int i = 0; i < n; ++i) {
        samples[i] = toSample(h->samples[i]);
    }
    ++h->frames;
    *consumedBytes = cfg.bitsPerFrame / 8;
    *outputSamples = n;
    return n;
}

void g722_dec_close(G722DecHandle* h) {
    delete h;
}

}  // extern "C"
