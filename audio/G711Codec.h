// G.711 A-law wrappers: payload 0, duration in ms, then one A-law byte per sample.
#pragma once

#include <cstdint>

#include "audio/AudioCodec.h"

namespace quenda::audio {

// Keeps no state between frames, so Reset has nothing to clear.
class CG711Encoder : public IAudioEncoder {
  public:
    bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                unsigned& info) override;
    unsigned GetMaxEncLen(unsigned ms) override { return ms * 8 + 2; }
    bool Reset() override { return true; }
    bool IsStereo() override { return false; }
    bool HasInternalDTX() override { return false; }
    unsigned GetSampleRateKHz() override { return 8; }
};

// Concealment state belongs to one stream: Conceal replays what the last successful Decode stored,
// and a rejected payload leaves it unchanged.
class CG711Decoder : public IAudioDecoder {
  public:
    bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) override;
    unsigned GetMaxEncLen(unsigned ms) override { return ms * 8 + 2; }
    bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) override;
    bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) override;
    bool Reset() override;
    unsigned GetSampleRateKHz() override { return 8; }
    bool IsStereo() override { return false; }
    bool IsMDCodec() override { return false; }

  private:
    // Holds 512 samples, 64 ms at 8 kHz; a longer frame keeps only its first 64 ms.
    static constexpr unsigned kHistoryBytes = 1024;
    int16_t history_[kHistoryBytes / 2] = {};
    unsigned historyLen_ = 0;  // bytes
    // Conceal calls since the last successful Decode or Reset; from the second on the replay
    // fades.
    unsigned concealCount_ = 0;
};

}  // namespace quenda::audio
