/*
 * Wraps G.711 A-law in a two-byte header and covers lost frames. The duration byte that Encode
 * writes is what QueryInfo and Decode use to find the payload's extent, at 8 samples per ms.
 * Decode also copies its output into the history that Conceal replays, until Reset clears it.
 */
#include "audio/G711Codec.h"

#include <algorithm>
#include <cstring>

#include "audio/G711.h"

namespace quenda::audio {

bool CG711Encoder::Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                          unsigned& info) {
    const auto* in = static_cast<const int16_t*>(pcm);
    auto* out = static_cast<uint8_t*>(payload);
    unsigned samples = pcmLen / 2;
    out[0] = 0;
    // 16 bytes of PCM make one ms: 480 bytes give 30 and a 242-byte payload. The duration matches
    // the samples only for whole ms up to 255.
    out[1] = static_cast<uint8_t>(pcmLen / 16);
    for (unsigned i = 0; i < samples; ++i) {
        out[2 + i] = linear2alaw(in[i]);
    }
    payloadLen = samples + 2;
    info = 0;
    return true;
}

bool CG711Decoder::QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) {
    const auto* in = static_cast<const uint8_t*>(payload);
    info = in[0];
    payloadLen = in[1] * 8u + 2;
    return true;
}

bool CG711Decoder::Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) {
    const auto* in = static_cast<const uint8_t*>(payload);
    if (payloadLen < 2) {
        return false;
    }
    unsigned samples = in[1] * 8u;
    if (payloadLen < samples + 2) {
        return false;
    }
    auto* out = static_cast<int16_t*>(pcm);
    for (unsigned i = 0; i < samples; ++i) {
        out[i] = alaw2linear(in[2 + i]);
    }
    pcmLen = samples * 2;
    historyLen_ = std::min(pcmLen, kHistoryBytes);
    std::memcpy(history_, out, historyLen_);
    concealCount_ = 0;
    return true;
}

bool CG711Decoder::Conceal(void* pcm, unsigned& pcmLen, unsigned& info) {
    ++concealCount_;
    // The first lost frame repeats at full level; later ones halve the history in place, so 1000
    // replays as 1000, 500, 250.
    if (concealCount_ >= 2) {
        for (unsigned i = 0; i < historyLen_ / 2; ++i) {
            history_[i] = static_cast<int16_t>(history_[i] >> 1);
        }
    }
    std::memcpy(pcm, history_, historyLen_);
    pcmLen = historyLen_;
    info = kInfoConcealment;
    return true;
}

bool CG711Decoder::Reset() {
    std::memset(history_, 0, sizeof history_);
    historyLen_ = 0;
    concealCount_ = 0;
    return true;
}

}  // namespace quenda::audio
