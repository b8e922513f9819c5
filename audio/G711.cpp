/*
 * Converts single samples between 16-bit linear PCM and the two G.711 codes, and between the codes
 * directly. Each linear encoder reduces the sample to a magnitude, finds its segment with
 * segmentOf, and packs the segment and four step bits under a sign mask; the decoders reverse this
 * with shifts, and the direct conversions are table lookups. The conversions keep no state,
 * whereas the two utilities at the end rely on plain, unsynchronised static flags.
 */
#include "audio/G711.h"

#include <cstdlib>
#include <ctime>

namespace {

constexpr int kAlawSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kUlawSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kUlawBias = 0x84 >> 2;  // 33 on the 14-bit scale
constexpr int kUlawClip = 8159;

// G.711's code conversion tables: mu-law code to A-law code (values from 1 up) and back.
constexpr unsigned char kUlawToAlaw[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,
    12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,
    35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,
    56,  57,  58,  59,  60,  61,  62,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
    115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
constexpr unsigned char kAlawToUlaw[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,
    27,  28,  29,  30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,
    59,  60,  61,  62,  63,  64,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,
    77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
    114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

int segmentOf(int value, const int (&ends)[8]) {
    int segment = 0;
    while (segment < 8 && value > ends[segment]) {
        ++segment;
    }
    return segment;
}

bool gRandomSeeded = false;
bool gTicksStarted = false;
std::time_t gTicksStart = 0;

}  // namespace

extern "C" {

unsigned char linear2alaw(int16_t pcm) {
    int value = pcm >> 3;
    int mask = 0xD5;
    // Negative values map to -value - 1, so -1 becomes 0 and -4096 becomes 4095, which still fits
    // the last segment.
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = segmentOf(value, kAlawSegmentEnd);
    if (segment >= 8) {
        return static_cast<unsigned char>(0x7F ^ mask);
    }
    int code = segment << 4;
    // Segments 0 and 1 share one step size, hence the same shift. Sample 1000 gives value 125,
    // segment 2, code 0x2F and byte 0xFA, which alaw2linear returns as 1008.
    code |= (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
    return static_cast<unsigned char>(code ^ mask);
}

int16_t alaw2linear(unsigned char alaw) {
    int a = alaw ^ 0x55;
    int magnitude = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        // Adds the segment's implied leading bit, 0x100, and half a step, so a code decodes to the
        // middle of its interval.
        magnitude += 0x108;
        magnitude <<= segment - 1;
    }
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

unsigned char linear2ulaw(int16_t pcm) {
    int value = pcm >> 2;
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    if (value > kUlawClip) {
        value = kUlawClip;
    }
    // The bias puts the segment ends one below powers of two, so a shift isolates the step bits. A
    // clipped 8159 becomes 8192, past the last end, and takes the full-scale return below. Sample
    // 1000 gives 250 + 33 = 283, segment 3 and byte 0xCE.
    value += kUlawBias;
    int segment = segmentOf(value, kUlawSegmentEnd);
    if (segment >= 8) {
        return static_cast<unsigned char>(0x7F ^ mask);
    }
    int code = (segment << 4) | ((value >> (segment + 1)) & 0x0F);
    return static_cast<unsigned char>(code ^ mask);
}

int16_t ulaw2linear(unsigned char ulaw) {
    int u = ~ulaw & 0xFF;
    int magnitude = ((u & 0x0F) << 3) + 0x84;
    magnitude <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

unsigned char alaw2ulaw(unsigned char alaw) {
    // The XOR strips the sign and A-law's inverted alternate bits to index the table: 0xFA gives
    // index 47, entry 49 and result 0xCE.
    return static_cast<unsigned char>((alaw & 0x80) ? 0xFF ^ kAlawToUlaw[alaw ^ 0xD5]
                                                    : 0x7F ^ kAlawToUlaw[alaw ^ 0x55]);
}

unsigned char ulaw2alaw(unsigned char ulaw) {
    return static_cast<unsigned char>((ulaw & 0x80) ? 0xD5 ^ (kUlawToAlaw[0xFF ^ ulaw] - 1)
                                                    : 0x55 ^ (kUlawToAlaw[0x7F ^ ulaw] - 1));
}

uint32_t CountTicks(void) {
    if (!gTicksStarted) {
        gTicksStarted = true;
        gTicksStart = std::time(nullptr);
    }
    return 0;
}

int RandomTick(void) {
    // Seeding on every call would restart the sequence within the same second.
    if (!gRandomSeeded) {
        gRandomSeeded = true;
        std::srand(static_cast<unsigned>(std::time(nullptr)));
    }
    return std::rand();
}

}  // extern "C"
