// Two-channel wrappers built from two mono wrappers: the payload is the left channel's payload
// followed by the right channel's, each in its mono format.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/AudioCodec.h"

namespace quenda::audio {

// Splits interleaved samples into two channels and codes each with a mono encoder of its own. No
// header is added, so the payload does not say where the right channel starts.
template <class Mono>
class CGenericStereoEncoder : public IAudioEncoder {
  public:
    bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                unsigned& info) override {
        const auto* in = static_cast<const int16_t*>(pcm);
        // A pair is two 16-bit samples, 4 bytes: 320 bytes give 80 pairs, and each mono encoder
        // gets 160 bytes. Bytes short of a full pair are dropped.
        unsigned pairs = pcmLen / 4;
        std::vector<int16_t> left(pairs), right(pairs);
        for (unsigned i = 0; i < pairs; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        auto* out = static_cast<uint8_t*>(payload);
        payloadLen = 0;
        unsigned len = 0;
        // The left channel has to be coded first, because its length decides where the right one
        // is written.
        if (!left_.Encode(left.data(), pairs * 2, out, len, info)) {
            return false;
        }
        payloadLen += len;
        if (!right_.Encode(right.data(), pairs * 2, out + payloadLen, len, info)) {
            return false;
        }
        payloadLen += len;
        return true;
    }
    unsigned GetMaxEncLen(unsigned ms) override {
        return left_.GetMaxEncLen(ms) + right_.GetMaxEncLen(ms);
    }
    // When the left reset fails, the right one is not tried.
    bool Reset() override { return left_.Reset() && right_.Reset(); }
    bool IsStereo() override { return true; }
    bool HasInternalDTX() override { return left_.HasInternalDTX(); }
    unsigned GetSampleRateKHz() override { return left_.GetSampleRateKHz(); }

  private:
    // Separate objects, since each channel needs its own coding history.
    Mono left_;
    Mono right_;
};

template <class Mono>
class CGenericStereoDecoder : public IAudioDecoder {
  public:
    // Puts out the left channel's samples followed by the right channel's; the length counts
    // one channel.
    bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) override {
        const auto* in = static_cast<const uint8_t*>(payload);
        unsigned half = payloadLen / 2;
        // Kept apart from pcmLen, which reports the right channel's length alone. With 160 bytes
        // per channel the right samples start at byte 160 and pcmLen is 160, so the buffer must
        // hold twice the reported length.
        unsigned leftLen = 0;
        if (!left_.Decode(in, half, pcm, leftLen)) {
            return false;
        }
        if (!right_.Decode(in + half, half, static_cast<uint8_t*>(pcm) + leftLen, pcmLen)) {
            return false;
        }
        return true;
    }
    unsigned GetMaxEncLen(unsigned ms) override {
        return left_.GetMaxEncLen(ms) + right_.GetMaxEncLen(ms);
    }
    bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) override {
        left_.QueryInfo(payload, payloadLen, info);
        payloadLen *= 2;
        return true;
    }
    bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) override {
        unsigned leftLen = 0;
        unsigned leftInfo = 0;
        // Both channels are concealed before either result is tested, so a failure on the left
        // does not keep the right decoder from its turn.
        bool leftOk = left_.Conceal(pcm, leftLen, leftInfo);
        bool rightOk = right_.Conceal(static_cast<uint8_t*>(pcm) + leftLen, pcmLen, info);
        // True only when both succeeded; two equal failures still give false.
        return leftOk == rightOk && leftOk;
    }
    bool Reset() override { return left_.Reset() && right_.Reset(); }
    unsigned GetSampleRateKHz() override { return left_.GetSampleRateKHz(); }
    bool IsStereo() override { return true; }
    bool IsMDCodec() override { return left_.IsMDCodec(); }

  private:
    Mono left_;
    Mono right_;
};

}  // namespace quenda::audio
