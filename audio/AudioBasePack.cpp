/*
 * Holds the timing rules of the jitter buffer, the test for leaving out silent frames, and the
 * factories that bind an audio type to a codec and a frame period. The unpacker passes arrival
 * deviations to TrackJitter and asks UpdateParameters whether to play or to fill; the estimate
 * gathered meanwhile takes effect at the next refill. Objects from the factories live on the heap
 * and end with Release.
 */
#include "audio/AudioBasePack.h"

#include <cmath>

#include "audio/AudioTerm.h"
#include "audio/G711Codec.h"
#include "audio/G722Codec.h"
#include "audio/G723Codec.h"
#include "audio/G729Codec.h"
#include "audio/GenericStereoCodec.h"

namespace quenda::audio {

// Rises quickly and decays slowly: from 15, a deviation of -95 gives 15 + 80 / 16 = 20, while from
// 16 a zero gives 15.9375.
bool CAudioBucket::TrackJitter(int sample) {
    double magnitude = std::abs(static_cast<double>(sample));
    dJitter += (magnitude - dJitter) * (magnitude > dJitter ? 1.0 / 16 : 1.0 / 256);
    return true;
}

// While filling, waits for span to reach nStartDepth; with 20 ms frames and a depth of 90 that is
// the fifth frame (100). While playing, the depths stay fixed until span is exactly 0, that is,
// play time one period past the newest frame.
bool CAudioBucket::UpdateParameters(unsigned span) {
    if (bFilling) {
        if (span >= nStartDepth) {
            bFilling = false;
        }
        return true;
    }
    if (span != 0) {
        return true;
    }
    bFilling = true;
    // A jitter of 40 gives depths of 160, 800 and 1280; 15 gives 60, raised to 90, hence 450 and
    // 720.
    auto s = static_cast<unsigned>(dJitter * 4 + 0.5);
    nStartDepth = s <= 90 ? 90 : std::min(s, 240u);
    nCompactDepth = std::clamp(5 * nStartDepth, 450u, 900u);
    nDepth = std::clamp(8 * nStartDepth, 720u, 1280u);
    return true;
}

void CAudioBucket::Reset() {
    dJitter = 15.0;
    nStartDepth = 90;
    nCompactDepth = 450;
    nDepth = 720;
    bFilling = true;
}

// The current frame is stored before counting, and cleared slots count as transmitted, so with
// nCount 4 the fourth untransmitted frame in a row is the first one reported.
bool CAudioSuppressor::IsSuppressible(unsigned info) {
    // Also keeps the modulo below from dividing by zero.
    if (nCount == 0) {
        return false;
    }
    aInfo[nIndex] = info;
    nIndex = (nIndex + 1) % nCount;
    unsigned untransmitted = 0;
    for (unsigned i = 0; i < nCount; ++i) {
        if ((aInfo[i] & kInfoUntransmitted) == kInfoUntransmitted) {
            ++untransmitted;
        }
    }
    return untransmitted == nCount;
}

void CAudioSuppressor::Reset() {
    nIndex = 0;
    std::fill(std::begin(aInfo), std::end(aInfo), 0u);
}

}  // namespace quenda::audio

using namespace quenda::audio;

// Keep the codec, its template number and the period equal to those in CreateAudioUnpacker for the
// same type. A type without a codec gives null.
extern "C" IAudioPacker* CreateAudioPacker(AUDIOTYPE type) {
    switch (type) {
        case AUDIOTYPE_G711A:
            return new CAudioBasePacker<CG711Encoder, 30>;
        case AUDIOTYPE_G723:
            return new CAudioBasePacker<CG723Encoder, 30>;
        case AUDIOTYPE_G729AB:
            return new CAudioBasePacker<CG729Encoder, 10>;
        case AUDIOTYPE_G722_16K:
            return new CAudioBasePacker<CG722Encoder<3>, 20>;
        case AUDIOTYPE_G722_24K:
            return new CAudioBasePacker<CG722Encoder<4>, 20>;
        case AUDIOTYPE_G722_32K:
            return new CAudioBasePacker<CG722Encoder<5>, 20>;
        case AUDIOTYPE_G722C_24K:
            return new CAudioBasePacker<CG722Encoder<0>, 20>;
        case AUDIOTYPE_G722C_32K:
            return new CAudioBasePacker<CG722Encoder<1>, 20>;
        case AUDIOTYPE_G722C_48K:
            return new CAudioBasePacker<CG722Encoder<2>, 20>;
        case AUDIOTYPE_G711A_STEREO:
            return new CAudioBasePacker<CGenericStereoEncoder<CG711Encoder>, 30>;
        case AUDIOTYPE_G722_24K_STEREO:
            return new CAudioBasePacker<CGenericStereoEncoder<CG722Encoder<4>>, 20>;
        case AUDIOTYPE_G722C_32K_STEREO:
            return new CAudioBasePacker<CGenericStereoEncoder<CG722Encoder<1>>, 20>;
        default:
            return nullptr;
    }
}

extern "C" IAudioUnpacker* CreateAudioUnpacker(AUDIOTYPE type) {
    switch (type) {
        case AUDIOTYPE_G711A:
            return new CAudioBaseUnpacker<CG711Decoder, 30>;
        case AUDIOTYPE_G723:
            return new CAudioBaseUnpacker<CG723Decoder, 30>;
        case AUDIOTYPE_G729AB:
            return new CAudioBaseUnpacker<CG729Decoder, 10>;
        case AUDIOTYPE_G722_16K:
            return new CAudioBaseUnpacker<CG722Decoder<3>, 20>;
        case AUDIOTYPE_G722_24K:
            return new CAudioBaseUnpacker<CG722Decoder<4>, 20>;
        case AUDIOTYPE_G722_32K:
            return new CAudioBaseUnpacker<CG722Decoder<5>, 20>;
        case AUDIOTYPE_G722C_24K:
            return new CAudioBaseUnpacker<CG722Decoder<0>, 20>;
        case AUDIOTYPE_G722C_32K:
            return new CAudioBaseUnpacker<CG722Decoder<1>, 20>;
        case AUDIOTYPE_G722C_48K:
            return new CAudioBaseUnpacker<CG722Decoder<2>, 20>;
        case AUDIOTYPE_G711A_STEREO:
            return new CAudioBaseUnpacker<CGenericStereoDecoder<CG711Decoder>, 30>;
        case AUDIOTYPE_G722_24K_STEREO:
            return new CAudioBaseUnpacker<CGenericStereoDecoder<CG722Decoder<4>>, 20>;
        case AUDIOTYPE_G722C_32K_STEREO:
            return new CAudioBaseUnpacker<CGenericStereoDecoder<CG722Decoder<1>>, 20>;
        default:
            return nullptr;
    }
}
