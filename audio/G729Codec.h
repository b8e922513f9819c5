// G.729 Annex A/B wrappers: payload byte 0 is the coded byte count plus one, then the coded bytes.
#pragma once

#include <cstdint>

#include "audio/AudioCodec.h"

namespace quenda::audio {

// The decoder's float-to-16-bit step: clamped to the 16-bit range, truncated toward zero.
int16_t g729SampleToPcm(float sample);

// Owns its codec context through a raw pointer, which is why copying is deleted: two copies would
// free the same block.
class CG729Encoder : public IAudioEncoder {
  public:
    CG729Encoder();
    ~CG729Encoder() override;
    CG729Encoder(const CG729Encoder&) = delete;
    CG729Encoder& operator=(const CG729Encoder&) = delete;

    bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                unsigned& info) override;
    // Whole 10 ms frames times 11 bytes, the length byte plus 10 coded ones: 30 ms gives 33 and 25
    // ms gives 22. Encode itself takes a single frame per call.
    unsigned GetMaxEncLen(unsigned ms) override { return (ms * 100 / 1000) * 11; }
    bool Reset() override;
    bool IsStereo() override { return false; }
    // Silence comes out of Encode as payloads of 3 or 1 bytes.
    bool HasInternalDTX() override { return true; }
    unsigned GetSampleRateKHz() override { return 8; }

  private:
    void* context_ = nullptr;
    // False until the context is initialised; Encode fails while it is.
    bool usable_ = false;
};

class CG729Decoder : public IAudioDecoder {
  public:
    CG729Decoder();
    ~CG729Decoder() override;
    CG729Decoder(const CG729Decoder&) = delete;
    CG729Decoder& operator=(const CG729Decoder&) = delete;

    bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) override;
    unsigned GetMaxEncLen(unsigned ms) override { return (ms * 100 / 1000) * 11; }
    bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) override;
    bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) override;
    bool Reset() override;
    unsigned GetSampleRateKHz() override { return 8; }
    bool IsStereo() override { return false; }
    bool IsMDCodec() override { return false; }

  private:
    void* context_ = nullptr;
    // Set by the constructor and by each Reset; Decode and Conceal fail while it is false, but
    // QueryInfo does not look at it.
    bool usable_ = false;
};

}  // namespace quenda::audio
